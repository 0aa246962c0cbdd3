/*
 * Checks how an open contacts window takes over changes that something else writes to its database
 * file. The tests share one pattern: fill the database, open the window, select a contact, write
 * through the test's own access to the file, then let the window look again and compare list,
 * counters and fields. Three of the tests call followDatabase themselves, so they need no waiting;
 * the import test leaves that to the window and polls for the result. The expected texts lean on
 * the contacts that standardContacts stores, so a change there shifts the tables here.
 */
#include "ContactsFixture.h"
#include "tst_contacts.h"

#include "VcardFiles.h"
#include "contacts/window/frmContacts.h"
#include "platform/forms/Controls.h"
#include "platform/forms/MessageBox.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace contactsfixture;

namespace {

// Clears the field by program first, because typed keys add to the text already there. The new
// text then goes in key by key, the way a user enters it.
void retype(forms::TextBox* field, const QString& text) {
    field->setText(QString());
    typeText(field->editor(), text);
}

// The values bind by position, so a QVariantList for it must hold first name, last name, city and
// category number in that order.
const QString kInsert = QStringLiteral(
    "insert into contacts (firstname, lastname, city, category_oid) values (?, ?, ?, ?)");

// The list's entries in its order.
QStringList listed(frmContacts& w) {
    QStringList texts;
    for (int i = 0; i < w.ui().lstAllContacts->ListCount(); ++i)
        texts.append(w.ui().lstAllContacts->List(i));
    return texts;
}

}  // namespace

// Another writer changes the file while the window shows it; one look shows every change
// as the list's filter gives it.
void FollowingTest::otherWriter_data() {
    // filter picks the list's view before the write and select the entry that is current then. The
    // last columns say what must show afterwards: entries is the filtered list, count the total of
    // all contacts whatever the filter is.
    QTest::addColumn<QString>("filter");  // "", "letter:m" or "category:Familie"
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("firstname");
    QTest::addColumn<QString>("city");

    // Built with the same helper that the selecting code uses, so the expected texts cannot drift
    // from the form of an entry. The lists below are in order of first names: Anna Schmidt stands
    // before Bernd Becker.
    const QString anna = entry(QStringLiteral("Anna"), QStringLiteral("Schmidt"));
    const QString bernd = entry(QStringLiteral("Bernd"), QStringLiteral("Becker"));
    const QString max = entry(QStringLiteral("Max"), QStringLiteral("Müller"));
    const QString oemer = entry(QStringLiteral("Ömer"), QStringLiteral("Öztürk"));
    const QString clara = entry(QStringLiteral("Clara"), QStringLiteral("Christ"));
    const QString mia = entry(QStringLiteral("Mia"), QStringLiteral("Maier"));

    // Clara comes in ahead of Max and pushes his row from 2 to 3, yet he has to stay selected.
    QTest::newRow("new contact, all listed")
        << "" << max << kInsert
        << QVariantList{QStringLiteral("Clara"), QStringLiteral("Christ"), QStringLiteral("Celle"),
                        1}
        << QStringList{anna, bernd, clara, max, oemer} << "5" << max << "Max"
        << "Mainz";
    // Clara gets category 1, which is not Familie. The list keeps its two entries while the total
    // goes from 4 to 5, so the two counters must differ here.
    QTest::newRow("new contact outside the category: counted, not listed")
        << "category:Familie" << bernd << kInsert
        << QVariantList{QStringLiteral("Clara"), QStringLiteral("Christ"), QStringLiteral("Celle"),
                        1}
        << QStringList{bernd, max} << "5" << bernd << "Bernd"
        << "Bonn";
    QTest::newRow("new contact of the letter")
        << "letter:m" << max << kInsert
        << QVariantList{QStringLiteral("Mia"), QStringLiteral("Maier"), QStringLiteral("Minden"), 3}
        << QStringList{max, mia} << "5" << max << "Max"
        << "Mainz";
    // The entry shows only the name, so the list looks the same before and after; the new city can
    // be seen in the fields alone.
    QTest::newRow("shown contact changed")
        << "" << bernd << "update contacts set city='Berlin' where firstname='Bernd'"
        << QVariantList{} << QStringList{anna, bernd, max, oemer} << "4" << bernd << "Bernd"
        << "Berlin";
    // The old entry text is gone after the write, so the selection can't be found again by its
    // text; it has to follow the contact itself.
    QTest::newRow("shown contact renamed: still selected")
        << "" << bernd << "update contacts set firstname='Bert' where firstname='Bernd'"
        << QVariantList{}
        << QStringList{anna, entry(QStringLiteral("Bert"), QStringLiteral("Becker")), max, oemer}
        << "4" << entry(QStringLiteral("Bert"), QStringLiteral("Becker")) << "Bert"
        << "Bonn";
    // Anna stood above Max, so his row moves from 2 to 1. Keeping the row number instead of the
    // contact would select Ömer.
    QTest::newRow("another contact deleted: the shown one stays")
        << "" << max << "delete from contacts where firstname='Anna'" << QVariantList{}
        << QStringList{bernd, max, oemer} << "3" << max << "Max"
        << "Mainz";
    QTest::newRow("shown contact deleted: cleared, the first shown as after a delete")
        << "" << max << "delete from contacts where firstname='Max'" << QVariantList{}
        << QStringList{anna, bernd, oemer} << "3" << anna << "Anna"
        << "Aachen";
    // Max leaves the filtered list but still exists. Nothing is selected any more, while the
    // fields go on showing him with the new city, and the edit at the end of the test must still
    // reach his record.
    QTest::newRow("shown contact moved out of the category")
        << "category:Familie" << max
        << "update contacts set category_oid=4, city='Mannheim' where firstname='Max'"
        << QVariantList{} << QStringList{bernd} << "4"
        << ""
        << "Max"
        << "Mannheim";
}

void FollowingTest::otherWriter() {
    QFETCH(QString, filter);
    QFETCH(QString, select);
    QFETCH(QString, statement);
    QFETCH(QVariantList, values);
    QFETCH(QStringList, entries);
    QFETCH(QString, count);
    QFETCH(QString, selected);
    QFETCH(QString, firstname);
    QFETCH(QString, city);

    standardContacts();
    frmContacts& w = open();
    // The prefix "letter:" has 7 characters, so at(7) is the letter itself: 'm' - 'a' gives label
    // 12. "category:" has 9, so mid(9) leaves the name to pick.
    if (filter.startsWith("letter:"))
        click(w.ui().lblLetter[filter.at(7).unicode() - u'a']);
    else if (filter.startsWith("category:"))
        QVERIFY(pick(w.ui().cboShowCategory, filter.mid(9)));
    w.ui().lstAllContacts->setText(select);
    // Proves that the entry was there to select. Otherwise a wrong starting point would show up
    // only later, as a puzzling difference after the write.
    QCOMPARE(w.ui().lstAllContacts->Text(), select);

    exec(database(), statement, values);
    // Asks for the look directly instead of waiting for the window to do it by itself, which keeps
    // the rows quick and their timing fixed.
    w.followDatabase();

    QCOMPARE(listed(w), entries);
    // This label counts the entries listed, the next one all contacts: 2 and 5 in the row with
    // Clara outside the category.
    QCOMPARE(w.ui().lblMatchContacts->Caption(), QString::number(entries.size()));
    QCOMPARE(w.ui().lblCountContacts->Caption(), count);
    QCOMPARE(w.ui().lstAllContacts->Text(), selected);
    QCOMPARE(w.ui().txtFirstname->Text(), firstname);
    QCOMPARE(w.ui().txtCity->Text(), city);
    // Following is silent: a change from outside must not bring up a message by itself.
    QVERIFY(m_box->shown().isEmpty());

    // What is shown is what is stored: an edit from it goes through.
    click(w.ui().lblEdit);
    retype(w.ui().txtStreet, QStringLiteral("Neuer Weg 1"));
    // The same label that began the edit accepts it. If the window still held the old state of the
    // record, the edit would be refused with a message, as notWhileEditing shows.
    click(w.ui().lblEdit);
    QVERIFY(m_box->shown().isEmpty());
    // Looks the contact up by the name expected in the fields, so the renamed row asks for Bert.
    // The single value also proves that just one record has that name.
    QCOMPARE(column(database(), "select street from contacts where firstname=?", {firstname}),
             QVariantList{QStringLiteral("Neuer Weg 1")});
}

// No flicker: rows that are equal leave the list's model alone; a look with nothing changed
// does nothing at all.
void FollowingTest::equalRowsLeaveTheListAlone() {
    standardContacts();
    frmContacts& w = open();
    w.ui().lstAllContacts->setText(entry(QStringLiteral("Max"), QStringLiteral("Müller")));
    QAbstractItemModel* model = w.ui().lstAllContacts->model();
    // The spies start after the selection above, so that they count only what the looks below
    // cause.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy clicks(w.ui().lstAllContacts, &forms::ListBox::Click);

    w.followDatabase();
    // Nothing was written since the window opened, so this look must not even announce a click.
    QCOMPARE(clicks.size(), 0);

    exec(database(), "update contacts set city='Mannheim' where firstname='Max'");
    w.followDatabase();
    // The fields are refreshed although no Click was sent, so code that relies on Click does not
    // hear of such a refresh.
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Mannheim"));
    // Neither count can be negative, so a sum of 0 means that neither signal came.
    QCOMPARE(resets.size() + removed.size(), 0);
    QCOMPARE(clicks.size(), 0);
    QCOMPARE(w.ui().lstAllContacts->Text(), entry(QStringLiteral("Max"), QStringLiteral("Müller")));

    // A change elsewhere in the file that no list entry shows.
    exec(database(), "update contacts set phone='0221-1' where firstname='Anna'");
    w.followDatabase();
    QCOMPARE(resets.size() + removed.size(), 0);
    QCOMPARE(clicks.size(), 0);
}

// In New and Edit mode the fields and the list stay as the user has them; the change shows
// once the mode is left, and an edit started before it is refused as before.
void FollowingTest::notWhileEditing_data() {
    // The two flags span all four cases: which mode is open during the write, and whether it is
    // left by accepting or by cancelling.
    QTest::addColumn<bool>("newMode");
    QTest::addColumn<bool>("accept");
    QTest::newRow("edit, then Abbrechen") << false << false;
    QTest::newRow("edit, then Übernehmen: refused as changed meanwhile") << false << true;
    QTest::newRow("new, then Abbrechen") << true << false;
    QTest::newRow("new, then Übernehmen") << true << true;
}

void FollowingTest::notWhileEditing() {
    QFETCH(bool, newMode);
    QFETCH(bool, accept);
    standardContacts();
    frmContacts& w = open();
    w.ui().lstAllContacts->setText(entry(QStringLiteral("Max"), QStringLiteral("Müller")));
    click(newMode ? w.ui().lblNew : w.ui().lblEdit);
    // The typed name differs from the stored one, so a look that reloaded the fields would be
    // noticed.
    retype(w.ui().txtFirstname, newMode ? QStringLiteral("Eva") : QStringLiteral("Maximilian"));
    if (newMode) {
        retype(w.ui().txtLastname, QStringLiteral("Engel"));
    }
    // Taken with the mode already open, as the state that the look below must leave untouched.
    const QStringList before = listed(w);
    const QString typedCity = w.ui().txtCity->Text();

    // Two writes with different targets: the first hits the contact being edited, the second adds
    // an entry to the list.
    exec(database(), "update contacts set city='Mannheim' where firstname='Max'");
    exec(database(), kInsert,
         {QStringLiteral("Clara"), QStringLiteral("Christ"), QStringLiteral("Celle"), 1});
    w.followDatabase();
    QCOMPARE(listed(w), before);
    QCOMPARE(w.ui().txtCity->Text(), typedCity);
    QCOMPARE(w.ui().txtFirstname->Text(),
             newMode ? QStringLiteral("Eva") : QStringLiteral("Maximilian"));
    // The file holds 5 contacts by now; the counter too waits until the mode is left.
    QCOMPARE(w.ui().lblCountContacts->Caption(), QStringLiteral("4"));

    // The answer must be ready before the click that brings up the message.
    if (accept && !newMode)
        m_box->answer(forms::vbOK);
    // A mode is accepted with the label that started it; lblDelete serves as Abbrechen in both
    // modes.
    click(accept ? (newMode ? w.ui().lblNew : w.ui().lblEdit) : w.ui().lblDelete);
    // Only the accepted edit collides with the other writer. It gets one message, stores nothing
    // and stays in Edit mode, so a further click is needed to leave it.
    if (accept && !newMode) {
        QCOMPARE(m_box->shown().size(), 1);
        QVERIFY(m_box->shown().first().prompt.contains("inzwischen"));
        QCOMPARE(column(database(), "select count(*) from contacts where firstname='Maximilian'"),
                 QVariantList{0});
        click(w.ui().lblDelete);  // Abbrechen
    }
    w.followDatabase();
    const QStringList now = listed(w);
    QVERIFY2(now.contains(entry(QStringLiteral("Clara"), QStringLiteral("Christ"))),
             qPrintable(now.join(',')));
    // No filter is set, so total and list length agree: 5 with Clara, 6 when Eva was accepted as
    // well.
    QCOMPARE(w.ui().lblCountContacts->Caption(), QString::number(now.size()));
    // In these three cases Max keeps his name, so his entry can be selected. Mannheim shows that
    // the other writer's city outlived the cancelled or refused edit.
    if (!newMode || !accept) {
        w.ui().lstAllContacts->setText(entry(QStringLiteral("Max"), QStringLiteral("Müller")));
        QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Mannheim"));
    }
}

// The tool's import through its own connection, the window open: the new contacts come
// within the window's own second, without a click.
void FollowingTest::importShowsAtOnce() {
    standardContacts();
    frmContacts& w = open();
    w.ui().lstAllContacts->setText(entry(QStringLiteral("Bernd"), QStringLiteral("Becker")));
    const QString vcf = m_app->dataFile(QStringLiteral("telefon.vcf"));
    QFile file(vcf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Christ;Clara;;;\r\nFN:Clara Christ\r\n"
        "TEL;TYPE=CELL:0171 555\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Dorn;Dieter;;;\r\nFN:Dieter Dorn\r\n"
        "ADR;TYPE=HOME:;;Hauptstr. 1;Dresden;;01067;Deutschland\r\nEND:VCARD\r\n");
    // Closing writes out what is still buffered; the import opens the file by its path and would
    // otherwise risk reading less.
    file.close();
    QCOMPARE(dbtool::importVcardFile(vcf, database()).added, 2);

    // No followDatabase here: the macro keeps events running while it polls, so the window can
    // look by itself. The limit of 5 seconds leaves room for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(w.ui().lblCountContacts->Caption(), QStringLiteral("6"), 5000);
    // Both newcomers are sorted in between Bernd and Max, not added at the end.
    QCOMPARE(listed(w), (QStringList{entry(QStringLiteral("Anna"), QStringLiteral("Schmidt")),
                                     entry(QStringLiteral("Bernd"), QStringLiteral("Becker")),
                                     entry(QStringLiteral("Clara"), QStringLiteral("Christ")),
                                     entry(QStringLiteral("Dieter"), QStringLiteral("Dorn")),
                                     entry(QStringLiteral("Max"), QStringLiteral("Müller")),
                                     entry(QStringLiteral("Ömer"), QStringLiteral("Öztürk"))}));
    QCOMPARE(w.ui().lblMatchContacts->Caption(), QStringLiteral("6"));
    QCOMPARE(w.ui().lstAllContacts->Text(),
             entry(QStringLiteral("Bernd"), QStringLiteral("Becker")));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Bonn"));
    // The new entry has to be usable too: selecting it loads the city that came from the card's
    // address.
    w.ui().lstAllContacts->setText(entry(QStringLiteral("Dieter"), QStringLiteral("Dorn")));
    QCOMPARE(w.ui().txtCity->Text(), QStringLiteral("Dresden"));
}

VM_TEST_CLASS(FollowingTest)
