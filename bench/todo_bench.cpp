// Opening the ToDo window (offscreen) with a long list: reading the file, sorting the
// entries into the list with their check marks, selecting the first. All entries ticked
// must cost no more than none ticked.
// Saving it, one tick clicked, against a bare loop that writes the same lines.

#include "platform/forms/Application.h"
#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "platform/forms/Lists.h"
#include "todo/frmTodo.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>

#include <map>
#include <utility>

namespace {

// The entry texts of a list of that many entries (their dates not in file order) and whether
// each is ticked: every third one, or all.
QList<std::pair<QString, bool>> todoEntries(int entries, bool ticked) {
    QList<std::pair<QString, bool>> list;
    list.reserve(entries);
    for (int i = 0; i < entries; ++i) {
        const int day = int((qint64(i) * 7919) % 36500);
        const QDate date = QDate(2004, 1, 1).addDays(day);
        list.append({date.toString(QStringLiteral("yyyy.MM.dd")) +
                         QStringLiteral(" - Aufgabe Nummer ") + QString::number(i),
                     ticked || i % 3 == 0});
    }
    return list;
}

// An application folder per size, tick and use, with data/todo holding that many entries in
// an order that is not the date order.
QString todoFolder(int entries, bool ticked, const QString& use = QStringLiteral("load")) {
    static QTemporaryDir dir;
    static std::map<QString, QString> made;
    const QString key = QStringLiteral("%1-%2-%3").arg(use).arg(entries).arg(ticked ? 1 : 0);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const QString folder = dir.filePath(QStringLiteral("todo-") + key);
    QDir().mkpath(folder + QStringLiteral("/data"));
    QByteArray bytes;
    for (const auto& [text, done] : todoEntries(entries, ticked)) {
        bytes += text.toLatin1().replace(" - ", ";") + (done ? ";true\r\n" : ";false\r\n");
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

// The save the user waits for when closing the window with its tick: saveBeforeEnd() runs
// the very saveTodoList() of that click (every entry taken from the list, formatted,
// converted, written, synced and put in place), without the unloading of the controls that
// follows it. A third of the entries ticked, one more clicked before.
void BM_TodoWindow_Save(benchmark::State& state) {
    const int n = int(state.range(0));
    forms::App::setPath(todoFolder(n, false, QStringLiteral("save")));
    frmTodo& w = forms::form<frmTodo>();
    w.Load();
    forms::ListBox* list = w.ui().lstTodo;
    list->setSelected(1, !list->Selected(1));
    for (auto _ : state) {
        if (const auto failed = w.saveBeforeEnd()) {
            state.SkipWithError(failed->toUtf8().constData());
            break;
        }
    }
    w.destroyWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.SetComplexityN(n);
}

// The floor: the same lines from the same texts in memory (the list's order), formatted by
// the splitting rule into one buffer with one encoder, written through a save file that
// replaces the file.
void BM_Floor_TodoSave(benchmark::State& state) {
    const int n = int(state.range(0));
    QList<std::pair<QString, bool>> entries = todoEntries(n, false);
    std::sort(entries.begin(), entries.end());
    const QString path =
        todoFolder(n, false, QStringLiteral("floor")) + QStringLiteral("/data/todo");
    const auto trimmed = [](QStringView s) { return s.trimmed(); };
    for (auto _ : state) {
        QStringEncoder encoder("windows-1252");
        QByteArray buffer;
        QString line;
        for (const auto& [text, done] : entries) {
            const QStringView t(text);
            const qsizetype cut = t.indexOf(u" - ");
            line.resize(0);
            line.append(trimmed(t.left(cut)));
            line.append(u';');
            line.append(trimmed(t.mid(cut + 3)));
            line.append(done ? u";true\r\n" : u";false\r\n");
            const qsizetype at = buffer.size();
            buffer.resize(at + encoder.requiredSpace(line.size()));
            char* end = encoder.appendToBuffer(buffer.data() + at, line);
            buffer.resize(end - buffer.constData());
        }
        QSaveFile file(path);
        if (encoder.hasError() || !file.open(QIODevice::WriteOnly) ||
            file.write(buffer) != buffer.size() || !file.commit()) {
            state.SkipWithError("the floor could not save");
            break;
        }
    }
    state.SetComplexityN(n);
}

BENCHMARK(BM_TodoWindow_Save)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(32000)
    ->ArgName("entries")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_TodoSave)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(32000)
    ->ArgName("entries")
    ->Unit(benchmark::kMillisecond);

}  // namespace
