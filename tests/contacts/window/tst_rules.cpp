/*
 * Checks what the contact fields accept and how they correct it: key and paste filters, birthdate
 * buttons, limits, padding on leaving a field, the counter of the note, and lengths. Before each
 * case init opens the window in New mode and makes it active, and the tests then fetch the same
 * form again. Most tests are tables that name a field by its object name, so one body serves many
 * fields. Input goes through the field's inner editor as real keys, while setText stands for the
 * program; several rules treat these two ways differently.
 */
#include "ContactsFixture.h"
#include "tst_contacts.h"

#include "contacts/window/frmContacts.h"
#include "platform/forms/Controls.h"

#include <QApplication>
#include <QClipboard>
#include <QtTest>

using namespace contactsfixture;

namespace {

// The tests don't get the window handed over by init, so they ask for the form here. It has to be
// open already.
frmContacts& contacts() {
    return forms::form<frmContacts>();
}

// Searches the whole window by object name, pages included. A name that fits no text box gives
// null.
forms::TextBox* field(const QString& name) {
    return contacts().window()->findChild<forms::TextBox*>(name);
}

// The window's buttons are labels, so the step buttons are looked up as labels as well.
forms::Label* button(const QString& name) {
    return contacts().window()->findChild<forms::Label*>(name);
}

// Brings the field's page to the front and gives it the focus, as a user's click does.
void focusField(forms::TextBox* f) {
    // A field on a hidden page can't take the keyboard focus, so its page has to come first. A
    // field on neither of the two pages just gets the focus.
    frmContacts& w = contacts();
    if (f->parentWidget() == w.ui().frInternet && !w.ui().frInternet->isVisible())
        click(w.ui().lblInternet);
    if (f->parentWidget() == w.ui().frAddress && !w.ui().frAddress->isVisible())
        click(w.ui().lblAddress);
    f->SetFocus();
}

}  // namespace

// Every case starts in New mode, where the fields take input.
void InputRulesTest::init() {
    setUpCase();
    standardContacts();
    frmContacts& w = open();
    // Keys and focus changes reach a field properly only in the active window, so the cases must
    // not start before the window is active.
    w.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.window()));
    click(w.ui().lblNew);
    // Proof that the click led to New mode. With read-only fields the tests would fail one by one
    // without showing the cause.
    QVERIFY(!w.ui().txtZip->isReadOnly());
}

// Each row types the text, then presses Backspace the given number of times, then Return if enter
// is set. Dropped characters leave no gap: "1a2b3" becomes "123".
void InputRulesTest::keyFilters_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("backspaces");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zip drops letters") << "txtZip"
                                       << "1a2b3" << 0 << false << "123";
    QTest::newRow("zip drops blank, signs") << "txtZip"
                                            << "0-1 2+3" << 0 << false << "0123";
    // Backspace arrives as a key too, so a filter that lets only digits through must still let it
    // work.
    QTest::newRow("zip backspace deletes") << "txtZip"
                                           << "123" << 1 << false << "12";
    QTest::newRow("zip enter does nothing") << "txtZip"
                                            << "12" << 0 << true << "12";
    QTest::newRow("phone prefix drops brackets, slash") << "txtPhonePre"
                                                        << "(030)/1" << 0 << false << "0301";
    QTest::newRow("phone number") << "txtPhoneNumber"
                                  << "12-34 56" << 0 << false << "123456";
    QTest::newRow("mobile") << "txtHandyPre"
                            << "+49" << 0 << false << "49";
    QTest::newRow("mobile number") << "txtHandyNumber"
                                   << "x1" << 0 << false << "1";
    QTest::newRow("fax") << "txtFaxPre"
                         << "0a" << 0 << false << "0";
    QTest::newRow("fax number") << "txtFaxNumber"
                                << "9.9" << 0 << false << "99";
    QTest::newRow("icq") << "txtIcq"
                         << "12 345" << 0 << false << "12345";
    // Three digits are no finished year, but 197 lies below the maximum and typing has no lower
    // limit, so it stays as it is.
    QTest::newRow("year") << "txtBirthdateYear"
                          << "19a7" << 0 << false << "197";
    QTest::newRow("e-mail drops umlauts, blank, colon, slash")
        << "txtEmail"
        << "jö rg:/x@y.de" << 0 << false << "jrgx@y.de";
    QTest::newRow("e-mail takes underscore, hyphen, dot")
        << "txtEmail"
        << "a_b-c.d@e.de" << 0 << false << "a_b-c.d@e.de";
    QTest::newRow("e-mail drops plus, ß") << "txtEmail"
                                          << "a+ß@b.de" << 0 << false << "a@b.de";
    QTest::newRow("homepage takes colon, slash")
        << "txtHomepage"
        << "http://x.de/a" << 0 << false << "http://x.de/a";
    // The two address fields have different filters: underscore and @ pass in the e-mail field but
    // not here, while colon and slash pass only here.
    QTest::newRow("homepage drops _ @ ? = & % # ~ ü blank")
        << "txtHomepage"
        << "x_y@z?a=b&c%d#e~f ü.de" << 0 << false << "xyzabcdef.de";
    QTest::newRow("homepage backspace") << "txtHomepage"
                                        << "ab" << 2 << false << "";
    QTest::newRow("first name takes anything") << "txtFirstname"
                                               << "Jörg-Ä 1_ß" << 0 << false << "Jörg-Ä 1_ß";
    // The list entry splits at the no-break space; inside a name it would split wrongly.
    QTest::newRow("no-break space in a first name becomes a blank")
        << "txtFirstname" << QStringLiteral("Anna\u00A0Maria") << 0 << false << "Anna Maria";
    QTest::newRow("no-break space in a last name becomes a blank")
        << "txtLastname" << QStringLiteral("von\u00A0Bülow") << 0 << false << "von Bülow";
}

void InputRulesTest::keyFilters() {
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(int, backspaces);
    QFETCH(bool, enter);
    QFETCH(QString, expected);
    forms::TextBox* f = field(name);
    QVERIFY(f);
    focusField(f);
    // New mode need not mean an empty field, and typed keys would add to what is there.
    f->setText(QString());
    typeText(f->editor(), typed);
    for (int i = 0; i < backspaces; ++i) QTest::keyClick(f->editor(), Qt::Key_Backspace);
    // Return comes last, so the row can show that it neither adds to the text nor changes it.
    if (enter)
        QTest::keyClick(f->editor(), Qt::Key_Return);
    QCOMPARE(f->Text(), expected);
}

// A paste brings the whole text at once, so it has to meet the same filters as typing, and in
// addition the length and the maximum.
void InputRulesTest::pasted_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("expected");

    QTest::newRow("phone number with hyphen and blank") << "txtPhoneNumber"
                                                        << "030-123 45"
                                                        << "03012345";
    QTest::newRow("zip with letters") << "txtZip"
                                      << "D-01067 Dresden"
                                      << "01067";
    // Ten digits pass the filter, but the field holds five, so the first five stay.
    QTest::newRow("zip beyond its length") << "txtZip"
                                           << "0123456789"
                                           << "01234";
    QTest::newRow("icq") << "txtIcq"
                         << "ICQ: 123-456"
                         << "123456";
    QTest::newRow("mobile prefix") << "txtHandyPre"
                                   << "(0171)"
                                   << "0171";
    // The paste is not searched for an address. The filter just drops characters, here ö, ü, the
    // blanks and the angle brackets, and joins the rest.
    QTest::newRow("e-mail") << "txtEmail"
                            << "Jörg Müller <jm@x.de>"
                            << "JrgMllerjm@x.de";
    QTest::newRow("homepage") << "txtHomepage"
                              << "https://www.x.de/?q=ä&r=1"
                              << "https://www.x.de/qr1";
    // The result stays "3" without a leading zero, because padding waits until the field is left.
    QTest::newRow("day with a letter") << "txtBirthdateDay"
                                       << "3a"
                                       << "3";
    // 45 passes the digit filter and fits the length, and only then meets the limit of 31.
    QTest::newRow("day above the maximum is clamped") << "txtBirthdateDay"
                                                      << "45"
                                                      << "31";
    QTest::newRow("year of letters only") << "txtBirthdateYear"
                                          << "neunzehn"
                                          << "";
    QTest::newRow("first name unfiltered") << "txtFirstname"
                                           << "O'Neill-Ä"
                                           << "O'Neill-Ä";
    QTest::newRow("pasted no-break space in a name")
        << "txtLastname" << QStringLiteral("de\u00A0la\u00A0Cruz") << "de la Cruz";
}

void InputRulesTest::pasted() {
    QFETCH(QString, name);
    QFETCH(QString, pasted);
    QFETCH(QString, expected);
    forms::TextBox* f = field(name);
    focusField(f);
    f->setText(QString());
    QApplication::clipboard()->setText(pasted);
    // Makes sure that the clipboard took the text, so that a failure below speaks about the field
    // and not about the clipboard.
    QCOMPARE(QApplication::clipboard()->text(), pasted);
    QTest::keyClick(f->editor(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(f->Text(), expected);
}

// Day and month go round at their ends, the year stops at 1900 and 2100. A field without a number
// starts at a fixed value, whichever button is used: 01 for day and month, 1950 for the year.
void InputRulesTest::stepping_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("buttonName");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty day up") << "txtBirthdateDay"
                                  << ""
                                  << "lblUpDay" << false << "01";
    QTest::newRow("empty day down") << "txtBirthdateDay"
                                    << ""
                                    << "lblDownDay" << false << "01";
    QTest::newRow("empty month down") << "txtBirthdateMonth"
                                      << ""
                                      << "lblDownMonth" << false << "01";
    QTest::newRow("empty year up") << "txtBirthdateYear"
                                   << ""
                                   << "lblUpYear" << false << "1950";
    QTest::newRow("empty year down") << "txtBirthdateYear"
                                     << ""
                                     << "lblDownYear" << false << "1950";
    QTest::newRow("day 31 up wraps") << "txtBirthdateDay"
                                     << "31"
                                     << "lblUpDay" << false << "01";
    QTest::newRow("day 01 down wraps") << "txtBirthdateDay"
                                       << "01"
                                       << "lblDownDay" << false << "31";
    // The start value may lack its leading zero; the step works on the number 9, not on the text.
    QTest::newRow("day 9 up") << "txtBirthdateDay"
                              << "9"
                              << "lblUpDay" << false << "10";
    QTest::newRow("month 12 up wraps") << "txtBirthdateMonth"
                                       << "12"
                                       << "lblUpMonth" << false << "01";
    QTest::newRow("month 01 down wraps") << "txtBirthdateMonth"
                                         << "01"
                                         << "lblDownMonth" << false << "12";
    QTest::newRow("year 2100 up stays") << "txtBirthdateYear"
                                        << "2100"
                                        << "lblUpYear" << false << "2100";
    QTest::newRow("year 1900 down stays") << "txtBirthdateYear"
                                          << "1900"
                                          << "lblDownYear" << false << "1900";
    // Going up, a short year is just counted on: 75 becomes 76, with no jump to the lower limit.
    QTest::newRow("year 75 up") << "txtBirthdateYear"
                                << "75"
                                << "lblUpYear" << false << "76";
    // Going down, the lower limit counts: 74 would lie below 1900, so the year becomes 1900.
    QTest::newRow("year 75 down") << "txtBirthdateYear"
                                  << "75"
                                  << "lblDownYear" << false << "1900";
    // A double click counts as two steps: 05, 06, 07.
    QTest::newRow("day 05 double click up") << "txtBirthdateDay"
                                            << "05"
                                            << "lblUpDay" << true << "07";
    // The two steps may pass the end: 02 goes to 01, and the second step wraps to 12.
    QTest::newRow("month 02 double click down wraps") << "txtBirthdateMonth"
                                                      << "02"
                                                      << "lblDownMonth" << true << "12";
    QTest::newRow("year double click up") << "txtBirthdateYear"
                                          << "1999"
                                          << "lblUpYear" << true << "2001";
    QTest::newRow("day of letters is taken as empty") << "txtBirthdateDay"
                                                      << "ab"
                                                      << "lblUpDay" << false << "01";
    // The leading 19 is not used: text that is not a number as a whole counts as empty, so the
    // result is 1950 and not 1900.
    QTest::newRow("year of letters is taken as empty") << "txtBirthdateYear"
                                                       << "19x"
                                                       << "lblDownYear" << false << "1950";
}

void InputRulesTest::stepping() {
    QFETCH(QString, name);
    QFETCH(QString, start);
    QFETCH(QString, buttonName);
    QFETCH(bool, doubleClick);
    QFETCH(QString, expected);
    forms::TextBox* f = field(name);
    // Set by program without giving the field the focus, so the buttons must work on a field that
    // the user is not in.
    f->setText(start);
    // The start value must arrive unchanged, or the step would be measured from another number.
    QCOMPARE(f->Text(), start);
    forms::Label* b = button(buttonName);
    QVERIFY(b->isEnabled());
    // The local flag hides the helper function of the same name, so the call needs the namespace
    // in front.
    if (doubleClick)
        contactsfixture::doubleClick(b);
    else
        click(b);
    QCOMPARE(f->Text(), expected);
}

// The limit is checked after each key and not just at the end, so every row lists all the texts in
// between.
void InputRulesTest::clampWhileTyping_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");     // "=text" is set by the program instead
    QTest::addColumn<QStringList>("seen");  // the text after each key

    QTest::newRow("day 4 then 5") << "txtBirthdateDay"
                                  << "45" << QStringList{"4", "31"};
    QTest::newRow("day 3 then 1") << "txtBirthdateDay"
                                  << "31" << QStringList{"3", "31"};
    QTest::newRow("month 1 then 3") << "txtBirthdateMonth"
                                    << "13" << QStringList{"1", "12"};
    // 2, 25 and 250 are below 2100 and stay. Only the fourth key makes 2500, which is cut to 2100.
    QTest::newRow("year 2500") << "txtBirthdateYear"
                               << "2500" << QStringList{"2", "25", "250", "2100"};
    QTest::newRow("year 2099") << "txtBirthdateYear"
                               << "2099" << QStringList{"2", "20", "209", "2099"};
    // 00 is no valid day but may stand while the user is typing; it is cleared when the field is
    // left, as normaliseOnLeaving shows.
    QTest::newRow("no lower clamp") << "txtBirthdateDay"
                                    << "00" << QStringList{"0", "00"};
    // The maximum holds for the program as well as for keys: 77 becomes 12 at once.
    QTest::newRow("set by the program") << "txtBirthdateMonth"
                                        << "=77" << QStringList{"12"};
    QTest::newRow("letters set by the program stay") << "txtBirthdateDay"
                                                     << "=xy" << QStringList{"xy"};
}

void InputRulesTest::clampWhileTyping() {
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(QStringList, seen);
    forms::TextBox* f = field(name);
    focusField(f);
    f->setText(QString());
    QStringList after;
    // The equals sign is a mark of the table and not part of the text, so mid(1) takes it off. The
    // program sets the rest in one go, which gives a single snapshot.
    if (typed.startsWith(QLatin1Char('='))) {
        f->setText(typed.mid(1));
        after.append(f->Text());
    } else {
        // One key at a time, with the text read after each. Typing it all at once would hide a
        // limit that comes too early.
        for (QChar c : typed) {
            QTest::keyClick(f->editor(), c.toLatin1());
            after.append(f->Text());
        }
    }
    QCOMPARE(after, seen);
}

// Leaving a field pads day and month to two digits and clears a zero. A year of one or two digits
// gets 1900 added, so 5 becomes 1905 and 75 becomes 1975.
void InputRulesTest::normaliseOnLeaving_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("day 7") << "txtBirthdateDay"
                           << "7"
                           << "07";
    QTest::newRow("day 0") << "txtBirthdateDay"
                           << "0"
                           << "";
    QTest::newRow("day 00") << "txtBirthdateDay"
                            << "00"
                            << "";
    QTest::newRow("day 12") << "txtBirthdateDay"
                            << "12"
                            << "12";
    QTest::newRow("day empty") << "txtBirthdateDay"
                               << ""
                               << "";
    QTest::newRow("month 1") << "txtBirthdateMonth"
                             << "1"
                             << "01";
    QTest::newRow("month 0") << "txtBirthdateMonth"
                             << "0"
                             << "";
    QTest::newRow("year empty stays") << "txtBirthdateYear"
                                      << ""
                                      << "";
    QTest::newRow("year 5") << "txtBirthdateYear"
                            << "5"
                            << "1905";
    QTest::newRow("year 75") << "txtBirthdateYear"
                             << "75"
                             << "1975";
    // Three digits can't be read as a short year, so they are left alone instead of becoming 2099.
    QTest::newRow("year 199 stays") << "txtBirthdateYear"
                                    << "199"
                                    << "199";
    QTest::newRow("year 2004 stays") << "txtBirthdateYear"
                                     << "2004"
                                     << "2004";
    // Text that is no number is neither padded nor cleared.
    QTest::newRow("letters stay") << "txtBirthdateDay"
                                  << "x"
                                  << "x";
}

void InputRulesTest::normaliseOnLeaving() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    frmContacts& w = contacts();
    forms::TextBox* f = field(name);
    focusField(f);
    f->setText(text);
    // Setting the text must not normalise it yet; otherwise the check after the focus change would
    // prove nothing.
    QCOMPARE(f->Text(), text);
    // A click on a label-button keeps the focus where it is.
    click(w.ui().lblLeftChars);
    QCOMPARE(f->Text(), text);
    QVERIFY(f->editor()->hasFocus());
    // Moving the focus to another field is what sets off the correction.
    w.ui().txtStreet->SetFocus();
    QCOMPARE(f->Text(), expected);
}

// The counter shows 250 minus the length of the note, whether keys, a paste, the program or the
// database put the text there.
void InputRulesTest::leftChars() {
    frmContacts& w = contacts();
    QCOMPARE(w.ui().lblLeftChars->Caption(), QStringLiteral("250"));
    w.ui().txtInfo->SetFocus();
    typeText(w.ui().txtInfo->editor(), QStringLiteral("0123456789"));
    QCOMPARE(w.ui().lblLeftChars->Caption(), QStringLiteral("240"));
    w.ui().txtInfo->setText(QString(250, QLatin1Char('x')));
    QCOMPARE(w.ui().lblLeftChars->Caption(), QStringLiteral("0"));
    // The box is full after the 250 characters set above, so this key must have no effect.
    typeText(w.ui().txtInfo->editor(), QStringLiteral("y"));
    QCOMPARE(w.ui().txtInfo->Text().size(), 250);
    // The note box and the counter agree on line breaks: two each, so pasted lines fill
    // the box exactly to 0 left.
    w.ui().txtInfo->setText(QString());
    // A pasted line takes 6 characters once its break counts as two: 41 lines make 246, and the 4
    // letters of the next one fill the box to 250. The rest of the 100 lines is cut off.
    QApplication::clipboard()->setText(QStringLiteral("abcd\n").repeated(100));
    QTest::keyClick(w.ui().txtInfo->editor(), Qt::Key_V, Qt::ControlModifier);
    QVERIFY(w.ui().txtInfo->Text().endsWith(QStringLiteral("abcd\r\nabcd")));
    QCOMPARE(w.ui().txtInfo->Text().size(), 250);
    QCOMPARE(w.ui().lblLeftChars->Caption(), QStringLiteral("0"));
    // Leaves New mode before the window is unloaded and opened again below.
    click(w.ui().lblDelete);

    // A stored note longer than the field allows shows a negative count.
    Row wordy = person(QStringLiteral("Aaron"), QStringLiteral("Alt"));
    wordy.info = QString(260, QLatin1Char('z'));
    insert(database(), wordy);
    // The note was stored behind the window's back, so the window is loaded afresh. Aaron sorts
    // before Anna and is therefore the contact shown first. The reference w is used again
    // afterwards, so the form object has to outlive Unload.
    w.Unload();
    open();
    QCOMPARE(w.ui().txtFirstname->Text(), QStringLiteral("Aaron"));
    // 250 - 260 gives -10: the counter is not held at 0, and the stored note is not cut to fit.
    QCOMPARE(w.ui().lblLeftChars->Caption(), QStringLiteral("-10"));
}

// A paste into a field that holds text keeps what passes its filter and fits behind it.
void InputRulesTest::pastedAgainAddsWhatFits() {
    forms::TextBox* icq = contacts().ui().txtIcq;
    focusField(icq);
    icq->setText(QString());
    // The rounds build on each other, as the field is not cleared in between. The second paste has
    // ten digits, but only 6 of the 12 places are free, so 789012 is added. The third finds the
    // field full and changes nothing.
    for (const auto& [pasted, expected] :
         {std::pair{QStringLiteral("ICQ: 123-456"), QStringLiteral("123456")},
          std::pair{QStringLiteral("78 90 12 34 56"), QStringLiteral("123456789012")},
          std::pair{QStringLiteral("9"), QStringLiteral("123456789012")}}) {
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(icq->editor(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(icq->Text(), expected);
    }
}

void InputRulesTest::maxLengths_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("maximum");
    // The object name serves both as the row's name and as the key for finding the field, so a
    // failure names its field directly.
    const struct {
        const char* name;
        int maximum;
    } rows[] = {{"txtFirstname", 50},    {"txtLastname", 50},      {"txtStreet", 50},
                {"txtZip", 5},           {"txtCity", 50},          {"txtCountry", 50},
                {"txtPhonePre", 10},     {"txtPhoneNumber", 15},   {"txtHandyPre", 5},
                {"txtHandyNumber", 15},  {"txtFaxPre", 5},         {"txtFaxNumber", 15},
                {"txtEmail", 50},        {"txtHomepage", 50},      {"txtIcq", 12},
                {"txtAim", 50},          {"txtMsn", 50},           {"txtYahoo", 50},
                {"txtBirthdateYear", 4}, {"txtBirthdateMonth", 2}, {"txtBirthdateDay", 2},
                {"txtInfo", 250}};
    for (const auto& r : rows) QTest::newRow(r.name) << QString::fromLatin1(r.name) << r.maximum;
}

void InputRulesTest::maxLengths() {
    QFETCH(QString, name);
    QFETCH(int, maximum);
    forms::TextBox* f = field(name);
    focusField(f);
    f->setText(QString());
    // The typed character has to pass the field's filter, or nothing would arrive to be counted.
    // Ones also stay under the birthdate limits: 11 is a valid day and month, and 1111 is below
    // 2100, so no clamping disturbs the length.
    const bool digits = name.contains(QLatin1String("Pre")) ||
                        name.contains(QLatin1String("Number")) ||
                        name.contains(QLatin1String("Birthdate")) ||
                        name == QLatin1String("txtZip") || name == QLatin1String("txtIcq");
    // Three keys more than fit, so the limit is really reached: 53 keys for a field of 50.
    typeText(f->editor(), QString(maximum + 3, QLatin1Char(digits ? '1' : 'a')));
    QCOMPARE(f->Text().size(), maximum);
    // The program may set more.
    f->setText(QString(maximum + 3, QLatin1Char('x')));
    // Letters are used even for the birthdate fields, since a number this long would be clamped to
    // the maximum and so shortened, while letters set by the program stay.
    QCOMPARE(f->Text().size(), maximum + 3);
}

VM_TEST_CLASS(InputRulesTest)
