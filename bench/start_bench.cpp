// Start to the contacts window painted, as a whole process, against a floor program that
// does the least for the same list: the names read through the C API, sorted by the
// German collator, one QListWidget filled, a tray icon. Each run is a child process of
// this program; it reports when the list has painted and its peak memory (VmHWM).

#include "DatabaseMaker.h"
#include "app/modStart.h"
#include "platform/forms/Application.h"
#include "platform/forms/ListModel.h"
#include "platform/forms/MessageBox.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QCollatorSortKey>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QListWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Makes the database for a size at the first call and hands out the same folder from then on, so
// both modes start on the same file. The static temporary directory keeps the folders until the
// program ends.
QString startFolder(int contacts) {
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    auto it = made.find(contacts);
    if (it != made.end())
        return it->second;
    const QString folder = dir.filePath(QStringLiteral("start-%1").arg(contacts));
    QDir().mkpath(folder + QStringLiteral("/data"));
    dbtool::createDatabaseFile(folder + QStringLiteral("/data/database"), contacts);
    return made.emplace(contacts, folder).first->second;
}

// Takes the number between the label and the unit: "VmHWM: 51200 kB" gives 51200. -1 means that no
// value was found, and runChild then counts the run as failed.
long peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Reports on the first paint of any list view's viewport, then ends at once.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the application, so it sees the events of other objects too. A list
        // view paints on its viewport, whose parent is the view; QListWidget derives from
        // QListView, so the same test fits the floor's list. m_done keeps later paints from
        // queueing a second report.
        if (event->type() == QEvent::Paint && !m_done && watched->parent() &&
            qobject_cast<QListView*>(watched->parent())) {
            m_done = true;
            // A filter runs before the event is delivered, so the report waits for the event loop,
            // when the paint itself is done. _exit skips the destructors, so teardown does not add
            // to the run.
            QTimer::singleShot(0, [] {
                std::printf("painted %ld\n", peakKiB());
                std::fflush(stdout);
                _exit(0);
            });
        }
        return false;
    }

private:
    bool m_done = false;
};

class AnswerOk : public forms::MessageBoxProvider {
public:
    int show(const QString&, forms::Buttons, const QString&) override { return forms::vbOK; }
};

void floorProgram(const QString& folder) {
    auto* tray = new QSystemTrayIcon(QIcon(QPixmap(16, 16)));
    tray->show();
    const QByteArray path = (folder + QStringLiteral("/data/database")).toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "select contacts.firstname, contacts.lastname from contacts, category"
                       " where contacts.category_oid=category.category_oid",
                       -1, &stmt, nullptr);
    QStringList entries;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // The length is asked for after the text, because fetching the text may convert the value
        // and change its size.
        const int firstBytes = sqlite3_column_bytes(stmt, 0);
        const auto* last = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        entries.append(QString::fromUtf8(first, firstBytes) + QChar(0x00A0) +
                       QString::fromUtf8(last, sqlite3_column_bytes(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    {
        const QCollator collator = forms::germanCollator();
        // Each key is computed once and paired with the index of its entry. The sort then compares
        // ready keys instead of collating two strings at each comparison, and the indexes put the
        // strings in order afterwards.
        std::vector<std::pair<QCollatorSortKey, int>> keys;
        keys.reserve(std::size_t(entries.size()));
        for (int i = 0; i < entries.size(); ++i) keys.emplace_back(collator.sortKey(entries[i]), i);
        std::sort(keys.begin(), keys.end(),
                  [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
        QStringList sorted;
        sorted.reserve(entries.size());
        for (const auto& k : keys) sorted.append(entries[k.second]);
        entries = std::move(sorted);
    }
    auto* list = new QListWidget;
    list->setUniformItemSizes(true);
    list->addItems(entries);
    list->setCurrentRow(0);
    list->resize(240, 400);
    list->show();
}

// Spawns this program as a start child and returns the seconds to its report.
double runChild(const char* mode, int contacts, long& peak) {
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray folder = startFolder(contacts).toLocal8Bit();
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>("--start-child"),
                    const_cast<char*>(mode), const_cast<char*>(folder.constData()), nullptr};
    // The clock starts just before the spawn, so creating the process and loading the program
    // count too. It stops once the report line has arrived, before the child is reaped.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child may keep the write end, so that a child that dies without a report ends the
    // read loop through end of file.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    char buffer[128] = {};
    ssize_t got = 0;
    // A read may bring only part of the line, so it goes on until a newline, end of file or 127
    // bytes. The last of the 128 zeroed bytes stays 0 and ends the string for sscanf.
    while (got < ssize_t(sizeof buffer) - 1) {
        const ssize_t n = read(out[0], buffer + got, sizeof buffer - 1 - std::size_t(got));
        if (n <= 0)
            break;
        got += n;
        if (std::memchr(buffer, '\n', std::size_t(got)))
            break;
    }
    const auto end = std::chrono::steady_clock::now();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Stays -1 when the line does not match, and a child that could not read its peak sends -1
    // itself; both make the run a failure.
    peak = -1;
    std::sscanf(buffer, "painted %ld", &peak);
    return peak < 0 ? -1 : std::chrono::duration<double>(end - start).count();
}

void startCase(benchmark::State& state, const char* mode) {
    const int n = int(state.range(0));
    // Made before the loop; runChild then finds the folder in the map.
    startFolder(n);
    long peak = 0;
    for (auto _ : state) {
        const double seconds = runChild(mode, n, peak);
        if (seconds < 0) {
            state.SkipWithError("the start child failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // This is the peak of the last run alone, in MiB.
    state.counters["VmHWM_MiB"] = double(peak) / 1024.0;
}

// With manual time the benchmark reports the seconds given to SetIterationTime. Five iterations
// mean five child processes per size.
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)
        ->Arg(8000)
        ->Arg(32767)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
}

void BM_Start_Program(benchmark::State& state) {
    startCase(state, "program");
}
BENCHMARK(BM_Start_Program)->Apply(sizes);

void BM_Start_Floor(benchmark::State& state) {
    startCase(state, "floor");
}
BENCHMARK(BM_Start_Floor)->Apply(sizes);

}  // namespace

// The child: argv is the program, "--start-child", "program" or "floor", the folder.
int runStartChild(int argc, char** argv) {
    if (argc < 4)
        return 2;
    QApplication app(argc, argv);
    // The child ends through PaintWatch, so closing a window must not end the event loop before a
    // list has painted.
    QApplication::setQuitOnLastWindowClosed(false);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const QString folder = QString::fromLocal8Bit(argv[3]);
    PaintWatch watch;
    app.installEventFilter(&watch);
    if (mode == QLatin1String("program")) {
        forms::App::setPath(folder);
        forms::App::installGerman(app);
        // Without a tray the program says so once; nobody is there to answer.
        forms::setMessageBoxProvider(std::make_shared<AnswerOk>());
        // Queued so that the start runs inside the event loop, with the paint filter already in
        // place.
        QTimer::singleShot(0, [] { modStart::Main(); });
    } else {
        QTimer::singleShot(0, [folder] { floorProgram(folder); });
    }
    return app.exec();
}
