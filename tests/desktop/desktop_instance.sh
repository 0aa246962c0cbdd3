#!/usr/bin/env bash
# One program per data folder, on a virtual X display with an XEmbed tray: a second start
# hands over to the running program and ends with status 0, leaving one icon; without an
# argument the running program shows its contacts window, with --todo and --einstellungen
# those windows, and while a modal window is open the request waits for it to close; a
# program killed with SIGKILL leaves a socket that does not keep the next
# start from running; another data folder runs a program of its own. Last, the X server is
# ended under the running program, which must end as the toolkit does (status 1), without
# a crash.
#   desktop_instance.sh <velmarindo> <output folder> <mkdb>
set -u

program=$1
out=$2
mkdb=$3

. "$(dirname "$0")/desktop_lib.sh"
begin_test Xvfb trayer xdotool
start_desktop
watchdog 150

# The sockets in a folder of this test's own, so that no other run is seen.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"

mkdir -p "$work/app/data"
"$mkdb" "$work/app/data/database" >/dev/null || fail "no database could be made"
printf '2004.05.20;Zahnarzt;false\r\n2004.05.21;Steuer;true\r\n' >"$work/app/data/todo"
start_program "$program"
wait_for_icon

contacts_window() { titled_windows Kontaktverwaltung | grep .; }
no_contacts_window() { ! contacts_window; }
# The untitled windows by their design sizes (twips / 15).
todo_window() { visible_windows | awk '$6 == "no" && $2 == 329 && $3 == 385' | grep .; }
no_todo_window() { ! todo_window; }
options_window() { visible_windows | awk '$6 == "no" && $2 == 249 && $3 == 153' | grep .; }
docked_icons() { icon_geometry | wc -l; }

# second_start <label> <expected status> [argument]: another start of the same program in
# the same folder; it must end by itself in time with that status.
second_start() {
    local label=$1 expected=$2 status
    shift 2
    (cd "$work/app" && exec timeout 20 ./velmarindo "$@" >"$work/second.log" 2>&1)
    status=$?
    sed 's/^/second start: /' "$work/second.log"
    [ "$status" -eq "$expected" ] || fail "$label: the second start ended with $status, not $expected"
    kill -0 "$app_pid" 2>/dev/null || fail "$label: the running program has ended"
    echo "$label: the second start ended with $status"
}

wait_for 10 contacts_window || fail "the contacts window did not show at start"
read -r _ _ _ wx wy _ < <(contacts_window)
# The cross of the contacts window closes it; the program stays in the tray.
xdotool mousemove $((wx + 497)) $((wy + 17)) click 1
wait_for 5 no_contacts_window || fail "the cross did not close the contacts window"

second_start "without argument, contacts window closed" 0
wait_for 10 contacts_window || fail "the running program did not show its contacts window"
sleep 0.5
[ "$(docked_icons)" -eq 1 ] || fail "$(docked_icons) icons in the tray after a second start"
[ "$(contacts_window | wc -l)" -eq 1 ] || fail "more than one contacts window"
check_menu desktop_instance_menu.png DDDDDDDESE

second_start "without argument, contacts window open" 0
sleep 0.5
[ "$(contacts_window | wc -l)" -eq 1 ] || fail "a second start gave a second contacts window"

second_start "--todo" 0 --todo
wait_for 10 todo_window || fail "--todo showed no ToDo window in the running program"
second_start "--todo again" 0 --todo
sleep 0.5
[ "$(todo_window | wc -l)" -eq 1 ] || fail "--todo twice gave two ToDo windows"
read -r _ _ _ tx ty _ < <(todo_window)
# Its tick saves, closes and enables the tray entry "Todo-Liste", as after the tray's own.
xdotool mousemove $((tx + 313)) $((ty + 17)) click 1
wait_for 5 no_todo_window || fail "the tick did not close the ToDo window"
check_menu desktop_instance_todo_closed.png DEDDDDDESE

second_start "--einstellungen" 0 --einstellungen
wait_for 10 options_window || fail "--einstellungen showed no settings dialog"
import -window root "$out/desktop_instance_options.png"

# While a modal window is open (the About window) a request waits: the second start ends
# at once, and the contacts window comes when the About window has closed.
about_window() { visible_windows | awk '$6 == "no" && $2 == 272 && $3 == 313' | grep .; }
no_about() { ! about_window; }
read -r _ _ _ wx wy _ < <(contacts_window)
xdotool mousemove $((wx + 497)) $((wy + 17)) click 1
wait_for 5 no_contacts_window || fail "the cross did not close the contacts window"
open_menu
xdotool key Up Up Return
wait_for 5 about_window || fail "Info showed no About window"
second_start "without argument, About window open" 0
sleep 1
contacts_window >/dev/null && fail "the contacts window came while the About window was open"
read -r _ aw _ ax ay _ < <(about_window)
xdotool mousemove $((ax + aw / 2)) $((ay + 200)) click 1
wait_for 5 no_about || fail "a click on the notice did not close the About window"
wait_for 5 contacts_window || fail "the waiting request did not show the contacts window"
echo "the request waited for the About window and then showed the contacts window"

# The launcher's actions for the tray's Info and end, for those who cannot reach the tray.
second_start "--info" 0 --info
wait_for 5 about_window || fail "--info showed no About window"
xdotool key Escape
wait_for 5 no_about || fail "Escape did not close the About window opened by --info"

second_start "an unknown argument" 2 --gibt-es-nicht
grep -q 'unbekannte Angabe' "$work/second.log" || fail "no German line for an unknown argument"
[ "$(docked_icons)" -eq 1 ] || fail "an unknown argument gave another icon"

# Killed without a chance to clean up: its socket stays behind.
socket=$(find "$XDG_RUNTIME_DIR" -name 'velmarindo-*' -type s | head -1)
[ -n "$socket" ] || fail "the running program has no socket in $XDG_RUNTIME_DIR"
kill -9 "$app_pid"
wait "$app_pid" 2>/dev/null
wait_for 10 bash -c '! xwininfo -root -tree | grep -q "(\"velmarindo\" \"Velmarindo\")"' ||
    fail "the killed program's windows stayed"
[ -S "$socket" ] || fail "the killed program left no socket, nothing stale to test"
start_program "$program"
wait_for_icon
wait_for 10 contacts_window || fail "after a kill the next start showed no contacts window"
second_start "after the stale socket" 0
sleep 0.5
[ "$(docked_icons)" -eq 1 ] || fail "$(docked_icons) icons after the start over a stale socket"

(cd "$work/app" && exec timeout 20 ./velmarindo --beenden >"$work/second.log" 2>&1) ||
    fail "--beenden ended with $?"
wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "--beenden did not end the running program"
wait "$app_pid"
[ $? -eq 0 ] || fail "the program ended by --beenden with another status than 0"
(cd "$work/app" && exec timeout 20 ./velmarindo --beenden >"$work/second.log" 2>&1) ||
    fail "--beenden without a running program ended with $?"
[ "$(docked_icons)" -eq 0 ] || fail "--beenden without a running program started one"
echo "--beenden ended the running program; without one it started nothing"
start_program "$program"
wait_for_icon

# Another data folder: another program, with its own icon.
mkdir -p "$work/other/data"
"$mkdb" "$work/other/data/database" >/dev/null || fail "no second database could be made"
cp "$program" "$work/other/velmarindo"
(cd "$work/other" && exec ./velmarindo >"$work/other.log" 2>&1) &
other_pid=$!
pids+=("$other_pid")
wait_for 15 bash -c "[ \$(xwininfo -root -tree | grep -c '\"Velmarindo\": (\"velmarindo\" \"Velmarindo\")') -ge 2 ]" ||
    fail "a program of another data folder did not start beside the first"
kill -0 "$other_pid" 2>/dev/null || fail "the program of another data folder has ended"
kill "$other_pid"
wait "$other_pid" 2>/dev/null
echo "another data folder ran a program of its own"

# The X server goes away under the program with the ToDo window and the modal About window
# open (a logout): the toolkit ends the program, which must not crash on its way out.
second_start "--todo before the end of the display" 0 --todo
wait_for 10 todo_window || fail "--todo showed no ToDo window"
open_menu
xdotool key Up Up Return
wait_for 5 bash -c "xwininfo -root -tree | grep -q '272x313'" || fail "Info showed no About window"
kill "${pids[0]}"
wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program lived on without its display"
wait "$app_pid"
status=$?
sed 's/^/program: /' "$work/program.log"
[ "$status" -lt 128 ] || fail "the program died of signal $((status - 128)) when its display went"
[ "$status" -eq 1 ] || fail "the program ended with $status when its display went, not 1"
echo "the display went away and the program ended with status 1"
exit 0
