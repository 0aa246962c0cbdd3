/*
 * Checks that the value a contact's button hands over and the address the shell agrees to open
 * stand or fall together. A _data method fills rows with an input and a flag, and the method of
 * the same name without the suffix then runs once per row. Mail and homepage rows go through both
 * internet:: and shell::safeUrl with the same flag as the expected answer, so a rule changed on
 * one side alone fails here. Messenger rows check the value that is built, and the last method
 * takes one such value apart as a URL.
 */
#include "contacts/rules/InternetActions.h"
#include "platform/shell/ShellExecute.h"
#include "tst_rules.h"
#include "ui/Addresses.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

// The rules decide what a button hands over, the shell what it opens; a value the one
// hands over and the other refused would be a button that silently does nothing.
void InternetActionsTest::mailValue_data() {
    // The columns are found again by name and type in mailValue, so a renamed column or a changed
    // type must be changed in both methods.
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("handedOver");

    const auto row = [](const char* name, const QString& email, bool handed) {
        QTest::newRow(name) << email << handed;
    };
    row("plain", QStringLiteral("max@example.de"), true);
    row("dots, underscore, hyphen", QStringLiteral("Max.Muster_1-a@sub-domain.example.de"), true);
    row("plus", QStringLiteral("a+b@example.de"), true);
    row("apostrophe", QStringLiteral("o'brien@example.ie"), true);
    row("other address characters", QStringLiteral("a/b=c!$*~@example.de"), true);
    // An umlaut passes in the domain, while jürgen in the local part is refused further down: the
    // two sides of the at sign follow different character sets.
    row("internationalised domain", QStringLiteral("info@müller.de"), true);
    row("digits in the domain", QStringLiteral("post@mail2.example.de"), true);

    row("empty", QString(), false);
    row("no at sign", QStringLiteral("max.example.de"), false);
    row("no local part", QStringLiteral("@example.de"), false);
    row("no domain", QStringLiteral("max@"), false);
    row("domain without dot", QStringLiteral("a@b"), false);
    row("two at signs", QStringLiteral("a@b@example.de"), false);
    row("only at sign", QStringLiteral("@"), false);
    row("umlaut in the local part", QStringLiteral("jürgen@example.de"), false);
    row("blank", QStringLiteral("max muster@example.de"), false);
    row("two addresses", QStringLiteral("a@example.de,b@example.de"), false);
    row("two addresses with semicolon", QStringLiteral("a@example.de;b@example.de"), false);
    // A question mark starts the header fields of a mailto link, so the text after it would be
    // read as a bcc field and not as part of the address.
    row("header in query", QStringLiteral("a@example.de?bcc=b@example.de"), false);
    row("header after ampersand", QStringLiteral("a@example.de&cc=b@example.de"), false);
    row("question mark in the local part", QStringLiteral("a?subject=x@example.de"), false);
    row("encoded character", QStringLiteral("a%40b@example.de"), false);
    row("hash", QStringLiteral("a#b@example.de"), false);
    row("already a link", QStringLiteral("mailto:a@example.de"), false);
    row("line break", QStringLiteral("a@example.de\r\n"), false);
    row("line break inside", QStringLiteral("a@example.de\nBcc: b@example.de"), false);
    row("control character", QStringLiteral("a@example.de") + QChar(7), false);
    row("leading blank", QStringLiteral(" a@example.de"), false);
    row("leading hyphen", QStringLiteral("-a@example.de"), false);
    row("leading dot", QStringLiteral(".a@example.de"), false);
    row("two dots", QStringLiteral("a..b@example.de"), false);
    row("characters a strict address cannot hold", QStringLiteral("a{b}|c^`@example.de"), false);
    row("dot before at", QStringLiteral("a.@example.de"), false);
    row("domain label with leading hyphen", QStringLiteral("a@-x.example.de"), false);
    row("trailing dot in the domain", QStringLiteral("a@example.de."), false);
}

void InternetActionsTest::mailValue() {
    QFETCH(QString, email);
    QFETCH(bool, handedOver);
    const QString value = internet::mailValue(email);
    QCOMPARE(value, handedOver ? QStringLiteral("mailto:") + email : QString());
    // The shell opens exactly what the button would hand over.
    QCOMPARE(shell::safeUrl(QStringLiteral("mailto:") + email).isValid(), handedOver);
}

void InternetActionsTest::homepageValue_data() {
    QTest::addColumn<QString>("homepage");
    QTest::addColumn<bool>("handedOver");

    const auto row = [](const char* name, const QString& text, bool handed) {
        QTest::newRow(name) << text << handed;
    };
    // Hosts without a scheme are handed over unchanged, and the second half of the check demands
    // that the shell turns them into an http or https address.
    row("bare host", QStringLiteral("www.example.de"), true);
    row("bare host with hyphen", QStringLiteral("mein-verein.example.de"), true);
    row("bare host with path", QStringLiteral("www.example.de/seite"), true);
    row("bare host with port", QStringLiteral("www.example.de:8080"), true);
    row("bare host with underscore and tilde", QStringLiteral("example.de/a_b/~c"), true);
    row("bare host with query", QStringLiteral("example.de/suche?q=velo&seite=2"), true);
    row("bare host with fragment", QStringLiteral("example.de#kontakt"), true);
    row("bare host with umlaut", QStringLiteral("www.müller.de"), true);
    row("bare IPv4 address", QStringLiteral("192.168.0.1/router"), true);
    row("http", QStringLiteral("http://www.example.de"), true);
    row("http with path", QStringLiteral("http://www.example.de/seite/kontakt.html"), true);
    row("http with query", QStringLiteral("http://www.example.de/index.php?id=5&x=1"), true);
    row("http with fragment", QStringLiteral("http://www.example.de/#x"), true);
    row("https with port, encoding, fragment",
        QStringLiteral("https://example.org:8443/p%20q#frag"), true);
    row("https", QStringLiteral("https://example.de/"), true);
    row("scheme in capitals", QStringLiteral("HTTP://Example.DE"), true);
    // With a scheme in front a host needs no dot; the bare word intranet further down is refused.
    row("http to a single-label host", QStringLiteral("http://localhost:8080/x"), true);
    row("http to an IPv6 address", QStringLiteral("http://[::1]:8080/"), true);

    row("empty", QString(), false);
    row("file url", QStringLiteral("file:///etc/passwd"), false);
    row("file with drive", QStringLiteral("file:C:/Windows/win.ini"), false);
    row("javascript", QStringLiteral("javascript:alert(1)"), false);
    // Letters and a colon occur in accepted rows as well, so a check of the characters alone could
    // not turn this one away.
    row("javascript in set", QStringLiteral("javascript:void"), false);
    row("data", QStringLiteral("data:text/html,<b>x</b>"), false);
    row("custom scheme", QStringLiteral("steam://run/10"), false);
    row("ftp", QStringLiteral("ftp://ftp.example.de"), false);
    row("mailto", QStringLiteral("mailto:max@example.de"), false);
    row("absolute path", QStringLiteral("/etc/passwd"), false);
    row("relative path", QStringLiteral("../geheim"), false);
    row("dot path", QStringLiteral("./start.sh"), false);
    // A drive letter and its colon look like a one-letter URL scheme to a parser.
    row("drive path", QStringLiteral("C:/Windows/notepad.exe"), false);
    row("backslash path", QStringLiteral("C:\\Windows\\notepad.exe"), false);
    row("network share", QStringLiteral("\\\\server\\share"), false);
    row("word without a dot", QStringLiteral("intranet"), false);
    row("relative path without a dot in the host", QStringLiteral("bilder/x.png"), false);
    row("option-like", QStringLiteral("--help"), false);
    row("leading hyphen", QStringLiteral("-www.example.de"), false);
    row("leading hyphen in a label", QStringLiteral("www.-x.example.de"), false);
    row("empty label", QStringLiteral("www..de"), false);
    row("leading dot", QStringLiteral(".example.de"), false);
    row("trailing dot", QStringLiteral("example.de."), false);
    row("blank", QStringLiteral("www.example.de index"), false);
    row("line break", QStringLiteral("www.example.de\n"), false);
    row("line break inside", QStringLiteral("http://www.example.de/\r\nx"), false);
    row("tab", QStringLiteral("www.example.de\t"), false);
    row("no-break space", QStringLiteral("www.example") + QChar(0xA0) + QStringLiteral(".de"),
        false);
    row("right-to-left override", QStringLiteral("www.example.de/") + QChar(0x202E), false);
    row("user info", QStringLiteral("http://user@www.example.de"), false);
    // With a scheme in front, the part before the at sign would be user info and evil.example the
    // host that is opened.
    row("bare host followed by user info", QStringLiteral("example.de@evil.example"), false);
    row("scheme only", QStringLiteral("http://"), false);
    row("scheme without slashes", QStringLiteral("http:www.example.de"), false);
    row("http to a local path", QStringLiteral("http:///etc/passwd"), false);
    row("http with bad host", QStringLiteral("http://-x.de"), false);
    row("http with empty port", QStringLiteral("http://x.de:"), false);
    row("http with bad port", QStringLiteral("http://x.de:80a"), false);
    // Port numbers end at 65535.
    row("http with port out of range", QStringLiteral("http://x.de:99999/"), false);
    // A percent sign needs two hexadecimal digits after it: %20 passes in the row with the
    // encoding, %zz does not.
    row("stray percent", QStringLiteral("http://example.de/%zz"), false);
}

void InternetActionsTest::homepageValue() {
    QFETCH(QString, homepage);
    QFETCH(bool, handedOver);
    // Handed over exactly as stored or not at all: no scheme is added, nothing rewritten.
    QCOMPARE(internet::homepageValue(homepage), handedOver ? homepage : QString());
    const QUrl opened = shell::safeUrl(homepage);
    const bool asWebAddress =
        opened.scheme() == QLatin1String("http") || opened.scheme() == QLatin1String("https");
    QCOMPARE(opened.isValid() && asWebAddress, handedOver);
}

void InternetActionsTest::messengerValue_data() {
    QTest::addColumn<QString>("icq");
    QTest::addColumn<bool>("handedOver");
    QTest::newRow("number") << QStringLiteral("123") << true;
    QTest::newRow("twelve digits") << QStringLiteral("123456789012") << true;
    // The number is handled as text; converted to an integer it would lose its leading zero.
    QTest::newRow("leading zero") << QStringLiteral("0815") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("letter") << QStringLiteral("12a") << false;
    QTest::newRow("blank") << QStringLiteral(" 123") << false;
    QTest::newRow("grouped") << QStringLiteral("123-456") << false;
    QTest::newRow("plus sign") << QStringLiteral("+123") << false;
    // QChar::isDigit calls these digits too, so a rule built on it would let the row through.
    QTest::newRow("other script's digits") << QStringLiteral("١٢٣") << false;
    // An ampersand would start a second field of the query, here one named action.
    QTest::newRow("query injection") << QStringLiteral("123&action=x") << false;
}

void InternetActionsTest::messengerValue() {
    QFETCH(QString, icq);
    QFETCH(bool, handedOver);
    // Built for refused rows as well, but compared just for those handed over. The number follows
    // msgto= without encoding, which holds because digits need none.
    const QString expected = QStringLiteral("http://") + addresses::messengerHost() +
                             QStringLiteral("/scripts/contact.dll?msgto=") + icq;
    QCOMPARE(internet::messengerValue(icq, addresses::messengerHost()),
             handedOver ? expected : QString());
}

void InternetActionsTest::messengerAddressParts() {
    // StrictMode makes QUrl report a malformed address as invalid, where its tolerant mode would
    // repair it and hide the mistake.
    const QUrl url(internet::messengerValue(QStringLiteral("123"), addresses::messengerHost()),
                   QUrl::StrictMode);
    QVERIFY(url.isValid());
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.host(), addresses::messengerHost());
    QCOMPARE(url.path(), QStringLiteral("/scripts/contact.dll"));
    QCOMPARE(url.query(), QStringLiteral("msgto=123"));
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("msgto")), QStringLiteral("123"));
}

VM_TEST_CLASS(InternetActionsTest)
