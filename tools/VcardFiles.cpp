#include "VcardFiles.h"

#include "DatabaseMaker.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

namespace dbtool {

using vcard::ContactRow;
using vcard::ImportedCard;
using vcard::pairKey;

namespace {

const QString kDefaultCategory = QStringLiteral("allgemein");

}  // namespace

namespace {

QString plural(int n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? one : many);
}

void run(db::Connection& connection, const char* statement) {
    db::Command(connection, QString::fromLatin1(statement)).Execute();
}

}  // namespace

namespace {

// "2 unlesbare Zeilen ausgelassen (Zeilen 7, 9)": the count and the first line numbers.
QString problemText(const vcard::LineList& list, const char* one, const char* many) {
    QStringList numbers;
    for (const int line : list.first()) {
        numbers += QString::number(line);
    }
    if (list.count() > list.first().size()) {
        numbers += QStringLiteral("…");
    }
    return plural(list.count(), one, many) +
           (list.count() == 1 ? QStringLiteral(" (Zeile ") : QStringLiteral(" (Zeilen ")) +
           numbers.join(QStringLiteral(", ")) + QLatin1Char(')');
}

}  // namespace

QString ImportResult::summary() const {
    const int skipped = alreadyStored + twiceInFile + withoutName;
    QString line = plural(added, "Kontakt", "Kontakte") + QStringLiteral(" hinzugefügt, ");
    if (skipped == 0) {
        line += QStringLiteral("keiner übersprungen");
    } else {
        QStringList reasons;
        if (alreadyStored > 0) {
            reasons += QString::number(alreadyStored) + QStringLiteral(" schon vorhanden");
        }
        if (twiceInFile > 0) {
            reasons += QString::number(twiceInFile) + QStringLiteral(" doppelt in der Datei");
        }
        if (withoutName > 0) {
            reasons += QString::number(withoutName) + QStringLiteral(" ohne Namen");
        }
        line += QString::number(skipped) + QStringLiteral(" übersprungen (") +
                reasons.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (photosNotTaken > 0) {
        line += QStringLiteral("; ") + plural(photosNotTaken, "Foto", "Fotos") +
                QStringLiteral(" nicht übernommen");
    }
    if (problems.skippedCards.count() > 0) {
        line +=
            QStringLiteral("; ") + problemText(problems.skippedCards, "vCard ohne Ende ausgelassen",
                                               "vCards ohne Ende ausgelassen");
    }
    if (problems.skippedLines.count() > 0) {
        line +=
            QStringLiteral("; ") + problemText(problems.skippedLines, "unlesbare Zeile ausgelassen",
                                               "unlesbare Zeilen ausgelassen");
    }
    if (problems.windows1252.count() > 0) {
        line += QStringLiteral("; ") + problemText(problems.windows1252,
                                                   "Zeile als Windows-1252 gelesen",
                                                   "Zeilen als Windows-1252 gelesen");
    }
    return line + QLatin1Char('.');
}

ImportResult importVcardFile(const QString& vcfPath, const QString& databasePath) {
    const QString shownName = QFileInfo(vcfPath).fileName();
    QFile file(vcfPath);
    const auto unreadable = [&](const QString& error) {
        const QFileInfo info(vcfPath);
        const QString reason = !info.exists() ? QStringLiteral("Es gibt sie nicht.")
                               : info.isDir() ? QStringLiteral("Das ist ein Ordner.")
                               : !info.isReadable()
                                   ? QStringLiteral("Sie darf nicht gelesen werden.")
                                   : QStringLiteral("(%1)").arg(error);
        return Error(QStringLiteral("Die Datei „%1“ kann nicht gelesen werden. %2 Es wurde nichts "
                                    "hinzugefügt.")
                         .arg(vcfPath, reason));
    };
    if (!file.open(QIODevice::ReadOnly) || QFileInfo(vcfPath).isDir()) {
        throw unreadable(file.errorString());
    }

    db::Connection connection;
    connection.Open(databasePath);
    // Taking the write lock first: the duplicate check must see what the inserts change.
    run(connection, "begin immediate");
    ImportResult result;
    try {
        QStringList categoryNames;
        QHash<QString, int> categoryKeys;
        db::Recordset rs;
        rs.Open(QStringLiteral("select category_oid, category from category"), connection);
        while (!rs.Eof()) {
            const QString name = rs.Fields(1).toString();
            categoryNames += name;
            categoryKeys.insert(name, rs.Fields(0).toInt());
            rs.MoveNext();
        }
        rs.Close();
        const bool hasDefault =
            std::any_of(categoryNames.begin(), categoryNames.end(),
                        [](const QString& n) { return n.toCaseFolded() == kDefaultCategory; });
        if (!hasDefault) {
            throw Error(
                QStringLiteral("In der Datenbank fehlt die Kategorie „allgemein“. Es wurde "
                               "nichts hinzugefügt."));
        }

        QSet<QString> stored;
        rs.Open(QStringLiteral("select firstname, lastname from contacts"), connection);
        while (!rs.Eof()) {
            stored.insert(pairKey(rs.Fields(0).toString(), rs.Fields(1).toString()));
            rs.MoveNext();
        }
        rs.Close();

        db::Command insert(connection, dbtool::insertContactSql());
        QSet<QString> inFile;
        // One card at a time: a file of photos is never held in memory as a whole.
        vcard::CardReader reader(&file);
        vcard::Card card;
        while (reader.next(card)) {
            const ImportedCard imported = vcard::contactFromCard(card, categoryNames);
            const ContactRow& c = imported.row;
            if (!imported.hasName) {
                ++result.withoutName;
                continue;
            }
            QString key = pairKey(c.firstname, c.lastname);
            if (stored.contains(key)) {
                ++result.alreadyStored;
                continue;
            }
            if (inFile.contains(key)) {
                ++result.twiceInFile;
                continue;
            }
            inFile.insert(std::move(key));
            insert.clearParameters();
            for (const QString* text :
                 {&c.firstname, &c.lastname, &c.street, &c.zip, &c.city, &c.country, &c.phone,
                  &c.handy, &c.fax, &c.email, &c.homepage, &c.icq, &c.aim, &c.msn, &c.yahoo,
                  &c.info, &c.birthdate}) {
                insert.addParameter(*text);
            }
            insert.addParameter(categoryKeys.value(c.category));
            insert.Execute();
            ++result.added;
            if (imported.hasPhoto) {
                ++result.photosNotTaken;
            }
        }
        if (!reader.deviceError().isEmpty()) {
            throw unreadable(reader.deviceError());
        }
        if (!reader.sawCard()) {
            throw Error(QStringLiteral("Die Datei „%1“ ist nicht lesbar: Darin steht keine vCard "
                                       "(keine Zeile „BEGIN:VCARD“). Es wurde nichts hinzugefügt.")
                            .arg(shownName));
        }
        result.problems = reader.problems();
        run(connection, "commit");
    } catch (...) {
        try {
            run(connection, "rollback");
        } catch (const db::Error&) {
            // The first failure is the one to report.
        }
        throw;
    }
    connection.Close();
    return result;
}

int exportVcardFile(const QString& databasePath, const QString& vcfPath) {
    db::Connection connection;
    connection.Open(databasePath);
    // A contact whose category is missing is exported too (without CATEGORIES).
    db::Recordset rs;
    rs.Open(QStringLiteral("select c.firstname, c.lastname, c.street, c.zip, c.city, c.country,"
                           " c.phone, c.handy, c.fax, c.email, c.homepage, c.icq, c.aim, c.msn,"
                           " c.yahoo, c.info, c.birthdate, k.category"
                           " from contacts c left join category k"
                           " on k.category_oid = c.category_oid order by c.contact_oid"),
            connection);
    QList<QByteArray> cards;
    while (!rs.Eof()) {
        ContactRow row;
        QString* fields[] = {&row.firstname, &row.lastname,  &row.street,  &row.zip, &row.city,
                             &row.country,   &row.phone,     &row.handy,   &row.fax, &row.email,
                             &row.homepage,  &row.icq,       &row.aim,     &row.msn, &row.yahoo,
                             &row.info,      &row.birthdate, &row.category};
        for (int i = 0; i < int(std::size(fields)); ++i) {
            *fields[i] = rs.Fields(i).toString();
        }
        cards += vcard::cardFromContact(row);
        rs.MoveNext();
    }
    rs.Close();
    connection.Close();

    QSaveFile out(vcfPath);
    const auto failed = [&](const QString& reason) {
        out.cancelWriting();
        return Error(QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden: %2 Eine "
                                    "vorhandene Datei bleibt unverändert.")
                         .arg(vcfPath, reason));
    };
    if (!out.open(QIODevice::WriteOnly)) {
        const QFileInfo target(vcfPath);
        const QFileInfo folder(target.absolutePath());
        throw failed(
            !folder.isDir()  ? QStringLiteral("Den Ordner gibt es nicht.")
            : target.isDir() ? QStringLiteral("Das ist ein Ordner.")
            : !folder.isWritable()
                ? QStringLiteral("In den Ordner darf nicht geschrieben "
                                 "werden.")
                : QStringLiteral("Sie lässt sich nicht anlegen (%1).").arg(out.errorString()));
    }
    const QString writeFailed =
        QStringLiteral("Das Schreiben ist misslungen, vielleicht ist der Datenträger voll (%1).");
    for (const QByteArray& card : cards) {
        if (out.write(card) != card.size()) {
            throw failed(writeFailed.arg(out.errorString()));
        }
    }
    if (!out.commit()) {
        throw failed(writeFailed.arg(out.errorString()));
    }
    return int(cards.size());
}

}  // namespace dbtool
