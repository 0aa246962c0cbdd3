// The contacts window (offscreen) against floors measured in the same run: plain Qt and
// SQLite code that does the least for the same visible result.

#include "DatabaseMaker.h"
#include "contacts/window/frmContacts.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "platform/forms/ListModel.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// An application folder per size, with data/database holding that many demo contacts.
QString demoFolder(int contacts) {
    // The folders last until the process ends, when the static directory removes them. A size is
    // built at its first use and found in the map afterwards, so neither the cases that share it
    // nor the library's repeated calls of one case build it again.
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    auto it = made.find(contacts);
    if (it != made.end())
        return it->second;
    const QString folder = dir.filePath(QStringLiteral("app-%1").arg(contacts));
    QDir().mkpath(folder + QStringLiteral("/data"));
    dbtool::createDatabaseFile(folder + QStringLiteral("/data/database"), contacts);
    return made.emplace(contacts, folder).first->second;
}

// The complexity fit takes its n from SetComplexityN, so a case registered with these sizes has to
// call it.
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)
        ->Arg(8000)
        ->Arg(32767)
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oNLogN);
}

// The folder is the one way the size reaches the window, so the path is set before the form is
// fetched and loaded. The caller gets a reference, not ownership, and hands it to closeWindow.
frmContacts& openWindow(int contacts) {
    forms::App::setPath(demoFolder(contacts));
    frmContacts& w = forms::form<frmContacts>();
    w.Load();
    return w;
}

// No event loop runs between the passes of a case, so objects given to deleteLater would wait.
// Sending the DeferredDelete events here destroys them before the next window opens. The cases
// read their counters before this call and leave w alone after it.
void closeWindow(frmContacts& w) {
    w.Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_ContactsWindow_Load(benchmark::State& state) {
    const int n = int(state.range(0));
    // Builds the database before the clock runs; openWindow then finds it in the map.
    demoFolder(n);
    for (auto _ : state) {
        frmContacts& w = openWindow(n);
        benchmark::DoNotOptimize(w.ui().lstAllContacts->ListCount());
        // Closing stays out of the measurement but has to happen in the loop, so that the next
        // pass opens the window anew.
        state.PauseTiming();
        closeWindow(w);
        state.ResumeTiming();
    }
    forms::App::setPath({});
    state.SetComplexityN(n);
}
BENCHMARK(BM_ContactsWindow_Load)->Apply(sizes);

void BM_ContactsWindow_Letter_m(benchmark::State& state) {
    const int n = int(state.range(0));
    // Opened once, outside the loop, so a pass times the filter without the first load.
    frmContacts& w = openWindow(n);
    for (auto _ : state) {
        w.showContactsByLetter(QStringLiteral("m"));
        benchmark::DoNotOptimize(w.ui().lstAllContacts->ListCount());
    }
    state.counters["found"] = w.ui().lstAllContacts->ListCount();
    closeWindow(w);
    forms::App::setPath({});
    state.SetComplexityN(n);
}
BENCHMARK(BM_ContactsWindow_Letter_m)->Apply(sizes);

void BM_ContactsWindow_Category(benchmark::State& state) {
    const int n = int(state.range(0));
    frmContacts& w = openWindow(n);
    const int freunde = w.ui().cboShowCategory->findText(QStringLiteral("Freunde"));
    for (auto _ : state) {
        // The user's pick from the open list.
        w.ui().cboShowCategory->setCurrentIndex(freunde);
        // QComboBox emits activated for a user's choice, not for setCurrentIndex, so it is emitted
        // by hand. From the second pass on the index no longer changes, and the emit alone
        // announces the pick.
        emit w.ui().cboShowCategory->activated(freunde);
        benchmark::DoNotOptimize(w.ui().lstAllContacts->ListCount());
    }
    state.counters["found"] = w.ui().lstAllContacts->ListCount();
    closeWindow(w);
    forms::App::setPath({});
    state.SetComplexityN(n);
}
BENCHMARK(BM_ContactsWindow_Category)->Apply(sizes);

// A click on a list entry: two entries whose rows lie early in the table, or two whose
// rows lie late, clicked in turn (a field set to the text it holds would cost nothing).
void clickCase(benchmark::State& state, bool late) {
    const int n = int(state.range(0));
    frmContacts& w = openWindow(n);
    // Pairs of item data and list position; pairs sort by their first part, so the order becomes
    // that of the keys while the position travels along. Keys 7, 3, 5 at positions 0, 1, 2 sort to
    // (3,1), (5,2), (7,0): early clicks use positions 1 and 2, late ones 0 and 2.
    std::vector<std::pair<qint32, int>> byKey;
    for (int i = 0; i < w.ui().lstAllContacts->ListCount(); ++i)
        byKey.emplace_back(w.ui().lstAllContacts->ItemData(i), i);
    std::sort(byKey.begin(), byKey.end());
    // Needs at least two entries in the list; the sizes are not checked here.
    const int a = late ? byKey[byKey.size() - 1].second : byKey[0].second;
    const int b = late ? byKey[byKey.size() - 2].second : byKey[1].second;
    bool first = true;
    for (auto _ : state) {
        w.ui().lstAllContacts->setListIndex(first ? a : b);
        first = !first;
        benchmark::DoNotOptimize(w.ui().txtFirstname->Text().size());
    }
    closeWindow(w);
    forms::App::setPath({});
    state.SetComplexityN(n);
}

void BM_ContactsWindow_ClickEarlyRow(benchmark::State& state) {
    clickCase(state, false);
}
BENCHMARK(BM_ContactsWindow_ClickEarlyRow)->Apply(sizes);

void BM_ContactsWindow_ClickLateRow(benchmark::State& state) {
    clickCase(state, true);
}
BENCHMARK(BM_ContactsWindow_ClickLateRow)->Apply(sizes);

// Opening the window on a contact whose note is one line without a blank (an import or
// another program can store one), until the window has painted with the note shown.
QString longNoteFolder(int length) {
    static QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("note-%1").arg(length));
    // An existing folder stands for a finished database, so a length is built once per process.
    if (QDir(folder).exists())
        return folder;
    QDir().mkpath(folder + QStringLiteral("/data"));
    const QString path = folder + QStringLiteral("/data/database");
    dbtool::createDatabaseFile(path);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into contacts (firstname, lastname, info, category_oid)"
                       " values ('Anna', 'Schmidt', ?, 1)",
                       -1, &stmt, nullptr);
    std::string note;
    // The loop overshoots and the resize cuts to the exact length: for 8, "Notiz0Notiz1" becomes
    // "Notiz0No". The text is plain ASCII, so bytes and characters agree and the case can compare
    // the shown size with the length.
    for (int i = 0; int(note.size()) < length; ++i) note += "Notiz" + std::to_string(i);
    note.resize(std::size_t(length));
    // SQLITE_STATIC makes SQLite read the buffer in place, so note must stay alive and unchanged
    // until the statement has run.
    sqlite3_bind_text(stmt, 1, note.data(), int(note.size()), SQLITE_STATIC);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return folder;
}

void BM_ContactsWindow_LongNote(benchmark::State& state) {
    const int length = int(state.range(0));
    const QString folder = longNoteFolder(length);
    forms::App::setPath(folder);
    for (auto _ : state) {
        frmContacts& w = forms::form<frmContacts>();
        w.Show();
        // Delivers what showing the window has queued. The repaint after it paints at once instead
        // of posting a request, so the painting falls inside the timed part.
        QCoreApplication::processEvents();
        w.window()->repaint();
        benchmark::DoNotOptimize(w.ui().txtInfo->Text().size());
        state.PauseTiming();
        // Checked with the clock stopped: a note cut short on its way to the field would make the
        // time meaningless.
        if (w.ui().txtInfo->Text().size() != length)
            state.SkipWithError("the note is not shown whole");
        closeWindow(w);
        state.ResumeTiming();
    }
    forms::App::setPath({});
}
BENCHMARK(BM_ContactsWindow_LongNote)
    ->Arg(300000)
    ->Arg(1000000)
    ->Arg(3000000)
    ->Unit(benchmark::kMillisecond);

// ---- The floors ----

// Plain widgets for what a shown contact fills: 21 line edits, the multi-line remark,
// the category, the remaining-characters counter and the three internet arrows.
struct PlainFields {
    // Parent of the widgets below, which it deletes; the raw pointers own nothing. It is never
    // shown, so the floor pays for setting the fields, not for painting them.
    QWidget window;
    std::vector<QLineEdit*> edits;
    QPlainTextEdit* info;
    QComboBox* category;
    QLabel* leftChars;
    QLabel* arrows[3];
    PlainFields() {
        // Twelve columns shown as they are, three numbers in two parts each and a date in three:
        // 12 + 6 + 3 = 21.
        for (int i = 0; i < 21; ++i) edits.push_back(new QLineEdit(&window));
        info = new QPlainTextEdit(&window);
        category = new QComboBox(&window);
        // The names must be in the box before show runs, because setCurrentText on a box that is
        // not editable changes nothing when the text is not listed.
        for (const QString& name : dbtool::categoryNames()) category->addItem(name);
        leftChars = new QLabel(&window);
        for (QLabel*& arrow : arrows) arrow = new QLabel(QStringLiteral("->"), &window);
    }
    // The stored texts as the window splits them: numbers at "-", the date at ".". Columns
    // of the join: 1 firstname ... 16 info, 17 birthdate, 20 category.
    void show(const std::vector<QString>& row) {
        // Runs on through all the loops below: edits 0 to 11 take whole columns, 12 to 17 the
        // halves of the numbers, 18 to 20 the date. The row must have at least 21 columns, as the
        // indexes are not checked.
        int e = 0;
        for (int column : {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15})
            edits[std::size_t(e++)]->setText(row[std::size_t(column)]);
        info->setPlainText(row[16]);
        // Goes below zero for a long remark: 40 characters leave 210, 300 give -50.
        leftChars->setText(QString::number(250 - row[16].size()));
        arrows[0]->setEnabled(!row[10].isEmpty());
        arrows[1]->setEnabled(!row[11].isEmpty());
        arrows[2]->setEnabled(!row[12].isEmpty());
        for (int column : {7, 8, 9}) {
            // "0123-4567" fills two edits with "0123" and "4567". Without a "-" the second is
            // emptied, since value() returns an empty text past the end; a third part would be
            // dropped.
            const QStringList parts = row[std::size_t(column)].split(QLatin1Char('-'));
            edits[std::size_t(e++)]->setText(parts.value(0));
            edits[std::size_t(e++)]->setText(parts.value(1));
        }
        const QStringList date = row[17].split(QLatin1Char('.'));
        edits[std::size_t(e++)]->setText(date.value(0));
        edits[std::size_t(e++)]->setText(date.value(1));
        edits[std::size_t(e++)]->setText(date.value(2));
        category->setCurrentText(row[20]);
    }
};

// One row of the join by its key, every column as text; the statement prepared once.
class RowByKey {
public:
    // The connection must outlive this object: sqlite3_close refuses to close while a statement is
    // not finalized. The users therefore keep the object in a block that ends before the close.
    explicit RowByKey(sqlite3* db) {
        sqlite3_prepare_v2(db,
                           "select * from contacts, category where"
                           " contacts.category_oid=category.category_oid and contact_oid=?",
                           -1, &m_stmt, nullptr);
    }
    ~RowByKey() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same statement a second time.
    RowByKey(const RowByKey&) = delete;
    RowByKey& operator=(const RowByKey&) = delete;

    // An unknown key gives an empty vector, a NULL column an empty text.
    std::vector<QString> read(qint32 key) {
        sqlite3_bind_int(m_stmt, 1, key);
        std::vector<QString> row;
        if (sqlite3_step(m_stmt) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(m_stmt); ++i)
                row.push_back(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i)),
                                      sqlite3_column_bytes(m_stmt, i)));
        // Without the reset the next call could not bind its key, as SQLite rejects a bind on a
        // statement still in progress.
        sqlite3_reset(m_stmt);
        return row;
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// The floor of a click: the fields set from a contact already in memory.
void BM_Floor_ShowFields(benchmark::State& state) {
    const int n = int(state.range(0));
    const QByteArray path = (demoFolder(n) + QStringLiteral("/data/database")).toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::vector<QString> rows[2];
    {
        RowByKey byKey(db);
        // Both rows are read before the loop, so the database size has no part in the timed work.
        rows[0] = byKey.read(1);
        rows[1] = byKey.read(2);
    }
    sqlite3_close(db);
    PlainFields fields;
    bool first = true;
    for (auto _ : state) {
        fields.show(rows[first ? 0 : 1]);
        first = !first;
        benchmark::DoNotOptimize(fields.edits[0]->text().size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_Floor_ShowFields)->Apply(sizes);

// The least a program does for a filtered list: the names and keys of the matching rows
// through the C API, sorted by the German collator, one fill of a plain QListWidget, its
// first entry selected and that contact's fields set from its row read by key.
void floorRun(benchmark::State& state, const char* where, bool showFirst) {
    const int n = int(state.range(0));
    const QByteArray path = (demoFolder(n) + QStringLiteral("/data/database")).toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The filter is appended to a where clause that has already begun, so it must be empty or
    // start with " and".
    const std::string sql = std::string(
                                "select contacts.contact_oid, contacts.firstname,"
                                " contacts.lastname from contacts, category"
                                " where contacts.category_oid=category.category_oid") +
                            where;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    int found = 0;
    {
        RowByKey byKey(db);
        const QCollator collator = forms::germanCollator();
        QListWidget list;
        list.setUniformItemSizes(true);
        PlainFields fields;
        for (auto _ : state) {
            std::vector<std::pair<QString, qint32>> entries;
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
                const int firstBytes = sqlite3_column_bytes(stmt, 1);
                const auto* last = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
                entries.emplace_back(QString::fromUtf8(first, firstBytes) + QChar(0x00A0) +
                                         QString::fromUtf8(last, sqlite3_column_bytes(stmt, 2)),
                                     sqlite3_column_int(stmt, 0));
            }
            // Rewinds the statement, so that the next pass runs the query from its start without
            // preparing it again.
            sqlite3_reset(stmt);
            // Each sort key is computed once, which spares the collator's work in every
            // comparison. The index beside it leads back to the entry, so the texts stay in place
            // during the sort.
            std::vector<std::pair<QCollatorSortKey, std::size_t>> keys;
            keys.reserve(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i)
                keys.emplace_back(collator.sortKey(entries[i].first), i);
            std::sort(keys.begin(), keys.end(),
                      [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
            QStringList sorted;
            sorted.reserve(qsizetype(entries.size()));
            for (const auto& k : keys) sorted.append(entries[k.second].first);
            // Without this the passes would pile their rows up in one list.
            list.clear();
            list.addItems(sorted);
            list.setCurrentRow(0);
            // The first sorted key leads to its entry, and the entry to the contact's key: with
            // entries (Max, 5) and (Anna, 9) the first key has index 1, so row 9 is read.
            if (showFirst && !keys.empty())
                fields.show(byKey.read(entries[keys[0].second].second));
            found = list.count();
            benchmark::DoNotOptimize(found);
        }
        // Finalized here, and byKey at the end of the block, so that the connection has no
        // statement left when it closes.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    state.counters["found"] = found;
    state.SetComplexityN(n);
}

void BM_Floor_LoadList(benchmark::State& state) {
    floorRun(state, "", true);
}
BENCHMARK(BM_Floor_LoadList)->Apply(sizes);

void BM_Floor_LetterList_m(benchmark::State& state) {
    // By default SQLite's like ignores case for ASCII letters, so 'm%' finds "Max" as well as
    // "max".
    floorRun(state, " and contacts.firstname like 'm%'", true);
}
BENCHMARK(BM_Floor_LetterList_m)->Apply(sizes);

void BM_Floor_CategoryList(benchmark::State& state) {
    floorRun(state, " and category.category='Freunde'", true);
}
BENCHMARK(BM_Floor_CategoryList)->Apply(sizes);

}  // namespace
