#!/usr/bin/env bash
# Runs the program on a Wayland desktop, weston's headless backend, with nobody choosing a
# platform, on a private session bus with our StatusNotifierItem watcher as the tray:
# with Xwayland it is an X11 client there, its contacts window found on Xwayland's display
# and centred on the screen, unless -platform wayland was given; without Xwayland it starts
# all the same as a Wayland client, registers its tray item, shows the contacts window and
# opens the tray menu from the item (seen in the compositor's screenshots), without
# reaching for X11-only facilities; and on weston with a pointer (its X11 backend on a
# virtual X display) a drag on the background moves its window through the compositor.
# No drag under Xwayland: the headless backend has no input devices (Xwayland there ends
# on the first faked pointer event), and weston's own X11 window manager keeps a mapped
# window where it is when the client moves it. The X11 drag is shown on a real X server
# (desktop_drag.sh).
#   desktop_wayland.sh <velmarindo> <output folder> <mkdb> <sni host>
set -u

if [ -z "${VELMARINDO_PRIVATE_BUS:-}" ]; then
    if ! command -v dbus-run-session >/dev/null 2>&1; then
        echo "FAIL: dbus-run-session is not installed (scripts/deps.sh installs it)"
        exit 1
    fi
    VELMARINDO_PRIVATE_BUS=1 exec dbus-run-session -- bash "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
fi

program=$1
out=$2
mkdb=$3
host=$4

. "$(dirname "$0")/desktop_lib.sh"
begin_test weston Xwayland Xvfb weston-screenshooter xdotool "$host"
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
    fail "Qt's Wayland plugin is not installed (qt6-wayland)"
watchdog 100
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$host" watch >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 grep -qx watching "$work/watcher.log" || fail "the watcher did not start: $(cat "$work/watcher.log")"
mkdir -p "$work/app/data"
"$mkdb" "$work/app/data/database" >/dev/null || fail "no database could be made"

# start_weston <name> [--xwayland]: a headless compositor of 1024 x 768 on its own socket;
# its screenshots need the pixman renderer and --debug.
start_weston() {
    local name=$1
    shift
    weston --backend=headless-backend.so --use-pixman --debug --idle-time=0 \
        --width=1024 --height=768 --socket="$name" "$@" >"$work/$name.log" 2>&1 &
    weston_pid=$!
    pids+=("$weston_pid")
    wait_for 10 test -S "$XDG_RUNTIME_DIR/$name" || fail "weston did not start: $(cat "$work/$name.log")"
}

stop() {
    kill "$1" 2>/dev/null
    wait_for 5 bash -c "! kill -0 $1 2>/dev/null" || kill -9 "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

# --- with Xwayland: an X11 client ---
start_weston wayland-x --xwayland
wait_for 10 grep -q 'xserver listening on display' "$work/wayland-x.log" ||
    fail "weston started no Xwayland: $(cat "$work/wayland-x.log")"
xdisplay=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/wayland-x.log" | head -1)
echo "weston with Xwayland on $xdisplay"
(cd "$work/app" && cp "$program" velmarindo &&
    exec env WAYLAND_DISPLAY=wayland-x DISPLAY="$xdisplay" ./velmarindo >"$work/program.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")

export DISPLAY=$xdisplay
wait_for 20 xdotool search --name '^Kontaktverwaltung$' ||
    fail "no contacts window on Xwayland's display: the program is no X11 client there"
contacts_on_x() { xwininfo -root -tree | grep '"Kontaktverwaltung": ("velmarindo" "Velmarindo")' | geometry; }
wait_for 10 contacts_on_x || fail "the contacts window is not the program's X11 window"
sleep 1
read -r w h x y < <(contacts_on_x)
echo "contacts window on X11 ${w}x${h}+${x}+${y}"
[ "$w" -eq 513 ] && [ "$h" -eq 540 ] || fail "the contacts window is ${w}x${h}, not 513x540"
dx=$((x + w / 2 - 512)) dy=$((y + h / 2 - 384))
[ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] || fail "the contacts window is not centred on the screen"
wait_for 10 grep -q '^registered ' "$work/watcher.log" || fail "no tray item registered"
WAYLAND_DISPLAY=wayland-x bash -c "cd '$out' && rm -f wayland-screenshot-*.png && weston-screenshooter" ||
    fail "no screenshot"
mv "$out"/wayland-screenshot-*.png "$out/desktop_wayland_xwayland.png"
stop "$app_pid"
wait_for 5 grep -q '^unregistered ' "$work/watcher.log" || fail "the tray item stayed"

# A platform chosen by the user is kept: with -platform wayland it is a Wayland client
# although Xwayland is there.
(cd "$work/app" &&
    exec env WAYLAND_DISPLAY=wayland-x DISPLAY="$xdisplay" ./velmarindo -platform wayland \
        >"$work/program.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")
wait_for 15 bash -c "[ \$(grep -c '^registered ' '$work/watcher.log') -ge 2 ]" ||
    fail "with -platform wayland the program registered no tray item"
sleep 2
xdotool search --name '^Kontaktverwaltung$' >/dev/null && fail "with -platform wayland the program is an X11 client"
kill -0 "$app_pid" 2>/dev/null || fail "with -platform wayland the program ended"
stop "$app_pid"
wait_for 5 bash -c "[ \$(grep -c '^unregistered ' '$work/watcher.log') -ge 2 ]" || fail "the tray item stayed"
stop "$weston_pid"
unset DISPLAY

# --- without Xwayland: a Wayland client ---
start_weston wayland-only
(cd "$work/app" && exec env WAYLAND_DISPLAY=wayland-only ./velmarindo >"$work/program.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")
wait_for 15 bash -c "[ \$(grep -c '^registered ' '$work/watcher.log') -ge 3 ]" ||
    fail "the program registered no tray item as a Wayland client"
# The window colour fills (most of) a contacts window on the compositor's screen.
blue_pixels() {
    rm -f "$out"/wayland-screenshot-*.png
    (cd "$out" && WAYLAND_DISPLAY=wayland-only weston-screenshooter) >/dev/null 2>&1 || return 1
    mv "$out"/wayland-screenshot-*.png "$out/desktop_wayland_native.png"
    n=$(convert "$out/desktop_wayland_native.png" -fill black +opaque 'rgb(100,135,220)' \
        -fill white -opaque 'rgb(100,135,220)' -colorspace Gray -format '%[fx:int(mean*w*h)]' info:)
    echo "$n"
    [ "$n" -gt 100000 ]
}
wait_for 15 blue_pixels || fail "no contacts window on the screen: $(blue_pixels) pixels of its colour"
echo "pixels of the window colour: $(blue_pixels)"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"

# The tray item opens the menu as a Wayland client too: what changed on the screen (below
# the panel with its clock) is the menu, with its ten lines.
item=$(sed -n 's/^registered //p' "$work/watcher.log" | tail -1)
below_panel() { convert "$1" -crop 1024x736+0+32 +repage "$2"; }
below_panel "$out/desktop_wayland_native.png" "$work/before.png"
"$host" activate "$item" 100 100 || fail "Activate on the item was not taken"
menu_geometry() {
    rm -f "$out"/wayland-screenshot-*.png
    (cd "$out" && WAYLAND_DISPLAY=wayland-only weston-screenshooter) >/dev/null 2>&1 || return 1
    mv "$out"/wayland-screenshot-*.png "$out/desktop_wayland_menu.png"
    below_panel "$out/desktop_wayland_menu.png" "$work/after.png"
    convert "$work/before.png" "$work/after.png" -compose difference -composite \
        -threshold 0 -trim -format '%w %h %X %Y' info: | awk '$1 > 50 && $2 > 100' | grep .
}
wait_for 10 menu_geometry || fail "Activate opened no menu on the Wayland screen"
read -r mw mh mx my < <(menu_geometry)
echo "menu ${mw}x${mh}${mx}${my}"
rows=$(convert "$work/after.png" -crop "${mw}x${mh}${mx}${my}" +repage -colorspace Gray -depth 8 txt:- |
    awk -v lo=4 -v hi=$((mw - 4)) -v rows="$mh" -f "$here/menu_rows.awk")
echo "menu lines: $rows"
[ "$rows" = DDDDDDDESE ] || fail "the menu on the Wayland screen shows $rows, not DDDDDDDESE"
grep -q 'systemTrayWindowChanged' "$work/program.log" && fail "the tray code used an X11-only signal"
grep -qi 'xcb' "$work/program.log" && fail "the program reached for X11: $(cat "$work/program.log")"
stop "$app_pid"
stop "$weston_pid"

# --- a background drag handed to the compositor ---
# Weston's X11 backend on a virtual X display is a weston with a pointer: xdotool's moves
# there reach it (relative ones; it reads them as deltas). The program stays a Wayland
# client: it is started without DISPLAY.
start_display
weston --backend=x11-backend.so --use-pixman --debug --idle-time=0 --width=1024 --height=768 \
    --socket=wayland-input >"$work/wayland-input.log" 2>&1 &
weston_pid=$!
pids+=("$weston_pid")
wait_for 10 test -S "$XDG_RUNTIME_DIR/wayland-input" || fail "weston did not start: $(cat "$work/wayland-input.log")"
(cd "$work/app" && exec env -u DISPLAY WAYLAND_DISPLAY=wayland-input ./velmarindo >"$work/program.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")
wait_for 15 bash -c "[ \$(grep -c '^registered ' '$work/watcher.log') -ge 4 ]" ||
    fail "the program registered no tray item on weston with a pointer"

# window_box: "W H X Y" of the window colour on the compositor's screen.
window_box() {
    rm -f "$out"/wayland-screenshot-*.png
    (cd "$out" && WAYLAND_DISPLAY=wayland-input weston-screenshooter) >/dev/null 2>&1 || return 1
    mv "$out"/wayland-screenshot-*.png "$out/desktop_wayland_drag.png"
    convert "$out/desktop_wayland_drag.png" -fill black +opaque 'rgb(100,135,220)' \
        -fill white -opaque 'rgb(100,135,220)' -trim -format '%w %h %X %Y' info: |
        tr -d '+' | awk '$1 > 400 && $2 > 400' | grep .
}
wait_for 15 window_box || fail "no contacts window on weston with a pointer"
sleep 1
read -r w h x0 y0 < <(window_box)
echo "contacts window ${w}x${h} at $x0,$y0"

# relative_to <x> <y>: the pointer from the top left corner, where both sides clamp it.
relative_to() {
    local i
    xdotool mousemove_relative -- -3000 -3000
    sleep 0.2
    for i in 1 2 3 4 5 6 7 8 9 10; do
        xdotool mousemove_relative -- $(($1 * i / 10 - $1 * (i - 1) / 10)) $(($2 * i / 10 - $2 * (i - 1) / 10))
        sleep 0.05
    done
}
relative_to $((x0 + 400)) $((y0 + 8)) # the background right of the title
sleep 0.3
xdotool mousedown 1
sleep 0.2
for i in 1 2 3 4 5; do
    xdotool mousemove_relative -- -24 12
    sleep 0.1
done
xdotool mouseup 1
sleep 0.5
moved() {
    read -r _ _ x1 y1 < <(window_box) && [ "$x1" -eq $((x0 - 120)) ] && [ "$y1" -eq $((y0 + 60)) ]
}
wait_for 5 moved || fail "a drag by -120,60 on the background moved the window to $(window_box)"
echo "a background drag moved the window by -120,60"
stop "$app_pid"
echo "the program runs on X11 with Xwayland and as a Wayland client without"
exit 0
