// The contacts window (offscreen) against the floor measured in the same run: the bare
// join read of the store benchmark plus one bulk fill of a plain QListWidget with the same
// texts, already sorted.

#include "DatabaseMaker.h"
#include "contacts/window/frmContacts.h"
#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "platform/forms/ListModel.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <map>

namespace {

// An application folder per size, with data/database holding that many demo contacts.
QString demoFolder(int contacts) {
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

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)
        ->Arg(8000)
        ->Arg(32767)
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oNLogN);
}

frmContacts& openWindow(int contacts) {
    forms::App::setPath(demoFolder(contacts));
    frmContacts& w = forms::form<frmContacts>();
    w.Load();
    return w;
}

void closeWindow(frmContacts& w) {
    w.Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_ContactsWindow_Load(benchmark::State& state) {
    const int n = int(state.range(0));
    demoFolder(n);
    for (auto _ : state) {
        frmContacts& w = openWindow(n);
        benchmark::DoNotOptimize(w.lstAllContacts->ListCount());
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
    frmContacts& w = openWindow(n);
    for (auto _ : state) {
        w.showContactsByLetter(QStringLiteral("m"));
        benchmark::DoNotOptimize(w.lstAllContacts->ListCount());
    }
    state.counters["found"] = w.lstAllContacts->ListCount();
    closeWindow(w);
    forms::App::setPath({});
    state.SetComplexityN(n);
}
BENCHMARK(BM_ContactsWindow_Letter_m)->Apply(sizes);

void BM_ContactsWindow_Category(benchmark::State& state) {
    const int n = int(state.range(0));
    frmContacts& w = openWindow(n);
    const int freunde = w.cboShowCategory->findText(QStringLiteral("Freunde"));
    for (auto _ : state) {
        // The user's pick from the open list.
        w.cboShowCategory->setCurrentIndex(freunde);
        emit w.cboShowCategory->activated(freunde);
        benchmark::DoNotOptimize(w.lstAllContacts->ListCount());
    }
    state.counters["found"] = w.lstAllContacts->ListCount();
    closeWindow(w);
    forms::App::setPath({});
    state.SetComplexityN(n);
}
BENCHMARK(BM_ContactsWindow_Category)->Apply(sizes);

// ---- The floor ----

// The join through the bare C API, every column copied out, and the entry texts made.
QStringList readEntries(sqlite3* db, const char* where) {
    const std::string sql = std::string(
                                "select * from contacts, category"
                                " where contacts.category_oid=category.category_oid") +
                            where;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    const int columns = sqlite3_column_count(stmt);
    int first = 0, last = 0;
    for (int i = 0; i < columns; ++i) {
        const std::string name = sqlite3_column_name(stmt, i);
        if (name == "firstname")
            first = i;
        if (name == "lastname")
            last = i;
    }
    QStringList entries;
    std::vector<QString> row{std::size_t(columns)};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            row[std::size_t(i)] =
                text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, i)) : QString();
        }
        entries.append(row[std::size_t(first)] + QChar(0x00A0) + row[std::size_t(last)]);
    }
    sqlite3_finalize(stmt);
    return entries;
}

QStringList sortedGerman(QStringList texts) {
    const QCollator collator = forms::germanCollator();
    std::stable_sort(texts.begin(), texts.end(), [&](const QString& a, const QString& b) {
        return collator.compare(a, b) < 0;
    });
    return texts;
}

void floorRun(benchmark::State& state, const char* where) {
    const int n = int(state.range(0));
    const QByteArray path = (demoFolder(n) + QStringLiteral("/data/database")).toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const QStringList sorted = sortedGerman(readEntries(db, where));
    QListWidget list;
    list.setUniformItemSizes(true);
    for (auto _ : state) {
        QStringList entries = readEntries(db, where);
        benchmark::DoNotOptimize(entries.size());
        list.clear();
        list.addItems(sorted);
        list.setCurrentRow(0);
        benchmark::DoNotOptimize(list.count());
    }
    sqlite3_close(db);
    state.counters["found"] = double(sorted.size());
    state.SetComplexityN(n);
}

void BM_Floor_LoadList(benchmark::State& state) {
    floorRun(state, "");
}
BENCHMARK(BM_Floor_LoadList)->Apply(sizes);

void BM_Floor_LetterList_m(benchmark::State& state) {
    floorRun(state, " and contacts.firstname like 'm%'");
}
BENCHMARK(BM_Floor_LetterList_m)->Apply(sizes);

void BM_Floor_CategoryList(benchmark::State& state) {
    floorRun(state, " and category.category='Freunde'");
}
BENCHMARK(BM_Floor_CategoryList)->Apply(sizes);

}  // namespace
