#!/usr/bin/env bash
# The Debian package as scripts/build-deb.sh makes it from this tree: lintian without errors
# (the script fails on them), the files it installs, a valid AppStream file, launcher and
# manual pages, stripped programs with their symbols in the -dbgsym package. Unpacked into a
# throwaway root (dpkg -x, nothing is installed on the machine), its program answers --help
# and --version without a display, says in German that it needs one, and on a desktop with a
# StatusNotifier tray and a fresh HOME starts with the session's --tray showing only its
# icon, makes its data in ~/.local/share/velmarindo, and imports a vCard file handed to it
# through its launcher (GLib's, as the file manager opens it) after its question.
#   desktop_package.sh <source folder> <output folder> <sni host>
set -u

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"

sources=$1
out=$2
host=$3

begin_test Xvfb xdotool dpkg-deb readelf gio sqlite3 "$host"
watchdog 900

# --- the build (lintian inside) ---
VELMARINDO_JOBS=${VELMARINDO_JOBS:-6} "$sources/scripts/build-deb.sh" "$work/deb" >"$work/build-deb.log" 2>&1 ||
    fail "the package build failed: $(cat "$work/build-deb.log")"
version=$(sed -n 's/^project(Velmarindo VERSION \([0-9.]*\) .*/\1/p' "$sources/CMakeLists.txt")
arch=$(dpkg --print-architecture)
deb=$work/deb/velmarindo_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb: $(ls "$work/deb")"
[ -f "$work/deb/velmarindo-dbgsym_${version}_${arch}.deb" ] || fail "no package of debug symbols"
grep -q '^E: ' "$work/deb/logs/lintian.log" && fail "lintian found errors: $(cat "$work/deb/logs/lintian.log")"
cp "$work/deb/logs/lintian.log" "$out/desktop_package_lintian.log"

# --- what it installs ---
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | sort >"$work/files"
cp "$work/files" "$out/desktop_package_files.txt"
for path in /usr/bin/velmarindo /usr/bin/velmarindo-mkdb /usr/lib/velmarindo/velmarindo \
    /usr/lib/velmarindo/velmarindo-mkdb /usr/lib/velmarindo/velmarindo-autostart.desktop \
    /usr/share/applications/velmarindo.desktop \
    /usr/share/metainfo/org.velmarindo.velmarindo.metainfo.xml \
    /usr/share/man/man1/velmarindo.1.gz /usr/share/man/man1/velmarindo-mkdb.1.gz \
    /usr/share/icons/hicolor/16x16/apps/velmarindo.png \
    /usr/share/icons/hicolor/256x256/apps/velmarindo.png /usr/share/doc/velmarindo/copyright; do
    grep -qx -- "$path" "$work/files" || fail "the package lacks $path"
done
# No data of anybody's: each user's go into the home.
grep -q '/data' "$work/files" && fail "the package holds a data folder: $(grep /data "$work/files")"
dpkg-deb -f "$deb" Depends | grep -q 'qt6-qpa-plugins' || fail "the package does not need the toolkit's platforms"

root=$work/root
dpkg -x "$deb" "$root"
for program in velmarindo velmarindo-mkdb; do
    readelf -S "$root/usr/lib/velmarindo/$program" | grep -q '\.symtab' && fail "$program is not stripped"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/org.velmarindo.velmarindo.metainfo.xml" \
    >"$work/appstream.log" 2>&1 || fail "appstreamcli: $(cat "$work/appstream.log")"
cp "$work/appstream.log" "$out/desktop_package_appstream.log"
launcher=$root/usr/share/applications/velmarindo.desktop
desktop-file-validate "$launcher" || fail "the launcher is not valid"
desktop-file-validate "$root/usr/lib/velmarindo/velmarindo-autostart.desktop" || fail "the autostart entry is not valid"
grep -qx 'Exec="/usr/bin/velmarindo" %F' "$launcher" || fail "the launcher starts $(grep '^Exec=' "$launcher" | head -1)"
grep -qx 'MimeType=text/vcard;text/x-vcard;' "$launcher" || fail "the launcher opens no vCard files"
grep -qx 'Exec="/usr/bin/velmarindo" --tray' "$root/usr/lib/velmarindo/velmarindo-autostart.desktop" ||
    fail "the autostart entry does not start the tray only"
for page in velmarindo velmarindo-mkdb; do
    LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" >"$work/man.txt" 2>"$work/man.log" ||
        fail "man cannot show $page.1"
    [ -s "$work/man.log" ] && fail "man warns about $page.1: $(cat "$work/man.log")"
    grep -q 'BESCHREIBUNG' "$work/man.txt" || fail "$page.1 has no description"
done

# --- the unpacked program, without a display ---
program=$root/usr/bin/velmarindo
mkdb=$root/usr/bin/velmarindo-mkdb
home=$work/home
mkdir -p "$home"
export HOME=$home
unset XDG_DATA_HOME
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
[ "$(nodisplay "$program" --version)" = "Velmarindo $version" ] || fail "--version says $(nodisplay "$program" --version)"
[ "$(nodisplay "$mkdb" --version)" = "velmarindo-mkdb $version" ] || fail "the tool's --version is another"
for option in --help -h; do
    nodisplay "$program" "$option" >"$work/help.txt" 2>&1 || fail "$option ended with $?"
    grep -q -- '--tray' "$work/help.txt" || fail "$option does not name --tray: $(cat "$work/help.txt")"
done
nodisplay "$program" >"$work/nodisplay.log" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "without a display the program ended with $status: $(cat "$work/nodisplay.log")"
grep -q '^Velmarindo braucht eine grafische Arbeitsumgebung' "$work/nodisplay.log" ||
    fail "without a display it says: $(cat "$work/nodisplay.log")"
[ -e "$home/.local" ] && fail "a start without a display made data"

# --- on a desktop: the start with the session ---
data=$home/.local/share/velmarindo
start_display
"$host" watch >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 grep -qx watching "$work/watcher.log" || fail "the watcher did not start"
(cd / && exec "$program" --tray >"$work/program.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")
wait_for 15 grep -q '^registered ' "$work/watcher.log" || fail "the packaged program registered no tray item"
wait_for 10 test -s "$data/database" || fail "no database in $data"
[ "$(stat -c %a "$data")" = 700 ] || fail "$data may be read by others: $(stat -c %a "$data")"
[ "$(sqlite3 -batch "$data/database" "select count(*) from category")" -ge 1 ] || fail "the new database has no categories"
[ "$(sqlite3 -batch "$data/database" "select count(*) from contacts")" -eq 0 ] || fail "the new database is not empty"
sleep 1
[ -z "$(titled_windows Kontaktverwaltung)" ] || fail "the start with the session opened the contacts window"
[ -z "$(visible_windows)" ] || fail "the start with the session shows windows: $(visible_windows)"
[ "$(ls "$root/usr/lib/velmarindo")" = "$(printf 'velmarindo\nvelmarindo-autostart.desktop\nvelmarindo-mkdb')" ] ||
    fail "the program wrote beside itself: $(ls "$root/usr/lib/velmarindo")"

# --- a vCard file opened with the launcher, handed to the running program ---
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Weber;Jana;;;\r\nFN:Jana Weber\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Kaya;Ömer;;;\r\nFN:Ömer Kaya\r\nEND:VCARD\r\n' \
    >"$work/Adressen von Jana.vcf"
sed "s|/usr/bin/velmarindo|$program|" "$launcher" >"$work/velmarindo.desktop"
gio launch "$work/velmarindo.desktop" "$work/Adressen von Jana.vcf" >"$work/gio.log" 2>&1 ||
    fail "gio could not start the launcher: $(cat "$work/gio.log")"
answer_box() {
    local id
    wait_for 15 titled_windows "Kontakte übernehmen" || fail "no question or summary came up ($1)"
    id=$(titled_windows "Kontakte übernehmen" | awk '{print $1}' | head -1)
    sleep 0.3
    import -window root "$out/desktop_package_$1.png"
    xdotool windowfocus --sync "$id" key Return || fail "the box of $1 took no key"
    wait_for 10 bash -c "[ \"\$(xwininfo -id $id 2>/dev/null | grep -c IsViewable)\" = 0 ]" ||
        fail "the box of $1 did not close"
}
answer_box question
answer_box summary
[ "$(sqlite3 -batch "$data/database" "select count(*) from contacts")" -eq 2 ] ||
    fail "the import added $(sqlite3 -batch "$data/database" "select count(*) from contacts") contacts"
wait_for 10 titled_windows Kontaktverwaltung || fail "the contacts window did not open after the import"
kill -0 "$app_pid" || fail "the program ended"

# --- the packaged tool works on the same data, a backup while the program runs ---
(cd / && exec "$mkdb" --backup "$work/sicherung.db") >"$work/backup.log" 2>&1 ||
    fail "the backup failed: $(cat "$work/backup.log")"
grep -qF "„$data/database“" "$work/backup.log" || fail "the backup read another database: $(cat "$work/backup.log")"
[ "$(sqlite3 -batch "$work/sicherung.db" "select count(*) from contacts")" -eq 2 ] || fail "the backup lacks the contacts"
echo "package built, checked, unpacked; started with the session, data in the home, vCard imported"
exit 0
