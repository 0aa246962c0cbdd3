#include "tst_todo.h"

#include "platform/files/FileSystemObject.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "todo/tasks/TodoFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using testing::readBytes;
using testing::writeBytes;
using todo::TodoItem;

void TodoFileTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir("data"));
    m_todoPath = m_dir->filePath("data/todo");
}

void TodoFileTest::readFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<TodoItem>>("items");

    QTest::newRow("example line") << QByteArray("2004.05.12;Zahnarzt anrufen;false\r\n")
                                  << QList<TodoItem>{{"2004.05.12 - Zahnarzt anrufen", false}};
    // In the file ü is the one byte FC, ß is DF and Ä is C4. The literal is broken after \xDF
    // because a hex escape takes in all hex digits that follow, and the "e" would be one.
    QTest::newRow("umlauts as single bytes")
        << QByteArray(
               "2004.05.12;Gr\xFC\xDF"
               "e an \xC4"
               "nne;true\r\n")
        << QList<TodoItem>{{QStringLiteral("2004.05.12 - Grüße an Änne"), true}};
    QTest::newRow("file order kept")
        << QByteArray("2004.06.01;b;false\r\n2004.05.01;a;true\r\n")
        << QList<TodoItem>{{"2004.06.01 - b", false}, {"2004.05.01 - a", true}};
    // Reading accepts a bare LF as well, though writing ends its lines with CR LF.
    QTest::newRow("LF only") << QByteArray("2004.06.01;b;true\n2004.05.01;a;false\n")
                             << QList<TodoItem>{{"2004.06.01 - b", true},
                                                {"2004.05.01 - a", false}};
    QTest::newRow("no line end at the end")
        << QByteArray("2004.06.01;b;true") << QList<TodoItem>{{"2004.06.01 - b", true}};
    QTest::newRow("True and TRUE ticked")
        << QByteArray("2004.01.01;a;True\r\n2004.01.02;b;TRUE\r\n2004.01.03;c;true\r\n")
        << QList<TodoItem>{
               {"2004.01.01 - a", true}, {"2004.01.02 - b", true}, {"2004.01.03 - c", true}};
    // Four lines give two items: the empty line and the one of blanks are skipped, while missing
    // fields read as an empty description and not done.
    QTest::newRow("short lines kept, empty lines skipped")
        << QByteArray("2004.01.01;nur zwei\r\n\r\n2004.01.02\r\n   \r\n")
        << QList<TodoItem>{{"2004.01.01 - nur zwei", false}, {"2004.01.02 - ", false}};
    QTest::newRow("separators in description")
        << QByteArray("2004.01.01;Auto - Reifen wechseln;false\r\n2004.01.02;Re-Import;true\r\n")
        << QList<TodoItem>{{"2004.01.01 - Auto - Reifen wechseln", false},
                           {"2004.01.02 - Re-Import", true}};
    QTest::newRow("empty file") << QByteArray() << QList<TodoItem>{};
}

void TodoFileTest::readFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<TodoItem>, items);
    writeBytes(m_todoPath, bytes);
    files::FileSystemObject fso;
    QCOMPARE(todo::readTodoFile(fso, m_todoPath), items);
    // Reading must not rewrite the file, not even to tidy up line ends or flags.
    QCOMPARE(readBytes(m_todoPath), bytes);
}

void TodoFileTest::writeFile_data() {
    QTest::addColumn<QList<TodoItem>>("items");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("example line") << QList<TodoItem>{{"2004.05.12 - Zahnarzt anrufen", false}}
                                  << QByteArray("2004.05.12;Zahnarzt anrufen;false\r\n");
    QTest::newRow("ticked") << QList<TodoItem>{{"2004.05.12 - Zahnarzt", true}}
                            << QByteArray("2004.05.12;Zahnarzt;true\r\n");
    // The same single bytes as in readFile_data(), with Ö as D6, ö as F6 and Ü as DC; the literal
    // is again broken before the "e".
    QTest::newRow("umlauts and sharp s as single bytes")
        << QList<TodoItem>{{QStringLiteral("2004.05.12 - Öl für Größe Ü"), false}}
        << QByteArray(
               "2004.05.12;\xD6l f\xFCr Gr\xF6\xDF"
               "e \xDC;false\r\n");
    QTest::newRow("blanks dropped, minus kept")
        << QList<TodoItem>{{"2004.01.01 -   Auto - Reifen wechseln  ", false},
                           {"2004.01.02 - Re-Import", true}}
        << QByteArray("2004.01.01;Auto - Reifen wechseln;false\r\n2004.01.02;Re-Import;true\r\n");
    // The later date comes first and stays first, so writing does not sort.
    QTest::newRow("given order") << QList<TodoItem>{{"2004.01.01 - a", false},
                                                    {"2003.01.01 - b", true}}
                                 << QByteArray("2004.01.01;a;false\r\n2003.01.01;b;true\r\n");
    // An empty list leaves no bytes at all, not even a line end.
    QTest::newRow("empty list") << QList<TodoItem>{} << QByteArray();
}

void TodoFileTest::writeFile() {
    QFETCH(QList<TodoItem>, items);
    QFETCH(QByteArray, bytes);
    // The old line is 46 bytes long and the "ticked" row writes only 26, so a write that did not
    // cut the file off would leave a tail behind.
    writeBytes(m_todoPath, "2000.01.01;alter Inhalt der laenger ist;true\r\n");
    files::FileSystemObject fso;
    todo::writeTodoFile(fso, m_todoPath, items);
    QCOMPARE(readBytes(m_todoPath), bytes);
}

void TodoFileTest::missingFileIsCreatedEmpty() {
    files::FileSystemObject fso;
    // Reading creates the missing file as a side effect and returns an empty list instead of
    // failing.
    QCOMPARE(todo::readTodoFile(fso, m_todoPath), QList<TodoItem>{});
    QVERIFY(QFileInfo(m_todoPath).isFile());
    QCOMPARE(QFileInfo(m_todoPath).size(), 0);
}

void TodoFileTest::unwritableCharacterKeepsOldFile() {
    const QByteArray old("2004.05.12;Zahnarzt;true\r\n");
    writeBytes(m_todoPath, old);
    files::FileSystemObject fso;
    // The good item comes first on purpose: a write that replaced the file line by line would have
    // lost the old content before it reached Ā, which has no single-byte form here.
    const QList<TodoItem> items{{"2004.01.01 - gut", false},
                                {QStringLiteral("2004.01.02 - Ā"), false}};
    QVERIFY_THROWS_EXCEPTION(files::Error, todo::writeTodoFile(fso, m_todoPath, items));
    QCOMPARE(readBytes(m_todoPath), old);
}

void TodoFileTest::unusableDataFolder_data() {
    QTest::addColumn<QString>("layout");
    QTest::newRow("data folder missing") << "missing";
    QTest::newRow("data is a file") << "file";
    QTest::newRow("todo is a folder") << "folder";
}

// Unlike a missing file, a missing or blocked folder is an error for reading and writing alike.
void TodoFileTest::unusableDataFolder() {
    QFETCH(QString, layout);
    // A layout other than "missing" or "file" falls through to FileIsAFolder, so a new row needs
    // its own branch here.
    testing::BrokenDataFolder broken(
        m_dir->filePath("data"), "todo",
        layout == QLatin1String("missing") ? testing::Breakage::FolderMissing
        : layout == QLatin1String("file")  ? testing::Breakage::FolderIsAFile
                                           : testing::Breakage::FileIsAFolder);
    // Stops here if the broken layout could not be set up, since the checks below would then prove
    // nothing.
    QCOMPARE(broken.failure(), QString());
    files::FileSystemObject fso;
    QVERIFY_THROWS_EXCEPTION(files::Error, todo::readTodoFile(fso, m_todoPath));
    QVERIFY_THROWS_EXCEPTION(files::Error,
                             todo::writeTodoFile(fso, m_todoPath, {{"2004.01.01 - a", false}}));
    // Nothing was created in place of what is there, and no folder was made.
    QVERIFY(broken.unchanged());
}

void TodoFileTest::writtenListReadsBack() {
    // The descriptions have no outer blanks, which writing would trim and so make the lists
    // differ. They cover a second separator, an empty description and a minus at the very end.
    const QList<TodoItem> items{{QStringLiteral("2004.05.12 - Zahnärzte - Öl"), true},
                                {"2004.05.13 - ", false},
                                {"2099.12.31 - 0123456789_-", true}};
    files::FileSystemObject fso;
    todo::writeTodoFile(fso, m_todoPath, items);
    QCOMPARE(todo::readTodoFile(fso, m_todoPath), items);
}

VM_TEST_CLASS(TodoFileTest)
