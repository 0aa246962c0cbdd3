#pragma once

#include "platform/forms/Form.h"

#include <memory>

namespace forms {
class Image;
class Label;
class Shape;
}  // namespace forms

// The About window: title, version, authorship, two notices and two link labels that hand
// the maker's web page and mail address to the desktop. Almost any click closes it.
class frmAbout : public forms::Form {
    Q_OBJECT
public:
    // The controls of one opening: made by Load, gone when the window unloads.
    struct Controls {
        forms::Shape* shp[3] = {};  // shp(0), shp(1), shp(12)
        forms::Image* imgLogo = nullptr;
        forms::Label* lblTitle = nullptr;
        forms::Label* lblVersion = nullptr;
        forms::Label* Label1 = nullptr;
        forms::Label* Label2 = nullptr;
        forms::Label* Label3 = nullptr;
        forms::Label* lblUrl = nullptr;
        forms::Label* lblEmail = nullptr;
    };

    frmAbout();
    ~frmAbout() override;

    // Loads the window (touching a control does), so the controls are always there.
    Controls& ui() { return m_ui.loaded(); }

protected:
    void createControls(QWidget* window) override;
    void Form_Load() override;
    void Form_Click() override;
    void Form_Escape() override;
    void Form_MouseMove(int button, int shift, float x, float y) override;

private:
    void lblUrl_Click();
    void lblEmail_Click();
    void highlight(forms::Label* hot);

    forms::ControlSet<Controls> m_ui{*this};
};
