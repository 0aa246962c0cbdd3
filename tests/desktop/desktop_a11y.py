"""One window of the program over AT-SPI, as a screen reader sees and drives it.

  desktop_a11y.py <window> <application folder> <host log>

Checks the window's accessible tree against the table of its controls (role, name, action),
that outlines and lines are not in it and every text field is named and linked to its
caption; then presses controls through the bus (and, in the contacts window, types real
keys with xdotool) and checks the effect in the tree, the host's log and the files.
Prints the table it found. Exits non-zero with a FAIL line on the first difference.
"""

import os
import sqlite3
import subprocess
import sys
import time

import pyatspi

from a11y_tree import actions, application, labelled_by, walk

APP = "velmarindo-a11y-host"

# Per window: its role and name, and the controls that act: (role, name, action).
BUTTON = "push button"
LETTERS = [(BUTTON, chr(c), "Press") for c in range(ord("a"), ord("z") + 1)]
STEPPERS = [(BUTTON, f"{part} {sign} 1", "Press")
            for part in ("Jahr", "Monat", "Tag") for sign in ("-", "+")]
EXPECTED = {
    "contacts": ("frame", "Kontaktverwaltung", [
        (BUTTON, "Fenster schließen", "Press"), (BUTTON, "Adresse", "Press"),
        (BUTTON, "Internet", "Press"), (BUTTON, "Neu", "Press"),
        (BUTTON, "Bearbeiten", "Press"), (BUTTON, "Löschen", "Press"),
        (BUTTON, "Email schreiben", "Press"), (BUTTON, "Homepage besuchen", "Press"),
        (BUTTON, "Nummer zu ICQ hinzufügen", "Press"),
        ("list", "Kontakte", ""), ("combo box", "Kategorie anzeigen", "Press"),
        ("combo box", "Kategorie", "Press")] + LETTERS + STEPPERS),
    "todo": ("frame", "ToDo", [
        (BUTTON, "Änderungen speichern und Fenster schließen", "Press"),
        (BUTTON, "Neu", "Press"), (BUTTON, "Bearbeiten", "Press"),
        (BUTTON, "Löschen", "Press"), (BUTTON, "Liste Bereinigen", "Press"),
        ("list", "Einträge", "")]),
    "entry": ("dialog", "ToDo Eintrag", [
        (BUTTON, "Eintrag übernehmen", "Press"), (BUTTON, "Eintrag verwerfen", "Press"),
        ("text", "Beschreibung", "")] + STEPPERS),
    "options": ("dialog", "Einstellungen", [
        (BUTTON, "Änderungen übernehmen", "Press"), (BUTTON, "Änderungen verwerfen", "Press"),
        ("text", "E-Mail-Adresse", ""), ("text", "Provider", ""), ("text", "Passwort", "")]),
    "about": ("dialog", "Velmarindo", [
        (BUTTON, "Velmarindo-Logo", "Press"), (BUTTON, "Velmarindo", "Press"),
        (BUTTON, "www.velmarindo.example", "Press"),
        (BUTTON, "info@velmarindo.example", "Press")]),
}

# The text fields of the contacts window: name and the caption that labels it.
CONTACT_FIELDS = {
    "Vorname": "Vorname", "Nachname": "Nachname", "Geburtsjahr": "Geburtstag",
    "Geburtsmonat": "Geburtstag", "Geburtstag Tag": "Geburtstag", "Strasse": "Strasse",
    "PLZ": "PLZ", "Ort": "Ort", "Land": "Land", "Telefon Vorwahl": "Telefon",
    "Telefon Nummer": "Telefon", "Mobil Vorwahl": "Mobil", "Mobil Nummer": "Mobil",
    "Fax Vorwahl": "Fax", "Fax Nummer": "Fax", "Email": "Email", "Homepage": "Homepage",
    "ICQ": "ICQ", "AIM": "AIM", "MSN": "MSN", "Yahoo": "Yahoo", "Anmerkung": "Anmerkung",
}


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def wait(what, check, timeout=8.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            result = check()
        except Exception:  # an object that went away while we looked
            result = None
        if result:
            return result
        time.sleep(0.1)
    fail(what)


def window_of(app):
    return app.getChildAtIndex(0) if app.childCount else None


def objects(win):
    return [obj for obj, _ in walk(win)]


def find(win, name, role=None):
    for obj in objects(win):
        if obj.name == name and (role is None or obj.getRoleName() == role):
            return obj
    return None


def press(win, name):
    obj = find(win, name, BUTTON)
    if obj is None:
        fail(f"no button {name!r}")
    obj.queryAction().doAction(0)


def text_of(obj):
    t = obj.queryText()
    return t.getText(0, t.characterCount)


def log_has(log, line):
    with open(log, encoding="utf-8") as f:
        return line in f.read().splitlines()


def check_tree(window, win):
    role, name, controls = EXPECTED[window]
    if (win.getRoleName(), win.name) != (role, name):
        fail(f"the window is {win.getRoleName()} {win.name!r}, not {role} {name!r}")
    print(f"{window}: {role} {name!r}")
    found = {}
    for obj in objects(win):
        found.setdefault((obj.getRoleName(), obj.name), obj)
        # Outlines and lines were unnamed fillers directly in the window or a page.
        parent = obj.parent
        if obj.getRoleName() == "filler" and parent is not None and \
                parent.getRoleName() in ("frame", "dialog", "panel"):
            fail(f"an unnamed filler in {parent.name!r}: an outline or a line")
    for role, name, action in controls:
        obj = found.get((role, name))
        if obj is None:
            fail(f"no {role} {name!r} in the {window} window")
        acts = actions(obj)
        if action and action not in acts:
            fail(f"{role} {name!r} has the actions {acts}, not {action}")
        states = obj.getState()
        focusable = states.contains(pyatspi.STATE_FOCUSABLE)
        if role == BUTTON and not focusable:
            fail(f"{name!r} cannot take the focus")
        print(f"  {role:12} | {name:45} | {','.join(acts) or '-':14} | "
              f"{obj.description or ''}")
    for obj in objects(win):
        if obj.getRoleName() == "text" and not obj.name:
            fail("a text field without a name")
    if window == "contacts":
        for obj in objects(win):
            if obj.getRoleName() == "text":
                by = labelled_by(obj)
                if by != [CONTACT_FIELDS.get(obj.name)]:
                    fail(f"text {obj.name!r} is labelled by {by}")
        print(f"  {len(CONTACT_FIELDS)} text fields, each named and labelled by its caption")


def contacts(folder, log, win):
    db = sqlite3.connect(os.path.join(folder, "data", "database"))
    m_count = db.execute("select count(*) from contacts "
                         "where lower(substr(firstname, 1, 1)) = 'm'").fetchone()[0]
    total = db.execute("select count(*) from contacts").fetchone()[0]
    contact_list = find(win, "Kontakte", "list")

    # A letter pressed through the bus filters the list.
    press(win, "m")
    wait(f"the letter m did not list {m_count} contacts",
         lambda: contact_list.childCount == m_count)
    print(f"pressed 'm': {m_count} of {total} contacts listed")

    # Selecting an entry through the bus shows it in the fields.
    sel_row = m_count - 1
    entry = contact_list.getChildAtIndex(sel_row).name
    try:
        contact_list.querySelection().selectChild(sel_row)
        how = "Selection.selectChild"
    except NotImplementedError:
        contact_list.getChildAtIndex(sel_row).queryAction().doAction(0)
        how = "the item's Toggle"
    first = find(win, "Vorname", "text")
    wait(f"selecting {entry!r} ({how}) did not show it",
         lambda: text_of(first) == entry.split("\xa0")[0])
    print(f"selected {entry!r} through {how}: Vorname shows {text_of(first)!r}")

    # Neu enters New mode; Abbrechen leaves it.
    press(win, "Neu")
    wait("Neu did not enter New mode", lambda: find(win, "Übernehmen", BUTTON) and
         find(win, "Abbrechen", BUTTON))
    print("pressed 'Neu': the buttons read Übernehmen / Abbrechen")
    press(win, "Abbrechen")
    wait("Abbrechen did not end New mode", lambda: find(win, "Neu", BUTTON))

    # Real keys: Tab until "Neu" has the focus (as the bus reports it); Space runs it;
    # Escape cancels New mode and then closes the window.
    def neu_focused():
        return find(win, "Neu", BUTTON).getState().contains(pyatspi.STATE_FOCUSED)
    tabs = 0
    while not neu_focused() and tabs < 45:
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        tabs += 1
        time.sleep(0.15)
    if not neu_focused():
        fail(f"{tabs} Tabs did not focus Neu")
    subprocess.run(["xdotool", "key", "space"], check=True)
    wait("Space on Neu did not enter New mode", lambda: find(win, "Übernehmen", BUTTON))
    subprocess.run(["xdotool", "type", "--delay", "40", "Zyprian"], check=True)
    wait("the typed name did not arrive", lambda: text_of(find(win, "Vorname", "text"))
         == "Zyprian")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait("Escape did not cancel New mode", lambda: find(win, "Neu", BUTTON))
    print(f"keys: {tabs} x Tab to Neu, Space: New mode; typed 'Zyprian'; Escape: cancelled")
    if db.execute("select count(*) from contacts where firstname = 'Zyprian'").fetchone()[0]:
        fail("the cancelled contact was stored")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    wait("Escape did not close the window", lambda: log_has(log, "unloaded contacts"))
    print("Escape again: the window closed")


def todo(folder, log, win):
    path = os.path.join(folder, "data", "todo")
    os.utime(path, (0, 0))
    press(win, "Änderungen speichern und Fenster schließen")
    wait("the tick did not close the ToDo window", lambda: log_has(log, "unloaded todo"))
    if os.stat(path).st_mtime == 0:
        fail("the ToDo list was not saved")
    print("pressed the tick: saved and closed")


def entry(folder, log, win):
    labels = [o for o in objects(win) if o.getRoleName() == "label" and o.description == "Tag"]
    before = labels[0].name
    press(win, "Tag + 1")
    wait("Tag + 1 did not step the day", lambda: labels[0].name != before)
    print(f"pressed 'Tag + 1': {before} -> {labels[0].name}")
    press(win, "Eintrag verwerfen")
    wait("the cross did not close the dialog", lambda: log_has(log, "unloaded entry"))
    print("pressed the cross: discarded")


def options(folder, log, win):
    path = os.path.join(folder, "data", "settings")
    press(win, "Änderungen übernehmen")
    wait("the tick did not close the dialog", lambda: log_has(log, "unloaded options"))
    with open(path, "rb") as f:
        if f.read() != b"FormColor=\r\n":
            fail("the settings file is not the one line")
    print("pressed the tick: the settings file written")


def about(folder, log, win):
    press(win, "www.velmarindo.example")
    wait("the web address was not handed over",
         lambda: log_has(log, "open http://www.velmarindo.example"))
    print("pressed the web address: handed to the desktop, the window stays")
    press(win, "Velmarindo")
    wait("the title did not close the window", lambda: log_has(log, "unloaded about"))
    print("pressed the title: closed")


def main(window, folder, log):
    app = application(APP)
    win = wait("the window does not show on the bus", lambda: window_of(app))
    wait("the window has no controls yet", lambda: win.childCount > 2)
    check_tree(window, win)
    globals()[window](folder, log, win)
    print(f"{window}: passed")


if __name__ == "__main__":
    main(*sys.argv[1:4])
