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

void DraggableForm::Form_MouseDown(int button, int, float x, float y) {
    mouseDown(x, y);
    // A Wayland client cannot place its own window; the compositor moves it instead, from
    // this press on, and the window's own moving has nothing to do.
    if (button == 1 && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        if (QWindow* w = window()->windowHandle())
            w->startSystemMove();
}

void DraggableForm::Form_MouseMove(int button, int, float x, float y) {
    mouseMove(*this, button, x, y);
}

}  // namespace drag
