/*
 * Holds the one tray menu and the flag that ties the program's end to the contacts window. Every
 * access goes through trayMenu(), which builds the menu when there is none, so no set-up call is
 * needed. The entries are looked up by name each time, not kept.
 */
#include "ui/TrayMenu.h"

#include "platform/forms/Menu.h"

#include <memory>

namespace modStart {
namespace {

std::unique_ptr<forms::Menu>& menuHolder() {
    static std::unique_ptr<forms::Menu> menu;
    return menu;
}

bool& endsFlag() {
    static bool ends = false;
    return ends;
}

// The name must match one added in trayMenu() exactly, because the result is dereferenced at once.
forms::MenuItem& entry(const char* name) {
    return *trayMenu().item(QLatin1String(name));
}

}  // namespace

forms::Menu& trayMenu() {
    // A reference to the holder itself, so the menu made below is kept for later calls.
    auto& m = menuHolder();
    if (!m) {
        m = std::make_unique<forms::Menu>(QStringLiteral("&Tray"));
        m->add(QStringLiteral("mnuContacts"), QStringLiteral("Kontaktverwaltung"), true);
        m->add(QStringLiteral("mnuTodo"), QStringLiteral("Todo-Liste"), false);
        m->add(QStringLiteral("mnuBirthdayList"), QStringLiteral("Geburtstagsliste"), false);
        m->add(QStringLiteral("mnuCheckMail"), QStringLiteral("POP3-Checker"), false);
        m->add(QStringLiteral("mnuWakeMeUp"), QStringLiteral("Wecker"), false);
        m->add(QStringLiteral("mnuOptions"), QStringLiteral("Einstellungen"), false);
        m->add(QStringLiteral("mnuExportPrint"), QStringLiteral("Exportieren/Drucken"), false);
        m->add(QStringLiteral("mnuAbout"), QStringLiteral("Info"), true);
        m->add(QStringLiteral("sep"), QStringLiteral("-"), true);
        m->add(QStringLiteral("mnuEnd"), QStringLiteral("Velmarindo beenden"), true);
    }
    return *m;
}

forms::MenuItem& mnuContacts() {
    return entry("mnuContacts");
}
forms::MenuItem& mnuTodo() {
    return entry("mnuTodo");
}
forms::MenuItem& mnuOptions() {
    return entry("mnuOptions");
}
forms::MenuItem& mnuAbout() {
    return entry("mnuAbout");
}
forms::MenuItem& mnuEnd() {
    return entry("mnuEnd");
}

void lockTrayMenu() {
    mnuAbout().setEnabled(false);
    mnuContacts().setEnabled(false);
    mnuOptions().setEnabled(false);
    mnuTodo().setEnabled(false);
    mnuEnd().setEnabled(false);
}

void unlockTrayMenu() {
    mnuAbout().setEnabled(true);
    mnuContacts().setEnabled(true);
    mnuOptions().setEnabled(true);
    mnuTodo().setEnabled(true);
    mnuEnd().setEnabled(true);
}

bool endsWithContactsWindow() {
    return endsFlag();
}

void setEndsWithContactsWindow(bool ends) {
    endsFlag() = ends;
}

// References to the menu or its entries taken earlier are invalid after this; fetch them again.
void resetTrayMenu() {
    menuHolder().reset();
    endsFlag() = false;
}

}  // namespace modStart
