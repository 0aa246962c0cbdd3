// The contact store against the floor: a bare step loop over the same join.

#include "DatabaseMaker.h"
#include "DemoContacts.h"
#include "contacts/store/clBrocker.h"
#include "platform/db/Command.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QTemporaryDir>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

const int kSizes[] = {1000, 8000, 32767};

// The demo databases, all made at the first call, before any case is timed.
QString demoDatabase(int contacts) {
    static QTemporaryDir dir;
    static const std::map<int, QString> made = [] {
        std::map<int, QString> paths;
        for (int size : kSizes) {
            const QString path = dir.filePath(QStringLiteral("demo-%1").arg(size));
            dbtool::createDatabaseFile(path, size);
            paths.emplace(size, path);
        }
        return paths;
    }();
    return made.at(contacts);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int size : kSizes) {
        b->Arg(size);
    }
    b->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

void BM_getAllContacts(benchmark::State& state) {
    clBrocker broker(demoDatabase(int(state.range(0))));
    broker.DBopen();
    for (auto _ : state) {
        ContactCollection contacts = broker.getAllContacts();
        benchmark::DoNotOptimize(contacts.count());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_getAllContacts)->Apply(sizes);

void BM_getContactsByLetter_m(benchmark::State& state) {
    clBrocker broker(demoDatabase(int(state.range(0))));
    broker.DBopen();
    int found = 0;
    for (auto _ : state) {
        ContactCollection contacts = broker.getContactsByLetter(QStringLiteral("m"));
        found = contacts.count();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_getContactsByLetter_m)->Apply(sizes);

void BM_getContactsByCategory(benchmark::State& state) {
    clBrocker broker(demoDatabase(int(state.range(0))));
    broker.DBopen();
    int found = 0;
    for (auto _ : state) {
        ContactCollection contacts = broker.getContactsByCategory(QStringLiteral("Freunde"));
        found = contacts.count();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_getContactsByCategory)->Apply(sizes);

void BM_FindContact(benchmark::State& state) {
    const int n = int(state.range(0));
    clBrocker broker(demoDatabase(n));
    broker.DBopen();
    const dbtool::DemoContact wanted = dbtool::demoContact(n / 2);
    for (auto _ : state) {
        clContact contact = broker.FindContact(wanted.firstname, wanted.lastname);
        benchmark::DoNotOptimize(contact.oid());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_FindContact)->Apply(sizes);

// What a click on a list entry asks of the store: the contact of an entry whose row lies
// early (or late) in the table, two such entries in turn.
void findEntryCase(benchmark::State& state, bool late) {
    const int n = int(state.range(0));
    clBrocker broker(demoDatabase(n));
    broker.DBopen();
    const ContactEntries entries = broker.getAllEntries();
    const ContactEntry& a = late ? entries[entries.size() - 1] : entries[0];
    const ContactEntry& b = late ? entries[entries.size() - 2] : entries[1];
    bool first = true;
    for (auto _ : state) {
        const ContactEntry& e = first ? a : b;
        first = !first;
        clContact contact = broker.FindEntry(e.oid, e.text);
        benchmark::DoNotOptimize(contact.oid());
    }
    state.SetComplexityN(n);
}

void BM_FindEntry_EarlyRow(benchmark::State& state) {
    findEntryCase(state, false);
}
BENCHMARK(BM_FindEntry_EarlyRow)->Apply(sizes);

void BM_FindEntry_LateRow(benchmark::State& state) {
    findEntryCase(state, true);
}
BENCHMARK(BM_FindEntry_LateRow)->Apply(sizes);

void BM_getAllEntries(benchmark::State& state) {
    clBrocker broker(demoDatabase(int(state.range(0))));
    broker.DBopen();
    for (auto _ : state) {
        // A write of its own makes every call read the file again.
        db::Command(broker.getConnenction(),
                    QStringLiteral("update contacts set zip=zip where contact_oid=1"))
            .Execute();
        ContactEntries entries = broker.getAllEntries();
        benchmark::DoNotOptimize(entries.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_getAllEntries)->Apply(sizes);

// The page cache: the names read again after a write of its own (another connection's
// change empties the cache anyway), and a hundred clicks spread over the table, with the
// cache holding 500 KiB, the engine's default 2000 KiB, or 16000 KiB (more than the file).
void BM_PageCache(benchmark::State& state) {
    const int n = int(state.range(0));
    clBrocker broker(demoDatabase(n));
    broker.DBopen();
    db::Command(broker.getConnenction(),
                QStringLiteral("pragma cache_size=-%1").arg(state.range(1)))
        .Execute();
    for (auto _ : state) {
        db::Command(broker.getConnenction(),
                    QStringLiteral("update contacts set zip=zip where contact_oid=1"))
            .Execute();
        const ContactEntries entries = broker.getAllEntries();
        for (std::size_t i = 0; i < entries.size(); i += entries.size() / 100 + 1) {
            clContact contact = broker.FindEntry(entries[i].oid, entries[i].text);
            benchmark::DoNotOptimize(contact.oid());
        }
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_PageCache)
    ->ArgsProduct({{1000, 8000, 32767}, {500, 2000, 16000}})
    ->Unit(benchmark::kMillisecond);

// The floor: the same join through the bare C API, every column copied into a
// std::string and kept, with the statement prepared once.
void BM_Floor_stepJoin(benchmark::State& state) {
    const QByteArray path = demoDatabase(int(state.range(0))).toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "select * from contacts, category"
                       " where contacts.category_oid=category.category_oid",
                       -1, &stmt, nullptr);
    const int columns = sqlite3_column_count(stmt);
    for (auto _ : state) {
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row{std::size_t(columns)};
            for (int i = 0; i < columns; ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                if (text) {
                    row[std::size_t(i)].assign(text, std::size_t(sqlite3_column_bytes(stmt, i)));
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(rows.size());
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Floor_stepJoin)->Apply(sizes);

}  // namespace
