#include "app/modStart.h"
#include "platform/forms/Application.h"
#include "ui/AppIcon.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmarindo"));
    QApplication::setWindowIcon(look::appIcon());
    // The tray owns the program's life, not the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    forms::App::installGerman(app);
    // From inside the event loop, so that an end during start-up ends the program.
    QTimer::singleShot(0, &modStart::Main);
    return app.exec();
}
