#pragma once

#include "todo/tasks/TodoEntry.h"
#include "ui/Drag.h"

#include "platform/forms/Form.h"

#include <memory>
#include <optional>

namespace forms {
class Image;
class Label;
class Line;
class TextBox;
}  // namespace forms

// The entry dialog: a description and a due date stepped with arrow buttons. It knows no
// other window: it takes its starting values before it is shown and hands the accepted
// entry back to whoever ran it. The tray menu is locked while it is open.
class frmTodoNew : public drag::DraggableForm {
    Q_OBJECT
public:
    // The controls of one opening: made by Load, gone when the dialog unloads.
    struct Controls {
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
    };

    frmTodoNew();
    ~frmTodoNew() override;

    // Loads the dialog (touching a control does), so the controls are always there.
    Controls& ui() { return m_ui.loaded(); }

    // Loads the dialog, which starts from today's date and no description, puts `start`
    // into its fields when given, and shows it modally. The accepted entry, or nothing
    // when the dialog was discarded.
    std::optional<todo::Entry> run(forms::Form* owner,
                                   const std::optional<todo::Entry>& start = std::nullopt);

protected:
    void createControls(QWidget* window) override;
    void Form_Load() override;
    void Form_QueryUnload(bool& cancel) override;
    void Form_Escape() override;

private:
    void imgAdd_Click();
    void imgExit_Click();
    void upDay_Click();
    void describeSteppers();
    void downDay_Click();
    void upMonth_Click();
    void downMonth_Click();
    void upYear_Click();
    void downYear_Click();

    int filterDescriptionChars(int& keyAscii);

    forms::ControlSet<Controls> m_ui{*this};
    std::optional<todo::Entry> m_accepted;  // set by Accept, handed back by run()
    bool m_closing = false;                 // our own steps unload the dialog, not the desktop
};
