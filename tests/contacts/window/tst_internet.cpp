/*
 * Drives the contacts window through its three label buttons for e-mail, homepage and messenger
 * number, and compares the URLs that reach the desktop with the expected ones. The tests insert
 * their contacts before they open the window, because the opening selection and the button states
 * come from those rows. After that they click, type or change the selection, and read the result
 * from the window and from m_desktop->opened. Values are written straight to the database, so they
 * may contain characters that the text fields would drop while typing.
 */
#include "ContactsFixture.h"
#include "tst_contacts.h"

#include "contacts/window/frmContacts.h"
#include "platform/forms/Controls.h"
#include "ui/Addresses.h"

#include <QtTest>

using namespace contactsfixture;

// The enabled list holds the expected states in the order e-mail, homepage, number. The first
// three rows fill one field each, so a button that looked at the wrong field would fail there.
void InternetTest::buttonsFollowSelection_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("homepage");
    QTest::addColumn<QString>("icq");
    QTest::addColumn<QList<bool>>("enabled");

    QTest::newRow("only an e-mail address") << "a@b.de"
                                            << ""
                                            << "" << QList<bool>{true, false, false};
    QTest::newRow("only a homepage") << ""
                                     << "www.b.de"
                                     << "" << QList<bool>{false, true, false};
    QTest::newRow("only a number") << ""
                                   << ""
                                   << "123" << QList<bool>{false, false, true};
    QTest::newRow("all three") << "a@b.de"
                               << "www.b.de"
                               << "123" << QList<bool>{true, true, true};
    QTest::newRow("none") << ""
                          << ""
                          << "" << QList<bool>{false, false, false};
}

// Alt, Becker and Christ are inserted in alphabetical order, so the contact under test sits at
// list index 1, between a full one and an empty one.
void InternetTest::buttonsFollowSelection() {
    QFETCH(QString, email);
    QFETCH(QString, homepage);
    QFETCH(QString, icq);
    QFETCH(QList<bool>, enabled);
    // This contact has all three fields filled, so the buttons start enabled. A false in the
    // expected list then proves that the selection switched the button off.
    Row first = person(QStringLiteral("Anna"), QStringLiteral("Alt"));
    first.email = QStringLiteral("x@y.de");
    first.homepage = QStringLiteral("www.y.de");
    first.icq = QStringLiteral("9");
    insert(database(), first);
    Row r = person(QStringLiteral("Bernd"), QStringLiteral("Becker"));
    r.email = email;
    r.homepage = homepage;
    r.icq = icq;
    insert(database(), r);
    // A contact without any of the three values comes last, so that the "all three" row also has
    // to switch every button off again.
    Row empty = person(QStringLiteral("Carl"), QStringLiteral("Christ"));
    insert(database(), empty);

    frmContacts& w = open();
    // Opening the window already selects the first contact and sets its buttons, without a click
    // in the list.
    QVERIFY(w.ui().lblWriteEmail->isEnabled() && w.ui().lblVisitHomepage->isEnabled() &&
            w.ui().lblAddNumberToIcq->isEnabled());
    w.ui().lstAllContacts->setListIndex(1);
    // The extra parentheses keep the commas of the braced list from being read as separate
    // arguments of the QCOMPARE macro.
    QCOMPARE((QList<bool>{w.ui().lblWriteEmail->isEnabled(), w.ui().lblVisitHomepage->isEnabled(),
                          w.ui().lblAddNumberToIcq->isEnabled()}),
             enabled);
    w.ui().lstAllContacts->setListIndex(2);
    QVERIFY(!w.ui().lblWriteEmail->isEnabled() && !w.ui().lblVisitHomepage->isEnabled() &&
            !w.ui().lblAddNumberToIcq->isEnabled());
}

void InternetTest::handedOver_data() {
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("opened");  // empty: nothing handed over

    // The expected prefix uses the same host function as the program, so the rows test how the
    // number is appended and do not depend on a particular host.
    const QString messenger = QStringLiteral("http://") + addresses::messengerHost() +
                              QStringLiteral("/scripts/contact.dll?msgto=");
    QTest::newRow("e-mail address") << "email"
                                    << "hans@example.org"
                                    << "mailto:hans@example.org";
    QTest::newRow("e-mail without @") << "email"
                                      << "hans"
                                      << "";
    // One @ is required, not merely at least one: none and two are both refused.
    QTest::newRow("e-mail with two @") << "email"
                                       << "a@b@c.de"
                                       << "";
    QTest::newRow("e-mail with a plus") << "email"
                                        << "a+b@example.de"
                                        << "mailto:a+b@example.de";
    // The domain is converted to its ASCII form, müller.de becoming xn--mller-kva.de, while the
    // part before the @ stays as it is.
    QTest::newRow("e-mail to an internationalised domain") << "email"
                                                           << "info@müller.de"
                                                           << "mailto:info@xn--mller-kva.de";
    // The whole value is refused. It is not cut at the line break to save the valid address in
    // front of it.
    QTest::newRow("e-mail with a second header line") << "email"
                                                      << "a@b.de\nBcc: c@d.de"
                                                      << "";
    // In a mailto URL the question mark starts the header fields, so this text would be more than
    // an address.
    QTest::newRow("e-mail with a query from elsewhere") << "email"
                                                        << "a@b.de?subject=x"
                                                        << "";
    QTest::newRow("bare host as a web address") << "homepage"
                                                << "www.example.org"
                                                << "http://www.example.org";
    QTest::newRow("http address") << "homepage"
                                  << "http://example.org/seite"
                                  << "http://example.org/seite";
    QTest::newRow("https address") << "homepage"
                                   << "https://example.org"
                                   << "https://example.org";
    QTest::newRow("http address with query") << "homepage"
                                             << "http://www.example.de/index.php?id=5&x=1"
                                             << "http://www.example.de/index.php?id=5&x=1";
    QTest::newRow("bare host with underscore and tilde") << "homepage"
                                                         << "example.de/a_b/~c"
                                                         << "http://example.de/a_b/~c";
    QTest::newRow("https with port, encoding and fragment")
        << "homepage"
        << "https://example.org:8443/p%20q#frag"
        << "https://example.org:8443/p%20q#frag";
    QTest::newRow("option-like value refused") << "homepage"
                                               << "-www.example.de"
                                               << "";
    QTest::newRow("file scheme refused") << "homepage"
                                         << "file:///etc/passwd"
                                         << "";
    QTest::newRow("javascript refused") << "homepage"
                                        << "javascript:alert(1)"
                                        << "";
    QTest::newRow("custom scheme refused") << "homepage"
                                           << "myapp:run"
                                           << "";
    QTest::newRow("absolute path refused") << "homepage"
                                           << "/etc/passwd"
                                           << "";
    QTest::newRow("relative path refused") << "homepage"
                                           << "../daten/datei"
                                           << "";
    QTest::newRow("messenger number") << "icq"
                                      << "123" << messenger + QStringLiteral("123");
    QTest::newRow("messenger number with letters") << "icq"
                                                   << "12a"
                                                   << "";
    // The ampersand would begin a second query parameter behind msgto, so a number must consist of
    // digits.
    QTest::newRow("messenger number with a query") << "icq"
                                                   << "1&x=2"
                                                   << "";
}

// Stores one value in the field named by the row, clicks the matching button and compares what was
// opened. The same run checks that a refusal is silent and changes nothing in the window.
void InternetTest::handedOver() {
    QFETCH(QString, fieldName);
    QFETCH(QString, stored);
    QFETCH(QString, opened);
    Row r = person(QStringLiteral("Hans"), QStringLiteral("Müller"));
    if (fieldName == QLatin1String("email"))
        r.email = stored;
    else if (fieldName == QLatin1String("homepage"))
        r.homepage = stored;
    else
        r.icq = stored;
    insert(database(), r);

    frmContacts& w = open();
    click(w.ui().lblInternet);
    // The choice mirrors the one that filled the row above: a name other than email or homepage
    // means the number.
    forms::Label* b = fieldName == QLatin1String("email")      ? w.ui().lblWriteEmail
                      : fieldName == QLatin1String("homepage") ? w.ui().lblVisitHomepage
                                                               : w.ui().lblAddNumberToIcq;
    // The button is enabled even for values that will be refused. Having a text decides the state,
    // and its form is checked on the click: "hans" enables the button but opens nothing.
    QVERIFY(b->isEnabled());
    const QString before =
        w.ui().txtEmail->Text() + w.ui().txtHomepage->Text() + w.ui().txtIcq->Text();
    click(b);
    QStringList urls;
    // EncodeSpaces keeps %20 as it is; the default formatting of QUrl would turn it into a blank
    // and the row with p%20q would not match.
    for (const QUrl& u : m_desktop->opened) urls.append(u.toString(QUrl::EncodeSpaces));
    // Comparing whole lists also catches a URL opened twice. An empty expectation has to become an
    // empty list, not a list with one empty string.
    QCOMPARE(urls, opened.isEmpty() ? QStringList{} : QStringList{opened});
    // A refusal shows nothing of its own and leaves the window as it was.
    QVERIFY(m_box->shown().isEmpty());
    QCOMPARE(w.ui().txtEmail->Text() + w.ui().txtHomepage->Text() + w.ui().txtIcq->Text(), before);
    QVERIFY(b->isEnabled());
    QCOMPARE(w.ui().lstAllContacts->ListIndex(), 0);
}

// Follows one contact through New and Edit to show that the button states belong to the selection,
// while the URL is built from the field's current text.
void InternetTest::buttonsKeepStateWhileEditing() {
    Row r = person(QStringLiteral("Hans"), QStringLiteral("Müller"));
    r.email = QStringLiteral("hans@example.org");
    insert(database(), r);
    frmContacts& w = open();
    QVERIFY(w.ui().lblWriteEmail->isEnabled());
    QVERIFY(!w.ui().lblVisitHomepage->isEnabled());

    // Clearing the fields for a new contact leaves the buttons as the selection set them.
    click(w.ui().lblNew);
    QVERIFY(w.ui().txtEmail->Text().isEmpty());
    QVERIFY(w.ui().lblWriteEmail->isEnabled());
    click(w.ui().lblWriteEmail);  // an empty address is not handed over
    QVERIFY(m_desktop->opened.isEmpty());
    click(w.ui().lblInternet);
    typeText(w.ui().txtHomepage->editor(), QStringLiteral("www.x.de"));
    // Typing a homepage does not enable its button, just as clearing the address did not disable
    // the other one.
    QVERIFY(!w.ui().lblVisitHomepage->isEnabled());
    // The new entry is left before the stored contact is edited.
    click(w.ui().lblDelete);

    // Editing hands over what the field holds now.
    click(w.ui().lblEdit);
    w.ui().txtEmail->setText(QStringLiteral("neu@example.org"));
    click(w.ui().lblWriteEmail);
    QCOMPARE(m_desktop->opened.size(), 1);
    QCOMPARE(m_desktop->opened.first().toString(), QStringLiteral("mailto:neu@example.org"));
}

VM_TEST_CLASS(InternetTest)
