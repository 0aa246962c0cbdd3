#include "contacts/store/ContactCollection.h"

#include <utility>

bool ContactCollection::add(clContact contact) {
    const qint32 oid = contact.oid();
    const bool after = contacts_.empty() || oid > contacts_.back().oid();
    if (!after || indexed_) {
        if (!indexed_) {
            buildIndex();
        }
        if (positions_.contains(oid)) {
            return false;
        }
        positions_.insert(oid, count());
    }
    ascending_ = ascending_ && after;
    contacts_.push_back(std::move(contact));
    return true;
}

const clContact* ContactCollection::find(const QString& key) const {
    bool ok = false;
    const qint32 oid = key.toInt(&ok);
    // Only the canonical spelling is a key: "007" or "+7" is none.
    if (!ok || QString::number(oid) != key) {
        return nullptr;
    }
    if (!indexed_) {
        buildIndex();
    }
    auto it = positions_.constFind(oid);
    return it == positions_.constEnd() ? nullptr : &contacts_[std::size_t(it.value())];
}

void ContactCollection::buildIndex() const {
    positions_.clear();
    positions_.reserve(count());
    for (int i = 0; i < count(); ++i) {
        positions_.insert(item(i).oid(), i);
    }
    indexed_ = true;
}
