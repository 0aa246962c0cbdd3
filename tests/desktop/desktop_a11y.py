"""One window of the program over AT-SPI, as a screen reader sees and drives it.

  desktop_a11y.py <window> <application folder> <host log>

Checks the window's accessible tree against the table of its controls (role, name, action),
that outlines and lines are not in it, that no button carries key names, and that every text
field is named, linked to its caption only where the caption says its name; then presses
controls through the bus and types real keys with xdotool, and checks the effect in the tree,
in the events a screen reader hears (where the focus goes, what is announced), the host's log
and the files. Prints what it found. Exits non-zero with a FAIL line on the first difference.
"""

import os
import sqlite3
import subprocess
import sys
import time

import gi
import pyatspi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from a11y_tree import actions, application, labelled_by, walk  # noqa: E402

APP = "velmarindo-a11y-host"

# Per window: its role and name, and the controls that act: (role, name, action).
BUTTON = "push button"
LETTERS = [(BUTTON, chr(c), "Press") for c in range(ord("a"), ord("z") + 1)]
STEPPERS = [(BUTTON, f"{part} {sign} 1", "Press")
            for part in ("Jahr", "Monat", "Tag") for sign in ("-", "+")]
TAB = "page tab"
EXPECTED = {
    "contacts": ("frame", "Kontaktverwaltung", [
        (BUTTON, "Fenster schließen", "Press"), (TAB, "Adresse", "Press"),
        (TAB, "Internet", "Press"), (BUTTON, "Neu", "Press"),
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
        ("image", "Velmarindo-Logo", ""), ("label", "Velmarindo", ""),
        (BUTTON, "www.velmarindo.example", "Press"),
        (BUTTON, "info@velmarindo.example", "Press")]),
}

# The text fields of the contacts window: name and the caption linked as its label (none
# where fields share a caption: a screen reader would read the caption for the name).
CONTACT_FIELDS = {
    "Vorname": "Vorname", "Nachname": "Nachname", "Geburtsjahr": None,
    "Geburtsmonat": None, "Geburtstag Tag": None, "Strasse": "Strasse",
    "PLZ": "PLZ", "Ort": "Ort", "Land": "Land", "Telefon Vorwahl": None,
    "Telefon Nummer": None, "Mobil Vorwahl": None, "Mobil Nummer": None,
    "Fax Vorwahl": None, "Fax Nummer": None, "Email": "Email", "Homepage": "Homepage",
    "ICQ": "ICQ", "AIM": "AIM", "MSN": "MSN", "Yahoo": "Yahoo", "Anmerkung": "Anmerkung",
}


class Heard:
    """What a screen reader is told: the objects that take the focus and the notifications
    that show, in order, from the bus's events."""

    def __init__(self):
        self.focus = []  # (role, name, description)
        self.notes = []
        self.since = 0  # the notes said after the last key or press
        self.errors = []
        self._listener = Atspi.EventListener.new(self._event)
        self._listener.register("object:state-changed:focused")
        self._listener.register("object:state-changed:showing")

    def _event(self, event):
        if event.detail1 != 1:
            return
        try:
            source = event.source
            role = source.get_role_name()
            name = source.get_name()
            description = source.get_description()
        except Exception as e:  # an object gone before it could be asked
            self.errors.append(f"{event.type}: {e}")
            return
        if event.type.endswith("focused") and role != "list item":
            self.focus.append((role, name, description))
        elif event.type.endswith("showing") and role == "notification":
            self.notes.append(name)

    def pump(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def focused(self):
        self.pump()
        return self.focus[-1][:2] if self.focus else None



def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


HEARD = None


def wait(what, check, timeout=8.0):
    end = time.time() + timeout
    while time.time() < end:
        if HEARD is not None:
            HEARD.pump()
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


def key(*keys):
    HEARD.pump()
    HEARD.since = len(HEARD.notes)
    subprocess.run(["xdotool", "key", *keys], check=True)


def focus_on(role, name, after):
    """Waits until the focus goes to the object (and stays there)."""
    wait(f"after {after} the focus is on {HEARD.focused()}, not {role} {name!r}",
         lambda: HEARD.focused() == (role, name))


def focused_at_start(win, role, name):
    """The window took its focus before this script listened: the object's state says it."""
    obj = find(win, name, role)
    wait(f"the window opened without the focus on {role} {name!r}",
         lambda: obj is not None and obj.getState().contains(pyatspi.STATE_FOCUSED))


def heard(note, after):
    wait(f"after {after} nothing said {note!r} (said: {HEARD.notes[HEARD.since:]}, "
         f"{HEARD.errors})", lambda: note in HEARD.notes[HEARD.since:])


def has_state(obj, state):
    return obj.getState().contains(state)


def press(win, name):
    if HEARD is not None:
        HEARD.pump()
        HEARD.since = len(HEARD.notes)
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
        if role in (BUTTON, TAB) and not focusable:
            fail(f"{name!r} cannot take the focus")
        if role in (BUTTON, TAB):
            binding = obj.queryAction().getKeyBinding(0)
            if binding:
                fail(f"{name!r} carries the key names {binding!r}")
            if states.contains(pyatspi.STATE_EDITABLE):
                fail(f"{name!r} is editable")
        if role == "label" and focusable:
            fail(f"the text {name!r} takes the focus")
        print(f"  {role:12} | {name:45} | {','.join(acts) or '-':14} | "
              f"{obj.description or ''}")
    for obj in objects(win):
        if obj.getRoleName() == "text" and not obj.name:
            fail("a text field without a name")
    if window == "contacts":
        for obj in objects(win):
            if obj.getRoleName() == "text":
                by = labelled_by(obj)
                caption = CONTACT_FIELDS.get(obj.name, "?")
                if by != ([caption] if caption else []):
                    fail(f"text {obj.name!r} is labelled by {by}")
                # Browsing: read-only, not disabled, so that Tab reaches them.
                st = obj.getState()
                if not (st.contains(pyatspi.STATE_READ_ONLY) and
                        st.contains(pyatspi.STATE_FOCUSABLE) and
                        st.contains(pyatspi.STATE_ENABLED)) or st.contains(pyatspi.STATE_EDITABLE):
                    fail(f"text {obj.name!r} is not a read-only field that Tab reaches")
        print(f"  {len(CONTACT_FIELDS)} text fields, each named, read-only and focusable; "
              "only those with a caption of their own are labelled by it")
    if window == "entry":
        field = find(win, "Beschreibung", "text")
        if labelled_by(field):
            fail(f"the description is labelled by {labelled_by(field)}")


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
    focus_on("list", "Kontakte", "Abbrechen")
    print("pressed 'Abbrechen': the focus is on the list")

    # One round of Tab, real keys, as the bus reports the focus: the shown contact's fields
    # are stops, the letter column is one.
    round_ = []
    for _ in range(60):
        before = len(HEARD.focus)
        key("Tab")
        wait("a Tab moved the focus nowhere", lambda: len(HEARD.focus) > before)
        time.sleep(0.05)
        round_.append(HEARD.focused())
        if round_[-1] == ("list", "Kontakte"):
            break
    names = [name for _, name in round_]
    letters = [n for role, n in round_ if role == BUTTON and len(n) == 1]
    # A letter pressed through the bus took no focus: the stop is still the first letter.
    if round_[-1] != ("list", "Kontakte") or letters != ["a"]:
        fail(f"the Tab round is {round_}")
    for field in ("Vorname", "Geburtstag Tag", "Telefon Nummer", "Anmerkung"):
        if ("text", field) not in round_:
            fail(f"Tab does not reach {field!r} while browsing: {names}")
    from_exit = len(round_) - names.index("Fenster schließen") + names.index("Internet")
    print(f"Tab round: {len(round_)} stops, one letter ('a'); "
          f"{from_exit} Tabs from 'Fenster schließen' to 'Internet'")

    # The letter column: the arrows walk it, each letter taking the focus.
    key("shift+Tab")
    focus_on(BUTTON, "a", "Shift+Tab from the list")
    key("Down", "Down")
    focus_on(BUTTON, "c", "Down twice on a")
    key("Up")
    focus_on(BUTTON, "b", "Up on c")
    key("Tab")
    focus_on("list", "Kontakte", "Tab from the letters")
    key("shift+Tab")
    focus_on(BUTTON, "b", "Shift+Tab back to the letters")
    if find(win, "Kontakte", "list").childCount != m_count:
        fail("walking the letters changed the list")
    key("Tab")
    focus_on("list", "Kontakte", "Tab from the letters")
    print("letters: Shift+Tab to 'a', Down Down 'c', Up 'b', Tab the list, Shift+Tab 'b' "
          "(the last letter reached), the list unchanged")

    # The page tabs: the pressed one keeps the focus, is selected and says the page.
    key("Tab", "Tab", "Tab")
    focus_on(TAB, "Internet", "three Tabs from the list")
    key("space")
    heard("Seite Internet angezeigt", "Space on Internet")
    internet = find(win, "Internet", TAB)
    if not (has_state(internet, pyatspi.STATE_FOCUSED) and
            has_state(internet, pyatspi.STATE_SELECTED)) or HEARD.focused() != (TAB, "Internet"):
        fail("the pressed page tab lost the focus or is not the selected one")
    key("shift+Tab")
    focus_on(TAB, "Adresse", "Shift+Tab on Internet")
    key("Return")
    heard("Seite Adresse angezeigt", "Enter on Adresse")
    print("pages: Space on Internet, Enter on Adresse: each keeps the focus and is said")

    # Neu by keys: the focus goes to the first field, which says the mode; Escape goes
    # back to the list and says what happened.
    def tab_to(name):
        for _ in range(45):
            if HEARD.focused() and HEARD.focused()[1] == name:
                return
            before = len(HEARD.focus)
            key("Tab")
            wait(f"Tab moved nowhere on the way to {name!r}", lambda: len(HEARD.focus) > before)
        fail(f"45 Tabs did not reach {name!r}")
    tab_to("Neu")
    key("space")
    focus_on("text", "Vorname", "Space on Neu")
    if not HEARD.focus[-1][2].startswith("Neuer Kontakt"):
        fail(f"the first field does not say the mode: {HEARD.focus[-1]}")
    subprocess.run(["xdotool", "type", "--delay", "40", "Zyprian"], check=True)
    wait("the typed name did not arrive", lambda: text_of(find(win, "Vorname", "text"))
         == "Zyprian")
    key("Escape")
    focus_on("list", "Kontakte", "Escape in New mode")
    heard("Neuer Kontakt verworfen", "Escape in New mode")
    if db.execute("select count(*) from contacts where firstname = 'Zyprian'").fetchone()[0]:
        fail("the cancelled contact was stored")
    print("Neu: the focus on 'Vorname' with the mode; typed; Escape: on the list, "
          "'Neuer Kontakt verworfen'")

    # Bearbeiten, a stepper by Space (it keeps the focus and says the value), Übernehmen.
    shown = (text_of(find(win, "Vorname", "text")), text_of(find(win, "Nachname", "text")))
    oid, birthdate = db.execute(
        "select oid, birthdate from contacts where firstname = ? and lastname = ?",
        shown).fetchone()
    tab_to("Bearbeiten")
    key("space")
    focus_on("text", "Vorname", "Space on Bearbeiten")
    if not HEARD.focus[-1][2].startswith("Kontakt bearbeiten"):
        fail(f"the first field does not say the mode: {HEARD.focus[-1]}")
    year = text_of(find(win, "Geburtsjahr", "text"))
    tab_to("Jahr + 1")
    key("space")
    said = f"Geburtsjahr {int(year) + 1}" if year else "Geburtsjahr"
    wait(f"the stepper said nothing like {said!r}: {HEARD.notes[HEARD.since:]}, {HEARD.errors}",
         lambda: any(n.startswith(said) for n in HEARD.notes[HEARD.since:]))
    if HEARD.focused() != (BUTTON, "Jahr + 1"):
        fail(f"the stepper lost the focus to {HEARD.focused()}")
    tab_to("Übernehmen")
    key("Return")
    focus_on("list", "Kontakte", "Übernehmen")
    heard("Änderungen gespeichert", "Übernehmen")
    stored = db.execute("select birthdate from contacts where oid = ?", (oid,)).fetchone()[0]
    if stored == birthdate:
        fail(f"the stepped year was not stored: {stored!r}")
    print(f"Bearbeiten: 'Jahr + 1' said {said!r} and kept the focus; Übernehmen: "
          f"on the list, stored {stored!r}")

    # Löschen answered Ja by keys: the focus on the list, the deletion said.
    tab_to("Löschen")
    key("space")
    def question():
        app = application(APP)
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name == "Achtung":
                return w
        return None
    box = wait("Löschen asked nothing", question)
    yes = wait("the question has no 'Ja'", lambda: find(box, "Ja", BUTTON))
    yes.queryAction().doAction(0)
    focus_on("list", "Kontakte", "Löschen answered Ja")
    heard("Kontakt gelöscht", "Löschen answered Ja")
    if db.execute("select count(*) from contacts where oid = ?", (oid,)).fetchone()[0]:
        fail("the contact was not deleted")
    print("Löschen, Ja: on the list, 'Kontakt gelöscht'")

    key("Escape")
    wait("Escape did not close the window", lambda: log_has(log, "unloaded contacts"))
    print("Escape: the window closed")


def todo(folder, log, win):
    path = os.path.join(folder, "data", "todo")
    entries = find(win, "Einträge", "list")
    # The first entry ticked by Space on the list, then "Liste Bereinigen" by Enter: the
    # focus goes to the list, which is what changed.
    focused_at_start(win, "list", "Einträge")
    key("Home", "space")
    wait("Space ticked nothing", lambda: entries.getChildAtIndex(0).getState().contains(
        pyatspi.STATE_CHECKED))
    for _ in range(4):
        key("Tab")
    focus_on(BUTTON, "Liste Bereinigen", "four Tabs")
    key("Return")
    wait("the ticked entry stayed", lambda: entries.childCount == 0)
    focus_on("list", "Einträge", "Liste Bereinigen")
    print("Liste Bereinigen by keys: the ticked entry is gone, the focus is on the list")
    os.utime(path, (0, 0))
    press(win, "Änderungen speichern und Fenster schließen")
    wait("the tick did not close the ToDo window", lambda: log_has(log, "unloaded todo"))
    if os.stat(path).st_mtime == 0:
        fail("the ToDo list was not saved")
    print("pressed the tick: saved and closed")


def entry(folder, log, win):
    # The date is read by Tab: each part a stop with its name and value.
    day = wait("no day field", lambda: next(
        (o for o in objects(win) if o.getRoleName() == "label" and o.name.startswith("Tag ")),
        None))
    if not day.getState().contains(pyatspi.STATE_FOCUSABLE):
        fail(f"the day {day.name!r} cannot take the focus")
    focused_at_start(win, "text", "Beschreibung")
    key("Tab")
    focus_on("label", find_prefix(win, "Jahr ").name, "Tab from the description")
    before = day.name
    press(win, "Tag + 1")
    wait("Tag + 1 did not step the day", lambda: day.name != before)
    heard(day.name, "Tag + 1")
    print(f"Tab: {HEARD.focus[-1][1]!r}; pressed 'Tag + 1': {before} -> {day.name}, said")
    press(win, "Eintrag verwerfen")
    wait("the cross did not close the dialog", lambda: log_has(log, "unloaded entry"))
    print("pressed the cross: discarded")


def find_prefix(win, prefix):
    return next((o for o in objects(win) if o.name.startswith(prefix)), None)


def options(folder, log, win):
    path = os.path.join(folder, "data", "settings")
    press(win, "Änderungen übernehmen")
    wait("the tick did not close the dialog", lambda: log_has(log, "unloaded options"))
    with open(path, "rb") as f:
        if f.read() != b"FormColor=\r\n":
            fail("the settings file is not the one line")
    print("pressed the tick: the settings file written")


def about(folder, log, win):
    url = find(win, "www.velmarindo.example", BUTTON)
    if not url.getState().contains(pyatspi.STATE_FOCUSED):
        fail("the window opened without the focus on its link")
    key("Tab")
    focus_on(BUTTON, "info@velmarindo.example", "Tab")
    key("Tab")
    focus_on(BUTTON, "www.velmarindo.example", "Tab again")
    print("opened on the web address; Tab: the mail address, Tab: back (two stops)")
    press(win, "www.velmarindo.example")
    wait("the web address was not handed over",
         lambda: log_has(log, "open http://www.velmarindo.example"))
    print("pressed the web address: handed to the desktop, the window stays")
    key("Escape")
    wait("Escape did not close the window", lambda: log_has(log, "unloaded about"))
    print("Escape: closed")


def main(window, folder, log):
    global HEARD
    HEARD = Heard()
    app = application(APP)
    win = wait("the window does not show on the bus", lambda: window_of(app))
    wait("the window has no controls yet", lambda: win.childCount > 2)
    check_tree(window, win)
    globals()[window](folder, log, win)
    print(f"{window}: passed")


if __name__ == "__main__":
    main(*sys.argv[1:4])
