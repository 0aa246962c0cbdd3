# shellcheck shell=bash
# Shared by the desktop scripts (sourced, not run): a virtual X display with an XEmbed tray,
# the program started from a fresh folder, and the ways to find its icon, its menu and its
# windows. Every wait is bounded; whatever the scripts started is stopped on every exit.
# The sourcing script sets out, the folder for the screenshots.

# on_private_bus "$@": runs the sourcing script again on a session bus of its own (once),
# so that no desktop's bus and no other test's watcher is seen.
on_private_bus() {
    [ -n "${VELMARINDO_PRIVATE_BUS:-}" ] && return 0
    if ! command -v dbus-run-session >/dev/null 2>&1; then
        echo "FAIL: dbus-run-session is not installed (scripts/deps.sh installs it)"
        exit 1
    fi
    # What the bus starts (the accessibility bus, dconf) keeps its files in a runtime folder
    # of the test's own too, removed afterwards.
    local runtime status
    runtime=$(mktemp -d)
    chmod 700 "$runtime"
    XDG_RUNTIME_DIR=$runtime VELMARINDO_PRIVATE_BUS=1 dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
    status=$?
    rm -rf "$runtime"
    exit "$status"
}

# begin_test <tool...>: fails when one of the tools is missing (scripts/deps.sh installs
# them all). Then sets up the work folder and the cleanup.
begin_test() {
    local tool
    for tool in "$@" xwininfo import convert; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "FAIL: $tool is not installed (scripts/deps.sh installs it)"
            exit 1
        fi
    done
    work=$(mktemp -d)
    # The program's socket goes there, not into the user's runtime folder.
    export XDG_RUNTIME_DIR=$work/xdg-runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    pids=()
    trap cleanup EXIT
    trap 'echo "FAIL: stopped by a signal"; exit 1' INT TERM
}

cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    sleep 0.2
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
    rm -rf "$work"
}

fail() {
    echo "FAIL: $*"
    [ -n "${DISPLAY:-}" ] && xwininfo -root -tree 2>/dev/null | head -40
    [ -f "$work/program.log" ] && sed 's/^/program: /' "$work/program.log"
    exit 1
}

# watchdog <seconds>: ends the script through its TERM trap (which cleans up) before the
# test driver's own timeout would kill it without one. A command stuck on the display would
# hold the trap back; taking the display away a little later frees it.
watchdog() {
    local limit=$1 display_pid=${pids[0]:-}
    (
        trap 'kill "$s" 2>/dev/null; exit 0' TERM
        sleep "$limit" >/dev/null 2>&1 &
        s=$!
        wait "$s"
        echo "FAIL: the script ran longer than $limit s"
        kill -TERM $$
        sleep 5 >/dev/null 2>&1 &
        s=$!
        wait "$s"
        [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null
    ) &
    pids+=($!)
}

# wait_for <seconds> <command...>: polls until the command succeeds.
wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -ge $end ] && return 1
        sleep 0.1
    done
}

# start_display: Xvfb on a display it picks itself (so that parallel runs never share one),
# without the reset when its last client goes: a program started right then could not connect.
start_display() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for 10 grep -q '[0-9]' "$work/display" || fail "Xvfb did not start"
    DISPLAY=:$(tr -dc '0-9' <"$work/display")
    export DISPLAY
    unset WAYLAND_DISPLAY
    wait_for 10 xwininfo -root || fail "Xvfb does not answer on $DISPLAY"
}

# start_desktop: the display with an XEmbed tray, trayer at the bottom right, and no
# session bus, so that the program finds no StatusNotifier tray there.
start_desktop() {
    start_display
    unset DBUS_SESSION_BUS_ADDRESS
    trayer --edge bottom --align right --widthtype pixel --width 200 --height 32 \
        >"$work/trayer.log" 2>&1 &
    pids+=($!)
    wait_for 10 panel_line || fail "trayer shows no panel"
}
panel_line() { xwininfo -root -tree | grep -m1 '"panel": ("panel" "trayer")'; }

# start_program <velmarindo>: a fresh copy in $work/app, beside the data folder the caller
# has prepared in $work/app/data; sets app_pid.
start_program() {
    mkdir -p "$work/app/data"
    cp "$1" "$work/app/velmarindo"
    (cd "$work/app" && exec ./velmarindo >"$work/program.log" 2>&1) &
    app_pid=$!
    pids+=("$app_pid")
}

# Geometry "W H X Y" of a line of xwininfo -tree (size and absolute position).
geometry() { sed -E 's/.* ([0-9]+)x([0-9]+)[-+][-0-9]+[-+][-0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2 \3 \4/'; }

# The program's window docked inside the tray panel: "W H X Y".
icon_geometry() {
    local pw ph px py
    read -r pw ph px py < <(panel_line | geometry)
    xwininfo -root -tree | grep '("velmarindo" "Velmarindo")' | geometry |
        while read -r w h x y; do
            if [ "$x" -ge "$px" ] && [ "$y" -ge "$py" ] && [ $((x + w)) -le $((px + pw)) ] &&
                [ $((y + h)) -le $((py + ph)) ]; then
                echo "$w $h $x $y"
                return 0
            fi
        done | grep .
}

# wait_for_icon: sets icon_x, icon_y to the middle of the docked icon.
wait_for_icon() {
    local iw ih ix iy
    wait_for 15 icon_geometry || fail "the icon did not dock in the tray"
    read -r iw ih ix iy < <(icon_geometry)
    icon_x=$((ix + iw / 2))
    icon_y=$((iy + ih / 2))
    echo "icon docked at ${iw}x${ih}+${ix}+${iy}"
}

# The program's top-level windows that are on the screen, as "id W H X Y override": all of
# them, or those of one title.
visible_windows() { windows_matching '("velmarindo" "Velmarindo")'; }
titled_windows() { windows_matching "\"$1\": (\"velmarindo\" \"Velmarindo\")"; }
windows_matching() {
    local id info w h x y o
    xwininfo -root -children | grep -F "$1" | awk '{print $1}' |
        while read -r id; do
            info=$(xwininfo -id "$id" 2>/dev/null) || continue
            grep -q 'Map State: IsViewable' <<<"$info" || continue
            w=$(awk '/Width:/ {print $2}' <<<"$info")
            h=$(awk '/Height:/ {print $2}' <<<"$info")
            x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
            y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
            o=$(awk '/Override Redirect State:/ {print $4}' <<<"$info")
            echo "$id $w $h $x $y $o"
        done
}
menu_window() { visible_windows | awk '$6 == "yes" && $2 > 50 && $3 > 100' | grep .; }
no_menu() { ! menu_window; }

open_menu() {
    xdotool mousemove "$icon_x" "$icon_y" click 1
    wait_for 5 menu_window || fail "a click on the icon opened no menu"
    # Away from the entries, so that none is highlighted in the screenshot.
    xdotool mousemove 10 10
    sleep 0.5
}

# menu_lines <screenshot>: takes a screenshot of the open menu into the output folder and
# prints one letter per line of it (menu_rows.awk).
menu_lines() {
    local id mw mh mx my
    read -r id mw mh mx my _ < <(menu_window)
    echo "menu ${mw}x${mh}+${mx}+${my}" >&2
    import -window root "$out/$1"
    convert "$out/$1" -crop "${mw}x${mh}+${mx}+${my}" +repage -colorspace Gray -depth 8 txt:- |
        awk -v lo=4 -v hi=$((mw - 4)) -v rows="$mh" -f "$here/menu_rows.awk"
}

# check_menu <screenshot> <expected letters>: opens the menu, compares its lines, closes it.
check_menu() {
    local rows
    open_menu
    rows=$(menu_lines "$1")
    echo "menu lines: $rows"
    [ "$rows" = "$2" ] || fail "menu lines $rows, expected $2"
    xdotool key Escape
    wait_for 5 no_menu || fail "Escape did not close the menu"
}

# end_from_tray: "Velmarindo beenden", the last entry; the program ends with status 0 and
# takes its icon away.
end_from_tray() {
    local status
    open_menu
    xdotool key Up Return
    wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end"
    wait "$app_pid"
    status=$?
    [ "$status" -eq 0 ] || fail "the program ended with status $status"
    wait_for 5 bash -c '! xwininfo -root -tree | grep -q "(\"velmarindo\" \"Velmarindo\")"' ||
        fail "the icon stayed in the tray"
    echo "the program ended and its icon is gone"
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# start_a11y_bus: the accessibility bus of the private session, with its socket in the work
# folder (by default it lies in the home folder, where parallel runs would take each
# other's); then asked for, as a running screen reader would, so that it starts.
start_a11y_bus() {
    mkdir -p "$work/run"
    chmod 700 "$work/run"
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.UpdateActivationEnvironment \
        dict:string:string:"XDG_RUNTIME_DIR","$work/run" >/dev/null ||
        fail "the private session takes no environment for what it starts"
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null || fail "no accessibility bus on the private session"
}
