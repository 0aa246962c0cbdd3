#pragma once

#include "platform/forms/Handles.h"
#include "platform/urls/SafeUrl.h"

#include <QString>
#include <QUrl>

#include <memory>

// The desktop's default handlers (browser, mail program), reached the way the program
// calls them, and narrowed to what is safe to hand over.
namespace shell {

constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;

// Results as the shell reports them; above 32 the value went to its handler.
constexpr int ERROR_FILE_NOT_FOUND = 2;  // refused: not a value this program may hand over
constexpr int SE_ERR_NOASSOC = 31;       // no handler took it
constexpr int SE_OK = 42;

// Hands a value to the desktop's default handler; > 32 when it went, <= 32 when refused or
// failed. Only the verb "Open" (any letter case, or empty) is known, and parameters are
// refused: nothing is ever run. The owner window, the directory and the show command mean
// nothing to this desktop's handlers, which decide themselves how they show.
int ShellExecuteA(forms::Handle hwnd, const QString& operation, const QString& file,
                  const QString& parameters, const QString& directory, int showCmd);

// The allow-list decision alone: the URL that would be opened, or an invalid QUrl when
// refused (see platform/urls).
using urls::safeUrl;

// The seam to the desktop; tests record instead of starting a browser.
class Desktop {
public:
    virtual ~Desktop() = default;
    virtual bool openUrl(const QUrl& url) = 0;
};

// nullptr: the real QDesktopServices.
void setDesktop(std::shared_ptr<Desktop> desktop);

}  // namespace shell
