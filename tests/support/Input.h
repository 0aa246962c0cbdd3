#pragma once

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;
namespace forms {
class ComboBox;
class ListBox;
}  // namespace forms

// Input as a person gives it, for every window test.
namespace testing {

// A left click in the middle of the widget.
void click(QWidget* widget);

// A double click as the desktop delivers it: press, release, the double-click press,
// release; in the middle unless a point is given.
void doubleClick(QWidget* widget, QPoint at = {});

// Types text key by key as a keyboard does. Printable ASCII goes as its key; other
// characters (umlauts, a no-break space) arrive as their key where Qt has one, otherwise
// as an unknown key, always with their text (QTest::keyClicks takes ASCII only).
void typeText(QWidget* widget, const QString& text);

// Clicks an entry of the list on its text; the test fails when the row is not shown.
void clickRow(forms::ListBox* list, int row);
// Clicks the check box of an entry.
void clickCheckBox(forms::ListBox* list, int row);
// The texts and the check marks of a list's entries, in order.
QStringList entries(const forms::ListBox* list);
QList<bool> marks(forms::ListBox* list);

// Picks the item with this text as a user does from the open list; false when there is
// none or the list is disabled.
bool pick(forms::ComboBox* combo, const QString& text);

}  // namespace testing
