#pragma once

#include "support/DavServer.h"

#include "sync/SyncEngine.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <memory>

// Two databases as two devices, a real server, and a phone that writes cards by plain HTTP.
namespace synctest {

// A data folder with a new database, as the tool makes it.
class Device {
public:
    Device();
    QString folder() const { return m_dir.path() + QStringLiteral("/data"); }
    QString database() const { return folder() + QStringLiteral("/database"); }

    // The contacts table as another program may declare it, without autoincrement: a deleted
    // row's key goes to the next new row. Only while the table is empty.
    void reuseKeys();
    qint32 key(const QString& first) const;  // -1: no such contact

    void add(const QVariantMap& fields);  // firstname, lastname, ... (others empty)
    void set(const QString& first, const QString& last, const QString& column,
             const QString& value);
    void remove(const QString& first, const QString& last);
    // Every row, sorted by names, each column as text, the category by name.
    QList<QVariantMap> rows() const;
    QVariantMap row(const QString& first, const QString& last) const;
    int count() const { return int(rows().size()); }

private:
    QTemporaryDir m_dir;
};

struct Outcome {
    sync::SyncResult result;
    int requests = 0;
    QString error;  // a DavError's message
};

// One sync of the device with the server's address book.
Outcome syncDevice(const Device& device, testing::DavServer& server,
                   const QString& password = QString(), const sync::SyncChoice& choice = {});
// The same through another address (a proxy in front of the server).
// `prepare` sets the client up before the round (bounds, a timeout).
Outcome syncDeviceAt(const Device& device, const QUrl& serverUrl, const QUrl& addressBook,
                     const QString& user, const QString& password,
                     const sync::SyncChoice& choice = {},
                     const std::function<void(sync::CardDavClient&)>& prepare = {});

// The rows of a test on each server, each with a flag false and true (named by the labels).
void addServerRows(const char* flag, const char* whenFalse, const char* whenTrue);

// The server's cards by href.
QList<sync::Resource> serverCards(testing::DavServer& server);

}  // namespace synctest
