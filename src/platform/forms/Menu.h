#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace forms {

// One menu entry: caption ("-" makes a separator line), Enabled, Click.
class MenuItem : public QObject {
    Q_OBJECT
public:
    MenuItem(const QString& name, const QString& caption, bool enabled = true);

    QString name() const { return objectName(); }
    QString Caption() const { return m_caption; }
    void setCaption(const QString& caption) { m_caption = caption; }
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isSeparator() const { return m_caption == QLatin1String("-"); }

signals:
    void Click();

private:
    QString m_caption;
    bool m_enabled;
};

// A menu whose entries pop up at the pointer; never shown as a menu bar.
class Menu : public QObject {
    Q_OBJECT
public:
    explicit Menu(const QString& caption, QObject* parent = nullptr);

    MenuItem* add(const QString& name, const QString& caption, bool enabled = true);
    const std::vector<MenuItem*>& items() const { return m_items; }
    MenuItem* item(const QString& name) const;
    QString Caption() const { return m_caption; }

    // Pops the entries up at the pointer and waits for the choice; the chosen entry's
    // Click runs before this returns. Returns the chosen entry or nullptr.
    MenuItem* PopupMenu();

    // Tests stand in for the person who picks an entry (nullptr: nothing picked).
    using Chooser = std::function<MenuItem*(Menu&)>;
    static void setChooser(Chooser chooser);

private:
    QString m_caption;
    std::vector<MenuItem*> m_items;
};

}  // namespace forms
