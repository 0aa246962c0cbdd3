#!/usr/bin/env bash
# Each window of the program over the desktop's accessibility bus (AT-SPI, what screen
# readers use), on a private session bus with its own accessibility bus and under Xvfb:
# its accessible tree against the table of its controls, controls pressed through the bus
# and, in the contacts window, real keys from xdotool (desktop_a11y.py).
#   desktop_a11y.sh <velmarindo-a11y-host> <output folder> <mkdb>
set -u

host=$1
out=$2
mkdb=$3

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"
begin_test Xvfb xdotool /usr/libexec/at-spi-bus-launcher
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is not installed"
start_display
watchdog 150

# The accessibility bus starts on the first question for its address; Qt exports its
# windows to it only when asked to, as a running screen reader would.
start_a11y_bus
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb

mkdir -p "$work/app/data"
"$mkdb" --demo 40 "$work/app/data/database" >/dev/null || fail "no demo database"
printf '2004.06.01;Zahnarzt;false\r\n' >"$work/app/data/todo"

for window in contacts todo entry options about; do
    log=$work/$window.log
    : >"$log"
    "$host" "$work/app" "$window" >"$log" 2>"$work/program.log" &
    host_pid=$!
    pids+=("$host_pid")
    # The keys go to the window under the pointer.
    wait_for 10 bash -c 'xdotool search --onlyvisible --class velmarindo-a11y-host | grep -q .' ||
        fail "$window: the window did not show"
    read -r wid < <(xdotool search --onlyvisible --class velmarindo-a11y-host | tail -1)
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove $((X + WIDTH - 3)) $((Y + HEIGHT - 3))
    /usr/bin/python3 "$here/desktop_a11y.py" "$window" "$work/app" "$log" |
        tee "$out/desktop_a11y_$window.txt"
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "$window: see above"
    kill "$host_pid" 2>/dev/null
    wait "$host_pid" 2>/dev/null
done
exit 0
