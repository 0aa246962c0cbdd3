#!/usr/bin/env bash
# The sync as the user lives with it, on a virtual X display with a StatusNotifierItem tray
# and a notification service of our own on a private session bus, and Radicale on
# 127.0.0.1: the program runs without a set-up; the tool sets it up in a terminal and the
# program syncs by itself within seconds; the icon's tooltip tells the last sync; the open
# contacts window shows, without a click, what a sync of the tool and an import wrote; a
# failure is notified once, with what to do; after --sync-off the tooltip is gone again.
#   desktop_sync.sh <velmarindo> <output folder> <mkdb> <sni host>
set -u

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"

program=$1
out=$2
mkdb=$3
host=$4
here=$(cd "$(dirname "$0")" && pwd)

begin_test Xvfb xdotool radicale curl python3 "$host"
start_display
watchdog 170

"$host" watch >"$work/watcher.log" 2>&1 &
pids+=($!)
"$host" notifications >"$work/notifications.log" 2>&1 &
pids+=($!)
wait_for 10 grep -qx watching "$work/watcher.log" || fail "the watcher did not start"
wait_for 10 grep -qx notifying "$work/notifications.log" ||
    fail "the notification service did not start: $(cat "$work/notifications.log")"

# Radicale with a storage folder and a user of its own, and one address book.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/dav"
printf 'anna:geheim\n' >"$work/dav/users"
cat >"$work/dav/config" <<CONF
[server]
hosts = 127.0.0.1:$port
[auth]
type = htpasswd
htpasswd_filename = $work/dav/users
htpasswd_encryption = plain
delay = 0
[storage]
filesystem_folder = $work/dav/storage
[logging]
level = warning
CONF
radicale --config "$work/dav/config" >"$work/radicale.log" 2>&1 &
radicale_pid=$!
pids+=("$radicale_pid")
book="http://127.0.0.1:$port/anna/kontakte/"
dav() { curl -s -o /dev/null -w '%{http_code}' -u anna:geheim "$@"; }
wait_for 20 bash -c "curl -s -o /dev/null http://127.0.0.1:$port/" || fail "radicale did not start"
made=$(dav -X MKCOL -H 'Content-Type: application/xml' --data-binary \
    '<?xml version="1.0"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype><D:displayname>Kontakte</D:displayname></D:prop></D:set></D:mkcol>' \
    "$book")
[ "$made" = 201 ] || fail "radicale made no address book ($made)"
cards_on_server() {
    curl -s -u anna:geheim -X PROPFIND -H 'Depth: 1' "$book" | grep -o '\.vcf</' | wc -l
}

# The tool as a user runs it in a terminal: no desktop keyring, so the password goes into
# the file beside the data.
tool() { DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$mkdb" "$@"; }

db=$work/app/data/database
mkdir -p "$work/app/data"
"$mkdb" --demo 3 "$db" >/dev/null || fail "no demo database could be made"
# Its sync runs the tool beside it, as installed.
cp "$mkdb" "$work/app/velmarindo-mkdb"
start_program "$program"
wait_for 15 grep -q '^registered ' "$work/watcher.log" || fail "no item registered with the watcher"
item=$(sed -n 's/^registered //p' "$work/watcher.log" | head -1)
# The tooltip (the last thing shown of the item) has several lines.
tooltip() { "$host" show "$item" 2>/dev/null | sed -n '/^ToolTip=/,$p' | sed '1s/^ToolTip=//'; }
tooltip_has() { tooltip | grep -qF -- "$1"; }
[ "$(tooltip)" = "|||0 pixmaps" ] || fail "without a set-up the icon has the tooltip '$(tooltip)'"

# The contacts window (shown at start) and its list, counted from the screen.
list_box="314 49 160 416"
contacts_window() { titled_windows Kontaktverwaltung | grep .; }
wait_for 10 contacts_window || fail "the contacts window is not shown"
sleep 1
read -r _ _ _ wx wy _ < <(contacts_window)
list_entries() {
    local x y w h
    read -r x y w h <<<"$list_box"
    import -window root "$work/shot.png" &&
        convert "$work/shot.png" -crop "${w}x${h}+$((wx + x))+$((wy + y))" +repage txt:- |
        awk -v rows="$h" -f "$here/list_rows.awk" | awk '{print $1}'
}
expect_entries() {
    local end=$((SECONDS + $2)) n
    while :; do
        n=$(list_entries)
        [ "$n" = "$1" ] && break
        [ $SECONDS -ge $end ] && fail "$3: the list shows $n contacts, expected $1"
        sleep 0.3
    done
    echo "$3: the list shows $n contacts"
}
expect_entries 3 5 "start"

# The set-up in a terminal while the program runs: it syncs within seconds, unasked.
printf 'geheim\n' | tool --sync-setup "$book" anna "$db" >"$work/setup.log" 2>&1 ||
    fail "the set-up failed: $(cat "$work/setup.log")"
wait_for 30 bash -c "[ \$(curl -s -u anna:geheim -X PROPFIND -H 'Depth: 1' '$book' | grep -o '\.vcf</' | wc -l) -eq 3 ]" ||
    fail "the program did not sync after the set-up: $(cards_on_server) cards on the server"
wait_for 10 tooltip_has "Letzter Abgleich" || fail "the tooltip tells no sync: $(tooltip)"
tooltip_has "3 gesendet" || fail "the tooltip lacks the summary: $(tooltip)"
echo "tooltip after the first sync: $(tooltip)"

# Another device's new card, fetched by the tool in a terminal: the open window lists it
# without a click, and the tooltip tells that sync.
put=$(dav -X PUT -H 'Content-Type: text/vcard' --data-binary \
    $'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:handy-1\r\nN:Zander;Zoe;;;\r\nFN:Zoe Zander\r\nEND:VCARD\r\n' \
    "${book}handy-1.vcf")
[ "$put" = 201 ] || fail "the other device's card was not stored ($put)"
tool --sync "$db" >"$work/sync.log" 2>&1 || fail "the tool's sync failed: $(cat "$work/sync.log")"
expect_entries 4 5 "after the tool's sync"
wait_for 10 tooltip_has "1 geholt" || fail "the tooltip does not tell the tool's sync: $(tooltip)"
import -window root "$out/desktop_sync_after_sync.png"

# An import while the window is open.
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nN:Ypsilon;Yara;;;\r\nFN:Yara Ypsilon\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Xaver;Xenia;;;\r\nFN:Xenia Xaver\r\nEND:VCARD\r\n' >"$work/telefon.vcf"
tool --import "$work/telefon.vcf" "$db" >"$work/import.log" 2>&1 || fail "the import failed: $(cat "$work/import.log")"
expect_entries 6 5 "after the import"
# The program's own sync after it follows; wait until the server has the imported cards.
wait_for 30 bash -c "[ \$(curl -s -u anna:geheim -X PROPFIND -H 'Depth: 1' '$book' | grep -o '\.vcf</' | wc -l) -eq 6 ]" ||
    true

# The server goes away: the failure is notified once, saying what to do, and the tooltip
# tells it; the same failure again stays quiet.
kill "$radicale_pid"
wait_for 10 bash -c "! curl -s -o /dev/null http://127.0.0.1:$port/" || fail "radicale did not stop"
before=$(grep -c '^notify ' "$work/notifications.log")
tool --sync "$db" >/dev/null 2>&1 && fail "a sync without the server did not fail"
wait_for 10 bash -c "[ \$(grep -c '^notify ' '$work/notifications.log') -gt $before ]" ||
    fail "the failure was not notified: $(cat "$work/notifications.log")"
grep '^notify ' "$work/notifications.log" | sed 's/^/notification: /'
last=$(grep '^notify ' "$work/notifications.log" | tail -1)
grep -qF 'notify Velmarindo: Abgleich fehlgeschlagen|' <<<"$last" || fail "the notification is $last"
grep -qF 'nicht erreichbar' <<<"$last" || fail "the notification does not name the reason: $last"
grep -qF '15 Minuten' <<<"$last" || fail "the notification does not say what happens: $last"
wait_for 10 tooltip_has "fehlgeschlagen" || fail "the tooltip does not tell the failure: $(tooltip)"
count=$(grep -c '^notify ' "$work/notifications.log")
tool --sync "$db" >/dev/null 2>&1
sleep 2
[ "$(grep -c '^notify ' "$work/notifications.log")" -eq "$count" ] ||
    fail "the same failure was notified again: $(cat "$work/notifications.log")"

# The end of the sync in the terminal: the tooltip goes.
tool --sync-off "$db" >/dev/null 2>&1 || fail "--sync-off failed"
no_tooltip() { [ "$(tooltip)" = "|||0 pixmaps" ]; }
wait_for 10 no_tooltip || fail "after --sync-off the tooltip is $(tooltip)"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "set-up, syncs, window, tooltip and notifications followed"
exit 0
