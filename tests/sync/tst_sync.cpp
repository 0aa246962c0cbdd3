/*
 * Runs real sync rounds between small contact databases and a live address book server, then
 * compares local rows, the cards on the server and the counters of the round. A typical test
 * starts its own server, lets one or two devices sync to a common state, makes the sides differ,
 * and syncs again; the order of those rounds decides which side meets the other's change. Requests
 * sent straight to the server play the part of other clients, while a proxy in front of it alters
 * chosen answers. The data functions supply the server kind that the start macro fetches, so one
 * test body runs against several servers. Many tests end with an idle round whose counters must be
 * zero, which shows that the state was stored properly.
 */
#include "SyncFixture.h"

#include "VcardFiles.h"

#include "contacts/store/clBrocker.h"

#include "contacts/vcard/Vcard.h"
#include "contacts/vcard/VcardMerge.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"
#include "support/FaultProxy.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using synctest::Device;
using synctest::syncDevice;
using testing::DavServer;
using testing::FaultProxy;

namespace {

// A card as a phone writes it: a photo, two e-mails, the company, its own properties.
QByteArray phoneCard(const QString& city) {
    // The city is the one variable part. It takes the fourth component of ADR, which is index 3
    // when counted from zero, and that index is read back after the upload.
    return QStringLiteral(
               "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-ilse-1\r\nN:Gärtner;Ilse;;;\r\n"
               "FN:Ilse Gärtner\r\nORG:Baumschule Gärtner\r\n"
               "EMAIL;TYPE=INTERNET,pref:ilse@example.org\r\nEMAIL;TYPE=WORK:verkauf@example."
               "org\r\n"
               "TEL;TYPE=CELL:0171-9876543\r\nADR;TYPE=HOME:;;Lindenweg 3;%1;;70173;Deutschland\r\n"
               "X-PHONETIC-LAST-NAME:Gaertner\r\n"
               "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgK\r\n"
               "END:VCARD\r\n")
        .arg(city)
        .toUtf8();
}

// The column must be called "kind" and hold an int, because START_SERVER fetches it by that name
// and type and casts it back to the enum. A test that needs further columns builds its rows in its
// own data function.
void addServers() {
    QTest::addColumn<int>("kind");
    QTest::newRow("radicale") << int(DavServer::Radicale);
    QTest::newRow("xandikos") << int(DavServer::Xandikos);
    QTest::newRow("cyrus") << int(DavServer::Cyrus);
}

// A macro and not a function: QFETCH declares a variable, and QFAIL returns from the function it
// stands in, so both have to expand inside the test. It leaves `kind` and `server` in the test's
// scope, and the server lives until the test returns. The inner block keeps `startError` out of
// that scope, so a test may declare error strings of its own.
#define START_SERVER(server)                 \
    QFETCH(int, kind);                       \
    DavServer server{DavServer::Kind(kind)}; \
    {                                        \
        QString startError;                  \
        if (!server.start(&startError))      \
            QFAIL(qPrintable(startError));   \
    }

// A lambda called on the spot, so that a round can stand as a statement or inside a QCOMPARE. An
// error is printed as a warning and does not fail the test; a test that depends on a round without
// errors has to check `error` or the counters itself. The round runs with the default password and
// choice of syncDevice, so tests that need others call that function directly.
#define SYNC(device, server)                                    \
    [&] {                                                       \
        const synctest::Outcome o = syncDevice(device, server); \
        if (!o.error.isEmpty())                                 \
            qWarning("%s", qPrintable(o.error));                \
        return o;                                               \
    }()

// The names are inserted after the copy of `more`, so a firstname or lastname in that map is
// overwritten by the two arguments.
QVariantMap person(const QString& first, const QString& last, const QVariantMap& more = {}) {
    QVariantMap m = more;
    m.insert("firstname", first);
    m.insert("lastname", last);
    return m;
}

// The last segment of the address book's path: its name in its home.
QString bookSegment(const DavServer& server) {
    // Skipping empty parts drops the one that a trailing slash leaves: "/user/book/" gives "user"
    // and "book", and the last is "book". The path needs at least one segment, since last() may
    // not be called on an empty list.
    const QStringList parts = server.addressBookUrl().path().split('/', Qt::SkipEmptyParts);
    return parts.last();
}

// The names count from zero: a count of 10 gives Vorname0 to Vorname9, with one last name for all.
// Tests rely on these names to edit, remove or find a single contact.
void addContacts(Device& d, int count, const QString& last = "Muster") {
    for (int i = 0; i < count; ++i) d.add(person(QString("Vorname%1").arg(i), last));
}

// One sync through the proxy in front of the server.
synctest::Outcome syncVia(const Device& d, const DavServer& server, const FaultProxy& proxy,
                          const sync::SyncChoice& choice = {}) {
    // Both the server's base address and the book's address are turned to the proxy, so that its
    // rules can act on the requests made under either. Errors are printed and returned, as with
    // SYNC, and do not fail the test here.
    const synctest::Outcome o =
        synctest::syncDeviceAt(d, proxy.url(), proxy.through(server.addressBookUrl()),
                               server.user(), server.password(), choice);
    if (!o.error.isEmpty())
        qWarning("%s", qPrintable(o.error));
    return o;
}

// A server's files copied as a backup would (radicale's folder, xandikos' git repositories).
bool copyTree(const QString& from, const QString& to) {
    // mkpath also succeeds when the folder is there already, so the copy may go into an existing
    // empty folder such as a QTemporaryDir.
    QDir().mkpath(to);
    const QDir source(from);
    // Hidden entries are needed because a git repository keeps its data in a folder whose name
    // begins with a dot. Without NoDotAndDotDot the recursion would enter "." again and again.
    for (const QFileInfo& e :
         source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + e.fileName();
        // A link to a folder is not followed, which keeps the recursion inside the tree; it goes
        // to the file branch below.
        if (e.isDir() && !e.isSymLink()) {
            // The first failure ends the whole copy and leaves what was copied so far, so callers
            // check the result before they use the target.
            if (!copyTree(e.filePath(), target))
                return false;
        } else if (!QFile::copy(e.filePath(), target)) {
            // QFile::copy does not overwrite: a file that already exists at the target makes the
            // copy fail. Whoever copies back into a used folder has to clear it first.
            return false;
        }
    }
    // An empty source folder also counts as a success and leaves an empty target.
    return true;
}

// Maps a row's text to one flag of the sync choice. The texts are the option names that the
// notices mention, without the leading dashes. A name that matches none leaves the three flags
// false, which is a choice that permits nothing, so a typing error in a data row shows up as a
// round that is still held.
sync::SyncChoice choiceNamed(const QString& name) {
    sync::SyncChoice c;
    c.allowDeletes = name == "allow-deletes";
    c.restoreServer = name == "restore-server";
    c.restoreHere = name == "restore-here";
    return c;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot named with the
// suffix _data first, to get the rows for the test of the same name. A test without such a slot
// runs once. Servers and devices are locals of the test functions, so no row sees what an earlier
// one left behind.
class SyncTest : public QObject {
    Q_OBJECT

private slots:
    void twoDevicesShareContacts_data() { addServers(); }
    void twoDevicesShareContacts();
    void phoneExtrasSurviveAnEdit_data() { addServers(); }
    void phoneExtrasSurviveAnEdit();
    void importedContactGoesUpAsItsCard_data() { addServers(); }
    void importedContactGoesUpAsItsCard();
    void sameFieldOnBothSidesServerWins_data() { addServers(); }
    void sameFieldOnBothSidesServerWins();
    void differentFieldsMerge_data() { addServers(); }
    void differentFieldsMerge();
    void deletedThereChangedHereIsKept_data() { addServers(); }
    void deletedThereChangedHereIsKept();
    void deletedHereChangedThereComesBack_data() { addServers(); }
    void deletedHereChangedThereComesBack();
    void deletesTravelBothWays_data() { addServers(); }
    void deletesTravelBothWays();
    // Declared without a body here because its rows need a second column beside the server kind.
    void reusedKeyIsANewContact_data();
    void reusedKeyIsANewContact();
    void everyWritersChangeIsSent_data();
    void everyWritersChangeIsSent();
    void firstSyncLinksEqualNames_data() { addServers(); }
    void firstSyncLinksEqualNames();
    void requestCounts_data() { addServers(); }
    void requestCounts();
    void lostAnswerMakesNoSecondCard_data() { addServers(); }
    void lostAnswerMakesNoSecondCard();
    // Has no data slot and starts its server by hand, since the kind is fixed in the test.
    void wrongPasswordChangesNothing();

    // The data slots from here on that have no inline body combine the server kind with a fault, a
    // choice or a mode, and some leave out a server that cannot take part.
    void emptiedBookIsHeld_data();
    void emptiedBookIsHeld();
    void massDeleteHereIsHeld_data();
    void massDeleteHereIsHeld();
    void restoredBackupLosesNothing_data();
    void restoredBackupLosesNothing();
    void listingFaultsDeleteNothing_data();
    void listingFaultsDeleteNothing();
    void refusedCardDoesNotStallTheRest_data() { addServers(); }
    void refusedCardDoesNotStallTheRest();
    void movedCardsKeepTheirContacts_data() { addServers(); }
    void movedCardsKeepTheirContacts();
    void goneBeforeFetchIsNoFailure_data() { addServers(); }
    void goneBeforeFetchIsNoFailure();
    void refusedReportFallsBackToTheListing_data() { addServers(); }
    void refusedReportFallsBackToTheListing();
    void tooLargeCardIsLeftAndNamed_data() { addServers(); }
    void tooLargeCardIsLeftAndNamed();
    void cardNotInUtf8IsReadAsTheImportReadsIt_data() { addServers(); }
    void cardNotInUtf8IsReadAsTheImportReadsIt();
    void longNamesFitTheConflictFile();
    void summaryNamesAFewFiles();
    void birthdayOnATextBdayStaysOne();
    void cardNotInUtf8DoesNotStallTheRest_data() { addServers(); }
    void cardNotInUtf8DoesNotStallTheRest();
};

// The plain case on which the others build: one device uploads, the other downloads, and a second
// round on both sides moves nothing.
void SyncTest::twoDevicesShareContacts() {
    START_SERVER(server);
    Device a, b;
    // The fields are chosen for what a card must carry without loss: an umlaut, a category, a note
    // with a line break written as CRLF, and a birthday in the local day-first form.
    a.add(person("Max", "Muster",
                 {{"city", "Köln"},
                  {"phone", "0221-12345"},
                  {"category", "Familie"},
                  {"info", "erste Zeile\r\nzweite Zeile"},
                  {"birthdate", "05.03.1970"}}));
    a.add(person("Erika", "Muster", {{"email", "erika@example.org"}}));
    // Two contacts of the same names are two people: both kept.
    a.add(person("Anna", "Berg", {{"city", "Bonn"}}));
    a.add(person("Anna", "Berg", {{"city", "Ulm"}}));
    // Four contacts give four cards. If the two of the name Anna Berg were taken for one person,
    // this count and the next would be 3.
    const synctest::Outcome up = SYNC(a, server);
    QCOMPARE(up.result.sent, 4);
    QCOMPARE(synctest::serverCards(server).size(), 4);
    const synctest::Outcome down = SYNC(b, server);
    QCOMPARE(down.result.fetched, 4);
    // The lists of rows are compared as a whole and not field by field, so a value that changes on
    // its way into a card or out of it fails here.
    QCOMPARE(b.rows(), a.rows());
    // And again: nothing moves.
    QCOMPARE(SYNC(a, server).result.sent, 0);
    // The counters of the second round stay zero only if the download did not itself mark the new
    // rows as changed here.
    QCOMPARE(SYNC(b, server).result.fetched, 0);
    QCOMPARE(b.rows(), a.rows());
}

// Puts a phone's card on the server, lets a device fetch it and edit two fields, and then reads
// the raw card back. What the local table has no column for must still be in it, which means that
// the upload changes the existing card and does not write a new one from the row.
void SyncTest::phoneExtrasSurviveAnEdit() {
    START_SERVER(server);
    // The address is fixed by the test so that the same resource can be read after the upload; a
    // card uploaded under another name would leave this one with the old city.
    const QUrl href = server.addressBookUrl().resolved(QUrl("ilse.vcf"));
    // "If-None-Match: *" makes the PUT succeed only where nothing exists yet, and 201 confirms
    // that the card was created.
    QCOMPARE(
        server.request("PUT", href, phoneCard("Stuttgart"),
                       {{"Content-Type", "text/vcard; charset=utf-8"}, {"If-None-Match", "*"}}),
        201);
    // A group card of the phone is no contact here.
    QCOMPARE(server.request("PUT", server.addressBookUrl().resolved(QUrl("familie.vcf")),
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:group-1\r\nKIND:group\r\n"
                            "FN:Familie\r\nMEMBER:urn:uuid:phone-ilse-1\r\nEND:VCARD\r\n",
                            {{"Content-Type", "text/vcard; charset=utf-8"}}),
             201);
    Device a;
    // Two cards are on the server but one is counted: the group card is neither a contact nor a
    // fetched one.
    QCOMPARE(SYNC(a, server).result.fetched, 1);
    QCOMPARE(a.count(), 1);
    QVariantMap ilse = a.row("Ilse", "Gärtner");
    QCOMPARE(ilse.value("city").toString(), QStringLiteral("Stuttgart"));
    QCOMPARE(ilse.value("email").toString(), QStringLiteral("ilse@example.org"));
    QCOMPARE(ilse.value("handy").toString(), QStringLiteral("0171-9876543"));
    // The second e-mail and the company stay in the kept card, not in the note.
    QCOMPARE(ilse.value("info").toString(), QString());

    // One edit replaces a value the card already has, the other fills a field that the card has no
    // property for, so both ways of changing a card are covered.
    a.set("Ilse", "Gärtner", "city", "Esslingen");
    a.set("Ilse", "Gärtner", "info", "ruft abends an");
    QCOMPARE(SYNC(a, server).result.sent, 1);
    QByteArray body;
    // Read with a plain GET and not through a second device, because a device would show just the
    // fields it has columns for.
    QCOMPARE(server.request("GET", href, {}, {}, &body), 200);
    const vcard::Card card = vcard::parse(body).first();
    QCOMPARE(card.all("PHOTO").size(), 1);
    // Both addresses must be there although the row holds just the first; writing EMAIL from the
    // row alone would leave one.
    QCOMPARE(card.all("EMAIL").size(), 2);
    QCOMPARE(card.all("ORG").size(), 1);
    QCOMPARE(card.all("X-PHONETIC-LAST-NAME").size(), 1);
    QCOMPARE(vcard::cardUid(card), QStringLiteral("phone-ilse-1"));
    // Index 3 is the city in ADR, after post office box, extended address and street.
    QCOMPARE(card.all("ADR").first()->components().at(3), QStringLiteral("Esslingen"));
    QCOMPARE(card.all("NOTE").first()->text(), QStringLiteral("ruft abends an"));

    // Many syncs later the note holds what it held.
    for (int i = 0; i < 3; ++i) SYNC(a, server);
    // Guards against a note that grows: if extras of the card were added to the note when read and
    // sent back with it, repeated rounds would lengthen the text.
    QCOMPARE(a.row("Ilse", "Gärtner").value("info").toString(), QStringLiteral("ruft abends an"));
    QCOMPARE(synctest::serverCards(server).size(), 2);  // the group untouched
}

// A phone's export: two numbers, two addresses of mail, company, title, a birthday, a note,
// a photo and its own properties. Its second card is an old phone's 2.1.
const char kPhoneExport[] =
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "PRODID:-//Telefon//Kontakte 12//DE\r\n"
    "UID:4f2a-77c1\r\n"
    "N:Brenner;Katrin;Maria;Dr.;\r\n"
    "FN:Dr. Katrin Maria Brenner\r\n"
    "ORG:Stadtwerke Köln;Netzbetrieb\r\n"
    "TITLE:Abteilungsleiterin\r\n"
    "TEL;TYPE=WORK,VOICE:0221 555-1200\r\n"
    "TEL;TYPE=HOME,VOICE:0221-4711\r\n"
    "TEL;TYPE=CELL:0171 2345678\r\n"
    "item1.EMAIL;TYPE=INTERNET,pref:k.brenner@example.org\r\n"
    "item1.X-ABLabel:Privat\r\n"
    "EMAIL;TYPE=INTERNET,WORK:katrin.brenner@stadtwerke.example\r\n"
    "ADR;TYPE=HOME:;;Aachener Str. 12;Köln;NRW;50674;Deutschland\r\n"
    "BDAY:1979-11-23\r\n"
    "NOTE:Kennt sich mit Wärmepumpen aus\\, fragt nach Angeboten.\r\n"
    "CATEGORIES:Arbeit,Netzwerk\r\n"
    "X-PHONETIC-FIRST-NAME:Katrin\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgK\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "N:Alt;Otto\r\n"
    "TEL;CELL:0170-1\r\n"
    "END:VCARD\r\n";

// Follows an imported card from the file through the local row to the server and on to a second
// device. The import turns values without a field into labelled lines of the note, while the
// upload has to give back the original properties; the test checks that neither form leaks into
// the other.
void SyncTest::importedContactGoesUpAsItsCard() {
    START_SERVER(server);
    Device a;
    const QString file = QDir(a.folder()).filePath("telefon.vcf");
    {
        // The block closes the file before the import opens it, so that buffered bytes are on disk
        // by then.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.write(kPhoneExport) > 0);
    }
    QCOMPARE(dbtool::importVcardFile(file, a.database()).added, 2);
    // The first name is "Katrin Maria" because the given and the additional name of N are joined;
    // the prefix "Dr." is not part of it. The later lookups use the same joined form.
    const QString info = a.row("Katrin Maria", "Brenner").value("info").toString();
    // Here the values without a field are labelled lines of the note, as the import makes them.
    QVERIFY2(info.startsWith("Kennt sich mit Wärmepumpen aus, fragt nach Angeboten.\r\n"),
             qPrintable(info));
    // The two components of ORG, separated by a semicolon in the card, appear here joined by a
    // comma and a blank.
    QVERIFY2(info.contains("Firma: Stadtwerke Köln, Netzbetrieb"), qPrintable(info));
    QVERIFY2(info.contains("Telefon: 0221-4711"), qPrintable(info));
    // Edited before the first upload, so the card that goes up must be the imported one with a
    // single component replaced.
    a.set("Katrin Maria", "Brenner", "city", "Köln-Ehrenfeld");

    QCOMPARE(SYNC(a, server).result.sent, 2);
    // The upload must leave the local note as it was, labelled lines included.
    QCOMPARE(a.row("Katrin Maria", "Brenner").value("info").toString(), info);

    // The expected card comes from parsing the export again and not from a second literal, so both
    // sides of the comparison pass through the same parser.
    const vcard::Card sent = vcard::parse(kPhoneExport).first();
    vcard::Card there;
    // The server's order is not relied on. Katrin's card is the one with an ORG; the other one,
    // Otto's, has none and is checked for its version in passing.
    for (const sync::Resource& r : synctest::serverCards(server)) {
        const vcard::Card c = vcard::parse(r.card).first();
        if (!c.all("ORG").isEmpty())
            there = c;
        else if (server.kind() != testing::DavServer::Cyrus)  // Cyrus serves 3.0 unless asked
            QCOMPARE(c.version, QStringLiteral("4.0"));       // the 2.1 card went up as our own
    }
    // The kept card keeps its own version, in contrast to the 2.1 card, which was written anew.
    QCOMPARE(there.version, QStringLiteral("3.0"));
    // Each property as a line; by name, those of one name in their order (Radicale writes the
    // names in alphabetical order).
    const auto lines = [](const vcard::Card& c, bool ownBookkeeping) {
        // Holds pointers into the card's property list, so the card has to outlive the call; this
        // spares copies while sorting.
        QList<const vcard::Property*> properties;
        for (const vcard::Property& p : c.properties) properties += &p;
        // The sort has to be stable: properties of one name, such as the three TEL lines, keep
        // their order, and a changed order among them is still noticed.
        std::stable_sort(properties.begin(), properties.end(),
                         [](const auto* a, const auto* b) { return a->name < b->name; });
        QStringList out;
        for (const vcard::Property* p : properties) {
            // With false the UID and REV lines are left out, with true they are the only ones
            // kept. The comparison passes false, because those two properties are set by the sync
            // and differ from the export; they are checked separately below.
            if (ownBookkeeping != (p->name == "UID" || p->name == "REV"))
                continue;
            // The group belongs to the line, so that "item1.EMAIL" and "item1.X-ABLabel" must
            // still share their prefix after the round trip.
            QString line = p->group.isEmpty() ? p->name : p->group + '.' + p->name;
            // Parameters as a set: Cyrus writes TYPE=A,B as TYPE=A;TYPE=B.
            QMap<QString, QStringList> params;
            // The map merges repeated parameters of one name and orders the names; upper case
            // makes "pref" and "PREF" equal.
            for (const vcard::Parameter& param : p->parameters) {
                for (const QString& v : param.values) params[param.name.toUpper()] += v.toUpper();
            }
            for (auto it = params.begin(); it != params.end(); ++it) {
                // The values are sorted as well: "TEL;TYPE=WORK,VOICE:0221 555-1200" becomes
                // "TEL;TYPE=VOICE,WORK:0221 555-1200", however the server arranged them.
                it->sort();
                line += ';' + it.key() + '=' + it->join(',');
            }
            out += line + ':' + p->value;
        }
        return out;
    };
    // The photo is not taken by the import and not kept either.
    QStringList expected = lines(sent, false).filter(QRegularExpression("^(?!PHOTO)"));
    // The line is searched in the normalised form that the lambda produces, which for this ADR is
    // the same as in the export.
    const qsizetype adr =
        expected.indexOf("ADR;TYPE=HOME:;;Aachener Str. 12;Köln;NRW;50674;Deutschland");
    // indexOf gives -1 when the line is missing, and the list must not be indexed with that.
    QVERIFY(adr >= 0);
    // Just the city differs; street, region, postcode and country have to come through the edit as
    // the phone wrote them.
    expected[adr] = "ADR;TYPE=HOME:;;Aachener Str. 12;Köln-Ehrenfeld;NRW;50674;Deutschland";
    QCOMPARE(lines(there, false), expected);
    // The UID is the one the sync named the card by, and the upload has its REV.
    QCOMPARE(there.all("UID").size(), 1);
    // The sync names its cards with a UID of its own, so the phone's must have been replaced and
    // not merely joined by a second one.
    QVERIFY(vcard::cardUid(there) != QStringLiteral("4f2a-77c1"));
    QCOMPARE(there.all("REV").size(), 1);

    // Another device sees the card's note, and the next sync here sends nothing again.
    Device b;
    // This device knows the card from the server alone and reads it by the sync, not by the
    // import.
    QCOMPARE(SYNC(b, server).result.fetched, 2);
    // The note ends where the card's NOTE ends: the labelled lines belong to the device that
    // imported the file and were not sent.
    QCOMPARE(b.row("Katrin Maria", "Brenner").value("info").toString(),
             QStringLiteral("Kennt sich mit Wärmepumpen aus, fragt nach Angeboten."));
    QCOMPARE(b.row("Katrin Maria", "Brenner").value("city").toString(),
             QStringLiteral("Köln-Ehrenfeld"));
    // The note here differs from the NOTE on the server for good; that difference must not count
    // as a local change.
    QCOMPARE(SYNC(a, server).result.sent, 0);
}

// Two devices change the phone number of one contact. The first to sync puts its value on the
// server; the second finds a conflict, takes the server's value and saves its own version in a
// file.
void SyncTest::sameFieldOnBothSidesServerWins() {
    START_SERVER(server);
    Device a, b;
    a.add(person("Max", "Muster", {{"phone", "0221-1"}, {"city", "Köln"}}));
    SYNC(a, server);
    SYNC(b, server);
    a.set("Max", "Muster", "phone", "0221-2");
    b.set("Max", "Muster", "phone", "0221-3");
    // Changed on this side alone. It has to reach the other device without being counted as a
    // second conflict.
    b.set("Max", "Muster", "city", "Bonn");
    // The order matters: this round must come before the one of the other device, which otherwise
    // would be the one without a conflict.
    QCOMPARE(SYNC(b, server).result.sent, 1);
    const synctest::Outcome merge = SYNC(a, server);
    // One conflict although two fields differ between the cards: the city was not touched here
    // since the common state, so the server's value is simply taken.
    QCOMPARE(merge.result.conflicts, 1);
    QCOMPARE(a.row("Max", "Muster").value("phone").toString(), QStringLiteral("0221-3"));
    QCOMPARE(a.row("Max", "Muster").value("city").toString(), QStringLiteral("Bonn"));
    // The version of here is in a file that the summary names.
    QCOMPARE(merge.result.conflictFiles.size(), 1);
    QVERIFY(merge.result.summary().contains(merge.result.conflictFiles.first()));
    QVERIFY(merge.result.summary().contains("1 Konflikt"));
    // The names in the result are relative to the device's folder.
    QFile file(a.folder() + "/" + merge.result.conflictFiles.first());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    // The file is itself a card and is read with the same functions as the cards of the server.
    const vcard::ContactRow local =
        vcard::syncedRow(vcard::parse(file.readAll()).first(), {"allgemein"});
    QCOMPARE(local.phone, QStringLiteral("0221-2"));
    // The file holds the contact as it was here before the merge, with the old city, and not just
    // the field in dispute.
    QCOMPARE(local.city, QStringLiteral("Köln"));
    SYNC(b, server);
    QCOMPARE(b.rows(), a.rows());
}

// The counterpart without a conflict: each side changes another field, and both changes survive.
// That takes the last common state, for two differing cards alone do not tell which side changed a
// field.
void SyncTest::differentFieldsMerge() {
    START_SERVER(server);
    Device a, b;
    a.add(person("Max", "Muster", {{"email", "max@example.org"}, {"city", "Köln"}}));
    SYNC(a, server);
    SYNC(b, server);
    a.set("Max", "Muster", "email", "max@muster.example");
    b.set("Max", "Muster", "city", "Bonn");
    SYNC(b, server);
    const synctest::Outcome merge = SYNC(a, server);
    QCOMPARE(merge.result.conflicts, 0);
    // The merged contact is new to the server too, since it has the e-mail from here and the city
    // from there, so one upload follows within the same round.
    QCOMPARE(merge.result.sent, 1);
    // The first device to sync still lacks the other's e-mail and gets it in this round.
    SYNC(b, server);
    for (const Device* d : {&a, &b}) {
        QCOMPARE(d->row("Max", "Muster").value("email").toString(),
                 QStringLiteral("max@muster.example"));
        QCOMPARE(d->row("Max", "Muster").value("city").toString(), QStringLiteral("Bonn"));
    }
    // The folder is made when a conflict has to be written, so its absence confirms that no file
    // was saved.
    QVERIFY(!QDir(a.folder() + "/konflikte").exists());
}

// A deletion on the server meets an edit made here after the last common state. The edit wins: the
// contact stays and its card is created again.
void SyncTest::deletedThereChangedHereIsKept() {
    START_SERVER(server);
    Device a, b;
    a.add(person("Max", "Muster", {{"city", "Köln"}}));
    SYNC(a, server);
    SYNC(b, server);
    b.remove("Max", "Muster");
    QCOMPARE(SYNC(b, server).result.deleted, 1);
    // Confirms that the deletion has reached the server before the other device looks; otherwise
    // the next round would meet an ordinary card.
    QCOMPARE(synctest::serverCards(server).size(), 0);
    a.set("Max", "Muster", "city", "Bonn");
    const synctest::Outcome kept = SYNC(a, server);
    QCOMPARE(kept.result.deleted, 0);
    // The card no longer exists, so this upload has to create one; an update of the old version
    // would have nothing to replace.
    QCOMPARE(kept.result.sent, 1);
    QCOMPARE(a.count(), 1);
    QCOMPARE(synctest::serverCards(server).size(), 1);
    // The device that deleted the contact gets it back like a new one, with the edited city.
    QCOMPARE(SYNC(b, server).result.fetched, 1);
    QCOMPARE(b.row("Max", "Muster").value("city").toString(), QStringLiteral("Bonn"));
}

// The mirror of the case before: deleted here, edited on the other device. The edit has to be on
// the server before this device syncs its deletion.
void SyncTest::deletedHereChangedThereComesBack() {
    START_SERVER(server);
    Device a, b;
    a.add(person("Max", "Muster", {{"city", "Köln"}}));
    SYNC(a, server);
    SYNC(b, server);
    a.remove("Max", "Muster");
    b.set("Max", "Muster", "city", "Bonn");
    SYNC(b, server);
    const synctest::Outcome back = SYNC(a, server);
    // The contact returns as a fetched one and the deletion is not carried out, so the deleted
    // counter stays zero.
    QCOMPARE(back.result.fetched, 1);
    QCOMPARE(back.result.deleted, 0);
    QCOMPARE(a.row("Max", "Muster").value("city").toString(), QStringLiteral("Bonn"));
    QCOMPARE(synctest::serverCards(server).size(), 1);
    // From now on it is an ordinary synced contact again.
    QCOMPARE(SYNC(a, server).result.sent, 0);
    QCOMPARE(synctest::serverCards(server).size(), 1);
}

// Deletions pass in both directions as long as some synced contacts remain; a server that suddenly
// lacks them all is treated as doubtful and waits for a decision.
void SyncTest::deletesTravelBothWays() {
    START_SERVER(server);
    Device a, b;
    a.add(person("Max", "Muster"));
    a.add(person("Erika", "Muster"));
    SYNC(a, server);
    SYNC(b, server);
    a.remove("Max", "Muster");
    QCOMPARE(SYNC(a, server).result.deleted, 1);
    // One of the two contacts goes, so the deletion passes without a question.
    QCOMPARE(SYNC(b, server).result.deleted, 1);
    QCOMPARE(b.count(), 1);
    b.remove("Erika", "Muster");
    QCOMPARE(SYNC(b, server).result.deleted, 1);  // one's last contact, deleted in the window
    // Here that would delete every synced contact: held until the user says so.
    const synctest::Outcome held = SYNC(a, server);
    QCOMPARE(held.result.deleted, 0);
    // The device has one synced contact left and the server has no card, so one of one would go.
    // It is counted as held and the round is not complete.
    QCOMPARE(held.result.heldServerDeletions, 1);
    QVERIFY(!held.result.complete());
    QCOMPARE(a.count(), 1);
    // The braces set the flags of the choice by position. With this choice the deletion that was
    // held a moment ago is carried out.
    QCOMPARE(syncDevice(a, server, {}, {true, false, false}).result.deleted, 1);
    QCOMPARE(a.count(), 0);
    QCOMPARE(synctest::serverCards(server).size(), 0);

    // A card made here and deleted elsewhere before the next sync here.
    a.add(person("Kurz", "Besuch"));
    a.add(person("Bleibt", "Hier"));
    // Two contacts are sent so that the deletion of one leaves another; with a single one this
    // would be the held case again.
    QCOMPARE(SYNC(a, server).result.sent, 2);
    SYNC(b, server);
    b.remove("Kurz", "Besuch");
    SYNC(b, server);
    const synctest::Outcome small = SYNC(a, server);
    QCOMPARE(small.result.deleted, 1);
    // One deletion out of two is not held, so the round counts as complete without any choice.
    QVERIFY(small.result.complete());
    QCOMPARE(a.count(), 1);
}

void SyncTest::reusedKeyIsANewContact_data() {
    // The first argument names the bool column that the test fetches beside the server kind; the
    // other two are the labels of its rows.
    synctest::addServerRows("changedThere", "extras added there", "note changed there");
}

// A row is deleted and a new one gets its key before the next sync. Seen by key alone this looks
// like an edit, and the new person would overwrite the old one's card and inherit its extras. The
// sync has to treat it as one deletion and one new contact, in both variants of what happened on
// the server meanwhile.
void SyncTest::reusedKeyIsANewContact() {
    START_SERVER(server);
    QFETCH(bool, changedThere);
    Device a, b;
    // Set before the first contact is added, so that the table hands out freed keys again; the
    // comparison of the keys below confirms that it does.
    a.reuseKeys();
    a.add(person("Max", "Muster"));
    a.add(person("Xaver", "Weg", {{"city", "Köln"}}));
    QCOMPARE(SYNC(a, server).result.sent, 2);
    {
        // As a database whose sync began before the triggers: the next sync adds them.
        db::Connection c;
        c.Open(a.database());
        // With these triggers gone the database would not note that a row was deleted or inserted.
        // The sync that follows must put them back before the test deletes anything, hence the
        // order.
        db::Command(c, "drop trigger sync_card_contact_deleted").Execute();
        db::Command(c, "drop trigger sync_card_contact_inserted").Execute();
    }
    QCOMPARE(SYNC(a, server).result.sent, 0);
    QCOMPARE(SYNC(b, server).result.fetched, 2);
    sync::Resource xaver;
    for (const sync::Resource& r : synctest::serverCards(server)) {
        if (r.card.contains("Xaver"))
            xaver = r;
    }
    // The UID is kept along with the address, so the card can be recognised later by either of
    // them.
    const QString xaverUid = vcard::cardUid(vcard::parse(xaver.card).first());
    // A phone adds what has no field here, and perhaps a note.
    QByteArray phone = xaver.card;
    // Replacing the end line inserts properties before it. ORG and the ring tone have no field
    // here, so they alone do not change the contact as this side sees it; the note has a field and
    // does.
    phone.replace("END:VCARD", QByteArray("ORG:Weg & Söhne\r\nX-PHONE-RING:glocke\r\n") +
                                   (changedThere ? "NOTE:vom Telefon\r\n" : "") + "END:VCARD");
    // If-Match lets the PUT through only while the card is still the version that was read, so the
    // phone's edit rests on the latest state.
    const int put =
        server.request("PUT", server.url().resolved(QUrl(xaver.href)), phone,
                       {{"Content-Type", "text/vcard; charset=utf-8"}, {"If-Match", xaver.etag}});
    QVERIFY2(put == 201 || put == 204, qPrintable(QString::number(put)));  // radicale: 201

    // Must be read before the removal, because afterwards there is no row to ask.
    const int key = a.key("Xaver");
    a.remove("Xaver", "Weg");
    a.add(person("Zora", "Neu", {{"city", "Bonn"}}));
    QCOMPARE(a.key("Zora"), key);  // the case at hand: the new row has the deleted one's key

    const synctest::Outcome second = SYNC(a, server);
    // With extras alone the deletion stands: one deleted, none fetched. With a changed note the
    // change outweighs the deletion: none deleted, one fetched. Zora is the one contact sent in
    // both variants.
    QCOMPARE(second.result.deleted, changedThere ? 0 : 1);
    QCOMPARE(second.result.fetched, changedThere ? 1 : 0);
    QCOMPARE(second.result.sent, 1);
    const QList<sync::Resource> cards = synctest::serverCards(server);
    // Three cards are Max, Xaver and Zora; two are left when Xaver's card has gone.
    QCOMPARE(cards.size(), changedThere ? 3 : 2);
    bool zoraSeen = false;
    for (const sync::Resource& r : cards) {
        const vcard::Card card = vcard::parse(r.card).first();
        const vcard::ContactRow row = vcard::syncedRow(card, {"allgemein"});
        // Either mark is enough, so a card that kept the address but got a new UID, or the
        // reverse, still counts as Xaver's.
        const bool isXaver = r.href == xaver.href || vcard::cardUid(card) == xaverUid;
        // Reads as an implication: a card of Xaver may exist only in the variant where it was
        // changed on the server.
        QVERIFY2(!isXaver || changedThere, "the deleted contact's card is gone");
        if (isXaver) {
            QCOMPARE(r.href, xaver.href);
            // Together with the address and the ORG this shows that Zora's data was not written
            // into his card.
            QCOMPARE(row.lastname, QStringLiteral("Weg"));
            QCOMPARE(card.all("ORG").size(), 1);
        }
        if (row.firstname == "Zora") {
            QVERIFY(!isXaver);
            // Zora's card is built from her row; the company and the ring tone would reveal that
            // the kept card of the old key was used for it.
            QCOMPARE(card.all("ORG").size(), 0);
            QCOMPARE(card.all("X-PHONE-RING").size(), 0);
            zoraSeen = true;
        }
    }
    QVERIFY(zoraSeen);
    if (changedThere) {
        // The returned contact has the note from the phone as well as the city that was in the
        // card before.
        QCOMPARE(a.row("Xaver", "Weg").value("info").toString(), QStringLiteral("vom Telefon"));
        QCOMPARE(a.row("Xaver", "Weg").value("city").toString(), QStringLiteral("Köln"));
    }
    QCOMPARE(a.row("Zora", "Neu").value("city").toString(), QStringLiteral("Bonn"));
    QCOMPARE(a.count(), changedThere ? 3 : 2);

    // The other device: Xaver gone (or changed), Zora new; and then all at rest.
    const synctest::Outcome other = SYNC(b, server);
    // Without the note, Xaver is deleted and Zora fetched. With it, both are fetched, since his
    // card changed too, and nothing is deleted.
    QCOMPARE(other.result.deleted, changedThere ? 0 : 1);
    QCOMPARE(other.result.fetched, changedThere ? 2 : 1);
    QCOMPARE(b.rows(), a.rows());
    const synctest::Outcome rest = SYNC(a, server);
    // The counters cannot cancel each other out, so a sum of zero means that each of the three is
    // zero.
    QCOMPARE(rest.result.sent + rest.result.fetched + rest.result.deleted, 0);
    QCOMPARE(synctest::serverCards(server).size(), cards.size());
}

// Two servers times five writers give ten rows, named such as "radicale, plain SQL". The test
// compares the writer's text with literals, and "category renamed" falls into its last branch, so
// a new writer needs a branch of its own.
void SyncTest::everyWritersChangeIsSent_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("writer");
    for (const auto& [server, kind] :
         {std::pair{"radicale", DavServer::Radicale}, std::pair{"xandikos", DavServer::Xandikos}}) {
        for (const char* writer :
             {"plain SQL", "window", "import", "deleted and inserted again", "category renamed"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(server, writer)))
                << int(kind) << QString(writer);
        }
    }
}

// A round reads only the rows the database marks as changed: whoever changed a row, the
// change is sent once, and then the marks are clear.
void SyncTest::everyWritersChangeIsSent() {
    START_SERVER(server);
    QFETCH(QString, writer);
    Device a, b;
    a.reuseKeys();
    a.add(person("Anna", "Alt", {{"city", "Köln"}, {"category", "Freunde"}}));
    a.add(person("Berta", "Bleibt", {{"city", "Köln"}}));
    a.add(person("Max", "Muster", {{"city", "Köln"}, {"category", "Freunde"}}));
    QCOMPARE(SYNC(a, server).result.sent, 3);
    QCOMPARE(SYNC(b, server).result.fetched, 3);
    // An idle round first, so that marks left over from the setup cannot be mistaken for the
    // writer's change.
    const synctest::Outcome idle = SYNC(a, server);
    QCOMPARE(idle.result.sent + idle.result.fetched + idle.result.deleted, 0);
    // Kept for the variant in which another contact takes this key.
    const qint32 maxKey = a.key("Max");

    // The usual expectation is one card sent and none deleted; a branch below changes the numbers
    // where its writer does more.
    int sent = 1;
    int deleted = 0;
    // Whose city is Bonn now, on the other device too.
    QStringList bonn = {"Max", "Muster"};
    if (writer == "plain SQL") {
        // A connection of its own, with no application class between: only the database itself can
        // notice this change.
        db::Connection c;
        c.Open(a.database());
        db::Command(c, "update contacts set city='Bonn' where firstname='Max'").Execute();
    } else if (writer == "window") {
        // The way an edit takes through the application's own class, which gets the contact as it
        // was shown and as it was changed.
        clBrocker window(a.database());
        window.DBopen();
        const clContact shown = window.FindContact("Max", "Muster");
        clContact changed = shown;
        changed.setCity("Bonn");
        db::Recordset rs;
        // updateContact takes the category as a key of its own, so the present one is read and
        // passed on; the edit is to touch the city alone.
        rs.Open("select category_oid from contacts where firstname='Max'", window.getConnenction());
        const qint32 category = rs.Fields(0).toInt();
        rs.Close();
        QVERIFY(window.updateContact(shown, changed, category));
    } else if (writer == "import") {
        QTemporaryDir dir;
        const QString file = dir.filePath("neu.vcf");
        QFile vcf(file);
        QVERIFY(vcf.open(QIODevice::WriteOnly));
        // Three empty components stand before Bonn in ADR, which puts it in the place of the city.
        vcf.write(
            "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Import;Ida;;;\r\nFN:Ida Import\r\n"
            "ADR:;;;Bonn;;;\r\nEND:VCARD\r\n");
        // Closed first so that the import reads the complete file.
        vcf.close();
        QCOMPARE(dbtool::importVcardFile(file, a.database()).added, 1);
        bonn = QStringList{"Ida", "Import"};
    } else if (writer == "deleted and inserted again") {
        // The last row goes and a new one takes its key: his card goes, hers is new.
        a.remove("Max", "Muster");
        a.add(person("Mia", "Neu", {{"city", "Bonn"}}));
        // Without the reused key this would be an ordinary deletion and an ordinary new contact,
        // and the case would not be tested.
        QCOMPARE(a.key("Mia"), maxKey);
        deleted = 1;
        bonn = QStringList{"Mia", "Neu"};
    } else {
        // Every contact of the category has a new card.
        db::Connection c;
        c.Open(a.database());
        // No row of contacts is touched, yet the category's name is part of the card. Anna and Max
        // are both in "Freunde", so two cards have to be sent; Berta is not.
        db::Command(c, "update category set category='Kunden' where category='Freunde'").Execute();
        sent = 2;
        // The empty list tells the check on the other device to look at categories and not at a
        // city.
        bonn.clear();
    }

    const synctest::Outcome round = SYNC(a, server);
    QVERIFY2(round.error.isEmpty(), qPrintable(round.error));
    QCOMPARE(round.result.sent, sent);
    QCOMPARE(round.result.deleted, deleted);
    // A device's own uploads must not come back to it as changes of the server.
    QCOMPARE(round.result.fetched, 0);
    // A mark that was not cleared would send the same card again here.
    const synctest::Outcome rest = SYNC(a, server);
    QCOMPARE(rest.result.sent + rest.result.fetched + rest.result.deleted, 0);

    const synctest::Outcome other = SYNC(b, server);
    QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
    if (!bonn.isEmpty()) {
        QCOMPARE(b.row(bonn.at(0), bonn.at(1)).value("city").toString(), QStringLiteral("Bonn"));
    } else {
        // The renamed category is counted on the server's cards, where both members must carry the
        // new name.
        int kunden = 0;
        for (const sync::Resource& r : synctest::serverCards(server)) {
            if (r.card.contains("CATEGORIES:Kunden"))
                ++kunden;
        }
        QCOMPARE(kunden, 2);
    }
    QCOMPARE(b.count(), a.count());
    // The contact that no writer touched, as a check that the change did not spread.
    QCOMPARE(b.row("Berta", "Bleibt").value("city").toString(), QStringLiteral("Köln"));
}

// Two devices that have never met hold partly the same people. Names are compared without regard
// to case and outer blanks; a pair is joined if its other fields do not contradict each other and
// is otherwise kept as two.
void SyncTest::firstSyncLinksEqualNames() {
    START_SERVER(server);
    Device a, b;
    a.add(person("Max", "Muster", {{"city", "Köln"}, {"email", "max@example.org"}}));
    a.add(person("Erika", "Muster", {{"email", "erika@example.org"}}));
    a.add(person("Nur", "Hier"));
    // Max: two cities, so perhaps two people; Erika: each side fills what the other lacks.
    b.add(person("max ", "MUSTER", {{"phone", "0221-9"}, {"city", "Bonn"}}));
    b.add(person("erika", "muster", {{"phone", "0228-5"}}));
    b.add(person("Nur", "Dort"));
    SYNC(a, server);
    const synctest::Outcome first = SYNC(b, server);
    QCOMPARE(first.result.conflicts, 0);
    // Two of Max, one joined Erika, Nur Hier and Nur Dort make five.
    QCOMPARE(b.count(), 5);
    QCOMPARE(synctest::serverCards(server).size(), 5);
    // The pair that was not joined is named, so that the user can decide whether it is one person.
    QCOMPARE(first.result.namesakes, QStringList({"Max Muster"}));
    QVERIFY2(first.result.summary().contains("Max Muster"), qPrintable(first.result.summary()));
    QVERIFY(!QDir(b.folder() + "/konflikte").exists());
    // Neither Max was overwritten.
    QCOMPARE(b.row("Max", "Muster").value("city").toString(), QStringLiteral("Köln"));
    QCOMPARE(b.row("max ", "MUSTER").value("city").toString(), QStringLiteral("Bonn"));
    // The e-mail belongs to the other Max; finding it here would mean that the two were partly
    // mixed.
    QCOMPARE(b.row("max ", "MUSTER").value("email").toString(), QString());
    const QVariantMap erika = b.row("Erika", "Muster");  // the names as the card has them
    QCOMPARE(erika.value("email").toString(), QStringLiteral("erika@example.org"));
    // The phone number came from this device and the e-mail from the server, and the joined row
    // has both.
    QCOMPARE(erika.value("phone").toString(), QStringLiteral("0228-5"));
    SYNC(a, server);
    // The other device gets the second Max and Nur Dort, which makes five there too, and Erika's
    // phone number in her existing row.
    QCOMPARE(a.count(), 5);
    QCOMPARE(a.row("Erika", "Muster").value("phone").toString(), QStringLiteral("0228-5"));
    // The joined contact must not travel back and forth after both sides have it.
    QCOMPARE(SYNC(b, server).result.fetched, 0);
}

// Counts requests and not just results, so that a sync that works but asks too much is noticed.
// Most limits are upper bounds. The first half uses the mode the sync has chosen itself, the
// second half forces the listing.
void SyncTest::requestCounts() {
    START_SERVER(server);
    Device a;
    for (int i = 0; i < 20; ++i) a.add(person(QString("Vorname%1").arg(i), "Muster"));
    SYNC(a, server);
    // A second round lets the state settle after the uploads, so that the third one can be
    // measured as idle.
    SYNC(a, server);
    const synctest::Outcome idle = SYNC(a, server);
    QVERIFY2(idle.requests <= 2, qPrintable(QString::number(idle.requests)));

    a.set("Vorname3", "Muster", "city", "Köln");
    const synctest::Outcome local = SYNC(a, server);
    QCOMPARE(local.result.sent, 1);
    QVERIFY2(local.requests <= 3, qPrintable(QString::number(local.requests)));
    // The state stored after an upload must already cover the device's own change; otherwise the
    // next round would ask for the card just sent.
    QVERIFY2(SYNC(a, server).requests <= 2, "after an own upload");

    // One card changed on the server: fetched alone.
    Device b;
    // The first round fetches the twenty contacts, so that the next edit changes an existing card.
    SYNC(b, server);
    b.set("Vorname7", "Muster", "city", "Bonn");
    SYNC(b, server);
    const synctest::Outcome remote = SYNC(a, server);
    QCOMPARE(remote.result.fetched, 1);
    QVERIFY2(remote.requests <= 3, qPrintable(QString::number(remote.requests)));
    qInfo("requests: %d idle, %d one changed here, %d one changed there (sync-collection)",
          idle.requests, local.requests, remote.requests);

    // The same by comparing ETags of a listing, as with a server without sync-collection; a
    // group card there is fetched once, not with every listing.
    {
        db::Connection c;
        c.Open(a.database());
        // Written straight into the sync's own state. The following rounds then work in listing
        // mode although the server offers more.
        db::Command(c, "update sync_state set value='list' where key='mode'").Execute();
    }
    QCOMPARE(server.request("PUT", server.addressBookUrl().resolved(QUrl("gruppe.vcf")),
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:g-1\r\nKIND:group\r\n"
                            "FN:Verein\r\nEND:VCARD\r\n",
                            {{"Content-Type", "text/vcard; charset=utf-8"}}),
             201);
    // This round meets the group card for the first time and may fetch it; the round after it is
    // the one that is measured.
    SYNC(a, server);
    const synctest::Outcome listIdle = SYNC(a, server);
    QCOMPARE(listIdle.requests, 1);  // the listing alone: the group card is not fetched again
    b.set("Vorname9", "Muster", "city", "Ulm");
    SYNC(b, server);
    const synctest::Outcome listRemote = SYNC(a, server);
    QCOMPARE(listRemote.result.fetched, 1);
    QCOMPARE(a.row("Vorname9", "Muster").value("city").toString(), QStringLiteral("Ulm"));
    QVERIFY2(listRemote.requests <= 3, qPrintable(QString::number(listRemote.requests)));
    qInfo("requests: %d idle, %d one changed there (listing)", listIdle.requests,
          listRemote.requests);
    // Still twenty: the group did not become a contact in either mode.
    QCOMPARE(a.count(), 20);
}

// An upload may arrive although its answer is lost. The device then has to recognise its own card
// on the server and not create a second one for the same contact.
void SyncTest::lostAnswerMakesNoSecondCard() {
    START_SERVER(server);
    Device a;
    a.add(person("Max", "Muster", {{"city", "Köln"}}));
    SYNC(a, server);
    // The card is on the server, but as if its answer had never come: no ETag, no kept card.
    {
        db::Connection c;
        c.Open(a.database());
        // The rows of sync_card stay and lose just the version and the kept card. The contact is
        // therefore known to have been sent under some name, with nothing to tell what became of
        // it.
        db::Command(c, "update sync_card set etag=null, card=null").Execute();
        // Without the stored state the next round cannot ask for changes since the last one and
        // has to look at the whole book.
        db::Command(c, "delete from sync_state").Execute();
    }
    // An edit on top, so that the round must upload something and has the chance to choose between
    // creating and updating.
    a.set("Max", "Muster", "city", "Bonn");
    SYNC(a, server);
    // The second round would reveal a duplicate that appears late, as a further card or as a
    // further contact here.
    SYNC(a, server);
    const QList<sync::Resource> cards = synctest::serverCards(server);
    QCOMPARE(cards.size(), 1);
    QCOMPARE(vcard::syncedRow(vcard::parse(cards.first().card).first(), {"allgemein"}).city,
             QStringLiteral("Bonn"));
    QCOMPARE(a.count(), 1);
}

void SyncTest::wrongPasswordChangesNothing() {
    DavServer server{DavServer::Radicale};  // xandikos takes any password
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    Device a;
    a.add(person("Max", "Muster"));
    const QList<QVariantMap> before = a.rows();
    // The third argument takes the place of the server's own password.
    const synctest::Outcome refused = syncDevice(a, server, "falsch");
    QVERIFY(!refused.error.isEmpty());
    // The wording is left open: a status code or one of two words is enough for the user to see
    // what was wrong.
    QVERIFY2(refused.error.contains("401") || refused.error.contains("abgelehnt") ||
                 refused.error.contains("Passwort"),
             qPrintable(refused.error));
    // The password that was tried must not appear in a message that may be shown or logged.
    QVERIFY(!refused.error.contains("falsch"));
    QCOMPARE(a.rows(), before);
    // The refused round has uploaded nothing either.
    QCOMPARE(synctest::serverCards(server).size(), 0);
}

// Radicale and xandikos have four rows each, from two ways to empty the book and two choices;
// Cyrus has the two choices for one way. That makes ten rows.
void SyncTest::emptiedBookIsHeld_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("choice");
    for (const auto& [name, kind] :
         {std::pair{"radicale", DavServer::Radicale}, std::pair{"xandikos", DavServer::Xandikos},
          std::pair{"cyrus", DavServer::Cyrus}}) {
        for (const char* how : {"every card deleted", "book deleted and made again"}) {
            // Cyrus does not take a MKCOL for its address book "Default" again.
            if (kind == DavServer::Cyrus && QByteArray(how).startsWith("book"))
                continue;
            for (const char* choice : {"restore-server", "allow-deletes"})
                QTest::addRow("%s, %s, %s", name, how, choice) << int(kind) << how << choice;
        }
    }
}

// A book that is suddenly empty may be intended or an accident. The sync keeps the local contacts,
// reports the deletions as held and waits for one of two choices: to fill the server again or to
// delete here as well.
void SyncTest::emptiedBookIsHeld() {
    START_SERVER(server);
    QFETCH(QString, how);
    QFETCH(QString, choice);
    Device a;
    addContacts(a, 8);
    QCOMPARE(SYNC(a, server).result.sent, 8);
    const QList<QVariantMap> before = a.rows();
    if (how == "every card deleted") {
        // Sent by the test itself and not by a device, so the syncing device learns of the loss
        // from the server alone.
        for (const sync::Resource& r : synctest::serverCards(server)) {
            const int status = server.request("DELETE", server.url().resolved(QUrl(r.href)));
            QVERIFY2(status == 200 || status == 204, qPrintable(QString::number(status)));
        }
    } else {
        const int status = server.request("DELETE", server.addressBookUrl());
        QVERIFY2(status == 200 || status == 204, qPrintable(QString::number(status)));
        // The new book must have the address of the old one; at another address the device would
        // find no book instead of an empty one.
        QCOMPARE(server.makeAddressBook(bookSegment(server), "Kontakte"), server.addressBookUrl());
    }
    QCOMPARE(synctest::serverCards(server).size(), 0);

    // Held, and held again: nothing that would forget them was stored.
    for (int round = 0; round < 2; ++round) {
        // The second pass through the loop has to give the same answer. If the first had stored
        // the empty state as the new common one, the second would find nothing to hold.
        const synctest::Outcome held = SYNC(a, server);
        QVERIFY(held.error.isEmpty());
        QCOMPARE(held.result.deleted, 0);
        QCOMPARE(held.result.heldServerDeletions, 8);
        QVERIFY(!held.result.complete());
        const QString notice = held.result.notice();
        // The notice gives the number held and the number of synced contacts, and names both ways
        // out.
        QVERIFY2(notice.contains("8 von 8") && notice.contains("--allow-deletes") &&
                     notice.contains("--restore-server"),
                 qPrintable(notice));
        QCOMPARE(a.rows(), before);
    }
    const synctest::Outcome chosen = syncDevice(a, server, {}, choiceNamed(choice));
    QVERIFY2(chosen.error.isEmpty(), qPrintable(chosen.error));
    QVERIFY(chosen.result.complete());
    if (choice == "restore-server") {
        QCOMPARE(chosen.result.sent, 8);
        // The cards sent again are also part of the sent counter, so both numbers are 8.
        QCOMPARE(chosen.result.resent, 8);
        QCOMPARE(a.rows(), before);
        QCOMPARE(synctest::serverCards(server).size(), 8);
        Device b;
        SYNC(b, server);
        // A fresh device gets the same rows, so the cards were restored in full and not just in
        // number.
        QCOMPARE(b.rows(), before);
    } else {
        QCOMPARE(chosen.result.deleted, 8);
        QCOMPARE(a.count(), 0);
    }
    const synctest::Outcome rest = SYNC(a, server);
    // Either choice settles the matter: the next plain round has nothing left to hold or to move.
    QVERIFY(rest.result.complete());
    QCOMPARE(rest.result.sent + rest.result.fetched + rest.result.deleted, 0);
}

// Three servers times two choices make six rows; emptying the local table asks nothing special of
// a server.
void SyncTest::massDeleteHereIsHeld_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("choice");
    for (const auto& [name, kind] :
         {std::pair{"radicale", DavServer::Radicale}, std::pair{"xandikos", DavServer::Xandikos},
          std::pair{"cyrus", DavServer::Cyrus}}) {
        for (const char* choice : {"restore-here", "allow-deletes"})
            QTest::addRow("%s, %s", name, choice) << int(kind) << choice;
    }
}

// The same caution in the other direction: when a large share of the contacts disappears here, the
// cards on the server are kept until the user chooses.
void SyncTest::massDeleteHereIsHeld() {
    START_SERVER(server);
    QFETCH(QString, choice);
    Device a;
    addContacts(a, 10);
    SYNC(a, server);
    const QList<QVariantMap> before = a.rows();
    // A few deleted go through ...
    a.remove("Vorname0", "Muster");
    a.remove("Vorname1", "Muster");
    // Two of ten deletions go through without a question, which leaves eight synced contacts.
    QCOMPARE(SYNC(a, server).result.deleted, 2);
    // ... the whole table emptied, as by another program, does not.
    {
        db::Connection c;
        c.Open(a.database());
        // Plain SQL, so no window has confirmed anything. All eight remaining contacts are gone at
        // once.
        db::Command(c, "delete from contacts").Execute();
    }
    const synctest::Outcome held = SYNC(a, server);
    QCOMPARE(held.result.deleted, 0);
    QCOMPARE(held.result.heldLocalDeletions, 8);
    QVERIFY(!held.result.complete());
    QVERIFY2(held.result.notice().contains("--restore-here"), qPrintable(held.result.notice()));
    QCOMPARE(synctest::serverCards(server).size(), 8);
    // Still held in the next round, so the first one did not drop the contacts from its memory.
    QCOMPARE(SYNC(a, server).result.heldLocalDeletions, 8);

    const synctest::Outcome chosen = syncDevice(a, server, {}, choiceNamed(choice));
    QVERIFY2(chosen.error.isEmpty(), qPrintable(chosen.error));
    QVERIFY(chosen.result.complete());
    if (choice == "restore-here") {
        QCOMPARE(chosen.result.fetched, 8);
        // The list begins with Vorname0 and Vorname1, which were deleted on purpose before;
        // without these two it is what has to come back.
        QCOMPARE(a.rows(), before.mid(2));
        QCOMPARE(synctest::serverCards(server).size(), 8);
    } else {
        // With this choice the deletions are carried out on the server, and its book is empty
        // afterwards.
        QCOMPARE(chosen.result.deleted, 8);
        QCOMPARE(synctest::serverCards(server).size(), 0);
    }
    const synctest::Outcome rest = SYNC(a, server);
    QCOMPARE(rest.result.sent + rest.result.fetched + rest.result.deleted, 0);
}

void SyncTest::restoredBackupLosesNothing_data() {
    // Cyrus keeps its cards in mailboxes with indexes of their own, which a copy of its files
    // under the running server does not restore.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("listing");
    for (const auto& [name, kind] :
         {std::pair{"radicale", DavServer::Radicale}, std::pair{"xandikos", DavServer::Xandikos}}) {
        QTest::addRow("%s, sync tokens", name) << int(kind) << false;
        QTest::addRow("%s, listing", name) << int(kind) << true;
    }
}

// The server is set back to an older copy of its files while the devices are ahead of it. Cards
// that are old or missing there must not be taken for edits or deletions by others: the newer
// local state goes up again, and nothing is deleted here.
void SyncTest::restoredBackupLosesNothing() {
    START_SERVER(server);
    QFETCH(bool, listing);
    FaultProxy proxy(server);
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    if (listing) {
        // A server without sync tokens: only the cards themselves show the restore.
        proxy.add(FaultProxy::Rule("PROPFIND")
                      .bodyContains("supported-report-set")
                      .rewriteBody([](const QByteArray& body) {
                          // Takes the token out of the answer that tells what the server can do,
                          // so the client falls back to listings.
                          return FaultProxy::withoutElement(body, "sync-token");
                      }));
    }
    // Both devices go through the same proxy from the first round to the last, so that a device
    // does not change its mode or its address in between.
    const auto via = [&](const Device& d) { return syncVia(d, server, proxy); };
    Device a, b;
    addContacts(a, 10);
    a.set("Vorname3", "Muster", "city", "Köln");
    via(a);
    via(b);
    QTemporaryDir backup;
    // The copy is taken after both devices are in step, so it holds the ten contacts and Köln for
    // Vorname3.
    QVERIFY(copyTree(server.storage(), backup.path()));

    // After the backup: an edit, a new contact, a deletion.
    a.set("Vorname1", "Muster", "city", "Neustadt");
    a.add(person("Zora", "Neu", {{"city", "Bonn"}}));
    a.remove("Vorname9", "Muster");
    // The edit and the new contact are the two sent; the deletion has a counter of its own.
    QCOMPARE(via(a).result.sent, 2);

    // The server goes back to the backup, while it runs.
    QVERIFY(QDir(server.storage()).removeRecursively());
    QVERIFY(copyTree(backup.path(), server.storage()));
    a.set("Vorname2", "Muster", "city", "Altdorf");  // and an edit here since
    // Ten rows: the ten from the start without Vorname9 and with Zora.
    const QList<QVariantMap> here = a.rows();

    const synctest::Outcome merged = via(a);
    QVERIFY2(merged.error.isEmpty(), qPrintable(merged.error));
    QVERIFY(merged.result.complete());
    QCOMPARE(merged.result.deleted, 0);
    // Vorname9, deleted here and there after the backup, is a card the backup brought back:
    // new to this side, so it comes in as a contact (nothing remembers a deleted UID).
    QCOMPARE(merged.result.fetched, 1);
    QCOMPARE(a.count(), 11);
    // The returned Vorname9 stands at index 9. The nine rows before it and what follows it must be
    // exactly the rows from before the restore.
    QCOMPARE(a.rows().mid(0, 9) + a.rows().mid(10), here);
    QVERIFY2(merged.result.serverLostState, qPrintable(merged.result.summary()));
    QVERIFY2(merged.result.summary().contains("Sicherung"), qPrintable(merged.result.summary()));
    // Her card was on the server after the backup and is missing now, which without the detected
    // restore would look like a deletion by someone else.
    QCOMPARE(merged.result.resent, 1);  // Zora

    const QList<sync::Resource> cards = synctest::serverCards(server);
    QCOMPARE(cards.size(), 11);
    // Collects the cities from the server's cards; contacts without one are left out, which leaves
    // four entries to compare.
    QStringList cities;
    for (const sync::Resource& r : cards) {
        const vcard::ContactRow row = vcard::syncedRow(vcard::parse(r.card).first(), {"allgemein"});
        if (!row.city.isEmpty())
            cities += row.firstname + " " + row.city;
    }
    // Sorted because the order in which a server returns its cards is not fixed.
    cities.sort();
    // Neustadt had been uploaded and was lost with the restore, Altdorf had not been uploaded yet,
    // and Köln was already in the backup. All three must be there at the end.
    QCOMPARE(cities,
             QStringList({"Vorname1 Neustadt", "Vorname2 Altdorf", "Vorname3 Köln", "Zora Bonn"}));
    via(b);
    QCOMPARE(b.rows(), a.rows());
    const synctest::Outcome rest = via(a);
    QCOMPARE(rest.result.sent + rest.result.fetched + rest.result.deleted, 0);
    // The flag belongs to the round that found the restore and must not be reported again.
    QVERIFY(!rest.result.serverLostState);
}

// Three servers times four faults give twelve rows. The fault's text selects the branch in the
// test, where "no content type" is the last one.
void SyncTest::listingFaultsDeleteNothing_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("fault");
    for (const auto& [name, kind] :
         {std::pair{"radicale", DavServer::Radicale}, std::pair{"xandikos", DavServer::Xandikos},
          std::pair{"cyrus", DavServer::Cyrus}}) {
        for (const char* fault : {"empty", "nothing at all", "507", "no content type"})
            QTest::addRow("%s, %s", name, fault) << int(kind) << fault;
    }
}

// In listing mode a card that is missing from the answer is the only sign of a deletion, so a
// damaged answer could cost contacts. Four damaged forms are tried twice each, and none may delete
// a local row.
void SyncTest::listingFaultsDeleteNothing() {
    START_SERVER(server);
    QFETCH(QString, fault);
    FaultProxy proxy(server);
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    // A server without sync tokens: the listing, from the first sync on.
    proxy.add(FaultProxy::Rule("PROPFIND")
                  .bodyContains("supported-report-set")
                  .rewriteBody([](const QByteArray& body) {
                      return FaultProxy::withoutElement(body, "sync-token");
                  }));
    Device a, b;
    addContacts(a, 20);
    QCOMPARE(syncVia(a, server, proxy).result.sent, 20);
    {
        db::Connection c;
        c.Open(a.database());
        db::Recordset rs;
        rs.Open("select value from sync_state where key='mode'", c);
        // Confirms that the removed token has really led to listing mode; without that the faults
        // below would not meet the requests they are meant for.
        QCOMPARE(rs.Fields(0).toString(), QStringLiteral("list"));
    }
    QCOMPARE(syncVia(a, server, proxy).requests, 2);  // the listing after the uploads
    QCOMPARE(syncVia(a, server, proxy).requests, 1);  // then the collection tag alone
    // The second device goes to the server directly. Its edit changes the book, so the first
    // device has a reason to ask for the listing.
    SYNC(b, server);
    b.set("Vorname4", "Muster", "city", "Ulm");
    SYNC(b, server);

    // In its encoded form, as paths appear in the href elements of an answer.
    const QByteArray bookPath = server.addressBookUrl().path(QUrl::FullyEncoded).toUtf8();
    FaultProxy::Rule listing("PROPFIND");
    // Limits the fault to the listing; the smaller query for the collection tag does not ask for
    // this property and passes unchanged.
    listing.bodyContains("getcontenttype");
    if (fault == "empty") {
        // A well-formed answer that names the book itself and no card, just as a truly empty book
        // would.
        listing.respond(207,
                        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                        "<d:href>" +
                            bookPath +
                            "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
                            "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                            "</d:propstat></d:response></d:multistatus>",
                        {{"Content-Type", "application/xml; charset=utf-8"}});
    } else if (fault == "nothing at all") {
        // Not even the book is named here, so the answer says nothing about its content and is no
        // evidence of deletions.
        listing.respond(207, "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"/>",
                        {{"Content-Type", "application/xml; charset=utf-8"}});
    } else if (fault == "507") {
        listing.rewriteBody([bookPath](const QByteArray& body) {
            // Cuts the listing down, with 10 as the limit passed for twenty cards. The cards that
            // are left out must not count as deleted.
            return FaultProxy::truncated(body, 10, bookPath);
        });
    } else {
        listing.rewriteBody([](const QByteArray& body) {
            // The entries are whole but do not say what type they are, so the listing has to
            // remain usable without that property.
            return FaultProxy::withoutElement(body, "getcontenttype");
        });
    }
    const int rule = proxy.add(listing);
    for (int round = 0; round < 2; ++round) {
        const synctest::Outcome faulty = syncVia(a, server, proxy);
        QVERIFY(faulty.error.isEmpty());
        QCOMPARE(faulty.result.deleted, 0);
        QCOMPARE(a.count(), 20);
        // The plausible empty book holds all twenty deletions and leaves the round incomplete.
        // With the other faults nothing is held and the round counts as complete.
        QCOMPARE(faulty.result.heldServerDeletions, fault == "empty" ? 20 : 0);
        QCOMPARE(faulty.result.complete(), fault != "empty");
        // This listing can be used, so the first round fetches the edit of Vorname4 and the second
        // has nothing more to do.
        if (fault == "no content type")
            QCOMPARE(faulty.result.fetched, round == 0 ? 1 : 0);
    }
    // A faulty listing stores no collection tag, so it is asked again; a good one rests on it.
    QCOMPARE(proxy.applied(rule), fault == "no content type" ? 1 : 2);
    QCOMPARE(synctest::serverCards(server).size(), 20);
    // This also removes the rule that hides the token. It is added again right away, so that the
    // device stays in listing mode for the last round.
    proxy.clearRules();
    proxy.add(FaultProxy::Rule("PROPFIND")
                  .bodyContains("supported-report-set")
                  .rewriteBody([](const QByteArray& body) {
                      return FaultProxy::withoutElement(body, "sync-token");
                  }));
    const synctest::Outcome healed = syncVia(a, server, proxy);
    QVERIFY(healed.result.complete());
    QCOMPARE(healed.result.deleted, 0);
    // The edit arrives in the end, so the faulty rounds have not marked it as seen. With "no
    // content type" it was here already.
    QCOMPARE(a.row("Vorname4", "Muster").value("city").toString(), QStringLiteral("Ulm"));
    QCOMPARE(a.count(), 20);
}

// One card that the server refuses must not keep the other 199 from being sent, and it has to be
// tried again in later rounds until it is accepted.
void SyncTest::refusedCardDoesNotStallTheRest() {
    START_SERVER(server);
    FaultProxy proxy(server);
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    Device a;
    addContacts(a, 200);
    QCOMPARE(syncVia(a, server, proxy).result.sent, 200);
    QString refusedPath;
    for (const sync::Resource& r : synctest::serverCards(server)) {
        // The numbers run from 0 to 199, so no other name contains "Vorname42".
        if (r.card.contains("Vorname42"))
            refusedPath = r.href;
    }
    QVERIFY(!refusedPath.isEmpty());
    {
        db::Connection c;
        c.Open(a.database());
        // One statement changes all the rows, so the next round has 200 uploads and the refused
        // one is somewhere among them.
        db::Command(c, "update contacts set city='Köln'").Execute();
    }
    // The rule acts on PUT to this one path. The answer is a 403 that carries a reason, which is
    // to be told apart from a refused login.
    const int rule =
        proxy.add(FaultProxy::Rule("PUT", refusedPath)
                      .respond(FaultProxy::davError(403, "valid-address-data",
                                                    "urn:ietf:params:xml:ns:carddav")));
    for (int round = 0; round < 2; ++round) {
        const synctest::Outcome refused = syncVia(a, server, proxy);
        QVERIFY2(refused.error.isEmpty(), qPrintable(refused.error));
        // The first round sends the other 199. In the second just the refused card is left, and it
        // is refused again.
        QCOMPARE(refused.result.sent, round == 0 ? 199 : 0);
        QCOMPARE(refused.result.refused.size(), 1);
        QVERIFY(!refused.result.complete());
        const QString notice = refused.result.notice();
        // The notice names the contact so that the user can find it, and it must not blame the
        // password for a 403 of this kind.
        QVERIFY2(notice.contains("„Vorname42 Muster“") && !notice.contains("Passwort"),
                 qPrintable(notice));
    }
    // One attempt in each of the two rounds: the card is neither given up nor repeated within a
    // round.
    QCOMPARE(proxy.applied(rule), 2);
    int inKoeln = 0;
    for (const sync::Resource& r : synctest::serverCards(server))
        inKoeln += r.card.contains("Köln") ? 1 : 0;
    // The refused card still has no city on the server, which shows that the proxy did not let its
    // upload through.
    QCOMPARE(inKoeln, 199);
    proxy.clearRules();
    const synctest::Outcome later = syncVia(a, server, proxy);
    // Once the server accepts the card, the waiting change goes up by itself, without a new edit.
    QCOMPARE(later.result.sent, 1);
    QVERIFY(later.result.complete());
}

// Cards that change their address but keep their UID are the same contacts. The sync has to follow
// them, where address alone would show three deletions and three new cards.
void SyncTest::movedCardsKeepTheirContacts() {
    START_SERVER(server);
    Device a;
    addContacts(a, 3);
    SYNC(a, server);
    // A migration: each card under a new name, its UID kept.
    for (const sync::Resource& r : synctest::serverCards(server)) {
        // Deleted before it is stored again, since a server may refuse two cards with one UID in a
        // book. Dividing by 100 accepts any 2xx status.
        QCOMPARE(server.request("DELETE", server.url().resolved(QUrl(r.href))) / 100, 2);
        const QString name = "umgezogen-" + r.href.section('/', -1);
        QCOMPARE(server.request("PUT", server.addressBookUrl().resolved(QUrl(name)), r.card,
                                {{"Content-Type", "text/vcard; charset=utf-8"}}) /
                     100,
                 2);
    }
    // A local edit at the same time: it has to go to the card's new address.
    a.set("Vorname1", "Muster", "city", "Bonn");
    const synctest::Outcome moved = SYNC(a, server);
    QVERIFY2(moved.error.isEmpty(), qPrintable(moved.error));
    QVERIFY(moved.result.complete());
    QCOMPARE(moved.result.deleted, 0);
    QCOMPARE(a.count(), 3);
    // Just the edited contact is sent; the move alone is no reason to upload the other two.
    QCOMPARE(moved.result.sent, 1);
    const QList<sync::Resource> cards = synctest::serverCards(server);
    QCOMPARE(cards.size(), 3);
    for (const sync::Resource& r : cards) {
        // A card under an old name would mean that the sync had created it again beside the moved
        // one.
        QVERIFY2(r.href.contains("umgezogen-"), qPrintable(r.href));
        if (r.card.contains("Vorname1"))
            QVERIFY(r.card.contains("Bonn"));
    }
    const synctest::Outcome rest = SYNC(a, server);
    QVERIFY(rest.error.isEmpty());
    QCOMPARE(rest.result.sent + rest.result.fetched + rest.result.deleted, 0);
}

// A card can disappear between the moment it is listed and the moment it is fetched. The round
// then takes what it got, reports no error and deletes nothing.
void SyncTest::goneBeforeFetchIsNoFailure() {
    START_SERVER(server);
    FaultProxy proxy(server);
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    Device a, b;
    addContacts(a, 4);
    syncVia(a, server, proxy);
    SYNC(b, server);
    b.set("Vorname1", "Muster", "city", "Bonn");
    b.set("Vorname2", "Muster", "city", "Ulm");
    SYNC(b, server);
    // The answer lacks one of the two cards, as if deleted between the listing and the fetch.
    const int rule = proxy.add(
        FaultProxy::Rule("REPORT")
            .bodyContains("addressbook-multiget")
            .rewriteBody([](const QByteArray& body) { return FaultProxy::firstResponses(body, 1); })
            .once());
    // The rule applies once, so the next round gets a full answer.
    const synctest::Outcome cut = syncVia(a, server, proxy);
    QVERIFY2(cut.error.isEmpty(), qPrintable(cut.error));
    QCOMPARE(proxy.applied(rule), 1);
    // Two cards were changed and one arrived. The contact of the other keeps its old row for now.
    QCOMPARE(cut.result.fetched, 1);
    QCOMPARE(cut.result.deleted, 0);
    QCOMPARE(a.count(), 4);
    // The card not fetched is asked for again, not passed for good.
    const synctest::Outcome next = syncVia(a, server, proxy);
    QCOMPARE(next.result.fetched, 1);
    QCOMPARE(a.rows(), b.rows());
}

// A server may announce a report and then refuse it. The sync has to switch to the listing within
// the same round and stay with it.
void SyncTest::refusedReportFallsBackToTheListing() {
    START_SERVER(server);
    FaultProxy proxy(server);
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    Device a, b;
    addContacts(a, 3);
    syncVia(a, server, proxy);
    SYNC(b, server);
    b.set("Vorname1", "Muster", "city", "Bonn");
    SYNC(b, server);
    // Offered, then refused when asked, as older server frameworks do.
    const int rule = proxy.add(FaultProxy::Rule("REPORT")
                                   .bodyContains("sync-collection")
                                   .respond(FaultProxy::davError(403, "supported-report")));
    // The same round still brings the change, although its first question was refused.
    const synctest::Outcome fallback = syncVia(a, server, proxy);
    QVERIFY2(fallback.error.isEmpty(), qPrintable(fallback.error));
    QCOMPARE(fallback.result.fetched, 1);
    QCOMPARE(fallback.result.deleted, 0);
    QCOMPARE(a.rows(), b.rows());
    // Counts the requests that fitted the rule, so a later attempt at the refused report would
    // raise it.
    const int asked = proxy.matched(rule);
    QCOMPARE(asked, 1);
    const synctest::Outcome later = syncVia(a, server, proxy);
    QVERIFY(later.error.isEmpty());
    QCOMPARE(proxy.matched(rule), asked);  // the mode is remembered
    QCOMPARE(later.requests, 1);           // and rests on the collection tag
}

// A card above the size limit is left on the server and named to the user, while the smaller ones
// arrive as usual.
void SyncTest::tooLargeCardIsLeftAndNamed() {
    START_SERVER(server);
    // The note alone has 30000 bytes. That is over the second limit set below, 16 * 1024 = 16384,
    // and far under the first, 1024 * 1024 = 1048576.
    const QByteArray big =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:gross-1\r\nN:Groß;Gustav;;;\r\n"
        "FN:Gustav Groß\r\nNOTE:" +
        QByteArray(30000, 'x') + "\r\nEND:VCARD\r\n";
    QCOMPARE(server.request("PUT", server.addressBookUrl().resolved(QUrl("gross.vcf")), big,
                            {{"Content-Type", "text/vcard; charset=utf-8"}}) /
                 100,
             2);
    Device a, b;
    addContacts(b, 3);
    SYNC(b, server);
    // Passed to the rounds of the first device only; the second device syncs with the limits as
    // they are by default.
    const auto bounded = [](sync::CardDavClient& c) { c.setLimits(1024 * 1024, 16 * 1024); };
    const synctest::Outcome first = synctest::syncDeviceAt(
        a, server.url(), server.addressBookUrl(), server.user(), server.password(), {}, bounded);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QCOMPARE(first.result.fetched, 3);
    QCOMPARE(first.result.tooLarge.size(), 1);
    // Leaving a card out makes the round incomplete, though it is no error.
    QVERIFY(!first.result.complete());
    QVERIFY2(first.result.notice().contains("gross.vcf"), qPrintable(first.result.notice()));
    QCOMPARE(a.count(), 3);
    // Passed from then on, until it changes; the card on the server as it was.
    const synctest::Outcome next = synctest::syncDeviceAt(
        a, server.url(), server.addressBookUrl(), server.user(), server.password(), {}, bounded);
    // The card was named once, and as it has not changed, the next round no longer counts it as
    // open.
    QVERIFY(next.result.complete());
    QByteArray there;
    QCOMPARE(
        server.request("GET", server.addressBookUrl().resolved(QUrl("gross.vcf")), {}, {}, &there),
        200);
    // The full note is still there, so the card was not cut short or replaced.
    QCOMPARE(vcard::parse(there).first().all("NOTE").first()->text(), QString(30000, 'x'));
    QCOMPARE(synctest::serverCards(server).size(), 4);
}

// A server keeps a card as a client sent it, so one in Latin-1 ends up inside an answer that
// says it is UTF-8: that card comes with its umlauts, the others as they are, the round whole.
void SyncTest::cardNotInUtf8IsReadAsTheImportReadsIt() {
    // Only the answer on its way to the first device is altered; the cards on the server stay
    // valid UTF-8.
    START_SERVER(server);
    Device a, b;
    b.add(person("Jürgen", "Müller", {{"city", "Köln"}}));
    b.add(person("Jörg", "Weiß", {{"city", "Gießen"}}));
    b.add(person("Anna", "Muster", {{"city", "Ulm"}}));
    QCOMPARE(SYNC(b, server).result.sent, 3);
    FaultProxy proxy(server);
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    const int rule = proxy.add(
        FaultProxy::Rule("REPORT")
            .bodyContains("addressbook-multiget")
            .rewriteBody([](const QByteArray& body) {
                QByteArray latin1 = body;
                // "ü" is C3 BC in UTF-8 and FC in Latin-1, "ö" is C3 B6 and F6. "Jürgen" is not
                // replaced, so both encodings meet in one card. A hex escape in C++ swallows all
                // hex digits that follow, which works here because "l" is none.
                latin1.replace("M\xC3\xBCller", "M\xFCller").replace("K\xC3\xB6ln", "K\xF6ln");
                return latin1;
            }));
    const synctest::Outcome o = syncVia(a, server, proxy);
    QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
    // At least one: the number of requests into which the fetch is divided is left open.
    QVERIFY(proxy.applied(rule) >= 1);
    QVERIFY(o.result.complete());
    QCOMPARE(o.result.fetched, 3);
    QCOMPARE(a.count(), 3);
    QCOMPARE(a.row("Jürgen", "Müller").value("city").toString(), QStringLiteral("Köln"));
    // This card has umlauts too and was not altered, so it shows that the reading of the damaged
    // card did not affect its neighbours.
    QCOMPARE(a.row("Jörg", "Weiß").value("city").toString(), QStringLiteral("Gießen"));
    QCOMPARE(a.row("Anna", "Muster").value("city").toString(), QStringLiteral("Ulm"));
}

// The names of a conflict file come from the contact, so long ones have to be shortened to what a
// file system takes.
void SyncTest::longNamesFitTheConflictFile() {
    DavServer server{DavServer::Radicale};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // Fifty characters of three bytes are 150 bytes, and first and last name together 300, which
    // is already over the limit of 255 before a date or an extension is added.
    const QString first = QString(50, QChar(0x5C71));  // 3 bytes each in UTF-8
    const QString last = QString(50, QChar(0x7530));
    Device a, b;
    a.add(person(first, last, {{"phone", "1"}}));
    SYNC(a, server);
    SYNC(b, server);
    // The same field is changed on both sides, because a conflict is what makes the sync write the
    // file.
    a.set(first, last, "phone", "2");
    b.set(first, last, "phone", "3");
    SYNC(b, server);
    const synctest::Outcome merge = SYNC(a, server);
    QVERIFY2(merge.error.isEmpty(), qPrintable(merge.error));
    QCOMPARE(merge.result.conflicts, 1);
    const QString file = merge.result.conflictFiles.first().section('/', -1);
    // Measured in UTF-8 bytes and not in characters, since common file systems count a name that
    // way.
    QVERIFY2(file.toUtf8().size() <= 255, qPrintable(QString::number(file.toUtf8().size())));
    // The start of the name has to survive the shortening, so that the file can still be matched
    // to its contact.
    QVERIFY(file.startsWith(first.left(10)));
    // The name in the result must be the one really used on disk, and not the name before it was
    // shortened.
    QVERIFY(QFile::exists(a.folder() + "/konflikte/" + file));
}

// Needs no server: the result is filled by hand and just its text is checked. With very many
// conflicts the summary stays one short line.
void SyncTest::summaryNamesAFewFiles() {
    sync::SyncResult r;
    r.conflicts = 446;
    for (int i = 0; i < 446; ++i)
        r.conflictFiles += QString("konflikte/Vorname%1 Muster 2026-12-24 183000.vcf").arg(i);
    const QString line = r.summary();
    QVERIFY2(line.size() < 400, qPrintable(line));
    QVERIFY(line.contains("446 Konflikte"));
    // The files with index 0 to 2 are named and the one with index 3 is not.
    QVERIFY(line.contains(r.conflictFiles.at(2)) && !line.contains(r.conflictFiles.at(3)));
    // 446 conflicts less the three files named leave 443, and the folder is given so that the user
    // can find them.
    QVERIFY(line.contains("443 weiteren") && line.contains("konflikte/"));
    // Conflicts are settled, with the server's value taken and a file written, so they neither
    // make a round incomplete nor call for a notice.
    QVERIFY(r.complete());
    QVERIFY(r.notice().isEmpty());
}

// A birthday set here on a phone's card whose BDAY is text: the card keeps exactly one
// BDAY. Cyrus refuses a card with two on its own (403, valid-address-data), which ends
// the round.
void SyncTest::birthdayOnATextBdayStaysOne() {
    // Cyrus alone, because it is the server that refuses such a card; another one might store it
    // without a complaint.
    DavServer server{DavServer::Cyrus};
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    const QUrl href = server.addressBookUrl().resolved(QUrl("ben.vcf"));
    QCOMPARE(server.request("PUT", href,
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-ben-1\r\nN:Berg;Ben;;;\r\n"
                            "FN:Ben Berg\r\nBDAY;VALUE=text:im Frühling\r\nEND:VCARD\r\n"),
             201);
    Device a;
    // A second contact, so that the later round has another upload beside the critical one.
    a.add(person("Max", "Muster", {{"city", "Köln"}}));
    const synctest::Outcome first = SYNC(a, server);
    QCOMPARE(first.result.fetched, 1);
    QCOMPARE(first.result.sent, 1);
    // The text value of BDAY does not fit the date field. Setting a date must therefore replace
    // the property that is there and not add one beside it.
    a.set("Ben", "Berg", "birthdate", "05.03.1970");
    a.set("Max", "Muster", "city", "Bonn");

    const synctest::Outcome round = syncDevice(a, server);
    // A card refused no longer ends the round; it is named instead.
    QVERIFY2(round.error.isEmpty(), qPrintable(round.error));
    QVERIFY2(round.result.refused.isEmpty(), qPrintable(round.result.notice()));
    // Both edits go up: Ben's birthday and the city of Max.
    QCOMPARE(round.result.sent, 2);
    QByteArray body;
    QCOMPARE(server.request("GET", href, {}, {}, &body), 200);
    const vcard::Card card = vcard::parse(body).first();
    const QList<const vcard::Property*> bdays = card.all("BDAY");
    QCOMPARE(bdays.size(), 1);
    // Without the hyphens, "1970-03-05" and "19700305" are equal, so either way of writing the
    // date in a card passes.
    QVERIFY2(bdays.first()->text().remove('-') == "19700305", body);
    // The date read back from the card must equal the local one; otherwise the contact would look
    // changed in each round.
    QCOMPARE(SYNC(a, server).result.sent, 0);
}

// A card stored with bytes that are not UTF-8, as another client may PUT it: xandikos and
// Cyrus keep the bytes (radicale rewrites them), so in a multiget they break the XML or the
// server fails on the report. The other cards of the round still come, and that contact is
// read as the import reads such a file (Windows-1252).
void SyncTest::cardNotInUtf8DoesNotStallTheRest() {
    START_SERVER(server);
    // The status divided by 100 is 2 for a created card as well as for a replaced one, and Anna's
    // is stored twice.
    const auto put = [&](const char* name, const QByteArray& card) {
        return server.request("PUT", server.addressBookUrl().resolved(QUrl(name)), card,
                              {{"Content-Type", "text/vcard"}}) /
               100;
    };
    // The UID stays the same for both numbers, so the second PUT is a change to the same contact.
    const auto anna = [](const char* phone) {
        return QByteArray(
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:anna-1\r\nN:Alt;Anna;;;\r\n"
                   "FN:Anna Alt\r\nTEL:") +
               phone + "\r\nEND:VCARD\r\n";
    };
    QCOMPARE(put("anna.vcf", anna("0221 1111")), 2);
    Device a;
    QCOMPARE(SYNC(a, server).result.fetched, 1);
    // F6 is "ö" in Windows-1252, and before "g" or "r" it cannot be part of valid UTF-8.
    QCOMPARE(put("joerg.vcf",
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:joerg-1\r\nN:Kr\xf6ger;J\xf6rg;;;\r\n"
                 "FN:J\xf6rg Kr\xf6ger\r\nEND:VCARD\r\n"),
             2);
    // Changed after the damaged card was stored, so that the next round has to fetch a good card
    // and a damaged one together.
    QCOMPARE(put("anna.vcf", anna("0221 2222")), 2);

    const synctest::Outcome round = syncDevice(a, server);
    QVERIFY2(round.error.isEmpty(), qPrintable(round.error));
    // The card has a blank in the number and the row a hyphen: numbers are brought into the local
    // form when they are read.
    QCOMPARE(a.row("Anna", "Alt").value("phone").toString(), QString("0221-2222"));
    QCOMPARE(a.count(), 2);
    QCOMPARE(a.row(QString::fromUtf8("Jörg"), QString::fromUtf8("Kröger")).value("lastname"),
             QString::fromUtf8("Kröger"));
    // The damaged card must not become a lasting obstacle either, once it has been stored here.
    QVERIFY2(SYNC(a, server).error.isEmpty(), "the next round fails");
}

// Stands after the class, as does the include of the moc file. That include is needed because a
// class with Q_OBJECT is defined in a source file and not in a header.
VM_TEST_CLASS(SyncTest)
#include "tst_sync.moc"
