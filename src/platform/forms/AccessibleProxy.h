#pragma once

#include <QAccessible>
#include <QAccessibleInterface>

namespace forms {

// The built-in interface of a Qt widget (its text, caret, selection, list), wrapped so that
// a control can correct what it says: derived classes override what differs. Made from
// a factory with builtIn(), which asks for the built-in one past every installed factory.
class AccessibleProxy : public QAccessibleInterface {
public:
    explicit AccessibleProxy(QAccessibleInterface* inner) : m_inner(inner) {}
    ~AccessibleProxy() override {
        // The wrapped one is in the cache under its own id, which no object points to now.
        if (const QAccessible::Id id = QAccessible::uniqueId(m_inner))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The interface Qt itself gives the object; nullptr when asked again while it is being
    // made (the factory that asks is then passed by).
    static QAccessibleInterface* builtIn(QObject* object) {
        static bool asking = false;
        if (asking)
            return nullptr;
        asking = true;
        QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
        asking = false;
        return inner;
    }

    bool isValid() const override { return m_inner->isValid(); }
    QObject* object() const override { return m_inner->object(); }
    QWindow* window() const override { return m_inner->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        return m_inner->relations(match);
    }
    QAccessibleInterface* focusChild() const override { return m_inner->focusChild(); }
    QAccessibleInterface* childAt(int x, int y) const override { return m_inner->childAt(x, y); }
    QAccessibleInterface* parent() const override { return m_inner->parent(); }
    QAccessibleInterface* child(int index) const override { return m_inner->child(index); }
    int childCount() const override { return m_inner->childCount(); }
    int indexOfChild(const QAccessibleInterface* c) const override {
        return m_inner->indexOfChild(c);
    }
    QString text(QAccessible::Text t) const override { return m_inner->text(t); }
    void setText(QAccessible::Text t, const QString& text) override { m_inner->setText(t, text); }
    QRect rect() const override { return m_inner->rect(); }
    QAccessible::Role role() const override { return m_inner->role(); }
    QAccessible::State state() const override { return m_inner->state(); }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return m_inner->interface_cast(t);
    }

protected:
    QAccessibleInterface* inner() const { return m_inner; }

private:
    QAccessibleInterface* m_inner;
};

}  // namespace forms
