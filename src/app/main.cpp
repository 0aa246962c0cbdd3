#include "app/modStart.h"
#include "app/shared/AppIcon.h"
#include "platform/forms/Application.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmarindo"));
    QApplication::setWindowIcon(look::appIcon());
    // The tray owns the program's life, not the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    forms::App::installGerman(app);
    modStart::Main();
    return app.exec();
}
