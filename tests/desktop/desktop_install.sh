#!/usr/bin/env bash
# Installs the build into a fresh prefix as `cmake --install build --prefix ~/.local` does:
# the program in PREFIX/lib/velmarindo with a ready data folder beside it, the command in
# bin, a valid launcher and the icon in its sizes. A reinstall leaves the database, the
# ToDo file and the settings file byte for byte as they were, and makes only what is
# missing. The command in bin then starts the program from elsewhere on a desktop with a
# StatusNotifier tray: it opens the installed database, and its tray menu ends it.
# Prefixes with characters a launcher must quote give valid launchers that GLib's launcher
# starts the installed program from; a prefix with a backslash, which CMake would install
# elsewhere, and a data link that leads nowhere are refused before anything is copied.
# The uninstall script removes everything but the data folder and the autostart copy of
# this install with it, and with --mit-daten the data too.
#   desktop_install.sh <cmake> <build folder> <output folder> <sni host>
set -u

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"

cmake=$1
build=$2
out=$3
host=$4

begin_test Xvfb xdotool desktop-file-validate gio sqlite3 identify sha256sum "$host" "$cmake"
watchdog 170
sources=$(cd "$(dirname "$0")/../.." && pwd)

prefix="$work/Persönlicher Ordner/.local"
home=$prefix/lib/velmarindo
data=$home/data

install_to_prefix() {
    "$cmake" --install "$build" --prefix "${1:-$prefix}" >"$work/install.log" 2>&1 ||
        fail "the install failed: $(cat "$work/install.log")"
}

# --- the first install ---
install_to_prefix
[ -f "$home/velmarindo" ] && [ -x "$home/velmarindo" ] || fail "no program in $home"
[ -L "$prefix/bin/velmarindo" ] || fail "no command in $prefix/bin"
[ "$(readlink -f "$prefix/bin/velmarindo")" = "$(readlink -f "$home/velmarindo")" ] ||
    fail "the command in bin does not start the installed program"
categories=$(sqlite3 -batch "$data/database" "select count(*) from category") ||
    fail "the installed database cannot be read"
[ "$categories" -ge 1 ] || fail "the installed database has no categories"
[ "$(sqlite3 -batch "$data/database" "select count(*) from contacts")" -eq 0 ] ||
    fail "the installed database is not a new one"

launcher=$prefix/share/applications/velmarindo.desktop
[ -f "$launcher" ] || fail "no launcher in share/applications"
desktop-file-validate "$launcher" || fail "the launcher is not valid: $(cat "$launcher")"
# The program itself, and the launcher's actions that open a window in it or end it.
exec_lines=$(grep '^Exec=' "$launcher")
p=$prefix/bin/velmarindo
expected_exec=$(printf 'Exec="%s" %%F\nExec="%s" --todo\nExec="%s" --einstellungen\nExec="%s" --info\nExec="%s" --beenden' \
    "$p" "$p" "$p" "$p" "$p")
[ "$exec_lines" = "$expected_exec" ] || fail "the launcher starts $exec_lines"
grep -qx 'Actions=todo;einstellungen;info;beenden;' "$launcher" || fail "the launcher lists other actions"
[ "$(grep -A1 -x '\[Desktop Action info\]' "$launcher" | tail -1)" = "Name=Info" ] ||
    fail "the Info action has another name"
[ "$(grep -A1 -x '\[Desktop Action beenden\]' "$launcher" | tail -1)" = "Name=Velmarindo beenden" ] ||
    fail "the end action has another name"
[ "$(grep -A1 -x '\[Desktop Action todo\]' "$launcher" | tail -1)" = "Name=ToDo-Liste" ] ||
    fail "the ToDo action has another name"
[ "$(grep -A1 -x '\[Desktop Action einstellungen\]' "$launcher" | tail -1)" = "Name=Einstellungen" ] ||
    fail "the settings action has another name"
grep -qx 'Icon=velmarindo' "$launcher" || fail "the launcher names another icon"

for size in 16 22 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/velmarindo.png
    [ -f "$icon" ] || fail "no icon of $size pixels"
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the icon of $size pixels has another size"
    # The card's blue band of the drawn icon.
    band=$(convert "$icon" -alpha off -fill black +opaque 'rgb(100,135,220)' -fill white \
        -opaque 'rgb(100,135,220)' -colorspace Gray -format '%[fx:int(mean*w*h)]' info:)
    [ "$band" -ge $((size * size / 20)) ] || fail "the icon of $size pixels is not the drawn one ($band band pixels)"
done
cp "$prefix/share/icons/hicolor/48x48/apps/velmarindo.png" "$out/desktop_install_icon48.png"

# --- what a user keeps: a contact, a ToDo list, settings ---
sqlite3 -batch "$data/database" "insert into contacts (firstname, lastname, category_oid) values ('Hans', 'Müller', 1)" ||
    fail "no contact could be stored"
printf '2026.12.24 - Geschenke kaufen;0;\r\n' >"$data/todo"
printf 'FormColor=&H00C0C0C0&\r\n' >"$data/settings"
sums() { (cd "$data" && sha256sum database todo settings); }
before=$(sums)

# A reinstall keeps all three byte for byte.
install_to_prefix
[ "$(sums)" = "$before" ] || fail "a reinstall changed the data: $(sums)"
grep -q "Kept: $data/database" "$work/install.log" || fail "the install log does not say the database was kept"

# A missing database is made anew; the ToDo file beside it stays as it was.
mv "$data/database" "$work/database.kept"
install_to_prefix
[ -f "$data/database" ] || fail "a reinstall did not make the missing database"
[ "$(sqlite3 -batch "$data/database" "select count(*) from contacts")" -eq 0 ] || fail "the new database is not empty"
[ "$(cd "$data" && sha256sum todo settings)" = "$(grep -v ' database$' <<<"$before")" ] ||
    fail "making the database changed the other data files"
mv "$work/database.kept" "$data/database"

# The database tool's command works on the installed database without being told where.
(cd / && exec "$prefix/bin/velmarindo-mkdb" --export "$work/export.vcf") >"$work/mkdb.log" 2>&1 ||
    fail "the installed database tool failed: $(cat "$work/mkdb.log")"
grep -q '^FN:Hans Müller' "$work/export.vcf" || fail "the installed tool exported another database"
[ "$(sums)" = "$before" ] || fail "the export changed the data"

# --- prefixes a launcher must quote ---
# launched_by <launcher> <argv0> <program>: GLib's launcher (as the desktop's menu uses it)
# starts the launcher; a process must come up whose first argument is exactly <argv0> and
# which runs <program>. It is ended again.
launched_by() {
    local launcher=$1 argv0=$2 program=$3 proc found=
    QT_QPA_PLATFORM=offscreen gio launch "$launcher" >>"$work/gio.log" 2>&1 ||
        fail "gio could not start $launcher: $(cat "$work/gio.log")"
    for _ in $(seq 100); do
        for proc in /proc/[0-9]*; do
            [ "$(readlink "$proc/exe" 2>/dev/null)" = "$program" ] || continue
            [ "$(tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | head -1)" = "$argv0" ] || continue
            found=${proc#/proc/}
            break 2
        done
        sleep 0.1
    done
    [ -n "$found" ] || fail "the launcher $launcher started no $program as $argv0"
    kill "$found"
    for _ in $(seq 50); do kill -0 "$found" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$found" 2>/dev/null
    return 0
}

# exec_program <launcher>: the program its first Exec line starts, read as the desktop entry
# standard says: the value's string escapes first, then the Exec key's quoting and its
# "%%". GLib's launcher (above) checks the program before it undoes "%%", so a name with a
# "%" is read here only.
exec_program() {
    python3 - "$1" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
value = next(l for l in text.split("\n") if l.startswith("Exec="))[5:]
escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
plain, i = "", 0
while i < len(value):
    if value[i] == "\\" and value[i + 1] in escapes:
        plain, i = plain + escapes[value[i + 1]], i + 2
    else:
        plain, i = plain + value[i], i + 1
if not plain.startswith('"'):
    sys.exit("the program is not quoted: " + plain)
program, i = "", 1
while plain[i] != '"':
    if plain[i] == "\\":
        if plain[i + 1] not in '"`$\\':
            sys.exit("a backslash before " + plain[i + 1])
        i += 1
    elif plain[i] == "%":
        if plain[i + 1] != "%":
            sys.exit("a field code in the quoted program")
        i += 1
    program, i = program + plain[i], i + 1
print(program)
PY
}

odd=0
for name in 'mit $HOME und "Anführung"' 'mit `date` und `' 'mit 100%f und %%' \
    'mit  zwei  Leerzeichen'; do
    odd=$((odd + 1))
    oddprefix="$work/$odd $name/.local"
    "$cmake" --install "$build" --prefix "$oddprefix" >"$work/install-odd.log" 2>&1 ||
        fail "the install into '$oddprefix' failed: $(cat "$work/install-odd.log")"
    oddlauncher=$oddprefix/share/applications/velmarindo.desktop
    desktop-file-validate "$oddlauncher" ||
        fail "the launcher for '$oddprefix' is not valid: $(grep '^Exec=' "$oddlauncher")"
    [ "$(exec_program "$oddlauncher")" = "$oddprefix/bin/velmarindo" ] ||
        fail "the launcher for '$oddprefix' starts $(exec_program "$oddlauncher")"
    case $name in
        *%*) ;;
        *) launched_by "$oddlauncher" "$oddprefix/bin/velmarindo" "$oddprefix/lib/velmarindo/velmarindo" ;;
    esac
done

# A backslash: the same quoting, for a program reached under such a name (CMake itself
# cannot install there, see below).
slashed="$work/ein\\Schräg strich"
mkdir -p "$slashed/bin"
ln -s "$home/velmarindo" "$slashed/bin/velmarindo"
"$cmake" -DTEMPLATE="$sources/src/app/velmarindo.desktop.in" -DOUTPUT="$slashed/v.desktop" \
    -DCOMMAND="$slashed/bin/velmarindo" -P "$sources/src/app/DesktopEntry.cmake" ||
    fail "no launcher for a name with a backslash"
desktop-file-validate "$slashed/v.desktop" ||
    fail "the launcher with a backslash is not valid: $(grep '^Exec=' "$slashed/v.desktop")"
[ "$(exec_program "$slashed/v.desktop")" = "$slashed/bin/velmarindo" ] ||
    fail "the launcher with a backslash starts $(exec_program "$slashed/v.desktop")"
launched_by "$slashed/v.desktop" "$slashed/bin/velmarindo" "$home/velmarindo"

# refused_install <prefix> <German words>: the install fails with them and copies nothing.
refused_install() {
    local where=$1 words=$2 before
    before=$(cd "$work" && find . ! -name '*.log' | sort)
    if "$cmake" --install "$build" --prefix "$where" >"$work/install-refused.log" 2>&1; then
        fail "the install into '$where' was not refused"
    fi
    grep -qF -- "$words" <(tr '\n' ' ' <"$work/install-refused.log" | tr -s ' ') ||
        fail "the refusal does not say '$words': $(cat "$work/install-refused.log")"
    [ "$(cd "$work" && find . ! -name '*.log' | sort)" = "$before" ] ||
        fail "the refused install changed files: $(cd "$work" && find . ! -name '*.log' | sort | diff <(echo "$before") -)"
}

refused_install "$work/mit\\Schrägstrich/.local" "enthält einen umgekehrten Schrägstrich"

# A data link that leads nowhere.
dangling=$work/verwaist/.local
mkdir -p "$dangling/lib/velmarindo"
ln -s "$work/woanders/data" "$dangling/lib/velmarindo/data"
refused_install "$dangling" "ist eine Verknüpfung auf „$work/woanders/data“, das es nicht gibt. Es wurde nichts installiert."
# With the link's target back, the same install goes through and fills it.
mkdir -p "$work/woanders/data"
install_to_prefix "$dangling"
[ -f "$work/woanders/data/database" ] || fail "the install did not make the database behind the link"

# --- the command in bin starts the installed program ---
start_display
"$host" watch >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 grep -qx watching "$work/watcher.log" || fail "the watcher did not start"
(cd / && exec "$prefix/bin/velmarindo" >"$work/program.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")
wait_for 15 grep -q '^registered ' "$work/watcher.log" || fail "the installed program registered no tray item"
item=$(sed -n 's/^registered //p' "$work/watcher.log" | head -1)
[ "$(readlink -f "/proc/$app_pid/exe")" = "$(readlink -f "$home/velmarindo")" ] || fail "another program runs"
wait_for 10 titled_windows Kontaktverwaltung || fail "the installed program shows no contacts window"
opened_database() { ls -l "/proc/$app_pid/fd" | grep -qF -- "$data/database"; }
wait_for 10 opened_database || fail "the installed program did not open its database"
sleep 0.5
import -window root "$out/desktop_install.png"

xdotool mousemove 700 200
"$host" activate "$item" 700 200 || fail "Activate on the item was not taken"
wait_for 5 menu_window || fail "the installed program's item opened no menu"
xdotool key Up Return
wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end"
wait "$app_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ "$(sums)" = "$before" ] || fail "the run changed the data it did not touch"

# --- the uninstall: everything but the data, the autostart copy too ---
grep -qx "Exec=\"$prefix/bin/velmarindo\" --tray" "$home/velmarindo-autostart.desktop" ||
    fail "the autostart entry does not start the tray only: $(grep '^Exec=' "$home/velmarindo-autostart.desktop")"
mkdir -p "$work/home/.config/autostart"
cp "$home/velmarindo-autostart.desktop" "$work/home/.config/autostart/velmarindo.desktop"
HOME=$work/home XDG_CONFIG_HOME= "$sources/scripts/uninstall-user.sh" "$prefix" >"$work/uninstall.log" 2>&1 ||
    fail "the uninstall failed: $(cat "$work/uninstall.log")"
[ ! -e "$work/home/.config/autostart/velmarindo.desktop" ] || fail "the autostart copy was left"
left=$(cd "$prefix" && find . \( -type f -o -type l \) | sort)
[ "$left" = "$(printf './lib/velmarindo/data/database\n./lib/velmarindo/data/settings\n./lib/velmarindo/data/todo')" ] ||
    fail "the uninstall left: $left"
[ "$(sums)" = "$before" ] || fail "the uninstall changed the data"
HOME=$work/home "$sources/scripts/uninstall-user.sh" --mit-daten "$prefix" >/dev/null 2>&1 &&
    fail "a second uninstall found something to remove"
install_to_prefix
HOME=$work/home "$sources/scripts/uninstall-user.sh" --mit-daten "$prefix" >"$work/uninstall.log" 2>&1 ||
    fail "the uninstall with the data failed: $(cat "$work/uninstall.log")"
[ -z "$(cd "$prefix" && find . \( -type f -o -type l \))" ] || fail "the uninstall with the data left files"
echo "installed, kept over a reinstall, started from bin and ended from its tray, uninstalled"
exit 0
