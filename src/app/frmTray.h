#pragma once

#include "platform/forms/Form.h"
#include "platform/shell/NotifyIcon.h"

#include <memory>

class QSessionManager;
class SyncRunner;

namespace forms {
class PictureBox;
}

// The hidden window that owns the tray icon for the whole run and pops up the tray menu
// (modStart::trayMenu()) when the desktop reports mouse activity over the icon.
class frmTray : public forms::Form {
    Q_OBJECT
public:
    // The controls of one opening: made by Load, gone when the window unloads.
    struct Controls {
        forms::PictureBox* Picture1 = nullptr;  // the icon's window for the desktop
    };

    frmTray();
    ~frmTray() override;

    // Loads the window (touching a control does), so the controls are always there.
    Controls& ui() { return m_ui.loaded(); }
    // The record the icon was added with; kept for the window's whole life.
    const shell::NOTIFYICONDATAA& nid() const { return m_nid; }
    // The contacts sync beside the windows, while the window is loaded (idle without a
    // set-up, which it watches for).
    SyncRunner* sync() const { return m_sync.get(); }

protected:
    // The desktop's request to quit (the session manager's Die at a logout).
    bool eventFilter(QObject* watched, QEvent* event) override;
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
    void session_Die();

    forms::ControlSet<Controls> m_ui{*this};
    shell::NOTIFYICONDATAA m_nid{};
    std::unique_ptr<SyncRunner> m_sync;
};
