/*
 * Tests the db layer against real database files: opening and closing, reading rows, binding
 * parameters, the text functions added to the engine, and locks between connections. Before each
 * test, and each row of a data-driven one, init() builds a fresh two-row table in a temporary
 * directory and opens m_conn on it; cleanup() closes and deletes it again. Tests therefore change
 * the table freely and count on its known start. Failures are expected as thrown db::Error
 * objects, caught by EXPECT_DB_ERROR, whose code and message are then compared. The lock tests
 * open further connections to the same file, two of them in a second thread.
 */
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Runs the callable and returns the db::Error it throws; fails the test when it throws
// nothing.
#define EXPECT_DB_ERROR(statement, error)                     \
    do {                                                      \
        bool thrown_ = false;                                 \
        try {                                                 \
            statement;                                        \
        } catch (const db::Error& e) {                        \
            thrown_ = true;                                   \
            error = e;                                        \
        }                                                     \
        QVERIFY2(thrown_, "expected db::Error: " #statement); \
    } while (false)

// Reads the current row by position, leaving the row set where it is, so that a whole row can be
// compared with one expected list.
QVariantList row(db::Recordset& rs) {
    QVariantList values;
    for (int i = 0; i < rs.fieldCount(); ++i) {
        values << rs.Fields(i).Value();
    }
    return values;
}

}  // namespace

// Qt Test runs the private slots as tests, except init() and cleanup(), which it calls around each
// of them, and the slots ending in _data, which supply the rows for the test of the same name.
class DbTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void waitingWriterGetsInBetweenPieces();

    void openStateClose();
    void openTwiceFails();
    void openDoesNotCreate();
    void readOnlyOpenReadsButNeverWrites();
    void readsFieldsByNameAndPosition();
    void nullReadsAsEmptyText();
    void toIntConversion_data();
    void toIntConversion();
    void readingWithoutCurrentRowFails();
    void emptyResultStartsAtEof();
    void twoStepOpen();

    void valuesRoundTripAsBoundText_data();
    void valuesRoundTripAsBoundText();
    void commandParametersInOrderAndByName();
    void commandRunsOverRowsOfMixedValues();
    void commandBindsValuesOfEveryKindInOrder();
    void commandRunsAgainWithChangedValues();
    void parameterMistakesFail_data();
    void parameterMistakesFail();
    void secondStatementIsRefused();
    void rejectedStatementCarriesEngineMessage();

    void casefold_data();
    void casefold();
    void casefoldKeepsNull();
    void casefoldEq_data();
    void casefoldEq();
    void casefoldPrefix_data();
    void casefoldPrefix();
    void casefoldComparisonsOfNull_data();
    void casefoldComparisonsOfNull();
    void casefoldComparisonsOverRows();
    void readtextIsWhatAFieldReads_data();
    void readtextIsWhatAFieldReads();
    void fieldKeepsEveryStoredCharacter_data();
    void fieldKeepsEveryStoredCharacter();

    void closedConnectionCutsOffRowSet();
    void reopenedConnectionServesOldCommand();
    void nestedRowSetsOfSameStatement();

    void writeWhileLockedFailsAfterTimeout();
    void readWhileExclusiveLockFailsAfterTimeout();
    void lockReleasedWithinTimeoutIsWaitedFor();

private:
    // The file lies in the current test's own directory, so a name other than the default, such as
    // missing.db, is certain not to exist yet.
    QString path(const QString& name = QStringLiteral("test.db")) const {
        return m_dir->filePath(name);
    }
    void makeDatabase();

    // Held by pointer so that each test can get a new directory. Declared before m_conn, so the
    // connection is destroyed first and the file is closed before its directory goes.
    std::unique_ptr<QTemporaryDir> m_dir;
    db::Connection m_conn;
};

// makeDatabase() has to come before Open(), which does not create a file. The timeout is set back
// because m_conn is the same object in all tests and the lock tests shorten it.
void DbTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    makeDatabase();
    m_conn.setBusyTimeout(db::Connection::DefaultBusyTimeoutMs);
    m_conn.Open(path());
}

// Closes before deleting, since some platforms refuse to remove a file that is still open.
void DbTest::cleanup() {
    m_conn.Close();
    m_dir.reset();
}

// Leaves row 1 as ("Jürgen", 7) and row 2 as (NULL, NULL), the ids given by the engine. Many tests
// depend on these ids and on the count of 2, so another row here changes their expected numbers.
// Uses a connection of its own, which closes at the end of the function.
void DbTest::makeDatabase() {
    db::Connection c;
    c.Open(path(), db::OpenMode::Create);
    db::Command(c, "create table t (id integer primary key, name text, n integer)").Execute();
    db::Command insert(c, "insert into t (name, n) values (?, ?)");
    insert.addParameter(QStringLiteral("Jürgen")).addParameter(7);
    insert.Execute();
    // addParameter() appends, so without this the second run would have four values for two
    // placeholders.
    insert.clearParameters();
    // An invalid QVariant is bound as NULL.
    insert.addParameter(QVariant()).addParameter(QVariant());
    insert.Execute();
}

// Also covers that path() reports the absolute path and that a closed connection refuses commands.
void DbTest::openStateClose() {
    QCOMPARE(m_conn.State(), db::StateOpen);
    QCOMPARE(m_conn.path(), QFileInfo(path()).absoluteFilePath());
    m_conn.Close();
    QCOMPARE(m_conn.State(), db::StateClosed);
    m_conn.Close();  // closing twice is harmless
    QCOMPARE(m_conn.State(), db::StateClosed);
    // A start value for the macro to assign to; the caught error replaces it.
    db::Error error(0, {}, {});
    // Constructor and Execute() both stand inside the macro, so the check holds whichever of them
    // throws.
    EXPECT_DB_ERROR(db::Command(m_conn, "delete from t").Execute(), error);
    QCOMPARE(error.code(), int(db::Error::Misuse));
}

// Opening an open connection is an error even for the same file, and it must not close or replace
// the existing opening.
void DbTest::openTwiceFails() {
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(m_conn.Open(path()), error);
    QCOMPARE(error.code(), int(db::Error::Misuse));
    QCOMPARE(m_conn.State(), db::StateOpen);  // the first opening stands
}

// Creating a file takes OpenMode::Create. With the default mode a mistyped path must fail and
// leave no empty database behind, hence the check for the file at the end.
void DbTest::openDoesNotCreate() {
    db::Connection c;
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(c.Open(path("missing.db")), error);
    QCOMPARE(error.code(), int(db::Error::CantOpen));
    QCOMPARE(error.message(), QStringLiteral("unable to open database file"));
    // The error names the file by its absolute path, and what() includes it, so that a log line
    // alone tells which database was meant.
    QCOMPARE(error.path(), QFileInfo(path("missing.db")).absoluteFilePath());
    QVERIFY(QString::fromStdString(error.what()).contains(error.path()));
    QCOMPARE(c.State(), db::StateClosed);
    QVERIFY(!QFile::exists(path("missing.db")));
}

// Umlauts are read through this connection as well, while the engine itself rejects the delete
// with the ReadOnly code. A missing file is not created in this mode either.
void DbTest::readOnlyOpenReadsButNeverWrites() {
    db::Connection reader;
    reader.Open(path(), db::OpenMode::ReadOnly);
    db::Recordset rs;
    rs.Open("select name from t where n = 7", reader);
    QCOMPARE(rs.Fields(0).toString(), QStringLiteral("Jürgen"));
    rs.Close();
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(db::Command(reader, "delete from t").Execute(), error);
    QCOMPARE(error.code(), int(db::Error::ReadOnly));

    db::Connection missing;
    EXPECT_DB_ERROR(missing.Open(path("missing.db"), db::OpenMode::ReadOnly), error);
    QCOMPARE(error.code(), int(db::Error::CantOpen));
    QVERIFY(!QFile::exists(path("missing.db")));
}

// Column names are found regardless of case: "NAME" gives index 1. The integer 7 can be read as a
// number or as the text "7".
void DbTest::readsFieldsByNameAndPosition() {
    db::Recordset rs;
    rs.Open("select id, name, n from t order by id", m_conn);
    QCOMPARE(rs.State(), db::StateOpen);
    QVERIFY(!rs.Eof());
    QCOMPARE(rs.fieldCount(), 3);
    QCOMPARE(rs.fieldIndex("NAME"), 1);
    QCOMPARE(rs.Fields("name").toString(), QStringLiteral("Jürgen"));
    QCOMPARE(rs.Fields(1).toString(), QStringLiteral("Jürgen"));
    QCOMPARE(rs.Fields(1).name(), QStringLiteral("name"));
    QCOMPARE(rs.Fields("n").toInt(), 7);
    QCOMPARE(rs.Fields(2).toString(), QStringLiteral("7"));
    QCOMPARE(rs.Fields(0).toInt(), 1);
    rs.MoveNext();
    QVERIFY(!rs.Eof());
    QCOMPARE(rs.Fields(0).toInt(), 2);
    // Moving on from the last row is allowed and leads to Eof; moving on from there is the error
    // that readingWithoutCurrentRowFails checks.
    rs.MoveNext();
    QVERIFY(rs.Eof());
    rs.Close();
    QCOMPARE(rs.State(), db::StateClosed);

    db::Error error(0, {}, {});
    rs.Open("select id from t", m_conn);
    // Asking for an unknown name throws without any value being read.
    EXPECT_DB_ERROR(rs.Fields("nosuchcolumn"), error);
    QCOMPARE(error.code(), int(db::Error::Range));
    // The row set has one column, so position 1 is the first one outside. The macro covers both
    // calls; which of the two throws is left open.
    EXPECT_DB_ERROR(rs.Fields(1).toString(), error);
    QCOMPARE(error.code(), int(db::Error::Range));
}

// Row 2 holds NULL in both columns. As text it reads as empty, and only isNull() or an invalid
// Value() tells it from a stored empty text.
void DbTest::nullReadsAsEmptyText() {
    db::Recordset rs;
    rs.Open("select name, n from t where id = 2", m_conn);
    QVERIFY(rs.Fields("name").isNull());
    QCOMPARE(rs.Fields("name").toString(), QString(""));
    QVERIFY(!rs.Fields("name").Value().isValid());
    rs.Close();

    rs.Open("select name from t where id = 1", m_conn);
    QVERIFY(!rs.Fields("name").isNull());
}

// The expression is put into the select as SQL. The limits are tried on both sides: 2147483647
// converts, while 2147483648 must fail instead of wrapping round to a negative number.
void DbTest::toIntConversion_data() {
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("integer") << "42" << true << 42;
    QTest::newRow("negative") << "-17" << true << -17;
    QTest::newRow("largest 32-bit") << "2147483647" << true << 2147483647;
    // 2147483648 does not fit an int, so the literal is written as a long long and narrowed after
    // the minus sign is applied.
    QTest::newRow("smallest 32-bit") << "-2147483648" << true << int(-2147483648LL);
    // Text counts as a number when it holds one, blanks around it included.
    QTest::newRow("number as text") << "' 12 '" << true << 12;
    QTest::newRow("beyond 32 bits") << "2147483648" << false << 0;
    QTest::newRow("below 32 bits") << "-2147483649" << false << 0;
    QTest::newRow("NULL") << "null" << false << 0;
    QTest::newRow("words") << "'zwölf'" << false << 0;
}

void DbTest::toIntConversion() {
    QFETCH(QString, expression);
    QFETCH(bool, ok);
    QFETCH(int, value);
    db::Recordset rs;
    rs.Open("select " + expression + " as v", m_conn);
    if (ok) {
        QCOMPARE(rs.Fields("v").toInt(), value);
    } else {
        db::Error error(0, {}, {});
        EXPECT_DB_ERROR(rs.Fields("v").toInt(), error);
        // Two codes are accepted, as the failing rows mix numbers that are too large with values
        // that are no number at all.
        QVERIFY(error.code() == db::Error::Mismatch || error.code() == db::Error::Range);
        QVERIFY(error.message().contains("v"));
    }
}

// Goes through the three states without a row: never opened, past the last row, and closed again.
void DbTest::readingWithoutCurrentRowFails() {
    db::Recordset rs;
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(rs.Eof(), error);  // never opened
    QCOMPARE(error.code(), int(db::Error::Misuse));

    rs.Open("select name from t", m_conn);
    // The table has two rows, so two moves reach the end.
    rs.MoveNext();
    rs.MoveNext();
    QVERIFY(rs.Eof());
    EXPECT_DB_ERROR(rs.Fields("name").toString(), error);
    QCOMPARE(error.code(), int(db::Error::Misuse));
    // A loop that forgets to test Eof() thus gets an error and does not run on silently.
    EXPECT_DB_ERROR(rs.MoveNext(), error);
    QCOMPARE(error.code(), int(db::Error::Misuse));
    rs.Close();
    EXPECT_DB_ERROR(rs.Eof(), error);
}

// The columns are known from the statement itself, so fieldCount() is 3 although no row was found.
// The value 99 is bound to the question mark.
void DbTest::emptyResultStartsAtEof() {
    db::Recordset rs;
    rs.Open("select * from t where id = ?", m_conn, {99});
    QVERIFY(rs.Eof());
    QCOMPARE(rs.fieldCount(), 3);
}

void DbTest::twoStepOpen() {
    // The way the category list opens its row set.
    db::Recordset rs;
    rs.setActiveConnection(m_conn);
    rs.setSource("select * from t order by 1");
    rs.Open();
    QCOMPARE(rs.Fields(0).toInt(), 1);
    QCOMPARE(rs.Fields(1).toString(), QStringLiteral("Jürgen"));
    db::Error error(0, {}, {});
    // The refused Open() must not have touched the source or the current row, which the next lines
    // compare.
    EXPECT_DB_ERROR(rs.Open("select 2", m_conn), error);  // an open row set stays as it is
    QCOMPARE(error.code(), int(db::Error::Misuse));
    QCOMPARE(rs.Source(), QStringLiteral("select * from t order by 1"));
    QCOMPARE(rs.Fields(1).toString(), QStringLiteral("Jürgen"));
    rs.Close();

    // A source without a connection is a mistake in the calling code and is reported as Misuse.
    db::Recordset unconnected;
    unconnected.setSource("select 1");
    EXPECT_DB_ERROR(unconnected.Open(), error);
    QCOMPARE(error.code(), int(db::Error::Misuse));
}

// Texts that break when a value is pasted into the statement, followed by texts aimed at the
// conversion to UTF-8, where the place of the first non-ASCII unit matters.
void DbTest::valuesRoundTripAsBoundText_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("apostrophe") << "O'Brien";
    QTest::newRow("quotation marks") << "Der \"Chef\" „Müller“";
    QTest::newRow("statement text") << "x'); drop table t; --";
    QTest::newRow("percent and underscore") << "100% _sicher_";
    QTest::newRow("umlauts and sharp s") << "Äöüß ẞ €";
    QTest::newRow("line breaks") << "erste Zeile\r\nzweite Zeile";
    QTest::newRow("empty") << "";
    QTest::newRow("question mark and colon") << "? :name @x $y";
    // ASCII is copied in steps of four units; anything else from where it starts.
    QTest::newRow("ASCII, four units") << "abcd";
    // Two full steps of four and a rest of three.
    QTest::newRow("ASCII, eleven units") << "abcdefghijk";
    QTest::newRow("umlaut after four units") << "abcdä";
    // The umlaut is the seventh unit, so it falls inside the second step with plain letters before
    // it.
    QTest::newRow("umlaut in the second step") << "abcdefä ok";
    QTest::newRow("umlaut first") << "äbcdefgh";
    // U+007F is the last character that takes one byte in UTF-8, U+0080 the first that takes two.
    QTest::newRow("last ASCII and first other unit") << QString::fromUtf16(u"\u007F\u0080\u007F");
    // The character takes two UTF-16 units, the fourth and fifth here, so the first step of four
    // ends in the middle of the pair.
    QTest::newRow("surrogate pair") << QString::fromUtf16(u"abc\U0001F600defg");
    QTest::newRow("control characters") << QString::fromUtf16(u"\u0001\u001F\tx");
}

// Stores the same text twice, with n = 1 through addParameter() and n = 2 through addText(), and
// expects no difference between the two rows.
void DbTest::valuesRoundTripAsBoundText() {
    QFETCH(QString, value);
    db::Command insert(m_conn, "insert into t (name, n) values (?, 1)");
    insert.addParameter(value);
    QCOMPARE(insert.Execute(), 1);
    // The same text added as a view, without a QVariant.
    db::Command direct(m_conn, "insert into t (name, n) values (?, ?)");
    direct.addText(value).addInteger(2);
    QCOMPARE(direct.Execute(), 1);

    db::Recordset rs;
    // The value is bound here too, so finding both rows shows that stored and searched text agree.
    // The rows from makeDatabase() have other names and do not appear.
    rs.Open("select name, typeof(name), n from t where name = ? order by n", m_conn, {value});
    for (int n = 1; n <= 2; ++n) {
        QVERIFY(!rs.Eof());
        QCOMPARE(rs.Fields(0).toString(), value);
        QCOMPARE(rs.Fields(1).toString(), QStringLiteral("text"));  // "" stays text, not NULL
        QCOMPARE(rs.Fields(2).toInt(), n);
        rs.MoveNext();
    }
    QVERIFY(rs.Eof());
    rs.Close();
    // Byte for byte the UTF-8 of the text.
    rs.Open("select distinct hex(name) from t where n in (1, 2)", m_conn);
    // Both rows must give the same bytes, as distinct leaves a single line. "abcdä" for instance
    // is stored as 61626364C3A4.
    QCOMPARE(rs.Fields(0).toString(), QString::fromLatin1(value.toUtf8().toHex().toUpper()));
    rs.MoveNext();
    QVERIFY(rs.Eof());
    rs.Close();
    rs.Open("select count(*) from t", m_conn);
    // Two rows from the start and two inserted here; a statement hidden in the value did not run.
    QCOMPARE(rs.Fields(0).toInt(), 4);  // the table is still there
}

// Named values may be set with or without the colon and in another order than the statement uses
// them: id comes last there but is set first. Values for question marks go strictly by order.
void DbTest::commandParametersInOrderAndByName() {
    db::Command update(m_conn);
    update.setCommandText("update t set name = :name, n = :n where id = :id");
    QCOMPARE(update.CommandText(),
             QStringLiteral("update t set name = :name, n = :n where id = :id"));
    update.setParameter("id", 1).setParameter(":n", 3).setParameter("name", "Jörg");
    QCOMPARE(update.Execute(), 1);

    db::Command insert(m_conn, "insert into t (name, n) values (?, ?)");
    insert.addParameter("Käthe").addParameter(5);
    QCOMPARE(insert.Execute(), 1);

    db::Recordset rs;
    // The insert received id 3, the next after the two existing rows.
    rs.Open("select name, n from t where id in (1, 3) order by id", m_conn);
    QCOMPARE(row(rs), (QVariantList{"Jörg", 3}));
    rs.MoveNext();
    QCOMPARE(row(rs), (QVariantList{"Käthe", 5}));
}

// One command over many rows, as a bulk insert runs it: the texts of a row must not outlive
// it, and a longer row after short ones must not move the texts the engine reads.
void DbTest::commandRunsOverRowsOfMixedValues() {
    db::Command insert(m_conn, "insert into t (name, n) values (?, ?)");
    // 5000 umlauts of two bytes each and four letters make 10004 bytes, coming right after a row
    // of four, so storage sized for the short text has to grow.
    const QString longText = QString(5000, QChar(u'ä')) + QStringLiteral("Ende");
    const QString part = QStringLiteral("[Teil]");
    const QList<QPair<QString, int>> rows = {
        {"kurz", 10}, {longText, 11}, {"", 12}, {"Teil", 13}, {"wieder kurz", 14}};
    for (const auto& [text, n] : rows) {
        insert.clearParameters();
        // Passes a view into the middle of "[Teil]" with the closing bracket right behind it. Only
        // the view's length ends the text, so code that looked for a terminator would store
        // "Teil]".
        if (n == 13) {
            insert.addText(QStringView(part).mid(1, 4)).addParameter(n);
        } else if (n % 2 == 0) {
            // The even numbers 10, 12 and 14 take this way and 11 the one below, so both kinds of
            // text alternate within one command.
            insert.addText(text).addInteger(n);
        } else {
            insert.addParameter(text).addInteger(n);
        }
        QCOMPARE(insert.Execute(), 1);
    }
    db::Recordset rs;
    // The limit leaves out the starting rows, whose n is 7 and NULL.
    rs.Open("select name, typeof(name), n from t where n >= 10 order by n", m_conn);
    for (const auto& [text, n] : rows) {
        QVERIFY(!rs.Eof());
        QCOMPARE(rs.Fields(0).toString(), text);
        QCOMPARE(rs.Fields(1).toString(), QStringLiteral("text"));
        QCOMPARE(rs.Fields(2).toInt(), n);
        rs.MoveNext();
    }
    QVERIFY(rs.Eof());
}

// Texts, integers and other values each kept their own way, bound in the order added.
void DbTest::commandBindsValuesOfEveryKindInOrder() {
    // Six placeholders whose order shows in the result: the first three are joined to the name,
    // the last three become the digits of n. In the first round n is 1 + 10 * 2 + 100 * 3 = 321,
    // so swapped values would show as swapped digits.
    db::Command insert(m_conn,
                       "insert into t (name, n) values (? || ? || ?, ? + 10 * ? + 100 * ?)");
    for (int round = 0; round < 2; ++round) {
        // The second round reuses the command with text in the place where the first had a real
        // number; nothing of the earlier kind or value may remain.
        insert.clearParameters();
        insert.addParameter(QByteArray("a"))
            .addText(u"b")
            .addParameter(round == 0 ? QVariant(2.5) : QVariant(QStringLiteral("c")))
            .addParameter(1)
            .addInteger(2)
            .addParameter(qulonglong(3 + round));
        QCOMPARE(insert.Execute(), 1);
    }
    db::Recordset rs;
    rs.Open("select name, n from t where n >= 300 order by n", m_conn);
    // 2.5 is bound as a number and turned into text by the engine's joining operator.
    QCOMPARE(row(rs), (QVariantList{"ab2.5", 321}));
    rs.MoveNext();
    QCOMPARE(row(rs), (QVariantList{"abc", 421}));
    rs.MoveNext();
    QVERIFY(rs.Eof());
}

// The second run uses the value still set and finds nothing left to delete, so it reports 0
// changed rows.
void DbTest::commandRunsAgainWithChangedValues() {
    db::Command del(m_conn, "delete from t where id = :id");
    del.setParameter("id", 1);
    QCOMPARE(del.Execute(), 1);
    QCOMPARE(del.Execute(), 0);
    del.setParameter("id", 2);  // replaces the value
    QCOMPARE(del.Execute(), 1);
}

// Each name listed is set to "x" by the test. The rows cover too few values, too many, a name the
// statement lacks, and one placeholder filled twice.
void DbTest::parameterMistakesFail_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("positional");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("value missing")
        << "insert into t (name, n) values (?, ?)" << QVariantList{"a"} << QStringList{};
    QTest::newRow("value too many")
        << "insert into t (name) values (?)" << QVariantList{"a", "b"} << QStringList{};
    QTest::newRow("unknown name") << "insert into t (name) values (:name)" << QVariantList{}
                                  << QStringList{"nmae"};
    QTest::newRow("named one left out")
        << "insert into t (name, n) values (:name, :n)" << QVariantList{} << QStringList{"name"};
    // A named placeholder also has a position, so the value added in order and the one set by name
    // meet at the same place.
    QTest::newRow("both ways for one")
        << "insert into t (name) values (:name)" << QVariantList{"a"} << QStringList{"name"};
}

// The values are added outside the macro, so the mistakes have to be reported by Execute(), when
// the statement and its values are compared, and not earlier.
void DbTest::parameterMistakesFail() {
    QFETCH(QString, statement);
    QFETCH(QVariantList, positional);
    QFETCH(QStringList, names);
    db::Command cmd(m_conn, statement);
    for (const QVariant& v : positional) {
        cmd.addParameter(v);
    }
    for (const QString& name : names) {
        cmd.setParameter(name, "x");
    }
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(cmd.Execute(), error);
    QCOMPARE(error.code(), int(db::Error::Range));

    // Nothing was written, not even NULL.
    db::Recordset rs;
    // A missing value bound as NULL would have inserted a third row.
    rs.Open("select count(*) from t", m_conn);
    QCOMPARE(rs.Fields(0).toInt(), 2);
}

// The text is refused as a whole before anything runs: carrying out just the first delete would
// leave one row, both would leave none.
void DbTest::secondStatementIsRefused() {
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(db::Command(m_conn, "delete from t where id = 1; delete from t").Execute(),
                    error);
    QCOMPARE(error.code(), int(db::Error::Misuse));
    db::Recordset rs;
    rs.Open("select count(*) from t", m_conn);
    QCOMPARE(rs.Fields(0).toInt(), 2);
    rs.Close();
    // A trailing semicolon is no second statement.
    QCOMPARE(db::Command(m_conn, "delete from t where id = 1;\n").Execute(), 1);
}

// The engine's own message is passed on unchanged, together with the path of the database.
void DbTest::rejectedStatementCarriesEngineMessage() {
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(db::Command(m_conn, "insert into nosuch values (1)").Execute(), error);
    QCOMPARE(error.code(), int(db::Error::Generic));
    QCOMPARE(error.message(), QStringLiteral("no such table: nosuch"));
    QCOMPARE(error.path(), m_conn.path());

    db::Recordset rs;
    EXPECT_DB_ERROR(rs.Open("select nosuch from t", m_conn), error);
    QCOMPARE(error.message(), QStringLiteral("no such column: nosuch"));
    // A failed Open() leaves the row set closed, so it can be opened again.
    QCOMPARE(rs.State(), db::StateClosed);
}

// Folding makes upper and lower case equal but does not transcribe: an umlaut equals neither its
// plain letter nor the spelling with an added e.
void DbTest::casefold_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("ascii") << "hans MÜLLER"
                           << "Hans Müller" << true;
    QTest::newRow("umlauts") << "ÄÖÜ"
                             << "äöü" << true;
    QTest::newRow("capital sharp s") << "STRAẞE"
                                     << "straße" << true;
    QTest::newRow("accents") << "ÉLODIE"
                             << "élodie" << true;
    QTest::newRow("greek") << "ΣΟΦΊΑ"
                           << "σοφία" << true;
    QTest::newRow("different letters") << "Müller"
                                       << "Muller" << false;
    QTest::newRow("umlaut against two letters") << "Müller"
                                                << "Mueller" << false;
}

void DbTest::casefold() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    db::Recordset rs;
    // Numbered placeholders take one value each however often they appear, so two values serve
    // three uses.
    rs.Open("select casefold(?1) = casefold(?2), casefold(?1)", m_conn, {a, b});
    QCOMPARE(rs.Fields(0).toInt() == 1, equal);
    // The engine's function must give the same text as Qt's folding, so that comparisons in a
    // statement and in the program agree.
    QCOMPARE(rs.Fields(1).toString(), a.toCaseFolded());
}

// A statement finds a row by the text the program was shown: readtext() of a stored value
// equals Field::toString() of it, for values no keyboard types too.
void DbTest::fieldKeepsEveryStoredCharacter_data() {
    // Raw bytes, since some of these cannot be written as valid text.
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("mark first") << QByteArray(
        "\xEF\xBB\xBF"
        "Anna");
    QTest::newRow("mark alone") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("two marks") << QByteArray(
        "\xEF\xBB\xBF\xEF\xBB\xBF"
        "B");
    // C3 opens a two-byte sequence whose second byte is missing, so the mark has to be kept while
    // the rest is replaced.
    QTest::newRow("mark, then a cut-off sequence") << QByteArray("\xEF\xBB\xBF\xC3");
    // Starts with a non-ASCII byte but has no mark, the case in which nothing special may happen.
    QTest::newRow("umlaut first") << QByteArray(
        "\xC3\x9C"
        "ber");
}

// A leading U+FEFF is a character of the stored text, not a byte-order mark: read, folded
// and found again like any other (QString::fromUtf8 would drop it).
void DbTest::fieldKeepsEveryStoredCharacter() {
    QFETCH(QByteArray, bytes);
    // fromUtf8() drops a mark only at the very start. With an "x" before it the mark is kept, and
    // mid(1) takes the "x" away again: EF BB BF and "Anna" give five characters.
    const QString expected = QString::fromUtf8(QByteArray("x") + bytes).mid(1);
    db::Command(m_conn, "create table v (x)").Execute();
    // A hex literal cast to text stores exactly these bytes; binding a QString would already have
    // replaced the invalid ones.
    db::Command(m_conn, "insert into v values (cast(x'" + QString::fromLatin1(bytes.toHex()) +
                            "' as text))")
        .Execute();
    db::Recordset rs;
    rs.Open("select x, readtext(x), casefold(x) from v", m_conn);
    QCOMPARE(rs.Fields(0).toString(), expected);
    QCOMPARE(rs.Fields(1).toString(), expected);
    QCOMPARE(rs.Fields(2).toString(), expected.toCaseFolded());
    rs.Close();
    // Both conditions must hold for the one row: folded equality with the upper-case form and
    // exact equality with the text read.
    rs.Open("select count(*) from v where casefold_eq(x, ?) and readtext(x) = ?", m_conn,
            {expected.toUpper(), expected});
    QCOMPARE(rs.Fields(0).toInt(), 1);
    rs.Close();
    // The same text without its leading mark is a different text. The conditions are joined with
    // "or", so a wrong match by either function would raise the count to 1.
    if (expected.startsWith(QChar(0xFEFF))) {
        rs.Open("select count(*) from v where casefold_eq(x, ?) or readtext(x) = ?", m_conn,
                {expected.mid(1), expected.mid(1)});
        QCOMPARE(rs.Fields(0).toInt(), 0);
        rs.Close();
    }
}

// Values a database may hold although they are not clean text, along with types other than text.
// The expressions are run as SQL, so char() and hex literals can produce them.
void DbTest::readtextIsWhatAFieldReads_data() {
    QTest::addColumn<QString>("value");  // an SQL expression
    QTest::newRow("plain") << "'Jürgen'";
    QTest::newRow("empty") << "''";
    QTest::newRow("NULL") << "null";
    // FC is an umlaut in Latin-1 but never occurs in valid UTF-8.
    QTest::newRow("Latin-1 bytes") << "cast(x'4DFC6C6C6572' as text)";
    QTest::newRow("cut-off sequence") << "cast(x'4DC3' as text)";
    // C0 AF encodes "/" in two bytes where one is enough, which valid UTF-8 forbids.
    QTest::newRow("overlong slash") << "cast(x'C0AF' as text)";
    // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 may not contain.
    QTest::newRow("encoded surrogate") << "cast(x'EDA080' as text)";
    QTest::newRow("byte-order mark at the start") << "cast(x'EFBBBF41' as text)";
    QTest::newRow("U+FEFF inside") << "'a' || char(65279) || 'b'";
    // The text has to go on after the zero character; code that takes it for an end would lose the
    // "b".
    QTest::newRow("NUL inside") << "'a' || char(0) || 'b'";
    QTest::newRow("no-break space") << "'Anne' || char(160) || 'Marie'";
    QTest::newRow("integer") << "4711";
    QTest::newRow("real") << "1.5";
    QTest::newRow("blob") << "x'00FF41'";
    QTest::newRow("astral plane") << "'😀'";
}

// The field's toString() is the measure and readtext() must equal it for any stored type, so that
// a row can be found by the text shown for it.
void DbTest::readtextIsWhatAFieldReads() {
    QFETCH(QString, value);
    db::Command(m_conn, "create table v (x)").Execute();
    db::Command(m_conn, "insert into v values (" + value + ")").Execute();
    db::Recordset rs;
    rs.Open("select readtext(x), x from v", m_conn);
    const QString shown = rs.Fields(1).toString();
    QCOMPARE(rs.Fields(0).toString(), shown);
    // For a stored NULL readtext() gives empty text like toString(), so the search by the shown
    // text below finds that row too; an SQL comparison with NULL would not.
    QVERIFY(!rs.Fields(0).isNull());
    rs.Close();
    rs.Open("select count(*) from v where readtext(x) = ?", m_conn, {shown});
    QCOMPARE(rs.Fields(0).toInt(), 1);
    rs.Close();
}

// Unlike readtext(), casefold() passes NULL through.
void DbTest::casefoldKeepsNull() {
    db::Recordset rs;
    rs.Open("select casefold(name) is null from t where id = 2", m_conn);
    QCOMPARE(rs.Fields(0).toInt(), 1);
}

// Each case also checks that casefold_eq agrees with comparing casefold() results, the
// meaning it stands for.
void DbTest::casefoldEq_data() {
    // The two texts may differ in length, in case, or in whether a letter is ASCII; the test tries
    // each pair in both orders.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("ascii mixed case") << "hans MEIER"
                                      << "Hans Meier" << true;
    QTest::newRow("ascii differs") << "Meier"
                                   << "Meyer" << false;
    QTest::newRow("ascii, one longer") << "Hans"
                                       << "Hansi" << false;
    QTest::newRow("umlauts") << "hans MÜLLER"
                             << "Hans Müller" << true;
    QTest::newRow("umlaut at the start") << "ÄRGER"
                                         << "ärger" << true;
    QTest::newRow("umlaut against plain letter") << "Müller"
                                                 << "Muller" << false;
    QTest::newRow("umlaut against two letters") << "Müller"
                                                << "Mueller" << false;
    // Equal up to the end of the shorter text, where the longer one goes on with a non-ASCII
    // character.
    QTest::newRow("longer by an umlaut") << "Mull"
                                         << "Mullä" << false;
    QTest::newRow("sharp s and capital sharp s") << "STRAẞE"
                                                 << "straße" << true;
    // Folding keeps the sharp s a single letter here, so it does not equal the two letters.
    QTest::newRow("sharp s is not ss") << "Straße"
                                       << "STRASSE" << false;
    // U+212A lies outside ASCII but folds to an ASCII letter. A comparison may therefore not
    // decide that texts differ merely because one has a non-ASCII character where the other has a
    // plain one.
    QTest::newRow("kelvin sign folds to k") << "\u212Aarl"
                                            << "karl" << true;
    QTest::newRow("long s folds to s") << "\u017Fusi"
                                       << "SUSI" << true;
    QTest::newRow("dotted capital I is not i") << "\u0130nge"
                                               << "inge" << false;
    // Upper and lower case of a letter outside the first 65536 characters: each takes two units
    // that must be folded together.
    QTest::newRow("surrogate pair") << "\U00010400x"
                                    << "\U00010428X" << true;
    // Shows that the function compares plainly and does not treat the text as a LIKE pattern.
    QTest::newRow("percent and underscore are plain") << "a%"
                                                      << "ab" << false;
    QTest::newRow("underscore matches itself") << "A_b"
                                               << "a_B" << true;
    QTest::newRow("both empty") << ""
                                << "" << true;
    QTest::newRow("empty against text") << ""
                                        << "a" << false;
}

void DbTest::casefoldEq() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    db::Recordset rs;
    // The second column swaps the arguments, as the result may not depend on their order. The
    // third is the slower, plain form that serves as the measure.
    rs.Open("select casefold_eq(?1, ?2), casefold_eq(?2, ?1), casefold(?1) = casefold(?2)", m_conn,
            {a, b});
    QCOMPARE(rs.Fields(0).toInt() == 1, equal);
    QCOMPARE(rs.Fields(1).toInt() == 1, equal);
    QCOMPARE(rs.Fields(2).toInt() == 1, equal);
}

// Each case also checks the meaning casefold_prefix stands for, built from the engine's own
// substr and length.
void DbTest::casefoldPrefix_data() {
    // Covers an empty prefix, prefixes longer than the text, letters that fold across the border
    // of ASCII, and the special characters of LIKE, which have no meaning here.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("match");
    QTest::newRow("ascii letter") << "Martin"
                                  << "m" << true;
    QTest::newRow("ascii other letter") << "Martin"
                                        << "n" << false;
    QTest::newRow("ascii mixed case") << "mARTIN"
                                      << "MaR" << true;
    QTest::newRow("ascii second letter differs") << "Martin"
                                                 << "mo" << false;
    QTest::newRow("whole text") << "Anna"
                                << "ANNA" << true;
    QTest::newRow("prefix longer than text") << "Ann"
                                             << "anna" << false;
    // The text is used up before the umlaut is reached, so there is nothing left to compare it
    // with.
    QTest::newRow("prefix longer by an umlaut") << "Ann"
                                                << "annä" << false;
    QTest::newRow("umlaut prefix") << "Özlem"
                                   << "ö" << true;
    QTest::newRow("umlaut text, ascii prefix") << "Özlem"
                                               << "o" << false;
    QTest::newRow("ascii text, umlaut prefix") << "Ozlem"
                                               << "Ö" << false;
    QTest::newRow("umlaut later in prefix") << "MÜLLER"
                                            << "mü" << true;
    // The umlaut comes behind the compared part and may not affect the result.
    QTest::newRow("umlaut after the prefix") << "Mäx"
                                             << "M" << true;
    QTest::newRow("capital sharp s") << "ẞtraße"
                                     << "ß" << true;
    QTest::newRow("sharp s is not s") << "ßtraße"
                                      << "s" << false;
    QTest::newRow("kelvin sign folds to k") << "\u212Aarl"
                                            << "k" << true;
    QTest::newRow("long s folds to s") << "\u017Fusi"
                                       << "S" << true;
    // The prefix is two characters in three UTF-16 units, so counting units and counting
    // characters give different lengths.
    QTest::newRow("surrogate pair") << "\U00010400abc"
                                    << "\U00010428A" << true;
    QTest::newRow("percent is plain") << "Martin"
                                      << "%" << false;
    QTest::newRow("percent matches itself") << "%rabatt"
                                            << "%" << true;
    QTest::newRow("underscore is plain") << "Martin"
                                         << "_a" << false;
    QTest::newRow("underscore matches itself") << "_ma"
                                               << "_M" << true;
    QTest::newRow("backslash is plain") << "\\m"
                                        << "\\M" << true;
    // With escaping, the backslash and percent sign would stand for a plain "%" and match; here
    // the backslash is itself a character to be found.
    QTest::newRow("backslash does not escape") << "%x"
                                               << "\\%" << false;
    QTest::newRow("empty prefix") << "Martin"
                                  << "" << true;
    QTest::newRow("empty text") << ""
                                << "m" << false;
    QTest::newRow("both empty") << ""
                                << "" << true;
}

// The measure cuts as many characters from the text as the prefix has: for "MÜLLER" and "mü" it
// compares the folded "MÜ" with the folded "mü".
void DbTest::casefoldPrefix() {
    QFETCH(QString, text);
    QFETCH(QString, prefix);
    QFETCH(bool, match);
    db::Recordset rs;
    rs.Open(
        "select casefold_prefix(?1, ?2),"
        " casefold(substr(?1, 1, length(?2))) = casefold(?2)",
        m_conn, {text, prefix});
    QCOMPARE(rs.Fields(0).toInt() == 1, match);
    QCOMPARE(rs.Fields(1).toInt() == 1, match);
}

// NULL is tried in either place and in both.
void DbTest::casefoldComparisonsOfNull_data() {
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::newRow("first") << QVariant() << QVariant(QStringLiteral("a"));
    QTest::newRow("second") << QVariant(QStringLiteral("a")) << QVariant();
    // An empty text could tempt the function into an early answer; NULL in the second place still
    // has to decide.
    QTest::newRow("second, empty first") << QVariant(QStringLiteral("")) << QVariant();
    QTest::newRow("both") << QVariant() << QVariant();
}

// NULL compares as unknown, as casefold(NULL) = casefold(x) does: a row with NULL is never
// found, not even by an empty prefix.
void DbTest::casefoldComparisonsOfNull() {
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    db::Recordset rs;
    // Asks for "is null" in the statement, because a result of 0 and one of NULL both keep a row
    // out of a where clause and could not be told apart by counting rows.
    rs.Open("select casefold_eq(?1, ?2) is null, casefold_prefix(?1, ?2) is null", m_conn, {a, b});
    QCOMPARE(rs.Fields(0).toInt(), 1);
    QCOMPARE(rs.Fields(1).toInt(), 1);
}

// Over the rows of a table, as the contact queries use them, with the NULL row left out.
void DbTest::casefoldComparisonsOverRows() {
    // The new rows get the ids 3 to 6 in the order of the list, next to 1 for "Jürgen" and 2 for
    // the NULL name.
    db::Command insert(m_conn, "insert into t (name) values (?)");
    for (const QString& name : {QStringLiteral("JÜRGEN"), QStringLiteral("jurgen"),
                                QStringLiteral("Jürgenson"), QStringLiteral("Ulf")}) {
        insert.clearParameters();
        insert.addParameter(name);
        insert.Execute();
    }
    // Returns the ids that meet the condition. The condition is placed into the statement as text,
    // while the value is bound to ?1.
    const auto ids = [this](const char* where, const QString& value) {
        db::Recordset rs;
        rs.Open(QStringLiteral("select id from t where %1 order by id").arg(QLatin1String(where)),
                m_conn, {value});
        QList<int> found;
        while (!rs.Eof()) {
            found << rs.Fields(0).toInt();
            rs.MoveNext();
        }
        return found;
    };
    // "jurgen" with id 4 is missing here and for "jür", as u and ü differ, but "J" finds it. The
    // empty prefix finds all rows but the one with NULL.
    QCOMPARE(ids("casefold_eq(name, ?1)", QStringLiteral("jürgen")), (QList<int>{1, 3}));
    QCOMPARE(ids("casefold_prefix(name, ?1)", QStringLiteral("jür")), (QList<int>{1, 3, 5}));
    QCOMPARE(ids("casefold_prefix(name, ?1)", QStringLiteral("J")), (QList<int>{1, 3, 4, 5}));
    QCOMPARE(ids("casefold_prefix(name, ?1)", QStringLiteral("")), (QList<int>{1, 3, 4, 5, 6}));
}

// Closing the connection ends its open row sets as well: reading and moving report Misuse, while
// Close() still works and brings the row set to its closed state.
void DbTest::closedConnectionCutsOffRowSet() {
    db::Recordset rs;
    rs.Open("select name from t", m_conn);
    m_conn.Close();
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(rs.Fields(0).toString(), error);
    QCOMPARE(error.code(), int(db::Error::Misuse));
    EXPECT_DB_ERROR(rs.MoveNext(), error);
    QCOMPARE(error.code(), int(db::Error::Misuse));
    rs.Close();  // still safe
    QCOMPARE(rs.State(), db::StateClosed);
}

void DbTest::reopenedConnectionServesOldCommand() {
    // A command or row set prepared before the connection's Open works on the opened one;
    // a row set from an earlier opening stays cut off.
    db::Recordset old;
    // Belongs to the first opening, which the next line ends.
    old.Open("select name from t", m_conn);
    m_conn.Close();
    // Built while the connection is closed, so the constructor may not need the engine yet.
    db::Command cmd(m_conn, "delete from t where id = 2");
    m_conn.Open(path());
    QCOMPARE(cmd.Execute(), 1);
    db::Error error(0, {}, {});
    // That the same connection object is open again does not bring back a row set from before.
    EXPECT_DB_ERROR(old.Fields(0).toString(), error);
    old.Close();
    db::Recordset rs;
    rs.Open("select name from t", m_conn);
    QCOMPARE(rs.Fields(0).toString(), QStringLiteral("Jürgen"));
}

// Two row sets with the same text need separate positions. If they shared one prepared statement,
// moving or closing the inner one would move or end the outer one.
void DbTest::nestedRowSetsOfSameStatement() {
    db::Recordset outer;
    outer.Open("select id from t order by id", m_conn);
    db::Recordset inner;
    inner.Open("select id from t order by id", m_conn);
    inner.MoveNext();
    QCOMPARE(outer.Fields(0).toInt(), 1);
    QCOMPARE(inner.Fields(0).toInt(), 2);
    inner.Close();
    outer.MoveNext();
    QCOMPARE(outer.Fields(0).toInt(), 2);
}

// One connection reserves the file for writing while m_conn tries to write; the attempt waits for
// the set time and then fails with Busy.
void DbTest::writeWhileLockedFailsAfterTimeout() {
    db::Connection other;
    other.Open(path());
    // Takes the write lock at once and not with the first change, so the lock is certain to be
    // held when m_conn tries.
    db::Command(other, "begin immediate").Execute();

    m_conn.setBusyTimeout(150);
    QElapsedTimer timer;
    timer.start();
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(db::Command(m_conn, "delete from t").Execute(), error);
    // Ten milliseconds less than the timeout, to allow for the coarseness of the clocks.
    QVERIFY(timer.elapsed() >= 140);  // it did wait for the lock first
    QCOMPARE(error.code(), int(db::Error::Busy));
    QCOMPARE(error.message(), QStringLiteral("database is locked"));

    // Reading is still possible while the other only reserved the file.
    db::Recordset rs;
    rs.Open("select count(*) from t", m_conn);
    QCOMPARE(rs.Fields(0).toInt(), 2);
    rs.Close();
    db::Command(other, "rollback").Execute();
    // After the rollback the same connection can write again, and the 2 shows that the failed
    // delete had removed nothing.
    QCOMPARE(db::Command(m_conn, "delete from t").Execute(), 2);
}

void DbTest::readWhileExclusiveLockFailsAfterTimeout() {
    db::Connection other;
    other.Open(path());
    // An exclusive lock keeps readers out too, unlike the one in the test before.
    db::Command(other, "begin exclusive").Execute();

    m_conn.setBusyTimeout(100);
    db::Recordset rs;
    db::Error error(0, {}, {});
    EXPECT_DB_ERROR(rs.Open("select count(*) from t", m_conn), error);
    QCOMPARE(error.code(), int(db::Error::Busy));
    QCOMPARE(rs.State(), db::StateClosed);

    db::Connection third;
    third.setBusyTimeout(100);
    // Opening already has to read the file, so it runs into the lock as well, and the connection
    // must end up closed, not half open.
    EXPECT_DB_ERROR(third.Open(path()), error);
    QCOMPARE(error.code(), int(db::Error::Busy));
    QCOMPARE(third.State(), db::StateClosed);
}

void DbTest::lockReleasedWithinTimeoutIsWaitedFor() {
    // A second instance writing briefly must not make this one fail.
    std::atomic<bool> locked{false};
    std::thread writer([&] {
        db::Connection other;
        other.Open(path());
        db::Command(other, "begin immediate").Execute();
        db::Command(other, "insert into t (name, n) values ('andere', 9)").Execute();
        // Set after the insert, so the main thread starts its own write while the lock is
        // certainly held.
        locked = true;
        // Well below the 5000 ms that m_conn may wait, so its write has to succeed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        db::Command(other, "commit").Execute();
    });
    while (!locked) {
        std::this_thread::yield();
    }
    m_conn.setBusyTimeout(5000);
    db::Command insert(m_conn, "insert into t (name, n) values ('hier', 1)");
    const int changed = insert.Execute();
    // Joined before the comparisons, because a failing QCOMPARE leaves the function, and
    // destroying a thread that is not joined ends the program.
    writer.join();
    QCOMPARE(changed, 1);
    db::Recordset rs;
    rs.Open("select count(*) from t", m_conn);
    // Two rows from the start, one from the thread and one from here.
    QCOMPARE(rs.Fields(0).toInt(), 4);
}

void DbTest::waitingWriterGetsInBetweenPieces() {
    // Another connection writes for seconds, in short transactions with a brief gap between
    // them (as the sync does): a save waits for one gap, not for the whole.
    std::atomic<bool> stop{false};
    std::atomic<int> pieces{0};
    std::thread writer([&] {
        db::Connection other;
        other.Open(path());
        // 200 pieces of about 22 ms take over 4 seconds, far more than the 500 ms the save may
        // wait. It can only succeed by getting into a gap. The stop flag ends the loop early once
        // the save is through.
        for (int i = 0; i < 200 && !stop; ++i) {
            db::Command(other, "begin immediate").Execute();
            db::Command(other, "insert into t (name, n) values ('stück', 1)").Execute();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            db::Command(other, "commit").Execute();
            ++pieces;
            // The gap in which the lock is free. The waiting connection has to try again often
            // enough to meet one of these.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (pieces == 0) std::this_thread::yield();
    m_conn.setBusyTimeout(500);
    int changed = 0;
    // Caught here and not left to the test framework, since the thread must be stopped and joined
    // before QFAIL leaves the function.
    try {
        changed = db::Command(m_conn, "insert into t (name, n) values ('hier', 1)").Execute();
    } catch (const db::Error& e) {
        stop = true;
        writer.join();
        QFAIL(qPrintable(e.message()));
    }
    // Taken before the thread is told to stop, so it shows how far the writer was when the save
    // came through.
    const int piecesThen = pieces;
    stop = true;
    writer.join();
    QCOMPARE(changed, 1);
    // Guards the meaning of the test: a save that only succeeded after the last piece would prove
    // nothing about the gaps.
    QVERIFY2(piecesThen < 200, "the other connection had finished");
}

VM_TEST_CLASS(DbTest)
#include "tst_db.moc"
