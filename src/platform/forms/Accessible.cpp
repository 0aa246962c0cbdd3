/*
 * Helpers that work on the finished widgets of a window: one hands the tab order to the
 * FormWindow, the other looks up a label by its text.
 */
#include "platform/forms/Accessible.h"

#include "platform/forms/Form.h"
#include "platform/forms/TextBox.h"

#include <QLabel>

namespace forms {

void setTabOrder(const QList<QWidget*>& controls) {
    if (controls.isEmpty())
        return;
    QList<QWidget*> stops;
    for (QWidget* w : controls) {
        auto* box = qobject_cast<TextBox*>(w);
        stops.append(box ? box->editor() : w);
    }
    // The first control decides the window; if that is not a FormWindow, the order is dropped.
    if (auto* window = qobject_cast<FormWindow*>(controls.first()->window()))
        window->setTabOrder(stops);
}

QLabel* findCaption(const QWidget* container, const QString& text) {
    for (QLabel* l : container->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l->text() == text)
            return l;
    return nullptr;
}

}  // namespace forms
