#!/usr/bin/env bash
# The ToDo list's sync while its window is open, on a virtual X display with an XEmbed tray
# and Radicale on 127.0.0.1: with the window open the tool's --sync does the contacts, leaves
# the ToDo file alone and says so (exit 0); a task a phone adds meanwhile and a line typed in
# the window both arrive with the sync after the window closed (it saves); nothing is lost.
#   desktop_tasks.sh <velmarindo> <output folder> <mkdb>
set -u

program=$1
out=$2
mkdb=$3

. "$(dirname "$0")/desktop_lib.sh"
begin_test Xvfb trayer xdotool radicale curl python3
start_desktop
watchdog 170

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
pids+=($!)
book="http://127.0.0.1:$port/anna/kontakte/"
dav() { curl -s -o /dev/null -w '%{http_code}' -u anna:geheim "$@"; }
wait_for 20 bash -c "curl -s -o /dev/null http://127.0.0.1:$port/" || fail "radicale did not start"
made=$(dav -X MKCOL -H 'Content-Type: application/xml' --data-binary \
    '<?xml version="1.0"?><D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype><D:displayname>Kontakte</D:displayname></D:prop></D:set></D:mkcol>' \
    "$book")
[ "$made" = 201 ] || fail "radicale made no address book ($made)"

tool() { DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$mkdb" "$@"; }
data=$work/app/data
db=$data/database
todo=$data/todo
mkdir -p "$data"
"$mkdb" --demo 2 "$db" >/dev/null || fail "no demo database could be made"
printf '2027.01.10;Vorher da;false\r\n' >"$todo"
cp "$mkdb" "$work/app/velmarindo-mkdb"
start_program "$program"
wait_for_icon

printf 'geheim\n' | tool --sync-setup "$book" anna "$db" >"$work/setup.log" 2>&1 ||
    fail "the set-up failed: $(cat "$work/setup.log")"
list=$(sed -n 's/^tasklist=//p' "$data/sync")
[ -n "$list" ] || fail "the set-up chose no task list: $(cat "$work/setup.log")"
tasks_on_server() { curl -s -u anna:geheim -X PROPFIND -H 'Depth: 1' "$list" | grep -o '\.ics</' | wc -l; }
summaries() { curl -s -u anna:geheim -X REPORT -H 'Depth: 1' -H 'Content-Type: application/xml' --data-binary \
    '<?xml version="1.0"?><C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:prop><C:calendar-data/></D:prop><C:filter><C:comp-filter name="VCALENDAR"/></C:filter></C:calendar-query>' \
    "$list" | grep -o 'SUMMARY:[^&<]*' | tr -d '\r'; }
wait_for 30 bash -c "[ \$(curl -s -u anna:geheim -X PROPFIND -H 'Depth: 1' '$list' | grep -o '\.ics</' | wc -l) -eq 1 ]" ||
    fail "the first line did not reach the server: $(tasks_on_server) tasks"
echo "set-up: $(tail -1 "$work/setup.log")"

# The window open, as from the tray or a launcher.
todo_window() { visible_windows | awk '$6 == "no" && $2 == 329 && $3 == 385' | grep .; }
no_todo_window() { ! todo_window; }
(cd "$work/app" && exec timeout 20 ./velmarindo --todo) || fail "--todo was not handed over"
wait_for 10 todo_window || fail "no ToDo window"
read -r _ _ _ tx ty _ < <(todo_window)

# The phone adds a task meanwhile; the tool's sync leaves the file to the window.
put=$(dav -X PUT -H 'Content-Type: text/calendar; charset=utf-8' --data-binary \
    $'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefon//Aufgaben//DE\r\nBEGIN:VTODO\r\nUID:telefon-1\r\nDTSTAMP:20270101T080000Z\r\nSUMMARY:Vom Telefon\r\nDUE;VALUE=DATE:20270201\r\nPRIORITY:1\r\nEND:VTODO\r\nEND:VCALENDAR\r\n' \
    "${list}telefon-1.ics")
[ "$put" = 201 ] || fail "the phone's task was not stored ($put)"
before=$(sha256sum <"$todo")
tool --sync "$db" >"$work/open.log" 2>&1
status=$?
sed 's/^/window open, --sync: /' "$work/open.log"
[ "$status" -eq 0 ] || fail "with the window open --sync ended with $status"
grep -q 'ToDo-Fenster' "$work/open.log" || fail "the tool did not say that the ToDo window is open"
[ "$(sha256sum <"$todo")" = "$before" ] || fail "a sync wrote the file while the window was open"

# A line typed in the window: "Neu", the description, Enter; then its tick saves and closes.
xdotool mousemove $((tx + 40)) $((ty + 369)) click 1
sleep 1
xdotool type --delay 30 'Im Fenster neu'
xdotool key Return
sleep 0.5
import -window root "$out/desktop_tasks_window.png"
xdotool mousemove $((tx + 313)) $((ty + 17)) click 1
wait_for 5 no_todo_window || fail "the tick did not close the ToDo window"
wait_for 5 grep -q ';Im Fenster neu;false' "$todo" || fail "the window did not save its new line: $(od -c "$todo" | head)"
sed 's/^/file after the window: /' "$todo"

# The sync after: both sides' changes, nothing lost (the program's own sync, a few seconds
# after the save, may take it first).
tool --sync "$db" >"$work/after.log" 2>&1 || fail "the sync after the window failed: $(cat "$work/after.log")"
sed 's/^/window closed, --sync: /' "$work/after.log"
wait_for 20 grep -qx $'2027.02.01;Vom Telefon;false\r' "$todo" ||
    fail "the phone's task is not in the file: $(od -c "$todo")"
grep -qx $'2027.01.10;Vorher da;false\r' "$todo" || fail "the old line is gone: $(od -c "$todo")"
grep -q $';Im Fenster neu;false\r$' "$todo" || fail "the window's line is gone: $(od -c "$todo")"
[ "$(wc -l <"$todo")" -eq 3 ] || fail "the file has $(wc -l <"$todo") lines: $(cat "$todo")"
wait_for 20 bash -c "[ \$(curl -s -u anna:geheim -X PROPFIND -H 'Depth: 1' '$list' | grep -o '\.ics</' | wc -l) -eq 3 ]" ||
    fail "the server holds $(tasks_on_server) tasks, not 3"
summaries | grep -qx 'SUMMARY:Im Fenster neu' || fail "the window's line is not on the server: $(summaries)"
summaries | sed 's/^/server: /'
sed 's/^/file: /' "$todo"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
echo "the open window held the file; the sync after carried both sides' changes"
exit 0
