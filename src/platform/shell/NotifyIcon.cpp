#include "platform/shell/NotifyIcon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include <cstring>

namespace shell {
namespace {

// The XEmbed tray and its icon windows exist on X11 alone; elsewhere only a tray of the
// platform (StatusNotifierItem over D-Bus) can show the icon.
bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool sameIcon(const NOTIFYICONDATAA& a, std::uint32_t hWnd, std::uint32_t uID) {
    return a.hWnd == hWnd && a.uID == uID;
}

QString tipText(const NOTIFYICONDATAA& icon) {
    const char* end = static_cast<const char*>(std::memchr(icon.szTip, 0, sizeof icon.szTip));
    const int length = end ? int(end - icon.szTip) : int(sizeof icon.szTip);
    return QString::fromLatin1(icon.szTip, length);
}

// The toolkit's XEmbed tray icon is a window of its own, and a modal window blocks every
// other window of the program, that icon too: the tray menu could not be reached while,
// say, the About window is open. Made a transient child of the modal window for as long
// as that is shown, the icon is not blocked by it.
class ModalWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Show && e->type() != QEvent::Hide)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !w->isWindow() || w->windowModality() == Qt::NonModal || !w->windowHandle())
            return false;
        QWindow* parent = e->type() == QEvent::Show ? w->windowHandle() : nullptr;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* icon : windows)
            if (icon->inherits("QSystemTrayIconSys") && icon->windowHandle())
                icon->windowHandle()->setTransientParent(parent);
        return false;
    }
};

// The desktop's own tray. The icons hang on the application object, so that none
// outlives it; they never carry a context menu: the program pops up its own.
class DesktopTrayHost : public TrayHost {
public:
    bool isAvailable() override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void add(const NOTIFYICONDATAA& icon) override {
        // Away from X11 the toolkit's fallback would wait for an XEmbed tray that never
        // comes, and warn about it.
        if (!onX11() && !QSystemTrayIcon::isSystemTrayAvailable())
            return;
        if (!m_watcher && onX11()) {
            m_watcher = new ModalWatcher(qApp);
            qApp->installEventFilter(m_watcher);
        }
        auto* tray = new QSystemTrayIcon(qApp);
        const forms::Handle hWnd = icon.hWnd;
        const std::uint32_t uID = icon.uID;
        QPointer<QSystemTrayIcon> guard(tray);
        QObject::connect(tray, &QSystemTrayIcon::activated, tray,
                         [hWnd, uID, guard](QSystemTrayIcon::ActivationReason reason) {
                             const Activation kind = activationFor(reason);
                             // Later, so that the menu's own loop (and an exit chosen in it)
                             // never runs inside the tray icon's event handler.
                             QMetaObject::invokeMethod(
                                 qApp, [hWnd, uID, kind, guard] { report(hWnd, uID, kind, guard); },
                                 Qt::QueuedConnection);
                         });
        m_icons.insert(key(icon), tray);
        show(tray, icon);
        // Shown even without a tray: on X11 the toolkit docks the icon when a tray appears.
        tray->show();
    }

    void modify(const NOTIFYICONDATAA& icon) override {
        if (QSystemTrayIcon* tray = m_icons.value(key(icon)))
            show(tray, icon);
    }

    void showMessage(const NOTIFYICONDATAA& icon, const QString& title,
                     const QString& text) override {
        if (QSystemTrayIcon* tray = m_icons.value(key(icon)))
            tray->showMessage(title, text, QSystemTrayIcon::Warning);
    }

    void setLongTip(const NOTIFYICONDATAA& icon, const QString& text) override {
        if (text.isEmpty())
            m_tips.remove(key(icon));
        else
            m_tips.insert(key(icon), text);
        if (QSystemTrayIcon* tray = m_icons.value(key(icon)))
            show(tray, icon);
    }

    void remove(const NOTIFYICONDATAA& icon) override {
        m_tips.remove(key(icon));
        QPointer<QSystemTrayIcon> tray = m_icons.take(key(icon));
        if (!tray)
            return;
        tray->hide();
        tray->deleteLater();
    }

private:
    static void report(forms::Handle hWnd, std::uint32_t uID, Activation kind,
                       const QPointer<QSystemTrayIcon>& tray) {
        QElapsedTimer open;
        open.start();
        deliver(hWnd, uID, kind);
        // The first click of a double click opens the menu and the second, pressed outside
        // the menu, closes it again at once; this tray reports no double click then. So a
        // menu that closed that quickly under the pointer on the icon is opened again.
        if (kind == Activation::Trigger && onX11() && tray && tray->isVisible() &&
            open.elapsed() < QApplication::doubleClickInterval() &&
            tray->geometry().contains(QCursor::pos()))
            deliver(hWnd, uID, Activation::DoubleClick);
    }

    static quint64 key(const NOTIFYICONDATAA& icon) { return quint64(icon.hWnd) << 32 | icon.uID; }

    static Activation activationFor(QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
            case QSystemTrayIcon::Context:
                return Activation::Context;
            case QSystemTrayIcon::DoubleClick:
                return Activation::DoubleClick;
            case QSystemTrayIcon::MiddleClick:
                return Activation::MiddleClick;
            case QSystemTrayIcon::Trigger:
            case QSystemTrayIcon::Unknown:
                break;
        }
        return Activation::Trigger;
    }

    void show(QSystemTrayIcon* tray, const NOTIFYICONDATAA& icon) const {
        if (icon.uFlags & NIF_ICON)
            tray->setIcon(forms::pictureFromHandle(icon.hIcon));
        const QString longTip = m_tips.value(key(icon));
        if (!longTip.isEmpty())
            tray->setToolTip(longTip);
        else if (icon.uFlags & NIF_TIP)
            tray->setToolTip(tipText(icon));  // empty: no tooltip at all
    }

    QHash<quint64, QPointer<QSystemTrayIcon>> m_icons;
    QHash<quint64, QString> m_tips;
    QPointer<ModalWatcher> m_watcher;
};

struct State {
    std::shared_ptr<TrayHost> host;
    QList<NOTIFYICONDATAA> icons;
};

State& state() {
    static State s;
    return s;
}

TrayHost& host() {
    State& s = state();
    if (!s.host)
        s.host = std::make_shared<DesktopTrayHost>();
    return *s.host;
}

int findIcon(std::uint32_t hWnd, std::uint32_t uID) {
    const QList<NOTIFYICONDATAA>& icons = state().icons;
    for (int i = 0; i < icons.size(); ++i)
        if (sameIcon(icons[i], hWnd, uID))
            return i;
    return -1;
}

}  // namespace

std::uint32_t mouseMessageFor(Activation kind) {
    switch (kind) {
        case Activation::Trigger:
            return WM_LBUTTONUP;
        case Activation::Context:
            return WM_RBUTTONUP;
        case Activation::DoubleClick:
            return WM_LBUTTONDBLCLK;
        case Activation::MiddleClick:
            return WM_MBUTTONUP;
    }
    return WM_MOUSEMOVE;
}

int Shell_NotifyIconA(std::uint32_t dwMessage, NOTIFYICONDATAA* data) {
    if (!data || data->cbSize != sizeof(NOTIFYICONDATAA))
        return 0;
    QList<NOTIFYICONDATAA>& icons = state().icons;
    const int at = findIcon(data->hWnd, data->uID);
    switch (dwMessage) {
        case NIM_ADD:
            if (at >= 0)
                return 0;
            icons.append(*data);
            host().add(*data);
            return 1;
        case NIM_MODIFY: {
            if (at < 0)
                return 0;
            NOTIFYICONDATAA& icon = icons[at];
            if (data->uFlags & NIF_MESSAGE)
                icon.uCallbackMessage = data->uCallbackMessage;
            if (data->uFlags & NIF_ICON)
                icon.hIcon = data->hIcon;
            if (data->uFlags & NIF_TIP)
                std::memcpy(icon.szTip, data->szTip, sizeof icon.szTip);
            icon.uFlags |= data->uFlags;
            host().modify(icon);
            return 1;
        }
        case NIM_DELETE: {
            if (at < 0)
                return 0;
            const NOTIFYICONDATAA icon = icons.takeAt(at);
            host().remove(icon);
            return 1;
        }
        default:
            return 0;
    }
}

void TrayHost::deliver(forms::Handle hWnd, std::uint32_t uID, Activation kind) {
    const int at = findIcon(hWnd, uID);
    if (at < 0)
        return;
    const NOTIFYICONDATAA icon = state().icons[at];
    if (!(icon.uFlags & NIF_MESSAGE))
        return;
    if (QApplication::activePopupWidget())
        return;
    forms::sendWindowMessage(icon.hWnd, icon.uCallbackMessage, icon.uID, mouseMessageFor(kind));
}

void setTrayHost(std::shared_ptr<TrayHost> newHost) {
    State& s = state();
    if (s.host)
        for (const NOTIFYICONDATAA& icon : std::as_const(s.icons)) s.host->remove(icon);
    s.icons.clear();
    s.host = std::move(newHost);
}

bool isTrayAvailable() {
    return host().isAvailable();
}

bool showTrayMessage(std::uint32_t hWnd, std::uint32_t uID, const QString& title,
                     const QString& text) {
    const int at = findIcon(hWnd, uID);
    if (at < 0)
        return false;
    host().showMessage(state().icons[at], title, text);
    return true;
}

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

// Whether the session bus has a notification service running or can start one.
bool hasNotificationService(const QDBusConnection& bus) {
    QDBusConnectionInterface* names = bus.interface();
    if (!names)
        return false;
    if (names->isServiceRegistered(kNotifications).value())
        return true;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toStringList().contains(kNotifications);
}

}  // namespace

bool notify(std::uint32_t hWnd, std::uint32_t uID, const QString& title, const QString& text) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && hasNotificationService(bus)) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kNotifications, QStringLiteral("/org/freedesktop/Notifications"), kNotifications,
            QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velmarindo"));
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
        // Our body is plain text: a service that reads markup must not take "&" or "<" as
        // part of it, and one that does not shows the text as it is.
        const QDBusMessage caps =
            bus.call(QDBusMessage::createMethodCall(
                         kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                         kNotifications, QStringLiteral("GetCapabilities")),
                     QDBus::Block, 2000);
        const bool markup =
            caps.type() == QDBusMessage::ReplyMessage && !caps.arguments().isEmpty() &&
            caps.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
        const QString body = markup ? text.toHtmlEscaped() : text;
        call << QStringLiteral("Velmarindo") << uint(0) << QStringLiteral("velmarindo") << title
             << body << QStringList() << hints << int(-1);
        // Not waited for: a slow service must not hold the program.
        if (bus.send(call))
            return true;
    }
    return showTrayMessage(hWnd, uID, title, text);
}

bool setTrayTip(std::uint32_t hWnd, std::uint32_t uID, const QString& text) {
    const int at = findIcon(hWnd, uID);
    if (at < 0)
        return false;
    host().setLongTip(state().icons[at], text);
    return true;
}

QList<NOTIFYICONDATAA> notifyIcons() {
    return state().icons;
}

}  // namespace shell
