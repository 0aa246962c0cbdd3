/*
 * Generates demo contacts from nothing but their index, with no state carried from one call to the
 * next. demoContact maps the index to a number that selects one first name and one last name, then
 * seeds its own Random from the index and draws the remaining fields from the fixed tables.
 * Addresses and screen names are derived from the chosen names through ascii, so they match the
 * person. The sizes of the name lists enter the mapping, and the draws share one sequence, so a
 * longer list or an added draw changes the contacts that existing indexes give.
 */
#include "DemoContacts.h"

#include <QStringList>

#include <array>
#include <cstdint>
#include <numeric>

namespace dbtool {

namespace {

// Built on the first call and kept for the life of the program, so the reference stays valid. The
// 96 entries must differ from each other, or two indexes could give the same full name.
const QStringList& firstnames() {
    static const QStringList names = {
        "Anna",     "Anna-Lena",   "Andreas",   "Angelika",   "Ägidius",   "Bernd",      "Birgit",
        "Björn",    "Brigitte",    "Christian", "Claudia",    "Dieter",    "Doris",      "Elke",
        "Erwin",    "Felix",       "Frank",     "Franziska",  "Friedrich", "Gabriele",   "Gerd",
        "Gisela",   "Günther",     "Hans",      "Hans-Peter", "Hannelore", "Heike",      "Heinz",
        "Helga",    "Horst",       "Ines",      "Ingrid",     "Jan",       "Jana",       "Jörg",
        "Jürgen",   "Julia",       "Karin",     "Karl-Heinz", "Katharina", "Käthe",      "Klaus",
        "Kristin",  "Lars",        "Lena",      "Lothar",     "Lukas",     "Luise",      "Manfred",
        "Maria",    "Marie-Luise", "Markus",    "Martina",    "Matthias",  "Maximilian", "Michael",
        "Monika",   "Nadine",      "Nils",      "Norbert",    "Olaf",      "Olga",       "Ömer",
        "Özlem",    "Otto",        "Paul",      "Petra",      "Rainer",    "Renate",     "Rüdiger",
        "Sabine",   "Sandra",      "Sebastian", "Silke",      "Stefan",    "Susanne",    "Thomas",
        "Tim",      "Torsten",     "Udo",       "Ulrike",     "Ümit",      "Ursula",     "Uwe",
        "Volker",   "Walter",      "Werner",    "Wolfgang",   "Yvonne",    "Zacharias",  "Bärbel",
        "Jens-Uwe", "Marlene",     "Sören",     "Grete",      "Hermann"};
    return names;
}

// Single last names; double names are made from pairs of these (without the ones that
// carry an apostrophe or a blank).
const QStringList& baseLastnames() {
    static const QStringList names = {
        "Müller",     "Schmidt",    "Schneider", "Fischer",   "Weber",      "Meyer",
        "Wagner",     "Becker",     "Schulz",    "Hoffmann",  "Schäfer",    "Koch",
        "Bauer",      "Richter",    "Klein",     "Wolf",      "Schröder",   "Neumann",
        "Schwarz",    "Zimmermann", "Braun",     "Krüger",    "Hofmann",    "Hartmann",
        "Lange",      "Schmitt",    "Werner",    "Schmitz",   "Krause",     "Meier",
        "Lehmann",    "Schmid",     "Schulze",   "Maier",     "Köhler",     "Herrmann",
        "König",      "Walter",     "Mayer",     "Huber",     "Kaiser",     "Fuchs",
        "Peters",     "Lang",       "Scholz",    "Möller",    "Weiß",       "Jung",
        "Hahn",       "Schubert",   "Vogel",     "Friedrich", "Keller",     "Günther",
        "Frank",      "Berger",     "Winkler",   "Roth",      "Beck",       "Lorenz",
        "Baumann",    "Franke",     "Albrecht",  "Schuster",  "Simon",      "Ludwig",
        "Böhm",       "Winter",     "Kraus",     "Martin",    "Schumacher", "Krämer",
        "Vogt",       "Stein",      "Jäger",     "Otto",      "Sommer",     "Groß",
        "Seidel",     "Heinrich",   "Brandt",    "Haas",      "Schreiber",  "Graf",
        "Schulte",    "Dietrich",   "Ziegler",   "Kuhn",      "Kühn",       "Pohl",
        "Engel",      "Horn",       "Busch",     "Bergmann",  "Thomas",     "Voigt",
        "Sauer",      "Arnold",     "Wolff",     "Pfeiffer",  "Strauß",     "Großmann",
        "Meißner",    "Weißmann",   "Öztürk",    "Ünal",      "Özdemir",    "Lüdenscheidt",
        "Mühlenbeck", "Süßmuth",    "Blümel",    "Ährenfeld"};
    return names;
}

// These follow the base names at positions 112 to 119. In addresses ascii closes them up:
// "O'Brien" becomes "obrien", "von der Heide" becomes "vonderheide".
const QStringList& specialLastnames() {
    static const QStringList names = {"O'Brien",  "D'Angelo",      "Dell'Orto", "D'Amico",
                                      "O'Connor", "von der Heide", "von Bülow", "zu Löwenstein"};
    return names;
}

// Two full rounds over the 112 base names and 46 steps of a third. With the 112 base and 8 special
// names this makes 390 last names.
constexpr int kDoubleLastnames = 270;

QStringList makeLastnames() {
    QStringList names = baseLastnames();
    names += specialLastnames();
    const QStringList& base = baseLastnames();
    const int n = int(base.size());
    // Every (first, distance) pair once, so no double name repeats: a repeated last name
    // would give two contacts the same name pair.
    for (int k = 0; k < kDoubleLastnames; ++k) {
        // 5 and 112 share no factor, so within one round of 112 steps each base name comes first
        // exactly once. A base list whose length is a multiple of 5 would lose this.
        const int a = (k * 5) % n;
        // The rounds use separate distances, 1 to 7, 14 to 20 and 27 to 33, so a first part that
        // comes round again gets a new partner. For example, k = 0 gives "Müller-Schmidt"
        // (distance 1) and k = 112 gives "Müller-Klein" (distance 14). No distance is 0 or a
        // multiple of 112, so no name is paired with itself.
        const int distance = 1 + (k / n) * 13 + (k % n) % 7;
        names += base.at(a) + QLatin1Char('-') + base.at((a + distance) % n);
    }
    return names;
}

// Holds the combined list so that it is put together only once; demoContact asks for it on each
// call.
const QStringList& lastnames() {
    static const QStringList names = makeLastnames();
    return names;
}

// The zip and the prefix are text because their leading zeros count, as in "01067" and "0351" for
// Dresden.
struct Place {
    const char* zip;
    const char* city;
    const char* prefix;
    const char* country;
};

// The size has to match the rows: with a row too few the last entry would hold null pointers that
// a draw could reach, and a row too many does not compile. The same goes for the arrays below.
const std::array<Place, 51> kPlaces = {{
    {"10115", "Berlin", "030", "Deutschland"},
    {"20095", "Hamburg", "040", "Deutschland"},
    {"80331", "München", "089", "Deutschland"},
    {"50667", "Köln", "0221", "Deutschland"},
    {"60311", "Frankfurt am Main", "069", "Deutschland"},
    {"70173", "Stuttgart", "0711", "Deutschland"},
    {"40213", "Düsseldorf", "0211", "Deutschland"},
    {"44135", "Dortmund", "0231", "Deutschland"},
    {"45127", "Essen", "0201", "Deutschland"},
    {"04109", "Leipzig", "0341", "Deutschland"},
    {"28195", "Bremen", "0421", "Deutschland"},
    {"01067", "Dresden", "0351", "Deutschland"},
    {"30159", "Hannover", "0511", "Deutschland"},
    {"90402", "Nürnberg", "0911", "Deutschland"},
    {"47051", "Duisburg", "0203", "Deutschland"},
    {"44787", "Bochum", "0234", "Deutschland"},
    {"42103", "Wuppertal", "0202", "Deutschland"},
    {"33602", "Bielefeld", "0521", "Deutschland"},
    {"53111", "Bonn", "0228", "Deutschland"},
    {"48143", "Münster", "0251", "Deutschland"},
    {"76133", "Karlsruhe", "0721", "Deutschland"},
    {"68159", "Mannheim", "0621", "Deutschland"},
    {"86150", "Augsburg", "0821", "Deutschland"},
    {"65183", "Wiesbaden", "0611", "Deutschland"},
    {"97070", "Würzburg", "0931", "Deutschland"},
    {"93047", "Regensburg", "0941", "Deutschland"},
    {"79098", "Freiburg im Breisgau", "0761", "Deutschland"},
    {"89073", "Ulm", "0731", "Deutschland"},
    {"37073", "Göttingen", "0551", "Deutschland"},
    {"18055", "Rostock", "0381", "Deutschland"},
    {"99084", "Erfurt", "0361", "Deutschland"},
    {"39104", "Magdeburg", "0391", "Deutschland"},
    {"24103", "Kiel", "0431", "Deutschland"},
    {"23552", "Lübeck", "0451", "Deutschland"},
    {"66111", "Saarbrücken", "0681", "Deutschland"},
    {"55116", "Mainz", "06131", "Deutschland"},
    {"14467", "Potsdam", "0331", "Deutschland"},
    {"06108", "Halle (Saale)", "0345", "Deutschland"},
    {"07743", "Jena", "03641", "Deutschland"},
    {"35037", "Marburg", "06421", "Deutschland"},
    {"72070", "Tübingen", "07071", "Deutschland"},
    {"88662", "Überlingen", "07551", "Deutschland"},
    {"91054", "Erlangen", "09131", "Deutschland"},
    {"83022", "Rosenheim", "08031", "Deutschland"},
    {"94032", "Passau", "0851", "Deutschland"},
    {"26122", "Oldenburg", "0441", "Deutschland"},
    {"49074", "Osnabrück", "0541", "Deutschland"},
    {"38100", "Braunschweig", "0531", "Deutschland"},
    {"1010", "Wien", "01", "Österreich"},
    {"8001", "Zürich", "044", "Schweiz"},
    {"9490", "Vaduz", "00423", "Liechtenstein"},
}};

const std::array<const char*, 24> kStreets = {
    "Hauptstraße",  "Bahnhofstraße", "Schillerstraße", "Goethestraße",     "Am Mühlbach",
    "Lindenweg",    "Kirchplatz",    "Gartenstraße",   "Dorfstraße",       "Friedrich-Ebert-Straße",
    "Königsallee",  "Rosenweg",      "Talstraße",      "Waldstraße",       "Marktplatz",
    "Schloßallee",  "Bergstraße",    "Jahnstraße",     "Im Grünen Winkel", "Zur Alten Mühle",
    "Uhlandstraße", "Mozartweg",     "Am Südhang",     "Wiesengrund"};

const std::array<const char*, 10> kMobilePrefixes = {"0151", "0152", "0160", "0162", "0170",
                                                     "0171", "0172", "0176", "0177", "0179"};

// These domains are reserved for examples, so the generated addresses belong to nobody.
const std::array<const char*, 3> kDomains = {"example.com", "example.org", "example.net"};

// Some remarks contain a line break, stored as "\r\n", so the demo data also cover texts of more
// than one line.
const std::array<const char*, 12> kRemarks = {
    "Kennt man vom Sommerfest.",
    "Immer pünktlich, mag keinen Kaffee.",
    "Geburtstagskarte nicht vergessen!",
    "Hat die Bohrmaschine noch.\r\nBis Ende des Monats zurückgeben.",
    "Spricht fließend Französisch und ein wenig Italienisch.",
    "Ansprechpartner für das Vereinsfest.",
    "Schuldet mir 20 € für die Karten.",
    "Nur abends erreichbar.\r\nNicht vor 18 Uhr anrufen.",
    "Lieblingsessen: Käsespätzle mit Röstzwiebeln.",
    "Kollege aus der Buchhaltung, Zimmer 3.12.",
    "„Wer rastet, der rostet.“ – sein Motto.",
    "Fährt jedes Jahr an die Ostsee; Urlaub meist im Juli."};

// splitmix64: a fixed, portable sequence, so demo data are the same everywhere.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed) {}
    // The additions and multiplications are meant to wrap at 64 bits, which unsigned arithmetic
    // guarantees.
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n-1; n must be positive, since 0 would divide by zero. The remainder is taken
    // unsigned, before the conversion to int, so it cannot turn negative.
    int below(int n) { return int(next() % std::uint64_t(n)); }
    // The first digit is 1 to 9, so the number never starts with a zero. At least one digit is
    // returned, even for a count below 1.
    QString digits(int count) {
        QString s;
        s.reserve(count);
        s += QChar(u'1' + below(9));
        for (int i = 1; i < count; ++i) {
            s += QChar(u'0' + below(10));
        }
        return s;
    }
};

// A different seed changes the drawn fields but not the names, which come from the index alone.
constexpr std::uint64_t kSeed = 0x5EED'2003'0000'0001ULL;

// For the e-mail and web addresses, which admit no umlaut, ß, apostrophe or blank.
QString ascii(const QString& name) {
    // Lowercasing first means that only the small umlauts need a case: "Ägidius" becomes
    // "aegidius". Hyphens and other characters pass unchanged, and the result can be longer than
    // the name, which matters for the length limits in demoContact.
    QString out;
    for (const QChar c : name.toLower()) {
        switch (c.unicode()) {
            case u'ä':
                out += QLatin1String("ae");
                break;
            case u'ö':
                out += QLatin1String("oe");
                break;
            case u'ü':
                out += QLatin1String("ue");
                break;
            case u'ß':
                out += QLatin1String("ss");
                break;
            case u'\'':
            case u' ':
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Pads only, so 5 becomes "05", while a value above 99 would keep its extra digits.
QString twoDigits(int value) {
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

}  // namespace

// 96 first names times 390 last names give 37440 pairs.
int maxDemoContacts() {
    return int(firstnames().size() * lastnames().size());
}

DemoContact demoContact(int index) {
    const int nFirst = int(firstnames().size());
    const int total = maxDemoContacts();
    // A step coprime to the number of pairs walks every pair once, spread over the
    // alphabet from the first contact on.
    std::int64_t step = 7919;
    // 37440 has the prime factors 2, 3, 5 and 13, and 7919 is itself prime, so the loop ends at
    // once with the present lists. It keeps the walk complete if a changed list ever shares a
    // factor with the step.
    while (std::gcd(step, std::int64_t(total)) != 1) {
        ++step;
    }
    // The 17 only moves the starting point. Index 0 gives 17, index 1 gives 7936, and index 5
    // gives 39612, which wraps to 2172. The wider type keeps the product from overflowing if the
    // lists grow.
    const std::int64_t pair = (std::int64_t(index) * step + 17) % total;

    // Multiplying by an odd number modulo 2^64 maps different indexes to different values, so no
    // two contacts share a seed.
    Random random(kSeed ^ (std::uint64_t(index) * 0x100000001B3ULL));
    DemoContact c;
    // Remainder and quotient split the pair number without loss, so different numbers give
    // different names. 7936 is 82 * 96 + 64, which selects "Otto" and "Schreiber".
    c.firstname = firstnames().at(int(pair % nFirst));
    c.lastname = lastnames().at(int(pair / nFirst));

    c.street = QString::fromUtf8(kStreets[std::size_t(random.below(int(kStreets.size())))]) +
               QLatin1Char(' ') + QString::number(1 + random.below(180));
    // About one house number in eight gets a letter from a to d.
    if (random.below(8) == 0) {
        c.street += QChar(u'a' + random.below(4));
    }
    // The row is drawn as a whole so that zip, city, prefix and country belong together.
    const Place& place = kPlaces[std::size_t(random.below(int(kPlaces.size())))];
    c.zip = QString::fromLatin1(place.zip);
    c.city = QString::fromUtf8(place.city);
    c.country = QString::fromUtf8(place.country);
    const QString prefix = QString::fromLatin1(place.prefix);
    const QString number = random.digits(5 + random.below(4));
    c.phone = prefix + QLatin1Char('-') + number;
    // The fax number is the phone number with its last digit raised by one, 9 turning into 0, so
    // the two always differ: 48213 gives 48214, and 48219 gives 48210.
    const int lastDigit = number.back().digitValue();
    c.fax = prefix + QLatin1Char('-') + number.left(number.size() - 1) +
            QChar(u'0' + (lastDigit + 1) % 10);
    // The 10 here and the 3 for the domains below are written out and must follow the array sizes.
    c.handy = QString::fromLatin1(kMobilePrefixes[std::size_t(random.below(10))]) +
              QLatin1Char('-') + random.digits(7 + random.below(2));

    const QString first = ascii(c.firstname);
    const QString last = ascii(c.lastname);
    const QString domain = QString::fromLatin1(kDomains[std::size_t(random.below(3))]);
    c.email = first + QLatin1Char('.') + last + QLatin1Char('@') + domain;
    // The column is 50 wide. The short form needs at most 1 + 1 + 30 + 1 + 11 = 44 characters.
    if (c.email.size() > 50) {
        c.email = first.left(1) + QLatin1Char('.') + last.left(30) + QLatin1Char('@') + domain;
    }
    c.homepage = QStringLiteral("http://www.") + domain + QLatin1Char('/') + last.left(28);
    c.icq = random.digits(6 + random.below(4));
    // Drawn ahead of the birthdate because the aim name ends in its last two digits. The range is
    // 1930 to 2005, and 2005 gives "05".
    const int year = 1930 + random.below(76);
    c.aim = (first + last).left(40) + twoDigits(year % 100);
    // The cuts leave room for what is appended, within columns of 50: 40 + 2 characters for aim,
    // 35 + 12 here, and 40 + 3 at most for yahoo.
    c.msn = (first + QLatin1Char('_') + last).left(35) + QStringLiteral("@example.net");
    c.yahoo = (first.left(1) + last).left(40) + QString::number(random.below(1000));
    c.info = QString::fromUtf8(kRemarks[std::size_t(random.below(int(kRemarks.size())))]);
    // Days stop at 28 so that the date exists in every month, February included. The text always
    // has the form dd.mm.yyyy, which fills the ten characters of its column.
    c.birthdate = twoDigits(1 + random.below(28)) + QLatin1Char('.') +
                  twoDigits(1 + random.below(12)) + QLatin1Char('.') + QString::number(year);
    // Must stay within the keys that createSchema gives the categories, 1 to 5.
    c.categoryOid = 1 + random.below(5);
    return c;
}

}  // namespace dbtool
