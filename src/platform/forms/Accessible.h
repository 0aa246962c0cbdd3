#pragma once

#include <QList>
#include <QString>

class QLabel;
class QWidget;

// What the windows call for keyboard use and assistive technology beyond their layout.
namespace forms {

// Tab and Shift+Tab walk the controls in this order (a text box by its editor).
void setTabOrder(const QList<QWidget*>& controls);

// The caption with that text among the direct children of a container, or nullptr.
QLabel* findCaption(const QWidget* container, const QString& text);

}  // namespace forms
