#include "VcardFiles.h"

#include "DatabaseMaker.h"
#include "RowWriter.h"
#include "contacts/store/SyncStore.h"
#include "platform/db/Command.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/Recordset.h"
#include "platform/files/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace dbtool {

using vcard::ContactRow;
using vcard::ImportedCard;
using vcard::pairKey;

namespace {

const QString kDefaultCategory = QStringLiteral("allgemein");

}  // namespace

namespace {

enum class FileKind { Regular, Folder, Special };

// What a path names, links followed; a path that names nothing yet counts as regular. Import
// and export refuse a folder and anything special before opening it: a FIFO's open waits
// for the other side, a device such as /dev/zero never ends, and a replacement would swap a
// FIFO, a device or a socket for a file of the same name.
FileKind kindOf(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        return FileKind::Folder;
    }
    return info.exists() && !info.isFile() ? FileKind::Special : FileKind::Regular;
}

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

// The card's bytes in the row's place, as the reader has them; the place's buffer is used
// again for the next card, only a large one is given back.
void copyCard(QByteArrayView text, QByteArray& out) {
    if (out.capacity() > (qsizetype(64) << 10)) {
        out = QByteArray();
    }
    out.resize(text.size());
    if (!text.isEmpty()) {
        std::memcpy(out.data(), text.data(), size_t(text.size()));
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// PHOTO, LOGO, SOUND or KEY, letter case ignored; asked for every line of every card.
bool isLeftOut(const char* name, qsizetype size) {
    const auto is = [&](const char* upper) {
        for (qsizetype i = 0; i < size; ++i) {
            // Exact for the letters the names are made of.
            if ((name[i] | 0x20) != (upper[i] | 0x20)) {
                return false;
            }
        }
        return true;
    };
    switch (size) {
        case 3:
            return is("KEY");
        case 4:
            return is("LOGO");
        case 5:
            return is("PHOTO") || is("SOUND");
        default:
            return false;
    }
}

// The card as the sync keeps it for the contact's first upload: the text it was read from,
// which the sync reads as the import did, without the photos, logos, sounds and keys that the
// import does not take either (they would make the database as large as the file). A line's
// name runs to its first ';' or ':' and starts after its last '.' before that. Run on the
// writer's thread; most cards have none of them and are copied in one piece.
void keptCard(QByteArrayView text, QByteArray& out) {
    if (out.capacity() > (qsizetype(64) << 10)) {
        out = QByteArray();
    }
    out.truncate(0);
    out.reserve(text.size() + 12);
    const QByteArrayView head = text.first(std::min<qsizetype>(text.size(), 16)).trimmed();
    if (head.size() < 6 || head.first(6).compare("BEGIN:", Qt::CaseInsensitive) != 0) {
        out += "BEGIN:VCARD\n";
    }
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* run = begin;
    for (const char* at = begin; at < end;) {
        const char* nameStart = at;
        const char* nameEnd = at;
        while (nameEnd < end && *nameEnd != ';' && *nameEnd != ':' && *nameEnd != '\n') {
            if (*nameEnd == '.') {
                nameStart = nameEnd + 1;
            }
            ++nameEnd;
        }
        const char* lineEnd = nameEnd;
        if (lineEnd < end && *lineEnd != '\n') {
            lineEnd = static_cast<const char*>(std::memchr(lineEnd, '\n', size_t(end - lineEnd)));
            if (lineEnd == nullptr) {
                lineEnd = end;
            }
        }
        const char* const next = lineEnd < end ? lineEnd + 1 : end;
        // Trimmed as QByteArrayView::trimmed() does.
        while (nameStart < nameEnd && isSpace(*nameStart)) {
            ++nameStart;
        }
        while (nameEnd > nameStart && isSpace(nameEnd[-1])) {
            --nameEnd;
        }
        if (isLeftOut(nameStart, nameEnd - nameStart)) {
            out.append(run, at - run);
            run = next;
        }
        at = next;
    }
    out.append(run, end - run);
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
    if (problems.tooLargeCards.count() > 0) {
        line +=
            QStringLiteral("; ") + problemText(problems.tooLargeCards, "zu große vCard ausgelassen",
                                               "zu große vCards ausgelassen");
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
        const FileKind kind = kindOf(vcfPath);
        const QString reason =
            !info.exists()              ? QStringLiteral("Es gibt sie nicht.")
            : kind == FileKind::Folder  ? QStringLiteral("Das ist ein Ordner.")
            : kind == FileKind::Special ? QStringLiteral(
                                              "Das ist keine gewöhnliche Datei, "
                                              "sondern eine Pipe, ein Gerät oder ein "
                                              "Socket.")
            : !info.isReadable() ? QStringLiteral("Sie darf nicht gelesen werden.")
                                 : error;
        return Error(QStringLiteral("Die Datei „%1“ kann nicht gelesen werden. %2 Es wurde nichts "
                                    "hinzugefügt.")
                         .arg(vcfPath, reason));
    };
    if (kindOf(vcfPath) != FileKind::Regular || !file.open(QIODevice::ReadOnly)) {
        throw unreadable(files::systemReason(errno));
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

        // Each pair of names seen: false for a stored contact, true for one of the file.
        QHash<QString, bool> seen;
        rs.Open(QStringLiteral("select firstname, lastname from contacts"), connection);
        while (!rs.Eof()) {
            seen.insert(pairKey(rs.Fields(0).toString(), rs.Fields(1).toString()), false);
            rs.MoveNext();
        }
        rs.Close();

        // Each contact keeps the card it came from, for its first upload by the sync.
        syncstore::createImportedCards(connection);

        // Converted and stored on a thread of its own while the next cards are read.
        struct Row {
            ContactRow texts;
            int category = 0;
            QByteArray card;
        };
        std::array<Row, RowWriter::kWaiting> rows;
        RowWriter writer(
            connection, dbtool::insertContactSql(),
            [&rows](int place, db::Command& insert) {
                const Row& row = rows[size_t(place)];
                // The insert's columns are the row's up to the category, which goes in as its
                // key.
                for (int f = 0; f < vcard::column::Category; ++f) {
                    insert.addText(vcard::rowField(row.texts, f));
                }
                insert.addInteger(row.category);
            },
            syncstore::insertImportedCardSql(),
            [&rows, kept = QByteArray()](int place, db::Command& insert) mutable {
                // The writer clears the command's values before this, so the buffer is no
                // longer shared with the card bound last and is filled in place.
                keptCard(rows[size_t(place)].card, kept);
                insert.addParameter(kept);
            });
        // One card at a time: a file of photos is never held in memory as a whole.
        vcard::CardReader reader(&file);
        vcard::Card card;
        while (reader.next(card)) {
            ImportedCard imported = vcard::contactFromCard(card, categoryNames);
            const ContactRow& c = imported.row;
            if (!imported.hasName) {
                ++result.withoutName;
                continue;
            }
            // One lookup: a pair met before is found, a new one is added as the file's.
            const qsizetype pairsBefore = seen.size();
            bool& fromFile = seen[pairKey(c.firstname, c.lastname)];
            if (seen.size() == pairsBefore) {
                ++(fromFile ? result.twiceInFile : result.alreadyStored);
                continue;
            }
            fromFile = true;
            Row& row = rows[size_t(writer.next())];
            row.category = categoryKeys.value(c.category);
            row.texts = std::move(imported.row);
            copyCard(reader.cardBytes(), row.card);
            writer.queue();
            ++result.added;
            if (imported.hasPhoto) {
                ++result.photosNotTaken;
            }
        }
        writer.finish();
        if (!reader.deviceError().isEmpty()) {
            // The device's own text is English; a read that breaks off midway is rare enough
            // (a failing disk, a vanished network folder) to be named as such.
            throw unreadable(QStringLiteral("Das Lesen ist mitten in der Datei misslungen."));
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

namespace {

// Where the cards go: the standard output, or a file that is replaced only once complete.
class CardOutput {
public:
    explicit CardOutput(const QString& vcfPath) : m_path(vcfPath) {
        if (toStandardOutput()) {
            if (!m_stdout.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
                throw failed(files::systemReason(errno));
            }
            return;
        }
        errno = 0;
        if (!m_file.open(QIODevice::WriteOnly)) {
            const int code = errno;
            const QFileInfo target(m_path);
            const QFileInfo folder(target.absolutePath());
            throw failed(!folder.isDir() ? QStringLiteral("Den Ordner gibt es nicht.")
                         : !folder.isWritable()
                             ? QStringLiteral("In den Ordner darf nicht geschrieben werden.")
                             : QStringLiteral("Sie lässt sich nicht anlegen: %1")
                                   .arg(files::writeRefusalReason(m_path, code)));
        }
    }

    bool toStandardOutput() const { return m_path == QLatin1String("-"); }

    void write(const QByteArray& bytes) {
        QFileDevice& device = toStandardOutput() ? static_cast<QFileDevice&>(m_stdout) : m_file;
        errno = 0;
        if (device.write(bytes) != bytes.size()) {
            throw failed(writeFailed(errno));
        }
    }

    void commit() {
        errno = 0;
        if (toStandardOutput() ? !m_stdout.flush() : !m_file.commit()) {
            throw failed(writeFailed(errno));
        }
    }

    Error failed(const QString& reason) {
        if (toStandardOutput()) {
            return Error(QStringLiteral("Die Standardausgabe kann nicht geschrieben werden: %1")
                             .arg(reason));
        }
        m_file.cancelWriting();
        return refused(m_path, reason);
    }

    static Error refused(const QString& path, const QString& reason) {
        return Error(QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden: %2 Eine "
                                    "vorhandene Datei bleibt unverändert.")
                         .arg(path, reason));
    }

private:
    // The system's number where the failed call left one; Qt's own texts are English.
    static QString writeFailed(int code) {
        return code != 0 ? QStringLiteral("Das Schreiben ist misslungen: %1")
                               .arg(files::systemReason(code))
                         : QStringLiteral(
                               "Das Schreiben ist misslungen, vielleicht ist der Datenträger "
                               "voll.");
    }

    QString m_path;
    QSaveFile m_file{m_path};
    QFile m_stdout;
};

// Whether the path, or a link on the way to its file, lies in /proc: /dev/stdout and
// /dev/fd/N lead to another process's open file, which a replacement would not reach.
bool throughProc(const QString& path) {
    QString current = QFileInfo(path).absoluteFilePath();
    for (int links = 0; links < 32; ++links) {
        const QFileInfo info(current);
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (folder == QLatin1String("/proc") || folder.startsWith(QLatin1String("/proc/"))) {
            return true;
        }
        if (!info.isSymLink()) {
            return false;
        }
        current = info.symLinkTarget();
    }
    return true;
}

// Only a regular file is replaced.
void requireRegularFile(const QString& vcfPath) {
    if (vcfPath == QLatin1String("-")) {
        return;
    }
    const FileKind kind = kindOf(vcfPath);
    if (kind == FileKind::Folder) {
        throw CardOutput::refused(vcfPath, QStringLiteral("Das ist ein Ordner."));
    }
    if (kind == FileKind::Special || throughProc(vcfPath)) {
        throw CardOutput::refused(
            vcfPath, QStringLiteral("Das ist keine gewöhnliche Datei, sondern eine Pipe, ein "
                                    "Gerät, ein Socket oder die Ausgabe eines Prozesses. Für die "
                                    "Standardausgabe „-“ angeben."));
    }
}

}  // namespace

int exportVcardFile(const QString& databasePath, const QString& vcfPath) {
    requireRegularFile(vcfPath);
    db::Connection connection;
    // Reading is all it needs: a backup from read-only media works too. Only a change that
    // was cut off (its journal still beside the file) must first be taken back, which the
    // engine does when it may write.
    try {
        connection.Open(databasePath, db::OpenMode::ReadOnly);
    } catch (const db::Error& e) {
        if (e.code() != db::Error::ReadOnly) {
            throw;
        }
        try {
            connection.Open(databasePath);
        } catch (const db::Error&) {
            throw Error(
                QStringLiteral("Die Datenbank „%1“ kann nicht gelesen werden: Eine "
                               "unterbrochene Änderung muss erst zurückgenommen werden, "
                               "und dafür müssen die Datei und ihr Ordner beschreibbar "
                               "sein. Es wurde nichts geschrieben.")
                    .arg(QDir::toNativeSeparators(QFileInfo(databasePath).absoluteFilePath())));
        }
    }
    // A contact whose category is missing is exported too (without CATEGORIES).
    db::Recordset rs;
    rs.Open(QStringLiteral("select c.firstname, c.lastname, c.street, c.zip, c.city, c.country,"
                           " c.phone, c.handy, c.fax, c.email, c.homepage, c.icq, c.aim, c.msn,"
                           " c.yahoo, c.info, c.birthdate, k.category"
                           " from contacts c left join category k"
                           " on k.category_oid = c.category_oid order by c.contact_oid"),
            connection);
    CardOutput out(vcfPath);
    constexpr qsizetype kBlock = 1 << 20;
    QByteArray block;
    block.reserve(kBlock + 64 * 1024);
    vcard::ContactTexts texts;
    std::array<QByteArray, vcard::column::Count> repaired;
    int count = 0;
    while (!rs.Eof()) {
        for (int i = 0; i < vcard::column::Count; ++i) {
            texts[i] = rs.Fields(i).utf8();
            // Malformed bytes go out as the row set reads them. Most texts are ASCII, which
            // one pass over the bytes tells.
            uchar bits = 0;
            for (const char c : texts[i]) {
                bits |= uchar(c);
            }
            if (bits >= 0x80 && !texts[i].isValidUtf8()) {
                repaired[i] = rs.Fields(i).toString().toUtf8();
                texts[i] = repaired[i];
            }
        }
        vcard::appendCard(block, texts);
        ++count;
        if (block.size() >= kBlock) {
            out.write(block);
            block.resize(0);
        }
        rs.MoveNext();
    }
    rs.Close();
    connection.Close();
    out.write(block);
    out.commit();
    return count;
}

}  // namespace dbtool
