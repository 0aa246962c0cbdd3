#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// vCard files opened with the program (from the file manager, a mail attachment): each is
// imported into the program's database after a question, by the database tool beside the
// program, as `velmarindo-mkdb --import` does on the command line.
namespace app {

// How many cards the import would read from the file; -1 when it cannot be read, with the
// German reason.
int countCards(const QString& file, QString* reason);

// The question for a file of that many cards.
QString importQuestion(const QString& file, int cards);

// Asks for each file, imports it when the answer is yes and shows the tool's summary; then,
// when anything was imported, calls imported (which shows the new contacts).
void importVcardFiles(const QStringList& files, const std::function<void()>& imported);

}  // namespace app
