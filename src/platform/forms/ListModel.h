#pragma once

#include <QAbstractListModel>
#include <QCollator>
#include <QCollatorSortKey>
#include <QStringList>

#include <vector>

namespace forms {

// German order as a user means it: letter case ignored, umlauts beside their base letter.
QCollator germanCollator();

// The items of a list box. Added items wait in a batch and are merged in one sort when
// the list is next read or painted, so filling 32767 entries costs one sort.
class ListModel : public QAbstractListModel {
    Q_OBJECT
public:
    ListModel(QObject* parent, bool sorted, bool checkBoxes);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // itemData: the item's ItemData; checked: ticked as it goes in (ticking it afterwards
    // through its row would sort the waiting items each time).
    void add(const QString& text, qint32 itemData = 0, bool checked = false);
    void remove(int row);
    void clear();
    int count() const;
    QString text(int row) const;
    bool checked(int row) const;
    void setChecked(int row, bool checked);
    int find(const QString& text) const;  // first row with that text, -1 if none
    int newIndex() const;                 // where the item added last stands now
    qint32 itemData(int row) const;       // 0 for a row that does not exist
    void setItemData(int row, qint32 value);

    // The selected row follows its item through merges.
    int current() const;
    void setCurrent(int row) {
        flush();
        m_current = row;
    }

    void flush() const;

signals:
    void merged();  // the batch went in; the view must show the current row again

private:
    // No more than a sorted item needs: collation keys live only while a batch is sorted.
    struct Item {
        QString text;
        quint64 id = 0;
        qint32 data = 0;
        bool checked = false;
    };
    void mergeBatch();
    // Sorts the items by their keys, equal ones keeping their order.
    void sortByKeys(std::vector<Item>& items) const;

    bool m_sorted;
    bool m_checkBoxes;
    QCollator m_collator;
    std::vector<Item> m_items;
    std::vector<Item> m_batch;
    int m_current = -1;
    quint64 m_nextId = 1;
    quint64 m_lastAdded = 0;
    bool m_flushQueued = false;
};

}  // namespace forms
