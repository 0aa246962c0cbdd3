#pragma once

#include "platform/forms/Form.h"
#include "todo/frmTodoNew.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace todotest {

// Runs `open`, which shows the entry dialog modally, and `inside` within the dialog's own
// loop. A dialog still open afterwards (a failed check) is closed so the test goes on.
inline void withDialog(const std::function<void()>& open,
                       const std::function<void(frmTodoNew&)>& inside) {
    bool ran = false;
    QTimer::singleShot(0, qApp, [&] {
        ran = true;
        frmTodoNew& dialog = forms::form<frmTodoNew>();
        if (!dialog.isLoaded() || !dialog.isModal()) {
            QFAIL("the entry dialog is not open modally");
        }
        inside(dialog);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        forms::form<frmTodoNew>().destroyWindow();
        QFAIL("the entry dialog stayed open");
    });
    guard.start(10000);
    open();
    QVERIFY2(ran, "the entry dialog did not open");
    QVERIFY(!forms::form<frmTodoNew>().isLoaded());
}

}  // namespace todotest
