#include "contacts/rules/InternetActions.h"
#include "tst_rules.h"
#include "ui/Addresses.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

void InternetActionsTest::mailValue_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("handed");

    const auto ok = [](const char* address) {
        QTest::newRow(address) << QString::fromLatin1(address)
                               << QStringLiteral("mailto:") + QString::fromLatin1(address);
    };
    ok("max@example.de");
    ok("Max.Muster_1-a@sub-domain.example.de");
    ok("a@b");

    const auto refused = [](const char* name, const QString& email) {
        QTest::newRow(name) << email << QString();
    };
    refused("empty", QString());
    refused("no at sign", QStringLiteral("max.example.de"));
    refused("no local part", QStringLiteral("@example.de"));
    refused("no domain", QStringLiteral("max@"));
    refused("two at signs", QStringLiteral("a@b@example.de"));
    refused("only at sign", QStringLiteral("@"));
    refused("umlaut", QStringLiteral("jürgen@example.de"));
    refused("blank", QStringLiteral("max muster@example.de"));
    refused("two addresses", QStringLiteral("a@example.de,b@example.de"));
    refused("header in query", QStringLiteral("a@example.de?bcc=b@example.de"));
    refused("already a link", QStringLiteral("mailto:a@example.de"));
    refused("line break", QStringLiteral("a@example.de\r\n"));
    refused("leading blank", QStringLiteral(" a@example.de"));
}

void InternetActionsTest::mailValue() {
    QFETCH(QString, email);
    QFETCH(QString, handed);
    QCOMPARE(internet::mailValue(email), handed);
}

void InternetActionsTest::homepageValue_data() {
    QTest::addColumn<QString>("homepage");
    QTest::addColumn<bool>("handedOver");

    const auto row = [](const char* name, const QString& text, bool handed) {
        QTest::newRow(name) << text << handed;
    };
    row("bare host", QStringLiteral("www.example.de"), true);
    row("bare host without dot", QStringLiteral("intranet"), false);
    row("bare host with hyphen", QStringLiteral("mein-verein.example.de"), true);
    row("http", QStringLiteral("http://www.example.de"), true);
    row("http with path", QStringLiteral("http://www.example.de/seite/kontakt.html"), true);
    row("https", QStringLiteral("https://example.de/"), true);
    row("scheme in capitals", QStringLiteral("HTTP://Example.DE"), true);
    row("http with port", QStringLiteral("http://localhost:8080/x"), true);

    row("empty", QString(), false);
    row("file url", QStringLiteral("file:///etc/passwd"), false);
    row("file with drive", QStringLiteral("file:C:/Windows/win.ini"), false);
    row("javascript", QStringLiteral("javascript:alert(1)"), false);
    row("javascript in set", QStringLiteral("javascript:void"), false);
    row("custom scheme", QStringLiteral("steam://run/10"), false);
    row("ftp", QStringLiteral("ftp://ftp.example.de"), false);
    row("mailto", QStringLiteral("mailto:max"), false);
    row("absolute path", QStringLiteral("/etc/passwd"), false);
    row("relative path", QStringLiteral("../geheim"), false);
    row("dot path", QStringLiteral("./start.sh"), false);
    row("drive path", QStringLiteral("C:/Windows/notepad.exe"), false);
    row("backslash path", QStringLiteral("C:\\Windows\\notepad.exe"), false);
    row("network share", QStringLiteral("\\\\server\\share"), false);
    row("host with path, no scheme", QStringLiteral("www.example.de/seite"), true);
    row("host with port, no scheme", QStringLiteral("www.example.de:8080"), true);
    row("word without a dot", QStringLiteral("readme"), false);
    row("relative path without a dot in the host", QStringLiteral("bilder/x.png"), false);
    row("option-like", QStringLiteral("--help"), false);
    row("leading hyphen host", QStringLiteral("-x.example.de"), false);
    row("empty label", QStringLiteral("www..de"), false);
    row("leading dot", QStringLiteral(".example.de"), false);
    row("trailing dot", QStringLiteral("example.de."), false);
    row("umlaut host", QStringLiteral("www.müller.de"), false);
    row("blank", QStringLiteral("www.example.de index"), false);
    row("query", QStringLiteral("http://www.example.de/a?b=c"), false);
    row("fragment", QStringLiteral("http://www.example.de/#x"), false);
    row("user info", QStringLiteral("http://user@www.example.de"), false);
    row("scheme only", QStringLiteral("http://"), false);
    row("scheme without slashes", QStringLiteral("http:www.example.de"), false);
    row("http to a local path", QStringLiteral("http:///etc/passwd"), false);
    row("http with bad host", QStringLiteral("http://-x.de"), false);
    row("http with empty port", QStringLiteral("http://x.de:"), false);
    row("http with bad port", QStringLiteral("http://x.de:80a"), false);
}

void InternetActionsTest::homepageValue() {
    QFETCH(QString, homepage);
    QFETCH(bool, handedOver);
    // Handed over exactly as typed or not at all: no scheme is added, nothing rewritten.
    QCOMPARE(internet::homepageValue(homepage), handedOver ? homepage : QString());
}

void InternetActionsTest::messengerValue_data() {
    QTest::addColumn<QString>("icq");
    QTest::addColumn<bool>("handedOver");
    QTest::newRow("number") << QStringLiteral("123") << true;
    QTest::newRow("twelve digits") << QStringLiteral("123456789012") << true;
    QTest::newRow("leading zero") << QStringLiteral("0815") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("letter") << QStringLiteral("12a") << false;
    QTest::newRow("blank") << QStringLiteral(" 123") << false;
    QTest::newRow("grouped") << QStringLiteral("123-456") << false;
    QTest::newRow("plus sign") << QStringLiteral("+123") << false;
    QTest::newRow("other script's digits") << QStringLiteral("١٢٣") << false;
    QTest::newRow("query injection") << QStringLiteral("123&action=x") << false;
}

void InternetActionsTest::messengerValue() {
    QFETCH(QString, icq);
    QFETCH(bool, handedOver);
    const QString expected = QStringLiteral("http://") + addresses::messengerHost() +
                             QStringLiteral("/scripts/contact.dll?msgto=") + icq;
    QCOMPARE(internet::messengerValue(icq, addresses::messengerHost()),
             handedOver ? expected : QString());
}

void InternetActionsTest::messengerAddressParts() {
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
