/*
 * Speaks texts through assistive technology, passes a tab order to the window and finds labels by
 * their text. For speech, announce keeps one announcer widget per window and stores the text in a
 * property of it; the interface that announcerFactory makes for that widget returns the property
 * as its accessible name.
 */
#include "platform/forms/Accessible.h"

#include "platform/forms/Form.h"
#include "platform/forms/TextBox.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace forms {

namespace {
// Both the object name that finds the widget and the key of the property with its text.
constexpr char kAnnouncer[] = "formsAnnouncer";
// Orca takes about this long for the reports of a whole window's fields.
constexpr int kAfterChangesMs = 600;

class AnnouncerAccessible : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return widget()->property(kAnnouncer).toString();
        return QAccessibleWidget::text(t);
    }
};

// nullptr leaves the object to the other factories, so other widgets keep their usual interface.
QAccessibleInterface* announcerFactory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (w && w->objectName() == QLatin1String(kAnnouncer))
        return new AnnouncerAccessible(w);
    return nullptr;
}
}  // namespace

void announce(QWidget* control, const QString& text, bool afterChanges) {
    static const bool installed = [] {
        QAccessible::installFactory(announcerFactory);
        return true;
    }();
    Q_UNUSED(installed);
    QWidget* window = control->window();
    auto* announcer =
        window->findChild<QWidget*>(QLatin1String(kAnnouncer), Qt::FindDirectChildrenOnly);
    if (!announcer) {
        announcer = new QWidget(window);
        announcer->setObjectName(QLatin1String(kAnnouncer));
        announcer->setGeometry(0, 0, 0, 0);
        announcer->setAttribute(Qt::WA_TransparentForMouseEvents);
        announcer->setFocusPolicy(Qt::NoFocus);
    }
    // Showing again is what is heard: the notification appears with its text.
    const auto say = [announcer = QPointer<QWidget>(announcer), text] {
        if (!announcer)
            return;
        // Hidden first because show() does nothing on a visible widget, and a second text would
        // pass unheard. The text is set before it appears, so the name is there when it is asked
        // for.
        announcer->hide();
        announcer->setProperty(kAnnouncer, text);
        announcer->show();
    };
    // The announcer is the timer's context: if its window is destroyed during the wait, the call
    // is dropped.
    if (afterChanges)
        QTimer::singleShot(kAfterChangesMs, announcer, say);
    else
        say();
}

void setTabOrder(const QList<QWidget*>& controls) {
    if (controls.isEmpty())
        return;
    QList<QWidget*> stops;
    for (QWidget* w : controls) {
        auto* box = qobject_cast<TextBox*>(w);
        stops.append(box ? box->editor() : w);
    }
    // The first control stands for all: its window gets the whole list, and outside a FormWindow
    // nothing happens.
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
