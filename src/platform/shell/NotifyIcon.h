#pragma once

#include "platform/forms/Handles.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

// The notification-area icon, driven by the record the program fills in, as the old
// desktop shell took it, and realised with the toolkit's tray icon.
namespace shell {

// The record in its published 32-bit layout, 88 bytes, little-endian.
struct NOTIFYICONDATAA {
    std::uint32_t cbSize;
    std::uint32_t hWnd;
    std::uint32_t uID;
    std::uint32_t uFlags;
    std::uint32_t uCallbackMessage;
    std::uint32_t hIcon;
    char szTip[64];
};

static_assert(sizeof(NOTIFYICONDATAA) == 88, "the record is 88 bytes");
static_assert(offsetof(NOTIFYICONDATAA, cbSize) == 0);
static_assert(offsetof(NOTIFYICONDATAA, hWnd) == 4);
static_assert(offsetof(NOTIFYICONDATAA, uID) == 8);
static_assert(offsetof(NOTIFYICONDATAA, uFlags) == 12);
static_assert(offsetof(NOTIFYICONDATAA, uCallbackMessage) == 16);
static_assert(offsetof(NOTIFYICONDATAA, hIcon) == 20);
static_assert(offsetof(NOTIFYICONDATAA, szTip) == 24);

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;

constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;

// The mouse messages a notification carries as its second parameter.
constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
constexpr std::uint32_t WM_MBUTTONUP = 0x0208;

// Adds (NIM_ADD), changes (NIM_MODIFY) or removes (NIM_DELETE) the icon named by hWnd and
// uID; non-zero on success. Every mouse activity the desktop reports over the icon is
// sent to hWnd as uCallbackMessage with uID and the mouse message as parameters.
int Shell_NotifyIconA(std::uint32_t dwMessage, NOTIFYICONDATAA* data);

// What the desktop reports over an icon; this desktop knows these four kinds.
enum class Activation { Trigger, Context, DoubleClick, MiddleClick };
std::uint32_t mouseMessageFor(Activation kind);

// The seam to the desktop's tray. The shell keeps the records; a host only shows them
// and reports activations through deliver().
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual bool isAvailable() = 0;
    virtual void add(const NOTIFYICONDATAA& icon) = 0;
    virtual void modify(const NOTIFYICONDATAA& icon) = 0;
    virtual void remove(const NOTIFYICONDATAA& icon) = 0;
    // A balloon message at the icon; a tray that shows none ignores it.
    virtual void showMessage(const NOTIFYICONDATAA& icon, const QString& title,
                             const QString& text) {
        Q_UNUSED(icon);
        Q_UNUSED(title);
        Q_UNUSED(text);
    }
    // A tooltip longer than the record's 64 bytes, in any characters; empty: the record's.
    virtual void setLongTip(const NOTIFYICONDATAA& icon, const QString& text) {
        Q_UNUSED(icon);
        Q_UNUSED(text);
    }

protected:
    // Sends the callback message of the icon (hWnd, uID) for this activation, if the icon
    // still exists. Activations while a pop-up menu is open are dropped: that click
    // belongs to the menu, which closes on it.
    static void deliver(forms::Handle hWnd, std::uint32_t uID, Activation kind);
};

// nullptr: the desktop's tray (QSystemTrayIcon). Existing icons are not moved over.
void setTrayHost(std::shared_ptr<TrayHost> host);

// Whether the desktop shows a tray at all.
bool isTrayAvailable();

// Shows a message at the icon (hWnd, uID) as the desktop shows notifications; false when
// there is no such icon.
bool showTrayMessage(std::uint32_t hWnd, std::uint32_t uID, const QString& title,
                     const QString& text);

// Shows a message as the desktop's notification (org.freedesktop.Notifications on the
// session bus, where it has that service), else at the icon (hWnd, uID) as
// showTrayMessage does. False when neither could take it.
bool notify(std::uint32_t hWnd, std::uint32_t uID, const QString& title, const QString& text);

// The icon's tooltip, beyond what the record's szTip holds (several lines, any
// characters); empty: back to the record's tip. False when there is no such icon.
bool setTrayTip(std::uint32_t hWnd, std::uint32_t uID, const QString& text);

// The icons currently added, in the order they came.
QList<NOTIFYICONDATAA> notifyIcons();

}  // namespace shell
