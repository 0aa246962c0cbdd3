/*
 * Checks that the vCard export still produces the exact bytes it did before, and that it treats
 * the database and the output path with care. Line by line, the current writer is compared with a
 * plain older folding and escaping routine kept here; whole files are compared by their SHA-256.
 * The other tests put the database or the target into an awkward state, such as write-protected,
 * interrupted in a transaction, or being a pipe or folder, and then check the result, the message
 * and the leftovers on disk. Databases are made in a temporary directory per test run, and the
 * export is called either in this process or through the command-line tool.
 */
#include "DatabaseMaker.h"
#include "VcardFiles.h"
#include "contacts/vcard/Vcard.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

using testing::readBytes;

namespace {

// Passes demo on as the number of demo contacts; 0 leaves the contacts to the caller, as
// addTrickyRows needs. The directory must outlive every use of the returned path, since it removes
// its contents when destroyed.
QString newDatabase(const QTemporaryDir& dir, const QString& name, int demo = 0) {
    const QString path = dir.filePath(name);
    dbtool::createDatabaseFile(path, demo);
    return path;
}

// Values as the engine stores them: some are not valid UTF-8 (another program wrote them),
// which the export reads as the row set does (malformed bytes as U+FFFD).
void insertRaw(db::Connection& connection, const QList<QByteArray>& values, int category) {
    // The order of the columns is the order of the values: 17 text columns, each through a cast,
    // then category_oid without one. A new column needs its place in the list, a cast and a new
    // loop bound below.
    db::Command insert(connection,
                       QStringLiteral("insert into contacts (firstname, lastname, street, zip,"
                                      " city, country, phone, handy, fax, email, homepage, icq,"
                                      " aim, msn, yahoo, info, birthdate, category_oid) values"
                                      " (cast(? as text), cast(? as text), cast(? as text),"
                                      " cast(? as text), cast(? as text), cast(? as text),"
                                      " cast(? as text), cast(? as text), cast(? as text),"
                                      " cast(? as text), cast(? as text), cast(? as text),"
                                      " cast(? as text), cast(? as text), cast(? as text),"
                                      " cast(? as text), cast(? as text), ?)"));
    // A row may be shorter than 17 values: the rest are passed as null byte arrays through the
    // blob branch, not through the NULL marker.
    for (int i = 0; i < 17; ++i) {
        const QByteArray v = i < values.size() ? values.at(i) : QByteArray();
        // The four letters NULL stand for a database NULL, so a contact whose text really is
        // "NULL" cannot be stored with this helper.
        if (v == "NULL") {
            insert.addParameter(QVariant());
        } else {
            insert.addParameter(v);  // a blob, cast to text as it stands
        }
    }
    insert.addParameter(category);
    insert.Execute();
}

// Rows whose lines end, fold or escape where a writer slips: characters of 2, 3 and 4
// octets at and around the 75th octet, escapes there, line breaks of every kind, empty and
// NULL columns, malformed UTF-8, names with outer blanks, every form of birthdate.
void addTrickyRows(const QString& database) {
    db::Connection connection;
    connection.Open(database);
    // In the C++ literal the backslash is doubled; the stored name is A,B;C\D, which holds each of
    // the three characters that get a backslash in the export.
    db::Command(connection, QStringLiteral("insert into category (category) values ('A,B;C\\D')"))
        .Execute();
    const QList<QByteArray> chars = {"a", "ä", "€", "😀", "\\", ";", ",", "\r\n", "\n", "\r"};
    // Numbers the rows across both loops: 13 fill lengths times 10 characters give N0 to N129. As
    // n has already been raised when the category is computed, N0 gets 1 + 1 % 6 = 2 and N5 gets 1
    // + 6 % 6 = 1, so the categories stay within 1 to 6.
    int n = 0;
    for (int prefix = 64; prefix <= 76; ++prefix) {
        for (const QByteArray& c : chars) {
            const QByteArray name = "N" + QByteArray::number(n++);
            // In NOTE: the doubled character starts after 5 + prefix octets, so from 69 to 81.
            // With the three-octet euro sign, prefix 67 ends at octet 75 and still fits, while
            // prefix 68 would end at 76 and must fold.
            const QByteArray fill(prefix, 'x');
            // NOTE: takes 5 octets, FN: 3 and the name's blank 1, so the same fill meets the
            // fold at other places in other lines.
            insertRaw(connection,
                      {name, fill + c + "y", fill + c, "", "", "", "-", "-", "-", "", "", c + fill,
                       "", "", "", fill + c + c + "z", ".."},
                      1 + n % 6);
        }
    }
    // The malformed row holds a lead byte without its continuation, bytes that never occur in
    // UTF-8, an encoded surrogate, an overlong form, a cut-off sequence and a value above
    // U+10FFFF. Some literals are split in two because a hex escape takes in every hex digit after
    // it: "\xBF" directly before "Fe" or "01" would be read as one larger number. The text with a
    // zero byte needs its length of 3 given, or it would end at the zero. The long info text is
    // 160 + 210 + 120 = 490 octets before escaping, so it folds several times.
    const QList<QList<QByteArray>> rows = {
        {},  // every column empty
        {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
         "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
        {"  Anna ", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "01.02."},
        {"", "  Berg  ", "Weg 1", "12345", "Ort", "", "0711-1", "0170-2", "0711-3", "a@b.de",
         "http://x.de/~a?b=1&c=%20#d", "123", "aim user", "m@sn", "y!", "", ".03."},
        {"Ü\xC3(", "\xFF\xFE", "\xED\xA0\x80", "\xC0\xAF", "\xE2\x82", "\xF4\x90\x80\x80",
         "0711-\xE2", "", "", "", "", "ä€😀", "\xFF", "", "", "\xEF\xBB\xBFNotiz\xF0\x9F", "..1971"},
        {"\xEF\xBB\xBF"
         "Fe",
         "Bom", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "\r\r\n\n\r", "7..1971"},
        {"Zo", "Ze", "", "", "", "", "-", "-", "-", "", "", "", "", "", "",
         QByteArray("😀").repeated(40) + QByteArray("ää€").repeated(30) +
             QByteArray("\\;,").repeated(40),
         "31.12.2100"},
        {"Bi", "Rt", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "29.02.1990"},
        {"Bi", "Rt2", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "01.13.1990"},
        {"Bi", "Rt3", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "05..1990"},
        {"Bi", "Rt4", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "1.2.1990"},
        {"Bi", "Rt5", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "xx"},
        {"Bi", "Rt6", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "01.02.19;0"},
        {"Bi", "Rt7", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "..."},
        {"Bi", "Rt8", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "05.."},
        {"Bi", "Rt9", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "",
         "\xEF\xBB\xBF"
         "01.02.1990"},
        {"Bi", "Rt10", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "0ä.02.1990"},
        {"Bi", "Rt11", "", "", "", "", "-", "-", "-", "", "", "", "", "", "", "", "\xFF.;."},
        {"Tab\tund\x01", "Null", "", "", "", "", "-", "-", "-", "", "", "", "", "", "",
         QByteArray("a\0b", 3), "NULL"},
    };
    // Any row added, removed or reordered here changes the exported bytes, and with them the hash
    // expected for "tricky rows" in bytesAsBefore_data.
    for (const QList<QByteArray>& row : rows) {
        insertRaw(connection, row, 7);
    }
    insertRaw(connection, {"Ohne", "Kategorie"}, 99);
}

// The folding and escaping as they were before lines went straight into one buffer: each
// character's bytes appended on their own, the text escaped as a string first.
QString escapedBefore(const QString& text) {
    // Works on UTF-16 units, which is enough because every character it looks for is a single
    // unit; surrogate pairs are copied through half by half and stay together.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == '\\' || c == ',' || c == ';') {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == '\r' || c == '\n') {
            // CR LF counts as one break, so its LF is skipped. The text CR CR LF LF CR therefore
            // gives four escaped breaks: the lone CR, the pair, the lone LF and the last CR.
            if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
                ++i;
            }
            out += QLatin1String("\\n");
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray foldedBefore(const QString& line) {
    // Folding counts octets, not characters, so the line is converted first and then walked one
    // UTF-8 sequence at a time.
    const QByteArray utf8 = line.toUtf8();
    QByteArray out;
    int used = 0;
    for (qsizetype i = 0; i < utf8.size();) {
        const uchar lead = uchar(utf8.at(i));
        // The lead byte tells the length of the sequence, so a fold never cuts through a
        // character. It may still fall between the backslash and the letter of an escape, or
        // between the code points of a joined emoji, as each of these is a step of its own.
        qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Keeps the step inside the array when a lead byte promises more octets than are left.
        length = std::min(length, utf8.size() - i);
        // A line holds up to 75 octets without its CR LF. After 74 octets a one-octet character
        // still fits, but a two-octet one would reach 76 and moves to the next line.
        if (used + length > 75) {
            out += "\r\n ";
            // The blank that opens a continuation counts towards its 75 octets, which leaves 74
            // for content. A text of 149 octets thus takes two lines and one of 150 takes three.
            used = 1;
        }
        out += utf8.mid(i, length);
        used += int(length);
        i += length;
    }
    return out + "\r\n";
}

// The macro has to be defined by the build as a string literal, since QStringLiteral accepts
// nothing else; it is the program that the process tests start.
QString mkdb() {
    return QStringLiteral(VELMARINDO_MKDB);
}

// The exit code stays -1 and both outputs stay empty when the tool did not end normally, so a
// comparison with an expected code fails by itself.
struct ToolRun {
    int exitCode = -1;
    QByteArray out, err;
};

ToolRun runTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(mkdb(), arguments);
    ToolRun run;
    // Waiting also drains both output pipes into the process object, so a tool that writes more
    // than a pipe holds does not block. A failed start, a timeout of 60 seconds and a crash all
    // end in the branch below.
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit) {
        tool.kill();
        tool.waitForFinished(5000);
        return run;
    }
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

QByteArray sha256(const QByteArray& bytes) {
    // The hex digits are lower case, and the expected hashes must be written the same way because
    // they are compared as bytes.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace

// Qt Test finds each slot by name and runs a slot once per row of the slot with the same name plus
// _data. The column names and types added there must match the QFETCH calls in the test itself.
class TestVcardExport : public QObject {
    Q_OBJECT

private slots:
    void linesAsBefore_data();
    void linesAsBefore();
    void bytesAsBefore_data();
    void bytesAsBefore();
    void readOnlyDatabase_data();
    void readOnlyDatabase();
    void interruptedChangeIsTakenBackFirst();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void dashWritesToStandardOutput();
};

void TestVcardExport::linesAsBefore_data() {
    QTest::addColumn<QString>("name");   // written as it stands
    QTest::addColumn<QString>("value");  // escaped
    const QString x = QStringLiteral("x");
    // The joined family emoji consists of several code points, and the fold may fall between them;
    // both writers must then break at the same place.
    const QStringList wide = {"ä",    "€",  "😀", "👩‍👩‍👧", "\\", ";", ",",
                              "\r\n", "\n", "\r"};
    // Each character once at every place around the 75th octet, on the first line and on
    // a continuation.
    for (const QString& c : wide) {
        // With the 5 octets of NOTE: the character starts after 71 to 81 octets. A four-octet
        // emoji at fill 66 ends exactly at 75 and fits; at fill 67 it would end at 76 and folds.
        for (int fill = 66; fill <= 76; ++fill) {
            // The row name shows the character as hex of its UTF-8 bytes, so that line breaks stay
            // readable and distinct: CR LF at fill 66 is named "0d0a at 66".
            QTest::addRow("%s at %d", c.toUtf8().toHex().constData(), fill)
                << "NOTE:" << x.repeated(fill) + c + c + "y";
            // Another 70 octets move the character to the end of the second line, which is reached
            // after 75 + 74 = 149 octets of content. A four-octet emoji at fill 70 ends exactly
            // there, and at fill 71 it folds.
            QTest::addRow("%s at %d, continued", c.toUtf8().toHex().constData(), fill)
                << "NOTE:" << x.repeated(70 + fill) + c + "y";
        }
    }
    QTest::newRow("75 octets") << "FN:" << x.repeated(72);
    QTest::newRow("76 octets") << "FN:" << x.repeated(73);
    // FN: and 147 letters make 150 octets, one more than two lines can hold, so the third line
    // carries a single letter. The next row puts two there.
    QTest::newRow("150 octets") << "FN:" << x.repeated(147);
    QTest::newRow("151 octets") << "FN:" << x.repeated(148);
    QTest::newRow("empty value") << "URL:"
                                 << "";
    QTest::newRow("empty line") << ""
                                << "";
    QTest::newRow("only a name longer than a line") << x.repeated(200) << "";
    QTest::newRow("emoji only") << "NOTE:" << QString("😀").repeated(60);
    QTest::newRow("line breaks of every kind") << "NOTE:"
                                               << "a\r\nb\rc\nd\r\r\n\n\re\r";
    QTest::newRow("escapes only") << "NOTE:" << QString("\\;,").repeated(50);
    QTest::newRow("mixed") << "ADR;TYPE=home:;;"
                           << QString("Übergrößenträger; 😀€, \\x\r\n").repeated(9);
    QTest::newRow("byte-order mark first") << "NOTE:" << QString(QChar(0xFEFF)) + "Notiz";
}

void TestVcardExport::linesAsBefore() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    // Only the value is escaped. The name goes in raw, because its own semicolons, as in
    // ADR;TYPE=home:;;, separate fields and must stay as they are.
    const QByteArray before = foldedBefore(name + escapedBefore(value));
    QByteArray written;
    {
        vcard::LineWriter line(written);
        line.text(name.toUtf8());
        line.escaped(value.toUtf8());
        line.end();
    }
    QCOMPARE(written, before);
    // The same line built as a string and folded afterwards has to match too, so the two ways to
    // write a line cannot drift apart.
    QCOMPARE(vcard::foldedLine(name + vcard::escape(value)), before);
    // Pieces meet the fold where the whole line would, also after what stood in the buffer.
    QByteArray pieces = "davor\r\n";
    const QByteArray utf8 = value.toUtf8();
    // Picks a split point near the middle that the writer can be handed in two calls. An empty
    // value gives 0, and both steps below then leave the array unread.
    qsizetype half = utf8.size() / 2;
    // Steps back over continuation bytes to the start of a character. For "a€", four bytes, the
    // middle is 2 and lies inside the euro sign, so the split moves to 1.
    while (half > 0 && (uchar(utf8.at(half)) & 0xC0) == 0x80) {
        --half;
    }
    // Not inside a CR LF, which escapes as one line break.
    if (half > 0 && utf8.at(half - 1) == '\r' && utf8.at(half) == '\n') {
        --half;
    }
    {
        vcard::LineWriter split(pieces);
        split.text(name.toUtf8());
        split.escaped(utf8.left(half));
        split.escaped(utf8.mid(half));
        split.end();
    }
    // The seven octets already in the buffer must be kept and must not count towards the first
    // line, otherwise every fold would come seven octets early.
    QCOMPARE(pieces, "davor\r\n" + before);
}

void TestVcardExport::bytesAsBefore_data() {
    QTest::addColumn<int>("demo");
    QTest::addColumn<bool>("tricky");
    // The hashes also depend on the contents of the demo contacts and of addTrickyRows, so a
    // change there alters them without any change to the export. A mismatch does not say where the
    // bytes differ; linesAsBefore narrows down folding and escaping.
    QTest::addColumn<QByteArray>("hash");  // SHA-256 of what the export wrote so far
    QTest::newRow("6000 demo contacts")
        << 6000 << false
        << QByteArray("1b3c030c2b23c6736aa395284e1452f66461fa6a96fb5ea14547934a76dd082a");
    QTest::newRow("tricky rows")
        << 0 << true
        << QByteArray("c423363dbc15dcd655c5a0e2dd537fc27c38b606b1d6bd601732410867296244");
}

void TestVcardExport::bytesAsBefore() {
    QFETCH(int, demo);
    QFETCH(bool, tricky);
    QFETCH(QByteArray, hash);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database", demo);
    if (tricky) {
        addTrickyRows(database);
    }
    const QString vcf = dir.filePath("out.vcf");
    dbtool::exportVcardFile(database, vcf);
    const QByteArray written = readBytes(vcf);
    QCOMPARE(sha256(written), hash);
}

// Reading is all an export needs: a write-protected database, or one whose folder cannot
// take the engine's journal, is exported and stays untouched.
void TestVcardExport::readOnlyDatabase_data() {
    // The text is taken apart by the test: its start selects the file or the folder, its end the
    // kind of protection. A new row has to follow this pattern.
    QTest::addColumn<QString>("fault");
    QTest::newRow("file read-only") << "file read-only";
    QTest::newRow("folder read-only") << "folder read-only";
    QTest::newRow("file immutable") << "file immutable";
    QTest::newRow("folder immutable") << "folder immutable";
}

void TestVcardExport::readOnlyDatabase() {
    QFETCH(QString, fault);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("media"));
    // The database gets a folder of its own, so that this folder can be locked while the exported
    // files still go to its parent.
    const QString folder = dir.filePath("media");
    const QString database = folder + "/database";
    dbtool::createDatabaseFile(database, 3);
    const QString vcf = dir.filePath("sicherung.vcf");
    const QString writable = dir.filePath("writable.vcf");
    // Exported before the protection is applied, as the reference for the export under protection.
    QCOMPARE(dbtool::exportVcardFile(database, writable), 3);
    const QByteArray stored = readBytes(database);

    // Declared after the temporary directory and therefore destroyed before it, so the protection
    // objects are gone by the time the directory is removed.
    std::unique_ptr<testing::BrokenDataFolder> broken;
    std::unique_ptr<testing::ImmutableFlag> immutable;
    QString failure;
    if (fault.endsWith("read-only")) {
        broken = std::make_unique<testing::BrokenDataFolder>(
            folder, "database",
            fault.startsWith("file") ? testing::Breakage::FileReadOnly
                                     : testing::Breakage::FolderReadOnly);
        failure = broken->failure();
    } else {
        immutable =
            std::make_unique<testing::ImmutableFlag>(fault.startsWith("file") ? database : folder);
        failure = immutable->failure();
    }
    // Where the protection cannot be set up on this system the test is skipped, as it would prove
    // nothing about a read-only database.
    if (!failure.isEmpty()) {
        QSKIP(qPrintable(failure));
    }
    bool writeRefused = false;  // the fault holds: the engine cannot write
    try {
        // Limited to the try block, so this connection is gone before the export opens the same
        // file.
        db::Connection writer;
        writer.Open(database);
        db::Command(writer, QStringLiteral("delete from contacts")).Execute();
    } catch (const db::Error&) {
        writeRefused = true;  // read-only, or no journal can be made
    }
    // Checked before the export: had the delete gone through, the contacts would be lost and the
    // comparisons below would fail for a misleading reason.
    QVERIFY(writeRefused);

    QCOMPARE(dbtool::exportVcardFile(database, vcf), 3);
    QCOMPARE(readBytes(vcf), readBytes(writable));
    if (broken) {
        QVERIFY(broken->unchanged());
    }
    QCOMPARE(readBytes(database), stored);
    // The listing includes hidden files, so a journal or any other file the export left beside the
    // database would show up.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"database"});
}

// A writer that ends in the middle of a transaction leaves its journal: the export must not read
// the half-written file, and takes the change back where it may write.
void TestVcardExport::interruptedChangeIsTakenBackFirst() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("media"));
    const QString folder = dir.filePath("media");
    const QString database = folder + "/database";
    dbtool::createDatabaseFile(database, 200);
    const QString before = dir.filePath("before.vcf");
    QCOMPARE(dbtool::exportVcardFile(database, before), 200);
    // The interrupted writer has to be a separate process, because only its end without any
    // cleanup leaves the transaction open in the file.
    const pid_t child = ::fork();
    if (child == 0) {
        db::Connection writer;
        writer.Open(database);
        // A cache of one page spills the changed pages into the file before the commit.
        db::Command(writer, QStringLiteral("pragma cache_size = 1")).Execute();
        db::Command(writer, QStringLiteral("begin")).Execute();
        // Each info text grows to 600 hex digits, about 120,000 characters over 200 rows. That is
        // far more than one page of cache, so changed pages reach the file while the transaction
        // is still open.
        db::Command(writer, QStringLiteral("update contacts set info = hex(randomblob(300))"))
            .Execute();
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The size of a missing file is 0 as well, so this also proves that the journal exists.
    QVERIFY(QFileInfo(database + "-journal").size() > 0);

    {
        // The flag covers this block only. Taking the change back ends with deleting the journal,
        // which an immutable folder forbids, so the export has to refuse here.
        testing::ImmutableFlag immutable(folder);
        if (!immutable.failure().isEmpty()) {
            QSKIP(qPrintable(immutable.failure()));
        }
        // Stays empty if nothing is thrown, and the comparison with the expected text then fails.
        QString message;
        try {
            dbtool::exportVcardFile(database, dir.filePath("refused.vcf"));
        } catch (const dbtool::Error& e) {
            message = QString::fromStdString(e.what());
        }
        QCOMPARE(message, "Die Datenbank „" + database +
                              "“ kann nicht gelesen werden: Eine unterbrochene Änderung muss erst "
                              "zurückgenommen werden, und dafür müssen die Datei und ihr Ordner "
                              "beschreibbar sein. Es wurde nichts geschrieben.");
        QVERIFY(!QFileInfo::exists(dir.filePath("refused.vcf")));
        QVERIFY(QFileInfo::exists(database + "-journal"));
    }
    const QString after = dir.filePath("after.vcf");
    QCOMPARE(dbtool::exportVcardFile(database, after), 200);
    // Equal to the export made before the interrupted update, so none of the random texts came
    // through; the journal being gone shows that the change was taken back in the file itself.
    QCOMPARE(readBytes(after), readBytes(before));
    QVERIFY(!QFileInfo::exists(database + "-journal"));
}

// Links and nodes of the test's own: should the check fail, nothing of the system is replaced.
void TestVcardExport::refusesWhatIsNoRegularFile_data() {
    QTest::addColumn<QString>("target");  // in the test's folder, or the folder itself
    QTest::addColumn<bool>("outputToFile");
    QTest::addColumn<QString>("reason");
    const QString noFile = QStringLiteral(
        "Das ist keine gewöhnliche Datei, sondern eine Pipe, ein Gerät, ein Socket oder die "
        "Ausgabe eines Prozesses. Für die Standardausgabe „-“ angeben.");
    QTest::newRow("FIFO") << "fifo" << false << noFile;
    QTest::newRow("device") << "null" << false << noFile;
    QTest::newRow("link to the standard output, a pipe") << "stdout" << false << noFile;
    // Following this link leads to a regular file, so looking only at the type of the final target
    // would let it pass; it has to be refused all the same.
    QTest::newRow("link to the standard output, a file") << "stdout" << true << noFile;
    QTest::newRow("folder") << "" << false << QStringLiteral("Das ist ein Ordner.");
}

void TestVcardExport::refusesWhatIsNoRegularFile() {
    QFETCH(QString, target);
    QFETCH(bool, outputToFile);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database", 3);
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link stores only the text of its target. /proc/self is resolved by whichever process
    // opens it, so in the tool it means the tool's own standard output.
    QVERIFY(QFile::link("/proc/self/fd/1", dir.filePath("stdout")));
    // Kept in the sorted order of the directory listing below, which is why further names are
    // inserted at fixed places and not appended.
    QStringList entries = {"database", "fifo", "stdout"};
    if (target == "null") {
        if (::mknod(QFile::encodeName(dir.filePath("null")).constData(), S_IFCHR | 0666,
                    makedev(1, 3)) != 0) {
            QSKIP("cannot make a device node (needs root)");
        }
        entries.insert(2, "null");
    }
    const QString path = target.isEmpty() ? dir.path() : dir.filePath(target);

    QProcess tool;
    const QString captured = dir.filePath("captured");
    if (outputToFile) {
        tool.setStandardOutputFile(captured);
        entries.insert(0, "captured");
    }
    tool.start(mkdb(), {"--export", path, database});
    // Nothing reads the FIFO, so a plain open for writing would block; the time limit turns such a
    // hang into a failure.
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(tool.readAllStandardError()),
             "velmarindo-mkdb: Die Datei „" + path + "“ kann nicht geschrieben werden: " + reason +
                 " Eine vorhandene Datei bleibt unverändert.\n");
    // With the output sent to a file the process object has nothing to read, so the file is
    // checked instead. Either way not one byte of the export may have got out.
    QCOMPARE(outputToFile ? readBytes(captured) : tool.readAllStandardOutput(), QByteArray());

    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             entries);
    struct stat st {};
    // lstat looks at the entry itself without following links; had the export replaced it, a
    // regular file would be found here.
    QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QCOMPARE(QFileInfo(dir.filePath("stdout")).symLinkTarget(), QString("/proc/self/fd/1"));
    if (target == "null") {
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
    }
}

void TestVcardExport::dashWritesToStandardOutput() {
    QTemporaryDir dir;
    const QString database = newDatabase(dir, "database", 2500);
    const QString vcf = dir.filePath("kontakte.vcf");
    QCOMPARE(dbtool::exportVcardFile(database, vcf), 2500);

    const ToolRun run = runTool({"--export", "-", database});
    QCOMPARE(run.exitCode, 0);
    // The summary goes to the standard error, which keeps the standard output free for the vCard
    // data alone.
    QCOMPARE(QString::fromUtf8(run.err),
             QString("Export auf die Standardausgabe: 2500 Kontakte geschrieben.\n"));
    // The shift binds tighter than the comparison, so this asks for more than 1,048,576 bytes.
    QVERIFY(run.out.size() > 1 << 20);  // more than one block
    QCOMPARE(run.out, readBytes(vcf));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"database", "kontakte.vcf"}));
}

// The class with Q_OBJECT is defined in this source file, so the code generated by moc is included
// after it, where the full class is known.
VM_TEST_CLASS(TestVcardExport)
#include "tst_vcard_export.moc"
