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

    int count() const { return int(contacts_.size()); }
    bool isEmpty() const { return contacts_.empty(); }

    // Position 0 is the first contact. The index must be below count().
    const clContact& item(int index) const { return contacts_[std::size_t(index)]; }
    // "42", "-5": the oid of the contact at that position.
    QString key(int index) const { return QString::number(item(index).oid()); }
    // The contact under the key, or nullptr.
    const clContact* find(const QString& key) const;

    const_iterator begin() const { return contacts_.begin(); }
    const_iterator end() const { return contacts_.end(); }

private:
    void buildIndex() const;

    std::vector<clContact> contacts_;
    // Rows usually arrive in ascending key order, which alone proves the keys unique;
    // the index is built only when they do not, or when a key is looked up.
    bool ascending_ = true;
    mutable bool indexed_ = false;
    mutable QHash<qint32, int> positions_;
};
