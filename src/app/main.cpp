#include "app/SingleInstance.h"
#include "app/Windows.h"
#include "app/modStart.h"
#include "contacts/store/clBrocker.h"
#include "platform/forms/Application.h"
#include "platform/forms/Form.h"
#include "ui/AppIcon.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace {

bool chosenPlatform(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

// A Wayland client can neither centre its title-less windows nor move them as they are
// dragged. On a Wayland desktop with Xwayland the program runs as an X11 client, unless a
// platform was chosen; should Xwayland not answer, the toolkit goes on with Wayland.
// Handed to the toolkit as its own argument, not through the environment, so that the
// browser or mail program the program starts keeps the desktop's choice.
std::vector<char*> platformArguments(int argc, char* argv[]) {
    std::vector<char*> args(argv, argv + argc);
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                         qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    if (wayland && !qEnvironmentVariableIsEmpty("DISPLAY") && !chosenPlatform(argc, argv)) {
        static char option[] = "-platform";
        static char platforms[] = "xcb;wayland";
        args.push_back(option);
        args.push_back(platforms);
    }
    args.push_back(nullptr);
    return args;
}

// --help, -h and --version are answered before the toolkit starts, so without a display too.
std::optional<int> answerWithoutToolkit(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(qUtf8Printable(app::helpText()), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Velmarindo %d.%d.%d\n", forms::App::major(), forms::App::minor(),
                        forms::App::revision());
            return 0;
        }
    }
    return std::nullopt;
}

// The toolkit aborts without a display; the user gets a German line instead.
bool displayGiven(int argc, char* argv[]) {
    if (chosenPlatform(argc, argv) || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-display") == 0)
            return true;
    return false;
}

// Beside the program the build and the per-user install lay out the database; in the
// user's data folder (an install to /usr) the first start makes it, with the database tool
// beside the program, which writes the schema and the categories as everywhere else.
void makeDatabaseOnFirstStart() {
    const QString folder = forms::App::dataFolder();
    if (folder == forms::App::path() + QStringLiteral("/data"))
        return;
    const QString database = forms::App::dataFile(QStringLiteral("database"));
    const QFileInfo file(database);
    if (file.exists() || file.isSymLink())
        return;
    const QString tool = forms::App::path() + QStringLiteral("/velmarindo-mkdb");
    QProcess mkdb;
    mkdb.setProcessChannelMode(QProcess::ForwardedChannels);
    mkdb.start(tool, {database});
    if (!mkdb.waitForFinished(60000) || mkdb.exitStatus() != QProcess::NormalExit ||
        mkdb.exitCode() != 0)
        std::fprintf(stderr, "%s\n",
                     qUtf8Printable(QStringLiteral("Velmarindo: Die neue Kontaktdatenbank „%1“ "
                                                   "konnte nicht mit „%2“ angelegt werden.")
                                        .arg(database, tool)));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = answerWithoutToolkit(argc, argv))
        return *status;
    if (!displayGiven(argc, argv)) {
        std::fputs(
            "Velmarindo braucht eine grafische Arbeitsumgebung, es ist aber keine Anzeige "
            "gesetzt (weder DISPLAY noch WAYLAND_DISPLAY). Bitte Velmarindo in der "
            "Arbeitsumgebung starten (Anwendungsmenü oder ein Terminal darin).\n",
            stderr);
        return 1;
    }
    std::vector<char*> args = platformArguments(argc, argv);
    int count = int(args.size()) - 1;
    QApplication app(count, args.data());
    QApplication::setApplicationName(QStringLiteral("Velmarindo"));
    QApplication::setWindowIcon(look::appIcon());
    // The tray owns the program's life, not the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    forms::App::installGerman(app);

    // What the toolkit left of the command line: nothing, or a window of the launcher's.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const std::optional<app::Request> request = app::requestFromArguments(arguments);
    if (!request) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(app::usageMessage(arguments)));
        return 2;
    }
    const QStringList files = app::filesFromArguments(arguments);
    forms::App::setDataFolder(clBrocker::dataFolderOf(forms::App::path()));
    // Only the user may read the contacts.
    if (!QFileInfo::exists(forms::App::dataFolder()) && QDir().mkpath(forms::App::dataFolder()))
        QFile::setPermissions(forms::App::dataFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Before any window or icon: a second start leaves no trace but the running program's
    // answer to its request.
    app::SingleInstance instance(forms::App::dataFolder());
    switch (instance.claim(*request, files)) {
        case app::SingleInstance::Claim::HandedOver:
            return 0;
        case app::SingleInstance::Claim::NoAnswer:
            std::fprintf(stderr, "%s\n",
                         "Velmarindo läuft bereits, hat die Anfrage aber nicht angenommen.");
            return 1;
        case app::SingleInstance::Claim::First:
            // Nothing runs that could be ended.
            if (*request == app::Request::End)
                return 0;
            break;
    }
    QObject::connect(&instance, &app::SingleInstance::requested, &app::carryOut);
    makeDatabaseOnFirstStart();

    // From inside the event loop, so that an end during start-up ends the program. A start
    // for another window (or an import) is the usual start with that window shown over it;
    // the start with the session shows none.
    QTimer::singleShot(0, &instance, [&instance, request, files] {
        modStart::Main(*request == app::Request::Tray);
        if (*request != app::Request::Contacts && *request != app::Request::Tray)
            instance.deliver(*request, files);
    });
    const int status = app.exec();
    // The windows go while the toolkit they live in is whole.
    forms::FormRegistry::reset();
    return status;
}
