#include "contacts/store/ContactRows.h"

#include "platform/db/Command.h"
#include "platform/db/Recordset.h"

#include <QStringList>

namespace contactrows {

namespace {

// The stored columns of clContact's texts, in the order of its properties, so that one
// binder serves every statement.
const char* const kTextColumns[clContact::Category] = {
    "firstname", "lastname", "street", "zip",       "city", "country", "phone", "handy", "fax",
    "email",     "homepage", "info",   "birthdate", "icq",  "aim",     "yahoo", "msn"};

// The row exactly as it was read, its parameters from ?first on: the key, every text as a
// row set reads it (NULL as "", as the record holds it) and the category key. Another
// program's change of any column, or a deleted key handed to a new row, fails it.
QString rowAsRead(int first) {
    QString where = QStringLiteral(" where contact_oid=?%1").arg(first);
    for (int t = 0; t < clContact::Category; ++t) {
        where += QStringLiteral(" and readtext(%1)=?%2")
                     .arg(QLatin1String(kTextColumns[t]))
                     .arg(first + 1 + t);
    }
    return where +
           QStringLiteral(" and readtext(category_oid)=?%1").arg(first + 1 + clContact::Category);
}

QString textColumns() {
    QStringList columns;
    for (const char* column : kTextColumns) {
        columns.append(QLatin1String(column));
    }
    return columns.join(QStringLiteral(", "));
}

const QString kInsert = QStringLiteral(
                            "insert into contacts (%1, category_oid)"
                            " values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13,"
                            " ?14, ?15, ?16, ?17, ?18)")
                            .arg(textColumns());
// A column given the text it was read with keeps what it stores, byte for byte: NULL, a
// number, bytes that are no UTF-8 (the row as read is ?19 on).
const QString kUpdate = [] {
    QString set;
    for (int t = 0; t < clContact::Category; ++t) {
        set += QStringLiteral("%1=case when ?%2=?%3 then %1 else ?%2 end, ")
                   .arg(QLatin1String(kTextColumns[t]))
                   .arg(t + 1)
                   .arg(t + 20);
    }
    return QStringLiteral("update contacts set ") + set +
           QStringLiteral(
               "category_oid=case when readtext(?18)=?37 then category_oid else ?18 end") +
           rowAsRead(19);
}();
const QString kDelete = QStringLiteral("delete from contacts") + rowAsRead(1);
void bindTexts(db::Command& command, const clContact& contact) {
    for (int t = 0; t < clContact::Category; ++t) {
        command.addParameter(contact.text(clContact::Text(t)));
    }
}

void bindRowAsRead(db::Command& command, const clContact& shown) {
    command.addParameter(shown.oid());
    bindTexts(command, shown);
    command.addParameter(shown.categoryKey());
}

}  // namespace

void insert(db::Connection& connection, const clContact& contact, qint32 categoryOid) {
    db::Command insert(connection, kInsert);
    bindTexts(insert, contact);
    insert.addParameter(categoryOid);
    insert.Execute();
}

bool updateAsRead(db::Connection& connection, const clContact& asRead, const clContact& changed,
                  qint32 categoryOid) {
    db::Command update(connection, kUpdate);
    bindTexts(update, changed);
    update.addParameter(categoryOid);
    bindRowAsRead(update, asRead);
    return update.Execute() > 0;
}

bool deleteAsRead(db::Connection& connection, const clContact& asRead) {
    db::Command remove(connection, kDelete);
    bindRowAsRead(remove, asRead);
    return remove.Execute() > 0;
}

bool isAsRead(db::Connection& connection, const clContact& asRead) {
    QVariantList parameters{asRead.oid()};
    for (int t = 0; t < clContact::Category; ++t) {
        parameters += asRead.text(clContact::Text(t));
    }
    parameters += asRead.categoryKey();
    db::Recordset rs;
    rs.Open(QStringLiteral("select 1 from contacts") + rowAsRead(1), connection, parameters);
    return !rs.Eof();
}

}  // namespace contactrows
