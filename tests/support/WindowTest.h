#pragma once

#include "support/RecordingDesktop.h"
#include "support/ScriptedMessageBox.h"
#include "support/TestApp.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <memory>

namespace testing {

// The enabled flags of the five live tray entries, as letters of the enabled ones:
// K Kontaktverwaltung, T Todo-Liste, E Einstellungen, I Info, B beenden.
QString trayStates();

// The base of every window test class. Each case gets a fresh application folder with an
// empty data/ (TestApp, on the given day), the scripted message box and the recording
// desktop; afterwards everything is put back, and a message box that came up without a
// scripted answer fails the case. A class with more to set up declares its own init()
// and cleanup() slots and calls these first and last.
class WindowTest : public QObject {
    Q_OBJECT
public:
    explicit WindowTest(const QDate& today = QDate(2004, 5, 10)) : m_today(today) {}

protected slots:
    void init();
    void cleanup();

protected:
    std::unique_ptr<TestApp> m_app;
    std::shared_ptr<ScriptedMessageBox> m_box;
    std::shared_ptr<RecordingDesktop> m_desktop;

private:
    QDate m_today;
};

}  // namespace testing
