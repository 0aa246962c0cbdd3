/*
 * Holds a list's items and, for sorted lists, a second vector of added items that wait to be
 * merged. Additions to a sorted list only append to the batch and queue a timer; the timer, or an
 * earlier call that needs row numbers, goes through flush() to mergeBatch(), which sorts the
 * batch, works it into the items and announces a model reset. Rows shift in a merge, so the
 * current item and the last added one are tracked by id.
 */
#include "platform/forms/ListModel.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace forms {

QCollator germanCollator() {
    QCollator c{QLocale(QLocale::German, QLocale::Germany)};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as characters, so "10" sorts before "9".
    c.setNumericMode(false);
    return c;
}

ListModel::ListModel(QObject* parent, bool sorted, bool checkBoxes)
    : QAbstractListModel(parent),
      m_sorted(sorted),
      m_checkBoxes(checkBoxes),
      m_collator(germanCollator()) {}

int ListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: items have no children, so a valid parent has no rows.
    if (parent.isValid())
        return 0;
    flush();
    return int(m_items.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    // Waiting items have no row yet, so the check is against the merged items alone.
    if (!index.isValid() || index.row() >= int(m_items.size()))
        return {};
    const Item& it = m_items[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return it.text;
    if (role == Qt::CheckStateRole && m_checkBoxes)
        return it.checked ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool ListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !m_checkBoxes || !index.isValid())
        return false;
    m_items[size_t(index.row())].checked = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    if (m_checkBoxes)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void ListModel::add(const QString& text, qint32 itemData, bool checked) {
    // Taken before either branch advances m_nextId, so newIndex() can find this item wherever it
    // lands.
    m_lastAdded = m_nextId;
    if (!m_sorted) {
        flush();
        beginInsertRows({}, int(m_items.size()), int(m_items.size()));
        m_items.push_back(Item{text, m_nextId++, itemData, checked});
        endInsertRows();
        return;
    }
    m_batch.push_back(Item{text, m_nextId++, itemData, checked});
    if (!m_flushQueued) {
        m_flushQueued = true;
        // Painting comes after the handler that fills the list; merge before it.
        QTimer::singleShot(0, this, [this] { flush(); });
    }
}

void ListModel::flush() const {
    if (m_batch.empty())
        return;
    // Merging changes only where items are stored, not what the list holds, so const readers may
    // trigger it.
    const_cast<ListModel*>(this)->mergeBatch();
}

// Sorts positions by precomputed keys, then moves the items. order[k] is the old position of the
// item that belongs at k: C, A, B gives 1, 2, 0.
void ListModel::sortByKeys(std::vector<Item>& items) const {
    std::vector<size_t> order(items.size());
    {
        std::vector<std::pair<QCollatorSortKey, size_t>> keys;
        keys.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            keys.emplace_back(m_collator.sortKey(items[i].text), i);
        // Equal texts keep their order; comparing the positions too needs no buffer.
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            const int c = a.first.compare(b.first);
            return c < 0 || (c == 0 && a.second < b.second);
        });
        // The keys are freed at the end of this block, before any item moves.
        for (size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].second;
    }
    // Moved into place along the permutation's cycles: no second vector of items, which
    // at 32767 entries would be most of what the fill holds at its peak.
    for (size_t i = 0; i < items.size(); ++i) {
        if (order[i] == i)
            continue;
        // Lifting one item out opens a gap that the rest of its cycle fills in turn. With C, A, B:
        // C is lifted, A moves to 0, B to 1, and C drops into 2. Each filled place gets order[j] =
        // j, so the outer loop skips it later.
        Item moving = std::move(items[i]);
        size_t j = i;
        while (order[j] != i) {
            const size_t from = order[j];
            items[j] = std::move(items[from]);
            order[j] = j;
            j = from;
        }
        items[j] = std::move(moving);
        order[j] = j;
    }
}

void ListModel::mergeBatch() {
    m_flushQueued = false;
    // Ids start at 1, so 0 can mean that no row is current.
    quint64 currentId = 0;
    if (m_current >= 0 && m_current < int(m_items.size()))
        currentId = m_items[size_t(m_current)].id;

    beginResetModel();
    sortByKeys(m_batch);
    if (m_items.empty()) {
        m_items = std::move(m_batch);
    } else {
        // A few entries go in place one by one; many are merged in one pass. Existing
        // items come first among equals, as if each new one had been inserted last.
        const size_t old = m_items.size();
        m_items.reserve(old + m_batch.size());
        if (m_batch.size() <= 16) {
            for (Item& it : m_batch) {
                // upper_bound finds the first item greater than the new text: "b" going into a, B,
                // c lands at 2, behind its equal B. Because the batch is already sorted, equal new
                // items also keep their order.
                const auto at = std::upper_bound(m_items.begin(), m_items.end(), it.text,
                                                 [this](const QString& t, const Item& x) {
                                                     return m_collator.compare(t, x.text) < 0;
                                                 });
                m_items.insert(at, std::move(it));
            }
        } else {
            std::vector<QCollatorSortKey> keys;
            std::vector<Item> merged;
            merged.reserve(old + m_batch.size());
            size_t a = 0, b = 0;
            // Keys are made only for the two items at the front and kept until their item is
            // taken, so a long merge never holds a key per entry.
            std::optional<QCollatorSortKey> ka, kb;
            while (a < old || b < m_batch.size()) {
                if (a < old && !ka)
                    ka = m_collator.sortKey(m_items[a].text);
                if (b < m_batch.size() && !kb)
                    kb = m_collator.sortKey(m_batch[b].text);
                // A tie compares as 0 and takes the existing item. The test for an exhausted batch
                // comes first because kb is empty then.
                if (b == m_batch.size() || (a < old && kb->compare(*ka) >= 0)) {
                    merged.push_back(std::move(m_items[a++]));
                    ka.reset();
                } else {
                    merged.push_back(std::move(m_batch[b++]));
                    kb.reset();
                }
            }
            m_items = std::move(merged);
        }
    }
    // Must be empty before endResetModel(): the view may ask for rowCount() there, and its flush()
    // would otherwise merge again.
    m_batch.clear();
    m_batch.shrink_to_fit();
    if (currentId) {
        m_current = -1;
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].id == currentId) {
                m_current = int(i);
                break;
            }
    }
    endResetModel();
    // Sent after the reset has ended, since a reset drops the view's own selection and the
    // receiver selects the row again.
    emit merged();
}

void ListModel::remove(int row) {
    // Merging first makes the row refer to the order that callers see.
    flush();
    if (row < 0 || row >= int(m_items.size()))
        return;
    if (row == m_current)
        m_current = -1;
    else if (row < m_current)
        --m_current;
    beginRemoveRows({}, row, row);
    m_items.erase(m_items.begin() + row);
    endRemoveRows();
}

void ListModel::clear() {
    beginResetModel();
    m_items.clear();
    m_batch.clear();
    m_current = -1;
    endResetModel();
}

int ListModel::count() const {
    // Counts waiting items without merging them, so reading the count between adds does not cost a
    // sort.
    return int(m_items.size() + m_batch.size());
}

QString ListModel::text(int row) const {
    flush();
    return row >= 0 && row < int(m_items.size()) ? m_items[size_t(row)].text : QString();
}

bool ListModel::checked(int row) const {
    flush();
    return row >= 0 && row < int(m_items.size()) && m_items[size_t(row)].checked;
}

void ListModel::setChecked(int row, bool checked) {
    flush();
    if (row < 0 || row >= int(m_items.size()))
        return;
    m_items[size_t(row)].checked = checked;
    emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
}

int ListModel::find(const QString& text) const {
    flush();
    // Compares exactly, unlike the sort order: "abc" does not find "Abc".
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].text == text)
            return int(i);
    return -1;
}

int ListModel::newIndex() const {
    flush();
    // Searches from the end, where an unsorted list has its newest item. Gives -1 once that item
    // has been removed.
    for (size_t i = m_items.size(); i-- > 0;)
        if (m_items[i].id == m_lastAdded)
            return int(i);
    return -1;
}

qint32 ListModel::itemData(int row) const {
    flush();
    return row >= 0 && row < int(m_items.size()) ? m_items[size_t(row)].data : 0;
}

void ListModel::setItemData(int row, qint32 value) {
    flush();
    // No dataChanged here, because data() offers this value under no role.
    if (row >= 0 && row < int(m_items.size()))
        m_items[size_t(row)].data = value;
}

int ListModel::current() const {
    // A waiting batch can still move the current item, so it is merged before the row is given
    // out.
    flush();
    return m_current;
}

}  // namespace forms
