#pragma once

#include "ui/Drag.h"

#include "platform/forms/Form.h"

#include <QString>

#include <memory>

namespace files {
class FileSystemObject;
}
namespace forms {
class Image;
class Label;
class Line;
class ListBox;
}  // namespace forms

// The ToDo window: the list with a check mark per entry, its count, the days left to the
// selected entry, and the buttons around it. The list control is the only copy of the
// entries; the file is read when the window opens and written when its tick is clicked.
class frmTodo : public drag::DraggableForm {
    Q_OBJECT
public:
    frmTodo();
    ~frmTodo() override;

    // Takes the entry dialog's date and description as a new, unticked entry.
    void addEntry();

    // The controls, while the window is loaded.
    forms::Label* lblTitle = nullptr;
    forms::Line* Line1[2] = {nullptr, nullptr};
    forms::Image* lblEnd = nullptr;
    forms::ListBox* lstTodo = nullptr;
    forms::Label* lbl[2] = {nullptr, nullptr};
    forms::Label* lblCountEntry = nullptr;
    forms::Label* lblRestDays = nullptr;
    forms::Label* lblNew = nullptr;
    forms::Label* lblEdit = nullptr;
    forms::Label* lblRemove = nullptr;
    forms::Label* lblClearTodoList = nullptr;

protected:
    void createControls(QWidget* window) override;
    void Form_Load() override;
    void Form_QueryUnload(bool& cancel) override;
    void Form_Unload() override;

private:
    void lblNew_Click();
    void lblEdit_Click();
    void lblRemove_Click();
    void lblClearTodoList_Click();
    void lblEnd_Click();
    void lstTodo_Click();

    void loadTodoList();  // throws files::Error
    void saveTodoList();  // throws files::Error
    void showCount();
    files::FileSystemObject& fso();

    std::unique_ptr<files::FileSystemObject> m_fso;
    bool m_closing = false;  // our own steps unload the window, not the desktop
};
