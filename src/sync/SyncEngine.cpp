#include "sync/SyncEngine.h"

#include "contacts/store/SyncStore.h"
#include "contacts/vcard/Vcard.h"
#include "contacts/vcard/VcardContacts.h"
#include "contacts/vcard/VcardMerge.h"
#include "platform/db/Error.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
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

clContact contactOf(const ContactRow& row) {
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

QString fileNamePart(const QString& text) {
    QString out;
    for (QChar c : text) {
        out += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ? c
               : c.isSpace()                                                          ? QChar(' ')
                                                                                      : QChar('_');
    }
    return out.simplified();
}

}  // namespace

QString SyncResult::summary() const {
    QString line =
        QStringLiteral("Abgleich: %1 geholt, %2 gesendet, %3 gelöscht, %4 %5.")
            .arg(fetched)
            .arg(sent)
            .arg(deleted)
            .arg(conflicts)
            .arg(conflicts == 1 ? QStringLiteral("Konflikt") : QStringLiteral("Konflikte"));
    if (!conflictFiles.isEmpty()) {
        line += QStringLiteral(" Die Fassung von hier steht in: ") +
                conflictFiles.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    if (postponed > 0) {
        line += QStringLiteral(" %1 Änderung(en) folgen beim nächsten Abgleich.").arg(postponed);
    }
    return line;
}

// The state of one run: what the database held when it began.
struct SyncEngine::Round {
    SyncEngine& engine;
    db::Connection& connection;
    SyncResult result;
    QStringList categoryNames;
    QList<QPair<qint32, QString>> categories;
    QHash<qint32, StoredContact> contacts;
    QHash<qint32, SyncedCard> synced;  // by contact
    QHash<QString, qint32> byHref;
    QHash<QString, QList<qint32>> unpaired;  // by names, for the first sync's pairing
    bool pairsMade = false;
    bool firstSync = false;
    bool allApplied = true;
    bool inBatch = false;  // a chunk of the server's changes is applied in one transaction

    QString savepoint() const { return inBatch ? QStringLiteral("change") : QString(); }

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
        for (const StoredContact& s : syncstore::contacts(connection)) {
            contacts.insert(s.contact.oid(), s);
        }
        for (const SyncedCard& c : syncstore::syncedCards(connection)) {
            synced.insert(c.oid, c);
            byHref.insert(c.href, c.oid);
        }
        firstSync = !syncstore::state(connection, kLinkedKey).has_value();
        ignored = QJsonDocument::fromJson(
                      syncstore::state(connection, kIgnoredKey).value_or(QByteArray()))
                      .object();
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

    void putSynced(const SyncedCard& c) {
        syncstore::putSyncedCard(connection, c);
        synced.insert(c.oid, c);
        byHref.insert(c.href, c.oid);
    }

    void dropSynced(qint32 oid) {
        syncstore::removeSyncedCard(connection, synced.value(oid).href);
        byHref.remove(synced.value(oid).href);
        synced.remove(oid);
    }

    QString writeConflict(const ContactRow& local, const QByteArray& keptCard) {
        QDir().mkpath(engine.m_conflictFolder);
        const QDateTime now = engine.m_clock ? engine.m_clock() : QDateTime::currentDateTime();
        const QString stem = fileNamePart(local.firstname + QLatin1Char(' ') + local.lastname) +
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
            const bool serverChanged = s != vcard::rowField(kept, f);
            const bool localChanged = l != b;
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
        const StoredContact asRead = contacts.value(state.oid);
        ContactRow newBase;
        bool conflict = false;
        const ContactRow merged = merge(local, base, kept, server, newBase, conflict);
        const bool rowChanges = !sameRow(merged, local);
        syncstore::Transaction tx(connection, savepoint());
        if (rowChanges && !syncstore::updateContactIf(connection, asRead, contactOf(merged),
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
        tx.commit();
        if (rowChanges) {
            ++result.fetched;
            StoredContact now = asRead;
            now.contact = contactOf(merged);
            now.contact.setOid(asRead.contact.oid());
            now.categoryOid = categoryOid(merged.category);
            contacts.insert(state.oid, now);
        }
    }

    void insertFromServer(const Resource& r, const vcard::Card& card, std::optional<qint32> old) {
        const ContactRow row = mapped(card);
        syncstore::Transaction tx(connection, savepoint());
        const qint32 oid =
            syncstore::insertContact(connection, contactOf(row), categoryOid(row.category));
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
        stored.contact = contactOf(row);
        stored.contact.setOid(oid);
        stored.categoryOid = categoryOid(row.category);
        contacts.insert(oid, stored);
        ++result.fetched;
    }

    // A local contact never synced whose names equal the card's: paired once, at the first
    // sync, so that the same person is not doubled.
    std::optional<qint32> pairFor(const ContactRow& row) {
        if (!pairsMade) {
            // Built once: a first sync of a full database against a full book stays linear.
            for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
                if (synced.contains(it.key()))
                    continue;
                const clContact& c = it.value().contact;
                unpaired[vcard::pairKey(c.firstname(), c.lastname())].append(it.key());
            }
            for (QList<qint32>& oids : unpaired) std::sort(oids.begin(), oids.end());
            pairsMade = true;
        }
        const auto found = unpaired.find(vcard::pairKey(row.firstname, row.lastname));
        if (found == unpaired.end() || found->isEmpty())
            return std::nullopt;
        return found->takeFirst();
    }

    void applyServerCard(const Resource& r) {
        const std::optional<vcard::Card> card = parseCard(r.card);
        const auto known = byHref.constFind(r.href);
        if (known == byHref.cend() && (!card || !isPerson(*card))) {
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
        if (known == byHref.cend()) {
            if (firstSync) {
                if (const std::optional<qint32> oid = pairFor(server)) {
                    const ContactRow local = rowOf(contacts.value(*oid).contact);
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
        SyncedCard state = synced.value(*known);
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
        if (!contacts.contains(state.oid)) {
            // Deleted here: brought back when the server changed it, else deleted there next.
            if (sameRow(kept, server)) {
                syncstore::Transaction tx(connection, savepoint());
                putSynced(state);
                tx.commit();
            } else {
                insertFromServer(r, *card, state.oid);
            }
            return;
        }
        const ContactRow local = rowOf(contacts.value(state.oid).contact);
        const ContactRow base = decodeRow(state.base).value_or(kept);
        applyMerged(state, local, base, kept, server, keptBytes);
    }

    void applyServerDeletion(const QString& href) {
        const auto known = byHref.constFind(href);
        if (known == byHref.cend())
            return;
        SyncedCard state = synced.value(*known);
        if (state.etag.isEmpty())
            return;  // still to be uploaded: not gone, never there
        if (!contacts.contains(state.oid)) {
            dropSynced(state.oid);
            return;
        }
        const StoredContact asRead = contacts.value(state.oid);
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
            contacts.remove(state.oid);
            ++result.deleted;
            return;
        }
        // Changed here since: kept, and uploaded again as a new card of the same name.
        state.etag.clear();
        putSynced(state);
    }

    // `since`: the token to ask from; none for the stored one.
    void fetchServerChanges(const std::optional<QByteArray>& since, QByteArray& newToken,
                            bool& tokenMode) {
        CardDavClient& client = engine.m_client;
        const QUrl& book = engine.m_addressBook;
        std::optional<QByteArray> mode = syncstore::state(connection, kModeKey);
        if (!mode) {
            mode = client.syncToken(book) ? QByteArray("token") : QByteArray("list");
            syncstore::setState(connection, kModeKey, *mode);
        }
        tokenMode = *mode == "token";
        QList<Listing> changed;
        QStringList removed;
        bool full = true;
        if (tokenMode) {
            const QByteArray token =
                since ? *since : syncstore::state(connection, kTokenKey).value_or(QByteArray());
            Changes changes;
            try {
                changes = client.changesSince(book, token);
                full = token.isEmpty();
            } catch (const DavError& e) {
                if (e.kind() != DavError::Kind::TokenInvalid)
                    throw;
                changes = client.changesSince(book, QByteArray());
            }
            changed = changes.changed;
            removed = changes.removed;
            newToken = changes.token;
        } else {
            changed = client.list(book);
        }
        if (full) {
            QSet<QString> present;
            for (const Listing& l : changed) present.insert(l.href);
            for (auto it = byHref.cbegin(); it != byHref.cend(); ++it) {
                if (!present.contains(it.key()))
                    removed += it.key();
            }
        }
        if (full) {
            QSet<QString> present;
            for (const Listing& l : changed) present.insert(l.href);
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
        QStringList wanted;
        for (const Listing& l : changed) {
            if (isIgnored(l))
                continue;
            const auto known = byHref.constFind(l.href);
            if (known != byHref.cend()) {
                const SyncedCard& s = synced[*known];
                if (!s.etag.isEmpty() && s.etag == l.etag)
                    continue;
            }
            wanted += l.href;
        }
        for (qsizetype at = 0; at < wanted.size(); at += CardDavClient::kMultigetBatch) {
            const QList<Resource> cards =
                client.multiget(book, wanted.mid(at, CardDavClient::kMultigetBatch));
            // One commit per answer rather than per card; each change still lands whole
            // with its state, or not at all.
            syncstore::Transaction batch(connection);
            inBatch = true;
            try {
                for (const Resource& r : cards) applyServerCard(r);
            } catch (...) {
                inBatch = false;
                throw;
            }
            inBatch = false;
            batch.commit();
        }
        for (const QString& href : removed) applyServerDeletion(href);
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
    }

    void upload(SyncedCard state) {
        CardDavClient& client = engine.m_client;
        const ContactRow local = rowOf(contacts.value(state.oid).contact);
        const std::optional<vcard::Card> kept = parseCard(state.card);
        // A contact imported from a file goes up first as the card it came from.
        const std::optional<vcard::Card> imported =
            kept ? std::nullopt : parseCard(syncstore::importedCard(connection, state.oid));
        const QByteArray bytes =
            kept       ? vcard::mergedCard(*kept, local, categoryNames)
            : imported ? vcard::importedCardMerged(*imported, local, categoryNames, state.uid)
                       : vcard::newCard(local, state.uid);
        if (!state.etag.isEmpty()) {
            const std::optional<ContactRow> base = decodeRow(state.base);
            if (base && sameRow(*base, local))
                return;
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
                const QList<Resource> there = client.multiget(engine.m_addressBook, {state.href});
                if (!there.isEmpty()) {
                    applyServerCard(there.first());  // merged now, uploaded by the next sync
                    ++result.postponed;
                    return;
                }
                state.etag.clear();  // kept, and uploaded again as new
                putSynced(state);
                upload(state);
            }
            return;
        }
        try {
            stored(state, client.create(state.href, bytes), bytes, local);
        } catch (const DavError& e) {
            if (e.kind() != DavError::Kind::Precondition)
                throw;
            // The name is taken: our own earlier upload whose answer was lost, or not ours.
            const QList<Resource> there = client.multiget(engine.m_addressBook, {state.href});
            if (!there.isEmpty()) {
                const std::optional<vcard::Card> card = parseCard(there.first().card);
                if (card && vcard::cardUid(*card) == state.uid) {
                    applyServerCard(there.first());
                    return;
                }
            }
            state.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            state.href = newHref(state.uid);
            dropSynced(state.oid);
            putSynced(state);
            ++result.postponed;
        }
    }

    void sendLocalChanges() {
        CardDavClient& client = engine.m_client;
        // New contacts get their names first, in one transaction, so that a cut-off upload
        // is retried under the same name.
        {
            syncstore::Transaction tx(connection, savepoint());
            for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
                if (synced.contains(it.key()))
                    continue;
                if (!syncstore::contactIsAsRead(connection, it.value())) {
                    // Changed or gone since it was read, its key perhaps another row's now:
                    // named by the next sync, as it is then.
                    ++result.postponed;
                    continue;
                }
                SyncedCard s;
                s.oid = it.key();
                s.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
                s.href = newHref(s.uid);
                putSynced(s);
            }
            tx.commit();
        }
        const QList<SyncedCard> all = synced.values();
        for (const SyncedCard& s : all) {
            if (contacts.contains(s.oid)) {
                upload(s);
            } else if (!s.etag.isEmpty() && s.etag != kUnknownEtag) {
                try {
                    client.remove(s.href, s.etag);
                    dropSynced(s.oid);
                    ++result.deleted;
                } catch (const DavError& e) {
                    if (e.kind() != DavError::Kind::Precondition)
                        throw;
                    ++result.postponed;  // changed there: comes back with the next sync
                }
            } else if (s.etag.isEmpty()) {
                dropSynced(s.oid);
            }
        }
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
    }
    if (tokenMode && round.allApplied && !token.isEmpty()) {
        syncstore::setState(m_connection, kTokenKey, token);
    }
    return round.result;
}

}  // namespace sync
