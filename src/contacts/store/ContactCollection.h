#pragma once

#include "contacts/store/clContact.h"

#include <QHash>
#include <QString>

#include <vector>

// The contacts of one query, in the order the database returned them, each under its
// key: the oid in decimal digits. Walk it first to last:
//
//   for (const clContact& contact : collection) { ... }
class ContactCollection {
public:
    using const_iterator = std::vector<clContact>::const_iterator;

    // Adds the contact at the end under the key of its oid. A key already present is
    // refused (returns false, the collection stays as it was).
    bool add(clContact contact);

    int count() const { return int(m_contacts.size()); }
    bool isEmpty() const { return m_contacts.empty(); }

    // Position 0 is the first contact. The index must be below count().
    const clContact& item(int index) const { return m_contacts[std::size_t(index)]; }
    // "42", "-5": the oid of the contact at that position.
    QString key(int index) const { return QString::number(item(index).oid()); }
    // The contact under the key, or nullptr.
    const clContact* find(const QString& key) const;

    const_iterator begin() const { return m_contacts.begin(); }
    const_iterator end() const { return m_contacts.end(); }

private:
    void buildIndex() const;

    std::vector<clContact> m_contacts;
    // Rows usually arrive in ascending key order, which alone proves the keys unique;
    // the index is built only when they do not, or when a key is looked up.
    bool m_ascending = true;
    mutable bool m_indexed = false;
    mutable QHash<qint32, int> m_positions;
};
