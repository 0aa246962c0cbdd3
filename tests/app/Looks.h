#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace forms {
class Form;
}  // namespace forms

// The five windows as they look freshly opened with the mouse (no key pressed), over the
// same data: the reference pictures under looks/ were rendered by this code on the
// windows of the commit before keyboard use came in (velmarindo-render-looks), so that a
// comparison shows whether the look without keyboard focus changed.
namespace looks {

QStringList windows();  // contacts, todo, entry, options, about
forms::Form& formOf(const QString& window);

// Lays out the data folder of the application folder (a database with demo contacts, a
// ToDo list) for the pictures; the day is the caller's (2004-05-10 for the references).
void prepareData(const QString& appFolder);

// Opens the window (without waiting), waits for it to show and be active, grabs it and
// closes it again without its closing steps.
QImage freshLook(const QString& window);

}  // namespace looks
