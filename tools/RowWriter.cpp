/*
 * Passes rows from one calling thread to one writer thread through a ring of places guarded by a
 * single mutex. The caller alternates next() and queue(), which raises `queued`; run() binds and
 * executes each row and then raises `stored`. finish() lets the writer empty the ring and end. An
 * exception in the writer ends its thread and is rethrown to the caller by next() or finish().
 */
#include "RowWriter.h"

#include "platform/db/Connection.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace dbtool {

namespace {

// A waiting writer is woken for many rows at once, a waiting caller once half the places are
// free again: the threads meet every hundred rows or so, not at each.
constexpr int kWakeWriter = RowWriter::kWaiting / 2;

}  // namespace

class RowWriterPrivate {
public:
    RowWriterPrivate(db::Connection& connection, const QString& statement, RowWriter::Bind b)
        : command(connection, statement), bind(std::move(b)) {}

    db::Command command;  // used by the writer's thread only, as is `then`
    RowWriter::Bind bind;
    std::optional<db::Command> then;
    RowWriter::Bind bindThen;
    std::mutex mutex;
    std::condition_variable writerCanGo;
    std::condition_variable callerCanGo;
    // Rows `stored` to `queued` (counted from the start, their places taken modulo kWaiting)
    // wait.
    long long queued = 0;
    // 0 <= queued - stored <= kWaiting holds throughout. Counting on without wrapping keeps an
    // empty ring (difference 0) distinct from a full one (256), though both give the same place.
    long long stored = 0;
    bool writerWaits = false;
    bool callerWaits = false;
    bool finishing = false;  // no more rows come
    bool stop = false;       // the rows still waiting are dropped
    std::exception_ptr error;
    std::thread thread;

    void run();
    void rethrowError();
};

void RowWriterPrivate::run() {
    for (;;) {
        int place = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (stored == queued && !finishing && !stop) {
                if (callerWaits) {
                    callerCanGo.notify_one();
                }
                writerWaits = true;
                writerCanGo.wait(lock, [&] { return stored < queued || finishing || stop; });
                writerWaits = false;
            }
            // `finishing` alone does not end the loop: rows still waiting are stored first,
            // whereas `stop` leaves them.
            if (stop || stored == queued) {
                callerCanGo.notify_one();
                return;
            }
            place = int(stored % RowWriter::kWaiting);
        }
        // Runs without the lock, so the caller can fill other places meanwhile; this one stays
        // taken until `stored` rises.
        try {
            command.clearParameters();
            bind(place, command);
            command.Execute();
            if (then) {
                then->clearParameters();
                bindThen(place, *then);
                then->Execute();
            }
        } catch (...) {
            // An exception leaving the thread function would end the process. `stored` stays as it
            // is, even if the first statement has already run for this row.
            std::lock_guard<std::mutex> lock(mutex);
            error = std::current_exception();
            callerCanGo.notify_one();
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++stored;
        if (callerWaits && queued - stored <= RowWriter::kWaiting / 2) {
            callerCanGo.notify_one();
        }
    }
}

// Under the lock.
void RowWriterPrivate::rethrowError() {
    if (error) {
        std::rethrow_exception(error);
    }
}

RowWriter::RowWriter(db::Connection& connection, const QString& statement, Bind bind)
    : d(std::make_unique<RowWriterPrivate>(connection, statement, std::move(bind))) {
    d->thread = std::thread([p = d.get()] { p->run(); });
}

RowWriter::RowWriter(db::Connection& connection, const QString& statement, Bind bind,
                     const QString& then, Bind bindThen)
    : d(std::make_unique<RowWriterPrivate>(connection, statement, std::move(bind))) {
    // Must be set before the thread starts, as run() reads `then` without the lock.
    d->then.emplace(connection, then);
    d->bindThen = std::move(bindThen);
    d->thread = std::thread([p = d.get()] { p->run(); });
}

RowWriter::~RowWriter() {
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stop = true;
    }
    d->writerCanGo.notify_one();
    // The thread uses *d through a plain pointer, so it must end before `d` is freed.
    d->thread.join();
}

// With queued = 300 and stored = 44 the ring is full; the writer wakes the caller at stored = 172,
// and the place is 300 % 256 = 44. Without a queue() in between, a second call returns the same
// place.
int RowWriter::next() {
    std::unique_lock<std::mutex> lock(d->mutex);
    d->rethrowError();
    if (d->queued - d->stored == kWaiting) {
        if (d->writerWaits) {
            d->writerCanGo.notify_one();
        }
        d->callerWaits = true;
        d->callerCanGo.wait(lock, [&] { return d->queued - d->stored < kWaiting || d->error; });
        d->callerWaits = false;
        d->rethrowError();
    }
    return int(d->queued % kWaiting);
}

void RowWriter::queue() {
    std::lock_guard<std::mutex> lock(d->mutex);
    ++d->queued;
    // Fewer than 128 rows may stay unstored while the writer sleeps; finish() wakes it for such a
    // remainder.
    if (d->writerWaits && d->queued - d->stored >= kWakeWriter) {
        d->writerCanGo.notify_one();
    }
}

void RowWriter::finish() {
    std::unique_lock<std::mutex> lock(d->mutex);
    d->finishing = true;
    d->writerCanGo.notify_one();
    d->callerWaits = true;
    d->callerCanGo.wait(lock, [&] { return d->stored == d->queued || d->error; });
    d->callerWaits = false;
    d->rethrowError();
}

}  // namespace dbtool
