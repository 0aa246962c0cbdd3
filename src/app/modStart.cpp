#include "app/modStart.h"

#include "app/Windows.h"
#include "app/frmTray.h"
#include "platform/forms/Application.h"
#include "platform/forms/Form.h"
#include "platform/forms/MessageBox.h"
#include "platform/shell/NotifyIcon.h"

namespace modStart {

QString noTrayMessage() {
    return QStringLiteral(
        "Es wurde kein Infobereich (Tray) gefunden, in dem Velmarindo sein Symbol zeigen "
        "kann.\n\nVelmarindo beendet sich daher, wenn das Fenster \"Kontaktverwaltung\" "
        "geschlossen wird.");
}

void Main(bool trayOnly) {
    forms::form<frmTray>().Load();
    // Without a tray nothing but the contacts window reaches the program. The icon is
    // registered all the same: it appears when a tray is started later.
    if (!shell::isTrayAvailable()) {
        forms::MsgBox(noTrayMessage(), forms::Buttons::OK, QStringLiteral("Achtung"));
        setEndsWithContactsWindow(true);
        trayOnly = false;
    }
    if (!trayOnly)
        app::showContactsWindow();
    // Only when an earlier session ended before the ToDo list could be saved.
    app::offerRecoveryCopies();
}

}  // namespace modStart
