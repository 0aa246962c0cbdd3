#pragma once

#include <QEvent>
#include <QIcon>
#include <cstdint>

class QWidget;

namespace forms {

// 32-bit handles for windows and pictures, as the platform calls take them.
using Handle = std::uint32_t;

Handle windowHandle(QWidget* w);      // stable for the widget's life; 0 for nullptr
QWidget* windowFromHandle(Handle h);  // nullptr once the widget is gone
Handle pictureHandle(const QIcon& icon);
QIcon pictureFromHandle(Handle h);

// A message sent to a window by its handle (how the tray reports mouse activity).
class WindowMessageEvent : public QEvent {
public:
    static QEvent::Type eventType();
    WindowMessageEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
    std::uint32_t message;
    std::uint32_t wParam;
    std::uint32_t lParam;
};

// Delivers the message at once; false when no window has that handle.
bool sendWindowMessage(Handle hWnd, std::uint32_t message, std::uint32_t wParam,
                       std::uint32_t lParam);

}  // namespace forms
