#pragma once

#include "contacts/store/clContact.h"

#include <QHash>
#include <QString>

#include <vector>

// The contacts of one query, in the order the database returned them, each under a
// text key (the broker uses the decimal oid). Walk it first to last:
//
//   for (const clContact& contact : collection) { ... }
class ContactCollection {
public:
    using const_iterator = std::vector<clContact>::const_iterator;

    // Adds the contact at the end under the key. A key already present is refused
    // (returns false, the collection stays as it was).
    bool add(clContact contact, const QString& key);

    int count() const { return int(contacts_.size()); }
    bool isEmpty() const { return contacts_.empty(); }

    // Position 0 is the first contact. The index must be below count().
    const clContact& item(int index) const { return contacts_[std::size_t(index)]; }
    const QString& key(int index) const { return keys_[std::size_t(index)]; }
    // The contact under the key, or nullptr.
    const clContact* find(const QString& key) const;

    const_iterator begin() const { return contacts_.begin(); }
    const_iterator end() const { return contacts_.end(); }

    void reserve(int size);

private:
    std::vector<clContact> contacts_;
    std::vector<QString> keys_;
    QHash<QString, int> positions_;
};
