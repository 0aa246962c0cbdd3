#!/usr/bin/env bash
# The contacts window as an X11 client on a plain X server without a window manager,
# dragged with the mouse: the left button on the background moves it one to one with the
# pointer, the right button and a press on a label-button do not. With a Wayland session
# in the environment the drag is offered to the window manager first; where none takes it,
# the window moves itself as before.
#   desktop_drag.sh <velmarindo> <output folder> <mkdb> <sni host>
set -u

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"

program=$1
out=$2
mkdb=$3
host=$4

begin_test Xvfb xdotool "$host"
start_display
unset XDG_SESSION_TYPE
watchdog 100

# A tray on the bus, so that the program starts without the no-tray notice.
"$host" watch >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 grep -qx watching "$work/watcher.log" || fail "the watcher did not start"
mkdir -p "$work/app/data"
"$mkdb" "$work/app/data/database" >/dev/null || fail "no database could be made"
start_program "$program"

contacts_at() { titled_windows Kontaktverwaltung | awk '{print $4, $5}' | grep .; }
wait_for 15 contacts_at || fail "the contacts window is not shown"
sleep 1
read -r x0 y0 < <(contacts_at)
echo "contacts window at $x0,$y0"

# drag <button> <from x> <from y> (in the window) <dx> <dy>: press, move in steps, release.
drag() {
    local button=$1 fx=$(($2 + x0)) fy=$(($3 + y0)) dx=$4 dy=$5 i
    xdotool mousemove "$fx" "$fy"
    sleep 0.2
    xdotool mousedown "$button"
    for i in 1 2 3 4 5; do
        xdotool mousemove $((fx + dx * i / 5)) $((fy + dy * i / 5))
        sleep 0.1
    done
    xdotool mouseup "$button"
    sleep 0.5
}

# The background right of the title, above its rule.
drag 1 400 8 -120 60
read -r x1 y1 < <(contacts_at)
echo "after a left drag by -120,60: $x1,$y1"
[ "$x1" -eq $((x0 - 120)) ] && [ "$y1" -eq $((y0 + 60)) ] ||
    fail "a left drag by -120,60 moved the window from $x0,$y0 to $x1,$y1"
import -window root "$out/desktop_drag.png"

x0=$x1 y0=$y1
drag 3 400 8 80 40
read -r x1 y1 < <(contacts_at)
[ "$x1" -eq "$x0" ] && [ "$y1" -eq "$y0" ] || fail "a right drag moved the window to $x1,$y1"

# "Neu", a label-button, takes its own mouse input.
drag 1 56 496 80 -40
read -r x1 y1 < <(contacts_at)
[ "$x1" -eq "$x0" ] && [ "$y1" -eq "$y0" ] || fail "a drag from a label-button moved the window to $x1,$y1"
echo "left drags on the background move the window, others do not"

kill "$app_pid"
wait "$app_pid"
export XDG_SESSION_TYPE=wayland
start_program "$program"
wait_for 15 contacts_at || fail "in a Wayland session the contacts window is not shown"
sleep 1
read -r x0 y0 < <(contacts_at)
drag 1 400 8 -120 60
read -r x1 y1 < <(contacts_at)
[ "$x1" -eq $((x0 - 120)) ] && [ "$y1" -eq $((y0 + 60)) ] ||
    fail "in a Wayland session without a window manager a left drag by -120,60 moved the window from $x0,$y0 to $x1,$y1"
echo "in a Wayland session without a window manager the window moves itself"
exit 0
