#include "platform/forms/Accessible.h"

#include "platform/forms/TextBox.h"

#include <QLabel>

namespace forms {

void setTabOrder(const QList<QWidget*>& controls) {
    auto stop = [](QWidget* w) {
        auto* box = qobject_cast<TextBox*>(w);
        return box ? box->editor() : w;
    };
    for (qsizetype i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(stop(controls.at(i - 1)), stop(controls.at(i)));
}

QLabel* findCaption(const QWidget* container, const QString& text) {
    for (QLabel* l : container->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (l->text() == text)
            return l;
    return nullptr;
}

}  // namespace forms
