#pragma once

#include "ui/Drag.h"

#include "platform/forms/Form.h"

#include <QString>

#include <memory>

namespace files {
class FileSystemObject;
}
namespace forms {
class Frame;
class Image;
class Label;
class Line;
class OptionButton;
class Shape;
class TextBox;
}  // namespace forms

// The settings dialog: a choice of window colour, written to data/settings on acceptance.
// The colour frame is hidden, so as it comes the dialog writes an empty colour. What is typed
// into the three text fields is neither read nor kept.
class frmOptions : public drag::DraggableForm {
    Q_OBJECT
public:
    frmOptions();
    ~frmOptions() override;

    // The literal of the chosen colour; empty until one is chosen. It belongs to the dialog
    // object, so it outlives a close and is there again when the dialog opens.
    QString selectedColor;

    // The option-button array's Click: stores the literal of button `index`; any other
    // index changes nothing.
    void optColor_Click(int index);

    // The controls of one opening: made by Load, gone when the dialog unloads.
    struct Controls {
        forms::Label* lblTitle = nullptr;
        forms::Line* Line1[1] = {nullptr};
        forms::Image* imgAdd = nullptr;
        forms::Image* imgEnd = nullptr;
        forms::TextBox* Text1 = nullptr;
        forms::TextBox* Text2 = nullptr;
        forms::TextBox* Text3 = nullptr;
        forms::Frame* Frame1 = nullptr;
        forms::Shape* Shape1[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};  // only (4)
        forms::Label* Label1 = nullptr;
        forms::OptionButton* optColor[4] = {nullptr, nullptr, nullptr, nullptr};
    };

    // Loads the dialog (touching a control does), so the controls are always there.
    Controls& ui() { return m_ui.loaded(); }

    // The literal that option button `index` stands for; empty outside 0 to 3.
    static QString colorLiteralOf(int index);

protected:
    void createControls(QWidget* window) override;
    void Form_Escape() override;

private:
    void imgAdd_Click();
    void imgEnd_Click();
    void saveSettings();  // throws files::Error; the old file stays as it was then

    forms::ControlSet<Controls> m_ui{*this};
    std::unique_ptr<files::FileSystemObject> m_fso;
};
