#pragma once

#include <QDate>
#include <QString>

#include <functional>

class QApplication;

namespace forms {

// The running application as the windows see it: its folder, its version, the day, and
// the way it ends. Tests point the folder, the day and the end elsewhere.
class App {
public:
    // Folder that holds the executable, without a trailing separator.
    static QString path();
    static void setPath(const QString& folder);  // empty: the executable's folder again

    // The data folder: "data" beside the executable unless the program named another.
    static QString dataFolder();
    static void setDataFolder(const QString& folder);  // empty: "data" beside it again
    // Path of a file in the data folder.
    static QString dataFile(const QString& name);

    static int major();
    static int minor();
    static int revision();

    static QDate today();
    static void setToday(const QDate& day);  // invalid: the system clock again

    // Runs the events that are waiting, as the drag handlers need in the middle of a move.
    static void doEvents();

    // Ends the program at once: every window is destroyed without its closing steps.
    static void end();
    static void setEndHandler(std::function<void()> handler);  // tests record the end

    // German standard texts (buttons, edit menus) and German conventions.
    static void installGerman(QApplication& app);
};

}  // namespace forms
