/*
 * Keeps contacts in arrival order and does without a hash index while each new oid exceeds the
 * last. The first out-of-order add or lookup builds the index, and add maintains it from then on.
 */
#include "contacts/store/ContactCollection.h"

#include <utility>

bool ContactCollection::add(clContact contact) {
    const qint32 oid = contact.oid();
    const bool after = m_contacts.empty() || oid > m_contacts.back().oid();
    // After 3 and 7, a 9 goes straight in, while a 5 must be checked against the index.
    if (!after || m_indexed) {
        if (!m_indexed) {
            buildIndex();
        }
        if (m_positions.contains(oid)) {
            return false;
        }
        // The size before the push_back below is the new contact's position.
        m_positions.insert(oid, count());
    }
    m_ascending = m_ascending && after;
    m_contacts.push_back(std::move(contact));
    return true;
}

const clContact* ContactCollection::find(const QString& key) const {
    bool ok = false;
    const qint32 oid = key.toInt(&ok);
    // Only the canonical spelling is a key: "007" or "+7" is none.
    if (!ok || QString::number(oid) != key) {
        return nullptr;
    }
    if (!m_indexed) {
        buildIndex();
    }
    auto it = m_positions.constFind(oid);
    return it == m_positions.constEnd() ? nullptr : &m_contacts[std::size_t(it.value())];
}

void ContactCollection::buildIndex() const {
    m_positions.clear();
    m_positions.reserve(count());
    for (int i = 0; i < count(); ++i) {
        m_positions.insert(item(i).oid(), i);
    }
    m_indexed = true;
}
