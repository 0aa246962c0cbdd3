/*
 * Sets up the program's global state for one test case and clears it in the destructor. Being
 * global, it allows one TestApp at a time: the end of one would clear the settings of another.
 */
#include "support/TestApp.h"

#include "platform/forms/Application.h"
#include "platform/forms/Form.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "ui/TrayMenu.h"

#include <QDir>

#include <memory>

namespace testing {

TestApp::TestApp(const QDate& today) : m_ends(std::make_shared<int>(0)) {
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    forms::App::setPath(m_dir.path());
    forms::App::setToday(today);
    // Captured instead of this, so the counter lives as long as the handler does, even past the
    // TestApp.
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

}  // namespace testing
