#pragma once

#include <QComboBox>
#include <QListView>

namespace forms {

class ListModel;

// A list box kept in the order of its comparator (German collation, letter case ignored),
// equal texts in the order they came. Adding many entries in a row sorts once. Setting
// ListIndex or Text raises Click at once, nested, as a user's click does. In check-box
// style Selected(i) is the item's check mark, separate from ListIndex. With the focus
// from the keyboard its frame is drawn thick.
class ListBox : public QListView {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent, bool sorted = true, bool checkBoxes = false);
    ~ListBox() override;

    void AddItem(const QString& text);
    // Adds the item with its ItemData in one step: many such adds still sort once.
    void AddItem(const QString& text, qint32 itemData);
    void AddItem(const QString& text, bool) = delete;  // a check mark goes in by AddTickedItem
    // `checked`: the item's check mark as it goes in. Ticking it afterwards through
    // NewIndex() would sort the waiting items each time.
    void AddTickedItem(const QString& text, bool checked, qint32 itemData = 0);
    void RemoveItem(int index);
    void Clear();
    int ListCount() const;
    QString List(int index) const;
    int NewIndex() const;
    qint32 ItemData(int index) const;  // a 32-bit integer per item, 0 unless set
    void setItemData(int index, qint32 value);
    int ListIndex() const;
    void setListIndex(int index);  // -1 selects nothing; raises Click
    QString Text() const;
    void setText(const QString& text);  // selects the first item with that text; raises Click
    bool Selected(int index) const;
    void setSelected(int index, bool selected);
    void Refresh();
    void SetFocus() { setFocus(Qt::OtherFocusReason); }

signals:
    void Click();
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void syncView();
    void selectionPicked();
    ListModel* m_model;
    bool m_syncing = false;
    bool m_keyboardFocus = false;
};

// A drop-down list (no typing), sorted. Click is the user's pick only: selecting from
// code raises nothing, so a window that selects an item for display runs no handler.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent, bool sorted = true);

    void AddItem(const QString& text);
    int NewIndex() const { return m_newIndex; }
    qint32 ItemData(int index) const;
    void setItemData(int index, qint32 value);
    int ListCount() const { return count(); }
    QString List(int index) const { return itemText(index); }
    int ListIndex() const { return currentIndex(); }
    void setListIndex(int index) { setCurrentIndex(index); }
    QString Text() const { return currentText(); }
    void setText(const QString& text);  // selects the item with that text, if any
    void Clear();

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool m_keyboardFocus = false;
    bool m_sorted;
    int m_newIndex = -1;
};

}  // namespace forms
