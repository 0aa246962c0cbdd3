/*
 * Maps widgets and icons to 32-bit numbers and back through one set of tables. Asking for a handle
 * registers the object on first use; a message travels the other way, from number to widget, and
 * is delivered as an event. Window entries go when their widget is destroyed, while picture
 * entries stay.
 */
#include "platform/forms/Handles.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace forms {
namespace {

struct Tables {
    QHash<Handle, QPointer<QWidget>> windows;
    QHash<QWidget*, Handle> byWidget;
    QHash<Handle, QIcon> pictures;
    // One counter serves both kinds, so a window and a picture never share a number; 0 is left to
    // mean none.
    Handle next = 0x100;
};

// Never destroyed: a window may go after the static objects do (the toolkit ends the
// program with exit() when the display goes away), and its handle is dropped then.
Tables& tables() {
    static Tables* const t = new Tables;
    return *t;
}

}  // namespace

Handle windowHandle(QWidget* w) {
    if (!w)
        return 0;
    Tables& t = tables();
    auto it = t.byWidget.find(w);
    // The entry counts only while its QPointer still names this widget, so a reused address cannot
    // bring back an old handle.
    if (it != t.byWidget.end() && t.windows.value(*it) == w)
        return *it;
    const Handle h = t.next++;
    t.windows.insert(h, w);
    t.byWidget.insert(w, h);
    QObject::connect(w, &QObject::destroyed, [h, w] {
        tables().windows.remove(h);
        tables().byWidget.remove(w);
    });
    return h;
}

QWidget* windowFromHandle(Handle h) {
    return tables().windows.value(h).data();
}

Handle pictureHandle(const QIcon& icon) {
    if (icon.isNull())
        return 0;
    Tables& t = tables();
    for (auto it = t.pictures.cbegin(); it != t.pictures.cend(); ++it)
        if (it->cacheKey() == icon.cacheKey())
            return it.key();
    const Handle h = t.next++;
    t.pictures.insert(h, icon);
    return h;
}

QIcon pictureFromHandle(Handle h) {
    return tables().pictures.value(h);
}

QEvent::Type WindowMessageEvent::eventType() {
    static const int type = QEvent::registerEventType();
    return QEvent::Type(type);
}

WindowMessageEvent::WindowMessageEvent(std::uint32_t m, std::uint32_t w, std::uint32_t l)
    : QEvent(eventType()), message(m), wParam(w), lParam(l) {}

bool sendWindowMessage(Handle hWnd, std::uint32_t message, std::uint32_t wParam,
                       std::uint32_t lParam) {
    QWidget* w = windowFromHandle(hWnd);
    if (!w)
        return false;
    // sendEvent returns after the receiver has run and takes no ownership, so the event can live
    // on the stack.
    WindowMessageEvent e(message, wParam, lParam);
    QCoreApplication::sendEvent(w, &e);
    return true;
}

}  // namespace forms
