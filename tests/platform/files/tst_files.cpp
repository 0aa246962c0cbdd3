#include "platform/files/Codepage.h"
#include "platform/files/FileSystemObject.h"
#include "support/DataFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using files::FileSystemObject;

namespace {

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<unreadable>");
    }
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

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

    void appendKeepsOldContent();
    void appendCreatesMissingFile();
    void appendWithoutCreateNeedsFile();
    void failedAppendKeepsOldFile();

    void misuseOfStreamFails();
    void unicodeIsRefused();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path(const QString& name) const { return dir->filePath(name); }
};

void FilesTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void FilesTest::codepageIsAvailable() {
    QVERIFY(files::codepageAvailable());
}

void FilesTest::writeLineBytes_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("entry line") << QStringList{QStringLiteral("2004.05.12;Zahnarzt anrufen;false")}
                                << QByteArray("2004.05.12;Zahnarzt anrufen;false\r\n");
    QTest::newRow("umlauts and sharp s as single bytes")
        << QStringList{QStringLiteral("2004.05.12;Größe Übergabe Äpfel ößü;true")}
        << QByteArray(
               "2004.05.12;Gr\xF6\xDF"
               "e \xDC"
               "bergabe \xC4"
               "pfel \xF6\xDF\xFC;true\r\n");
    QTest::newRow("euro and low quote, which Latin-1 lacks")
        << QStringList{QStringLiteral("5 € \u201Eja\u201C")} << QByteArray("5 \x80 \x84ja\x93\r\n");
    QTest::newRow("two lines") << QStringList{QStringLiteral("a"), QStringLiteral("b")}
                               << QByteArray("a\r\nb\r\n");
    QTest::newRow("empty line") << QStringList{QString()} << QByteArray("\r\n");
    QTest::newRow("nothing") << QStringList{} << QByteArray();
}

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
    QTest::newRow("last line without end") << QByteArray("a\r\nb") << QStringList{"a", "b"};
    QTest::newRow("empty lines kept") << QByteArray("\r\n\r\nx\r\n") << QStringList{"", "", "x"};
    QTest::newRow("code page") << QByteArray(
                                      "Gr\xF6\xDF"
                                      "e \x80 \x84"
                                      "x\x93\r\n")
                               << QStringList{QStringLiteral("Größe € \u201Ex\u201C")};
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
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n') {
            all.append(char(b));
        }
    }
    writeBytes(path("in"), all + "\r\n");
    const QStringList lines = readAllLines(path("in"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().size(), all.size());

    FileSystemObject fso;
    auto out = fso.CreateTextFile(path("out"));
    out->WriteLine(lines.first());
    out->Close();
    QCOMPARE(readBytes(path("out")), all + "\r\n");
}

void FilesTest::unencodableCharacterFailsAndKeepsOldFile_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("A with macron") << QStringLiteral("Ābc");
    QTest::newRow("Cyrillic") << QStringLiteral("Ж");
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
    out->WriteLine(QStringLiteral("2005.01.01;gut;false"));
    try {
        out->WriteLine(text);
        QFAIL("the write was accepted");
    } catch (const files::Error& error) {
        QCOMPARE(error.path(), path("todo"));
        QVERIFY2(error.reason().contains(QStringLiteral("Windows-1252")),
                 qPrintable(error.reason()));
    }
    // The stream stays failed: closing must not put the partial content in place.
    QVERIFY_THROWS_EXCEPTION(files::Error, out->Close());
    out.reset();
    QCOMPARE(readBytes(path("todo")), old);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"todo"});
}

void FilesTest::createReplacesWholeContent() {
    writeBytes(path("todo"), QByteArray(5000, 'x'));
    FileSystemObject fso;
    auto out = fso.CreateTextFile(path("todo"), true);
    out->WriteLine(QStringLiteral("kurz"));
    out->Close();
    QCOMPARE(readBytes(path("todo")), QByteArray("kurz\r\n"));

    auto empty = fso.CreateTextFile(path("todo"), true);
    empty->Close();
    QCOMPARE(QFileInfo(path("todo")).size(), 0);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"todo"});
}

void FilesTest::oldContentStaysUntilClose() {
    writeBytes(path("todo"), "alt\r\n");
    FileSystemObject fso;
    auto out = fso.CreateTextFile(path("todo"));
    out->WriteLine(QStringLiteral("neu"));
    QCOMPARE(readBytes(path("todo")), QByteArray("alt\r\n"));
    out->Close();
    QCOMPARE(readBytes(path("todo")), QByteArray("neu\r\n"));
    out->Close();  // a second Close does nothing
    QCOMPARE(readBytes(path("todo")), QByteArray("neu\r\n"));
}

void FilesTest::streamDroppedWithoutCloseWritesNothing() {
    writeBytes(path("todo"), "alt\r\n");
    {
        FileSystemObject fso;
        auto out = fso.CreateTextFile(path("todo"));
        out->WriteLine(QStringLiteral("halb"));
    }
    QCOMPARE(readBytes(path("todo")), QByteArray("alt\r\n"));
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"todo"});
}

void FilesTest::createWithoutOverwriteRefusesExistingFile() {
    writeBytes(path("todo"), "alt\r\n");
    FileSystemObject fso;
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
    auto in = fso.OpenTextFile(path("todo"), files::ForReading, true, files::TristateFalse);
    QVERIFY(in->AtEndOfStream());
    in->Close();
    QVERIFY(fso.FileExists(path("todo")));
    QCOMPARE(QFileInfo(path("todo")).size(), 0);
}

void FilesTest::readingExistingFileLeavesItUnchanged() {
    const QByteArray bytes("b;2;false\na;1;true\r\n");
    writeBytes(path("todo"), bytes);
    FileSystemObject fso;
    auto in = fso.OpenTextFile(path("todo"), files::ForReading, true);
    QCOMPARE(in->ReadLine(), QStringLiteral("b;2;false"));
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

// Failures that hold for root too: a folder where the file should be, a missing folder, and
// a regular file where a folder should be.
void FilesTest::unusablePathsFail_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("create");

    const QList<QPair<QString, int>> modes{{"read", files::ForReading},
                                           {"write", files::ForWriting},
                                           {"append", files::ForAppending},
                                           {"create", 0}};
    for (const QString& layout :
         {QStringLiteral("target is a folder"), QStringLiteral("folder missing"),
          QStringLiteral("folder is a file")}) {
        for (const auto& mode : modes) {
            QTest::newRow(qPrintable(layout + ", " + mode.first)) << layout << mode.second << true;
        }
    }
}

void FilesTest::unusablePathsFail() {
    QFETCH(QString, layout);
    QFETCH(int, mode);
    QFETCH(bool, create);

    const QString target = path("data/todo");
    testing::BrokenDataFolder broken(
        path("data"), "todo",
        layout == QLatin1String("target is a folder") ? testing::Breakage::FileIsAFolder
        : layout == QLatin1String("folder missing")   ? testing::Breakage::FolderMissing
                                                      : testing::Breakage::FolderIsAFile);
    QCOMPARE(broken.failure(), QString());
    const QStringList before =
        QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    FileSystemObject fso;
    try {
        std::unique_ptr<files::TextStream> stream =
            mode == 0 ? fso.CreateTextFile(target, true)
                      : fso.OpenTextFile(target, files::IOMode(mode), create);
        if (mode != files::ForReading) {
            stream->WriteLine(QStringLiteral("x"));
            stream->Close();
        }
        QFAIL("no error");
    } catch (const files::Error& error) {
        QCOMPARE(error.path(), target);
        QVERIFY(!error.reason().isEmpty());
    }
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             before);
    QVERIFY(broken.unchanged());
}

void FilesTest::appendKeepsOldContent() {
    FileSystemObject fso;
    auto first = fso.CreateTextFile(path("settings"), true, false);
    first->Close();
    QCOMPARE(QFileInfo(path("settings")).size(), 0);

    auto out = fso.OpenTextFile(path("settings"), files::ForAppending, true, files::TristateFalse);
    out->WriteLine(QStringLiteral("FormColor=&H00C0C0C0&"));
    out->Close();
    QCOMPARE(readBytes(path("settings")), QByteArray("FormColor=&H00C0C0C0&\r\n"));

    auto more = fso.OpenTextFile(path("settings"), files::ForAppending, false);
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
    QVERIFY(!QFileInfo::exists(path("settings")));
}

void FilesTest::failedAppendKeepsOldFile() {
    writeBytes(path("settings"), "FormColor=\r\n");
    FileSystemObject fso;
    auto out = fso.OpenTextFile(path("settings"), files::ForAppending, true);
    QVERIFY_THROWS_EXCEPTION(files::Error, out->WriteLine(QStringLiteral("Ж")));
    QVERIFY_THROWS_EXCEPTION(files::Error, out->WriteLine(QStringLiteral("gut")));
    QVERIFY_THROWS_EXCEPTION(files::Error, out->Close());
    QCOMPARE(readBytes(path("settings")), QByteArray("FormColor=\r\n"));
}

void FilesTest::misuseOfStreamFails() {
    writeBytes(path("todo"), "a\r\n");
    FileSystemObject fso;
    auto in = fso.OpenTextFile(path("todo"));
    QVERIFY_THROWS_EXCEPTION(files::Error, in->WriteLine(QStringLiteral("x")));
    QCOMPARE(in->ReadLine(), QStringLiteral("a"));
    QVERIFY_THROWS_EXCEPTION(files::Error, in->ReadLine());
    in->Close();
    QVERIFY_THROWS_EXCEPTION(files::Error, in->AtEndOfStream());

    auto out = fso.CreateTextFile(path("other"));
    QVERIFY_THROWS_EXCEPTION(files::Error, out->ReadLine());
    QVERIFY_THROWS_EXCEPTION(files::Error, out->AtEndOfStream());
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
    QVERIFY(!QFileInfo::exists(path("u")));
}

VM_TEST_CLASS(FilesTest)
#include "tst_files.moc"
