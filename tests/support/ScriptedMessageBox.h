#pragma once

#include "platform/forms/MessageBox.h"

#include <QList>
#include <QString>

#include <memory>

namespace testing {

// Answers message boxes from a queue and records what was asked. With an empty queue
// an OK box answers 1 and a Yes/No box answers No, and the box counts as unexpected.
class ScriptedMessageBox : public forms::MessageBoxProvider {
public:
    struct Shown {
        QString prompt;
        forms::Buttons buttons;
        QString title;
    };

    int show(const QString& prompt, forms::Buttons buttons, const QString& title) override;

    void answer(int result) { m_answers.append(result); }
    const QList<Shown>& shown() const { return m_shown; }
    int unexpected() const { return m_unexpected; }
    void clear();

    // Installs a fresh scripted box as the program's message box and returns it.
    static std::shared_ptr<ScriptedMessageBox> install();

private:
    QList<int> m_answers;
    QList<Shown> m_shown;
    int m_unexpected = 0;
};

}  // namespace testing
