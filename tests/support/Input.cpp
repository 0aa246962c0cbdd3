/*
 * Sends synthetic mouse and key events to widgets and reads back the lists' contents. List clicks
 * first force a layout, then aim at the viewport, whose coordinates visualRect uses. A failed
 * check leaves the helper, so the calling test function goes on.
 */
#include "support/Input.h"

#include "platform/forms/Controls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>

namespace testing {

void click(QWidget* widget) {
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void doubleClick(QWidget* widget, QPoint at) {
    QVERIFY(widget);
    // A null point is (0, 0), so the top left corner means the middle too.
    if (at.isNull())
        at = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &dbl);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

void typeText(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F) {
            QTest::keyClick(widget, char(u));
            continue;
        }
        // Qt's keys for Latin-1 letters carry the code of the capital letter.
        const char16_t upper = c.toUpper().unicode();
        // ä (0xE4) goes as 0xC4, Qt's Key_Adiaeresis; the capital of ÿ is 0x178, beyond Latin-1,
        // so it goes as an unknown key with its text.
        const auto key = u > 0xA0 && upper <= 0xFF ? Qt::Key(upper) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

namespace {

QRect rowRect(forms::ListBox* list, int row) {
    list->Refresh();
    list->doItemsLayout();
    // A row outside the model gives an invalid rectangle, which the callers' checks turn into a
    // failure.
    return list->visualRect(list->model()->index(row, 0));
}

}  // namespace

void clickRow(forms::ListBox* list, int row) {
    const QRect r = rowRect(list, row);
    QVERIFY2(r.isValid(), "the entry is not on the screen");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 4, r.center().y()));
}

void clickCheckBox(forms::ListBox* list, int row) {
    const QRect r = rowRect(list, row);
    QVERIFY2(r.isValid(), "the entry is not on the screen");
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list);
    const int box = list->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, list);
    // Middle of the box: margin 3 and width 13 give r.left() + 10.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(r.left() + margin + box / 2 + 1, r.center().y()));
}

QStringList entries(const forms::ListBox* list) {
    QStringList texts;
    for (int i = 0; i < list->ListCount(); ++i) texts << list->List(i);
    return texts;
}

QList<bool> marks(forms::ListBox* list) {
    QList<bool> ticks;
    for (int i = 0; i < list->ListCount(); ++i) ticks << list->Selected(i);
    return ticks;
}

bool pick(forms::ComboBox* combo, const QString& text) {
    const int target = combo->findText(text, Qt::MatchExactly);
    if (target < 0 || !combo->isEnabled())
        return false;
    // What the open list does when the user takes an item.
    combo->setCurrentIndex(target);
    // setCurrentIndex does not emit activated, so it is sent by hand, after the index is set;
    // picking the current item again sends it too.
    emit combo->activated(target);
    return true;
}

}  // namespace testing
