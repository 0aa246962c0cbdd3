#pragma once

#include "contacts/vcard/VcardContacts.h"

#include <QString>

// vCard files in and out of the contact database.
namespace dbtool {

struct ImportResult {
    int added = 0;
    int alreadyStored = 0;
    int twiceInFile = 0;
    int withoutName = 0;
    int photosNotTaken = 0;
    // What the reader left out: damaged cards, unreadable lines, text read as Windows-1252.
    vcard::Problems problems;
    // The one German line the tool prints.
    QString summary() const;
};

// Adds the cards of the file to the database in one transaction, reading it card by card:
// on any failure the database stays as it was. A damaged card or line is left out and
// counted; only a file without any vCard is refused. Throws dbtool::Error (German) and
// db::Error.
ImportResult importVcardFile(const QString& vcfPath, const QString& databasePath);

// Writes every contact into the file, replacing it only once all is written. Returns the
// number of contacts. Throws dbtool::Error and db::Error.
int exportVcardFile(const QString& databasePath, const QString& vcfPath);

}  // namespace dbtool
