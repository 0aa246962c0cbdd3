/*
 * Runs a sync command while copying its output, then leaves its outcome as a small INI record in
 * the database's folder for another process to read. recorded() puts a Tee around each of the
 * caller's streams, runs the command on them, and takes the last line of each copy through
 * lastLine() for the Status that write() stores. read() turns the file back into a Status, and
 * answers a default one when the file is missing, unreadable or names no command. Both sides find
 * the file through filePath() and share the key names below, so a changed key makes existing
 * records lose that value.
 */
#include "SyncStatus.h"

#include <QFileInfo>
#include <QIODevice>
#include <QSettings>

#include <exception>

namespace syncstatus {

namespace {

const QString kTime = QStringLiteral("time");
const QString kCommand = QStringLiteral("command");
const QString kExit = QStringLiteral("exit");
const QString kSummary = QStringLiteral("summary");
const QString kNotice = QStringLiteral("notice");

// Passes every byte on to the stream's own device at once and keeps a copy, so that the
// user sees the output as it comes (a warning before the password prompt) and the record
// gets its last lines.
class Tee : public QIODevice {
public:
    explicit Tee(QTextStream& target) : m_target(target) { open(QIODevice::WriteOnly); }
    const QByteArray& copy() const { return m_copy; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        m_copy.append(data, size);
        // A QTextStream sits on either a device or a QString, so both targets are served. The text
        // goes past the target stream's own buffer, which is why recorded() flushes that stream
        // first.
        if (QIODevice* device = m_target.device()) {
            device->write(data, size);
            if (auto* file = qobject_cast<QFileDevice*>(device))
                file->flush();
        } else if (QString* text = m_target.string()) {
            text->append(QString::fromUtf8(data, int(size)));
        }
        return size;
    }

private:
    QTextStream& m_target;
    QByteArray m_copy;
};

}  // namespace

bool Status::operator==(const Status& o) const {
    return time == o.time && command == o.command && exitCode == o.exitCode &&
           summary == o.summary && notice == o.notice;
}

QString filePath(const QString& dataFolder) {
    return dataFolder + QStringLiteral("/sync-status");
}

Status read(const QString& dataFolder) {
    Status s;
    if (!QFileInfo::exists(filePath(dataFolder)))
        return s;
    const QSettings file(filePath(dataFolder), QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        return s;
    s.time = QDateTime::fromString(file.value(kTime).toString(), Qt::ISODateWithMs);
    s.command = file.value(kCommand).toString();
    // toInt gives 0 for missing or malformed text, which would read as success; the flag turns
    // that into -1.
    bool number = false;
    s.exitCode = file.value(kExit).toString().toInt(&number);
    if (!number)
        s.exitCode = -1;
    s.summary = file.value(kSummary).toString();
    s.notice = file.value(kNotice).toString();
    if (s.command.isEmpty())
        return Status();
    return s;
}

bool write(const QString& dataFolder, const Status& status) {
    QSettings file(filePath(dataFolder), QSettings::IniFormat);
    file.clear();
    // Stored as UTC with milliseconds, the same format read() parses, so a time survives the round
    // trip and still compares equal.
    file.setValue(kTime, status.time.toUTC().toString(Qt::ISODateWithMs));
    file.setValue(kCommand, status.command);
    file.setValue(kExit, status.exitCode);
    file.setValue(kSummary, status.summary);
    file.setValue(kNotice, status.notice);
    file.sync();
    return file.status() == QSettings::NoError;
}

QString lastLine(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Walks from the end and trims, so trailing blank lines and a carriage return don't count:
    // "a\nvelmarindo-mkdb: b\n \n" gives "b".
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        QString line = it->trimmed();
        if (line.isEmpty())
            continue;
        const QString prefix = QStringLiteral("velmarindo-mkdb: ");
        if (line.startsWith(prefix))
            line = line.mid(prefix.size());
        return line;
    }
    return QString();
}

int recorded(const QString& command, const QString& databasePath, QTextStream& out,
             QTextStream& err, const std::function<int(QTextStream&, QTextStream&)>& run) {
    // Text already waiting in the callers' streams must go out first, or it would appear after the
    // command's output.
    out.flush();
    err.flush();
    Tee outTee(out);
    Tee errTee(err);
    int code = 1;
    {
        // The inner streams live only in this block: their destructors flush what is left into the
        // Tees, so the copies are complete when read below.
        QTextStream o(&outTee);
        QTextStream e(&errTee);
        try {
            code = run(o, e);
        } catch (const std::exception& failure) {
            // A command's own German message (the secret store's refusal, say).
            e << "velmarindo-mkdb: " << QString::fromStdString(failure.what()) << "\n";
            code = 1;
        }
    }
    // A sync is kept with any exit code, such as 1 or 3; another command that ends with 1 leaves
    // the earlier record standing.
    if (command == QLatin1String("sync") || code == 0) {
        Status s;
        s.time = QDateTime::currentDateTimeUtc();
        s.command = command;
        s.exitCode = code;
        s.summary = lastLine(QString::fromUtf8(outTee.copy()));
        s.notice = lastLine(QString::fromUtf8(errTee.copy()));
        // A folder that takes no record has told the user already, in the sync's own words.
        write(QFileInfo(databasePath).absolutePath(), s);
    }
    return code;
}

}  // namespace syncstatus
