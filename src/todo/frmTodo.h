#pragma once

#include "todo/tasks/TodoEntry.h"
#include "ui/Drag.h"

#include "platform/forms/Form.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace files {
class FileSystemObject;
}
namespace todo {
class TodoLock;
}
namespace forms {
class Image;
class Label;
class Line;
class ListBox;
}  // namespace forms

// The ToDo window: the list with a check mark per entry, its count, the days left to the
// selected entry, and the buttons around it. The list control is the only copy of the
// entries; the file is read when the window opens and written when its tick is clicked. While
// open it holds the ToDo lock (todo::TodoLock), so that no sync writes the file meanwhile.
class frmTodo : public drag::DraggableForm {
    Q_OBJECT
public:
    // The controls of one opening: made by Load, gone when the window unloads.
    struct Controls {
        forms::Label* lblTitle = nullptr;
        forms::Line* Line1[2] = {nullptr, nullptr};
        forms::Image* lblEnd = nullptr;
        forms::ListBox* lstTodo = nullptr;
        forms::Label* lbl[2] = {nullptr, nullptr};
        forms::Label* lblCountEntry = nullptr;
        forms::Label* lblRestDays = nullptr;
        forms::Label* lblNew = nullptr;
        forms::Label* lblEdit = nullptr;
        forms::Label* lblRemove = nullptr;
        forms::Label* lblClearTodoList = nullptr;
    };

    frmTodo();
    ~frmTodo() override;

    // Loads the window (touching a control does), so the controls are always there.
    Controls& ui() { return m_ui.loaded(); }

    // Before the program ends (its exit entry, the desktop session's end): saves the list
    // as the close image does, an entry out in the entry dialog for editing included as it
    // was. When that fails, the window stays open and the message for the user comes back.
    std::optional<QString> saveBeforeEnd();
    // When that failed at the end of the desktop session: keeps the list in a copy beside the
    // ToDo file (which a later save of this window removes again). False when even that
    // could not be written.
    bool keepRecoveryCopy();
    static QString recoveryCopyPath();
    // At start: a copy kept at an earlier session's end is offered back (todo::offerRecoveryCopy).
    static void offerRecoveryCopy();
    // Called after each save of the list (the tray lets a sync follow); none by default.
    static void setSaveObserver(std::function<void()> observer);

protected:
    void createControls(QWidget* window) override;
    void Form_Load() override;
    void Form_QueryUnload(bool& cancel) override;
    void Form_Unload() override;
    void Form_Escape() override;

private:
    void lblNew_Click();
    void lblEdit_Click();
    void lblRemove_Click();
    void lblClearTodoList_Click();
    void lblEnd_Click();
    void lstTodo_Click();

    void addEntry(const todo::Entry& entry, qint32 kept = 0);  // unticked, sorted into place
    void loadTodoList();                                       // throws files::Error
    void saveTodoList();                                       // throws files::Error
    QList<todo::TodoItem> currentItems() const;                // an entry out for editing included
    void showCount();
    files::FileSystemObject& fso();
    // A line's fields past the third live beside the list, each item's ItemData naming its
    // own (0: none), so that saving writes them back as they were read.
    qint32 keepFields(const QString& kept);
    QString keptFields(int index) const;

    // How long opening waits for a sync that is writing the file.
    static constexpr std::chrono::milliseconds kLockWait{3000};

    forms::ControlSet<Controls> m_ui{*this};
    std::unique_ptr<todo::TodoLock> m_lock;  // held from opening to unloading
    std::unique_ptr<files::FileSystemObject> m_fso;
    QStringList m_kept;
    std::optional<todo::TodoItem> m_editing;  // out of the list while the dialog edits it
    bool m_closing = false;                   // our own steps unload the window, not the desktop
    bool m_keptCopy = false;                  // this run wrote the recovery copy
};
