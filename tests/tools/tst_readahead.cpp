#include "contacts/vcard/ReadAhead.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <stdexcept>

namespace {

QByteArray card(int i, const QByteArray& lines = QByteArray()) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Karte" + QByteArray::number(i) + ";Anna;;;\r\n" +
           lines + "END:VCARD\r\n";
}

QByteArray cards(int count, const QByteArray& lines = QByteArray()) {
    QByteArray data;
    for (int i = 0; i < count; ++i) data += card(i, lines);
    return data;
}

// Every part of a card as one text, so that two readings compare in one step.
QString described(const vcard::Card& c) {
    QString text = QString::number(c.line) + QLatin1Char(' ') + c.version;
    for (const vcard::Property& p : c.properties) {
        text += QStringLiteral("\n%1 %2.%3").arg(p.line).arg(p.group, p.name);
        for (const vcard::Parameter& param : p.parameters) {
            text += QLatin1Char(';') + param.name + QLatin1Char('=') +
                    param.values.join(QLatin1Char(','));
        }
        text += QLatin1Char(':') + p.value;
    }
    return text;
}

QString described(const vcard::LineList& list) {
    QStringList lines;
    for (const int line : list.first()) lines += QString::number(line);
    return QString::number(list.count()) + QLatin1Char('/') + lines.join(QLatin1Char(','));
}

QString described(const vcard::Problems& p) {
    return described(p.skippedLines) + QLatin1Char(' ') + described(p.skippedCards) +
           QLatin1Char(' ') + described(p.tooLargeCards) + QLatin1Char(' ') +
           described(p.windows1252);
}

// Hands out its bytes in small pieces, counting them where another thread can read the
// count; after `failAfter` bytes the next read throws, as one that runs out of memory would.
class CountingDevice : public QIODevice {
public:
    explicit CountingDevice(QByteArray data, qint64 failAfter = -1)
        : m_data(std::move(data)), m_failAfter(failAfter) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 served() const { return m_served.load(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* into, qint64 max) override {
        const qint64 at = m_served.load();
        if (m_failAfter >= 0 && at >= m_failAfter) {
            throw std::runtime_error("read failed");
        }
        const qint64 end =
            m_failAfter >= 0 ? std::min<qint64>(m_failAfter, m_data.size()) : qint64(m_data.size());
        const qint64 n = std::min<qint64>({max, end - at, 4096});
        std::memcpy(into, m_data.constData() + at, size_t(n));
        m_served.store(at + n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_failAfter;
    std::atomic<qint64> m_served{0};
};

}  // namespace

class TestReadAhead : public QObject {
    Q_OBJECT

private slots:
    void givesWhatTheReaderGives_data();
    void givesWhatTheReaderGives();
    void readsOnlyBoundedlyAheadAndStopsWhenGone();
    void readerFailureReachesCallerAfterTheCardsBefore();
};

void TestReadAhead::givesWhatTheReaderGives_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qsizetype>("maxLine");  // 0: the reader's own limits
    QTest::addColumn<qsizetype>("maxCard");

    QTest::newRow("no input") << QByteArray() << qsizetype(0) << qsizetype(0);
    QTest::newRow("no vCard") << QByteArray("Hallo\r\nWelt\r\n") << qsizetype(0) << qsizetype(0);
    QTest::newRow("one card") << card(1) << qsizetype(0) << qsizetype(0);
    // More than can wait at a time, in cards and in bytes, so the reader blocks and goes on.
    QTest::newRow("many small cards")
        << cards(5000, "TEL;TYPE=HOME,VOICE:0711 123\r\nNOTE:gefaltet\r\n  weiter\r\n")
        << qsizetype(0) << qsizetype(0);
    QTest::newRow("large cards") << cards(12, "NOTE:" + QByteArray(1 << 20, 'x') + "\r\n")
                                 << qsizetype(0) << qsizetype(0);
    QTest::newRow("damaged") << card(1) + "# Kommentar\r\nBEGIN:VCARD\r\nN:Offen\r\n" + card(2) +
                                    "ohne Doppelpunkt\r\n" + card(3, "NOTE:M\xFCller\r\n") +
                                    "BEGIN:VCARD\r\nN:Ohne Ende\r\n"
                             << qsizetype(0) << qsizetype(0);
    QTest::newRow("lowered limits")
        << card(1) + card(2, "NOTE:" + QByteArray(2000, 'x') + "\r\n") +
               card(3, ("NOTE:" + QByteArray(900, 'y') + "\r\n").repeated(20)) + card(4)
        << qsizetype(1000) << qsizetype(10000);
}

void TestReadAhead::givesWhatTheReaderGives() {
    QFETCH(QByteArray, data);
    QFETCH(qsizetype, maxLine);
    QFETCH(qsizetype, maxCard);

    QBuffer plainDevice(&data);
    QVERIFY(plainDevice.open(QIODevice::ReadOnly));
    vcard::CardReader plain(&plainDevice);
    if (maxLine > 0) {
        plain.setLimits(maxLine, maxCard);
    }
    QStringList expected;
    vcard::Card c;
    while (plain.next(c)) expected += described(c);

    CountingDevice device(data);
    vcard::ReadAhead ahead(&device, maxLine, maxCard);
    QStringList read;
    // The caller's card keeps what it held before: every card must replace it whole.
    vcard::Card reused;
    while (ahead.next(reused)) {
        read += described(reused);
        reused.properties.append(vcard::Property());
        reused.version = QStringLiteral("verändert");
    }
    QCOMPARE(read.size(), expected.size());
    QCOMPARE(read, expected);
    QVERIFY(!ahead.next(reused));  // the end stays the end
    QCOMPARE(described(ahead.problems()), described(plain.problems()));
    QCOMPARE(ahead.sawCard(), plain.sawCard());
    QCOMPARE(ahead.deviceError(), plain.deviceError());
    QCOMPARE(device.served(), qint64(data.size()));
}

void TestReadAhead::readsOnlyBoundedlyAheadAndStopsWhenGone() {
    // 60 cards of 1 MiB of text each: far more than may wait.
    const QByteArray data = cards(60, "NOTE:" + QByteArray(1 << 20, 'x') + "\r\n");
    CountingDevice device(data);
    {
        vcard::ReadAhead ahead(&device);
        vcard::Card first;
        QVERIFY(ahead.next(first));
        QCOMPARE(first.properties.at(1).value, QStringLiteral("Karte0;Anna;;;"));
        // Until the reader has stopped reading ahead (or a generous while has passed).
        qint64 seen = -1;
        QElapsedTimer timer;
        timer.start();
        for (int quiet = 0; quiet < 5 && timer.elapsed() < 10000;) {
            QThread::msleep(50);
            const qint64 now = device.served();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
        // What waits is bounded by its text (a card's note counts twice as UTF-16), plus the
        // card the reader holds when it blocks and the caller's own.
        const qint64 bound = vcard::ReadAhead::kMaxWaitingBytes / 2 + 3 * ((1 << 20) + 1024);
        QVERIFY2(device.served() <= bound, qPrintable(QString::number(device.served())));
        QVERIFY(device.served() < data.size());
    }  // gone while its reader waits: this returns instead of hanging
    const qint64 stoppedAt = device.served();
    QThread::msleep(100);
    QCOMPARE(device.served(), stoppedAt);
}

void TestReadAhead::readerFailureReachesCallerAfterTheCardsBefore() {
    // The failing read comes inside the ninth card's first line (later than the reader's first
    // look at the input): the eighth card's END could still continue on that line, so seven
    // cards are complete.
    const QByteArray before = cards(8);
    CountingDevice device(before + card(8) + card(9), before.size() + 10);
    vcard::ReadAhead ahead(&device);
    vcard::Card c;
    QStringList names;
    bool failed = false;
    try {
        while (ahead.next(c)) names += c.properties.at(1).value;
    } catch (const std::runtime_error& e) {
        failed = QByteArray(e.what()) == "read failed";
    }
    QVERIFY(failed);
    QCOMPARE(names.size(), 7);
    QCOMPARE(names.first(), QStringLiteral("Karte0;Anna;;;"));
    QCOMPARE(names.last(), QStringLiteral("Karte6;Anna;;;"));
}

VM_TEST_CLASS(TestReadAhead)
#include "tst_readahead.moc"
