/*
 * Drives the shell functions against recorders and checks what comes out on the other side:
 * addresses that ShellExecuteA hands to the desktop, icon records that Shell_NotifyIconA hands to
 * the tray, and clicks that return from the tray as window messages. init() installs a new desktop
 * and tray recorder, the test calls the shell and then reads the recorders or notifyIcons(), and
 * cleanup() takes them out again. The address rules stand as rows in a table. Notifications need a
 * session bus, so a static object starts a private one before main(), and a helper process plays
 * the notification service on it.
 */
#include "platform/forms/Controls.h"
#include "platform/forms/Handles.h"
#include "platform/shell/NotifyIcon.h"
#include "platform/shell/ShellExecute.h"
#include "support/RecordingDesktop.h"
#include "support/RecordingTrayHost.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/types.h>
#include <unistd.h>

using namespace shell;
using testing::RecordingDesktop;
using testing::RecordingTrayHost;

// QFETCH and addColumn carry the enum in a QVariant, which needs this declaration. It has to stand
// at global scope, outside the namespaces below.
Q_DECLARE_METATYPE(shell::Activation)

namespace {

// A window that keeps every message sent to it by handle.
class MessageSink : public QWidget {
public:
    struct Message {
        std::uint32_t message, wParam, lParam;
    };
    // In order of arrival. The tests read it right after activate() without running the event
    // loop, so they also demand that a message is delivered before activate() returns.
    QList<Message> received;

protected:
    // The type is compared first because the cast is only valid for a WindowMessageEvent.
    // Returning true marks the message as handled; other events still go to QWidget, or the widget
    // would stop working as a window.
    bool event(QEvent* e) override {
        if (e->type() == forms::WindowMessageEvent::eventType()) {
            auto* m = static_cast<forms::WindowMessageEvent*>(e);
            received.append({m->message, m->wParam, m->lParam});
            return true;
        }
        return QWidget::event(e);
    }
};

// Builds a record that the shell accepts as it stands. The default flags 7 are NIF_MESSAGE,
// NIF_ICON and NIF_TIP together (1 + 2 + 4). A test that wants a refusal or a partial change
// alters single fields afterwards.
NOTIFYICONDATAA record(forms::Handle hWnd, std::uint32_t uID = 2, std::uint32_t flags = 7) {
    NOTIFYICONDATAA d;
    std::memset(&d, 0, sizeof d);
    // Six 32-bit fields make 24 bytes and the tip has 64, so 24 + 64 = 88. Another size is
    // refused, see malformedCallsAreRefused().
    d.cbSize = 88;
    d.hWnd = hWnd;
    d.uID = uID;
    d.uFlags = flags;
    // 512 is WM_MOUSEMOVE, and the default uID 2 arrives as its wParam.
    // pictureBoxSeesTheRightButton() depends on both values.
    d.uCallbackMessage = 512;
    d.hIcon = 0;
    d.szTip[0] = '\0';
    // The tip is empty because its first byte ends the string; the 63 blanks behind it do not
    // count as text but do show in the raw bytes.
    std::memset(d.szTip + 1, ' ', 63);
    return d;
}

// Puts the lowest byte first whatever the byte order of the machine. The quint8 casts matter where
// char is signed: 0xD4 would otherwise widen to 0xFFFFFFD4 and spoil the upper bytes. The caller
// sees to it that at + 3 is still inside the array.
std::uint32_t readLE(const QByteArray& b, int at) {
    return std::uint32_t(quint8(b[at])) | std::uint32_t(quint8(b[at + 1])) << 8 |
           std::uint32_t(quint8(b[at + 2])) << 16 | std::uint32_t(quint8(b[at + 3])) << 24;
}

}  // namespace

// A session bus of this test program's own, started before the application object, which
// connects to the session bus as it starts: no desktop's bus, no service of the machine's.
struct OwnSessionBus {
    // Stays empty when no folder could be made; the destructor then has nothing to remove.
    std::string dir;
    // Stays 0 until the daemon has told both its address and its number, so a value above 0 also
    // means that the environment points to this bus.
    pid_t pid = 0;
    OwnSessionBus() {
        // mkdtemp() writes the chosen name over the X's, so this must be an array of its own and
        // not a pointer to a literal.
        char name[] = "/tmp/vm-shell-bus-XXXXXX";
        if (!mkdtemp(name))
            return;
        dir = name;
        const std::string config = dir + "/bus.conf";
        if (FILE* f = std::fopen(config.c_str(), "w")) {
            // With unix:dir= the daemon picks a socket name inside the folder, so removing the
            // folder removes the socket too. The policy lets any client own any name; the helper
            // in the notification test needs that to appear as a service.
            std::fprintf(f,
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                         "Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir=%s</listen>"
                         "<policy context=\"default\"><allow send_destination=\"*\"/>"
                         "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                         "</busconfig>\n",
                         dir.c_str());
            std::fclose(f);
        }
        // Both facts go to descriptor 1, the pipe read below, address first and number second.
        // --fork leaves the daemon running in the background while the started command ends.
        const std::string command =
            "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" + config;
        FILE* daemon = popen(command.c_str(), "r");
        if (!daemon)
            return;
        char address[512] = {};
        char number[32] = {};
        // The order of the two reads is the order of printing. If either line is missing, neither
        // pid nor the environment is touched.
        if (std::fgets(address, sizeof address, daemon) &&
            std::fgets(number, sizeof number, daemon)) {
            // fgets() keeps the line break, which would become part of the address. atoi() stops
            // at it by itself.
            address[std::strcspn(address, "\n")] = '\0';
            pid = pid_t(std::atoi(number));
            // The 1 replaces an address inherited from the desktop. Processes started later
            // inherit the new one, which is how the notification helper finds the same bus.
            setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        }
        // Waits for the command that was started, not for the daemon, which has forked away from
        // it by then.
        pclose(daemon);
    }
    // The forked daemon is no child of this process, so it is only signalled and not waited for.
    // The folder goes last, with the configuration and the socket in it.
    ~OwnSessionBus() {
        if (pid > 0)
            ::kill(pid, SIGTERM);
        if (!dir.empty())
            QDir(QString::fromStdString(dir)).removeRecursively();
    }
};
// At namespace scope it is constructed before main() and destroyed after it. Made inside a test,
// it would come too late for the application's connection.
const OwnSessionBus ownSessionBus;

// QtTest runs a slot X once for each row that X_data() adds, with init() and cleanup() around
// every row. So one row never sees what another opened or added.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    // Installing a tray host also makes the shell forget its icons (see newHostForgetsOldIcons()),
    // so notifyIcons() is empty when a test begins.
    void init() {
        m_desktop = RecordingDesktop::install();
        m_tray = RecordingTrayHost::install();
    }
    // The tray gets a recorder that no test reads instead of none at all. The change of host also
    // drops icons that the test left behind.
    void cleanup() {
        setDesktop(nullptr);
        setTrayHost(std::make_shared<RecordingTrayHost>());
    }

    // Copies the record out as raw bytes and reads each field at a fixed offset: size 0, window 4,
    // identifier 8, flags 12, callback message 16, icon 20, tip 24. A reordered or widened field,
    // or padding between them, fails here.
    void recordBytesAreThePublishedLayout() {
        NOTIFYICONDATAA d = record(0x11223344, 2, 7);
        d.hIcon = 0xA1B2C3D4;
        d.szTip[0] = 'V';
        d.szTip[1] = '\0';
        QByteArray bytes(sizeof d, '\0');
        std::memcpy(bytes.data(), &d, sizeof d);
        QCOMPARE(bytes.size(), 88);
        QCOMPARE(readLE(bytes, 0), 88u);
        QCOMPARE(readLE(bytes, 4), 0x11223344u);
        QCOMPARE(quint8(bytes[4]), quint8(0x44));  // little-endian
        QCOMPARE(readLE(bytes, 8), 2u);
        QCOMPARE(readLE(bytes, 12), 7u);
        QCOMPARE(readLE(bytes, 16), 512u);
        QCOMPARE(readLE(bytes, 20), 0xA1B2C3D4u);
        // The length 2 is needed, since a literal without it would end at the zero byte and
        // compare as "V" alone.
        QCOMPARE(bytes.mid(24, 2), QByteArray("V\0", 2));
        // record() put blanks in tip bytes 1 to 63, and the zero after the V replaced the first of
        // them. Bytes 2 to 63 remain, which is 62 blanks from offset 24 + 2 = 26.
        QCOMPARE(bytes.mid(26), QByteArray(62, ' '));
    }

    void allowList_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("opened");  // empty: refused

        // web addresses
        QTest::newRow("http") << "http://www.example.de"
                              << "http://www.example.de";
        QTest::newRow("https with path and query") << "https://example.de/a/b?x=1&y=2#top"
                                                   << "https://example.de/a/b?x=1&y=2#top";
        QTest::newRow("scheme in capitals") << "HTTP://EXAMPLE.DE/"
                                            << "http://example.de/";
        QTest::newRow("http with port") << "http://example.de:8080/x"
                                        << "http://example.de:8080/x";
        QTest::newRow("http to an IP address") << "http://192.168.0.1/"
                                               << "http://192.168.0.1/";
        QTest::newRow("messenger address")
            << "http://messenger.example/scripts/contact.dll?msgto=123456789"
            << "http://messenger.example/scripts/contact.dll?msgto=123456789";
        // Three slashes leave the host empty and make /etc/passwd the path. The next row has no //
        // at all and so no host either.
        QTest::newRow("http without host") << "http:///etc/passwd"
                                           << "";
        QTest::newRow("http with a path as host") << "http:/etc/passwd"
                                                  << "";
        // What stands before the @ is a user name. The address reads like the bank's but leads to
        // evil.example.
        QTest::newRow("http with user part") << "http://www.bank.de@evil.example/"
                                             << "";
        // A port has 16 bits, so 65535 is the highest.
        QTest::newRow("http with bad port") << "http://example.de:99999/"
                                            << "";
        QTest::newRow("http alone") << "http://"
                                    << "";

        // bare host names
        QTest::newRow("bare host") << "www.example.de"
                                   << "http://www.example.de";
        QTest::newRow("bare host with path") << "example.de/seite"
                                             << "http://example.de/seite";
        QTest::newRow("bare host with query") << "www.example.de/suche?q=velo"
                                              << "http://www.example.de/suche?q=velo";
        // A scheme may contain dots, so a URL parser can take "example.de" for the scheme and 8080
        // for the path. The row demands that it is read as host and port.
        QTest::newRow("bare host with port") << "example.de:8080"
                                             << "http://example.de:8080";
        QTest::newRow("bare host with port, path, query and fragment")
            << "example.de:81/a_b/~c?x=1&y=2#f"
            << "http://example.de:81/a_b/~c?x=1&y=2#f";
        QTest::newRow("https with port and encoded blank") << "https://example.org:8443/p%20q#frag"
                                                           << "https://example.org:8443/p%20q#frag";
        QTest::newRow("bare host with umlaut") << "www.müller.de"
                                               << "http://www.müller.de";
        QTest::newRow("bare host with hyphen") << "mein-verein.de"
                                               << "http://mein-verein.de";
        // A bare name needs a dot to count as a host; without that rule any word would open as a
        // web address.
        QTest::newRow("single word") << "localhost"
                                     << "";
        QTest::newRow("label starting with hyphen") << "-x.example.de"
                                                    << "";
        QTest::newRow("empty label") << "www..example.de"
                                     << "";
        QTest::newRow("host followed by user part") << "example.de@evil.example"
                                                    << "";

        // mail
        QTest::newRow("mailto") << "mailto:info@example.de"
                                << "mailto:info@example.de";
        QTest::newRow("mailto with plus and dots") << "mailto:hans.m+post@mail.example.de"
                                                   << "mailto:hans.m+post@mail.example.de";
        QTest::newRow("mailto in capitals") << "MAILTO:a@example.de"
                                            << "mailto:a@example.de";
        // In a mailto address the domain is part of the path, not a host, so it is expected in its
        // ASCII form here, while the web row with an umlaut above shows it unchanged.
        QTest::newRow("mailto to an internationalised domain") << "mailto:info@müller.de"
                                                               << "mailto:info@xn--mller-kva.de";
        QTest::newRow("mailto with a leading hyphen") << "mailto:-a@example.de"
                                                      << "";
        // A line break could begin a further header in the mail, here a Bcc.
        QTest::newRow("mailto with a line break") << "mailto:a@example.de\r\nBcc: b@example.de"
                                                  << "";
        QTest::newRow("mailto empty") << "mailto:"
                                      << "";
        QTest::newRow("mailto without domain") << "mailto:info"
                                               << "";
        QTest::newRow("mailto without dot in domain") << "mailto:info@localhost"
                                                      << "";
        // Even a plain subject is refused. The part after the ? can set more than the recipient,
        // as the next row does with a local file.
        QTest::newRow("mailto with subject") << "mailto:a@example.de?subject=x"
                                             << "";
        QTest::newRow("mailto with attachment") << "mailto:a@example.de?attach=/home/a/.ssh/id_rsa"
                                                << "";
        QTest::newRow("mailto with extra header") << "mailto:a@example.de&cc=b@example.de"
                                                  << "";
        QTest::newRow("mailto two recipients") << "mailto:a@example.de,b@example.de"
                                               << "";
        QTest::newRow("mailto encoded") << "mailto:a%40b@example.de"
                                        << "";
        QTest::newRow("mailto two at signs") << "mailto:a@b@example.de"
                                             << "";
        QTest::newRow("bare mail address") << "info@example.de"
                                           << "";

        // what would run something or open a local file
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("file url") << "file:///etc/passwd"
                                  << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("data") << "data:text/html,<b>x</b>"
                              << "";
        QTest::newRow("ftp") << "ftp://example.de/"
                             << "";
        QTest::newRow("other scheme") << "smb://server/share"
                                      << "";
        QTest::newRow("absolute path") << "/etc/passwd"
                                       << "";
        QTest::newRow("home path") << "~/x"
                                   << "";
        QTest::newRow("relative path") << "./x"
                                       << "";
        QTest::newRow("parent path") << "../x.sh"
                                     << "";
        // A drive letter has the shape of a scheme with one letter, so C: must not pass as some
        // unknown address.
        QTest::newRow("drive path") << "C:\\windows\\system32\\cmd.exe"
                                    << "";
        QTest::newRow("drive path with slashes") << "C:/x"
                                                 << "";
        QTest::newRow("network path") << "\\\\server\\share"
                                      << "";
        // Only the literal blank is refused; the encoded %20 passes in the https row with port
        // above.
        QTest::newRow("space inside") << "http://example.de/a b"
                                      << "";
        // Blanks and line breaks at the ends are not trimmed away: the text is refused as a whole,
        // here and in the next two rows.
        QTest::newRow("leading space") << " www.example.de"
                                       << "";
        QTest::newRow("trailing newline") << "www.example.de\n"
                                          << "";
        QTest::newRow("tab") << "www.example.de\t"
                             << "";
        QTest::newRow("control character") << QString("www.example.de") + QChar(7) << "";
        // U+00A0 looks like a blank but is another character, so a test for the ordinary blank
        // alone would miss it.
        QTest::newRow("no-break space") << QString("www.example") + QChar(0xA0) + ".de"
                                        << "";
        QTest::newRow("command") << "xterm -e sh"
                                 << "";
        QTest::newRow("option") << "--version"
                                << "";
        QTest::newRow("option-like host") << "-www.example.de"
                                          << "";
        // U+202E reverses the display of the text after it, so the address shown could differ from
        // the one opened.
        QTest::newRow("right-to-left override") << QString("www.example.de/") + QChar(0x202E) << "";
        // Read as a slash, the backslash ends the host at example.de; read as an ordinary
        // character, it belongs to a user name and the host is evil.example.
        QTest::newRow("backslash in url") << "http://example.de\\@evil.example"
                                          << "";
    }
    // Puts each row through safeUrl() alone and then through ShellExecuteA(), so that a check made
    // in the first but skipped by the second is noticed. An invalid URL stands for a refusal and
    // compares as the empty string.
    void allowList() {
        QFETCH(QString, file);
        QFETCH(QString, opened);
        const QUrl url = safeUrl(file);
        // Blanks encoded, so that an encoded blank in a stored address shows as one.
        QCOMPARE(url.isValid() ? url.toString(QUrl::EncodeSpaces) : QString(), opened);

        // As in Windows, a result above 32 means success and 32 or less a failure.
        const int result = ShellExecuteA(0, QStringLiteral("Open"), file, {}, {}, SW_SHOWNORMAL);
        if (opened.isEmpty()) {
            QVERIFY(result <= 32);
            // A failed result is not enough: the desktop must not even have been asked.
            // failingDesktopIsReportedAsFailure() shows the other case, asked but failed.
            QVERIFY(m_desktop->opened.isEmpty());
        } else {
            QVERIFY(result > 32);
            QCOMPARE(m_desktop->opened.size(), 1);
            QCOMPARE(m_desktop->opened.first().toString(QUrl::EncodeSpaces), opened);
        }
    }

    // The verb counts in either case or may be absent. The last row has an accepted verb, so its
    // parameters alone cause the refusal.
    void verbsAndParameters_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Open") << "Open"
                              << "" << true;
        QTest::newRow("open") << "open"
                              << "" << true;
        QTest::newRow("no verb") << ""
                                 << "" << true;
        QTest::newRow("print") << "print"
                               << "" << false;
        QTest::newRow("runas") << "runas"
                               << "" << false;
        QTest::newRow("explore") << "explore"
                                 << "" << false;
        QTest::newRow("parameters") << "Open"
                                    << "--new-window" << false;
    }
    // The address is one that allowList() accepts, so only verb and parameters decide the result.
    // The folder and the window state are passed to show that they do not stop the opening.
    void verbsAndParameters() {
        QFETCH(QString, verb);
        QFETCH(QString, parameters);
        QFETCH(bool, opens);
        const int result = ShellExecuteA(0, verb, QStringLiteral("www.example.de"), parameters,
                                         QStringLiteral("/tmp"), SW_SHOWMINIMIZED);
        QCOMPARE(result > 32, opens);
        QCOMPARE(m_desktop->opened.size(), opens ? 1 : 0);
    }

    void failingDesktopIsReportedAsFailure() {
        // The address below is an allowed one, so the failure can only come from the desktop.
        m_desktop->succeed = false;
        const int result =
            ShellExecuteA(0, QStringLiteral("Open"), QStringLiteral("mailto:a@example.de"), {}, {},
                          SW_SHOWMINIMIZED);
        QVERIFY(result <= 32);
        QCOMPARE(m_desktop->opened.size(), 1);  // it was tried
    }

    // Window and identifier together name an icon: the same pair is refused a second time, while
    // identifier 3 at the same window is a new icon. 0x300 belongs to no window made here, and
    // adding works all the same.
    void addAndDeleteReachTheTray() {
        NOTIFYICONDATAA d = record(0x300);
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        QCOMPARE(notifyIcons().size(), 1);
        QCOMPARE(m_tray->calls.size(), 1);
        QCOMPARE(m_tray->calls[0].message, NIM_ADD);
        QCOMPARE(m_tray->calls[0].icon.hWnd, 0x300u);

        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 0);  // the same icon twice
        // Still one call, so the refused icon was turned away before it reached the tray.
        QCOMPARE(m_tray->calls.size(), 1);

        NOTIFYICONDATAA other = record(0x300, 3);
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &other), 1);  // another identifier
        QCOMPARE(notifyIcons().size(), 2);

        NOTIFYICONDATAA del = record(0x300);
        // Deleting goes by window and identifier alone and needs no flags.
        del.uFlags = 0;
        QCOMPARE(Shell_NotifyIconA(NIM_DELETE, &del), 1);
        QCOMPARE(m_tray->calls.last().message, NIM_DELETE);
        QCOMPARE(m_tray->calls.last().icon.uID, 2u);
        QCOMPARE(notifyIcons().size(), 1);
        QCOMPARE(notifyIcons().first().uID, 3u);
        QCOMPARE(Shell_NotifyIconA(NIM_DELETE, &del), 0);  // gone already
    }

    // Each call has one fault only. The size is set back to 88 before the last two, which would
    // otherwise fail for the size and prove nothing about the unknown message 7 or the icon that
    // was never added.
    void malformedCallsAreRefused() {
        NOTIFYICONDATAA d = record(0x300);
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, nullptr), 0);
        d.cbSize = 504;  // a later, longer record
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 0);
        d.cbSize = 88;
        QCOMPARE(Shell_NotifyIconA(7, &d), 0);
        QCOMPARE(Shell_NotifyIconA(NIM_MODIFY, &d), 0);  // not added
        QVERIFY(m_tray->calls.isEmpty());
        QVERIFY(notifyIcons().isEmpty());
    }

    // The change names only the tip, yet carries another callback message and icon. Those two must
    // be dropped, so 512 and 0x55 stay, and the flags become the union of both records, 3 | 4 = 7.
    void modifyKeepsWhatItDoesNotName() {
        NOTIFYICONDATAA d = record(0x300, 2, NIF_MESSAGE | NIF_ICON);
        d.hIcon = 0x55;
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        NOTIFYICONDATAA change = record(0x300, 2, NIF_TIP);
        change.uCallbackMessage = 999;
        change.hIcon = 0x66;
        std::strcpy(change.szTip, "Hallo");
        QCOMPARE(Shell_NotifyIconA(NIM_MODIFY, &change), 1);
        const NOTIFYICONDATAA now = notifyIcons().first();
        QCOMPARE(now.uCallbackMessage, 512u);
        QCOMPARE(now.hIcon, 0x55u);
        QCOMPARE(QByteArray(now.szTip), QByteArray("Hallo"));
        QCOMPARE(now.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
        QCOMPARE(m_tray->calls.last().message, NIM_MODIFY);
    }

    // A single click is reported as the release of its button, a double click as its own message.
    // QtTest checks the column types, so the WM_ constants must have exactly the type declared
    // here.
    void activationsArriveAsCallbackMessage_data() {
        QTest::addColumn<Activation>("kind");
        QTest::addColumn<std::uint32_t>("mouseMessage");
        QTest::newRow("left click") << Activation::Trigger << WM_LBUTTONUP;
        QTest::newRow("right click") << Activation::Context << WM_RBUTTONUP;
        QTest::newRow("double click") << Activation::DoubleClick << WM_LBUTTONDBLCLK;
        QTest::newRow("middle click") << Activation::MiddleClick << WM_MBUTTONUP;
    }
    void activationsArriveAsCallbackMessage() {
        QFETCH(Activation, kind);
        QFETCH(std::uint32_t, mouseMessage);
        MessageSink sink;
        // A real window is needed, because the message is sent to the handle. It carries the
        // record's callback message, the identifier 2 as wParam and the mouse message as lParam.
        NOTIFYICONDATAA d = record(forms::windowHandle(&sink));
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        m_tray->activate(d.hWnd, 2, kind);
        QCOMPARE(sink.received.size(), 1);
        QCOMPARE(sink.received[0].message, 512u);
        QCOMPARE(sink.received[0].wParam, 2u);
        QCOMPARE(sink.received[0].lParam, mouseMessage);
    }

    // QtTest finds a table by the name of the test, so the shared rows need this second function.
    void pictureBoxSeesTheRightButton_data() { activationsArriveAsCallbackMessage_data(); }
    void pictureBoxSeesTheRightButton() {
        QFETCH(Activation, kind);
        forms::PictureBox box(nullptr);
        QList<int> buttons;
        connect(&box, &forms::PictureBox::MouseMove, this,
                [&](int button, int, float, float) { buttons.append(button); });
        NOTIFYICONDATAA d = record(box.hWnd());
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        m_tray->activate(d.hWnd, 2, kind);
        // The button is 2 for every kind of click, also the left one. The box takes the message
        // for a mouse movement and reads the button from wParam, which holds the identifier 2; the
        // real mouse message in lParam plays no part.
        QCOMPARE(buttons, QList<int>{2});
    }

    void activationsThatReachNobody() {
        MessageSink sink;
        // The record still holds 512 as callback message, but without NIF_MESSAGE that value does
        // not count.
        NOTIFYICONDATAA d = record(forms::windowHandle(&sink), 2, NIF_ICON | NIF_TIP);
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        m_tray->activate(d.hWnd, 2, Activation::Trigger);  // no callback asked for
        QVERIFY(sink.received.isEmpty());

        // This icon does ask for messages at the same window, so the silence after it is due to
        // the identifier 9 and then to the removal, not to the flags.
        NOTIFYICONDATAA withMessage = record(forms::windowHandle(&sink), 4);
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &withMessage), 1);
        m_tray->activate(d.hWnd, 9, Activation::Trigger);  // unknown identifier
        QVERIFY(sink.received.isEmpty());
        QCOMPARE(Shell_NotifyIconA(NIM_DELETE, &withMessage), 1);
        m_tray->activate(d.hWnd, 4, Activation::Trigger);  // removed meanwhile
        QVERIFY(sink.received.isEmpty());
    }

    void activationWhileAMenuIsOpenBelongsToTheMenu() {
        MessageSink sink;
        NOTIFYICONDATAA d = record(forms::windowHandle(&sink));
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        QMenu menu;
        menu.addAction(QStringLiteral("Eintrag"));
        menu.popup(QPoint(10, 10));
        // The popup must be open before the click, and qWaitFor() runs the event loop until it is.
        QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        m_tray->activate(d.hWnd, 2, Activation::Trigger);
        QVERIFY(sink.received.isEmpty());
        menu.close();
        QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        m_tray->activate(d.hWnd, 2, Activation::Trigger);
        // One message, not two: the click during the menu was dropped and not kept for later. That
        // the same call now arrives shows that the menu was the cause.
        QCOMPARE(sink.received.size(), 1);
    }

    // Both answers come from one host whose flag changes in between, so the shell has to ask each
    // time and may not remember the first answer.
    void availabilityComesFromTheHost() {
        m_tray->available = false;
        QVERIFY(!isTrayAvailable());
        m_tray->available = true;
        QVERIFY(isTrayAvailable());
    }

    void newHostForgetsOldIcons() {
        NOTIFYICONDATAA d = record(0x300);
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        // m_tray still points to the old recorder, so its last call can be read after the change.
        auto next = RecordingTrayHost::install();
        QCOMPARE(m_tray->calls.last().message, NIM_DELETE);  // taken off the old tray
        QVERIFY(notifyIcons().isEmpty());
        // Accepted although the same icon was added before; had the shell kept it, this would
        // return 0 as a duplicate. The new tray then has just this one call, so the old icon was
        // not carried over.
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        QCOMPARE(next->calls.size(), 1);
    }

    // Notifications go to the desktop's service where the session bus has one; without one
    // to the balloon at the icon.
    void notificationsGoToTheDesktopsService() {
        NOTIFYICONDATAA d = record(0x500);
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        const QString text = QStringLiteral("Der Server ist nicht erreichbar.\nA & B <c>");
        // No service is on the private bus yet, so the text must go to the tray. The same call is
        // made twice more below, with the service running and after its end.
        QVERIFY(notify(0x500, 2, QStringLiteral("Titel"), text));
        QCOMPARE(m_tray->messages.size(), 1);
        QCOMPARE(m_tray->messages.first().text, text);

        QVERIFY(ownSessionBus.pid > 0);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // The service of the desktop tests, which tells what it received.
        QProcess service;
        // The environment is copied with the bus address that OwnSessionBus set, and the offscreen
        // platform spares the helper a display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        service.setProcessEnvironment(env);
        service.start(VELMARINDO_SNI_HOST, {"notifications"});
        // The helper's first line is awaited before notify(); a call made too early could find no
        // service and end at the icon instead.
        QVERIFY(service.waitForReadyRead(10000));
        QCOMPARE(service.readLine().trimmed(), QByteArray("notifying"));
        QVERIFY(notify(0x500, 2, QStringLiteral("Titel"), text));
        QVERIFY(service.waitForReadyRead(10000));
        // The report has " / " where the text has a line break, so it fits in one line to read.
        // The characters & and < must come out as they went in.
        QCOMPARE(QString::fromUtf8(service.readLine().trimmed()),
                 QStringLiteral("notify Titel|Der Server ist nicht erreichbar. / A & B <c>"));
        QCOMPARE(m_tray->messages.size(), 1);  // not at the icon as well
        service.kill();
        service.waitForFinished(5000);
        // A killed helper cannot give its name back. The bus drops it once it sees the connection
        // close, which may come after the process has ended, so the check is repeated until it
        // holds.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            "org.freedesktop.Notifications"));
        QVERIFY(notify(0x500, 2, QStringLiteral("Titel"), text));
        QCOMPARE(m_tray->messages.size(), 2);
        // The icon must exist for the balloon way too; an unknown window gets false.
        QVERIFY(!notify(0x501, 2, QStringLiteral("Titel"), text));  // no such icon
    }

    void longTipReachesTheTray() {
        NOTIFYICONDATAA d = record(0x600);
        QCOMPARE(Shell_NotifyIconA(NIM_ADD, &d), 1);
        // The line break and the German quotation marks must arrive unchanged. For a window
        // without an icon the call fails and the tray records nothing.
        QVERIFY(setTrayTip(0x600, 2, QStringLiteral("Velmarindo\nLetzter Abgleich: „gut“")));
        QCOMPARE(m_tray->tips,
                 QList<QString>{QStringLiteral("Velmarindo\nLetzter Abgleich: „gut“")});
        QVERIFY(!setTrayTip(0x601, 2, QStringLiteral("x")));
        QCOMPARE(m_tray->tips.size(), 1);
    }

private:
    // Shared with the shell, which fills the recorders while the tests read them. Both are
    // replaced before every test.
    std::shared_ptr<RecordingDesktop> m_desktop;
    std::shared_ptr<RecordingTrayHost> m_tray;
};

// The moc file is included below because a class with Q_OBJECT that is defined in a .cpp needs its
// generated code in the same translation unit.
VM_TEST_CLASS(TestShell)
#include "tst_shell.moc"
