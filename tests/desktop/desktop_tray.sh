#!/usr/bin/env bash
# Runs the program on a virtual X display with an XEmbed tray and drives it as a person
# would: the icon docks, a click opens the tray menu with its ten lines and their states,
# "Info" shows the About window, the menu still opens while it is shown, a click closes
# it, and "Velmarindo beenden" ends the program and takes the icon away. Screenshots land in the output folder.
#   desktop_tray.sh <velmarindo> <output folder> <mkdb>
set -u

program=$1
out=$2
mkdb=$3

. "$(dirname "$0")/desktop_lib.sh"
begin_test Xvfb trayer xdotool
start_desktop
watchdog 100

# A fresh copy beside a fresh data folder: the program finds its data beside itself.
mkdir -p "$work/app/data"
"$mkdb" "$work/app/data/database" >/dev/null || fail "no database could be made"
start_program "$program"
wait_for_icon

about_window() { visible_windows | awk '$6 == "no" && $2 == 272 && $3 == 313' | grep .; }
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

expected=DDDDDDDESE  # the contacts window is open: only Info and the exit entry
open_menu
rows=$(menu_lines desktop_menu.png)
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
end_from_tray
exit 0
