#include "ReadAhead.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vcard {

namespace {

// Text a card holds, as it counts against the bound of what waits.
qsizetype textBytes(const Card& card) {
    qsizetype bytes = 0;
    for (const Property& p : card.properties) {
        bytes += qsizetype(sizeof(Property)) + 2 * p.value.size();
    }
    return bytes;
}

// A card handed back is refilled by the reader, keeping the room of its properties; a large
// one is let go instead, so that no photo outlives its card.
constexpr qsizetype kMaxSpareBytes = qsizetype(64) << 10;

// A waiting caller is woken for a few cards at once, a blocked reader once half the room is
// free again: the threads meet a few times per hundred cards, not at every one.
constexpr std::size_t kWakeCaller = 8;

}  // namespace

class ReadAheadPrivate {
public:
    struct Waiting {
        Card card;
        qsizetype bytes = 0;
    };

    QIODevice* device = nullptr;
    qsizetype maxLine = 0;
    qsizetype maxCard = 0;

    std::mutex mutex;
    std::condition_variable readerCanGo;
    std::condition_variable callerCanGo;
    std::deque<Waiting> waiting;
    qsizetype waitingBytes = 0;
    std::vector<Card> spare;
    bool readerBlocked = false;
    bool callerBlocked = false;
    bool stop = false;
    bool done = false;
    std::exception_ptr error;
    // Written by the reader before `done`, read by the caller after it.
    bool sawCard = false;
    Problems problems;
    QString deviceError;

    std::thread thread;

    bool full() const {
        return waiting.size() >= std::size_t(ReadAhead::kMaxWaitingCards) ||
               (!waiting.empty() && waitingBytes >= ReadAhead::kMaxWaitingBytes);
    }
    bool halfFree() const {
        return waiting.empty() || (waiting.size() <= std::size_t(ReadAhead::kMaxWaitingCards / 2) &&
                                   waitingBytes < ReadAhead::kMaxWaitingBytes / 2);
    }

    void run();
    Card spareCard();
};

Card ReadAheadPrivate::spareCard() {
    std::lock_guard<std::mutex> lock(mutex);
    if (spare.empty()) {
        return Card();
    }
    Card card = std::move(spare.back());
    spare.pop_back();
    return card;
}

void ReadAheadPrivate::run() {
    try {
        CardReader reader(device);
        if (maxLine > 0 || maxCard > 0) {
            reader.setLimits(maxLine > 0 ? maxLine : CardReader::kMaxLineBytes,
                             maxCard > 0 ? maxCard : CardReader::kMaxCardBytes);
        }
        for (;;) {
            Card card = spareCard();
            if (!reader.next(card)) {
                break;
            }
            const qsizetype bytes = textBytes(card);
            std::unique_lock<std::mutex> lock(mutex);
            if (full() && !stop) {
                if (callerBlocked) {
                    callerCanGo.notify_one();
                }
                readerBlocked = true;
                readerCanGo.wait(lock, [&] { return stop || !full(); });
                readerBlocked = false;
            }
            if (stop) {
                return;
            }
            waiting.push_back({std::move(card), bytes});
            waitingBytes += bytes;
            if (callerBlocked && waiting.size() >= kWakeCaller) {
                callerCanGo.notify_one();
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        sawCard = reader.sawCard();
        problems = reader.problems();
        deviceError = reader.deviceError();
        done = true;
        callerCanGo.notify_one();
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        error = std::current_exception();
        done = true;
        callerCanGo.notify_one();
    }
}

ReadAhead::ReadAhead(QIODevice* device, qsizetype maxLineBytes, qsizetype maxCardBytes)
    : d(std::make_unique<ReadAheadPrivate>()) {
    d->device = device;
    d->maxLine = maxLineBytes;
    d->maxCard = maxCardBytes;
    d->thread = std::thread([p = d.get()] { p->run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stop = true;
    }
    d->readerCanGo.notify_one();
    d->thread.join();
}

bool ReadAhead::next(Card& card) {
    // Declared before the lock, so that a card let go is freed after it is released.
    Card handedBack;
    std::unique_lock<std::mutex> lock(d->mutex);
    if (d->waiting.empty() && !d->done) {
        if (d->readerBlocked) {
            d->readerCanGo.notify_one();
        }
        d->callerBlocked = true;
        d->callerCanGo.wait(lock, [&] { return !d->waiting.empty() || d->done; });
        d->callerBlocked = false;
    }
    if (d->waiting.empty()) {
        if (d->error) {
            std::exception_ptr error;
            std::swap(error, d->error);
            std::rethrow_exception(error);
        }
        return false;
    }
    ReadAheadPrivate::Waiting& first = d->waiting.front();
    d->waitingBytes -= first.bytes;
    std::swap(card, first.card);
    handedBack = std::move(first.card);
    d->waiting.pop_front();
    if (d->readerBlocked && d->halfFree()) {
        d->readerCanGo.notify_one();
    }
    if (d->spare.size() < std::size_t(kMaxWaitingCards) &&
        textBytes(handedBack) <= kMaxSpareBytes) {
        d->spare.push_back(std::move(handedBack));
    }
    return true;
}

bool ReadAhead::sawCard() const {
    return d->sawCard;
}

const Problems& ReadAhead::problems() const {
    return d->problems;
}

QString ReadAhead::deviceError() const {
    return d->deviceError;
}

}  // namespace vcard
