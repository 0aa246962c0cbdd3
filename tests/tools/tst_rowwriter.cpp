#include "RowWriter.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <optional>
#include <utility>

using dbtool::RowWriter;

namespace {

void run(db::Connection& connection, const QString& sql) {
    db::Command(connection, sql).Execute();
}

// A table of numbered rows in a new file; rows numbered `refused` are turned away by the
// engine, as a full disk or a constraint would turn a row away.
struct Fixture {
    QTemporaryDir dir;
    db::Connection connection;

    explicit Fixture(int refused = -1) {
        // The connection opens existing files only; an empty one is a new database.
        QFile file(dir.filePath(QStringLiteral("rows")));
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot make the database file");
        }
        file.close();
        connection.Open(file.fileName());
        run(connection, QStringLiteral("create table rows (n integer, text text)"));
        run(connection, QStringLiteral("create trigger refuse before insert on rows when new.n = "
                                       "%1 begin select raise(abort, 'abgelehnt'); end")
                            .arg(refused));
        run(connection, QStringLiteral("begin immediate"));
    }

    // The numbers stored, in the order of their rows.
    QList<int> stored() {
        QList<int> numbers;
        db::Recordset rs;
        rs.Open(QStringLiteral("select n, text from rows order by rowid"), connection);
        while (!rs.Eof()) {
            if (rs.Fields(1).toString() != QStringLiteral("Zeile %1").arg(rs.Fields(0).toInt())) {
                return {-1};  // a text bound to the wrong row
            }
            numbers += rs.Fields(0).toInt();
            rs.MoveNext();
        }
        return numbers;
    }
};

QString insertSql() {
    return QStringLiteral("insert into rows (n, text) values (?, ?)");
}

// The caller's places, bound by the writer's thread.
struct Rows {
    std::array<std::pair<int, QString>, RowWriter::kWaiting> places;

    RowWriter::Bind bind() {
        return [this](int place, db::Command& c) {
            c.addInteger(places[size_t(place)].first);
            c.addText(places[size_t(place)].second);
        };
    }
    void queue(RowWriter& writer, int n) {
        places[size_t(writer.next())] = {n, QStringLiteral("Zeile %1").arg(n)};
        writer.queue();
    }
};

QList<int> upTo(int count) {
    QList<int> numbers;
    for (int i = 0; i < count; ++i) numbers += i;
    return numbers;
}

}  // namespace

class TestRowWriter : public QObject {
    Q_OBJECT

private slots:
    void storesEveryRowInOrder_data();
    void storesEveryRowInOrder();
    void refusedRowStopsTheRest_data();
    void refusedRowStopsTheRest();
    void goneBeforeFinishLeavesConnectionUsable();
};

void TestRowWriter::storesEveryRowInOrder_data() {
    QTest::addColumn<int>("rows");
    // Around the number of places, where the caller waits for the writer.
    for (const int n :
         {0, 1, RowWriter::kWaiting - 1, RowWriter::kWaiting, RowWriter::kWaiting + 1, 20000}) {
        QTest::addRow("%d", n) << n;
    }
}

void TestRowWriter::storesEveryRowInOrder() {
    QFETCH(int, rows);
    Fixture f;
    {
        Rows places;
        RowWriter writer(f.connection, insertSql(), places.bind());
        for (int i = 0; i < rows; ++i) places.queue(writer, i);
        writer.finish();
    }
    QCOMPARE(f.stored(), upTo(rows));
    run(f.connection, QStringLiteral("commit"));
}

void TestRowWriter::refusedRowStopsTheRest_data() {
    QTest::addColumn<int>("refused");
    QTest::addColumn<int>("rows");
    QTest::newRow("the first row") << 0 << 10;
    QTest::newRow("amid a long run") << 3000 << 20000;
    QTest::newRow("the last row") << 9999 << 10000;
}

void TestRowWriter::refusedRowStopsTheRest() {
    QFETCH(int, refused);
    QFETCH(int, rows);
    Fixture f(refused);
    std::optional<QString> error;
    int queued = 0;
    {
        Rows places;
        RowWriter writer(f.connection, insertSql(), places.bind());
        try {
            for (; queued < rows; ++queued) places.queue(writer, queued);
            writer.finish();
        } catch (const db::Error& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    QVERIFY(error.has_value());
    QVERIFY2(error->contains(QStringLiteral("abgelehnt")), qPrintable(*error));
    // The rows before it are stored (for the caller to keep or roll back), none after it, and
    // the caller learns of it within the places that wait.
    QCOMPARE(f.stored(), upTo(refused));
    QVERIFY(queued <= refused + RowWriter::kWaiting + 1);
    run(f.connection, QStringLiteral("rollback"));
    QCOMPARE(f.stored(), QList<int>());
}

void TestRowWriter::goneBeforeFinishLeavesConnectionUsable() {
    Fixture f;
    {
        Rows places;
        RowWriter writer(f.connection, insertSql(), places.bind());
        for (int i = 0; i < 5000; ++i) places.queue(writer, i);
    }  // as when the caller's next card throws: the rows waiting are dropped
    const QList<int> stored = f.stored();
    QCOMPARE(stored, upTo(int(stored.size())));
    QVERIFY(stored.size() >= 5000 - RowWriter::kWaiting);
    run(f.connection, QStringLiteral("rollback"));
    run(f.connection, QStringLiteral("insert into rows (n, text) values (1, 'Zeile 1')"));
    QCOMPARE(f.stored(), QList<int>{1});
}

VM_TEST_CLASS(TestRowWriter)
#include "tst_rowwriter.moc"
