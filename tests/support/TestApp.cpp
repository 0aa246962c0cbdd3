#include "support/TestApp.h"

#include "platform/forms/Application.h"
#include "platform/forms/Form.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "ui/TrayMenu.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTest>

#include <memory>

namespace testing {

TestApp::TestApp(const QDate& today) : m_ends(std::make_shared<int>(0)) {
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    forms::App::setPath(m_dir.path());
    forms::App::setToday(today);
    std::shared_ptr<int> ends = m_ends;
    forms::App::setEndHandler([ends] { ++*ends; });
    forms::FormRegistry::reset();
    modStart::resetTrayMenu();
}

TestApp::~TestApp() {
    forms::FormRegistry::reset();
    modStart::resetTrayMenu();
    forms::Menu::setChooser({});
    forms::setMessageBoxProvider(nullptr);
    forms::App::setEndHandler({});
    forms::App::setToday({});
    forms::App::setPath({});
}

void TestApp::setToday(const QDate& day) {
    forms::App::setToday(day);
}

void typeText(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80 && u >= 0x20) {
            QTest::keyClick(widget, char(u));
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(widget, &release);
    }
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        QFAIL(qPrintable(QStringLiteral("cannot write %1").arg(path)));
    f.write(bytes);
}

}  // namespace testing
