/*
 * Hands a web or mail address to the desktop once the verb, the parameters and safeUrl have let it
 * through, and turns the outcome into a shell result code. QDesktopServices opens it unless
 * setDesktop has put another Desktop in its place.
 */
#include "platform/shell/ShellExecute.h"

#include "platform/urls/SafeUrl.h"

#include <QDesktopServices>

namespace shell {
namespace {

std::shared_ptr<Desktop>& desktopOverride() {
    static std::shared_ptr<Desktop> d;
    return d;
}

bool openWithDesktop(const QUrl& url) {
    if (auto& d = desktopOverride())
        return d->openUrl(url);
    return QDesktopServices::openUrl(url);
}

}  // namespace

int ShellExecuteA(forms::Handle hwnd, const QString& operation, const QString& file,
                  const QString& parameters, const QString& directory, int showCmd) {
    Q_UNUSED(hwnd);
    Q_UNUSED(directory);
    Q_UNUSED(showCmd);
    if (!operation.isEmpty() && operation.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
        return ERROR_FILE_NOT_FOUND;
    if (!parameters.isEmpty())
        return ERROR_FILE_NOT_FOUND;
    const QUrl url = safeUrl(file);
    if (!url.isValid())
        return ERROR_FILE_NOT_FOUND;
    return openWithDesktop(url) ? SE_OK : SE_ERR_NOASSOC;
}

void setDesktop(std::shared_ptr<Desktop> desktop) {
    desktopOverride() = std::move(desktop);
}

}  // namespace shell
