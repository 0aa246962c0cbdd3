#!/usr/bin/env bash
# The end of a desktop session, with a session manager of the test's own (XSMP, started
# here, reached through SESSION_MANAGER) and the ToDo window open while its file cannot be
# written (a folder stands in its place):
#  - a logout that allows no interaction gets its save answered as failed, shows nothing,
#    and the list is kept in todo.wiederherstellen beside the file;
#  - one that allows interaction (errors, any) gets the German message through a granted
#    interaction, which ends with the end called off, and the save answered as failed;
#  - the file put right, the save succeeds and the copy this run kept goes;
#  - Die ends the program at once, asking nothing, with the list in the copy; the next
#    start offers the copy back, and Ja makes it the ToDo file;
#  - the session manager going away under the program is no crash.
#   desktop_session.sh <velmarindo> <output folder> <mkdb> <xsmp manager>
set -u

program=$1
out=$2
mkdb=$3
manager=$4

. "$(dirname "$0")/desktop_lib.sh"
begin_test Xvfb trayer xdotool "$manager"
start_desktop
watchdog 150

export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
data=$work/app/data
todo=$data/todo
copy=$todo.wiederherstellen
mkdir -p "$data"
"$mkdb" "$data/database" >/dev/null || fail "no database could be made"
list=$'2004.05.20;Zahnarzt;false\r\n2004.05.21;Steuer;true\r\n'
printf '%s' "$list" >"$todo"
printf '%s' "$list" >"$work/list"
holds_list() { cmp -s "$work/list" "$1"; }

# The session manager reads its commands from a pipe the script holds open.
mkfifo "$work/sm.in"
"$manager" "$work/sm.address" <"$work/sm.in" >"$work/sm.log" 2>&1 &
manager_pid=$!
pids+=("$manager_pid")
exec 5>"$work/sm.in"
wait_for 5 test -s "$work/sm.address" || fail "the session manager did not start"
SESSION_MANAGER=$(cat "$work/sm.address")
export SESSION_MANAGER
echo "session manager at $SESSION_MANAGER"
sm() { echo "$*" >&5; }
# sm_said <seconds> <line>: the session manager wrote that line after the mark.
mark=0
sm_said() { wait_for "$1" bash -c "tail -n +$((mark + 1)) '$work/sm.log' | grep -qx '$2'"; }
sm_mark() { mark=$(wc -l <"$work/sm.log"); }
sm_fail() {
    sed 's/^/session manager: /' "$work/sm.log"
    fail "$@"
}

question_box() { titled_windows Achtung | grep .; }
no_question_box() { ! question_box; }
todo_window() { visible_windows | awk '$6 == "no" && $2 == 329 && $3 == 385' | grep .; }

start_program "$program"
wait_for_icon
wait_for 10 grep -qx registered "$work/sm.log" || sm_fail "the program did not register"
(cd "$work/app" && exec timeout 20 ./velmarindo --todo) || fail "--todo was not handed over"
wait_for 10 todo_window || fail "no ToDo window"

# The file cannot be written any more.
rm "$todo"
mkdir -p "$todo/im Weg"

# A logout without interaction: failed, nothing shown, the list in the copy.
sm_mark
sm save both none 1
sm_said 10 'save-yourself-done 0' || sm_fail "no interaction: the save was not answered as failed"
if tail -n +$((mark + 1)) "$work/sm.log" | grep -q interact; then
    sm_fail "no interaction allowed, yet the program asked for it"
fi
question_box >/dev/null && fail "no interaction allowed, yet a message was shown"
holds_list "$copy" || fail "the copy holds $(od -c "$copy" | head -5)"
echo "no interaction: the save failed, the list is in $(basename "$copy")"
sm cancel
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "the program ended at a cancelled logout"

# With interaction: the message through a granted interaction, the end called off.
for style in errors any; do
    rm -f "$copy"
    sm_mark
    sm save both "$style" 1
    sm_said 10 'interact-granted' || sm_fail "$style: the program did not ask to interact"
    wait_for 10 question_box || sm_fail "$style: the message was not shown"
    import -window root "$out/desktop_session_$style.png"
    sm_said 1 'save-yourself-done [01]' && sm_fail "$style: the save was answered before the message"
    xdotool key Return
    wait_for 5 no_question_box || fail "$style: Return did not close the message"
    sm_said 10 'interact-done 1' || sm_fail "$style: the interaction did not call the end off"
    sm_said 10 'save-yourself-done 0' || sm_fail "$style: the save was not answered as failed"
    holds_list "$copy" || fail "$style: no copy of the list"
    sm cancel
    echo "$style: the message was shown, the end called off, the save failed"
done
todo_window >/dev/null || fail "the ToDo window closed"

# Put right: the save succeeds and the copy this run kept has served its purpose.
rm -rf "$todo"
sm_mark
sm save both none 1
sm_said 10 'save-yourself-done 1' || sm_fail "the save after the repair was answered as failed"
holds_list "$todo" || fail "the repaired file holds $(od -c "$todo" | head -5)"
[ ! -e "$copy" ] || fail "the copy stayed after the list was saved"
sm cancel
echo "repaired: the save succeeded and the copy is gone"

# The session ends the program after a failed save (Die): it ends at once, asking nothing,
# and the next start offers the copy back.
rm "$todo"
mkdir -p "$todo/im Weg"
sm_mark
sm save both none 1
sm_said 10 'save-yourself-done 0' || sm_fail "the last save was not answered as failed"
rm -f "$copy"
sm die
wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" || {
    import -window root "$out/desktop_session_die.png"
    fail "the program did not end at Die"
}
wait "$app_pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with $status at Die"
holds_list "$copy" || fail "at Die the list was not kept in the copy"
echo "Die ended the program with status 0, the list in the copy"
rm -rf "$todo"
printf '2004.01.01;Alt;false\r\n' >"$todo"
start_program "$program"
wait_for 15 question_box || fail "the next start did not offer the copy"
import -window root "$out/desktop_session_offer.png"
xdotool key Return # Ja, the default
wait_for 5 no_question_box || fail "Return did not answer the offer"
wait_for 5 bash -c "[ ! -e '$copy' ]" || fail "the copy stayed after Ja"
holds_list "$todo" || fail "after Ja the file holds $(od -c "$todo" | head -5)"
wait_for_icon
echo "the next start offered the copy and Ja made it the ToDo file"

# The session manager goes away: the program must not crash.
kill -9 "$manager_pid"
sleep 2
if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid"
    status=$?
    [ "$status" -lt 128 ] || fail "the program died of signal $((status - 128)) when the session manager went"
    echo "the session manager went away and the program ended with status $status"
else
    end_from_tray
    echo "the session manager went away and the program went on"
fi
exit 0
