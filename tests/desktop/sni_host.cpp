// A StatusNotifierItem watcher and host of the desktop tests' own, on the session bus, as
// the panels of Plasma, GNOME (AppIndicator), XFCE, LXQt and Cinnamon run one:
//   sni_host watch                      the watcher; prints "registered ITEM" and
//                                       "unregistered ITEM" as items come and go
//   sni_host items                      the items the watcher knows, one per line
//   sni_host show ITEM                  what a host shows of the item, as "key=value" lines
//   sni_host activate|context|secondary ITEM X Y   a click on the item as a panel reports it
//   sni_host notifications              a notification service (org.freedesktop.Notifications);
//                                       prints "notify SUMMARY|BODY" for each, the body's
//                                       lines joined by " / "
// ITEM is the bus name and object path, "org.kde.StatusNotifierItem-4711-1/StatusNotifierItem".

#include "ui/AppIcon.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <QTextStream>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

// The service and its interface share one name, so watcherService is also passed as the interface
// when items() reads the list back.
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Flushes after each line: stdout into a pipe is buffered in blocks, and the watcher runs on in
// its event loop, so a waiting test would otherwise not see the line in time.
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The class info sets the interface name under which slots, signals and properties are exported;
// without it Qt derives one from the class name and items would not find the methods. Method,
// signal and property names are part of the bus protocol and must keep their spelling. An item is
// held as one text, bus name followed by object path.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // Watches no name at first; RegisterStatusNotifierItem adds the name of each new item. Only
    // the loss of an owner is reported, which is how an item that crashes or quits without a word
    // is noticed.
    explicit Watcher(QDBusConnection bus) : m_bus(bus), m_owners(this) {
        m_owners.setConnection(m_bus);
        m_owners.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&m_owners, &QDBusServiceWatcher::serviceUnregistered, this, &Watcher::serviceGone);
    }

    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }  // this program is the host too
    int protocolVersion() const { return 0; }

public slots:
    // Items pass their bus name, or their object path on the name they call from.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message) {
        // "/org/app/Item" sent from ":1.42" becomes ":1.42/org/app/Item";
        // "org.kde.StatusNotifierItem-4711-1" gets the standard path "/StatusNotifierItem"
        // appended.
        const QString item = serviceOrPath.startsWith(QLatin1Char('/'))
                                 ? message.service() + serviceOrPath
                                 : serviceOrPath + QStringLiteral("/StatusNotifierItem");
        // An item that registers twice is listed once and announced once.
        if (m_items.contains(item))
            return;
        m_items.append(item);
        // Bus names contain no slash, so the part before the first one is exactly the name to
        // watch.
        m_owners.addWatchedService(item.section(QLatin1Char('/'), 0, 0));
        say(QStringLiteral("registered ") + item);
        emit StatusNotifierItemRegistered(item);
    }
    // Accepted so that a host's call succeeds, but nothing is stored: hostRegistered() is true
    // regardless.
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    // Called when a watched bus name has lost its owner; drops every item registered under that
    // name, since one program may own several object paths.
    void serviceGone(const QString& service) {
        // Runs from the end because takeAt() moves the later entries down by one; going forward
        // would skip the entry after a removed one.
        for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
            if (m_items[i].section(QLatin1Char('/'), 0, 0) != service)
                continue;
            // Taken out of the list before the signal goes out, so a host that reads the items in
            // answer to it no longer finds this one.
            const QString item = m_items.takeAt(i);
            say(QStringLiteral("unregistered ") + item);
            emit StatusNotifierItemUnregistered(item);
        }
        // Done once after the loop, as the items of one service share the watch. A later
        // registration under the same name adds it again.
        m_owners.removeWatchedService(service);
    }

    QDBusConnection m_bus;
    QDBusServiceWatcher m_owners;
    // In order of registration, without duplicates.
    QStringList m_items;
};

// Runs until the event loop ends; returns 1 when the bus or one of the names is not to be had.
int watch() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say(QStringLiteral("no session bus"));
        return 1;
    }
    auto* watcher = new Watcher(bus);
    // The object is exported before the name is taken, so a program that reacts to the name
    // appearing already finds the object. The first step that fails ends the chain, and
    // lastError() then tells of that step.
    if (!bus.registerObject(watcherPath, watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(watcherService) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1")
                                 .arg(QCoreApplication::applicationPid()))) {
        say(QStringLiteral("could not register: ") + bus.lastError().message());
        return 1;
    }
    emit watcher->StatusNotifierHostRegistered();
    // Printed once both names are held, so a test that waits for this line can start its item
    // afterwards.
    say(QStringLiteral("watching"));
    return QCoreApplication::exec();
}

// Blocks for up to 5000 ms. A missing service, a timeout or a refused call comes back as an error
// message and not as an exception, so callers have to check type().
QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
}

// A property as the bus carries it, or an invalid QVariant with the error printed.
QVariant property(const QString& service, const QString& path, const QString& interface,
                  const QString& name) {
    const QDBusMessage reply =
        call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {interface, name});
    // The line reads "Title!error=..." for a property the item lacks. The invalid QVariant
    // returned then turns into empty text or false, so show() carries on with the next property.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        say(name + QStringLiteral("!error=") + reply.errorMessage());
        return {};
    }
    // Get answers with a variant whatever the property's type, so the value has to be unwrapped
    // once.
    return reply.arguments().first().value<QDBusVariant>().variant();
}

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;  // ARGB32, network byte order
};

// a(iiay), as IconPixmap and the icon part of ToolTip carry them.
QList<Pixmap> readPixmaps(const QDBusArgument& arg) {
    // Reading moves the position inside the argument. It ends just behind the array, which lets
    // show() go on with the tooltip's title from the same argument.
    QList<Pixmap> list;
    arg.beginArray();
    while (!arg.atEnd()) {
        Pixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.argb;
        arg.endStructure();
        list.append(p);
    }
    arg.endArray();
    return list;
}

// Whether the pixels are those of the icon the program draws at that size.
bool isDrawnIcon(const Pixmap& p) {
    // A 22x22 icon must carry 22 * 22 * 4 = 1936 bytes. The loop below relies on this, as it reads
    // width * height words from the array.
    if (p.width <= 0 || p.height <= 0 || p.argb.size() != p.width * p.height * 4)
        return false;
    const QImage drawn =
        look::appIcon().pixmap(p.width, p.height).toImage().convertToFormat(QImage::Format_ARGB32);
    // QIcon may deliver a pixmap smaller than asked for; pixel() would then be called outside the
    // image.
    if (drawn.size() != QSize(p.width, p.height))
        return false;
    // The bytes FF 00 80 40 are read as 0xFF008040, alpha first, which is the layout pixel()
    // returns on a machine of either byte order.
    const auto* sent = reinterpret_cast<const quint32*>(p.argb.constData());
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (qFromBigEndian(sent[y * p.width + x]) != drawn.pixel(x, y))
                return false;
    return true;
}

// Splits at the first slash only and puts it back in front of the path: ":1.42/org/app/Item" gives
// ":1.42" and "/org/app/Item". Returns 0 even if properties could not be read; those show up as
// error lines in the output.
int show(const QString& item) {
    const QString service = item.section(QLatin1Char('/'), 0, 0);
    const QString path = QLatin1Char('/') + item.section(QLatin1Char('/'), 1);
    const auto text = [&](const char* name) {
        return property(service, path, itemInterface, QString::fromLatin1(name)).toString();
    };
    say(QStringLiteral("Id=") + text("Id"));
    say(QStringLiteral("Title=") + text("Title"));
    say(QStringLiteral("Status=") + text("Status"));
    say(QStringLiteral("Category=") + text("Category"));
    say(QStringLiteral("IconName=") + text("IconName"));
    // Menu is an object path on the bus, a type of its own, and is therefore taken out by type
    // instead of through text().
    const QVariant menu = property(service, path, itemInterface, QStringLiteral("Menu"));
    say(QStringLiteral("Menu=") + menu.value<QDBusObjectPath>().path());
    say(QStringLiteral("ItemIsMenu=") +
        QString::fromLatin1(
            property(service, path, itemInterface, QStringLiteral("ItemIsMenu")).toBool()
                ? "true"
                : "false"));

    // Qt has no ready type for this array of structures and hands it over as a QDBusArgument to be
    // read by hand. An item without pixmaps prints no IconPixmap line.
    const QVariant pixmaps = property(service, path, itemInterface, QStringLiteral("IconPixmap"));
    for (const Pixmap& p : readPixmaps(pixmaps.value<QDBusArgument>()))
        say(QStringLiteral("IconPixmap=%1x%2 %3")
                .arg(p.width)
                .arg(p.height)
                .arg(QLatin1String(isDrawnIcon(p) ? "drawn" : "other")));

    // ToolTip: (icon name, icon pixmaps, title, text).
    const QVariant tip = property(service, path, itemInterface, QStringLiteral("ToolTip"));
    const QDBusArgument tipArg = tip.value<QDBusArgument>();
    QString iconName, title, body;
    // The members must be read in exactly the order in which the structure holds them.
    tipArg.beginStructure();
    tipArg >> iconName;
    const QList<Pixmap> tipPixmaps = readPixmaps(tipArg);
    tipArg >> title >> body;
    tipArg.endStructure();
    say(QStringLiteral("ToolTip=%1|%2|%3|%4 pixmaps")
            .arg(iconName, title, body)
            .arg(tipPixmaps.size()));
    return 0;
}

// Sends the position as two 32-bit integers and waits for the answer; an error reply is printed
// and gives exit code 1.
int click(const QString& method, const QString& item, int x, int y) {
    const QDBusMessage reply =
        call(item.section(QLatin1Char('/'), 0, 0),
             QLatin1Char('/') + item.section(QLatin1Char('/'), 1), itemInterface, method, {x, y});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        say(method + QStringLiteral(" failed: ") + reply.errorMessage());
        return 1;
    }
    return 0;
}

// What a desktop's notification daemon offers, showing nothing and telling each message.
class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    // The parameter types and their order form the D-Bus signature, so the unused ones have to
    // stay for a sender's call to reach this slot.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Q_UNUSED(app);
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        say(QStringLiteral("notify ") + summary + QLatin1Char('|') +
            QString(body).replace(QLatin1Char('\n'), QStringLiteral(" / ")));
        // Ids start at 1, because 0 is no valid notification id in the protocol.
        return ++m_last;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    void CloseNotification(uint) {}
    // The reply carries four texts: the return value first, then the three reference parameters in
    // their order.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("velmarindo-sni-host");
    }

private:
    uint m_last = 0;
};

int notifications() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications service;
    // Fails as well when another notification service already owns the name on this bus.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        say(QStringLiteral("the notification service could not be registered"));
        return 1;
    }
    say(QStringLiteral("notifying"));
    return QCoreApplication::exec();
}

int items() {
    const QVariant list = property(watcherService, watcherPath, watcherService,
                                   QStringLiteral("RegisteredStatusNotifierItems"));
    // An empty list is valid and prints nothing with exit code 0; only a failed read ends with 1.
    if (!list.isValid())
        return 1;
    for (const QString& item : list.toStringList()) say(item);
    return 0;
}

// Exit code 2 tells a wrong command line from a failure on the bus, which gives 1.
int usage() {
    say(
        QStringLiteral("usage: sni_host watch | items | notifications | show ITEM | "
                       "activate|context|secondary ITEM X Y"));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Read before any application object exists, because the command decides which kind is
    // created.
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == QLatin1String("show")) {
        // The drawn icon to compare with needs a painter, not a screen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Created after the platform variable is set, as the constructor is what loads the
        // platform plugin. QPixmap, used by isDrawnIcon(), needs a QGuiApplication.
        QGuiApplication app(argc, argv);
        return argc == 3 ? show(QString::fromLocal8Bit(argv[2])) : usage();
    }
    QCoreApplication app(argc, argv);
    if (command == QLatin1String("watch"))
        return watch();
    if (command == QLatin1String("items"))
        return items();
    if (command == QLatin1String("notifications"))
        return notifications();
    static const QHash<QString, QString> methods = {
        {QStringLiteral("activate"), QStringLiteral("Activate")},
        {QStringLiteral("context"), QStringLiteral("ContextMenu")},
        {QStringLiteral("secondary"), QStringLiteral("SecondaryActivate")}};
    // std::atoi turns text that is not a number into 0.
    if (methods.contains(command) && argc == 5)
        return click(methods.value(command), QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                     std::atoi(argv[4]));
    return usage();
}

#include "sni_host.moc"
