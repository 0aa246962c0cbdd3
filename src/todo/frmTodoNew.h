#pragma once

#include "ui/Drag.h"

#include "platform/forms/Form.h"

namespace forms {
class Image;
class Label;
class Line;
class TextBox;
}  // namespace forms

// The entry dialog: a description and a due date stepped with arrow buttons. It hands
// the entry to the ToDo window on accept; the tray menu is locked while it is open.
class frmTodoNew : public drag::DraggableForm {
    Q_OBJECT
public:
    frmTodoNew();

    // The controls, while the dialog is loaded.
    forms::Label* lblTitle = nullptr;
    forms::Line* Line1[1] = {nullptr};
    forms::Image* imgAdd = nullptr;
    forms::Image* imgExit = nullptr;
    forms::Label* lbl[4] = {nullptr, nullptr, nullptr, nullptr};
    forms::TextBox* txtDescription = nullptr;
    forms::Label* lblYear = nullptr;
    forms::Label* downYear = nullptr;
    forms::Label* upYear = nullptr;
    forms::Label* lblMonth = nullptr;
    forms::Label* downMonth = nullptr;
    forms::Label* upMonth = nullptr;
    forms::Label* lblDay = nullptr;
    forms::Label* downDay = nullptr;
    forms::Label* upDay = nullptr;

protected:
    void createControls(QWidget* window) override;
    void Form_Load() override;
    void Form_QueryUnload(bool& cancel) override;
    void Form_Unload() override;

private:
    void imgAdd_Click();
    void imgExit_Click();
    void upDay_Click();
    void downDay_Click();
    void upMonth_Click();
    void downMonth_Click();
    void upYear_Click();
    void downYear_Click();

    int filterDescriptionChars(int& keyAscii);

    bool m_closing = false;  // our own steps unload the dialog, not the desktop
};
