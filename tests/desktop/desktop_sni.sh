#!/usr/bin/env bash
# Runs the program on a virtual X display without an XEmbed tray, on a private session bus
# with a StatusNotifierItem watcher and host of our own, as the panels of most desktops
# show tray icons: the item registers with its id, title and the drawn icon and no tooltip;
# Activate, ContextMenu and SecondaryActivate open the tray menu with its ten lines and
# their states; "Info" shows the About window, the menu still opens over it, and "Velmarindo
# beenden" chosen there ends the program and takes the item off the watcher. Screenshots
# land in the output folder.
#   desktop_sni.sh <velmarindo> <output folder> <mkdb> <sni host>
set -u

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"

program=$1
out=$2
mkdb=$3
host=$4

begin_test Xvfb xdotool "$host"
start_display
watchdog 100

"$host" watch >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for 10 grep -qx watching "$work/watcher.log" || fail "the watcher did not start: $(cat "$work/watcher.log")"

mkdir -p "$work/app/data"
"$mkdb" "$work/app/data/database" >/dev/null || fail "no database could be made"
start_program "$program"

wait_for 15 grep -q '^registered ' "$work/watcher.log" || fail "no item registered with the watcher"
item=$(sed -n 's/^registered //p' "$work/watcher.log" | head -1)
echo "item $item"
[ "$(grep -c '^registered ' "$work/watcher.log")" -eq 1 ] || fail "more than one item: $(cat "$work/watcher.log")"

# What a panel shows of the item: its id and title, the icon the program draws at both
# sizes, and an empty tooltip.
shown=$("$host" show "$item" 2>/dev/null)
echo "$shown" | sed 's/^/item: /'
for line in Id=Velmarindo Title=Velmarindo Status=Active "IconPixmap=16x16 drawn" \
    "IconPixmap=32x32 drawn" "ToolTip=|||0 pixmaps"; do
    grep -qxF "$line" <<<"$shown" || fail "the item does not show $line"
done
grep -q -- '!error=' <<<"$shown" && fail "the item lacks a property"
grep -q '^IconPixmap=.* other$' <<<"$shown" && fail "the item sends an icon the program does not draw"

about_window() { visible_windows | awk '$6 == "no" && $2 == 272 && $3 == 313' | grep .; }
no_about() { ! about_window; }

# Waits until the program's windows stop changing (start-up, database, list); the contacts
# window is the only one on the screen: no icon window of an XEmbed tray.
wait_for 10 titled_windows Kontaktverwaltung
sleep 1
[ "$(visible_windows | wc -l)" -eq 1 ] || fail "windows besides the contacts window: $(visible_windows)"

# click_item <method>: what the panel reports for a click on the item, at the pointer.
click_item() {
    xdotool mousemove 700 200
    "$host" "$1" "$item" 700 200 || fail "$1 on the item was not taken"
    wait_for 5 menu_window || fail "$1 on the item opened no menu"
    xdotool mousemove 10 10
    sleep 0.5
}

expected=DDDDDDDESE # the contacts window is open: only Info and the exit entry
for method in activate context secondary; do
    click_item "$method"
    rows=$(menu_lines "desktop_sni_menu_$method.png")
    echo "$method: menu lines $rows"
    [ "$rows" = "$expected" ] || fail "$method: menu lines $rows, expected $expected"
    xdotool key Escape
    wait_for 5 no_menu || fail "Escape did not close the menu"
done

# "Info", the last entry but two: the About window comes up, modal.
click_item activate
xdotool key Up Up Return
wait_for 5 about_window || fail "Info showed no About window"
wait_for 5 no_menu || fail "the menu stayed open"
sleep 0.5

# The item still opens the menu over it, with the same entries, and "Info" again gives the
# one About window.
click_item context
rows=$(menu_lines desktop_sni_menu_over_about.png)
echo "over the About window: menu lines $rows"
[ "$rows" = "$expected" ] || fail "over the About window: menu lines $rows, expected $expected"
xdotool key Up Up Return
wait_for 5 no_menu || fail "the menu stayed open over the About window"
sleep 0.3
[ "$(about_window | wc -l)" -eq 1 ] || fail "Info again gave not the one About window"

# "Velmarindo beenden" while the About window is shown ends the program, and the item
# leaves the watcher.
click_item activate
xdotool key Up Return
wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end"
wait "$app_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
wait_for 5 grep -qxF "unregistered $item" "$work/watcher.log" || fail "the item stayed with the watcher"
left=$("$host" items) || fail "the watcher does not answer"
[ -z "$left" ] || fail "the watcher still lists $left"
grep -q 'systemTrayWindowChanged' "$work/program.log" && fail "the tray code used an X11-only signal"
echo "the program ended and its item is gone"
exit 0
