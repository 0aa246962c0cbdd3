#include "app/Windows.h"

#include "app/VcardImport.h"
#include "contacts/window/frmContacts.h"
#include "platform/forms/Form.h"
#include "platform/forms/Menu.h"
#include "settings/frmOptions.h"
#include "todo/frmTodo.h"
#include "ui/TrayMenu.h"

#include <QDir>

namespace app {

void showContactsWindow() {
    forms::form<frmContacts>().Show();
}

void unloadContactsWindow() {
    forms::form<frmContacts>().Unload();
}

void showTodoWindow() {
    forms::form<frmTodo>().Show();
}

void showOptionsWindow() {
    forms::form<frmOptions>().Show();
}

void refreshContactsWindow() {
    frmContacts& contacts = forms::form<frmContacts>();
    if (contacts.isLoaded())
        contacts.showAllContacts();
}

void carryOut(Request request, const QStringList& files) {
    switch (request) {
        case Request::Contacts:
            // Open already (its tray entry greyed): the same window comes to the front.
            showContactsWindow();
            return;
        case Request::Todo:
            showTodoWindow();
            return;
        case Request::Options:
            showOptionsWindow();
            return;
        case Request::Tray:
            // The icon is there already: a start with the session has nothing to add.
            return;
        case Request::Import:
            importVcardFiles(files, [] {
                refreshContactsWindow();
                showContactsWindow();
            });
            return;
        // As the tray's entries, also where they are locked (the entry dialog is open).
        case Request::About:
            if (modStart::mnuAbout().Enabled())
                emit modStart::mnuAbout().Click();
            return;
        case Request::End:
            if (modStart::mnuEnd().Enabled())
                emit modStart::mnuEnd().Click();
            return;
    }
}

std::optional<QString> saveBeforeEnd() {
    // The settings dialog saves only when accepted, so an end discards it, as its cross does.
    return forms::form<frmTodo>().saveBeforeEnd();
}

}  // namespace app

namespace app {

bool keepRecoveryCopies() {
    return forms::form<frmTodo>().keepRecoveryCopy();
}

QString recoveryCopyNote() {
    return QStringLiteral(
               "Die Liste wurde in einer Kopie aufbewahrt, die Velmarindo beim "
               "nächsten Start anbietet:\n") +
           QDir::toNativeSeparators(frmTodo::recoveryCopyPath());
}

void offerRecoveryCopies() {
    frmTodo::offerRecoveryCopy();
}

}  // namespace app
