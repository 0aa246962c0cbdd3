#include "ContactsFixture.h"
#include "support/TestMain.h"
#include "tst_contacts.h"

#include "contacts/window/frmContacts.h"
#include "platform/forms/Controls.h"

#include <QAbstractItemView>
#include <QtTest>

using namespace contactsfixture;

namespace {

// Pixels of the image inside the box that are not pure white.
int notWhite(const QImage& image, const QRect& box) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (image.pixel(x, y) != 0xFFFFFFFFu)
                ++n;
    return n;
}

// Pixels darker than mid grey: the text.
int ink(const QImage& image, const QRect& box) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (qGray(image.pixel(x, y)) < 200)
                ++n;
    return n;
}

}  // namespace

void LookTest::dropDownListsAreWhite_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("state");
    for (const char* list : {"cboCategory", "cboShowCategory"})
        for (const char* state : {"enabled", "disabled", "focus", "open"})
            QTest::addRow("%s %s", list, state)
                << QString::fromLatin1(list) << QString::fromLatin1(state);
}

void LookTest::dropDownListsAreWhite() {
    QFETCH(QString, list);
    QFETCH(QString, state);
    frmContacts& w = open();
    click(w.ui().lblInternet);  // the page that holds cboCategory
    forms::ComboBox* box =
        list == QLatin1String("cboCategory") ? w.ui().cboCategory : w.ui().cboShowCategory;
    QVERIFY(box->isVisible());
    QVERIFY(box->count() > 1);
    box->setCurrentIndex(box->findText(QStringLiteral("allgemein")));

    // Browse mode disables cboCategory; the editing modes enable it.
    box->setEnabled(state != QLatin1String("disabled"));
    if (state == QLatin1String("focus")) {
        box->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(box->window()));
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
    }
    if (state == QLatin1String("open")) {
        box->showPopup();
        QTRY_VERIFY(box->view()->isVisible());
        // Every entry but the current one lies on white; the text shows on it.
        QAbstractItemView* view = box->view();
        const QImage shot = view->viewport()->grab().toImage();
        const int other = box->currentIndex() == 0 ? 1 : 0;
        // The view reports rows wider than it shows them.
        const QRect row = view->visualRect(view->model()->index(other, 0)) & shot.rect();
        QVERIFY(!row.isEmpty());
        const QRect right(row.center().x(), row.top() + 1, row.width() / 2 - 2, row.height() - 2);
        QCOMPARE(notWhite(shot, right), 0);
        QVERIFY(ink(shot, QRect(row.left(), row.top(), row.width() / 2, row.height())) > 0);
        box->hidePopup();
        return;
    }

    // Right of the text and left of the arrow, the whole height inside the border: white.
    const QImage shot = box->grab().toImage();
    const int w3 = shot.width();
    const int h = shot.height();
    QCOMPARE(notWhite(shot, QRect(w3 / 2, h / 2 - 3, w3 / 2 - 24, 7)), 0);
    QCOMPARE(notWhite(shot, QRect(1, 1, 1, h - 2)), 0);  // the first column inside the border
    // The text is drawn, greyed when disabled.
    const QRect text(2, 2, w3 / 2 - 2, h - 4);
    QVERIFY(ink(shot, text) > 0);
    int darkest = 255;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            darkest = qMin(darkest, qGray(shot.pixel(x, y)));
    if (state == QLatin1String("disabled"))
        QVERIFY2(darkest > 60, qPrintable(QString::number(darkest)));
    else
        QVERIFY2(darkest < 60, qPrintable(QString::number(darkest)));
}

VM_TEST_CLASS(LookTest)
