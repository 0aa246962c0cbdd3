#!/usr/bin/env bash
# Runs the program on a virtual X display with an XEmbed tray and drives it as a person
# would: the icon docks, a click opens the tray menu with its ten lines and their states,
# "Info" shows the About window, the menu still opens while it is shown, a click closes
# it, and "Velmarindo beenden" ends the program and takes the icon away. Screenshots land in the output folder.
#   desktop_tray.sh <velmarindo> <output folder> <contacts window built: yes|no> [<mkdb>]
set -u

program=$1
out=$2
contacts=$3
mkdb=${4:-}

# Without a display server, a tray host or a way to drive them there is nothing to run.
for tool in Xvfb trayer xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
# These come with the same set of packages (scripts/deps.sh); missing, they are a fault.
for tool in xwininfo import convert; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "FAIL: $tool is not installed (x11-utils, imagemagick)"
        exit 1
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    sleep 0.2
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL: $*"
    [ -n "${DISPLAY:-}" ] && xwininfo -root -tree 2>/dev/null | head -40
    [ -f "$work/program.log" ] && sed 's/^/program: /' "$work/program.log"
    exit 1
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

# A free display, from :90 upwards.
display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        display=":$n"
        break
    fi
done
[ -n "$display" ] || fail "no free X display number"
export DISPLAY=$display
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 xwininfo -root || fail "Xvfb did not start"

trayer --edge bottom --align right --widthtype pixel --width 200 --height 32 \
    >"$work/trayer.log" 2>&1 &
pids+=($!)
panel_line() { xwininfo -root -tree | grep -m1 '"panel": ("panel" "trayer")'; }
wait_for 10 panel_line || fail "trayer shows no panel"

# A fresh copy beside a fresh data folder: the program finds its data beside itself.
mkdir -p "$work/app/data"
cp "$program" "$work/app/velmarindo"
if [ -f "$(dirname "$program")/data/database" ]; then
    cp "$(dirname "$program")/data/database" "$work/app/data/database"
elif [ -n "$mkdb" ]; then
    "$mkdb" "$work/app/data/database" >/dev/null || fail "no database could be made"
fi

(cd "$work/app" && exec ./velmarindo >"$work/program.log" 2>&1) &
app_pid=$!
pids+=($app_pid)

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
wait_for 15 icon_geometry || fail "the icon did not dock in the tray"
read -r iw ih ix iy < <(icon_geometry)
icon_x=$((ix + iw / 2))
icon_y=$((iy + ih / 2))
echo "icon docked at ${iw}x${ih}+${ix}+${iy}"

# The program's top-level windows that are on the screen, as "id W H X Y override".
visible_windows() {
    xwininfo -root -children | grep '("velmarindo" "Velmarindo")' | awk '{print $1}' |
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
about_window() { visible_windows | awk '$6 == "no" && $2 == 272 && $3 == 313' | grep .; }
no_menu() { ! menu_window; }
no_about() { ! about_window; }

# Waits until the program's windows stop changing (start-up, database, list).
wait_for 10 bash -c "xwininfo -root -children | grep -q '(\"velmarindo\" \"Velmarindo\")'"
sleep 1

# Resting over the icon shows no tooltip: the record's tip is empty.
xdotool mousemove "$icon_x" "$icon_y"
sleep 1.5
tooltip() { visible_windows | awk '$6 == "yes"' | grep .; }
if tooltip; then fail "resting over the icon showed a window: $(tooltip)"; fi
xdotool mousemove 10 10

open_menu() {
    xdotool mousemove "$icon_x" "$icon_y" click 1
    wait_for 5 menu_window || fail "a click on the icon opened no menu"
    # Away from the entries, so that none is highlighted in the screenshot.
    xdotool mousemove 10 10
    sleep 0.5
}

open_menu
read -r menu_id mw mh mx my _ < <(menu_window)
echo "menu ${mw}x${mh}+${mx}+${my}"
import -window root "$out/desktop_menu.png"
if [ "$contacts" = yes ]; then
    expected=DDDDDDDESE  # the contacts window is open: only Info and the exit entry
else
    expected=EDDDDDDESE
fi
rows=$(convert "$out/desktop_menu.png" -crop "${mw}x${mh}+${mx}+${my}" +repage \
    -colorspace Gray -depth 8 txt:- |
    awk -v lo=4 -v hi=$((mw - 4)) -v rows="$mh" -f "$(dirname "$0")/menu_rows.awk")
echo "menu lines: $rows"
[ "$rows" = "$expected" ] || fail "menu lines $rows, expected $expected"

xdotool key Escape
wait_for 5 no_menu || fail "Escape did not close the menu"

# Any click opens the menu: the right and the middle button, and a double click, which
# leaves it open.
for click in "click 3" "click 2" "click --repeat 2 --delay 80 1"; do
    # shellcheck disable=SC2086
    xdotool mousemove "$icon_x" "$icon_y" $click
    sleep 1
    menu_window >/dev/null || fail "xdotool $click on the icon left no menu open"
    xdotool key Escape
    wait_for 5 no_menu || fail "Escape did not close the menu"
done

open_menu
# "Info": the last entry but two; the About window comes up.
xdotool key Up Up Return
wait_for 5 about_window || fail "Info showed no About window"
wait_for 5 no_menu || fail "the menu stayed open"
read -r about_id aw ah ax ay _ < <(about_window)
echo "About ${aw}x${ah}+${ax}+${ay}"
# In the middle of the screen (1024 x 768).
centre_x=$((ax + aw / 2 - 512))
centre_y=$((ay + ah / 2 - 384))
[ "${centre_x#-}" -le 2 ] && [ "${centre_y#-}" -le 2 ] || fail "the About window is not centred"
sleep 0.5
import -window root "$out/desktop_about.png"
convert "$out/desktop_about.png" -crop "${aw}x${ah}+${ax}+${ay}" +repage \
    "$out/desktop_about_window.png"

# The tray stays usable meanwhile: the menu opens over the modal window, "Info" shows the
# same About window again, and Escape closes the menu alone.
open_menu
xdotool key Up Up Return
wait_for 5 no_menu || fail "the menu stayed open over the About window"
sleep 0.3
[ "$(about_window | wc -l)" -eq 1 ] || fail "Info again gave not the one About window"
open_menu
xdotool key Escape
wait_for 5 no_menu || fail "Escape did not close the menu"
about_window >/dev/null || fail "the About window closed with the menu"

# A click on the notice closes it.
xdotool mousemove $((ax + aw / 2)) $((ay + 200)) click 1
wait_for 5 no_about || fail "a click on the notice did not close the About window"

# "Velmarindo beenden": the last entry.
open_menu
xdotool key Up Return
wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end"
wait "$app_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
wait_for 5 bash -c '! xwininfo -root -tree | grep -q "(\"velmarindo\" \"Velmarindo\")"' ||
    fail "the icon stayed in the tray"
echo "the program ended and its icon is gone"
exit 0
