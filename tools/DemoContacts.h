#pragma once

#include <QString>

namespace dbtool {

// One generated contact, every text in the form the program stores it.
struct DemoContact {
    QString firstname, lastname, street, zip, city, country, phone, handy, fax, email, homepage,
        icq, aim, msn, yahoo, info, birthdate;
    int categoryOid = 1;
};

// The largest number of demo contacts with pairwise different name pairs.
int maxDemoContacts();

// Contact number `index` (0 <= index < maxDemoContacts()): German names with umlauts,
// ß, apostrophes and double names. The same index always gives the same contact, and
// different indexes give different name pairs.
DemoContact demoContact(int index);

}  // namespace dbtool
