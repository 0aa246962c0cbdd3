// Build tool: renders the icon the program draws into an icon theme's folders, so that the
// launcher and the desktop show the same picture as the tray.
//   velmarindo-render-icons <theme folder> <size>...
#include "ui/AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Painting needs the toolkit, not a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmarindo-render-icons <theme folder> <size>...\n");
        return 2;
    }
    const QString theme = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
        const QString file = folder + QStringLiteral("/velmarindo.png");
        if (size <= 0 || !QDir().mkpath(folder) || !look::appIconPicture(size).save(file, "PNG")) {
            std::fprintf(stderr, "velmarindo-render-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
