/*
 * Reads and writes whole files for tests and finds English system wording in user messages.
 * Reading reports failure in its result, writing through QtTest checks that leave the helper, not
 * the calling test function.
 */
#include "support/Files.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace testing {

QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

QString englishSystemText(const QString& message, const QString& path) {
    QString text = message;
    // The path goes first, since a file named "error.txt" would otherwise count as English text.
    if (!path.isEmpty())
        text.remove(path);
    // Words of strerror() and of Qt's file, save-file and network texts; none is German.
    static const QRegularExpression english(
        QStringLiteral("\\b(not|No such|denied|writable|Existing|Read-only|No space|Unknown|"
                       "error|file|directory|Permission|Operation|exists|Is a|too large|"
                       "Input/output|Cannot|Could|Connection|refused|unreachable|timed out)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch found = english.match(text);
    // The leftmost hit comes back in the message's own spelling: "FILE not found" gives "FILE".
    return found.hasMatch() ? found.captured() : QString();
}

}  // namespace testing
