#pragma once

#include "platform/forms/MessageBox.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace testing {

// Answers message boxes from a queue and records what was asked. A box that comes with
// the queue empty is unexpected: an OK box answers 1, a Yes/No box No, and its prompt is
// kept for the failure report (WindowTest fails the case on it).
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
    int unexpected() const { return int(m_unexpected.size()); }
    const QStringList& unexpectedPrompts() const { return m_unexpected; }
    // Answers scripted for boxes that have not come (yet).
    int pendingAnswers() const { return int(m_answers.size()); }
    void clear();

    // Installs a fresh scripted box as the program's message box and returns it.
    static std::shared_ptr<ScriptedMessageBox> install();

private:
    QList<int> m_answers;
    QList<Shown> m_shown;
    QStringList m_unexpected;
};

}  // namespace testing
