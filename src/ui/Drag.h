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

// A title-less window that moves with its background under the left button; on Wayland
// the compositor moves it.
class DraggableForm : public forms::Form {
public:
    using forms::Form::Form;

protected:
    void Form_MouseDown(int button, int shift, float x, float y) override;
    void Form_MouseMove(int button, int shift, float x, float y) override;
};

}  // namespace drag
