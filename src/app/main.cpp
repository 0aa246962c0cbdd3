#include "app/SingleInstance.h"
#include "app/Windows.h"
#include "app/modStart.h"
#include "platform/forms/Application.h"
#include "platform/forms/Form.h"
#include "ui/AppIcon.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char* argv[]) {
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
    // Before any window or icon: a second start leaves no trace but the running program's
    // answer to its request.
    app::SingleInstance instance(forms::App::dataFile(QString()));
    switch (instance.claim(*request)) {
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

    // From inside the event loop, so that an end during start-up ends the program. A start
    // for another window is the usual start with that window shown over it.
    QTimer::singleShot(0, &instance, [&instance, request] {
        modStart::Main();
        if (*request != app::Request::Contacts)
            instance.deliver(*request);
    });
    const int status = app.exec();
    // The windows go while the toolkit they live in is whole.
    forms::FormRegistry::reset();
    return status;
}
