#pragma once

#include "platform/forms/Form.h"

// Moving a title-less window by its background. One grab point for the whole program,
// shared by every draggable window, in the units of the window that was pressed last.
namespace drag {

extern float dragStartX;
extern float dragStartY;

// MouseDown on the background, any button: remember the grab point.
void mouseDown(float x, float y);
// MouseMove on the background: run pending events, then with the left button alone
// move the window so that the grab point stays under the pointer.
void mouseMove(forms::Form& window, int button, float x, float y);

// Whether a left drag is handed to the window manager: on Wayland, and on X11 inside a
// Wayland session (under Xwayland). Decided once, on the first call.
bool movedByWindowManager();

// A title-less window that moves with its background under the left button. Where the
// window manager moves windows (movedByWindowManager), it is asked to, and the window's own
// moving stays out of its way until the next press.
class DraggableForm : public forms::Form {
public:
    using forms::Form::Form;

protected:
    void Form_MouseDown(int button, int shift, float x, float y) override;
    void Form_MouseMove(int button, int shift, float x, float y) override;

private:
    bool m_systemMove = false;
};

}  // namespace drag
