#!/usr/bin/env bash
# A real screen reader on the contacts window: Orca on a private session bus with its own
# accessibility bus and under Xvfb, its settings in the work folder, its speech taken from
# its debug log (no speech server needed). Keys from xdotool; what is checked are the
# program's own words as Orca speaks them (Orca's role names are its own business):
# Bearbeiten with the mode said, a stepper saying its new value, Escape saying what
# happened, and push buttons without key names after them.
#   desktop_orca.sh <velmarindo-a11y-host> <output folder> <mkdb>
set -u

host=$1
out=$2
mkdb=$3

. "$(dirname "$0")/desktop_lib.sh"
on_private_bus "$@"
begin_test Xvfb xdotool orca /usr/libexec/at-spi-bus-launcher
start_display
watchdog 110

# Orca keeps its settings under the home folder: the test's own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
start_a11y_bus
export XDG_RUNTIME_DIR=$work/run
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb

mkdir -p "$work/app/data"
"$mkdb" --demo 40 "$work/app/data/database" >/dev/null || fail "no demo database"

speech=$work/orca.log
orca --debug-file="$speech" >"$work/orca.out" 2>&1 &
orca_pid=$!
pids+=("$orca_pid")
# Orca writes its log in blocks: it is read once Orca has ended. Ready is when it is on the
# accessibility bus as an application.
/usr/bin/python3 -c "import sys; sys.path.insert(0, '$here'); import a11y_tree; a11y_tree.application('orca', 30)" ||
    fail "Orca did not start: $(tail -5 "$work/orca.out")"
sleep 2

"$host" "$work/app" contacts >"$work/host.log" 2>"$work/program.log" &
pids+=($!)
wait_for 10 bash -c 'xdotool search --onlyvisible --class velmarindo-a11y-host | grep -q .' ||
    fail "the contacts window did not show"
read -r wid < <(xdotool search --onlyvisible --class velmarindo-a11y-host | tail -1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + WIDTH - 3)) $((Y + HEIGHT - 3))
sleep 2

# The keys, each given time to be spoken; a mark in the program's log for each step.
keys() {
    local k
    for k in "$@"; do
        xdotool key "$k"
        sleep 0.8
    done
}
# From the list: Shift+Tab four times to Bearbeiten (the letter column is one stop).
keys shift+Tab shift+Tab shift+Tab shift+Tab space Tab Tab Tab Tab space Escape
sleep 1
kill -TERM "$orca_pid"
wait_for 15 bash -c "! kill -0 $orca_pid 2>/dev/null" || fail "Orca did not end"
grep -a 'SPEECH OUTPUT:' "$speech" | sed -E "s/^.*SPEECH OUTPUT: '//; s/' ?\{'established.*$//" \
    >"$out/desktop_orca_speech.txt"
echo "Orca's speech: $out/desktop_orca_speech.txt"

# What must have been said, in this order (extended regular expressions, whole lines).
expected=(
    "Bearbeiten [^.]+\\."                       # the button, without key names
    "Vorname [^.]+\\."                          # Space on it: the first field ...
    "Kontakt bearbeiten: Übernehmen speichert.*" # ... and the mode
    "Jahr \\+ 1 [^.]+\\."                       # four Tabs on: the stepper
    "Geburtsjahr [0-9]{4}\\."                    # its description, the value
    ".*Geburtsjahr [0-9]{4}\\."                  # Space: the new value, announced
    ".*Änderungen verworfen\\."                  # Escape: what happened
)
line=0
for e in "${expected[@]}"; do
    found=$(tail -n +$((line + 1)) "$out/desktop_orca_speech.txt" | grep -anxE "$e" | head -1 | cut -d: -f1)
    [ -n "$found" ] || fail "Orca did not say /$e/ after line $line: $(tail -n +$((line + 1)) "$out/desktop_orca_speech.txt" | tr '\n' '|')"
    line=$((line + found))
    echo "said (line $line): $(sed -n "${line}p" "$out/desktop_orca_speech.txt")"
done
# No key names after a push button (German "Eingabe", English "Space", "Enter").
grep -aE " (Eingabe|Space|Enter|Leertaste)\\.$" "$out/desktop_orca_speech.txt" &&
    fail "a push button is said with key names"
exit 0
