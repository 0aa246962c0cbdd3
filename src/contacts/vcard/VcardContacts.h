#pragma once

#include "Vcard.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <array>

// Contacts in and out of vCard files, stored the way the contacts window stores what is
// typed into it.
//
// Import, card to row:
// - N gives first name (given and additional names) and last name; without N the FN is
//   split at its last blank, without both the organisation (ORG) is the last name. Name
//   prefix and suffix go into the note, and so does an FN that says more or else than the
//   names (in either order, with or without prefix and suffix). A card with none of them
//   is skipped; one with a single name ("Mama") keeps the other empty, which the window
//   shows and asks for when the contact is next edited. The pair is compared as the window
//   does: letter case and blanks around the names ignored.
// - The preferred (else the first) ADR gives street, postcode, city and country; the other
//   ADRs, post box, extended address and region go into the note.
// - TEL: a fax type goes to fax, cell (mobile, iPhone) to the mobile number, any other to
//   the phone, the preferred first. The number is stored as "prefix-number" with digits
//   only: a value already in that form ("0711-123456") stays as it is; otherwise the first
//   group of digits is the prefix and the other groups are the number ("(0711) 12 34 56" ->
//   0711-123456); after "+" the country code becomes "00" and the code ("+43 1 234" ->
//   00431-234), for +49 the national "0" ("+49 (0)711 123" -> 0711-123); a value without
//   separators is all number. A prefix too long for its field makes it all number.
// - The first EMAIL, URL, BDAY and ICQ, AIM, MSN, Yahoo handle that the window's field can
//   hold goes there (preferred first): for EMAIL and URL a value within the field's length
//   that the field's typing filter or the internet button's allow-list accepts (the filter
//   bounds typing only). BDAY becomes "dd.mm.yyyy" with the missing parts left empty,
//   "--0305" -> "05.03."; Apple's placeholder year 1604 is left empty.
// - CATEGORIES: the first that names a stored category, letter case ignored, else
//   "allgemein"; other category names go into the note (not Google's "myContacts", which
//   every card from there carries).
// - Nothing is dropped silently: a value that has no field (a second e-mail, further
//   numbers, ORG, TITLE, ROLE, NICKNAME, other messengers, BIRTHPLACE, GEO, TZ, LANG,
//   FBURL, CALURI, CALADRURI, 2.1 AGENT, LABEL when there is no ADR ...) or that the field cannot
//   hold (too long, a character the window's field refuses) goes into the note as one
//   labelled line, after the card's own NOTE. The note may so grow beyond the 250
//   characters the window lets one type; the window shows it all. Only a name too long for
//   its field is cut to 50 characters, its full text kept in the note. Photos, logos,
//   sounds, keys and bookkeeping (UID, REV, PRODID, X-...) are not taken; the summary
//   counts the photos.
//
// Export writes vCard 4.0 that this import reads back field for field, for every value in the
// form the window writes: numbers as "prefix-number" or "-", a birthdate the window's fields
// can show (written as its ISO form, or as the stored text where there is none or where the
// import would take the year 1604 for Apple's placeholder), trimmed
// names. A value another program stored in some other form comes back as the import reads
// that form ("+49 711 1" as 0711-1, an empty number as "-").
namespace vcard {

// One row of the contacts table, every text in its stored form, with the category's name.
struct ContactRow {
    QString firstname, lastname, street, zip, city, country, phone, handy, fax, email, homepage,
        icq, aim, msn, yahoo, info, birthdate, category;
};

// A card read into a row. `category` is resolved against `categories` (stored names).
struct ImportedCard {
    ContactRow row;
    bool hasName = false;
    bool hasPhoto = false;
};
ImportedCard contactFromCard(const vcard::Card& card, const QStringList& categories);

// The pair of names as the window compares them: letter case and blanks around ignored.
QString pairKey(const QString& first, const QString& last);

// The 4.0 card of one row, as CR LF lines.
QByteArray cardFromContact(const ContactRow& row);

// The same card from a row's texts as the engine's UTF-8, appended to `out`: the export of a
// whole table writes one buffer without a string per field. Every text must be valid UTF-8
// (what the row set reads from malformed bytes, converted back).
namespace column {
enum : int {
    Firstname,
    Lastname,
    Street,
    Zip,
    City,
    Country,
    Phone,
    Handy,
    Fax,
    Email,
    Homepage,
    Icq,
    Aim,
    Msn,
    Yahoo,
    Info,
    Birthdate,
    Category,
    Count
};
}  // namespace column

// A row's texts by their column, for going through them field by field.
constexpr int kRowFieldCount = column::Count;
QString& rowField(ContactRow& row, int index);
const QString& rowField(const ContactRow& row, int index);

// Where each field's value was read from: the property's index in the card and, for N, ADR
// and ORG, the component (firstname names N's given names, the additional ones beside them);
// -1 where the card gave the field nothing, also where the field could not hold what the card
// had. Asked for by the sync, which writes back exactly what changed; the import asks for none.
struct FieldSource {
    int property = -1;
    int component = -1;
};
struct Provenance {
    std::array<FieldSource, column::Count> fields;
    int fn = -1;  // the FN that the names were compared with or read from
};
ImportedCard contactFromCard(const vcard::Card& card, const QStringList& categories,
                             Provenance* provenance);

using ContactTexts = std::array<QByteArrayView, column::Count>;
void appendCard(QByteArray& out, const ContactTexts& row);

}  // namespace vcard
