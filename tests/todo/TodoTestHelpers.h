#pragma once

#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "platform/forms/Menu.h"
#include "todo/frmTodoNew.h"
#include "ui/TrayMenu.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace todotest {

// The enabled flags of the five live tray entries, as letters of the enabled ones:
// K Kontaktverwaltung, T Todo-Liste, E Einstellungen, I Info, B beenden.
inline QString trayStates() {
    QString s;
    s += modStart::mnuContacts().Enabled() ? QLatin1Char('K') : QLatin1Char('-');
    s += modStart::mnuTodo().Enabled() ? QLatin1Char('T') : QLatin1Char('-');
    s += modStart::mnuOptions().Enabled() ? QLatin1Char('E') : QLatin1Char('-');
    s += modStart::mnuAbout().Enabled() ? QLatin1Char('I') : QLatin1Char('-');
    s += modStart::mnuEnd().Enabled() ? QLatin1Char('B') : QLatin1Char('-');
    return s;
}

inline void click(QWidget* w) {
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

// A double click as a person makes it: press, release, double-click press, release.
inline void doubleClick(QWidget* w) {
    QVERIFY(w);
    const QPoint at(w->width() / 2, w->height() / 2);
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, {});
    QApplication::sendEvent(w, &dbl);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
}

// Types text key by key; characters beyond ASCII arrive as their key with that text.
inline void type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            QTest::keyClick(w, char(c.unicode()));
        } else {
            const QChar upper = c.toUpper();
            const auto key = upper.unicode() <= 0xFF ? Qt::Key(upper.unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, w, key, QString(c), Qt::NoModifier);
        }
    }
}

// Clicks an entry of the list as a user does; row -1 clicks below the last entry.
inline void clickRow(forms::ListBox* list, int row) {
    list->Refresh();
    list->doItemsLayout();
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QVERIFY2(r.isValid(), "the entry is not on the screen");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 4, r.center().y()));
}

// Clicks the check box of an entry.
inline void clickCheckBox(forms::ListBox* list, int row) {
    list->Refresh();
    list->doItemsLayout();
    const QRect r = list->visualRect(list->model()->index(row, 0));
    QVERIFY2(r.isValid(), "the entry is not on the screen");
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list);
    const int box = list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(r.left() + margin + box / 2 + 1, r.center().y()));
}

inline QStringList entries(forms::ListBox* list) {
    QStringList texts;
    for (int i = 0; i < list->ListCount(); ++i) {
        texts << list->List(i);
    }
    return texts;
}

inline QList<bool> marks(forms::ListBox* list) {
    QList<bool> ticks;
    for (int i = 0; i < list->ListCount(); ++i) {
        ticks << list->Selected(i);
    }
    return ticks;
}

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
