#!/usr/bin/env bash
# Installs the build into a fresh prefix as `cmake --install build --prefix ~/.local` does:
# the program in PREFIX/lib/velmarindo with a ready data folder beside it, the command in
# bin, a valid launcher and the icon in its sizes. A reinstall leaves the database, the
# ToDo file and the settings file byte for byte as they were, and makes only what is
# missing. The command in bin then starts the program from elsewhere on a desktop with a
# StatusNotifier tray: it opens the installed database, and its tray menu ends it.
#   desktop_install.sh <cmake> <build folder> <output folder> <sni host>
set -u

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"

cmake=$1
build=$2
out=$3
host=$4

begin_test Xvfb xdotool desktop-file-validate sqlite3 identify sha256sum "$host" "$cmake"
watchdog 100

prefix="$work/Persönlicher Ordner/.local"
home=$prefix/lib/velmarindo
data=$home/data

install_to_prefix() {
    "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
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
# The program itself, and the launcher's two actions that open a window in it.
exec_lines=$(grep '^Exec=' "$launcher")
expected_exec=$(printf 'Exec="%s"\nExec="%s" --todo\nExec="%s" --einstellungen' \
    "$prefix/bin/velmarindo" "$prefix/bin/velmarindo" "$prefix/bin/velmarindo")
[ "$exec_lines" = "$expected_exec" ] || fail "the launcher starts $exec_lines"
grep -qx 'Actions=todo;einstellungen;' "$launcher" || fail "the launcher lists other actions"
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
echo "installed, kept over a reinstall, started from bin and ended from its tray"
exit 0
