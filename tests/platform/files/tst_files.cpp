/*
 * Checks text files written and read through FileSystemObject: the exact bytes on disk, the German
 * failure reasons, and above all that a save which fails or is cut off leaves the old file as it
 * was. A test typically lays out files with writeBytes, runs the streams, then compares raw bytes
 * from readBytes and often the folder listing, so a stray temporary file shows as well. Writing
 * goes open, WriteLine, Close, and the new content appears under the target name only at Close.
 * Scenarios that could block, or that need a kill or a size limit, run in child processes and
 * report back through a number or through the files they leave. Disk tests use a small separate
 * file system and are skipped where it can't be set up.
 */
#include "platform/files/Codepage.h"
#include "platform/files/FileSystemObject.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <unistd.h>

using files::FileSystemObject;
using testing::readBytes;
using testing::writeBytes;

namespace {

// About 4.4 KB of ToDo lines: more than a block of the small disk and than the size limit.
QStringList manyLines() {
    QStringList lines;
    for (int i = 0; i < 120; ++i) {
        lines << QStringLiteral("2004.03.%1;Eintrag Nummer %2;%3")
                     .arg(10 + i % 20)
                     .arg(i)
                     .arg(i % 2 ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return lines;
}

// The bytes a saved file should have, built without the code under test. toLatin1 is enough
// because the callers pass ASCII lines; a euro sign would not come out as its Windows-1252 byte
// 0x80.
QByteArray asFile(const QStringList& lines) {
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLatin1() + "\r\n";
    }
    return bytes;
}

// Writes `lines` to `path` in one stream; the first failure is returned, not thrown.
std::optional<files::Error> save(const QString& path, const QStringList& lines, bool append) {
    // The object and the stream live inside this function, so when a write throws, the stream is
    // destroyed without a Close before the caller looks at the folder.
    FileSystemObject fso;
    try {
        auto out = append ? fso.OpenTextFile(path, files::ForAppending, true)
                          : fso.CreateTextFile(path, true);
        for (const QString& line : lines) {
            out->WriteLine(line);
        }
        // Close belongs inside the try: content is put in place here, so a full disk or a size
        // limit may show up only at this call.
        out->Close();
    } catch (const files::Error& error) {
        return error;
    }
    return std::nullopt;
}

// Hidden and System are included so that dot files, pipes and broken links count too. Callers
// compare the whole list before and after a failed save, and an entry left out here would go
// unnoticed there.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// Opens without the create flag, so a missing file ends in an exception instead of an empty list.
// An empty file gives an empty list, since AtEndOfStream is asked before the first ReadLine, which
// throws at the end.
QStringList readAllLines(const QString& path) {
    FileSystemObject fso;
    auto in = fso.OpenTextFile(path, files::ForReading, false, files::TristateFalse);
    QStringList lines;
    while (!in->AtEndOfStream()) {
        lines << in->ReadLine();
    }
    in->Close();
    return lines;
}

}  // namespace

// Qt Test calls the private slots as tests in the order of their declaration. A slot with the
// suffix _data fills the rows for the slot of the same name, which then runs once per row and
// picks its values up with QFETCH under the column names.
class FilesTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void codepageIsAvailable();
    void writeLineBytes_data();
    void writeLineBytes();
    void readLines_data();
    void readLines();
    void everyByteSurvivesReadAndWrite();

    void unencodableCharacterFailsAndKeepsOldFile_data();
    void unencodableCharacterFailsAndKeepsOldFile();
    void createReplacesWholeContent();
    void oldContentStaysUntilClose();
    void streamDroppedWithoutCloseWritesNothing();
    void createWithoutOverwriteRefusesExistingFile();

    void readingMissingFileCreatesItEmpty();
    void readingExistingFileLeavesItUnchanged();
    void readingMissingFileWithoutCreateFails();

    void unusablePathsFail_data();
    void unusablePathsFail();

    void notARegularFileIsRefused_data();
    void notARegularFileIsRefused();
    void linkToRegularFileIsFollowed();
    void permissionsGiveGermanReasons_data();
    void permissionsGiveGermanReasons();
    void readOnlyFileSystemGivesGermanReason_data();
    void readOnlyFileSystemGivesGermanReason();

    void appendKeepsOldContent();
    void appendCreatesMissingFile();
    void appendWithoutCreateNeedsFile();
    void failedAppendKeepsOldFile();

    void misuseOfStreamFails();
    void unicodeIsRefused();

    void fullDiskFailsAndKeepsOldFile_data();
    void fullDiskFailsAndKeepsOldFile();
    void fileSizeLimitFailsAndKeepsOldFile_data();
    void fileSizeLimitFailsAndKeepsOldFile();
    void leftoversOfKilledSavesGo();
    void onlyOwnLeftoversGo_data();
    void onlyOwnLeftoversGo();

private:
    // Replaced in init, which also deletes the previous folder with its content, since
    // QTemporaryDir removes itself when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
};

void FilesTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The other tests rest on the code page conversion; this one runs first so that a missing
// converter is reported by name and not just as a series of odd byte differences.
void FilesTest::codepageIsAvailable() {
    QVERIFY(files::codepageAvailable());
}

void FilesTest::writeLineBytes_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("entry line") << QStringList{QStringLiteral("2004.05.12;Zahnarzt anrufen;false")}
                                << QByteArray("2004.05.12;Zahnarzt anrufen;false\r\n");
    // The expected bytes are split into several literals because a hex escape takes in all hex
    // digits that follow: "\xDFe" would be read as one number, while "\xDF" "e" gives two bytes.
    // The same holds for "\xDC" before the b of "bergabe".
    QTest::newRow("umlauts and sharp s as single bytes")
        << QStringList{QStringLiteral("2004.05.12;Größe Übergabe Äpfel ößü;true")}
        << QByteArray(
               "2004.05.12;Gr\xF6\xDF"
               "e \xDC"
               "bergabe \xC4"
               "pfel \xF6\xDF\xFC;true\r\n");
    // These characters have a code above 255 in Unicode but one byte each in Windows-1252: the
    // euro sign is 0x80, U+201E is 0x84 and U+201C is 0x93. A plain Latin-1 conversion would fail
    // here though it passes the umlaut row.
    QTest::newRow("euro and low quote, which Latin-1 lacks")
        << QStringList{QStringLiteral("5 € \u201Eja\u201C")} << QByteArray("5 \x80 \x84ja\x93\r\n");
    QTest::newRow("two lines") << QStringList{QStringLiteral("a"), QStringLiteral("b")}
                               << QByteArray("a\r\nb\r\n");
    // An empty string still writes its line end, two bytes, while the next row writes no line at
    // all and must leave a file of zero bytes.
    QTest::newRow("empty line") << QStringList{QString()} << QByteArray("\r\n");
    QTest::newRow("nothing") << QStringList{} << QByteArray();
}

// Checks the raw bytes and not the text read back, because an error made the same way in both
// directions would cancel out in a round trip.
void FilesTest::writeLineBytes() {
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, bytes);
    FileSystemObject fso;
    auto out = fso.CreateTextFile(path("todo"), true, false);
    for (const QString& line : lines) {
        out->WriteLine(line);
    }
    out->Close();
    QCOMPARE(readBytes(path("todo")), bytes);
}

void FilesTest::readLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("CR LF") << QByteArray("a;b;true\r\nc;d;false\r\n")
                           << QStringList{"a;b;true", "c;d;false"};
    QTest::newRow("LF only") << QByteArray("a;b;true\nc;d;false\n")
                             << QStringList{"a;b;true", "c;d;false"};
    QTest::newRow("mixed line ends") << QByteArray("a\r\nb\nc\r\n") << QStringList{"a", "b", "c"};
    // Text after the last line end still counts as a line, but a final line end does not open
    // another, empty one: "a\r\nb" and "a\r\nb\r\n" both give two lines.
    QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx\r\n") << QStringList{"", "", "x"};
    QTest::newRow("code page") << QByteArray(
                                      "Gr\xF6\xDF"
                                      "e \x80 \x84"
                                      "x\x93\r\n")
                               << QStringList{QStringLiteral("Größe € \u201Ex\u201C")};
    // A CR belongs to the line end only when LF follows directly. From "a\rb\r\n" the first CR
    // stays in the text and the second is dropped with the LF.
    QTest::newRow("CR inside a line stays")
        << QByteArray("a\rb\r\n") << QStringList{QStringLiteral("a\rb")};
}

void FilesTest::readLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    writeBytes(path("todo"), bytes);
    QCOMPARE(readAllLines(path("todo")), lines);
}

void FilesTest::everyByteSurvivesReadAndWrite() {
    // Every byte but the line ends must come back as itself, the five unassigned ones too.
    QByteArray all;
    // Gives 253 bytes, 1 to 255 without 10 and 13. The two are left out because they would split
    // or shorten the line, and the test needs all of it back as a single one.
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n') {
            all.append(char(b));
        }
    }
    writeBytes(path("in"), all + "\r\n");
    const QStringList lines = readAllLines(path("in"));
    QCOMPARE(lines.size(), 1);
    // One character per byte: a byte that was dropped or decoded into two code units would change
    // the length. The write below then shows that each character leads back to the byte it came
    // from.
    QCOMPARE(lines.first().size(), all.size());

    FileSystemObject fso;
    auto out = fso.CreateTextFile(path("out"));
    out->WriteLine(lines.first());
    out->Close();
    QCOMPARE(readBytes(path("out")), all + "\r\n");
}

void FilesTest::unencodableCharacterFailsAndKeepsOldFile_data() {
    QTest::addColumn<QString>("text");
    // A converter that falls back to similar letters would turn this into a plain A and lose the
    // macron silently; the row expects a refusal instead.
    QTest::newRow("A with macron") << QStringLiteral("Ābc");
    QTest::newRow("Cyrillic") << QStringLiteral("Ж");
    // The four UTF-8 bytes are one character that QString holds as two surrogates, so neither half
    // may be converted by itself. The next row gives a surrogate without its partner, which is not
    // a valid character at all.
    QTest::newRow("outside the BMP") << QString::fromUtf8("x \xF0\x9F\x98\x80");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800));
    QTest::newRow("after good text") << QStringLiteral("Zahnarzt anrufen \u0100");
}

void FilesTest::unencodableCharacterFailsAndKeepsOldFile() {
    QFETCH(QString, text);
    const QByteArray old("2004.05.12;Zahnarzt;true\r\n");
    writeBytes(path("todo"), old);

    FileSystemObject fso;
    auto out = fso.CreateTextFile(path("todo"));
    // A good line goes first so that the stream already holds content when the bad one fails;
    // otherwise there would be no partial content to keep away from the file.
    out->WriteLine(QStringLiteral("2005.01.01;gut;false"));
    try {
        out->WriteLine(text);
        // QFAIL records the failure and returns from the function; it does not throw, so the catch
        // below can't swallow it.
        QFAIL("the write was accepted");
    } catch (const files::Error& error) {
        QCOMPARE(error.path(), path("todo"));
        QVERIFY2(error.reason().contains(QStringLiteral("Windows-1252")),
                 qPrintable(error.reason()));
    }
    // The stream stays failed: closing must not put the partial content in place.
    QVERIFY_THROWS_EXCEPTION(files::Error, out->Close());
    // The stream is destroyed before the folder is listed: a temporary file it may still hold must
    // be gone by then, and hidden names are listed too.
    out.reset();
    QCOMPARE(readBytes(path("todo")), old);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"todo"});
}

void FilesTest::createReplacesWholeContent() {
    // The old content is far longer than the new: 5000 bytes against 6 for "kurz" and its line
    // end. Writing over the start of the old file without cutting it would leave 4994 old bytes
    // behind.
    writeBytes(path("todo"), QByteArray(5000, 'x'));
    FileSystemObject fso;
    auto out = fso.CreateTextFile(path("todo"), true);
    out->WriteLine(QStringLiteral("kurz"));
    out->Close();
    QCOMPARE(readBytes(path("todo")), QByteArray("kurz\r\n"));

    // A stream closed without a write still counts as a save and empties the file. This differs
    // from a stream dropped without Close, which changes nothing.
    auto empty = fso.CreateTextFile(path("todo"), true);
    empty->Close();
    QCOMPARE(QFileInfo(path("todo")).size(), 0);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"todo"});
}

void FilesTest::oldContentStaysUntilClose() {
    writeBytes(path("todo"), "alt\r\n");
    FileSystemObject fso;
    auto out = fso.CreateTextFile(path("todo"));
    out->WriteLine(QStringLiteral("neu"));
    // The line has been accepted, but a reader of the path still sees the old content in full.
    // Code that reads the file back before Close gets the old version.
    QCOMPARE(readBytes(path("todo")), QByteArray("alt\r\n"));
    out->Close();
    QCOMPARE(readBytes(path("todo")), QByteArray("neu\r\n"));
    out->Close();  // a second Close does nothing
    QCOMPARE(readBytes(path("todo")), QByteArray("neu\r\n"));
}

void FilesTest::streamDroppedWithoutCloseWritesNothing() {
    writeBytes(path("todo"), "alt\r\n");
    {
        // The inner scope matters: both objects are destroyed at its end, with a line written and
        // no Close, and only then are the file and the folder checked.
        FileSystemObject fso;
        auto out = fso.CreateTextFile(path("todo"));
        out->WriteLine(QStringLiteral("halb"));
    }
    QCOMPARE(readBytes(path("todo")), QByteArray("alt\r\n"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"todo"});
}

void FilesTest::createWithoutOverwriteRefusesExistingFile() {
    writeBytes(path("todo"), "alt\r\n");
    FileSystemObject fso;
    // The refusal comes from CreateTextFile itself, before a stream exists, so a caller learns of
    // the existing file before writing anything.
    QVERIFY_THROWS_EXCEPTION(files::Error, fso.CreateTextFile(path("todo"), false));
    QCOMPARE(readBytes(path("todo")), QByteArray("alt\r\n"));

    auto fresh = fso.CreateTextFile(path("neu"), false);
    fresh->WriteLine(QStringLiteral("x"));
    fresh->Close();
    QCOMPARE(readBytes(path("neu")), QByteArray("x\r\n"));
}

void FilesTest::readingMissingFileCreatesItEmpty() {
    FileSystemObject fso;
    QVERIFY(!fso.FileExists(path("todo")));
    // With the create flag set, opening for reading makes the missing file, and the stream is at
    // its end from the start. A caller can therefore read its data on a first run without a
    // special case.
    auto in = fso.OpenTextFile(path("todo"), files::ForReading, true, files::TristateFalse);
    QVERIFY(in->AtEndOfStream());
    in->Close();
    QVERIFY(fso.FileExists(path("todo")));
    QCOMPARE(QFileInfo(path("todo")).size(), 0);
}

void FilesTest::readingExistingFileLeavesItUnchanged() {
    // The two line ends differ on purpose: a file that was rewritten with uniform line ends on
    // reading would no longer match these bytes at the end.
    const QByteArray bytes("b;2;false\na;1;true\r\n");
    writeBytes(path("todo"), bytes);
    FileSystemObject fso;
    auto in = fso.OpenTextFile(path("todo"), files::ForReading, true);
    QCOMPARE(in->ReadLine(), QStringLiteral("b;2;false"));
    // ReadAll goes on where ReadLine stopped and returns the rest as it stands, so its CR LF
    // stays, while ReadLine has taken its line end away.
    QCOMPARE(in->ReadAll(), QStringLiteral("a;1;true\r\n"));
    QVERIFY(in->AtEndOfStream());
    in->Close();
    QCOMPARE(readBytes(path("todo")), bytes);
}

void FilesTest::readingMissingFileWithoutCreateFails() {
    FileSystemObject fso;
    QVERIFY_THROWS_EXCEPTION(files::Error,
                             fso.OpenTextFile(path("todo"), files::ForReading, false));
    QVERIFY(!QFileInfo::exists(path("todo")));
}

namespace {

// The ways to open a file, with a name for the row title. CreateTextFile has no IOMode, so 0
// stands for it; this works as long as no IOMode has the value 0.
const QList<QPair<QString, int>> kModes{{"read", files::ForReading},
                                        {"write", files::ForWriting},
                                        {"append", files::ForAppending},
                                        {"create", 0}};

// One use of `target` in `mode` (0: CreateTextFile), a line written and closed where it
// writes; the failure, if any.
std::optional<files::Error> use(const QString& target, int mode) {
    FileSystemObject fso;
    try {
        // The create flag is set for each mode, so a failure comes from the target or its folder
        // and not merely from a file that is absent. Even reading may then have to create the
        // file.
        std::unique_ptr<files::TextStream> stream =
            mode == 0 ? fso.CreateTextFile(target, true)
                      : fso.OpenTextFile(target, files::IOMode(mode), true);
        if (mode != files::ForReading) {
            stream->WriteLine(QStringLiteral("x"));
        }
        stream->Close();
    } catch (const files::Error& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace

// Failures that hold for root too: a folder where the file should be, a missing folder, and
// a regular file where a folder should be.
void FilesTest::unusablePathsFail_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("mode");

    // Crosses three layouts with four modes into twelve rows. The title holds both names, so a
    // failed row tells which pair it was.
    for (const QString& layout :
         {QStringLiteral("target is a folder"), QStringLiteral("folder missing"),
          QStringLiteral("folder is a file")}) {
        for (const auto& mode : kModes) {
            QTest::newRow(qPrintable(layout + ", " + mode.first)) << layout << mode.second;
        }
    }
}

void FilesTest::unusablePathsFail() {
    QFETCH(QString, layout);
    QFETCH(int, mode);

    // The file sits one level down, in "data", so that its folder can be missing or be a file
    // itself while the temporary folder around it stays usable and can be listed.
    const QString target = path("data/todo");
    testing::BrokenDataFolder broken(
        path("data"), "todo",
        layout == QLatin1String("target is a folder") ? testing::Breakage::FileIsAFolder
        : layout == QLatin1String("folder missing")   ? testing::Breakage::FolderMissing
                                                      : testing::Breakage::FolderIsAFile);
    QCOMPARE(broken.failure(), QString());
    // Taken after the broken layout is in place and before the call. The later comparison thus
    // shows that the call neither created a missing "data" folder nor left something next to it.
    const QStringList before =
        QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const auto error = use(target, mode);
    QVERIFY2(error, "no error");
    // The error has to name the path the caller passed, not the folder or a temporary name, since
    // that is the file the user knows.
    QCOMPARE(error->path(), target);
    QVERIFY(!error->reason().isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             before);
    QVERIFY(broken.unchanged());
}

void FilesTest::notARegularFileIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason");
    for (const auto& kind : testing::irregularFileKinds()) {
        for (const auto& mode : kModes) {
            QTest::newRow(qPrintable(kind.first + ", " + mode.first))
                << kind.first << mode.second << kind.second;
        }
    }
}

// A pipe would block a reader until some writer comes: each use runs in a child that is
// killed when it takes longer than a few seconds.
void FilesTest::notARegularFileIsRefused() {
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    const QString target = path("todo");
    QCOMPARE(testing::makeIrregularFile(target, kind), QString());
    // The child can only hand back a number: 0 is the expected error, 1 no error at all, 2 an
    // error with another path or reason, whose text is logged first. A result of -2 means that the
    // 5000 ms ran out, and it is checked first so that a block is reported as such.
    const int result = testing::inChildWithin(5000, [&]() -> int {
        const auto error = use(target, mode);
        if (!error) {
            return 1;
        }
        if (error->path() != target || !error->reason().contains(reason)) {
            qWarning("%s", qPrintable(error->reason()));
            return 2;
        }
        return 0;
    });
    QVERIFY2(result != -2, "the call blocked");
    QCOMPARE(result, 0);
    // It stays what it was, and nothing was made beside it (or where a link leads).
    QCOMPARE(testing::irregularFileStays(m_dir->path(), "todo"), QString());
}

void FilesTest::linkToRegularFileIsFollowed() {
    writeBytes(path("real"), "a\r\n");
    // The link holds the relative name "real", so it has to be resolved from its own folder and
    // not from the working directory of the test.
    QVERIFY(QFile::link(QStringLiteral("real"), path("todo")));
    QCOMPARE(readAllLines(path("todo")), QStringList{"a"});
    // The two saves cover both ways of writing: the first replaces "a" with "b", the second
    // appends "c". A save that renamed its new file onto the link's own name would turn the link
    // into a regular file and leave "real" with its old content.
    QVERIFY(!save(path("todo"), {QStringLiteral("b")}, false));
    QVERIFY(!save(path("todo"), {QStringLiteral("c")}, true));
    // Written through the link: the link stays, the file it names has the new content.
    QVERIFY(QFileInfo(path("todo")).isSymLink());
    QCOMPARE(readBytes(path("real")), QByteArray("b\r\nc\r\n"));
}

// Root-proof: the breakage drops this thread's right to override permissions.
void FilesTest::permissionsGiveGermanReasons_data() {
    QTest::addColumn<int>("breakage");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason");
    const QString readOnlyFile = QStringLiteral("Die Datei ist schreibgeschützt.");
    const QString readOnlyFolder = QStringLiteral(
        "Der Ordner der Datei ist schreibgeschützt: darin kann keine neue Datei "
        "angelegt werden.");
    const QString denied = QStringLiteral("Der Zugriff ist nicht erlaubt (fehlende Berechtigung).");
    for (const auto& mode : kModes) {
        // Reading is left out because neither a read-only file nor a read-only folder stands in
        // its way when the file exists.
        if (mode.second != files::ForReading) {
            QTest::newRow(qPrintable("read-only file, " + mode.first))
                << int(testing::Breakage::FileReadOnly) << mode.second << readOnlyFile;
            // The file itself is writable here, yet the save must fail with the reason that no new
            // file can be made in the folder: new content is first written beside the old file.
            QTest::newRow(qPrintable("read-only folder, " + mode.first))
                << int(testing::Breakage::FolderReadOnly) << mode.second << readOnlyFolder;
        }
        // Appending is expected to need the right to read as well, so an unreadable file refuses
        // it with the same text as plain reading.
        if (mode.second == files::ForReading || mode.second == files::ForAppending) {
            QTest::newRow(qPrintable("unreadable file, " + mode.first))
                << int(testing::Breakage::FileUnreadable) << mode.second << denied;
        }
    }
}

void FilesTest::permissionsGiveGermanReasons() {
    QFETCH(int, breakage);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    QVERIFY(QDir(m_dir->path()).mkdir("data"));
    const QString target = path("data/todo");
    // Written before the breakage is set up, since afterwards the folder or the file may refuse
    // it.
    writeBytes(target, "alt\r\n");
    testing::BrokenDataFolder broken(path("data"), "todo", testing::Breakage(breakage));
    if (!broken.failure().isEmpty()) {
        // Where the permissions can't be set up as needed, the row is skipped, because a success
        // or failure would then say nothing about the reasons.
        QSKIP(qPrintable(broken.failure()));
    }
    const auto error = use(target, mode);
    QVERIFY(error);
    QCOMPARE(error->reason(), reason);
    // The reason shown to the user must not carry the system's own English wording along; an empty
    // result means that none was found.
    QCOMPARE(testing::englishSystemText(files::userReason(*error), target), QString());
    QVERIFY(broken.unchanged());
    // The rights come back before the content is read: in the unreadable rows readBytes could not
    // open the file otherwise.
    broken.restore();
    QCOMPARE(readBytes(target), QByteArray("alt\r\n"));
}

void FilesTest::readOnlyFileSystemGivesGermanReason_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("exists");
    for (const auto& mode : kModes) {
        // Reading a file that is there needs no write.
        if (mode.second != files::ForReading) {
            QTest::newRow(qPrintable(mode.first + ", file there")) << mode.second << true;
        }
        // Reading has a row here too: with the create flag it has to make the missing file, which
        // a read-only file system refuses. Together this gives seven rows, three with the file
        // there and four without.
        QTest::newRow(qPrintable(mode.first + ", file missing")) << mode.second << false;
    }
}

void FilesTest::readOnlyFileSystemGivesGermanReason() {
    QFETCH(int, mode);
    QFETCH(bool, exists);
    testing::SmallDisk disk(128);
    if (!disk.failure().isEmpty()) {
        QSKIP(qPrintable(disk.failure()));
    }
    const QString target = disk.filePath("todo");
    if (exists) {
        writeBytes(target, "alt\r\n");
    }
    QVERIFY(disk.setReadOnly(true));
    const auto error = use(target, mode);
    // Made writable again before the error is checked, because a failed QVERIFY returns at once
    // and would leave the disk read-only behind it.
    QVERIFY(disk.setReadOnly(false));
    QVERIFY(error);
    QCOMPARE(error->reason(), QStringLiteral("Das Dateisystem ist schreibgeschützt."));
    // When there was no file, readBytes is expected to give its marker for an unreadable path,
    // which shows that the failed call did not create one.
    QCOMPARE(readBytes(target), exists ? QByteArray("alt\r\n") : QByteArray("<unreadable>"));
}

void FilesTest::appendKeepsOldContent() {
    FileSystemObject fso;
    auto first = fso.CreateTextFile(path("settings"), true, false);
    first->Close();
    QCOMPARE(QFileInfo(path("settings")).size(), 0);

    // Appending to an empty file must not put a line end in front: the result is exactly the one
    // line written.
    auto out = fso.OpenTextFile(path("settings"), files::ForAppending, true, files::TristateFalse);
    out->WriteLine(QStringLiteral("FormColor=&H00C0C0C0&"));
    out->Close();
    QCOMPARE(readBytes(path("settings")), QByteArray("FormColor=&H00C0C0C0&\r\n"));

    auto more = fso.OpenTextFile(path("settings"), files::ForAppending, false);
    // Write adds no line end, so the two calls make a single line: "Ä" becomes the byte 0xC4 and
    // "=1" with CR LF follows it directly.
    more->Write(QStringLiteral("Ä"));
    more->WriteLine(QStringLiteral("=1"));
    more->Close();
    QCOMPARE(readBytes(path("settings")), QByteArray("FormColor=&H00C0C0C0&\r\n\xC4=1\r\n"));
}

void FilesTest::appendCreatesMissingFile() {
    FileSystemObject fso;
    auto out = fso.OpenTextFile(path("settings"), files::ForAppending, true);
    out->WriteLine(QStringLiteral("FormColor="));
    out->Close();
    QCOMPARE(readBytes(path("settings")), QByteArray("FormColor=\r\n"));
}

void FilesTest::appendWithoutCreateNeedsFile() {
    FileSystemObject fso;
    QVERIFY_THROWS_EXCEPTION(files::Error,
                             fso.OpenTextFile(path("settings"), files::ForAppending, false));
    // The refused call must not leave an empty file, or a second attempt without the flag would
    // succeed.
    QVERIFY(!QFileInfo::exists(path("settings")));
}

void FilesTest::failedAppendKeepsOldFile() {
    writeBytes(path("settings"), "FormColor=\r\n");
    FileSystemObject fso;
    auto out = fso.OpenTextFile(path("settings"), files::ForAppending, true);
    QVERIFY_THROWS_EXCEPTION(files::Error, out->WriteLine(QStringLiteral("Ж")));
    // This text could be encoded without trouble, but the stream stays failed after the first
    // error. Otherwise a caller that ignored the exception could save a file with a line missing
    // in the middle.
    QVERIFY_THROWS_EXCEPTION(files::Error, out->WriteLine(QStringLiteral("gut")));
    QVERIFY_THROWS_EXCEPTION(files::Error, out->Close());
    QCOMPARE(readBytes(path("settings")), QByteArray("FormColor=\r\n"));
}

void FilesTest::misuseOfStreamFails() {
    writeBytes(path("todo"), "a\r\n");
    FileSystemObject fso;
    auto in = fso.OpenTextFile(path("todo"));
    // Wrong use of a reading stream throws but does not spoil it: the next ReadLine still returns
    // the first line. A failed write behaves differently and ends its stream for good.
    QVERIFY_THROWS_EXCEPTION(files::Error, in->WriteLine(QStringLiteral("x")));
    QCOMPARE(in->ReadLine(), QStringLiteral("a"));
    // The only line is used up, so reading on throws instead of returning an empty string, which
    // would look like a real empty line.
    QVERIFY_THROWS_EXCEPTION(files::Error, in->ReadLine());
    in->Close();
    QVERIFY_THROWS_EXCEPTION(files::Error, in->AtEndOfStream());

    auto out = fso.CreateTextFile(path("other"));
    QVERIFY_THROWS_EXCEPTION(files::Error, out->ReadLine());
    QVERIFY_THROWS_EXCEPTION(files::Error, out->AtEndOfStream());
    // The two refused reads have not made the writing stream fail: this Close succeeds and leaves
    // an empty file. The line written after it is refused and must not reach that file.
    out->Close();
    QVERIFY_THROWS_EXCEPTION(files::Error, out->WriteLine(QStringLiteral("spät")));
    QCOMPARE(readBytes(path("other")), QByteArray());
    QCOMPARE(readBytes(path("todo")), QByteArray("a\r\n"));
}

void FilesTest::unicodeIsRefused() {
    FileSystemObject fso;
    QVERIFY_THROWS_EXCEPTION(files::Error, fso.CreateTextFile(path("u"), true, true));
    QVERIFY_THROWS_EXCEPTION(
        files::Error, fso.OpenTextFile(path("u"), files::ForReading, true, files::TristateTrue));
    // Both calls were allowed to create the file, so its absence shows that the format is refused
    // before anything is made on disk.
    QVERIFY(!QFileInfo::exists(path("u")));
}

// A really full file system: the failure shows at a write or only at the final flush, and in
// neither case may the old file be replaced.
void FilesTest::fullDiskFailsAndKeepsOldFile_data() {
    QTest::addColumn<bool>("append");
    QTest::addColumn<QStringList>("lines");
    // Saving 12 bytes is small enough that a write may only fill a buffer and seem to succeed,
    // with the failure showing at the flush. The row with many lines makes a failure during the
    // writes more likely.
    QTest::newRow("new content, one short line") << false << QStringList{"FormColor="};
    QTest::newRow("new content, many lines") << false << manyLines();
    QTest::newRow("append one short line") << true << QStringList{"FormColor="};
}

void FilesTest::fullDiskFailsAndKeepsOldFile() {
    QFETCH(bool, append);
    QFETCH(QStringList, lines);
    testing::SmallDisk disk;
    if (!disk.failure().isEmpty()) {
        QSKIP(qPrintable(disk.failure()));
    }
    const QString target = disk.filePath(QStringLiteral("todo"));
    const QByteArray old = asFile(manyLines());
    writeBytes(target, old);
    QVERIFY(disk.fill());
    // Listed after the disk has been filled, so whatever fill has put there is part of both lists
    // and only a leftover of the save can make them differ.
    const QStringList before = entriesOf(disk.path());

    const std::optional<files::Error> error = save(target, lines, append);
    QVERIFY2(error, "a save on a full disk was reported as done");
    QCOMPARE(error->path(), target);
    QCOMPARE(error->reason(), QStringLiteral("Auf dem Datenträger ist kein Platz mehr frei."));
    // The size is compared before the content so that a truncated file shows up as two short
    // numbers and not as a long dump of bytes.
    QCOMPARE(QFileInfo(target).size(), old.size());
    QCOMPARE(readBytes(target), old);
    QCOMPARE(entriesOf(disk.path()), before);

    // The disk was the only reason: with room again the same save goes through.
    disk.unfill();
    QVERIFY(!save(target, lines, append));
    // The expected content depends on the mode: appending the short line gives 4270 + 12 = 4282
    // bytes, a new file just the lines passed in.
    QCOMPARE(readBytes(target), (append ? old : QByteArray()) + asFile(lines));
}

// A file-size limit cuts a write short in the middle of the content (it would be cut inside
// a line); the limit is set in a child so this test process keeps its own.
void FilesTest::fileSizeLimitFailsAndKeepsOldFile_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("fits");
    QTest::newRow("new content beyond the limit") << 1024 << false << false;
    // Neither part is too big alone, 2830 bytes of old and 4270 of new content, but together they
    // make 7100 and pass the limit of 5000. The other rows set the 4270 new bytes against 1024,
    // where they fail, and 8192, where they fit.
    QTest::newRow("appended content beyond the limit") << 5000 << true << false;
    QTest::newRow("new content within the limit") << 8192 << false << true;
}

void FilesTest::fileSizeLimitFailsAndKeepsOldFile() {
    QFETCH(int, limit);
    QFETCH(bool, append);
    QFETCH(bool, fits);
    const QString target = path("todo");
    // 80 lines and not all 120, so the old file can be told from the new one by its length as well
    // as by its content.
    const QByteArray old = asFile(manyLines().mid(0, 80));
    writeBytes(target, old);
    const QStringList lines = manyLines();
    // Guards the rows above: if manyLines ever became shorter, the failing cases would fit their
    // limits and test nothing.
    QVERIFY(asFile(lines).size() > 1024 && (old + asFile(lines)).size() > 5000);

    // 0: saved, 1: failed with the size as its reason, 2: failed with another reason.
    const int outcome = testing::inChildWithFileSizeLimit(limit, [&] {
        const std::optional<files::Error> error = save(target, lines, append);
        if (!error) {
            return 0;
        }
        return error->reason() == QStringLiteral("Die Datei wäre größer, als das System erlaubt.")
                   ? 1
                   : 2;
    });
    // The exact outcome is compared, so a save that fails for another reason counts as wrong even
    // though the old file survived.
    QCOMPARE(outcome, fits ? 0 : 1);
    QCOMPARE(readBytes(target), fits ? asFile(lines) : old);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{"todo"});
}

namespace {

// Counts names made of "settings", a dot and exactly six ASCII letters. The dot is escaped and
// both ends are anchored; without that "xsettings.ABCDEF" or "settings.ABCDEFG" would be counted
// too.
int leftoverCount(const QString& folder) {
    const QRegularExpression leftover(QStringLiteral("^settings\\.[A-Za-z]{6}$"));
    int count = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        count += leftover.match(name).hasMatch() ? 1 : 0;
    }
    return count;
}

}  // namespace

// A save killed between putting its complete new content beside the file and the rename
// leaves that content under a temporary name. The next save removes it, and nothing else.
void FilesTest::leftoversOfKilledSavesGo() {
    // On a small tmpfs where there is one (no disk sync stretches the save around the
    // window that matters), else in the temporary folder.
    testing::SmallDisk disk(1024);
    const QString folder = disk.failure().isEmpty() ? disk.path() : m_dir->path();
    const auto at = [&](const QString& name) { return folder + QLatin1Char('/') + name; };
    const QString target = at("settings");
    const QByteArray before("FormColor=\r\n");
    const QByteArray after("FormColor=&H00C0C0C0&\r\n");
    // Near misses of the temporary name: too few or too many letters, a digit, another file's
    // name, a longer name. None matches leftoverCount, so the count starts at zero although the
    // folder is not empty.
    const QStringList decoys{"settings.bak",    "settings.ABCDE", "settings.ABCDEFG",
                             "settings.AB1DEF", "todo.ABCDEF",    "xsettings.ABCDEF",
                             "settings"};
    QVERIFY(QDir(folder).mkdir("alt"));
    for (const QString& decoy : decoys) {
        writeBytes(at("alt/" + decoy), "Kopie");
        // In the folder itself "settings" is the target and not a decoy. It gets a copy only in
        // "alt", where a save of the target has no business.
        if (decoy != QLatin1String("settings")) {
            writeBytes(at(decoy), "Kopie");
        }
    }
    // This name would be a leftover if it lay beside the target. In the subfolder it must survive,
    // so the clearing may not go down into folders.
    writeBytes(at("alt/settings.ABCDEF"), "Kopie");

    // Runs in the child and ends only when it is killed. It saves the same content again and
    // again, so the target holds that content at whichever moment after the first save the kill
    // lands.
    const auto saveForever = [&] {
        for (;;) {
            FileSystemObject fso;
            auto out = fso.CreateTextFile(target, true);
            out->WriteLine(QStringLiteral("FormColor=&H00C0C0C0&"));
            out->Close();
        }
    };
    // Each child is killed at some moment after its first save; until one kill has left a
    // copy behind, and never more than the last one's: every save clears what the one
    // before it left.
    int rounds = 0;
    int leftovers = 0;
    for (; rounds < 5000 && leftovers == 0; ++rounds) {
        // Puts the old content back so that the condition below can't already be true from the
        // round before; it becomes true only once the new child has finished a save.
        writeBytes(target, before);
        QVERIFY(testing::killChildWhile(
            saveForever, [&] { return readBytes(target) == after; }, (rounds * 37) % 400));
        leftovers = leftoverCount(folder);
        QVERIFY2(leftovers <= 1, qPrintable(QString::number(leftovers)));
        QCOMPARE(readBytes(target), after);
    }
    QVERIFY2(leftovers == 1, "no kill landed between the link and the rename in 5000 rounds");
    qInfo("a leftover after %d rounds", rounds);

    // Saves the old text again, so the next comparison proves that this save took effect; with the
    // child's text the file would look the same if nothing had been written.
    QVERIFY(!save(target, {QStringLiteral("FormColor=")}, false));
    QCOMPARE(readBytes(target), before);
    QCOMPARE(leftoverCount(folder), 0);
    for (const QString& decoy : decoys) {
        if (decoy != QLatin1String("settings")) {
            QCOMPARE(readBytes(at(decoy)), QByteArray("Kopie"));
        }
        QCOMPARE(readBytes(at("alt/" + decoy)), QByteArray("Kopie"));
    }
    QCOMPARE(readBytes(at("alt/settings.ABCDEF")), QByteArray("Kopie"));
}

// What counts as a leftover of this file: its name, a dot, six letters; a regular file.
void FilesTest::onlyOwnLeftoversGo_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");  // file, folder, link (to a file of the same name)
    QTest::addColumn<bool>("removed");

    QTest::newRow("leftover") << "settings.QhvRzA"
                              << "file" << true;
    QTest::newRow("leftover, all capitals") << "settings.ABCDEF"
                                            << "file" << true;
    QTest::newRow("five letters") << "settings.ABCDE"
                                  << "file" << false;
    QTest::newRow("seven letters") << "settings.ABCDEFG"
                                   << "file" << false;
    QTest::newRow("a digit") << "settings.AB1DEF"
                             << "file" << false;
    // Six letters, but one of them is not ASCII. Only A to Z and a to z count, so the file stays.
    QTest::newRow("an umlaut") << QStringLiteral("settings.ABÄDEF") << "file" << false;
    QTest::newRow("another file's") << "todo.ABCDEF"
                                    << "file" << false;
    QTest::newRow("a longer name") << "xsettings.ABCDEF"
                                   << "file" << false;
    QTest::newRow("hidden name") << ".settings.ABCDEF"
                                 << "file" << false;
    QTest::newRow("no dot") << "settingsxABCDEF"
                            << "file" << false;
    // The name fits in this row and in the next; only the kind of entry keeps them from being
    // removed.
    QTest::newRow("a folder") << "settings.ABCDEF"
                              << "folder" << false;
    QTest::newRow("a link") << "settings.ABCDEF"
                            << "link" << false;
}

void FilesTest::onlyOwnLeftoversGo() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    writeBytes(path("settings"), "FormColor=\r\n");
    QVERIFY(QDir(m_dir->path()).mkdir("ziel"));
    // The file the link row points to. It lies in a folder of its own, and its content is checked
    // at the end: clearing must not reach through a link and remove or change what it names.
    writeBytes(path("ziel/datei"), "Ziel");
    if (kind == QLatin1String("file")) {
        writeBytes(path(name), "Kopie");
    } else if (kind == QLatin1String("folder")) {
        // The folder gets a subfolder so that it is not empty. The check further down can then
        // tell whether the content survived and not just the outer name.
        QVERIFY(QDir(m_dir->path()).mkpath(name + "/inhalt"));
    } else {
        QVERIFY(QFile::link(path("ziel/datei"), path(name)));
    }

    QVERIFY(!save(path("settings"), {QStringLiteral("FormColor=&H00000000&")}, false));
    QCOMPARE(readBytes(path("settings")), QByteArray("FormColor=&H00000000&\r\n"));
    // QFileInfo::exists follows links and is false for one whose target is gone, so isSymLink is
    // asked as well. A link that still stands therefore counts as kept whatever became of its
    // target.
    QCOMPARE(QFileInfo::exists(path(name)) || QFileInfo(path(name)).isSymLink(), !removed);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QFileInfo(path(name + "/inhalt")).isDir());
    }
    QCOMPARE(readBytes(path("ziel/datei")), QByteArray("Ziel"));
}

VM_TEST_CLASS(FilesTest)
#include "tst_files.moc"
