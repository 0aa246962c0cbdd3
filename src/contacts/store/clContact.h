#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <QtGlobal>

#include <array>

// One contact as the store hands it out: the key, the seventeen texts of its row, the
// name of its category and, for finding the row again unchanged, its category key. Plain
// values without checks; a new record holds 0 and empty texts.
//
// The texts live one after another in a single string, so reading a list of 32767
// contacts costs one allocation per contact rather than eighteen. Getters return a copy;
// textView() reads without one.
class clContact {
public:
    enum Text : int {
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
        Info,
        Birthdate,
        Icq,
        Aim,
        Yahoo,
        Msn,
        Category,
        TextCount
    };

    // What FindContact returns for "no such contact": a record that holds nothing, the
    // key 0 and every text empty, as a new one does.
    bool isEmpty() const { return m_oid == 0 && m_texts.isEmpty(); }

    // The same key, texts and category key.
    bool operator==(const clContact& o) const {
        return m_oid == o.m_oid && m_ends == o.m_ends && m_texts == o.m_texts;
    }
    bool operator!=(const clContact& o) const { return !(*this == o); }

    qint32 oid() const { return m_oid; }
    void setOid(qint32 value) { m_oid = value; }

    QString firstname() const { return text(Firstname); }
    void setFirstname(const QString& value) { setText(Firstname, value); }

    QString lastname() const { return text(Lastname); }
    void setLastname(const QString& value) { setText(Lastname, value); }

    QString street() const { return text(Street); }
    void setStreet(const QString& value) { setText(Street, value); }

    QString zip() const { return text(Zip); }
    void setZip(const QString& value) { setText(Zip, value); }

    QString city() const { return text(City); }
    void setCity(const QString& value) { setText(City, value); }

    QString country() const { return text(Country); }
    void setCountry(const QString& value) { setText(Country, value); }

    QString phone() const { return text(Phone); }
    void setPhone(const QString& value) { setText(Phone, value); }

    QString handy() const { return text(Handy); }
    void setHandy(const QString& value) { setText(Handy, value); }

    QString fax() const { return text(Fax); }
    void setFax(const QString& value) { setText(Fax, value); }

    QString email() const { return text(Email); }
    void setEmail(const QString& value) { setText(Email, value); }

    QString homepage() const { return text(Homepage); }
    void setHomepage(const QString& value) { setText(Homepage, value); }

    QString info() const { return text(Info); }
    void setInfo(const QString& value) { setText(Info, value); }

    QString birthdate() const { return text(Birthdate); }
    void setBirthdate(const QString& value) { setText(Birthdate, value); }

    QString icq() const { return text(Icq); }
    void setIcq(const QString& value) { setText(Icq, value); }

    QString aim() const { return text(Aim); }
    void setAim(const QString& value) { setText(Aim, value); }

    QString yahoo() const { return text(Yahoo); }
    void setYahoo(const QString& value) { setText(Yahoo, value); }

    QString msn() const { return text(Msn); }
    void setMsn(const QString& value) { setText(Msn, value); }

    QString category() const { return text(Category); }
    void setCategory(const QString& value) { setText(Category, value); }

    // The category key of the row as read, in the text a row set reads (another program
    // may store any value there); empty in a record not read from a row. With the texts
    // it tells whether a stored row still holds what was read.
    QString categoryKey() const { return segment(TextCount).toString(); }

    QString text(Text which) const { return textView(which).toString(); }
    // Valid while the record lives and none of its texts is set.
    QStringView textView(Text which) const { return segment(which); }
    void setText(Text which, QStringView value);

    // A record from a row's texts in UTF-8, in the order of Text, and its category key,
    // decoded in one go.
    static clContact fromUtf8(qint32 oid, const std::array<QByteArrayView, TextCount>& texts,
                              QByteArrayView categoryKey = {});
    // Decodes the text to out, which has room for text.size() units, and returns the end.
    // The same characters as QString::fromUtf8, malformed bytes replaced alike, except
    // that a U+FEFF at the start is kept: every character stored comes back.
    static QChar* decodeUtf8(QChar* out, QByteArrayView text);

private:
    // The texts and, after them, the category key.
    QStringView segment(int which) const {
        const int start = which == 0 ? 0 : m_ends[std::size_t(which) - 1];
        return QStringView(m_texts).mid(start, m_ends[std::size_t(which)] - start);
    }

    qint32 m_oid = 0;
    QString m_texts;
    std::array<int, TextCount + 1> m_ends{};
};
