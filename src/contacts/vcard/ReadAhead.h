#pragma once

#include "Vcard.h"

#include <memory>

class QIODevice;

namespace vcard {

class ReadAheadPrivate;

// A CardReader on a thread of its own that reads a few cards ahead of the caller, so that
// reading a file and storing its cards overlap. What waits for the caller is bounded in cards
// and in bytes, so memory stays bounded as with CardReader. The device is used by the
// reader's thread from construction until next() has returned false or the object is gone;
// the caller must not touch it in between.
class ReadAhead {
public:
    static constexpr int kMaxWaitingCards = 64;
    // Text of the cards waiting; one card is always let through, however large.
    static constexpr qsizetype kMaxWaitingBytes = qsizetype(8) << 20;

    // Limits as CardReader::setLimits, set before the first card is read; 0 keeps the default.
    explicit ReadAhead(QIODevice* device, qsizetype maxLineBytes = 0, qsizetype maxCardBytes = 0);
    // Stops the reader after the card it is reading.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next complete card, in file order; false at the end of the input. Rethrows what the
    // reader threw (it throws nothing on bad input, but may run out of memory) at the point
    // in the file where it happened.
    bool next(Card& card);
    // As CardReader's, once next() has returned false.
    bool sawCard() const;
    const Problems& problems() const;
    QString deviceError() const;

private:
    std::unique_ptr<ReadAheadPrivate> d;
};

}  // namespace vcard
