#include "contacts/store/ContactCollection.h"

#include <utility>

bool ContactCollection::add(clContact contact, const QString& key) {
    auto it = positions_.constFind(key);
    if (it != positions_.constEnd()) {
        return false;
    }
    positions_.insert(key, count());
    keys_.push_back(key);
    contacts_.push_back(std::move(contact));
    return true;
}

const clContact* ContactCollection::find(const QString& key) const {
    auto it = positions_.constFind(key);
    return it == positions_.constEnd() ? nullptr : &contacts_[std::size_t(it.value())];
}

void ContactCollection::reserve(int size) {
    contacts_.reserve(std::size_t(size));
    keys_.reserve(std::size_t(size));
    positions_.reserve(size);
}
