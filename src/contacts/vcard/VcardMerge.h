#pragma once

#include "Vcard.h"
#include "VcardContacts.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>

// Cards that another program wrote, kept and written back: what the contact's fields do not
// map stays as that program wrote it.
//
// The note of a kept card is its NOTE only. What the file import adds to the note as labelled
// lines (a second e-mail, ORG, further numbers ...) stays in the kept card, so a card synced
// again and again does not grow the note each time.
namespace vcard {

// The row a kept card stands for: the import's mapping, the note being the card's NOTE.
ContactRow syncedRow(const Card& card, const QStringList& categories);
// The same, with where each field was read from.
ContactRow syncedRow(const Card& card, const QStringList& categories, Provenance* provenance);

// The card's UID, empty when it has none.
QString cardUid(const Card& card);

// The card as bytes again, every property in its order with its group and parameters;
// quoted-printable and character sets become plain UTF-8.
QByteArray writeCard(const Card& card);

// The kept card with what the row changed written into it: of every field whose value differs
// from the card's own mapping, exactly the property and component it was read from (the
// changed ADR or N component; FN follows the names in the shape it had, a display name stays),
// added where the card had none. What a field could not hold or had to cut stays as it was
// unless that field changed; a birthday leaves one BDAY, year-less in the form the card's
// version knows. REV is set to `revision` (UTC) when anything changed; an unchanged row gives
// the kept card back as it was.
QByteArray mergedCard(const Card& kept, const ContactRow& row, const QStringList& categories,
                      const QDateTime& revision);
// The same at the current time.
QByteArray mergedCard(const Card& kept, const ContactRow& row, const QStringList& categories);

// The first upload of a contact imported from a file: the card it came from with the row
// merged into it as mergedCard() does, where only what changed since the import counts as
// changed; the note the import made of the card's NOTE and its labelled lines (the values
// without a field) gives the NOTE only. UID and REV set; a 2.1 card gives a new card.
QByteArray importedCardMerged(const Card& imported, const ContactRow& row,
                              const QStringList& categories, const QString& uid,
                              const QDateTime& revision);
QByteArray importedCardMerged(const Card& imported, const ContactRow& row,
                              const QStringList& categories, const QString& uid);

// A new card for a row that has none yet, its REV `revision` (UTC).
QByteArray newCard(const ContactRow& row, const QString& uid, const QDateTime& revision);
// The same at the current time.
QByteArray newCard(const ContactRow& row, const QString& uid);

}  // namespace vcard
