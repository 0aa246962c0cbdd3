#pragma once

#include "Vcard.h"
#include "VcardContacts.h"

#include <QByteArray>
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

// The card's UID, empty when it has none.
QString cardUid(const Card& card);

// The card as bytes again, every property in its order with its group and parameters;
// quoted-printable and character sets become plain UTF-8.
QByteArray writeCard(const Card& card);

// The kept card with the properties of every field whose value differs from the card's own
// mapping replaced by the row's value; every other property stays as it was.
QByteArray mergedCard(const Card& kept, const ContactRow& row, const QStringList& categories);

// A new card for a row that has none yet.
QByteArray newCard(const ContactRow& row, const QString& uid);

}  // namespace vcard
