#include "app/modStart.h"
#include "platform/forms/Application.h"
#include "ui/AppIcon.h"

#include <QApplication>
#include <QTimer>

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
    // From inside the event loop, so that an end during start-up ends the program.
    QTimer::singleShot(0, &modStart::Main);
    return app.exec();
}
