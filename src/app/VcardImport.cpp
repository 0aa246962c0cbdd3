/*
 * Imports vCard files one after another, waiting at every step: countCards() reads the file to
 * find out whether it can be taken and how much it holds, importQuestion() words the question, and
 * after a yes the database tool is run to do the import. Unusable files and failures are shown and
 * lead on to the next file rather than ending the list. The caller's function runs once at the
 * end, if at least one file went in.
 */
#include "app/VcardImport.h"

#include "contacts/vcard/Vcard.h"
#include "platform/forms/Application.h"
#include "platform/forms/MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace app {
namespace {

const QString kTitle = QStringLiteral("Kontakte übernehmen");

QString shownName(const QString& file) {
    return QDir::toNativeSeparators(file);
}

// The tool's own lines, without the trailing line break.
QString outputOf(QProcess& tool) {
    return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError()).trimmed();
}

}  // namespace

// Reads the whole file through the card reader, so the number is known before the question. reason
// is written without a null check, and only together with -1.
int countCards(const QString& file, QString* reason) {
    const QFileInfo info(file);
    if (!info.exists()) {
        *reason = QStringLiteral("Die Datei gibt es nicht.");
        return -1;
    }
    // As the tool: a FIFO or a device would never end, a folder holds no cards.
    if (!info.isFile()) {
        *reason = QStringLiteral("Das ist keine gewöhnliche Datei.");
        return -1;
    }
    QFile device(file);
    if (!device.open(QIODevice::ReadOnly)) {
        *reason =
            QStringLiteral("Die Datei kann nicht gelesen werden (%1).").arg(device.errorString());
        return -1;
    }
    vcard::CardReader reader(&device);
    vcard::Card card;
    int cards = 0;
    while (reader.next(card)) ++cards;
    // next() returning false may mean the end of the file or a read error; a count cut short by an
    // error is given up, not returned.
    if (!reader.deviceError().isEmpty()) {
        *reason =
            QStringLiteral("Die Datei kann nicht gelesen werden (%1).").arg(reader.deviceError());
        return -1;
    }
    return cards;
}

// One card gives "enthält einen Kontakt (vCard)" and "Soll er"; 3 cards give "enthält 3 Kontakte
// (vCards)" and "Sollen sie".
QString importQuestion(const QString& file, int cards) {
    const QString what = cards == 1 ? QStringLiteral("einen Kontakt (vCard)")
                                    : QStringLiteral("%1 Kontakte (vCards)").arg(cards);
    return QStringLiteral(
               "Die Datei „%1“ enthält %2.\n\n%3 in die Kontaktverwaltung übernommen werden?")
        .arg(shownName(file), what,
             cards == 1 ? QStringLiteral("Soll er") : QStringLiteral("Sollen sie"));
}

void importVcardFiles(const QStringList& files, const std::function<void()>& imported) {
    bool any = false;
    for (const QString& file : files) {
        QString reason;
        const int cards = countCards(file, &reason);
        if (cards < 0) {
            forms::MsgBox(QStringLiteral("Die Datei „%1“ kann nicht übernommen werden: %2")
                              .arg(shownName(file), reason),
                          forms::Buttons::OK, kTitle);
            continue;
        }
        if (cards == 0) {
            forms::MsgBox(QStringLiteral("Die Datei „%1“ enthält keine vCard. Es wurde nichts "
                                         "übernommen.")
                              .arg(shownName(file)),
                          forms::Buttons::OK, kTitle);
            continue;
        }
        if (forms::MsgBox(importQuestion(file, cards), forms::Buttons::YesNo, kTitle) !=
            forms::vbYes)
            continue;

        // The import is the tool's: one transaction, and the same summary as by hand. It takes
        // a moment even for a large file, so the program waits for it.
        QProcess tool;
        tool.setProgram(forms::App::path() + QStringLiteral("/velmarindo-mkdb"));
        // A list of arguments reaches the tool without a shell, so spaces and quotes in a file
        // name need no escaping.
        tool.setArguments(
            {QStringLiteral("--import"), file, forms::App::dataFile(QStringLiteral("database"))});
        QApplication::setOverrideCursor(Qt::WaitCursor);
        tool.start();
        // -1 sets no time limit. The cursor is restored straight after, before any of the exits
        // below, as override cursors stack up.
        const bool finished = tool.waitForFinished(-1);
        QApplication::restoreOverrideCursor();
        // Covers a tool that could not be started and one that crashed; a nonzero exit code
        // further down is the tool's own failure, shown with its output.
        if (!finished || tool.exitStatus() != QProcess::NormalExit) {
            forms::MsgBox(QStringLiteral("Die Datei „%1“ konnte nicht übernommen werden: "
                                         "Die Datenbankhilfe „%2“ lief nicht (%3).")
                              .arg(shownName(file), shownName(tool.program()), tool.errorString()),
                          forms::Buttons::OK, kTitle);
            continue;
        }
        const QString output = outputOf(tool);
        if (tool.exitCode() != 0) {
            forms::MsgBox(QStringLiteral("Die Datei „%1“ konnte nicht übernommen werden.\n\n%2")
                              .arg(shownName(file), output),
                          forms::Buttons::OK, kTitle);
            continue;
        }
        any = true;
        forms::MsgBox(
            QStringLiteral("Die Datei „%1“ ist übernommen.\n\n%2").arg(shownName(file), output),
            forms::Buttons::OK, kTitle);
    }
    if (any && imported)
        imported();
}

}  // namespace app
