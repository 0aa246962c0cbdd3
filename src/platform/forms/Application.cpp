/*
 * Answers what the windows ask about the running program: its folders, version and day, and how it
 * ends. Folders, day and end handler each sit in a function-local static that a setter fills;
 * while one is empty or invalid, the executable's folder, the system clock or the normal exit
 * applies.
 */
#include "platform/forms/Application.h"

#include "platform/forms/Form.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace forms {
namespace {

QString& folderOverride() {
    static QString folder;
    return folder;
}

QString& dataFolderOverride() {
    static QString folder;
    return folder;
}

QDate& dayOverride() {
    static QDate day;
    return day;
}

std::function<void()>& endHandler() {
    static std::function<void()> handler;
    return handler;
}

}  // namespace

QString App::path() {
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QCoreApplication::applicationDirPath();
}

// cleanPath drops a trailing separator, so "/srv/app/" is kept as "/srv/app" and the "/data" added
// later does not double it.
void App::setPath(const QString& folder) {
    folderOverride() = QDir::cleanPath(folder);
}

// Built on path(), so setPath moves the data folder too unless setDataFolder has named one.
QString App::dataFolder() {
    if (!dataFolderOverride().isEmpty())
        return dataFolderOverride();
    return path() + QStringLiteral("/data");
}

void App::setDataFolder(const QString& folder) {
    dataFolderOverride() = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

QString App::dataFile(const QString& name) {
    return dataFolder() + QLatin1Char('/') + name;
}

int App::major() {
    return VM_VERSION_MAJOR;
}
int App::minor() {
    return VM_VERSION_MINOR;
}
int App::revision() {
    return VM_VERSION_REVISION;
}

QDate App::today() {
    return dayOverride().isValid() ? dayOverride() : QDate::currentDate();
}

void App::setToday(const QDate& day) {
    dayOverride() = day;
}

void App::doEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void App::end() {
    destroyAllWindows();
    // A handler takes the place of the exit: the event loops keep running and control returns to
    // the caller.
    if (endHandler()) {
        endHandler()();
        return;
    }
    // Leaves every running event loop, the nested ones of menus and modal windows too.
    QCoreApplication::exit(0);
}

void App::setEndHandler(std::function<void()> handler) {
    endHandler() = std::move(handler);
}

void App::installGerman(QApplication& app) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto* qt = new QTranslator(&app);
    // Without a translation file the standard texts stay untranslated and nothing is reported; the
    // locale set above holds either way.
    if (qt->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                 QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
}

}  // namespace forms
