#pragma once

#include <QString>

#include <QtGlobal>

#include <utility>

// One contact as the store hands it out: the key and seventeen texts, one per column of
// the contacts table, plus the name of its category. Plain values without checks; a new
// record holds 0 and empty texts.
class clContact {
public:
    qint32 oid() const { return oid_; }
    void setOid(qint32 value) { oid_ = value; }

    const QString& firstname() const { return firstname_; }
    void setFirstname(const QString& value) { firstname_ = value; }
    void setFirstname(QString&& value) { firstname_ = std::move(value); }

    const QString& lastname() const { return lastname_; }
    void setLastname(const QString& value) { lastname_ = value; }
    void setLastname(QString&& value) { lastname_ = std::move(value); }

    const QString& street() const { return street_; }
    void setStreet(const QString& value) { street_ = value; }
    void setStreet(QString&& value) { street_ = std::move(value); }

    const QString& zip() const { return zip_; }
    void setZip(const QString& value) { zip_ = value; }
    void setZip(QString&& value) { zip_ = std::move(value); }

    const QString& city() const { return city_; }
    void setCity(const QString& value) { city_ = value; }
    void setCity(QString&& value) { city_ = std::move(value); }

    const QString& country() const { return country_; }
    void setCountry(const QString& value) { country_ = value; }
    void setCountry(QString&& value) { country_ = std::move(value); }

    const QString& phone() const { return phone_; }
    void setPhone(const QString& value) { phone_ = value; }
    void setPhone(QString&& value) { phone_ = std::move(value); }

    const QString& handy() const { return handy_; }
    void setHandy(const QString& value) { handy_ = value; }
    void setHandy(QString&& value) { handy_ = std::move(value); }

    const QString& fax() const { return fax_; }
    void setFax(const QString& value) { fax_ = value; }
    void setFax(QString&& value) { fax_ = std::move(value); }

    const QString& email() const { return email_; }
    void setEmail(const QString& value) { email_ = value; }
    void setEmail(QString&& value) { email_ = std::move(value); }

    const QString& homepage() const { return homepage_; }
    void setHomepage(const QString& value) { homepage_ = value; }
    void setHomepage(QString&& value) { homepage_ = std::move(value); }

    const QString& info() const { return info_; }
    void setInfo(const QString& value) { info_ = value; }
    void setInfo(QString&& value) { info_ = std::move(value); }

    const QString& birthdate() const { return birthdate_; }
    void setBirthdate(const QString& value) { birthdate_ = value; }
    void setBirthdate(QString&& value) { birthdate_ = std::move(value); }

    const QString& icq() const { return icq_; }
    void setIcq(const QString& value) { icq_ = value; }
    void setIcq(QString&& value) { icq_ = std::move(value); }

    const QString& aim() const { return aim_; }
    void setAim(const QString& value) { aim_ = value; }
    void setAim(QString&& value) { aim_ = std::move(value); }

    const QString& yahoo() const { return yahoo_; }
    void setYahoo(const QString& value) { yahoo_ = value; }
    void setYahoo(QString&& value) { yahoo_ = std::move(value); }

    const QString& msn() const { return msn_; }
    void setMsn(const QString& value) { msn_ = value; }
    void setMsn(QString&& value) { msn_ = std::move(value); }

    const QString& category() const { return category_; }
    void setCategory(const QString& value) { category_ = value; }
    void setCategory(QString&& value) { category_ = std::move(value); }

private:
    qint32 oid_ = 0;
    QString firstname_;
    QString lastname_;
    QString street_;
    QString zip_;
    QString city_;
    QString country_;
    QString phone_;
    QString handy_;
    QString fax_;
    QString email_;
    QString homepage_;
    QString info_;
    QString birthdate_;
    QString icq_;
    QString aim_;
    QString yahoo_;
    QString msn_;
    QString category_;
};
