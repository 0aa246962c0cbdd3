#include "platform/forms/Lists.h"

#include "platform/forms/AccessibleProxy.h"
#include "platform/forms/FocusMark.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/ListModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionComboBox>

namespace forms {

namespace {
// On Linux Qt reads a drop-down list's current text as its name; the name it was given
// (a list without a caption) is what a screen reader should say, the text is its value.
class ComboBoxAccessible : public AccessibleProxy {
public:
    using AccessibleProxy::AccessibleProxy;
    QString text(QAccessible::Text t) const override {
        auto* combo = static_cast<QComboBox*>(object());
        if (t == QAccessible::Name && combo && !combo->accessibleName().isEmpty())
            return combo->accessibleName();
        return AccessibleProxy::text(t);
    }
};

QAccessibleInterface* comboFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("forms::ComboBox"))
        return nullptr;
    QAccessibleInterface* inner = AccessibleProxy::builtIn(object);
    return inner ? new ComboBoxAccessible(inner) : nullptr;
}
}  // namespace

// ---- ListBox ----

ListBox::ListBox(QWidget* parent, bool sorted, bool checkBoxes)
    : QListView(parent), m_model(new ListModel(this, sorted, checkBoxes)) {
    setModel(m_model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFont(defaultFont());
    setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    setPalette(p);
    connect(m_model, &ListModel::merged, this, &ListBox::syncView);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ListBox::selectionPicked);
}

ListBox::~ListBox() = default;

void ListBox::AddItem(const QString& text) {
    m_model->add(text);
}

void ListBox::AddTickedItem(const QString& text, bool checked, qint32 itemData) {
    m_model->add(text, itemData, checked);
}

void ListBox::AddItem(const QString& text, qint32 itemData) {
    m_model->add(text, itemData);
}

qint32 ListBox::ItemData(int index) const {
    return m_model->itemData(index);
}

void ListBox::setItemData(int index, qint32 value) {
    m_model->setItemData(index, value);
}

void ListBox::RemoveItem(int index) {
    // The view moves its current row by itself; that is no user's selection.
    m_syncing = true;
    m_model->remove(index);
    m_syncing = false;
    syncView();
}

void ListBox::Clear() {
    m_syncing = true;
    m_model->clear();
    m_syncing = false;
    syncView();
}

int ListBox::ListCount() const {
    return m_model->count();
}
QString ListBox::List(int index) const {
    return m_model->text(index);
}
int ListBox::NewIndex() const {
    return m_model->newIndex();
}
int ListBox::ListIndex() const {
    return m_model->current();
}

void ListBox::setListIndex(int index) {
    if (index < -1 || index >= m_model->count())
        return;
    m_model->setCurrent(index);
    syncView();
    emit Click();
}

QString ListBox::Text() const {
    return m_model->text(m_model->current());
}

void ListBox::setText(const QString& text) {
    const int row = m_model->find(text);
    if (row >= 0)
        setListIndex(row);
}

bool ListBox::Selected(int index) const {
    return m_model->checked(index);
}
void ListBox::setSelected(int index, bool selected) {
    m_model->setChecked(index, selected);
}

void ListBox::Refresh() {
    m_model->flush();
    viewport()->update();
}

void ListBox::syncView() {
    m_syncing = true;
    const int row = m_model->current();
    if (row < 0) {
        selectionModel()->clear();
    } else {
        const QModelIndex i = m_model->index(row);
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
        scrollTo(i);
    }
    m_syncing = false;
}

void ListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    if (m_syncing || !current.isValid())
        return;
    // The user moved the selection, by mouse or keyboard.
    m_model->setCurrent(current.row());
    selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
    emit Click();
}

void ListBox::selectionPicked() {
    if (m_syncing)
        return;
    // A row selected without moving the current one (assistive technology selects so):
    // made current, so that it takes the path of a click. A click moves the current row
    // first and is handled there.
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    if (rows.size() != 1 || rows.first() == currentIndex())
        return;
    selectionModel()->setCurrentIndex(rows.first(), QItemSelectionModel::ClearAndSelect);
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* e) {
    QListView::mouseDoubleClickEvent(e);
    if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
        emit DblClick();
}

void ListBox::focusInEvent(QFocusEvent* e) {
    QListView::focusInEvent(e);
    m_keyboardFocus = keyboardFocusAfter(this, e, m_keyboardFocus);
    viewport()->update();
}

void ListBox::focusOutEvent(QFocusEvent* e) {
    QListView::focusOutEvent(e);
    m_keyboardFocus = keyboardFocusAfter(this, e, m_keyboardFocus);
    viewport()->update();
}

void ListBox::paintEvent(QPaintEvent* e) {
    QListView::paintEvent(e);
    if (m_keyboardFocus && hasFocus()) {
        // Inside the frame, over the rows' edges.
        QPainter p(viewport());
        const QColor base = palette().color(QPalette::Base);
        paintFocusMark(p, viewport()->rect(), base, base);
    }
}

void ListBox::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // Scrolling moves the painted rows, the mark with them.
    if (m_keyboardFocus && hasFocus())
        viewport()->update();
}

// ---- ComboBox ----

ComboBox::ComboBox(QWidget* parent, bool sorted) : QComboBox(parent), m_sorted(sorted) {
    static const bool installed = [] {
        QAccessible::installFactory(comboFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setEditable(false);
    setFont(defaultFont());
    // White like the text fields and lists, also in the open list.
    QPalette p = palette();
    for (const QPalette::ColorGroup g :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, Qt::white);
        p.setColor(g, QPalette::Window, Qt::white);
        p.setColor(g, QPalette::Button, Qt::white);
    }
    setPalette(p);
    view()->setPalette(p);
    connect(this, &QComboBox::activated, this, [this](int) { emit Click(); });
}

// The style draws a drop-down list as a shaded button; this one is a white field with the
// text fields' border, its arrow and, with the focus, a dotted frame around the text (from
// the keyboard, the focus mark over the border).
void ComboBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    p.fillRect(rect(), Qt::white);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);

    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    p.drawText(field, Qt::AlignLeft | Qt::AlignVCenter, currentText());
    if (m_keyboardFocus && hasFocus()) {
        // Over the border: the outer ring stands out from the window.
        const QWidget* around = parentWidget();
        paintFocusMark(
            p, rect(),
            around ? around->palette().color(around->backgroundRole()) : QColor(Qt::white),
            Qt::white);
    } else if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = field.adjusted(-1, 1, 1, -1);
        focus.backgroundColor = Qt::white;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

void ComboBox::focusInEvent(QFocusEvent* e) {
    QComboBox::focusInEvent(e);
    m_keyboardFocus = keyboardFocusAfter(this, e, m_keyboardFocus);
    update();
}

void ComboBox::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    m_keyboardFocus = keyboardFocusAfter(this, e, m_keyboardFocus);
    update();
}

void ComboBox::AddItem(const QString& text) {
    int at = count();
    if (m_sorted) {
        const QCollator c = germanCollator();
        at = 0;
        while (at < count() && c.compare(itemText(at), text) <= 0) ++at;
    }
    insertItem(at, text);
    m_newIndex = at;
}

qint32 ComboBox::ItemData(int index) const {
    return itemData(index).toInt();
}

void ComboBox::setItemData(int index, qint32 value) {
    QComboBox::setItemData(index, value);
}

void ComboBox::setText(const QString& text) {
    const int i = findText(text, Qt::MatchExactly);
    if (i >= 0)
        setCurrentIndex(i);
}

void ComboBox::Clear() {
    clear();
    m_newIndex = -1;
}

}  // namespace forms
