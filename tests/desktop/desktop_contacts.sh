#!/usr/bin/env bash
# The contacts window on a virtual X display with an XEmbed tray, driven as a person would,
# against a database of demo contacts: the window shows at its size with the contacts
# listed, the letter filter narrows the list, the cross closes it while the program stays
# in the tray, the tray entry opens it again, one contact is created, refused deletion and
# deleted through the window (checked in the database file), and the tray entry ends the
# program. Screenshots of New mode and of the question land in the output folder.
#   desktop_contacts.sh <velmarindo> <output folder> <mkdb>
set -u

program=$1
out=$2
mkdb=$3

. "$(dirname "$0")/desktop_lib.sh"
begin_test Xvfb trayer xdotool sqlite3
start_desktop
watchdog 150

db=$work/app/data/database
mkdir -p "$work/app/data"
"$mkdb" --demo 50 "$db" >/dev/null || fail "no demo database could be made"
# Waits out the program's own short write locks. An error answers "ERROR", never an empty
# text that would pass for "no such row".
sql() {
    sqlite3 -batch -cmd ".timeout 5000" "$db" "$1" ||
        { echo "sqlite3 could not read the database: $1" >&2; echo ERROR; }
}
join="from contacts, category where contacts.category_oid = category.category_oid"
total=$(sql "select count(*) $join")
[ "$total" -eq 50 ] || fail "the demo database lists $total contacts, not 50"
letter_count() { sql "select count(*) $join and lower(substr(firstname, 1, 1)) = '$1'"; }

start_program "$program"
wait_for_icon

# Places inside the contacts window, in pixels from its top left corner (the design's
# twips divided by 15).
list_box="314 49 160 416" # inside of lstAllContacts without its scroll bar
count_box="96 520 33 17"  # lblCountContacts
match_box="232 520 33 17" # lblMatchContacts
exit_at="497 17"          # middle of imgExit
new_at="56 496"           # lblNew
delete_at="216 496"       # lblDelete
first_at="168 97"         # txtFirstname
last_at="168 121"         # txtLastname
phone_pre_at="112 289"    # txtPhonePre on the address page
phone_number_at="208 289" # txtPhoneNumber
letter_at() { echo "292 $((56 + 16 * ($(printf '%d' "'$1") - 97)))"; } # lblA ... lblZ

contacts_window() { titled_windows Kontaktverwaltung | grep .; }
no_contacts_window() { ! contacts_window && ! xdotool search --name '^Kontaktverwaltung$'; }
question_box() { titled_windows Achtung | grep .; }
no_question_box() { ! question_box; }

# wait_for_contacts_window: the window is shown at its size, in the middle of the screen;
# sets wx, wy to its top left corner.
wait_for_contacts_window() {
    local id w h
    wait_for 10 contacts_window || fail "$1: the contacts window is not shown"
    read -r id w h wx wy _ < <(contacts_window)
    echo "$1: contacts window ${w}x${h}+${wx}+${wy}"
    [ "$w" -eq 513 ] && [ "$h" -eq 540 ] || fail "$1: the contacts window is ${w}x${h}, not 513x540"
    local dx=$((wx + w / 2 - 512)) dy=$((wy + h / 2 - 384))
    [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] || fail "$1: the contacts window is not centred"
}

click_at() {
    local x y
    read -r x y <<<"$1"
    xdotool mousemove $((wx + x)) $((wy + y)) click 1
}

# crop <box>: the pixels of a box of the contacts window, as an RGB enumeration.
crop() {
    local x y w h
    read -r x y w h <<<"$1"
    import -window root "$work/shot.png" &&
        convert "$work/shot.png" -crop "${w}x${h}+$((wx + x))+$((wy + y))" +repage txt:-
}

# The list as "<entries> <selected row> <rows>" (list_rows.awk).
list_state() {
    local h
    read -r _ _ _ h <<<"$list_box"
    crop "$list_box" | awk -v rows="$h" -f "$here/list_rows.awk"
}

# expect_list <contacts> <selected row: a number or "last"> <step>: waits until the list
# shows that many contacts (as far as they fit) with that row highlighted.
expect_list() {
    local n=$1 want_sel=$2 state entries selected rows want end=$((SECONDS + 5))
    while :; do
        state=$(list_state)
        read -r entries selected rows <<<"$state"
        if [ "$n" -eq 0 ]; then
            [ "$state" = "0 -1 0" ] && break
        elif [ "$rows" != "?" ] && [ "$rows" -gt 0 ]; then
            want=$((n < rows ? n : rows))
            [ "$want_sel" = last ] && want_sel=$((want - 1))
            [ "$entries" = "$want" ] && [ "$selected" = "$want_sel" ] && break
        fi
        [ $SECONDS -ge $end ] && fail "$3: the list shows '$state' (entries, highlighted row," \
            "rows), expected $n contacts with row $2 highlighted"
        sleep 0.2
    done
    echo "$3: list $state"
}

# The two counters are drawn alike exactly when they show the same number.
counter_pixels() { crop "$1" | tail -n +2 | awk '{print $3}' | md5sum; }
counters_alike() { [ "$(counter_pixels "$count_box")" = "$(counter_pixels "$match_box")" ]; }
counters_differ() { ! counters_alike; }
counter_drawn() { [ "$(crop "$count_box" | tail -n +2 | awk '{print $3}' | sort -u | wc -l)" -gt 1 ]; }

# Start-up: the window with every contact, the first one highlighted, both counters alike
# (and not blank), and its tray entry greyed.
wait_for_contacts_window "start"
expect_list "$total" 0 "start"
wait_for 5 counter_drawn || fail "the total counter shows nothing"
wait_for 5 counters_alike || fail "after start-up the two counters differ"
check_menu desktop_contacts_menu_open.png DDDDDDDESE

# The letter buttons: "m" lists the contacts whose first name begins with it, a letter
# without any an empty list; the filtered counter then differs from the total.
m_count=$(letter_count m)
[ "$m_count" -gt 1 ] || fail "the demo database has $m_count contacts with m"
click_at "$(letter_at m)"
expect_list "$m_count" 0 "letter m"
wait_for 5 counters_differ || fail "after the letter m both counters are alike"
empty_letter=$(for l in {a..z}; do [ "$(letter_count "$l")" -eq 0 ] && echo "$l" && break; done)
[ -n "$empty_letter" ] || fail "the demo database has a contact for every letter"
click_at "$(letter_at "$empty_letter")"
expect_list 0 -1 "letter $empty_letter"

# The cross closes the window; the program stays in the tray with the entry enabled.
click_at "$exit_at"
wait_for 5 no_contacts_window || fail "the cross did not close the contacts window"
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "closing the contacts window ended the program"
icon_geometry >/dev/null || fail "the icon left the tray with the contacts window"
echo "closed: the program runs on in the tray"
check_menu desktop_contacts_menu_closed.png EDDDDDDESE

# "Kontaktverwaltung", the first entry, opens it again, loaded afresh: all contacts, no
# filter left over.
open_menu
xdotool key Down Return
wait_for 5 no_menu || fail "the menu stayed open"
wait_for_contacts_window "reopened"
expect_list "$total" 0 "reopened"
wait_for 5 counters_alike || fail "after reopening the two counters differ"
check_menu desktop_contacts_menu_reopened.png DDDDDDDESE

# New: the list locks (greyed, no highlight left), the typed contact is inserted as typed,
# the list holds every contact again with the new one, the last, highlighted.
first=Zyprian
last="O'Quellmann"
phone_pre=0711
phone_number=4455667
[ "$(sql "select count(*) from contacts where firstname like 'Zy%' or firstname like 'Zz%'")" -eq 0 ] ||
    fail "a demo contact would sort after $first"
row() { sql "select firstname || '|' || lastname || '|' || phone from contacts where lastname = 'O''Quellmann'"; }
stored() { [ -n "$(row)" ]; }
deleted() { [ -z "$(row)" ]; }
click_at "$new_at"
expect_list 0 -1 "New mode"
type_into() {
    click_at "$1"
    sleep 0.2
    xdotool type --delay 20 "$2"
}
type_into "$first_at" "$first"
type_into "$last_at" "$last"
type_into "$phone_pre_at" "$phone_pre"
type_into "$phone_number_at" "$phone_number"
xdotool mousemove 10 10
sleep 0.5
import -window root "$out/desktop_contacts_new.png"
[ -z "$(row)" ] || fail "the contact was stored before Übernehmen"
click_at "$new_at"
wait_for 5 stored || fail "Übernehmen stored no contact"
[ "$(row)" = "$first|$last|$phone_pre-$phone_number" ] ||
    fail "stored '$(row)', expected '$first|$last|$phone_pre-$phone_number'"
[ "$(sql "select count(*) $join")" -eq $((total + 1)) ] || fail "the database does not list $((total + 1)) contacts"
echo "stored: $(row)"
expect_list $((total + 1)) last "accepted"
wait_for 5 counters_alike || fail "after Übernehmen the two counters differ"

# Löschen asks first; No (Escape) keeps the contact, Yes (Return, the default) deletes it
# and the list shows the others from the first one.
ask_delete() {
    local bw bh bx by
    click_at "$delete_at"
    wait_for 5 question_box || fail "Löschen asked nothing"
    read -r _ bw bh bx by _ < <(question_box)
    echo "question ${bw}x${bh}+${bx}+${by}"
    # The keys go to the box under the pointer, away from its buttons.
    xdotool mousemove $((bx + bw / 2)) $((by + 10))
    sleep 0.3
}
ask_delete
import -window root "$out/desktop_contacts_question.png"
xdotool key Escape
wait_for 5 no_question_box || fail "Escape did not close the question"
sleep 0.5
[ -n "$(row)" ] || fail "answering No deleted the contact"
echo "No: the contact is kept"
ask_delete
xdotool key Return
wait_for 5 no_question_box || fail "Return did not close the question"
wait_for 5 deleted || fail "answering Yes did not delete the contact"
[ "$(sql "select count(*) $join")" -eq "$total" ] || fail "the database does not list $total contacts"
echo "Yes: the contact is deleted"
expect_list "$total" 0 "deleted"

end_from_tray
exit 0
