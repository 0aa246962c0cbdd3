// Opening the ToDo window (offscreen) with a long list: reading the file, sorting the
// entries into the list with their check marks, selecting the first. All entries ticked
// must cost no more than none ticked.

#include "platform/forms/Application.h"
#include "platform/forms/Form.h"
#include "todo/frmTodo.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <utility>

namespace {

// An application folder per size and tick, with data/todo holding that many entries in an
// order that is not the date order.
QString todoFolder(int entries, bool ticked) {
    static QTemporaryDir dir;
    static std::map<std::pair<int, bool>, QString> made;
    const auto key = std::make_pair(entries, ticked);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const QString folder =
        dir.filePath(QStringLiteral("todo-%1-%2").arg(entries).arg(ticked ? 1 : 0));
    QDir().mkpath(folder + QStringLiteral("/data"));
    QByteArray bytes;
    for (int i = 0; i < entries; ++i) {
        const int day = int((qint64(i) * 7919) % 36500);
        const QDate date = QDate(2004, 1, 1).addDays(day);
        bytes += date.toString(QStringLiteral("yyyy.MM.dd")).toLatin1() + ";Aufgabe Nummer " +
                 QByteArray::number(i) + (ticked ? ";true\r\n" : ";false\r\n");
    }
    QFile file(folder + QStringLiteral("/data/todo"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the ToDo file");
    return made.emplace(key, folder).first->second;
}

void BM_TodoWindow_Load(benchmark::State& state) {
    const int n = int(state.range(0));
    const bool ticked = state.range(1) != 0;
    forms::App::setPath(todoFolder(n, ticked));
    forms::App::setToday(QDate(2004, 5, 10));
    for (auto _ : state) {
        frmTodo& w = forms::form<frmTodo>();
        w.Load();
        benchmark::DoNotOptimize(w.isLoaded());
        state.PauseTiming();
        // Without its closing steps: the file stays as it is for the next round.
        w.destroyWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
    state.counters["ticked"] = ticked ? 1 : 0;
}

BENCHMARK(BM_TodoWindow_Load)
    ->ArgsProduct({{1000, 8000, 32000}, {0, 1}})
    ->ArgNames({"entries", "ticked"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
