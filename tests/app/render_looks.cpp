// Writes the pictures of the five freshly opened windows (see Looks.h) into a folder.
//   velmarindo-render-looks <folder>        (QT_QPA_PLATFORM=offscreen)
#include "Looks.h"

#include "platform/forms/Application.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Exit code 2 means wrong usage, 1 a picture that failed.
    if (argc != 2)
        return 2;
    // Each window is closed before the next opens, which must not count as the end of the program.
    QApplication::setQuitOnLastWindowClosed(false);
    forms::App::installGerman(app);
    QTemporaryDir folder;
    looks::prepareData(folder.path());
    forms::App::setPath(folder.path());
    // A fixed day keeps the pictures independent of when they are made.
    forms::App::setToday(QDate(2004, 5, 10));
    for (const QString& window : looks::windows()) {
        const QImage picture = looks::freshLook(window);
        const QString file = QString::fromLocal8Bit(argv[1]) + '/' + window + ".png";
        // Saving does not create the folder, so it must exist.
        if (picture.isNull() || !picture.save(file)) {
            std::fprintf(stderr, "%s: not rendered\n", qPrintable(window));
            return 1;
        }
    }
    return 0;
}
