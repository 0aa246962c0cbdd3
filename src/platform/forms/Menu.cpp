/*
 * Builds named menu entries and offers them either in a real QMenu or through a replaceable
 * chooser function. Both routes end in one pointer to the picked entry, whose Click is emitted
 * before PopupMenu returns. The chooser is shared by all menus of the process and stays in force
 * until another, or an empty one, is set.
 */
#include "platform/forms/Menu.h"

#include "platform/forms/Controls.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>

namespace forms {
namespace {
Menu::Chooser& chooser() {
    static Menu::Chooser c;
    return c;
}
}  // namespace

MenuItem::MenuItem(const QString& name, const QString& caption, bool enabled)
    : m_caption(caption), m_enabled(enabled) {
    setObjectName(name);
}

Menu::Menu(const QString& caption, QObject* parent) : QObject(parent), m_caption(caption) {}

MenuItem* Menu::add(const QString& name, const QString& caption, bool enabled) {
    auto* item = new MenuItem(name, caption, enabled);
    item->setParent(this);
    m_items.push_back(item);
    return item;
}

MenuItem* Menu::item(const QString& name) const {
    for (MenuItem* i : m_items)
        if (i->name() == name)
            return i;
    return nullptr;
}

void Menu::setChooser(Chooser c) {
    chooser() = std::move(c);
}

MenuItem* Menu::PopupMenu() {
    // Guarded, because a Click listener may delete the entry; the caller then gets nullptr.
    QPointer<MenuItem> chosen;
    if (chooser()) {
        chosen = chooser()(*this);
        // A chooser's pick obeys the limits of the real menu: disabled entries and separators
        // count as nothing picked.
        if (chosen && (!chosen->Enabled() || chosen->isSeparator()))
            chosen = nullptr;
    } else {
        QMenu menu;
        menu.setFont(defaultFont());
        for (MenuItem* i : m_items) {
            if (i->isSeparator()) {
                menu.addSeparator();
                continue;
            }
            QAction* a = menu.addAction(i->Caption());
            a->setEnabled(i->Enabled());
            a->setData(QVariant::fromValue<QObject*>(i));
        }
        QAction* a = menu.exec(QCursor::pos());
        if (a)
            chosen = qobject_cast<MenuItem*>(a->data().value<QObject*>());
    }
    if (chosen)
        emit chosen->Click();
    return chosen;
}

}  // namespace forms
