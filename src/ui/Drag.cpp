#include "ui/Drag.h"

#include "platform/forms/Application.h"
#include "platform/forms/Form.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace drag {

float dragStartX = 0.0f;
float dragStartY = 0.0f;

void mouseDown(float x, float y) {
    dragStartX = x;
    dragStartY = y;
}

void mouseMove(forms::Form& window, int button, float x, float y) {
    forms::App::doEvents();
    if (button != 1 || !window.isLoaded())
        return;
    const float perUnit =
        window.units() == forms::Units::Twips ? 1.0f : float(forms::kTwipsPerPixel);
    const float dx = (dragStartX - x) * perUnit;
    const float dy = (dragStartY - y) * perUnit;
    window.Move(window.Left() - dx, window.Top() - dy);
}

bool movedByWindowManager() {
    // A Wayland client cannot place its own window. Under Xwayland the compositor's own
    // window manager keeps a mapped window where it is when the client moves it, but it
    // takes a move asked for with _NET_WM_MOVERESIZE.
    static const bool moved = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform.startsWith(QLatin1String("wayland")))
            return true;
        if (platform != QLatin1String("xcb"))
            return false;
        return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
               qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    }();
    return moved;
}

void DraggableForm::Form_MouseDown(int button, int, float x, float y) {
    mouseDown(x, y);
    m_systemMove = false;
    // Only the left button alone drags, as in mouseMove; a window manager that declines
    // leaves the move to the window itself.
    if (button == 1 && QGuiApplication::mouseButtons() == Qt::LeftButton && movedByWindowManager())
        if (QWindow* w = window()->windowHandle())
            m_systemMove = w->startSystemMove();
}

void DraggableForm::Form_MouseMove(int button, int, float x, float y) {
    if (m_systemMove)
        forms::App::doEvents();
    else
        mouseMove(*this, button, x, y);
}

}  // namespace drag
