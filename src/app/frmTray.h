#pragma once

#include "platform/forms/Form.h"
#include "platform/shell/NotifyIcon.h"

class QSessionManager;

namespace forms {
class PictureBox;
}

// The hidden window that owns the tray icon for the whole run and pops up the tray menu
// (modStart::trayMenu()) when the desktop reports mouse activity over the icon.
class frmTray : public forms::Form {
    Q_OBJECT
public:
    frmTray();

    forms::PictureBox* Picture1();  // loads the window
    // The record the icon was added with; kept for the window's whole life.
    const shell::NOTIFYICONDATAA& nid() const { return m_nid; }

protected:
    void createControls(QWidget* window) override;
    void Form_Load() override;
    void Form_QueryUnload(bool& cancel) override;

private:
    void Picture1_MouseMove(int button, int shift, float x, float y);
    void mnuContacts_Click();
    void mnuTodo_Click();
    void mnuOptions_Click();
    void mnuAbout_Click();
    void mnuEnd_Click();
    void session_CommitData(QSessionManager& manager);

    forms::PictureBox* m_picture1 = nullptr;
    shell::NOTIFYICONDATAA m_nid{};
};
