#include "tst_todo.h"

#include "TodoTestHelpers.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Menu.h"
#include "platform/forms/Units.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/Input.h"
#include "support/ScriptedMessageBox.h"
#include "support/TestApp.h"
#include "support/WindowTest.h"
#include "todo/frmTodo.h"
#include "todo/frmTodoNew.h"
#include "todo/tasks/TodoLock.h"
#include "ui/TrayMenu.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <thread>

using forms::form;
using testing::Breakage;
using testing::click;
using testing::clickRow;
using testing::entries;
using testing::marks;
using testing::readBytes;
using testing::trayStates;
using testing::writeBytes;

namespace {

// Five entries out of date order, three of them done.
const QByteArray kFive(
    "2004.03.07;Reifen - Winter;true\r\n"
    "2004.03.01;Zahnarzt anrufen;false\r\n"
    "2004.03.05;Gr\xFC\xDF"
    "e;true\r\n"
    "2004.03.06;Re-Import;false\r\n"
    "2004.02.28;Steuer;true\r\n");

// The rows the list must show for kFive: sorted by date and written as "date - description".
// "Reifen - Winter" holds the separator itself and must still be saved as one description;
// "Re-Import" has a hyphen without blanks.
const QStringList kFiveSorted{"2004.02.28 - Steuer", "2004.03.01 - Zahnarzt anrufen",
                              QStringLiteral("2004.03.05 - Grüße"), "2004.03.06 - Re-Import",
                              "2004.03.07 - Reifen - Winter"};
const QList<bool> kFiveMarks{true, false, true, false, true};

}  // namespace

// form<frmTodo>() hands out the same object each time, and it outlives its window: tests keep the
// reference and ask isLoaded() after a close. Show() may also leave it unloaded, when the file
// cannot be read or the lock is taken, so nothing is checked here.
frmTodo& TodoWindowTest::open() {
    frmTodo& w = form<frmTodo>();
    w.Show();
    return w;
}

void TodoWindowTest::opensWithFile_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<bool>>("ticks");
    QTest::addColumn<QString>("restDays");

    // The test ends by looking for a regular file with these empty bytes, so opening has to create
    // it.
    QTest::newRow("missing file") << false << QByteArray() << QStringList{} << QList<bool>{} << "";
    QTest::newRow("empty file") << true << QByteArray() << QStringList{} << QList<bool>{} << "";
    // The first entry is selected on opening, so restDays belongs to 2004.02.28: one day to the
    // 29th and five more to 5 March, hence -6.
    QTest::newRow("out of order, each with its mark")
        << true << kFive << kFiveSorted << kFiveMarks << "-6";
    // In the file the marks run false, true, true; sorted by date they must read true, false,
    // true. The two equal entries differ in nothing but the mark, so a swap between them shows
    // too.
    QTest::newRow("equal entries keep their own marks in file order")
        << true << QByteArray("2004.03.09;b;false\r\n2004.03.09;b;true\r\n2004.03.08;a;true\r\n")
        << QStringList{"2004.03.08 - a", "2004.03.09 - b", "2004.03.09 - b"}
        << QList<bool>{true, false, true} << "3";
    // Four lines give three entries, as the empty one is skipped. A line with a date alone gets an
    // empty description and no tick, and the mark is read whatever its case.
    QTest::newRow("LF only, short lines, True")
        << true << QByteArray("2004.03.09;b;True\n2004.03.08\n\n2004.03.10;c;FALSE\n")
        << QStringList{"2004.03.08 - ", "2004.03.09 - b", "2004.03.10 - c"}
        << QList<bool>{false, true, false} << "3";
}

void TodoWindowTest::opensWithFile() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, texts);
    QFETCH(QList<bool>, ticks);
    QFETCH(QString, restDays);
    if (exists) {
        writeBytes(m_app->dataFile("todo"), bytes);
    }
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));

    frmTodo& w = open();
    QVERIFY(w.isLoaded());
    QVERIFY(w.window()->isVisible());
    QCOMPARE(entries(w.ui().lstTodo), texts);
    QCOMPARE(marks(w.ui().lstTodo), ticks);
    QCOMPARE(w.ui().lblCountEntry->Caption(), QString::number(texts.size()));
    QCOMPARE(w.ui().lstTodo->ListIndex(), texts.isEmpty() ? -1 : 0);
    QCOMPARE(w.ui().lblRestDays->Caption(), restDays);
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
    QVERIFY(QFileInfo(m_app->dataFile("todo")).isFile());
    // Opening must not rewrite the file: it still has its old order and line ends, which a save
    // would change.
    QCOMPARE(readBytes(m_app->dataFile("todo")), bytes);
}

void TodoWindowTest::daysLeftOfClickedEntry_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("restDays");

    QTest::newRow("today") << QByteArray("2004.03.05;heute;false") << "0";
    QTest::newRow("tomorrow") << QByteArray("2004.03.06;morgen;false") << "1";
    QTest::newRow("yesterday") << QByteArray("2004.03.04;gestern;false") << "-1";
    QTest::newRow("next year") << QByteArray("2005.03.05;in einem Jahr;false") << "365";
    // February 2004 has 29 days, so its 31st is 2 March, three days before today.
    QTest::newRow("31 February rolls over") << QByteArray("2004.02.31;gibt es nicht;false") << "-3";
    // The 31st of April is 1 May: 26 days left in March, 30 in April and one more make 57.
    QTest::newRow("31 April rolls over") << QByteArray("2004.04.31;gibt es nicht;false") << "57";
    // No date comes out of this line or the next, so the click must empty the label, which held
    // -1890 before it.
    QTest::newRow("year not a number") << QByteArray("xxxx.03.05;kaputt;false") << "";
    QTest::newRow("date cut short") << QByteArray("2004.03;kaputt;false") << "";
}

void TodoWindowTest::daysLeftOfClickedEntry() {
    QFETCH(QByteArray, line);
    QFETCH(QString, restDays);
    // The first entry is selected on opening; the one under test is clicked.
    writeBytes(m_app->dataFile("todo"), "1999.01.01;zuerst;false\r\n" + line + "\r\n");
    frmTodo& w = open();
    // The years 1999 to 2003 have 1826 days, 2000 being a leap year; January and February 2004 add
    // 60, and four days of March make 1890. The check also shows that the label held another value
    // before the click.
    QCOMPARE(w.ui().lblRestDays->Caption(), QStringLiteral("-1890"));
    clickRow(w.ui().lstTodo, 1);
    QCOMPARE(w.ui().lstTodo->ListIndex(), 1);
    QCOMPARE(w.ui().lblRestDays->Caption(), restDays);
}

void TodoWindowTest::checkBoxIsTheDoneMark() {
    writeBytes(m_app->dataFile("todo"), kFive);
    frmTodo& w = open();
    // One click each way: row 1 goes from open to done and row 2 from done to open. Rows 0, 3 and
    // 4 show that the others are left alone.
    testing::clickCheckBox(w.ui().lstTodo, 1);
    testing::clickCheckBox(w.ui().lstTodo, 2);
    QCOMPARE(marks(w.ui().lstTodo), (QList<bool>{true, true, false, false, true}));
    click(w.ui().lblEnd);
    // Written in the list's order, not the file's old one, and back in Windows-1252.
    QCOMPARE(readBytes(m_app->dataFile("todo")), QByteArray("2004.02.28;Steuer;true\r\n"
                                                            "2004.03.01;Zahnarzt anrufen;true\r\n"
                                                            "2004.03.05;Gr\xFC\xDF"
                                                            "e;false\r\n"
                                                            "2004.03.06;Re-Import;false\r\n"
                                                            "2004.03.07;Reifen - Winter;true\r\n"));
}

void TodoWindowTest::removeAsks_data() {
    QTest::addColumn<int>("row");  // -1: nothing selected
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("texts");

    QStringList withoutSecond = kFiveSorted;
    withoutSecond.removeAt(1);
    QTest::newRow("yes") << 1 << forms::vbYes << withoutSecond;
    QTest::newRow("no") << 1 << forms::vbNo << kFiveSorted;
    // The question comes even without a selection; yes then removes nothing.
    QTest::newRow("yes, nothing selected") << -1 << forms::vbYes << kFiveSorted;
}

void TodoWindowTest::removeAsks() {
    QFETCH(int, row);
    QFETCH(int, answer);
    QFETCH(QStringList, texts);
    writeBytes(m_app->dataFile("todo"), kFive);
    frmTodo& w = open();
    if (row >= 0) {
        clickRow(w.ui().lstTodo, row);
    } else {
        w.ui().lstTodo->setListIndex(-1);
    }
    // Kept for the comparison below: the label is expected to stay as it is, even when the entry
    // it was counted for is removed.
    const QString restDays = w.ui().lblRestDays->Caption();
    // A stale count shows that Remove sets it, whatever the answer.
    w.ui().lblCountEntry->setCaption(QStringLiteral("99"));

    // From a button reached by the keyboard: a removal takes the focus to the list, where
    // a screen reader reads what is left; nothing removed leaves it where it was.
    w.ui().lblRemove->setFocus(Qt::TabFocusReason);
    m_box->answer(answer);
    click(w.ui().lblRemove);
    const bool removed = answer == forms::vbYes && row >= 0;
    QCOMPARE(w.window()->focusWidget(),
             removed ? static_cast<QWidget*>(w.ui().lstTodo) : w.ui().lblRemove);
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown().first().prompt, QStringLiteral("Eintrag entfernen?"));
    QCOMPARE(m_box->shown().first().title, QStringLiteral("Achtung"));
    QCOMPARE(m_box->shown().first().buttons, forms::Buttons::YesNo);

    QCOMPARE(entries(w.ui().lstTodo), texts);
    QCOMPARE(w.ui().lblCountEntry->Caption(), QString::number(texts.size()));
    QCOMPARE(w.ui().lblRestDays->Caption(), restDays);
    // After yes nothing is selected any more, not even the entry that moved up into the removed
    // one's row.
    if (answer == forms::vbYes) {
        QCOMPARE(w.ui().lstTodo->ListIndex(), -1);
    }
}

void TodoWindowTest::clearRemovesDoneEntries() {
    writeBytes(m_app->dataFile("todo"), kFive);
    frmTodo& w = open();
    w.ui().lblClearTodoList->setFocus(Qt::TabFocusReason);
    click(w.ui().lblClearTodoList);
    QCOMPARE(w.window()->focusWidget(), w.ui().lstTodo);
    QCOMPARE(m_box->shown().size(), 0);
    QCOMPARE(entries(w.ui().lstTodo),
             (QStringList{"2004.03.01 - Zahnarzt anrufen", "2004.03.06 - Re-Import"}));
    QCOMPARE(marks(w.ui().lstTodo), (QList<bool>{false, false}));
    // The label still says 5 beside two entries: clearing leaves the count alone, while Remove
    // sets it anew.
    QCOMPARE(w.ui().lblCountEntry->Caption(), QStringLiteral("5"));

    click(w.ui().lblEnd);
    QCOMPARE(readBytes(m_app->dataFile("todo")),
             QByteArray("2004.03.01;Zahnarzt anrufen;false\r\n2004.03.06;Re-Import;false\r\n"));
}

void TodoWindowTest::closeSavesAndEnablesTrayEntry() {
    // Three things change on the way through: the blanks around the description go, the short line
    // gets its false, and the two lines swap into date order.
    writeBytes(m_app->dataFile("todo"), "2004.03.09;  Zahnarzt  ;true\r\n2004.03.08;kurz\r\n");
    frmTodo& w = open();
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
    click(w.ui().lblEnd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(trayStates(), QStringLiteral("KT-IB"));
    QCOMPARE(readBytes(m_app->dataFile("todo")),
             QByteArray("2004.03.08;kurz;false\r\n2004.03.09;Zahnarzt;true\r\n"));
    // No stray file is left beside it.
    QCOMPARE(
        QDir(m_app->dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"todo"});

    // Opening again reads what was saved.
    frmTodo& again = open();
    QCOMPARE(entries(again.ui().lstTodo),
             (QStringList{"2004.03.08 - kurz", "2004.03.09 - Zahnarzt"}));
    QCOMPARE(marks(again.ui().lstTodo), (QList<bool>{false, true}));
}

// Lines as a person may type them: opening and closing the window loses nothing of them.
void TodoWindowTest::handEditedLinesSurviveOpenAndClose_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("fourth field") << QByteArray("2004.03.09;Zahnarzt;false;Praxis \xD6lmann\r\n")
                                  << QByteArray("2004.03.09;Zahnarzt;false;Praxis \xD6lmann\r\n");
    // The empty field between x and y and the one after the last semicolon both count: joined
    // without them, the line would come back shorter.
    QTest::newRow("more fields, empty ones among them")
        << QByteArray("2004.03.09;b;true;x;;y;\r\n") << QByteArray("2004.03.09;b;true;x;;y;\r\n");
    QTest::newRow("TRUE") << QByteArray("2004.03.09;b;TRUE\r\n")
                          << QByteArray("2004.03.09;b;true\r\n");
    QTest::newRow("True with a fourth field")
        << QByteArray("2004.03.09;b;True;Notiz\r\n") << QByteArray("2004.03.09;b;true;Notiz\r\n");
    QTest::newRow("FALSE") << QByteArray("2004.03.09;b;FALSE\r\n")
                           << QByteArray("2004.03.09;b;false\r\n");
    QTest::newRow("blanks around the mark")
        << QByteArray("2004.03.09;b; true \r\n") << QByteArray("2004.03.09;b;true\r\n");
    // Blanks are trimmed from date, description and mark; from the fourth field on the text is
    // copied with its blanks.
    QTest::newRow("blanks around date and description, kept fields as they stand")
        << QByteArray(" 2004.03.09 ;  b  ;false; k \r\n")
        << QByteArray("2004.03.09;b;false; k \r\n");
    QTest::newRow("LF line ends") << QByteArray("2004.03.09;b;TRUE;x\n2004.03.08;a;false\n")
                                  << QByteArray("2004.03.08;a;false\r\n2004.03.09;b;true;x\r\n");
    QTest::newRow("written by the program")
        << QByteArray("2004.03.09;b;true\r\n") << QByteArray("2004.03.09;b;true\r\n");
}

void TodoWindowTest::handEditedLinesSurviveOpenAndClose() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    writeBytes(m_app->dataFile("todo"), before);
    click(open().ui().lblEnd);
    // A refused save would leave the window loaded, and the comparison below would then read the
    // file as it was before.
    QVERIFY(!form<frmTodo>().isLoaded());
    QCOMPARE(readBytes(m_app->dataFile("todo")), after);
    // And once more: what was written is stable.
    click(open().ui().lblEnd);
    QCOMPARE(readBytes(m_app->dataFile("todo")), after);
}

void TodoWindowTest::emptyListSavesEmptyFile() {
    writeBytes(m_app->dataFile("todo"), "2004.03.09;Zahnarzt;false\r\n");
    frmTodo& w = open();
    m_box->answer(forms::vbYes);
    click(w.ui().lblRemove);
    click(w.ui().lblEnd);
    QVERIFY(QFileInfo(m_app->dataFile("todo")).isFile());
    QCOMPARE(QFileInfo(m_app->dataFile("todo")).size(), 0);
}

void TodoWindowTest::desktopCloseSavesToo() {
    writeBytes(m_app->dataFile("todo"), kFive);
    frmTodo& w = open();
    m_box->answer(forms::vbYes);
    click(w.ui().lblRemove);  // the first entry
    // This close does not come from lblEnd, but it must save and enable the tray entry just the
    // same.
    w.window()->close();
    QVERIFY(!w.isLoaded());
    QCOMPARE(trayStates(), QStringLiteral("KT-IB"));
    QVERIFY(!readBytes(m_app->dataFile("todo")).contains("Steuer"));
}

// The end itself runs no closing step (the exit entry and the session's end save before
// it); the controls go with the window all the same, and the next opening has its own.
void TodoWindowTest::immediateEndRunsNoClosingStep() {
    writeBytes(m_app->dataFile("todo"), kFive);
    frmTodo& w = open();
    // Makes the window differ from the file, so that a save during the end would show in the
    // bytes.
    click(w.ui().lblClearTodoList);
    QCOMPARE(w.ui().lstTodo->ListCount(), 2);
    forms::App::end();
    QVERIFY(!w.isLoaded());
    QCOMPARE(m_app->endCount(), 1);
    QCOMPARE(readBytes(m_app->dataFile("todo")), kFive);

    // There is no open() before this: using the controls of the unloaded form is enough to give it
    // new ones, filled from the file. The five entries are back because the clearing was not
    // saved.
    QCOMPARE(entries(w.ui().lstTodo), kFiveSorted);
    QCOMPARE(w.ui().lblCountEntry->Caption(), QStringLiteral("5"));
}

void TodoWindowTest::unreadableFileDoesNotOpen_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("reason");  // the German reason the message gives
    QTest::newRow("todo is a folder") << "folder"
                                      << "Unter dem Namen der Datei liegt ein Ordner.";
    QTest::newRow("data folder missing") << "missing"
                                         << "ist nicht vorhanden.";
    QTest::newRow("data is a file") << "file"
                                    << "ist kein Ordner, sondern eine Datei.";
    QTest::newRow("file without read permission")
        << "permission"
        << "Der Zugriff ist nicht erlaubt (fehlende Berechtigung).";
}

void TodoWindowTest::unreadableFileDoesNotOpen() {
    QFETCH(QString, layout);
    QFETCH(QString, reason);
    // Written before the folder is broken, since the file must exist before its read permission
    // can be taken away. The other rows need no content.
    if (layout == QLatin1String("permission")) {
        writeBytes(m_app->dataFile("todo"), kFive);
    }
    // The constructor does the breaking, and failure() says why it could not; the row is then
    // skipped, as there would be nothing to refuse. The last arm serves the "permission" row.
    testing::BrokenDataFolder broken(m_app->dataFolder(), "todo",
                                     layout == QLatin1String("folder")    ? Breakage::FileIsAFolder
                                     : layout == QLatin1String("missing") ? Breakage::FolderMissing
                                     : layout == QLatin1String("file")    ? Breakage::FolderIsAFile
                                                                       : Breakage::FileUnreadable);
    if (!broken.failure().isEmpty()) {
        QSKIP(qPrintable(broken.failure()));
    }
    // As if the tray had opened the window through its entry.
    modStart::mnuTodo().setEnabled(true);

    m_box->answer(forms::vbOK);
    frmTodo& w = open();
    QVERIFY(!w.isLoaded());
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown().first().title, QStringLiteral("Achtung"));
    QVERIFY2(m_box->shown().first().prompt.contains(QStringLiteral("nicht gelesen")),
             qPrintable(m_box->shown().first().prompt));
    QVERIFY2(m_box->shown().first().prompt.contains(reason),
             qPrintable(m_box->shown().first().prompt));
    // The helper looks for English system text in the message; an empty string means that it found
    // none.
    QCOMPARE(testing::englishSystemText(m_box->shown().first().prompt, m_app->dataFile("todo")),
             QString());
    QCOMPARE(trayStates(), QStringLiteral("KT-IB"));

    // What is there stays as it was; a missing folder is not made.
    QVERIFY(broken.unchanged());
    // Restored only after unchanged() was asked, and before the bytes are read, which the
    // withdrawn permission would prevent.
    broken.restore();
    if (layout == QLatin1String("permission")) {
        QCOMPARE(readBytes(m_app->dataFile("todo")), kFive);
    }
}

// Opening a named pipe to read would wait for a writer for ever: the window runs in a child
// that is killed when it takes longer than a few seconds.
void TodoWindowTest::notARegularFileDoesNotOpen_data() {
    testing::addIrregularFileRows();
}

void TodoWindowTest::notARegularFileDoesNotOpen() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString todo = m_app->dataFile("todo");
    QCOMPARE(testing::makeIrregularFile(todo, kind), QString());
    modStart::mnuTodo().setEnabled(true);

    // QVERIFY and QCOMPARE return without a value and cannot stand in a lambda that returns int,
    // so each failure has its number: 1 for the window or the count of messages, 2 for the
    // wording, 3 for the tray. What m_box records in the child does not reach this process, so the
    // checks on it are made inside.
    const int shown = testing::inChildWithin(5000, [&]() -> int {
        m_box->answer(forms::vbOK);
        frmTodo& w = open();
        if (w.isLoaded() || m_box->shown().size() != 1) {
            return 1;
        }
        const QString prompt = m_box->shown().first().prompt;
        if (!prompt.contains(QStringLiteral("nicht gelesen")) || !prompt.contains(reason) ||
            !testing::englishSystemText(prompt, todo).isEmpty()) {
            qWarning("%s", qPrintable(prompt));
            return 2;
        }
        return trayStates() == QStringLiteral("KT-IB") ? 0 : 3;
    });
    // -2 is the result for a child that ran out of its 5000 ms; tested first, it gives a clearer
    // failure than a bare number.
    QVERIFY2(shown != -2, "opening the window blocked");
    QCOMPARE(shown, 0);
    // It stays what it was, and nothing was made in its place or beside it.
    QCOMPARE(testing::irregularFileStays(m_app->dataFolder(), "todo"), QString());
}

void TodoWindowTest::failedSaveKeepsWindowAndFile_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("reason");  // the German reason the message gives
    QTest::newRow("data folder gone") << "gone"
                                      << "ist nicht vorhanden.";
    QTest::newRow("data folder replaced by a file") << "file"
                                                    << "ist kein Ordner, sondern eine Datei.";
    QTest::newRow("todo replaced by a folder") << "folder"
                                               << "Unter dem Namen der Datei liegt ein Ordner.";
    QTest::newRow("character outside the code page")
        << "character" << QStringLiteral("(U+0100) kann in Windows-1252 nicht gespeichert");
    QTest::newRow("read-only folder")
        << "readonly"
        << "Der Ordner der Datei ist schreibgeschützt: darin kann keine neue Datei";
    QTest::newRow("read-only file") << "readonlyfile"
                                    << "Die Datei ist schreibgeschützt.";
}

void TodoWindowTest::failedSaveKeepsWindowAndFile() {
    QFETCH(QString, layout);
    QFETCH(QString, reason);
    writeBytes(m_app->dataFile("todo"), kFive);
    frmTodo& w = open();
    // From here on the window holds two entries and the file five, so the checks below can tell
    // the kept window from the kept file.
    click(w.ui().lblClearTodoList);
    const QStringList texts = entries(w.ui().lstTodo);

    // Broken only now: the window had to open on a healthy folder, and it is the save that must
    // fail. The "character" row takes the last arm, None, and gets its trouble from the entry
    // added below.
    testing::BrokenDataFolder broken(
        m_app->dataFolder(), "todo",
        layout == QLatin1String("gone")           ? Breakage::FolderMissing
        : layout == QLatin1String("file")         ? Breakage::FolderIsAFile
        : layout == QLatin1String("folder")       ? Breakage::FileIsAFolder
        : layout == QLatin1String("readonly")     ? Breakage::FolderReadOnly
        : layout == QLatin1String("readonlyfile") ? Breakage::FileReadOnly
                                                  : Breakage::None);
    if (!broken.failure().isEmpty()) {
        QSKIP(qPrintable(broken.failure()));
    }
    if (layout == QLatin1String("character")) {
        // Text set by code is not filtered; the file must refuse it, not change it.
        w.ui().lstTodo->AddItem(QStringLiteral("2004.03.20 - \u0100pfel"));
    }

    m_box->answer(forms::vbOK);
    click(w.ui().lblEnd);
    QCOMPARE(m_box->shown().size(), 1);
    QCOMPARE(m_box->shown().first().title, QStringLiteral("Achtung"));
    QCOMPARE(m_box->shown().first().buttons, forms::Buttons::OK);
    QVERIFY2(m_box->shown().first().prompt.contains(QStringLiteral("nicht gespeichert")),
             qPrintable(m_box->shown().first().prompt));
    QVERIFY2(m_box->shown().first().prompt.contains(reason),
             qPrintable(m_box->shown().first().prompt));
    QCOMPARE(testing::englishSystemText(m_box->shown().first().prompt, m_app->dataFile("todo")),
             QString());
    QVERIFY(w.isLoaded());
    QVERIFY(w.window()->isVisible());
    QCOMPARE(trayStates(), QStringLiteral("K--IB"));
    if (layout != QLatin1String("character")) {
        QCOMPARE(entries(w.ui().lstTodo), texts);
    }

    // The old file is whole and nothing was left in the way; put things right and the same
    // click saves.
    QVERIFY(broken.unchanged());
    // Read through keptFile(), because in some rows the usual path no longer leads to the old
    // file: a folder may stand there, or the data folder itself is gone.
    QCOMPARE(readBytes(broken.keptFile()), kFive);
    broken.restore();
    if (layout == QLatin1String("character")) {
        // The entry was added last and its date, 2004.03.20, is the latest, so it is the last row.
        w.ui().lstTodo->RemoveItem(w.ui().lstTodo->ListCount() - 1);
    }
    click(w.ui().lblEnd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(trayStates(), QStringLiteral("KT-IB"));
    // The clearing done before the failure was not lost: the two entries left are saved without
    // repeating it.
    QCOMPARE(readBytes(m_app->dataFile("todo")),
             QByteArray("2004.03.01;Zahnarzt anrufen;false\r\n2004.03.06;Re-Import;false\r\n"));
}

// The faults that show only while writing: a full disk and a file-size limit (in a child,
// so this process keeps its own). The window reports them like any other failed save.
void TodoWindowTest::fullDiskAndSizeLimitKeepWindowAndFile_data() {
    testing::addWriteFaultRows();
}

void TodoWindowTest::fullDiskAndSizeLimitKeepWindowAndFile() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    // The new content (70 bytes) does not fit under the limit; the old file is not grown.
    testing::WriteFault writeFault(fault, m_app->dataFolder(), 32);
    if (!writeFault.failure().isEmpty()) {
        QSKIP(qPrintable(writeFault.failure()));
    }
    // Written and opened without the fault, which takes hold only while run() is at work; kFive is
    // itself longer than the limit of 32 bytes.
    writeBytes(m_app->dataFile("todo"), kFive);
    frmTodo& w = open();
    click(w.ui().lblClearTodoList);
    const QStringList kept{"2004.03.01 - Zahnarzt anrufen", "2004.03.06 - Re-Import"};

    // 0 when the save failed as the user must see it: the message, and the window as it was.
    const auto failedSave = [&]() -> int {
        m_box->answer(forms::vbOK);
        click(w.ui().lblEnd);
        // Numbers instead of QCOMPARE, as the lambda returns int and may run in a child: 1 for the
        // count of messages, 2 for the wording, 3 for the window or its entries, 4 for the tray.
        if (m_box->shown().size() != 1) {
            return 1;
        }
        const QString prompt = m_box->shown().first().prompt;
        if (!prompt.contains(QStringLiteral("nicht gespeichert")) || !prompt.contains(reason) ||
            !testing::englishSystemText(prompt, m_app->dataFile("todo")).isEmpty()) {
            qWarning("%s", qPrintable(prompt));
            return 2;
        }
        if (!w.isLoaded() || !w.window()->isVisible() || entries(w.ui().lstTodo) != kept) {
            return 3;
        }
        return trayStates() == QStringLiteral("K--IB") ? 0 : 4;
    };
    QCOMPARE(writeFault.run(failedSave), 0);
    // A child works on its own copy of the window and of m_box, so nothing was shown here. Without
    // a child the message was recorded in this process and is cleared.
    if (writeFault.inChild()) {
        QCOMPARE(m_box->shown().size(), 0);
    } else {
        QCOMPARE(readBytes(m_app->dataFile("todo")), kFive);
        m_box->clear();
    }
    QCOMPARE(readBytes(m_app->dataFile("todo")), kFive);
    // No leftover of the failed save; the lock beside the file is the open window's.
    QCOMPARE(
        QDir(m_app->dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList{"todo", "todo.lock"}));

    // Room again: the same click saves and closes.
    click(w.ui().lblEnd);
    // After a child, that click is the first one the window of this process got: its two entries
    // were still unsaved.
    QVERIFY(!w.isLoaded());
    QCOMPARE(readBytes(m_app->dataFile("todo")),
             QByteArray("2004.03.01;Zahnarzt anrufen;false\r\n2004.03.06;Re-Import;false\r\n"));
}

void TodoWindowTest::layout_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tooltip");

    QTest::newRow("lblTitle") << "lblTitle" << QRect(120, 120, 735, 375) << "ToDo"
                              << "";
    QTest::newRow("lblEnd") << "lblEnd" << QRect(4560, 120, 270, 270) << ""
                            << QStringLiteral("Änderungen speichern und Fenster schließen");
    QTest::newRow("lstTodo") << "lstTodo" << QRect(120, 480, 4695, 4305) << ""
                             << "";
    QTest::newRow("lbl(1)") << "lbl1" << QRect(120, 4920, 1215, 255)
                            << QStringLiteral("Gesamteinträge:") << "";
    QTest::newRow("lblCountEntry") << "lblCountEntry" << QRect(1320, 4920, 615, 255) << "0"
                                   << "";
    QTest::newRow("lbl(0)") << "lbl0" << QRect(2400, 4920, 1815, 255) << "Restage bis zum Termin:"
                            << "";
    QTest::newRow("lblRestDays") << "lblRestDays" << QRect(4200, 4920, 615, 255) << ""
                                 << "";
    QTest::newRow("lblNew") << "lblNew" << QRect(120, 5400, 975, 270) << "Neu"
                            << "neuen Eintrag erstellen";
    QTest::newRow("lblEdit") << "lblEdit" << QRect(1080, 5400, 975, 270) << "Bearbeiten"
                             << "Eintrag bearbeiten";
    QTest::newRow("lblRemove") << "lblRemove" << QRect(2040, 5400, 975, 270)
                               << QStringLiteral("Löschen") << "Eintrag entfernen";
    QTest::newRow("lblClearTodoList")
        << "lblClearTodoList" << QRect(3480, 5400, 1335, 270) << "Liste Bereinigen"
        << "entfernt erledigte Aufgaben";
}

void TodoWindowTest::layout() {
    QFETCH(QString, control);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    QFETCH(QString, tooltip);
    // No file is written first, so the list is empty: that is why the table has 0 for the count
    // and nothing for the rest days.
    frmTodo& w = open();
    const QMap<QString, QWidget*> controls{{"lblTitle", w.ui().lblTitle},
                                           {"lblEnd", w.ui().lblEnd},
                                           {"lstTodo", w.ui().lstTodo},
                                           {"lbl0", w.ui().lbl[0]},
                                           {"lbl1", w.ui().lbl[1]},
                                           {"lblCountEntry", w.ui().lblCountEntry},
                                           {"lblRestDays", w.ui().lblRestDays},
                                           {"lblNew", w.ui().lblNew},
                                           {"lblEdit", w.ui().lblEdit},
                                           {"lblRemove", w.ui().lblRemove},
                                           {"lblClearTodoList", w.ui().lblClearTodoList}};
    QWidget* c = controls.value(control);
    QVERIFY(c);
    QCOMPARE(c->geometry(), forms::twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    // The caption is compared only where the control is a Label; for other controls that column is
    // not looked at.
    if (auto* label = qobject_cast<forms::Label*>(c)) {
        QCOMPARE(label->Caption(), caption);
    }
    QCOMPARE(c->toolTip(), tooltip);
    QCOMPARE(w.window()->size(), QSize(forms::twipsToPixels(4935), forms::twipsToPixels(5775)));
    QCOMPARE(w.window()->palette().color(QPalette::Window), QColor(100, 135, 220));
    QVERIFY(w.window()->windowFlags() & Qt::FramelessWindowHint);
}

void TodoWindowTest::dragByBackground_data() {
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("onList");
    QTest::addColumn<QPoint>("moved");

    QTest::newRow("ToDo window, left button")
        << false << int(Qt::LeftButton) << false << QPoint(30, 20);
    QTest::newRow("ToDo window, right button")
        << false << int(Qt::RightButton) << false << QPoint(0, 0);
    // It is not enough that the left button is among those held: with the right one down as well
    // the window must stay.
    QTest::newRow("ToDo window, both buttons")
        << false << int(Qt::LeftButton | Qt::RightButton) << false << QPoint(0, 0);
    QTest::newRow("ToDo window, pressed on the list")
        << false << int(Qt::LeftButton) << true << QPoint(0, 0);
    QTest::newRow("entry dialog, left button")
        << true << int(Qt::LeftButton) << false << QPoint(30, 20);
    QTest::newRow("entry dialog, right button")
        << true << int(Qt::RightButton) << false << QPoint(0, 0);
}

void TodoWindowTest::dragByBackground() {
    QFETCH(bool, dialog);
    QFETCH(int, buttons);
    QFETCH(bool, onList);
    QFETCH(QPoint, moved);
    forms::Form& f = dialog ? static_cast<forms::Form&>(form<frmTodoNew>())
                            : static_cast<forms::Form&>(form<frmTodo>());
    f.Show();
    f.Move(1500, 1500);
    // The list is a scrolling view whose mouse events arrive at its viewport, not at the list
    // widget itself.
    QWidget* target =
        onList ? static_cast<QWidget*>(form<frmTodo>().ui().lstTodo->viewport()) : f.window();
    // A spot of the background clear of every control (dialog: beside the title rule).
    const QPoint start = onList ? QPoint(100, 100) : (dialog ? QPoint(150, 12) : QPoint(200, 12));
    QVERIFY(onList || f.window()->childAt(start) == nullptr);
    const QPoint before = f.window()->pos();
    const auto pressed = Qt::MouseButtons(buttons);
    // An event names one button as its cause; with both held the left is named, and pressed
    // carries the pair.
    const Qt::MouseButton first = pressed & Qt::LeftButton ? Qt::LeftButton : Qt::RightButton;

    QMouseEvent press(QEvent::MouseButtonPress, start, target->mapToGlobal(start), first, pressed,
                      {});
    QApplication::sendEvent(target, &press);
    const QPoint to = start + QPoint(30, 20);
    // A move has no button of its own, so Qt expects NoButton, with the held ones passed
    // separately. The global point is worked out while the window is still in its old place, so it
    // lies 30 pixels right of the press and 20 below it.
    QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton, pressed, {});
    QApplication::sendEvent(target, &move);
    QCOMPARE(f.window()->pos() - before, moved);
}

VM_TEST_CLASS(TodoWindowTest)

// A sync writing the file holds the lock: the window does not open on the old list, says why,
// and the tray entry stays usable; while the window is open, no sync gets the lock.
void TodoWindowTest::syncLockKeepsWindowShut() {
    writeBytes(m_app->dataFile("todo"), kFive);
    modStart::mnuTodo().setEnabled(true);
    todo::TodoLock sync(m_app->dataFile("todo"));
    QVERIFY(sync.tryLock());
    m_box->answer(forms::vbOK);
    // Nothing frees the lock while open() runs, so waiting cannot help and the window must give
    // up.
    frmTodo& w = open();
    QVERIFY(!w.isLoaded());
    QCOMPARE(m_box->shown().size(), 1);
    QVERIFY2(m_box->shown().first().prompt.contains(QStringLiteral("Abgleich")),
             qPrintable(m_box->shown().first().prompt));
    QCOMPARE(trayStates(), QStringLiteral("KT-IB"));
    sync.unlock();

    frmTodo& again = open();
    QVERIFY(again.isLoaded());
    QCOMPARE(entries(again.ui().lstTodo), kFiveSorted);
    todo::TodoLock during(m_app->dataFile("todo"));
    QVERIFY(!during.tryLock());
    QVERIFY(during.heldElsewhere());
    again.ui().lblEnd->press();
    QVERIFY(!again.isLoaded());
    // Getting the lock now shows that closing the window let go of it.
    QVERIFY(during.tryLock());
    during.unlock();
}

// A sync that ends within the wait: the window opens on the file it wrote.
void TodoWindowTest::windowWaitsForAShortSync() {
    writeBytes(m_app->dataFile("todo"), kFive);
    const QString path = m_app->dataFile("todo");
    std::atomic<bool> locked{false};
    // The lambda captures locals by reference, so the thread must be joined before this function
    // ends; destroying a std::thread that is still joinable ends the program.
    std::thread sync([&] {
        todo::TodoLock lock(path);
        if (!lock.tryLock())
            return;
        locked = true;
        // Holds the lock long enough for open() to run into it; the file changes at the end of
        // that time, still under the lock.
        QThread::msleep(600);
        writeBytes(path, QByteArray("2004.03.09;Vom Abgleich;false\r\n"));
        lock.unlock();
    });
    // Opening before the thread has the lock would test no waiting. The loop sleeps at most 1000
    // times 5 ms, about 5 seconds, and stops early once the lock is taken.
    for (int i = 0; !locked && i < 1000; ++i) QThread::msleep(5);
    if (!locked) {
        sync.join();
        QFAIL("the sync's lock was not taken");
    }
    frmTodo& w = open();
    // Joined before the checks, as a QVERIFY that fails returns at once.
    sync.join();
    QVERIFY(w.isLoaded());
    QVERIFY(m_box->shown().isEmpty());
    // The sync's text and not that of kFive: the window must read the file after the wait, not
    // before it.
    QCOMPARE(entries(w.ui().lstTodo), QStringList{"2004.03.09 - Vom Abgleich"});
    w.ui().lblEnd->press();
}
