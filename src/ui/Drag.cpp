#include "ui/Drag.h"

#include "platform/forms/Application.h"
#include "platform/forms/Form.h"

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
    const float perUnit = window.units() == forms::Units::Twips ? 1.0f : 15.0f;
    const float dx = (dragStartX - x) * perUnit;
    const float dy = (dragStartY - y) * perUnit;
    window.Move(window.Left() - dx, window.Top() - dy);
}

void DraggableForm::Form_MouseDown(int, int, float x, float y) {
    mouseDown(x, y);
}

void DraggableForm::Form_MouseMove(int button, int, float x, float y) {
    mouseMove(*this, button, x, y);
}

}  // namespace drag
