#pragma once

#include <QList>
#include <QString>

class QLabel;
class QWidget;

// What the windows call for keyboard use and assistive technology beyond their layout.
namespace forms {

// Tab and Shift+Tab walk the controls in this order (a text box by its editor).
void setTabOrder(const QList<QWidget*>& controls);

// Says the text through assistive technology at once, as a notification of the control's
// window (an object without size that shows for the moment), where nothing takes the focus
// and a change would otherwise pass unheard. After a change that many controls report at
// once (a whole contact shown), screen readers drop what is not focused until they have
// caught up: such a notification waits a moment (afterChanges).
void announce(QWidget* control, const QString& text, bool afterChanges = false);

// The caption with that text among the direct children of a container, or nullptr.
QLabel* findCaption(const QWidget* container, const QString& text);

}  // namespace forms
