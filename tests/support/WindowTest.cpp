/*
 * Gives each window test its own application folder, message box and desktop, and afterwards fails
 * it when the boxes that came and the scripted answers do not match. It also packs the tray menu's
 * enabled states into a string.
 */
#include "support/WindowTest.h"

#include "platform/forms/Menu.h"
#include "platform/shell/ShellExecute.h"
#include "ui/TrayMenu.h"

#include <QTest>

namespace testing {

// All five enabled give "KTEIB"; with the last alone it is "----B".
QString trayStates() {
    QString s;
    s += modStart::mnuContacts().Enabled() ? QLatin1Char('K') : QLatin1Char('-');
    s += modStart::mnuTodo().Enabled() ? QLatin1Char('T') : QLatin1Char('-');
    s += modStart::mnuOptions().Enabled() ? QLatin1Char('E') : QLatin1Char('-');
    s += modStart::mnuAbout().Enabled() ? QLatin1Char('I') : QLatin1Char('-');
    s += modStart::mnuEnd().Enabled() ? QLatin1Char('B') : QLatin1Char('-');
    return s;
}

void WindowTest::init() {
    m_app = std::make_unique<TestApp>(m_today);
    m_box = ScriptedMessageBox::install();
    m_desktop = RecordingDesktop::install();
}

void WindowTest::cleanup() {
    // The findings are copied and everything is taken down before the checks, because a failing
    // QVERIFY2 returns at once and would leave the rest standing for the next test.
    const QStringList unexpected = m_box ? m_box->unexpectedPrompts() : QStringList();
    const int pending = m_box ? m_box->pendingAnswers() : 0;
    shell::setDesktop(nullptr);
    m_desktop.reset();
    m_box.reset();
    m_app.reset();
    QVERIFY2(unexpected.isEmpty(),
             qPrintable(QStringLiteral("a message box came up that the test did not script: \"") +
                        unexpected.join(QStringLiteral("\", \"")) + '"'));
    QVERIFY2(pending == 0,
             qPrintable(QStringLiteral("%1 scripted answer(s) left over: a message box the test "
                                       "waited for did not come")
                            .arg(pending)));
}

}  // namespace testing
