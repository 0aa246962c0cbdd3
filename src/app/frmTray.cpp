#include "app/frmTray.h"

#include "app/SyncRunner.h"
#include "app/Windows.h"
#include "app/frmAbout.h"
#include "contacts/store/clBrocker.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Units.h"
#include "todo/frmTodo.h"
#include "ui/AppIcon.h"
#include "ui/TrayMenu.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>

#include <cstring>

namespace {
forms::FormStyle trayStyle() {
    forms::FormStyle s;
    s.thinBorder = true;
    s.inTaskbar = false;
    s.caption = QStringLiteral("Tray");
    s.units = forms::Units::Twips;
    s.width = 3540;
    s.height = 855;
    return s;
}
}  // namespace

frmTray::frmTray() : forms::Form(trayStyle()) {}

frmTray::~frmTray() = default;

void frmTray::createControls(QWidget* window) {
    window->setWindowIcon(look::appIcon());
    Controls& c = m_ui.make();
    c.Picture1 = new forms::PictureBox(window, look::appIcon());
    c.Picture1->setObjectName(QStringLiteral("Picture1"));
    forms::place(c.Picture1, 120, 120, 375, 375);
    connect(c.Picture1, &forms::PictureBox::MouseMove, this, &frmTray::Picture1_MouseMove);
}

void frmTray::Form_Load() {
    // The entries outlive this window; connect them once for this object.
    connect(&modStart::mnuContacts(), &forms::MenuItem::Click, this, &frmTray::mnuContacts_Click,
            Qt::UniqueConnection);
    connect(&modStart::mnuTodo(), &forms::MenuItem::Click, this, &frmTray::mnuTodo_Click,
            Qt::UniqueConnection);
    connect(&modStart::mnuOptions(), &forms::MenuItem::Click, this, &frmTray::mnuOptions_Click,
            Qt::UniqueConnection);
    connect(&modStart::mnuAbout(), &forms::MenuItem::Click, this, &frmTray::mnuAbout_Click,
            Qt::UniqueConnection);
    connect(&modStart::mnuEnd(), &forms::MenuItem::Click, this, &frmTray::mnuEnd_Click,
            Qt::UniqueConnection);
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &frmTray::session_CommitData,
            Qt::UniqueConnection);
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);

    m_nid.cbSize = sizeof(shell::NOTIFYICONDATAA);
    m_nid.hWnd = m_ui->Picture1->hWnd();
    m_nid.uID = 2;
    m_nid.uFlags = shell::NIF_MESSAGE | shell::NIF_ICON | shell::NIF_TIP;
    m_nid.uCallbackMessage = forms::PictureBox::WM_MOUSEMOVE;
    m_nid.hIcon = m_ui->Picture1->pictureHandle();
    // An empty tip: a NUL, then spaces to the end of the field, so no tooltip shows.
    std::memset(m_nid.szTip, ' ', sizeof m_nid.szTip);
    m_nid.szTip[0] = '\0';
    shell::Shell_NotifyIconA(shell::NIM_ADD, &m_nid);

    const std::uint32_t hWnd = m_nid.hWnd;
    const std::uint32_t uID = m_nid.uID;
    m_sync = std::make_unique<SyncRunner>(clBrocker::databasePathIn(forms::App::path()),
                                          forms::App::path() + QStringLiteral("/velmarindo-mkdb"),
                                          [hWnd, uID](const QString& title, const QString& text) {
                                              shell::notify(hWnd, uID, title, text);
                                          });
    // Also without a set-up: one made while the program runs is followed at once.
    SyncRunner* sync = m_sync.get();
    clBrocker::setWriteObserver([sync] { sync->noteWrite(); });
    frmTodo::setSaveObserver([sync] { sync->noteWrite(); });
    connect(sync, &SyncRunner::tipChanged, this,
            [hWnd, uID](const QString& tip) { shell::setTrayTip(hWnd, uID, tip); });
    shell::setTrayTip(hWnd, uID, sync->tip());
    m_sync->start();
}

bool frmTray::eventFilter(QObject* watched, QEvent* event) {
    // The program itself never asks to quit (it ends through forms::App::end()), so a quit
    // request comes from the desktop: the session is over.
    if (watched == qApp && event->type() == QEvent::Quit && isLoaded()) {
        session_Die();
        return true;
    }
    return forms::Form::eventFilter(watched, event);
}

void frmTray::Form_QueryUnload(bool& cancel) {
    Q_UNUSED(cancel);
    m_nid.cbSize = sizeof(shell::NOTIFYICONDATAA);
    m_nid.hWnd = m_ui->Picture1->hWnd();
    m_nid.uID = 2;
    shell::Shell_NotifyIconA(shell::NIM_DELETE, &m_nid);
    clBrocker::setWriteObserver(nullptr);
    frmTodo::setSaveObserver(nullptr);
    m_sync.reset();
}

void frmTray::Picture1_MouseMove(int button, int shift, float x, float y) {
    Q_UNUSED(shift);
    Q_UNUSED(x);
    Q_UNUSED(y);
    // Every notification of the icon carries its identifier 2 as the button value.
    const auto value = static_cast<std::int16_t>(button);
    if (value == 2 || value == 1)
        modStart::trayMenu().PopupMenu();
}

void frmTray::mnuContacts_Click() {
    app::showContactsWindow();
}

void frmTray::mnuTodo_Click() {
    app::showTodoWindow();
}

void frmTray::mnuOptions_Click() {
    app::showOptionsWindow();
}

void frmTray::mnuAbout_Click() {
    frmAbout& about = forms::form<frmAbout>();
    // Chosen again while it is open (the tray stays usable): the same window, no second loop.
    if (about.isModal()) {
        about.Show();
        return;
    }
    about.ShowModal();
}

void frmTray::mnuEnd_Click() {
    // Nothing the user has not chosen to drop is lost: a failed save keeps the program.
    if (const std::optional<QString> failure = app::saveBeforeEnd()) {
        forms::MsgBox(*failure, forms::Buttons::OK, QStringLiteral("Achtung"));
        return;
    }
    // The exit entry ends the program itself.
    modStart::setEndsWithContactsWindow(false);
    app::unloadContactsWindow();
    Unload();
    forms::App::end();
}

void frmTray::session_Die() {
    // The session ends the program now, and nobody may be asked any more: the toolkit would
    // close every window, the ToDo window would find its file still unwritable, ask, and
    // keep the program from ending. What cannot be saved now goes into the copy.
    if (app::saveBeforeEnd())
        app::keepRecoveryCopies();
    modStart::setEndsWithContactsWindow(false);
    app::unloadContactsWindow();
    Unload();
    forms::App::end();
}

void frmTray::session_CommitData(QSessionManager& manager) {
    // The desktop session ends: save as the exit entry does; the session manager ends the
    // program itself.
    const std::optional<QString> failure = app::saveBeforeEnd();
    if (!failure)
        return;
    // The session may end all the same (the user goes on, or the session manager does not
    // wait): the list goes into a copy that the next start offers back.
    const bool kept = app::keepRecoveryCopies();
    // The failure is the session manager's to know: the save is reported as failed, which
    // asks it to call the end off. Where it lets us ask, the user is told why first; the
    // interaction is left to end with the save, which then passes the call-off on with it
    // (release() would end it with "go on").
    manager.cancel();
    if (manager.allowsErrorInteraction())
        forms::MsgBox(kept ? *failure + QStringLiteral("\n\n") + app::recoveryCopyNote() : *failure,
                      forms::Buttons::OK, QStringLiteral("Achtung"));
}
