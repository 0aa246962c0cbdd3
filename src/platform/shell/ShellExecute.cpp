#include "platform/shell/ShellExecute.h"

#include <QDesktopServices>
#include <QRegularExpression>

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

// Whitespace, control characters and backslashes never belong to an address we open;
// a backslash is how local and network paths of the old desktop were written.
bool hasForbiddenCharacter(const QString& s) {
    for (const QChar c : s) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('\\') ||
            c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

// Host name labels (letters of any script, digits, inner hyphens), at least two of them,
// or a dotted IPv4 address; an optional port; then an optional path, query or fragment.
const QRegularExpression& bareHostPattern() {
    static const QRegularExpression re(
        QStringLiteral("^(?:(?:[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?\\.)+"
                       "\\p{L}(?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?"
                       "|\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})"
                       "(?::\\d{1,5})?(?:[/?#].*)?$"));
    return re;
}

// One plain address: no second recipient and no "?" or "&" that would add headers
// (subject, body, attachments) to the new message.
const QRegularExpression& mailAddressPattern() {
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z0-9!#$'*+/=^_`{|}~.-]+@"
                       "(?:[\\p{L}\\p{N}](?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?\\.)+"
                       "\\p{L}(?:[\\p{L}\\p{N}-]*[\\p{L}\\p{N}])?$"));
    return re;
}

QUrl webUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    return url;
}

}  // namespace

QUrl safeUrl(const QString& file) {
    if (file.isEmpty() || hasForbiddenCharacter(file))
        return {};

    static const QRegularExpression schemeRe(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch m = schemeRe.match(file);
    if (m.hasMatch() && !bareHostPattern().match(file).hasMatch()) {
        const QString scheme = m.captured(1).toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            return webUrl(file);
        if (scheme == QLatin1String("mailto")) {
            const QString address = file.mid(m.capturedLength());
            if (!mailAddressPattern().match(address).hasMatch())
                return {};
            return QUrl(QStringLiteral("mailto:") + address, QUrl::StrictMode);
        }
        return {};  // file:, javascript:, data:, and whatever else a scheme can start
    }
    if (!bareHostPattern().match(file).hasMatch())
        return {};
    return webUrl(QStringLiteral("http://") + file);
}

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
