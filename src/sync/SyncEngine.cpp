#include "sync/SyncEngine.h"

#include "contacts/store/SyncStore.h"
#include "contacts/vcard/Vcard.h"
#include "contacts/vcard/VcardContacts.h"
#include "contacts/vcard/VcardMerge.h"
#include "platform/db/Error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <optional>

namespace sync {

namespace {

using syncstore::StoredContact;
using syncstore::SyncedCard;
using vcard::ContactRow;

const QString kTokenKey = QStringLiteral("token");
const QString kModeKey = QStringLiteral("mode");      // "token" or "list"
const QString kLinkedKey = QStringLiteral("linked");  // the first sync has paired the contacts
const QString kIgnoredKey = QStringLiteral("ignored");
const QString kCtagKey = QStringLiteral("ctag");  // listing mode: the collection's tag then
const QString kDefaultCategory = QStringLiteral("allgemein");
// An upload whose answer named no ETag: the next listing tells it.
const QByteArray kUnknownEtag = "?";

// clContact's texts in the order of vcard::rowField.
constexpr clContact::Text kTexts[vcard::kRowFieldCount] = {
    clContact::Firstname, clContact::Lastname, clContact::Street,   clContact::Zip,
    clContact::City,      clContact::Country,  clContact::Phone,    clContact::Handy,
    clContact::Fax,       clContact::Email,    clContact::Homepage, clContact::Icq,
    clContact::Aim,       clContact::Msn,      clContact::Yahoo,    clContact::Info,
    clContact::Birthdate, clContact::Category};

ContactRow rowOf(const clContact& c) {
    ContactRow row;
    for (int f = 0; f < vcard::kRowFieldCount; ++f) {
        vcard::rowField(row, f) = c.text(kTexts[f]);
    }
    if (row.category.isEmpty())
        row.category = kDefaultCategory;
    return row;
}

clContact rowContact(const ContactRow& row) {
    clContact c;
    for (int f = 0; f < vcard::kRowFieldCount; ++f) {
        c.setText(kTexts[f], vcard::rowField(row, f));
    }
    return c;
}

bool sameRow(const ContactRow& a, const ContactRow& b) {
    for (int f = 0; f < vcard::kRowFieldCount; ++f) {
        if (vcard::rowField(a, f) != vcard::rowField(b, f))
            return false;
    }
    return true;
}

QByteArray encodeRow(const ContactRow& row) {
    QJsonArray a;
    for (int f = 0; f < vcard::kRowFieldCount; ++f) a.append(vcard::rowField(row, f));
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

std::optional<ContactRow> decodeRow(const QByteArray& bytes) {
    const QJsonArray a = QJsonDocument::fromJson(bytes).array();
    if (a.size() != vcard::kRowFieldCount)
        return std::nullopt;
    ContactRow row;
    for (int f = 0; f < vcard::kRowFieldCount; ++f) vcard::rowField(row, f) = a.at(f).toString();
    return row;
}

// The values a field holds when the card has none (the import's forms).
ContactRow emptyRow() {
    ContactRow row;
    row.phone = row.handy = row.fax = QStringLiteral("-");
    row.birthdate = QStringLiteral("..");
    row.category = kDefaultCategory;
    return row;
}

// Groups (vCard 4.0 KIND, and the older X-ADDRESSBOOKSERVER-KIND) and cards without a name
// stay on the server untouched, as the import skips them.
bool isPerson(const vcard::Card& card) {
    for (const char* name : {"KIND", "X-ADDRESSBOOKSERVER-KIND"}) {
        for (const vcard::Property* p : card.all(QLatin1String(name))) {
            if (p->text().trimmed().compare(QLatin1String("group"), Qt::CaseInsensitive) == 0) {
                return false;
            }
        }
    }
    return vcard::contactFromCard(card, {}).hasName;
}

std::optional<vcard::Card> parseCard(const QByteArray& bytes) {
    try {
        const QList<vcard::Card> cards = vcard::parse(bytes);
        if (cards.size() == 1)
            return cards.first();
    } catch (const vcard::ParseError&) {
    }
    return std::nullopt;
}

// At most `maxBytes` bytes of UTF-8, cut between characters: a file name has 255 bytes.
QString fileNamePart(const QString& text, qsizetype maxBytes) {
    QString out;
    for (QChar c : text) {
        out += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ? c
               : c.isSpace()                                                          ? QChar(' ')
                                                                                      : QChar('_');
    }
    out = out.simplified();
    qsizetype bytes = 0;
    qsizetype at = 0;
    while (at < out.size()) {
        const qsizetype step = out.at(at).isHighSurrogate() && at + 1 < out.size() ? 2 : 1;
        const qsizetype size = out.mid(at, step).toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        at += step;
    }
    return out.left(at).trimmed();
}

// The values the import gives a field that the card left empty count as empty.
bool filled(const QString& value, const QString& emptyForm) {
    const QString v = value.trimmed();
    return !v.isEmpty() && v != emptyForm;
}

// A first sync pairs namesakes only where no field holds two different values. The names
// themselves matched as the window compares them.
bool contradicts(const ContactRow& a, const ContactRow& b) {
    static const ContactRow none = emptyRow();
    for (int f = vcard::column::Lastname + 1; f < vcard::kRowFieldCount; ++f) {
        const QString& x = vcard::rowField(a, f);
        const QString& y = vcard::rowField(b, f);
        const QString& e = vcard::rowField(none, f);
        if (filled(x, e) && filled(y, e) && x.trimmed() != y.trimmed())
            return true;
    }
    return false;
}

QString nameOf(const ContactRow& row) {
    return (row.firstname + QLatin1Char(' ') + row.lastname).simplified();
}

// Names for a message: at most a few, then how many more.
QString someOf(const QStringList& items, int shown = 3) {
    QString text = items.mid(0, shown).join(QStringLiteral(", "));
    if (items.size() > shown)
        text += QStringLiteral(" und %1 weitere").arg(items.size() - shown);
    return text;
}

// A card refused on its own (its content, its size, a precondition of the server), as
// against a failure of the whole round (the network, the password, the server down).
bool refusesOnlyThisCard(const DavError& e) {
    switch (e.kind()) {
        case DavError::Kind::Refused:
        case DavError::Kind::TooLarge:
        case DavError::Kind::Forbidden:
            return true;
        case DavError::Kind::Server:
            return e.status() >= 400 && e.status() < 500;
        default:
            return false;
    }
}

}  // namespace

bool SyncResult::complete() const {
    return heldServerDeletions == 0 && heldLocalDeletions == 0 && refused.isEmpty() &&
           tooLarge.isEmpty();
}

QString SyncResult::notice() const {
    QStringList parts;
    if (heldServerDeletions > 0) {
        parts += QStringLiteral(
                     "%1 von %2 abgeglichenen Kontakten fehlen auf dem Server; sie "
                     "wurden hier nicht gelöscht, da so viele auf einmal eher auf ein "
                     "geleertes, neu angelegtes oder zurückgesetztes Adressbuch deuten. "
                     "Waren sie dort absichtlich gelöscht, löscht „velmarindo-mkdb "
                     "--sync --allow-deletes“ sie auch hier; „velmarindo-mkdb --sync "
                     "--restore-server“ lädt sie wieder auf den Server.")
                     .arg(heldServerDeletions)
                     .arg(syncedHere);
    }
    if (heldLocalDeletions > 0) {
        parts += QStringLiteral(
                     "%1 von %2 abgeglichenen Kontakten wurden hier gelöscht; auf dem "
                     "Server bleiben sie vorerst, da so viele auf einmal eher auf eine "
                     "ersetzte oder geleerte Datenbank deuten. War das Absicht, löscht "
                     "„velmarindo-mkdb --sync --allow-deletes“ sie auch dort; "
                     "„velmarindo-mkdb --sync --restore-here“ holt sie vom Server "
                     "zurück.")
                     .arg(heldLocalDeletions)
                     .arg(syncedCards);
    }
    if (!refused.isEmpty()) {
        parts += (refused.size() == 1
                      ? QStringLiteral("Der Server hat einen Kontakt abgelehnt: %1. Die übrigen "
                                       "Änderungen sind abgeglichen; der nächste Abgleich "
                                       "versucht ihn erneut.")
                      : QStringLiteral("Der Server hat %1 Kontakte abgelehnt: %2. Die übrigen "
                                       "Änderungen sind abgeglichen; der nächste Abgleich "
                                       "versucht sie erneut.")
                            .arg(refused.size()))
                     .arg(someOf(refused));
    }
    if (!tooLarge.isEmpty()) {
        parts +=
            QStringLiteral(
                "%1 zu groß für den Abgleich und bleibt unverändert auf dem "
                "Server: %2.")
                .arg(tooLarge.size() == 1 ? QStringLiteral("Eine Karte ist")
                                          : QStringLiteral("%1 Karten sind").arg(tooLarge.size()))
                .arg(someOf(tooLarge));
    }
    // One line: the runner shows the last line of the error output.
    return parts.join(QLatin1Char(' ')).simplified();
}

QString SyncResult::summary() const {
    QString line =
        QStringLiteral("Abgleich: %1 geholt, %2 gesendet, %3 gelöscht, %4 %5.")
            .arg(fetched)
            .arg(sent)
            .arg(deleted)
            .arg(conflicts)
            .arg(conflicts == 1 ? QStringLiteral("Konflikt") : QStringLiteral("Konflikte"));
    if (!conflictFiles.isEmpty()) {
        // Hundreds of names would make a line, and a notification, nobody reads.
        line += conflictFiles.size() <= 3
                    ? QStringLiteral(" Die Fassung von hier steht in: ") +
                          conflictFiles.join(QStringLiteral(", ")) + QLatin1Char('.')
                    : QStringLiteral(
                          " Die Fassung von hier steht in: %1 und %2 weiteren Dateien "
                          "im Ordner konflikte/.")
                          .arg(conflictFiles.mid(0, 3).join(QStringLiteral(", ")))
                          .arg(conflictFiles.size() - 3);
    }
    if (serverLostState) {
        line += QStringLiteral(
            " Der Server kannte den letzten Stand nicht mehr (aus einer "
            "Sicherung zurückgeholt oder neu angelegt): abgeglichen wie beim "
            "ersten Mal, hier wurde nichts gelöscht");
        line += resent > 0 ? QStringLiteral(", %1 Kontakt(e) wieder hochgeladen.").arg(resent)
                           : QStringLiteral(".");
    } else if (resent > 0) {
        line += QStringLiteral(" %1 Kontakt(e) wieder auf den Server gebracht.").arg(resent);
    }
    if (!namesakes.isEmpty()) {
        line += QStringLiteral(
                    " Gleichnamig, aber mit widersprechenden Angaben, daher beide "
                    "behalten: %1; löschen Sie einen, wenn es derselbe Mensch ist.")
                    .arg(someOf(namesakes));
    }
    if (postponed > 0) {
        line += QStringLiteral(" %1 Änderung(en) folgen beim nächsten Abgleich.").arg(postponed);
    }
    return line;
}

// The state of one run. Contacts and their states are read by key when a change names them
// and kept only for a while (a batch of the server's cards, a stretch of uploads), so that a
// round costs what changed, not what is stored.
struct SyncEngine::Round {
    SyncEngine& engine;
    db::Connection& connection;
    SyncResult result;
    QStringList categoryNames;
    QList<QPair<qint32, QString>> categories;
    // A row as read, with the change mark it had then (read just before it): clearing that
    // mark never clears a later change.
    struct ReadRow {
        std::optional<StoredContact> contact;
        std::optional<qint64> mark;
    };
    QHash<qint32, ReadRow> contactCache;
    QHash<qint32, std::optional<SyncedCard>> syncedCache;  // by contact
    QHash<QString, std::optional<qint32>> hrefCache;
    // A full round's hrefs that have a state (read once, and kept as states are written): a
    // card of a new href needs no lookup, which is every card of a first download.
    std::optional<QSet<QString>> knownHrefs;
    QHash<QString, QList<qint32>> unpaired;  // by names, for the first sync's pairing
    // The contacts to look at when sending: those marked changed, states left by deleted
    // rows, and what this round itself left to be sent.
    QSet<qint32> candidates;
    QHash<QString, SyncedCard> former;  // by UID: what a sync turned off kept (first sync)
    QSet<QString> goneThere;            // hrefs the server's changes name as removed
    QSet<qint32> heldHere;              // deleted here, kept on the server by the guard
    bool pairsMade = false;
    bool firstSync = false;
    bool lostState = false;  // the server refused the token of a good sync
    bool forceFull = false;  // ask for every card, not the changes since the token
    bool allApplied = true;
    bool wroteThere = false;  // an upload or a deletion on the server
    QByteArray ctag;          // listing mode: the tag the round's listing was made under
    bool inBatch = false;     // a chunk of the server's changes is applied in one transaction

    QString savepoint() const { return inBatch ? QStringLiteral("change") : QString(); }

    // After a piece committed back to back with the next: a writer waiting for the lock
    // (its busy handler retries every millisecond) gets in.
    static void pauseForOthers() { QThread::msleep(2); }
    // How long one piece holds the write lock at most (and one change more).
    static constexpr qint64 kLockSlice = 10;

    QJsonObject ignored;  // href -> ETag of the server's cards that are no contacts here
    bool ignoredChanged = false;

    void ignore(const QString& href, const QByteArray& etag) {
        ignored.insert(href, QString::fromUtf8(etag));
        ignoredChanged = true;
    }

    bool isIgnored(const Listing& l) const {
        const auto it = ignored.constFind(l.href);
        return it != ignored.constEnd() && it->toString().toUtf8() == l.etag;
    }

    Round(SyncEngine& e) : engine(e), connection(e.m_connection) {}

    void load() {
        categories = syncstore::categories(connection);
        for (const auto& c : categories) categoryNames += c.second;
        const syncstore::SyncedCounts counts = syncstore::syncedCounts(connection);
        result.syncedCards = counts.cards;
        result.syncedHere = counts.here;
        for (const auto& marked : syncstore::changedContacts(connection)) {
            candidates.insert(marked.first);
        }
        for (qint32 oid : syncstore::orphanedStates(connection)) candidates.insert(oid);
        firstSync = !syncstore::state(connection, kLinkedKey).has_value();
        if (firstSync) {
            for (const SyncedCard& c : syncstore::formerCards(connection)) former.insert(c.uid, c);
        }
        ignored = QJsonDocument::fromJson(
                      syncstore::state(connection, kIgnoredKey).value_or(QByteArray()))
                      .object();
    }

    std::optional<StoredContact> contactOf(qint32 oid) {
        auto it = contactCache.find(oid);
        if (it == contactCache.end()) {
            ReadRow read;
            read.mark = syncstore::changeMark(connection, oid);
            read.contact = syncstore::contact(connection, oid);
            it = contactCache.insert(oid, read);
        }
        return it->contact;
    }

    bool hasContact(qint32 oid) { return contactOf(oid).has_value(); }

    ContactRow localRow(qint32 oid) { return rowOf(contactOf(oid).value().contact); }

    std::optional<SyncedCard> syncedOf(qint32 oid) {
        auto it = syncedCache.find(oid);
        if (it == syncedCache.end())
            it = syncedCache.insert(oid, syncstore::syncedCardOf(connection, oid));
        return *it;
    }

    std::optional<SyncedCard> syncedAt(const QString& href) {
        const auto it = hrefCache.constFind(href);
        if (it != hrefCache.cend()) {
            if (!*it)
                return std::nullopt;
            const std::optional<SyncedCard> s = syncedOf(**it);
            if (s && s->href == href)
                return s;
        }
        if (knownHrefs && !knownHrefs->contains(href))
            return std::nullopt;
        const std::optional<SyncedCard> s = syncstore::syncedCardAt(connection, href);
        hrefCache.insert(href, s ? std::optional<qint32>(s->oid) : std::nullopt);
        if (s)
            syncedCache.insert(s->oid, s);
        return s;
    }

    // What is kept is read again when next needed: memory stays flat over a long round.
    void forgetCached() {
        contactCache.clear();
        syncedCache.clear();
        hrefCache.clear();
    }

    // The contact's row as last read agrees with its card there: its mark goes, unless
    // another change came after it was read.
    void settle(qint32 oid) {
        const auto it = contactCache.constFind(oid);
        if (it != contactCache.cend() && it->mark)
            syncstore::clearChange(connection, oid, it->mark);
    }

    qint32 categoryOid(const QString& name) const {
        for (const auto& c : categories) {
            if (c.second.toCaseFolded() == name.toCaseFolded())
                return c.first;
        }
        for (const auto& c : categories) {
            if (c.second.toCaseFolded() == kDefaultCategory)
                return c.first;
        }
        return categories.isEmpty() ? 1 : categories.first().first;
    }

    ContactRow mapped(const vcard::Card& card) const {
        return vcard::syncedRow(card, categoryNames);
    }

    void putSynced(SyncedCard c) {
        const std::optional<SyncedCard> old = syncedOf(c.oid);
        if (old && old->href == c.href) {
            c.priorEtag = !old->etag.isEmpty() && old->etag != kUnknownEtag && old->etag != c.etag
                              ? old->etag
                              : old->priorEtag;
        }
        syncstore::putSyncedCard(connection, c);
        if (knownHrefs)
            knownHrefs->insert(c.href);
        if (c.etag.isEmpty() && c.oid > 0) {
            // To be sent: marked, so that a round cut off before it is sent still sends it;
            // the row is read again with its mark when sent.
            syncstore::markChanged(connection, c.oid);
            candidates.insert(c.oid);
            contactCache.remove(c.oid);
        }
        // Read again when needed: a trigger may have moved the state meanwhile.
        syncedCache.remove(c.oid);
        hrefCache.remove(c.href);
        if (old)
            hrefCache.remove(old->href);
    }

    void dropSynced(qint32 oid) {
        const std::optional<SyncedCard> old = syncedOf(oid);
        if (!old)
            return;
        syncstore::removeSyncedCard(connection, old->href);
        syncedCache.insert(oid, std::nullopt);
        hrefCache.insert(old->href, std::nullopt);
    }

    // The card of a known UID now under another href, its old one gone (a server migration,
    // a client that renames): the contact goes with it rather than being doubled.
    bool followMove(const QString& uid, const QString& href) {
        if (uid.isEmpty() || goneThere.isEmpty())
            return false;
        const std::optional<SyncedCard> known = syncstore::syncedCardWithUid(connection, uid);
        if (!known)
            return false;
        const QString from = known->href;
        if (from == href || !goneThere.contains(from))
            return false;
        syncstore::moveSyncedCard(connection, from, href);
        if (knownHrefs)
            knownHrefs->insert(href);
        syncedCache.remove(known->oid);
        hrefCache.remove(from);
        hrefCache.remove(href);
        return true;
    }

    QString writeConflict(const ContactRow& local, const QByteArray& keptCard) {
        QDir().mkpath(engine.m_conflictFolder);
        const QDateTime now = engine.m_clock ? engine.m_clock() : QDateTime::currentDateTime();
        // 255 bytes less the time, a counter and the suffix.
        const QString stem =
            fileNamePart(local.firstname + QLatin1Char(' ') + local.lastname, 200) +
            QLatin1Char(' ') + now.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
        QString name = stem + QStringLiteral(".vcf");
        for (int n = 2; QFile::exists(engine.m_conflictFolder + QLatin1Char('/') + name); ++n) {
            name = stem + QStringLiteral(" (%1).vcf").arg(n);
        }
        const std::optional<vcard::Card> kept = parseCard(keptCard);
        const QByteArray bytes =
            kept ? vcard::mergedCard(*kept, local, categoryNames) : vcard::cardFromContact(local);
        QSaveFile file(engine.m_conflictFolder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            throw DavError(DavError::Kind::Server, 0,
                           QStringLiteral("Die Konfliktdatei „%1“ lässt sich nicht schreiben.")
                               .arg(file.fileName()));
        }
        result.conflictFiles += QStringLiteral("konflikte/") + name;
        return name;
    }

    // Three-way per field. Returns the merged row; `newBase` is what the server's card
    // now stands for, with the fields changed only here still at their old base value so
    // that the upload finds them.
    ContactRow merge(const ContactRow& local, const ContactRow& base, const ContactRow& kept,
                     const ContactRow& server, ContactRow& newBase, bool& conflict) const {
        ContactRow merged;
        conflict = false;
        for (int f = 0; f < vcard::kRowFieldCount; ++f) {
            const QString& l = vcard::rowField(local, f);
            const QString& b = vcard::rowField(base, f);
            const QString& s = vcard::rowField(server, f);
            bool serverChanged = s != vcard::rowField(kept, f);
            const bool localChanged = l != b;
            if (lostState && l != s) {
                // The server's value may be an old one come back: it fills what is empty here
                // and was not emptied here; else this side's value stands and goes up.
                static const ContactRow empty = emptyRow();
                const QString& none = vcard::rowField(empty, f);
                serverChanged = !filled(l, none) && !localChanged;
                vcard::rowField(merged, f) = serverChanged ? s : l;
                vcard::rowField(newBase, f) = s;
                continue;
            }
            if (serverChanged && localChanged && l != s)
                conflict = true;
            vcard::rowField(merged, f) = serverChanged ? s : l;
            vcard::rowField(newBase, f) = serverChanged ? s : b;
        }
        return merged;
    }

    // A contact paired with a card: one transaction for the row and its state.
    void applyMerged(const SyncedCard& state, const ContactRow& local, const ContactRow& base,
                     const ContactRow& kept, const ContactRow& server, const QByteArray& keptCard) {
        const StoredContact asRead = contactOf(state.oid).value();
        ContactRow newBase;
        bool conflict = false;
        const ContactRow merged = merge(local, base, kept, server, newBase, conflict);
        const bool rowChanges = !sameRow(merged, local);
        // What is changed here only and still to be sent.
        const bool toUpload = !sameRow(merged, newBase);
        syncstore::Transaction tx(connection, savepoint());
        if (rowChanges && !syncstore::updateContactIf(connection, asRead, rowContact(merged),
                                                      categoryOid(merged.category))) {
            ++result.postponed;
            allApplied = false;
            return;
        }
        if (conflict) {
            writeConflict(local, keptCard);
            ++result.conflicts;
        }
        SyncedCard next = state;
        next.base = encodeRow(newBase);
        putSynced(next);
        std::optional<qint64> mark;
        if (rowChanges && !toUpload) {
            // The mark our own write made: the row now is what the server has. A change by
            // another writer would have failed the write above.
            syncstore::clearChange(connection, state.oid, std::nullopt);
        } else if (rowChanges) {
            mark = syncstore::changeMark(connection, state.oid);  // ours, for the row we wrote
        }
        tx.commit();
        if (toUpload)
            candidates.insert(state.oid);
        if (rowChanges) {
            ++result.fetched;
            StoredContact now = asRead;
            now.contact = rowContact(merged);
            now.contact.setOid(asRead.contact.oid());
            now.categoryOid = categoryOid(merged.category);
            contactCache.insert(state.oid, ReadRow{now, mark});
        }
    }

    void insertFromServer(const Resource& r, const vcard::Card& card, std::optional<qint32> old) {
        const ContactRow row = mapped(card);
        syncstore::Transaction tx(connection, savepoint());
        const qint32 oid =
            syncstore::insertContact(connection, rowContact(row), categoryOid(row.category));
        syncstore::clearChange(connection, oid, std::nullopt);  // our own insert's mark
        // A new row has no state: the insert's trigger moved any left at its key away.
        syncedCache.insert(oid, std::nullopt);
        if (old)
            dropSynced(*old);
        SyncedCard s;
        s.oid = oid;
        s.uid = vcard::cardUid(card);
        if (s.uid.isEmpty())
            s.uid = r.href;
        s.href = r.href;
        s.etag = r.etag.isEmpty() ? kUnknownEtag : r.etag;
        s.card = r.card;
        s.base = encodeRow(row);
        putSynced(s);
        tx.commit();
        StoredContact stored;
        stored.contact = rowContact(row);
        stored.contact.setOid(oid);
        stored.categoryOid = categoryOid(row.category);
        contactCache.insert(oid, ReadRow{stored, std::nullopt});
        ++result.fetched;
    }

    // A local contact never synced whose names equal the card's: paired once, at the first
    // sync, so that the same person is not doubled.
    // Built once, before the first batch's transaction: a first sync of a full database
    // against a full book stays linear, and reading every contact holds no write lock.
    void preparePairs() {
        if (pairsMade || !firstSync)
            return;
        for (const StoredContact& s : syncstore::unsyncedContacts(connection)) {
            const clContact& c = s.contact;
            unpaired[vcard::pairKey(c.firstname(), c.lastname())].append(c.oid());
        }
        for (QList<qint32>& oids : unpaired) std::sort(oids.begin(), oids.end());
        pairsMade = true;
    }

    std::optional<qint32> pairFor(const ContactRow& row) {
        preparePairs();
        const auto found = unpaired.find(vcard::pairKey(row.firstname, row.lastname));
        if (found == unpaired.end())
            return std::nullopt;
        bool namesake = false;
        for (qsizetype i = 0; i < found->size(); ++i) {
            const qint32 oid = found->at(i);
            if (syncedOf(oid) || !hasContact(oid))
                continue;  // paired by UID meanwhile
            if (contradicts(localRow(oid), row)) {
                // Another person of the same names, or the same one with other data: both
                // kept, as their own contact and card, rather than one overwriting the other.
                namesake = true;
                continue;
            }
            found->removeAt(i);
            return oid;
        }
        if (namesake && !result.namesakes.contains(nameOf(row)))
            result.namesakes += nameOf(row);
        return std::nullopt;
    }

    // A contact whose card a sync turned off knew, found again by the card's UID: the kept
    // state is the base, so an edit made here meanwhile is an edit, not a conflict. Its names
    // must still be the card's, as a key reused while no trigger watched names another row.
    bool pairFormer(const Resource& r, const vcard::Card& card, const ContactRow& server) {
        const auto it = former.constFind(vcard::cardUid(card));
        if (it == former.cend() || syncedOf(it->oid) || !hasContact(it->oid))
            return false;
        const ContactRow local = localRow(it->oid);
        const std::optional<vcard::Card> keptCard = parseCard(it->card);
        const std::optional<ContactRow> base = decodeRow(it->base);
        if (!keptCard || !base)
            return false;
        const QString key = vcard::pairKey(local.firstname, local.lastname);
        if (key != vcard::pairKey(base->firstname, base->lastname) &&
            key != vcard::pairKey(server.firstname, server.lastname)) {
            return false;
        }
        SyncedCard s;
        s.oid = it->oid;
        s.uid = it->uid;
        s.href = r.href;
        s.etag = r.etag.isEmpty() ? kUnknownEtag : r.etag;
        s.card = r.card;
        applyMerged(s, local, *base, mapped(*keptCard), server, it->card);
        return true;
    }

    void applyServerCard(const Resource& r) {
        const std::optional<vcard::Card> card = parseCard(r.card);
        const std::optional<SyncedCard> known = syncedAt(r.href);
        if (!known && (!card || !isPerson(*card))) {
            // A group, a card without a name or one we cannot read stays on the server
            // untouched; remembered, so that a listing does not fetch it again each time.
            ignore(r.href, r.etag);
            return;
        }
        if (!card) {
            // A new version we cannot read: the kept card stands; the token stays where it
            // was, so that the card is asked for again rather than passed for good.
            allApplied = false;
            return;
        }
        const ContactRow server = mapped(*card);
        if (!known && followMove(vcard::cardUid(*card), r.href)) {
            applyServerCard(r);
            return;
        }
        if (!known) {
            if (firstSync && pairFormer(r, *card, server))
                return;
            if (firstSync) {
                if (const std::optional<qint32> oid = pairFor(server)) {
                    const ContactRow local = localRow(*oid);
                    ContactRow base = emptyRow();
                    base.firstname = local.firstname;
                    base.lastname = local.lastname;
                    SyncedCard s;
                    s.oid = *oid;
                    s.uid = vcard::cardUid(*card);
                    if (s.uid.isEmpty())
                        s.uid = r.href;
                    s.href = r.href;
                    s.etag = r.etag.isEmpty() ? kUnknownEtag : r.etag;
                    s.card = r.card;
                    applyMerged(s, local, base, base, server, QByteArray());
                    return;
                }
            }
            insertFromServer(r, *card, std::nullopt);
            return;
        }
        SyncedCard state = *known;
        const std::optional<vcard::Card> keptCard = parseCard(state.card);
        if (!keptCard) {
            // Our own upload, whose answer was lost: the card there is the one we sent (same
            // UID); one of another UID cannot be ours. Deleted here since: deleted there next.
            if (vcard::cardUid(*card) != state.uid)
                return;
            state.etag = r.etag.isEmpty() ? kUnknownEtag : r.etag;
            state.card = r.card;
            if (!decodeRow(state.base))
                state.base = encodeRow(server);
            putSynced(state);
            return;
        }
        const ContactRow kept = mapped(*keptCard);
        const QByteArray keptBytes = state.card;
        state.etag = r.etag.isEmpty() ? kUnknownEtag : r.etag;
        state.card = r.card;
        if (!hasContact(state.oid)) {
            // Deleted here: brought back when the server changed it, else deleted there next.
            // A server that lost its state shows old versions, no changes.
            if (sameRow(kept, server) || lostState) {
                syncstore::Transaction tx(connection, savepoint());
                putSynced(state);
                tx.commit();
            } else {
                insertFromServer(r, *card, state.oid);
            }
            return;
        }
        const ContactRow local = localRow(state.oid);
        const ContactRow base = decodeRow(state.base).value_or(kept);
        applyMerged(state, local, base, kept, server, keptBytes);
    }

    void applyServerDeletion(const QString& href) {
        const std::optional<SyncedCard> known = syncedAt(href);
        if (!known)
            return;
        SyncedCard state = *known;
        if (state.etag.isEmpty())
            return;  // still to be uploaded: not gone, never there
        if (!hasContact(state.oid)) {
            dropSynced(state.oid);
            return;
        }
        const StoredContact asRead = contactOf(state.oid).value();
        const std::optional<ContactRow> base = decodeRow(state.base);
        if (base && sameRow(*base, rowOf(asRead.contact))) {
            syncstore::Transaction tx(connection, savepoint());
            if (!syncstore::deleteContactIf(connection, asRead)) {
                ++result.postponed;
                allApplied = false;
                return;
            }
            dropSynced(state.oid);
            tx.commit();
            contactCache.remove(state.oid);
            ++result.deleted;
            return;
        }
        // Changed here since: kept, and uploaded again as a new card of the same name.
        state.etag.clear();
        putSynced(state);
    }

    // Whether the server's removal of `href` would delete a contact here.
    bool deletesHere(const QString& href) {
        const std::optional<SyncedCard> state = syncedAt(href);
        if (!state || state->etag.isEmpty() || !hasContact(state->oid))
            return false;
        const std::optional<ContactRow> base = decodeRow(state->base);
        return base && sameRow(*base, localRow(state->oid));
    }

    // Kept here, and sent again as a new card under its old name.
    void sendAgain(const QString& href) {
        SyncedCard state = syncedAt(href).value();
        state.etag.clear();
        putSynced(state);
        ++result.resent;
    }

    void applyServerDeletions(const QStringList& removed) {
        QStringList here;
        QStringList rest;
        for (const QString& href : removed) (deletesHere(href) ? here : rest) += href;
        for (const QString& href : rest) applyServerDeletion(href);
        if (here.isEmpty())
            return;
        const SyncChoice& choice = engine.m_choice;
        const bool held = DeletionGuard::holds(int(here.size()), result.syncedHere, 1);
        if (held && !choice.allowDeletes && !choice.restoreServer) {
            // Nothing that would forget them is stored: the next round finds them again.
            result.heldServerDeletions += int(here.size());
            allApplied = false;
            return;
        }
        if (choice.restoreServer || (lostState && !choice.allowDeletes)) {
            for (const QString& href : here) sendAgain(href);
            return;
        }
        for (const QString& href : here) applyServerDeletion(href);
    }

    // `since`: the token to ask from; none for the stored one.
    void fetchServerChanges(const std::optional<QByteArray>& since, QByteArray& newToken,
                            bool& tokenMode) {
        CardDavClient& client = engine.m_client;
        const QUrl& book = engine.m_addressBook;
        std::optional<QByteArray> mode = syncstore::state(connection, kModeKey);
        std::optional<BookState> bookState;
        if (!mode) {
            bookState = client.bookState(book);
            mode = bookState->syncToken ? QByteArray("token") : QByteArray("list");
            syncstore::setState(connection, kModeKey, *mode);
        }
        tokenMode = *mode == "token";
        QList<Listing> changed;
        QStringList removed;
        bool full = true;
        bool complete = true;
        if (tokenMode) {
            const QByteArray stored =
                syncstore::state(connection, kTokenKey).value_or(QByteArray());
            const QByteArray token = since ? *since : forceFull ? QByteArray() : stored;
            Changes changes;
            try {
                changes = client.changesSince(book, token);
                full = token.isEmpty();
            } catch (const DavError& e) {
                if (e.kind() == DavError::Kind::Unsupported) {
                    // Offered, but refused when asked: the listing from now on.
                    syncstore::setState(connection, kModeKey, "list");
                    syncstore::removeState(connection, kTokenKey);
                    tokenMode = false;
                } else if (e.kind() == DavError::Kind::TokenInvalid ||
                           (e.kind() == DavError::Kind::Server && e.status() == 500 &&
                            !token.isEmpty())) {
                    // Refused after a good sync: the server forgot what it agreed on. Some
                    // servers fail with a 500 on a token of a history they no longer have; a
                    // server simply down fails the initial report as well.
                    changes = client.changesSince(book, QByteArray());
                    if (!since && !token.isEmpty()) {
                        lostState = true;
                        result.serverLostState = true;
                    }
                } else {
                    throw;
                }
            }
            if (tokenMode) {
                changed = changes.changed;
                removed = changes.removed;
                newToken = changes.token;
            }
        }
        if (!tokenMode) {
            if (!bookState)
                bookState = client.bookState(book);
            ctag = bookState->ctag;
            if (!ctag.isEmpty() && !forceFull && !since &&
                syncstore::state(connection, kCtagKey) == ctag) {
                return;  // nothing changed there since the last complete round
            }
            changed = client.list(book, &complete);
            if (!complete)
                allApplied = false;  // a listing cut short tells what is there, not what is not
        }
        // A full listing is held against every state (without its card); a few changes are
        // looked up one by one.
        QHash<QString, syncstore::SyncedListing> all;
        if (full) {
            for (const syncstore::SyncedListing& l : syncstore::syncedListings(connection)) {
                all.insert(l.href, l);
            }
            knownHrefs.emplace();
            knownHrefs->reserve(all.size());
            for (auto it = all.cbegin(); it != all.cend(); ++it) knownHrefs->insert(it.key());
        }
        const auto knownAt = [&](const QString& href) -> std::optional<syncstore::SyncedListing> {
            if (full) {
                const auto it = all.constFind(href);
                return it == all.cend() ? std::nullopt
                                        : std::optional<syncstore::SyncedListing>(*it);
            }
            const std::optional<SyncedCard> s = syncedAt(href);
            if (!s)
                return std::nullopt;
            return syncstore::SyncedListing{s->oid, s->href, s->etag, s->priorEtag};
        };
        if (full && complete) {
            QSet<QString> present;
            for (const Listing& l : changed) present.insert(l.href);
            for (auto it = all.cbegin(); it != all.cend(); ++it) {
                if (!present.contains(it.key()))
                    removed += it.key();
            }
            for (const QString& href : ignored.keys()) {
                if (!present.contains(href)) {
                    ignored.remove(href);
                    ignoredChanged = true;
                }
            }
        }
        for (const QString& href : removed) {
            if (ignored.contains(href)) {
                ignored.remove(href);
                ignoredChanged = true;
            }
        }
        goneThere = QSet<QString>(removed.cbegin(), removed.cend());
        for (const Listing& l : changed) {
            // A card back at the version before the one agreed on: the server went back in
            // time (a backup restored), whether it kept its tokens or never had any.
            if (since)
                break;
            const std::optional<syncstore::SyncedListing> s = knownAt(l.href);
            if (!s)
                continue;
            if (!s->priorEtag.isEmpty() && l.etag == s->priorEtag && l.etag != s->etag) {
                lostState = true;
                result.serverLostState = true;
                break;
            }
        }
        QList<qsizetype> wanted;  // into `changed`
        for (qsizetype i = 0; i < changed.size(); ++i) {
            const Listing& l = changed.at(i);
            if (isIgnored(l))
                continue;
            const std::optional<syncstore::SyncedListing> s = knownAt(l.href);
            if (s && !s->etag.isEmpty() && s->etag == l.etag)
                continue;
            wanted += i;
        }
        all.clear();
        forgetCached();
        preparePairs();
        for (qsizetype at = 0; at < wanted.size(); at += CardDavClient::kMultigetBatch) {
            QStringList tooLarge;
            QStringList batchHrefs;
            QHash<QString, QByteArray> listed;
            for (qsizetype i : wanted.mid(at, CardDavClient::kMultigetBatch)) {
                batchHrefs += changed.at(i).href;
                listed.insert(changed.at(i).href, changed.at(i).etag);
            }
            const QList<Resource> cards = client.multiget(book, batchHrefs, &tooLarge);
            if (cards.size() + tooLarge.size() < batchHrefs.size()) {
                // Listed, then not fetched: gone meanwhile, most likely, which the next
                // round's changes or listing tell; until then nothing passes it for good.
                allApplied = false;
            }
            // A few commits per answer rather than one per card; each change still lands whole
            // with its state, or not at all.
            std::optional<syncstore::Transaction> batch;
            batch.emplace(connection);
            QElapsedTimer held;
            held.start();
            inBatch = true;
            try {
                for (const Resource& r : cards) {
                    applyServerCard(r);
                    if (held.elapsed() >= kLockSlice) {
                        batch->commit();
                        batch.reset();
                        pauseForOthers();
                        batch.emplace(connection);
                        held.restart();
                    }
                }
            } catch (...) {
                inBatch = false;
                throw;
            }
            inBatch = false;
            for (const QString& href : tooLarge) {
                // Left on the server as it is; named once, and passed by later listings until
                // it changes.
                const std::optional<SyncedCard> known = syncedAt(href);
                result.tooLarge += known && hasContact(known->oid)
                                       ? QStringLiteral("„%1“").arg(nameOf(localRow(known->oid)))
                                       : QStringLiteral("„%1“").arg(href);
                ignore(href, listed.value(href));
            }
            batch->commit();
            forgetCached();
        }
        applyServerDeletions(removed);
    }

    QString newHref(const QString& uid) const {
        QString path = engine.m_addressBook.path();
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        return path + uid + QStringLiteral(".vcf");
    }

    void stored(SyncedCard state, const QByteArray& etag, const QByteArray& bytes,
                const ContactRow& row) {
        state.etag = etag.isEmpty() ? kUnknownEtag : etag;
        state.card = bytes;
        state.base = encodeRow(row);
        putSynced(state);
        ++result.sent;
        wroteThere = true;
    }

    void refusedCard(const ContactRow& local, const DavError& e) {
        result.refused += QStringLiteral("„%1“ (%2)").arg(nameOf(local), e.message());
    }

    // The card there when an upload's precondition failed; none when it is gone. A card too
    // large to fetch is named and passed, as never to be taken for gone.
    std::optional<QList<Resource>> cardThere(const QString& href, const ContactRow& local) {
        QStringList tooLarge;
        const QList<Resource> there =
            engine.m_client.multiget(engine.m_addressBook, {href}, &tooLarge);
        if (!tooLarge.isEmpty()) {
            result.tooLarge += QStringLiteral("„%1“").arg(nameOf(local));
            return std::nullopt;
        }
        return there;
    }

    // Whether the card there now agrees with the contact here.
    bool upload(SyncedCard state) {
        try {
            return uploadOrThrow(state);
        } catch (const DavError& e) {
            if (!refusesOnlyThisCard(e))
                throw;
            // Its state stays as it was, so that the next round tries it again; the rest of
            // this round goes on.
            refusedCard(localRow(state.oid), e);
            return false;
        }
    }

    bool uploadOrThrow(SyncedCard state) {
        CardDavClient& client = engine.m_client;
        const ContactRow local = localRow(state.oid);
        if (!state.etag.isEmpty()) {
            // The test first: building the card costs far more.
            const std::optional<ContactRow> base = decodeRow(state.base);
            if (base && sameRow(*base, local))
                return true;
        }
        const std::optional<vcard::Card> kept = parseCard(state.card);
        // A contact imported from a file goes up first as the card it came from.
        const std::optional<vcard::Card> imported =
            kept ? std::nullopt : parseCard(syncstore::importedCard(connection, state.oid));
        const QByteArray bytes =
            kept       ? vcard::mergedCard(*kept, local, categoryNames)
            : imported ? vcard::importedCardMerged(*imported, local, categoryNames, state.uid)
                       : vcard::newCard(local, state.uid);
        if (!state.etag.isEmpty()) {
            try {
                stored(state, client.update(state.href, state.etag, bytes), bytes, local);
            } catch (const DavError& e) {
                if (e.kind() != DavError::Kind::Precondition &&
                    e.kind() != DavError::Kind::NotFound) {
                    throw;
                }
                // Changed or deleted there since the listing, or a deletion the server's
                // changes did not name: asked once, so that nothing waits for a report
                // that may never come.
                const std::optional<QList<Resource>> there = cardThere(state.href, local);
                if (!there)
                    return false;
                if (!there->isEmpty()) {
                    applyServerCard(there->first());  // merged now, uploaded by the next sync
                    ++result.postponed;
                    return false;
                }
                state.etag.clear();  // kept, and uploaded again as new
                putSynced(state);
                return uploadOrThrow(state);
            }
            return true;
        }
        try {
            stored(state, client.create(state.href, bytes), bytes, local);
            return true;
        } catch (const DavError& e) {
            if (e.kind() != DavError::Kind::Precondition)
                throw;
            // The name is taken: our own earlier upload whose answer was lost, or not ours.
            const std::optional<QList<Resource>> there = cardThere(state.href, local);
            if (!there)
                return false;
            if (!there->isEmpty()) {
                const std::optional<vcard::Card> card = parseCard(there->first().card);
                if (card && vcard::cardUid(*card) == state.uid) {
                    applyServerCard(there->first());
                    return false;  // the next round compares it once more
                }
            }
            state.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            state.href = newHref(state.uid);
            dropSynced(state.oid);
            putSynced(state);
            ++result.postponed;
            return false;
        }
    }

    // Deletions here that would go to the server, weighed before the round fetches anything:
    // a choice to get them back must forget their state before the listing is read.
    void guardLocalDeletions() {
        QList<qint32> gone;
        for (qint32 oid : std::as_const(candidates)) {
            const std::optional<SyncedCard> s = syncedOf(oid);
            if (s && !hasContact(s->oid) && !s->etag.isEmpty() && s->etag != kUnknownEtag)
                gone += s->oid;
        }
        // Deleting one's last contact in the window is a choice made there; every one of
        // several, or many at once, more likely a database replaced or emptied.
        const SyncChoice& choice = engine.m_choice;
        if (!DeletionGuard::holds(int(gone.size()), result.syncedCards, 2) || choice.allowDeletes)
            return;
        if (choice.restoreHere) {
            syncstore::Transaction tx(connection);
            for (qint32 oid : gone) dropSynced(oid);
            tx.commit();
            forceFull = true;  // their cards come in as new contacts
            return;
        }
        heldHere = QSet<qint32>(gone.cbegin(), gone.cend());
        result.heldLocalDeletions = int(gone.size());
    }

    // New contacts get their names first, so that a cut-off upload is retried under the
    // same name: a few at a time, each piece a short write, with room after it for a save
    // that waits.
    void nameNewContacts() {
        QList<qint32> fresh;
        if (firstSync) {
            fresh = syncstore::unsyncedKeys(connection);
        } else {
            for (qint32 oid : std::as_const(candidates)) {
                if (oid > 0 && !syncedOf(oid))
                    fresh += oid;
            }
            std::sort(fresh.begin(), fresh.end());
        }
        forgetCached();
        qsizetype at = 0;
        while (at < fresh.size()) {
            {
                syncstore::Transaction tx(connection, savepoint());
                QElapsedTimer held;
                held.start();
                for (; at < fresh.size() && held.elapsed() < kLockSlice; ++at) {
                    // Read under the lock: the row named is the row there now.
                    const qint32 oid = fresh.at(at);
                    if (syncstore::syncedCardOf(connection, oid) ||
                        !syncstore::contact(connection, oid))
                        continue;
                    SyncedCard s;
                    s.oid = oid;
                    s.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
                    s.href = newHref(s.uid);
                    putSynced(s);
                }
                tx.commit();
            }
            forgetCached();
            pauseForOthers();
        }
    }

    void sendLocalChanges() {
        CardDavClient& client = engine.m_client;
        nameNewContacts();
        QList<qint32> oids = candidates.values();
        std::sort(oids.begin(), oids.end());
        qsizetype done = 0;
        for (qint32 oid : oids) {
            if (++done % 100 == 0)
                forgetCached();
            const std::optional<SyncedCard> state = syncedOf(oid);
            if (!state) {
                if (!hasContact(oid))
                    settle(oid);  // inserted and deleted again, or never to be synced
                continue;
            }
            const SyncedCard& s = *state;
            if (hasContact(s.oid)) {
                if (upload(s))
                    settle(oid);
            } else if (heldHere.contains(s.oid)) {
                continue;  // the guard keeps it on the server
            } else if (!s.etag.isEmpty() && s.etag != kUnknownEtag) {
                try {
                    client.remove(s.href, s.etag);
                    wroteThere = true;
                    dropSynced(s.oid);
                    ++result.deleted;
                } catch (const DavError& e) {
                    if (refusesOnlyThisCard(e)) {
                        const std::optional<ContactRow> base = decodeRow(s.base);
                        refusedCard(base.value_or(emptyRow()), e);
                        continue;
                    }
                    if (e.kind() != DavError::Kind::Precondition)
                        throw;
                    ++result.postponed;  // changed there: comes back with the next sync
                }
            } else if (s.etag.isEmpty()) {
                dropSynced(s.oid);
            }
        }
        forgetCached();
    }
};

SyncEngine::SyncEngine(db::Connection& connection, CardDavClient& client, QUrl addressBook,
                       QString conflictFolder)
    : m_connection(connection),
      m_client(client),
      m_addressBook(std::move(addressBook)),
      m_conflictFolder(std::move(conflictFolder)) {}

SyncResult SyncEngine::run() {
    syncstore::createTables(m_connection);
    Round round(*this);
    round.load();
    round.guardLocalDeletions();
    QByteArray token;
    bool tokenMode = false;
    round.fetchServerChanges(std::nullopt, token, tokenMode);
    const int sentBefore = round.result.sent;
    round.sendLocalChanges();
    if (tokenMode && round.result.sent > sentBefore && !token.isEmpty()) {
        // A token from before our own uploads would never name a card that we made and
        // another device deleted before our next sync (made and gone since the token), so
        // the token stored is one from after them.
        QByteArray after;
        round.fetchServerChanges(token, after, tokenMode);
        token = after;
    }
    if (round.ignoredChanged) {
        syncstore::setState(m_connection, kIgnoredKey,
                            QJsonDocument(round.ignored).toJson(QJsonDocument::Compact));
    }
    if (round.firstSync) {
        syncstore::setState(m_connection, kLinkedKey, "1");
        syncstore::dropFormer(m_connection);
    }
    if (tokenMode && round.allApplied && !token.isEmpty()) {
        syncstore::setState(m_connection, kTokenKey, token);
    }
    if (!tokenMode && round.allApplied && !round.ctag.isEmpty() && !round.wroteThere) {
        syncstore::setState(m_connection, kCtagKey, round.ctag);
    } else if (!tokenMode && round.wroteThere) {
        // The tag from before the round's own changes names a state the server may return to
        // (a backup of it restored): the next round lists, and then rests on the tag again.
        syncstore::removeState(m_connection, kCtagKey);
    }
    return round.result;
}

}  // namespace sync
