/*
 * Records each box, scripted or not, before answering it with the oldest queued number, so a test
 * queues its answers in the order the boxes come and before they come.
 */
#include "support/ScriptedMessageBox.h"

namespace testing {

int ScriptedMessageBox::show(const QString& prompt, forms::Buttons buttons, const QString& title) {
    m_shown.append({prompt, buttons, title});
    if (!m_answers.isEmpty())
        return m_answers.takeFirst();
    m_unexpected.append(prompt);
    return buttons == forms::Buttons::YesNo ? forms::vbNo : forms::vbOK;
}

void ScriptedMessageBox::clear() {
    m_answers.clear();
    m_shown.clear();
    m_unexpected.clear();
}

std::shared_ptr<ScriptedMessageBox> ScriptedMessageBox::install() {
    auto box = std::make_shared<ScriptedMessageBox>();
    forms::setMessageBoxProvider(box);
    return box;
}

}  // namespace testing
