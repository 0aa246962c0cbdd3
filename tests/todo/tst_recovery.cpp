/*
 * Checks what happens to the copy of a list that could not be saved: offered, taken back, deleted
 * or left. The tests put files into the app's data folder, queue answers in m_box, then run the
 * static offer or an open window, and finally compare the files byte for byte. Answers must be
 * queued before the call that asks, in the order of the questions.
 */
#include "tst_todo.h"

#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "platform/forms/MessageBox.h"
#include "support/Faults.h"
#include "support/Files.h"
#include "support/Input.h"
#include "todo/frmTodo.h"

#include <QFileInfo>
#include <QTest>

namespace {

// The two contents differ so that a comparison tells which one a file holds. kKept is already in
// date order and in the form a save writes, so loading and saving it gives the same bytes.
const QByteArray kKept("2004.05.20;Zahnarzt;false\r\n2004.05.21;Steuer;true\r\n");
const QByteArray kOld("2004.01.01;Alt;false\r\n");

}  // namespace

void TodoRecoveryTest::offer_data() {
    QTest::addColumn<bool>("copy");           // a copy was kept
    QTest::addColumn<QList<int>>("answers");  // to the questions in their order
    QTest::addColumn<bool>("takenBack");      // the file holds the copy's list afterwards
    QTest::addColumn<bool>("copyStays");
    QTest::newRow("Ja takes the copy back") << true << QList<int>{forms::vbYes} << true << false;
    QTest::newRow("Nein, then Ja deletes it")
        << true << QList<int>{forms::vbNo, forms::vbYes} << false << false;
    QTest::newRow("Nein, then Nein keeps it for the next start")
        << true << QList<int>{forms::vbNo, forms::vbNo} << false << true;
    QTest::newRow("no copy: no question") << false << QList<int>{} << false << false;
}

// Each queued answer stands for one expected box, so the number of boxes must equal the number of
// answers. The row without a copy expects none.
void TodoRecoveryTest::offer() {
    QFETCH(bool, copy);
    QFETCH(QList<int>, answers);
    QFETCH(bool, takenBack);
    QFETCH(bool, copyStays);
    const QString todo = m_app->dataFile(QStringLiteral("todo"));
    const QString kept = m_app->dataFile(QStringLiteral("todo.wiederherstellen"));
    testing::writeBytes(todo, kOld);
    if (copy)
        testing::writeBytes(kept, kKept);
    for (int answer : answers) m_box->answer(answer);

    frmTodo::offerRecoveryCopy();
    QCOMPARE(m_box->shown().size(), answers.size());
    for (const auto& shown : m_box->shown()) {
        QCOMPARE(shown.title, QStringLiteral("Achtung"));
        QCOMPARE(shown.buttons, forms::Buttons::YesNo);
    }
    if (copy) {
        // The first question names the copy, so the user can look at it first.
        QVERIFY2(m_box->shown().first().prompt.contains(kept),
                 qPrintable(m_box->shown().first().prompt));
    }
    QCOMPARE(testing::readBytes(todo), takenBack ? kKept : kOld);
    QCOMPARE(QFileInfo::exists(kept), copyStays);
    // m_box still holds the boxes of the first offer, so the count becomes 2 + 1 = 3 in the one
    // row that gets here.
    if (copyStays) {
        QCOMPARE(testing::readBytes(kept), kKept);
        // The next start asks again.
        m_box->answer(forms::vbYes);
        frmTodo::offerRecoveryCopy();
        QCOMPARE(m_box->shown().size(), answers.size() + 1);
        QCOMPARE(testing::readBytes(todo), kKept);
        QVERIFY(!QFileInfo::exists(kept));
    }
}

void TodoRecoveryTest::takeBackIntoUnwritableFile() {
    const QString kept = m_app->dataFile(QStringLiteral("todo.wiederherstellen"));
    testing::writeBytes(m_app->dataFile(QStringLiteral("todo")), kOld);
    testing::writeBytes(kept, kKept);
    testing::BrokenDataFolder broken(m_app->dataFolder(), QStringLiteral("todo"),
                                     testing::Breakage::FileIsAFolder);
    if (!broken.failure().isEmpty())
        QSKIP(qPrintable(broken.failure()));
    m_box->answer(forms::vbYes);
    m_box->answer(forms::vbOK);
    frmTodo::offerRecoveryCopy();
    QCOMPARE(m_box->shown().size(), 2);
    const QString prompt = m_box->shown().last().prompt;
    QCOMPARE(m_box->shown().last().buttons, forms::Buttons::OK);
    QVERIFY2(prompt.contains(QStringLiteral("nicht übernommen")), qPrintable(prompt));
    QVERIFY2(prompt.contains(QStringLiteral("Ordner")), qPrintable(prompt));  // the reason
    QCOMPARE(testing::readBytes(kept), kKept);
    broken.restore();
    QCOMPARE(testing::readBytes(m_app->dataFile(QStringLiteral("todo"))), kOld);
}

void TodoRecoveryTest::nextSaveRemovesOnlyOwnCopy_data() {
    QTest::addColumn<bool>("ownCopy");  // kept by this run, else left by an earlier one
    QTest::newRow("kept by this run") << true;
    QTest::newRow("left by an earlier run") << false;
}

void TodoRecoveryTest::nextSaveRemovesOnlyOwnCopy() {
    QFETCH(bool, ownCopy);
    const QString todo = m_app->dataFile(QStringLiteral("todo"));
    const QString kept = m_app->dataFile(QStringLiteral("todo.wiederherstellen"));
    testing::writeBytes(todo, kKept);
    if (!ownCopy)
        testing::writeBytes(kept, kOld);
    frmTodo& w = forms::form<frmTodo>();
    w.Show();
    QCOMPARE(w.ui().lstTodo->ListCount(), 2);
    if (ownCopy) {
        testing::BrokenDataFolder broken(m_app->dataFolder(), QStringLiteral("todo"),
                                         testing::Breakage::FileIsAFolder);
        if (!broken.failure().isEmpty())
            QSKIP(qPrintable(broken.failure()));
        QVERIFY(w.saveBeforeEnd().has_value());
        QVERIFY(w.keepRecoveryCopy());
        QCOMPARE(testing::readBytes(kept), kKept);
    }
    testing::click(w.ui().lblEnd);
    QVERIFY(!w.isLoaded());
    QCOMPARE(testing::readBytes(todo), kKept);
    QCOMPARE(QFileInfo::exists(kept), !ownCopy);
    QVERIFY(m_box->shown().isEmpty());
}

VM_TEST_CLASS(TodoRecoveryTest)
