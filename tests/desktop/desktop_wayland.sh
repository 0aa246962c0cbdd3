#!/usr/bin/env bash
# Runs the program on Wayland desktops with nobody choosing a platform, on a private session
# bus with our StatusNotifierItem watcher as the tray. On weston's headless backend: with
# Xwayland it is an X11 client there, its contacts window found on Xwayland's display and
# centred on the screen, unless -platform wayland was given; without Xwayland it starts all
# the same as a Wayland client, registers its tray item, shows the contacts window and
# opens the tray menu from the item (seen in the compositor's screenshots), without
# reaching for X11-only facilities. The headless backend has no input devices (Xwayland
# there ends on the first faked pointer event), so the drags run on weston's X11 backend on
# a virtual X display, whose pointer xdotool drives: with Xwayland the program is an X11
# client on Xwayland's display, and a left drag on the background moves its window by the
# pointer's way (its X11 position and the compositor's screenshot), twice, while a right
# drag and a drag from a label-button do not, and a click still closes it afterwards; as a
# Wayland client on the same compositor the drag moves it too. Weston's own X11 window
# manager ignores a client that moves its mapped window itself; the program hands it the
# drag instead.
#   desktop_wayland.sh <velmarindo> <output folder> <mkdb> <sni host>
set -u

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"

program=$1
out=$2
mkdb=$3
host=$4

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

# --- with a pointer: a background drag moves the window ---
# Weston's X11 backend on a virtual X display is a weston with a pointer: xdotool's moves on
# that outer display reach it (it reads them as deltas, so every drag first takes the
# pointer to the top left corner, where both sides clamp it). With Xwayland the program is
# an X11 client of the compositor's own window manager, which keeps a window where it is
# when the client moves it itself; the drag is handed to it instead (_NET_WM_MOVERESIZE).
start_display
outer=$DISPLAY
unset DISPLAY
DISPLAY=$outer weston --backend=x11-backend.so --use-pixman --debug --idle-time=0 \
    --width=1024 --height=768 --socket=wayland-input --xwayland >"$work/wayland-input.log" 2>&1 &
weston_pid=$!
pids+=("$weston_pid")
wait_for 10 test -S "$XDG_RUNTIME_DIR/wayland-input" || fail "weston did not start: $(cat "$work/wayland-input.log")"
wait_for 10 grep -q 'xserver listening on display' "$work/wayland-input.log" ||
    fail "weston with a pointer started no Xwayland: $(cat "$work/wayland-input.log")"
xdisplay=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/wayland-input.log" | head -1)
echo "weston with a pointer on $outer, its Xwayland on $xdisplay"

# window_box <screenshot>: "W H X Y" of the window colour on the compositor's screen.
window_box() {
    rm -f "$out"/wayland-screenshot-*.png
    (cd "$out" && WAYLAND_DISPLAY=wayland-input weston-screenshooter) >/dev/null 2>&1 || return 1
    mv "$out"/wayland-screenshot-*.png "$out/$1"
    convert "$out/$1" -fill black +opaque 'rgb(100,135,220)' \
        -fill white -opaque 'rgb(100,135,220)' -trim -format '%w %h %X %Y' info: |
        tr -d '+' | awk '$1 > 400 && $2 > 400' | grep .
}

# relative_to <x> <y>: the pointer from the top left corner of the screen to x, y.
relative_to() {
    local i
    DISPLAY=$outer xdotool mousemove_relative -- -3000 -3000
    sleep 0.2
    for i in 1 2 3 4 5 6 7 8 9 10; do
        DISPLAY=$outer xdotool mousemove_relative -- \
            $(($1 * i / 10 - $1 * (i - 1) / 10)) $(($2 * i / 10 - $2 * (i - 1) / 10))
        sleep 0.05
    done
    sleep 0.3
}

# drag <button> <x> <y> (on the screen) <dx> <dy>: press, move in five steps, release.
drag() {
    local i
    relative_to "$2" "$3"
    DISPLAY=$outer xdotool mousedown "$1"
    sleep 0.2
    for i in 1 2 3 4 5; do
        DISPLAY=$outer xdotool mousemove_relative -- $(($4 / 5)) $(($5 / 5))
        sleep 0.1
    done
    DISPLAY=$outer xdotool mouseup "$1"
    sleep 0.5
}

(cd "$work/app" &&
    exec env WAYLAND_DISPLAY=wayland-input DISPLAY="$xdisplay" ./velmarindo >"$work/program.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")
export DISPLAY=$xdisplay
wait_for 20 xdotool search --name '^Kontaktverwaltung$' ||
    fail "no contacts window on Xwayland's display $xdisplay: the program is no X11 client there"
wait_for 10 contacts_on_x || fail "the contacts window is not the program's X11 window"
wait_for 15 bash -c "[ \$(grep -c '^registered ' '$work/watcher.log') -ge 4 ]" ||
    fail "the program registered no tray item on weston with a pointer"
wait_for 15 window_box desktop_wayland_xdrag.png || fail "no contacts window on the screen"
sleep 1
read -r _ _ x0 y0 < <(contacts_on_x)
read -r _ _ sx0 sy0 < <(window_box desktop_wayland_xdrag.png)
echo "contacts window at $x0,$y0 on X11, at $sx0,$sy0 on the screen"

drag 1 $((x0 + 400)) $((y0 + 8)) -120 60 # the background right of the title
x_at() { read -r _ _ x1 y1 < <(contacts_on_x) && [ "$x1" -eq "$1" ] && [ "$y1" -eq "$2" ]; }
x_pos() { contacts_on_x | awk '{print $3 "," $4}'; }
wait_for 5 x_at $((x0 - 120)) $((y0 + 60)) ||
    fail "a left drag by -120,60 moved the X11 window from $x0,$y0 to $(x_pos)"
read -r _ _ sx1 sy1 < <(window_box desktop_wayland_xdrag.png)
[ "$sx1" -eq $((sx0 - 120)) ] && [ "$sy1" -eq $((sy0 + 60)) ] ||
    fail "after a left drag by -120,60 the window is at $sx1,$sy1 on the screen, not $((sx0 - 120)),$((sy0 + 60))"
echo "a left drag on the background moved the X11 window by -120,60, on the screen too"
x0=$((x0 - 120)) y0=$((y0 + 60))
drag 1 $((x0 + 400)) $((y0 + 8)) 80 -40 # once more, from where it was left
wait_for 5 x_at $((x0 + 80)) $((y0 - 40)) ||
    fail "a second left drag by 80,-40 moved the X11 window from $x0,$y0 to $(x_pos)"
x0=$((x0 + 80)) y0=$((y0 - 40))

# Neither the right button nor a press on a label-button ("Neu") moves it.
drag 3 $((x0 + 400)) $((y0 + 8)) 80 40
x_at "$x0" "$y0" || fail "a right drag moved the X11 window from $x0,$y0 to $(x_pos)"
drag 1 $((x0 + 56)) $((y0 + 496)) 80 -40
x_at "$x0" "$y0" || fail "a drag from a label-button moved the X11 window from $x0,$y0 to $(x_pos)"
echo "right drags and drags from a label-button leave it where it is"

# The window still takes clicks after the window manager's moves: the cross closes it.
relative_to $((x0 + 497)) $((y0 + 17))
DISPLAY=$outer xdotool click 1
wait_for 5 bash -c "! xdotool search --onlyvisible --name '^Kontaktverwaltung$'" ||
    fail "after the drags a click on the cross did not close the contacts window"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
stop "$app_pid"
wait_for 5 bash -c "[ \$(grep -c '^unregistered ' '$work/watcher.log') -ge 4 ]" || fail "the tray item stayed"
unset DISPLAY

# As a Wayland client on the same compositor (started without DISPLAY) the drag is the
# compositor's too.
(cd "$work/app" && exec env WAYLAND_DISPLAY=wayland-input ./velmarindo >"$work/program.log" 2>&1) &
app_pid=$!
pids+=("$app_pid")
wait_for 15 bash -c "[ \$(grep -c '^registered ' '$work/watcher.log') -ge 5 ]" ||
    fail "the program registered no tray item as a Wayland client on weston with a pointer"
wait_for 15 window_box desktop_wayland_drag.png || fail "no contacts window on weston with a pointer"
sleep 1
read -r w h x0 y0 < <(window_box desktop_wayland_drag.png)
echo "contacts window ${w}x${h} at $x0,$y0"
drag 1 $((x0 + 400)) $((y0 + 8)) -120 60 # the background right of the title
moved() {
    read -r _ _ x1 y1 < <(window_box desktop_wayland_drag.png) &&
        [ "$x1" -eq $((x0 - 120)) ] && [ "$y1" -eq $((y0 + 60)) ]
}
wait_for 5 moved || fail "a drag by -120,60 on the background moved the window to $(window_box desktop_wayland_drag.png)"
echo "a background drag moved the Wayland window by -120,60"
grep -qi 'xcb' "$work/program.log" && fail "the program reached for X11: $(cat "$work/program.log")"
stop "$app_pid"
echo "the program runs on X11 with Xwayland and as a Wayland client without; both drag"
exit 0
