// vCard import and export against floors measured in the same run: bare programs on the
// SQLite C API and the C library that do the least for the same file or rows.

#include "DatabaseMaker.h"
#include "DemoContacts.h"
#include "VcardFiles.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// The directory is made at the first call and deleted with its contents when the statics are
// destroyed at normal exit, so the functions below leave their files lying in it.
QTemporaryDir& benchDir() {
    static QTemporaryDir dir;
    return dir;
}

// Built once per size and then shared by the benchmarks of that size, so callers must only read
// it. Whoever wants to write takes a copy, as freshCopy() does with the empty database.
QString demoDatabase(int contacts) {
    static std::map<int, QString> made;
    auto it = made.find(contacts);
    if (it != made.end())
        return it->second;
    const QString path = benchDir().filePath(QStringLiteral("demo-%1").arg(contacts));
    dbtool::createDatabaseFile(path, contacts);
    return made.emplace(contacts, path).first->second;
}

// A new database without contacts, copied afresh before every round of an import.
QString emptyDatabase() {
    // The lambda runs at the first call only; later calls return the stored path.
    static const QString path = [] {
        const QString p = benchDir().filePath(QStringLiteral("empty"));
        dbtool::createDatabaseFile(p);
        return p;
    }();
    return path;
}

// One fixed name serves every round, so each call throws away the database of the round before;
// that one must be closed and no longer needed by then.
QString freshCopy() {
    const QString target = benchDir().filePath(QStringLiteral("import-target"));
    // QFile::copy() does not overwrite an existing file, so the target of the last round has to go
    // first.
    QFile::remove(target);
    if (!QFile::copy(emptyDatabase(), target))
        qFatal("cannot copy the empty database");
    return target;
}

// Works on the UTF-8 bytes: the characters it looks for are ASCII and never occur inside a
// multi-byte character. The text "a,b", CR LF, "c" becomes a\,b\nc, with the line break as
// backslash and n.
QByteArray escaped(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        // Only the backslash is added here; the character itself follows at the end of the loop
        // body.
        if (c == '\\' || c == ',' || c == ';')
            out += '\\';
        // Dropping CR turns CR LF into a single \n; a CR standing alone disappears.
        if (c == '\r')
            continue;
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// How many address books write 3.0: CR LF, TYPE lists, X- messenger lines, UID and REV,
// and lines folded at 60 octets (any width up to 75 is allowed), so that about every third
// line continues, some of them inside a multi-byte character.
QByteArray card30(int index) {
    const dbtool::DemoContact c = dbtool::demoContact(index);
    static const char* const kCategories[] = {"",        "allgemein", "Familie",
                                              "Freunde", "Arbeit",    "Verein"};
    QList<QByteArray> lines = {
        "BEGIN:VCARD",
        "VERSION:3.0",
        "PRODID:-//Beispiel//Adressbuch 3.0//DE",
        "N:" + escaped(c.lastname) + ';' + escaped(c.firstname) + ";;;",
        "FN:" + escaped(c.firstname + ' ' + c.lastname),
        "ADR;TYPE=HOME,PREF:;;" + escaped(c.street) + ';' + escaped(c.city) + ";;" +
            escaped(c.zip) + ';' + escaped(c.country),
        "TEL;TYPE=HOME,VOICE:" + escaped(c.phone),
        "TEL;TYPE=CELL:" + escaped(c.handy),
        "TEL;TYPE=WORK,FAX:" + escaped(c.fax),
        "EMAIL;TYPE=INTERNET,PREF:" + escaped(c.email),
        "URL:" + escaped(c.homepage),
    };
    const QDate birthday = QDate::fromString(c.birthdate, QStringLiteral("dd.MM.yyyy"));
    // A birth date that does not parse as day.month.year leaves the card without a BDAY line.
    if (birthday.isValid())
        lines += "BDAY:" + birthday.toString(Qt::ISODate).toLatin1();
    lines += "X-ICQ:" + escaped(c.icq);
    lines += "X-AIM:" + escaped(c.aim);
    lines += "X-MSN:" + escaped(c.msn);
    lines += "X-YAHOO:" + escaped(c.yahoo);
    if (!c.info.isEmpty())
        lines += "NOTE:" + escaped(c.info);
    // A category number divisible by 6 picks the empty name, so some cards can carry a CATEGORIES
    // line without a value.
    lines += QByteArray("CATEGORIES:") + kCategories[c.categoryOid % 6];
    lines += "UID:beispiel-" + QByteArray::number(index);
    lines += "REV:2024-01-01T00:00:00Z";
    lines += "END:VCARD";
    QByteArray out;
    for (const QByteArray& line : lines) {
        // Counts the octets of the physical line, including the blank that opens a continuation. A
        // line of 130 octets comes out as 60, then 59 and 11 behind their blanks. The check stands
        // before the append, so a line of exactly 60 gets no empty continuation.
        int used = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (used == 60) {
                out += "\r\n ";
                used = 1;
            }
            out += line.at(i);
            ++used;
        }
        out += "\r\n";
    }
    return out;
}

// A phone's or a mail program's address book in 3.0 with more than the row holds: company and
// position, a second address, a second e-mail, a note of several paragraphs and a few
// categories, about a kilobyte per card, lines folded at 75 octets (not inside a character).
QByteArray cardRich30(int index) {
    // The work data come from another demo contact, found by stepping through the list: card 0
    // takes contact 3, card 1 contact 10. The modulo keeps the index inside the demo list for
    // large card numbers.
    const dbtool::DemoContact c = dbtool::demoContact(index);
    const dbtool::DemoContact work =
        dbtool::demoContact((index * 7 + 3) % dbtool::maxDemoContacts());
    static const char* const kCompanies[] = {"Stadtwerke Neustadt GmbH;Kundendienst",
                                             "Bäckerei Müller & Söhne;Verkauf",
                                             "Ingenieurbüro Weiß;Statik",
                                             "Gemeinde Oberdorf;Bürgeramt",
                                             "Autohaus Schröder KG;Werkstatt",
                                             "Praxis Dr. Krämer;Anmeldung"};
    static const char* const kTitles[] = {"Sachbearbeiterin",  "Abteilungsleiter",
                                          "Geschäftsführerin", "Meister",
                                          "Projektleiterin",   "Auszubildender"};
    static const char* const kCategories[] = {"Freunde,Arbeit",       "Familie",
                                              "Arbeit,Verein,Kunden", "Verein",
                                              "Kunden,Lieferanten",   "Freunde"};
    // Nine sentences; the picking below relies on that count.
    static const char* const kSentences[] = {
        "Kennengelernt beim Sommerfest im Stadtpark, seitdem jedes Jahr eine Karte zum "
        "Geburtstag.",
        "Ruft am liebsten abends nach 19 Uhr an; tagsüber nur über das Büro erreichbar.",
        "Hat uns beim Umzug geholfen und einen Anhänger geliehen, dafür noch eine Kiste Äpfel "
        "vorbeibringen.",
        "Bestellt jedes Frühjahr Saatgut für den Vereinsgarten, Rechnung geht an den "
        "Kassenwart.",
        "Spricht neben Deutsch auch Französisch und Italienisch, übersetzt gelegentlich "
        "Briefe für die Nachbarschaft.",
        "Zuständig für die Abrechnung der Nebenkosten; Unterlagen bis Ende März einreichen.",
        "Die Kinder gehen in dieselbe Schule, Fahrgemeinschaft dienstags und donnerstags.",
        "Empfiehlt die Werkstatt am Marktplatz, Termin am besten eine Woche im Voraus "
        "ausmachen.",
        "Allergisch gegen Nüsse, beim Grillen daran denken und die Soße ohne Erdnussöl "
        "machen."};
    QByteArray note;
    // Steps of 4 modulo 9 give three different sentences per card: card 0 takes 0, 4 and 8, card 7
    // takes 7, 2 and 6.
    for (int s = 0; s < 3; ++s) {
        // The second sentence follows after a blank, the third after an empty line. These breaks
        // are written already escaped and stay outside escaped(), which would double their
        // backslash.
        if (s > 0)
            note += s == 2 ? "\\n\\n" : " ";
        note += escaped(QString::fromUtf8(kSentences[(index + s * 4) % 9]));
    }
    if (!c.info.isEmpty())
        note += "\\n" + escaped(c.info);
    // The company texts go in unescaped because their semicolon separates the parts of ORG. The
    // company changes with each card and the title after every six, so the pairs repeat after 36
    // cards.
    QList<QByteArray> lines = {
        "BEGIN:VCARD",
        "VERSION:3.0",
        "PRODID:-//Beispiel//Adressbuch 3.0//DE",
        "N:" + escaped(c.lastname) + ';' + escaped(c.firstname) + ";;;",
        "FN:" + escaped(c.firstname + ' ' + c.lastname),
        QByteArray("ORG:") + kCompanies[index % 6],
        QByteArray("TITLE:") + kTitles[(index / 6) % 6],
        "ADR;TYPE=HOME,PREF:;;" + escaped(c.street) + ';' + escaped(c.city) + ";;" +
            escaped(c.zip) + ';' + escaped(c.country),
        "ADR;TYPE=WORK:;Gebäude " + QByteArray::number(index % 5 + 1) + ';' + escaped(work.street) +
            ';' + escaped(work.city) + ";;" + escaped(work.zip) + ';' + escaped(work.country),
        "TEL;TYPE=HOME,VOICE:" + escaped(c.phone),
        "TEL;TYPE=CELL:" + escaped(c.handy),
        "TEL;TYPE=WORK,VOICE:" + escaped(work.phone),
        "TEL;TYPE=WORK,FAX:" + escaped(c.fax),
        "EMAIL;TYPE=INTERNET,HOME,PREF:" + escaped(c.email),
        "EMAIL;TYPE=INTERNET,WORK:" + escaped(work.email),
        "URL:" + escaped(c.homepage),
    };
    const QDate birthday = QDate::fromString(c.birthdate, QStringLiteral("dd.MM.yyyy"));
    if (birthday.isValid())
        lines += "BDAY:" + birthday.toString(Qt::ISODate).toLatin1();
    lines += "NOTE:" + note;
    // Left unescaped on purpose of the format: the commas separate categories, so "Freunde,Arbeit"
    // is two of them and would be one if escaped.
    lines += QByteArray("CATEGORIES:") + kCategories[index % 6];
    // The index goes in twice, in hexadecimal and in decimal, which keeps the UIDs of one file
    // distinct: card 1 gets 5eed0001-4b1d-9a2c-rich-1.
    lines += "UID:" + QByteArray::number(0x5eed0000u + unsigned(index), 16) + "-4b1d-9a2c-rich-" +
             QByteArray::number(index);
    // The seconds run from 10 to 59, so they have two digits without padding.
    lines += "REV:2024-03-17T09:41:" + QByteArray::number(10 + index % 50) + "Z";
    lines += "END:VCARD";
    QByteArray out;
    for (const QByteArray& line : lines) {
        qsizetype used = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character; a break before one would
            // split it.
            const bool continuation = (uchar(line.at(i)) & 0xC0) == 0x80;
            // Breaking from 74 on leaves room for the second byte of an umlaut: one that starts as
            // octet 74 ends as octet 75, and the fold waits for the next character.
            if (used >= 74 && !continuation) {
                out += "\r\n ";
                used = 1;
            }
            out += line.at(i);
            ++used;
        }
        out += "\r\n";
    }
    return out;
}

// Folded30 and Rich30 are written by card30() and cardRich30(); Own40 is what the tool's own
// export makes of the demo database.
enum class Dialect { Folded30, Rich30, Own40 };

// Made once per dialect and size and reused afterwards. The benchmarks call it before their timed
// loop, so the cost of building is not measured.
QString vcardFile(Dialect dialect, int cards) {
    static std::map<std::pair<Dialect, int>, QString> made;
    const auto key = std::make_pair(dialect, cards);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const QString path = benchDir().filePath(QStringLiteral("%1-%2.vcf")
                                                 .arg(dialect == Dialect::Folded30 ? "folded30"
                                                      : dialect == Dialect::Rich30 ? "rich30"
                                                                                   : "own40")
                                                 .arg(cards));
    // The cards of this dialect come out of the exporter, so their content follows any change made
    // to it, unlike the two written by hand here.
    if (dialect == Dialect::Own40) {
        dbtool::exportVcardFile(demoDatabase(cards), path);
    } else {
        QByteArray bytes;
        for (int i = 0; i < cards; ++i)
            bytes += dialect == Dialect::Rich30 ? cardRich30(i) : card30(i);
        QFile file(path);
        // Comparing the written count with the size also catches a short write, which would
        // otherwise leave a file with fewer cards than its name says.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the 3.0 file");
    }
    return made.emplace(key, path).first->second;
}

// Continuation lines that end in "=" after a header without a colon: a reader that looks
// for the header's end in the whole joined line again at every line takes quadratic time.
QString malformedFile(int lines) {
    // Here the file itself is the cache: its name holds the line count, and an existing one is
    // taken as it stands.
    const QString path = benchDir().filePath(QStringLiteral("malformed-%1.vcf").arg(lines));
    if (QFile::exists(path))
        return path;
    QByteArray bytes = "BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE;ENCODING=QUOTED-PRINTABLE\r\n";
    // Each line continues the one before in two ways, by its leading blank and by the "=" ending
    // the line before it, the soft break of quoted-printable. With 5000 lines that is 35000 bytes
    // belonging to one property whose header never ends.
    for (int i = 0; i < lines; ++i) bytes += " abc=\r\n";
    bytes += "END:VCARD\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the malformed file");
    return path;
}

// Shared by the exports, the imports and their floors so that their rows compare size by size. The
// linear fit needs each of these benchmarks to call SetComplexityN().
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(8000)->Arg(32767)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

void BM_VcardExport(benchmark::State& state) {
    const QString database = demoDatabase(int(state.range(0)));
    const QString vcf = benchDir().filePath(QStringLiteral("export.vcf"));
    for (auto _ : state) benchmark::DoNotOptimize(dbtool::exportVcardFile(database, vcf));
    state.SetComplexityN(state.range(0));
    // The size is read once after the loop and counted for every round, which holds because each
    // round exports the same unchanged database over the same file.
    state.SetBytesProcessed(state.iterations() * QFileInfo(vcf).size());
}
BENCHMARK(BM_VcardExport)->Apply(sizes);

// The export floor: one statement stepped over the rows, each column written as an
// escaped line folded at 75 octets (never inside a UTF-8 character) into one buffer,
// written in blocks to a temporary file that then replaces the target.
class FoldedOut {
public:
    // Appends n bytes to the current line and folds when they do not fit. With 70 octets used, 10
    // ASCII bytes are split: 5 fill the line, 5 follow the fold, and m_used ends at 6. A piece
    // must begin at the start of a character, since only cuts inside it are checked.
    void text(const char* p, std::size_t n) {
        // m_used never exceeds 75, so the unsigned subtraction cannot wrap. At exactly 75 the cut
        // is 0 and the loop just starts a new line.
        while (n > 75 - m_used) {
            // p[cut] is the first byte that would move to the next line; while it is a
            // continuation byte, the cut goes back to the start of its character. The loop
            // condition guarantees that p[cut] lies within the n bytes.
            std::size_t cut = 75 - m_used;
            while (cut > 0 && (static_cast<unsigned char>(p[cut]) & 0xC0) == 0x80) --cut;
            m_buffer.append(p, cut);
            m_buffer.append("\r\n ", 3);
            // The blank after the line break counts towards the new line's 75 octets.
            m_used = 1;
            p += cut;
            n -= cut;
        }
        m_buffer.append(p, n);
        m_used += n;
    }
    // Copies stretches without special characters in one piece instead of byte by byte. For "a,b"
    // it writes "a", then the escaped comma, then "b".
    void escapedText(const char* p, std::size_t n) {
        // Start of the stretch not yet written; everything before it is already in the buffer.
        std::size_t plain = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = p[i];
            if (c != '\\' && c != ',' && c != ';' && c != '\r' && c != '\n')
                continue;
            text(p + plain, i - plain);
            if (c == '\r' || c == '\n') {
                // CR LF counts as one break. A CR alone also becomes \n here, whereas escaped()
                // drops it.
                if (c == '\r' && i + 1 < n && p[i + 1] == '\n')
                    ++i;
                text("\\n", 2);
            } else {
                const char pair[2] = {'\\', c};
                // A fold may fall between the backslash and its character; unfolding joins them
                // again.
                text(pair, 2);
            }
            plain = i + 1;
        }
        text(p + plain, n - plain);
    }
    // Has to follow each property: without it the next one would run on in the same line and be
    // folded as part of it.
    void end() {
        m_buffer.append("\r\n", 2);
        m_used = 0;
    }
    // Handed out so that the caller can write and empty it in blocks. Emptying does not touch
    // m_used, so it belongs after end(), when the line count is 0.
    std::string& buffer() { return m_buffer; }

private:
    std::string m_buffer;
    // Octets in the current physical line, without its line break.
    std::size_t m_used = 0;
};

// Returns the bytes written.
long long floorExport(const char* database, const std::string& target) {
    const std::string temporary = target + ".tmp";
    // In the order of the columns in the select below, 18 of each; a column added or moved there
    // needs the same change here and in the loop's bound.
    static const char* const kNames[] = {
        "FN:",    "N:",        "ADR:",     "X-ZIP:", "X-CITY:", "X-COUNTRY:",
        "TEL:",   "TEL;CELL:", "TEL;FAX:", "EMAIL:", "URL:",    "X-ICQ:",
        "X-AIM:", "X-MSN:",    "X-YAHOO:", "NOTE:",  "BDAY:",   "CATEGORIES:"};
    long long bytes = 0;
    sqlite3* db = nullptr;
    sqlite3_open_v2(database, &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "select c.firstname, c.lastname, c.street, c.zip, c.city, c.country,"
                       " c.phone, c.handy, c.fax, c.email, c.homepage, c.icq, c.aim, c.msn,"
                       " c.yahoo, c.info, c.birthdate, k.category from contacts c"
                       " left join category k on k.category_oid = c.category_oid"
                       " order by c.contact_oid",
                       -1, &stmt, nullptr);
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    FoldedOut out;
    // The size is checked only after a whole card, so the buffer can pass 1 MiB by one card. The
    // extra 64 KiB take that up without a reallocation for cards smaller than that.
    out.buffer().reserve((1 << 20) + 65536);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        out.text("BEGIN:VCARD", 11);
        out.end();
        out.text("VERSION:4.0", 11);
        out.end();
        for (int i = 0; i < 18; ++i) {
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            // Asked for after sqlite3_column_text(), because that call may convert the value and
            // the length must be that of the converted text.
            const auto size = std::size_t(sqlite3_column_bytes(stmt, i));
            // NULL and empty columns both give 0 and write no line. A contact without a matching
            // category, NULL through the left join, thus gets no CATEGORIES.
            if (size == 0)
                continue;
            out.text(kNames[i], std::strlen(kNames[i]));
            out.escapedText(value, size);
            out.end();
        }
        out.text("END:VCARD", 9);
        out.end();
        if (out.buffer().size() >= 1 << 20) {
            std::fwrite(out.buffer().data(), 1, out.buffer().size(), file);
            bytes += static_cast<long long>(out.buffer().size());
            // Clearing a string keeps its capacity in practice, so the next block fills the same
            // memory.
            out.buffer().clear();
        }
    }
    // The rest below 1 MiB. With no contacts this writes nothing and the function returns 0.
    std::fwrite(out.buffer().data(), 1, out.buffer().size(), file);
    bytes += static_cast<long long>(out.buffer().size());
    std::fclose(file);
    // Comes after closing, so the buffered data have been handed over before the name changes;
    // until then the target keeps its former content.
    std::rename(temporary.c_str(), target.c_str());
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return bytes;
}

void BM_Floor_VcardExport(benchmark::State& state) {
    // Kept in a variable because constData() points into it for the whole loop.
    const QByteArray database = demoDatabase(int(state.range(0))).toUtf8();
    const std::string target = benchDir().filePath(QStringLiteral("floor.vcf")).toStdString();
    long long bytes = 0;
    for (auto _ : state) bytes = floorExport(database.constData(), target);
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Floor_VcardExport)->Apply(sizes);

void importCase(benchmark::State& state, Dialect dialect) {
    const QString vcf = vcardFile(dialect, int(state.range(0)));
    for (auto _ : state) {
        // Each round needs a database without contacts, and copying it is not part of the import,
        // so the clock stands still meanwhile.
        state.PauseTiming();
        const QString database = freshCopy();
        state.ResumeTiming();
        const dbtool::ImportResult result = dbtool::importVcardFile(vcf, database);
        // Guards the measurement: an import that left cards out would do less work and look
        // faster.
        if (result.added != state.range(0))
            state.SkipWithError("not every card was added");
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * QFileInfo(vcf).size());
}

void BM_VcardImport_Folded30(benchmark::State& state) {
    importCase(state, Dialect::Folded30);
}
BENCHMARK(BM_VcardImport_Folded30)->Apply(sizes);

void BM_VcardImport_Rich30(benchmark::State& state) {
    importCase(state, Dialect::Rich30);
}
BENCHMARK(BM_VcardImport_Rich30)->Apply(sizes);

void BM_VcardImport_Own40(benchmark::State& state) {
    importCase(state, Dialect::Own40);
}
BENCHMARK(BM_VcardImport_Own40)->Apply(sizes);

// The import floor: reads the file line by line, unfolds, takes N (split into last and
// first name), the first EMAIL and the first TEL of each card and inserts them in one
// transaction with one prepared statement. With `keepCards` it also stores each card's
// unfolded lines as a blob in a table of their own by the row's key, as the import keeps
// them (the bytes the database file then holds are the larger part of a rich file's cost).
// Returns the cards added.
int floorImport(const char* vcf, const char* database, bool keepCards = false) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database, &db, SQLITE_OPEN_READWRITE, nullptr);
    // One transaction around all inserts, so the cost of making them durable comes once at the
    // commit and not per card.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into contacts (firstname, lastname, email, phone,"
                       " category_oid) values (?, ?, ?, ?, 1)",
                       -1, &insert, nullptr);
    sqlite3_stmt* keep = nullptr;
    if (keepCards) {
        // The key is the contact's own row number. The table may already be there when the same
        // database is imported into again.
        sqlite3_exec(db,
                     "create table if not exists imported_card (contact_oid integer primary key,"
                     " card blob not null)",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "insert into imported_card (contact_oid, card) values (?, ?)", -1,
                           &keep, nullptr);
    }
    std::string first, last, email, phone, card;
    int added = 0;
    // Takes one unfolded line. The fields of the current card collect in the strings above from
    // BEGIN on, and END writes them as a row.
    const auto property = [&](const std::string& line) {
        // Stands before the search for the colon, so lines without one are kept in the card too.
        if (keepCards) {
            card += line;
            card += '\n';
        }
        const std::size_t colon = line.find(':');
        // Also disposes of the empty line that the reading loop passes in before the first real
        // one.
        if (colon == std::string::npos)
            return;
        // The name ends at the first parameter or at the value: "TEL;TYPE=CELL:1" gives TEL. A
        // colon has been found by now, so the search always hits. Upper and lower case are
        // distinguished.
        const std::string name = line.substr(0, line.find_first_of(";:"));
        const std::string value = line.substr(colon + 1);
        if (name == "BEGIN") {
            first.clear(), last.clear(), email.clear(), phone.clear();
            // Starts the kept card afresh with this line; what was appended above, including
            // anything between two cards, is overwritten.
            card.assign(line).append(1, '\n');
        } else if (name == "N") {
            const std::size_t semicolon = value.find(';');
            last = value.substr(0, semicolon);
            // "Muster;Anna;;;" gives last name Muster and first name Anna. Without a second
            // semicolon the length becomes huge and substr() cuts it to the end of the value.
            if (semicolon != std::string::npos)
                first = value.substr(semicolon + 1, value.find(';', semicolon + 1) - semicolon - 1);
        } else if (name == "EMAIL" && email.empty()) {
            email = value;
        } else if (name == "TEL" && phone.empty()) {
            phone = value;
        } else if (name == "END") {
            // SQLITE_STATIC makes no copy, so the strings must stay unchanged until the statement
            // has stepped; they are next touched at the following BEGIN.
            sqlite3_bind_text(insert, 1, first.data(), int(first.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, last.data(), int(last.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, email.data(), int(email.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, phone.data(), int(phone.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            if (keep != nullptr) {
                // Has to be read before the second insert steps, since that one sets the last row
                // number itself.
                sqlite3_bind_int64(keep, 1, sqlite3_last_insert_rowid(db));
                sqlite3_bind_blob(keep, 2, card.data(), int(card.size()), SQLITE_STATIC);
                sqlite3_step(keep);
                sqlite3_reset(keep);
            }
            ++added;
        }
    };
    std::FILE* file = std::fopen(vcf, "rb");
    char* raw = nullptr;
    std::size_t capacity = 0;
    std::string logical;
    ssize_t got;
    // getline() enlarges the one buffer when a line needs it and reuses it otherwise, so it is
    // freed once after the loop.
    while ((got = ::getline(&raw, &capacity, file)) >= 0) {
        std::size_t n = std::size_t(got);
        while (n > 0 && (raw[n - 1] == '\n' || raw[n - 1] == '\r')) --n;
        // A leading blank or tab marks a continuation; just that one character is dropped, further
        // blanks belong to the text.
        if (n > 0 && (raw[0] == ' ' || raw[0] == '\t')) {
            logical.append(raw + 1, n - 1);
            continue;
        }
        // A line is complete only when the next one does not continue it, so the evaluation runs
        // one line behind the reading.
        property(logical);
        logical.assign(raw, n);
    }
    // The last line is still waiting here. It is normally the END of the last card, which would be
    // lost without this call.
    property(logical);
    std::free(raw);
    std::fclose(file);
    sqlite3_finalize(insert);
    // Does nothing for the null pointer left when the cards are not kept.
    sqlite3_finalize(keep);
    // Part of the measured time, as it is here that the transaction is made permanent in the file.
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return added;
}

// Same rounds as importCase(), with a fresh copy outside the clock and the same check of the
// count, so the two can be set against each other.
void floorImportCase(benchmark::State& state, Dialect dialect, bool keepCards = false) {
    const QByteArray vcf = vcardFile(dialect, int(state.range(0))).toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray database = freshCopy().toUtf8();
        state.ResumeTiming();
        if (floorImport(vcf.constData(), database.constData(), keepCards) != state.range(0))
            state.SkipWithError("not every card was added");
    }
    state.SetComplexityN(state.range(0));
}

void BM_Floor_VcardImport_Folded30(benchmark::State& state) {
    floorImportCase(state, Dialect::Folded30);
}
BENCHMARK(BM_Floor_VcardImport_Folded30)->Apply(sizes);

void BM_Floor_VcardImport_Rich30(benchmark::State& state) {
    floorImportCase(state, Dialect::Rich30);
}
BENCHMARK(BM_Floor_VcardImport_Rich30)->Apply(sizes);

// The counterpart to the rich import with the cards stored as well; its distance from the floor
// above is the price of storing them.
void BM_Floor_VcardImport_Rich30_Kept(benchmark::State& state) {
    floorImportCase(state, Dialect::Rich30, true);
}
BENCHMARK(BM_Floor_VcardImport_Rich30_Kept)->Apply(sizes);

void BM_Floor_VcardImport_Own40(benchmark::State& state) {
    floorImportCase(state, Dialect::Own40);
}
BENCHMARK(BM_Floor_VcardImport_Own40)->Apply(sizes);

// The malformed file is refused in the end; what counts is how the time grows with it.
void BM_VcardImport_Malformed(benchmark::State& state) {
    const QString vcf = malformedFile(int(state.range(0)));
    // One copy serves all rounds, unlike in importCase(), because no round is expected to get as
    // far as adding contacts.
    const QString database = freshCopy();
    for (auto _ : state) {
        try {
            dbtool::importVcardFile(vcf, database);
        } catch (const dbtool::Error&) {
        }
    }
    state.SetComplexityN(state.range(0));
}
// Each size doubles the one before, so linear time doubles from row to row and quadratic time
// quadruples; over the whole range that is 8 times against 64. Without an argument, Complexity()
// picks the best-fitting curve itself.
BENCHMARK(BM_VcardImport_Malformed)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

// velmarindo-bench --floor-import FILE DATABASE (--floor-import-kept: keeping the cards),
// --floor-export DATABASE FILE: one run of a
// floor as a process of its own, for its peak memory (/usr/bin/time -v).
int runVcardFloor(int argc, char** argv) {
    // Program name, switch and two paths. A wrong count returns 2, to tell it from a run that
    // added or wrote nothing, which returns 1.
    if (argc != 4)
        return 2;
    if (std::strcmp(argv[1], "--floor-import") == 0)
        return floorImport(argv[2], argv[3]) > 0 ? 0 : 1;
    if (std::strcmp(argv[1], "--floor-import-kept") == 0)
        return floorImport(argv[2], argv[3], true) > 0 ? 0 : 1;
    // Reached with any other switch, so the caller has to check the switch beforehand. The order
    // of the paths is reversed here: the database comes first.
    return floorExport(argv[2], argv[3]) > 0 ? 0 : 1;
}

// velmarindo-bench --write-vcard-files DIR N: the bench's files of N cards, for measuring
// the tool from outside (/usr/bin/time -v velmarindo-mkdb --import ...).
int writeVcardFiles(const QString& folder, int cards) {
    QDir().mkpath(folder);
    const struct {
        Dialect dialect;
        const char* name;
    } files[] = {{Dialect::Folded30, "folded30-%1.vcf"},
                 {Dialect::Rich30, "rich30-%1.vcf"},
                 {Dialect::Own40, "own40-%1.vcf"}};
    for (const auto& f : files) {
        const QString target = folder + QLatin1Char('/') + QString::fromLatin1(f.name).arg(cards);
        // Replaces the file of an earlier call, as copying does not overwrite.
        QFile::remove(target);
        // The files are first made in the temporary directory, which vanishes at exit, hence the
        // copy. The first failure ends the function and leaves the files copied so far.
        if (!QFile::copy(vcardFile(f.dialect, cards), target))
            return 1;
    }
    // The same database the own40 file was exported from, so an export measured outside has
    // matching input.
    const QString database = folder + QStringLiteral("/demo-%1").arg(cards);
    QFile::remove(database);
    return QFile::copy(demoDatabase(cards), database) ? 0 : 1;
}
