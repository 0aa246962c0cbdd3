#include "platform/files/FileSystemObject.h"

#include "platform/files/Codepage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>

#include <unistd.h>

namespace files {

namespace {

// The system's reason for a failed write, in German where the cause is one a user can act on.
QString writeFailureReason(int code, const QString& systemReason) {
    switch (code) {
        case ENOSPC:
            return QStringLiteral("Auf dem Datenträger ist kein Platz mehr frei.");
        case EDQUOT:
            return QStringLiteral("Der zugeteilte Speicherplatz ist aufgebraucht.");
        case EFBIG:
            return QStringLiteral("Die Datei wäre größer, als das System erlaubt.");
        case EIO:
            return QStringLiteral("Beim Schreiben ist ein Ein-/Ausgabefehler aufgetreten.");
        case EROFS:
            return QStringLiteral("Das Dateisystem ist schreibgeschützt.");
        default:
            break;
    }
    if (!systemReason.isEmpty() && systemReason != QLatin1String("Unknown error")) {
        return systemReason;
    }
    return QStringLiteral("Die Datei konnte nicht vollständig geschrieben werden.");
}

}  // namespace

struct TextStream::Private {
    QString path;
    bool writing = false;
    bool closed = false;

    // Reading.
    QByteArray data;
    qsizetype pos = 0;

    // Writing. The save file goes as soon as anything fails, so a failed content is never
    // put in place and leaves nothing behind.
    std::unique_ptr<QSaveFile> out;
    std::unique_ptr<Error> failure;  // the first write failure; Close reports it again

    void requireOpen(bool forWriting) const {
        if (closed) {
            throw Error(path, QStringLiteral("Die Datei ist bereits geschlossen."));
        }
        if (forWriting != writing) {
            throw Error(path, forWriting
                                  ? QStringLiteral("Die Datei ist nur zum Lesen geöffnet.")
                                  : QStringLiteral("Die Datei ist nur zum Schreiben geöffnet."));
        }
    }

    void writeBytes(const QByteArray& bytes) {
        if (failure) {
            throw *failure;
        }
        // The buffer hides most failures until it is flushed, so the device's error state
        // counts as much as a short write.
        errno = 0;
        if (out->write(bytes) != bytes.size() || out->error() != QFileDevice::NoError) {
            failWrite(errno);
        }
    }

    // Everything written reaches the disk before the new content may replace the old one;
    // the save file's own commit does not stop on a failed final flush.
    void finish() {
        if (failure) {
            throw *failure;
        }
        errno = 0;
        if (!out->flush() || out->error() != QFileDevice::NoError) {
            failWrite(errno);
        }
        // Some file systems report a full disk only when the data is synced; one that cannot
        // sync at all (EINVAL) is no failure.
        if (::fsync(out->handle()) != 0 && errno != EINVAL) {
            failWrite(errno);
        }
        errno = 0;
        if (!out->commit()) {
            const int code = errno;
            const QString reason = out->errorString();
            out.reset();
            fail(Error(path, writeFailureReason(code, reason)));
        }
        out.reset();
    }

    [[noreturn]] void failWrite(int code) {
        fail(Error(path, writeFailureReason(code, out ? out->errorString() : QString())));
    }

    [[noreturn]] void fail(const Error& error) {
        failure = std::make_unique<Error>(error);
        if (out) {
            out->cancelWriting();
            out.reset();
        }
        throw error;
    }
};

TextStream::TextStream(std::unique_ptr<Private> p) : m_d(std::move(p)) {}

TextStream::~TextStream() {
    if (m_d->out && !m_d->closed) {
        // Never put a content in place that its writer did not finish.
        m_d->out->cancelWriting();
    }
}

const QString& TextStream::path() const {
    return m_d->path;
}

bool TextStream::AtEndOfStream() const {
    m_d->requireOpen(false);
    return m_d->pos >= m_d->data.size();
}

QString TextStream::ReadLine() {
    m_d->requireOpen(false);
    if (m_d->pos >= m_d->data.size()) {
        throw Error(m_d->path, QStringLiteral("Das Ende der Datei ist bereits erreicht."));
    }
    qsizetype end = m_d->data.indexOf('\n', m_d->pos);
    const qsizetype next = end < 0 ? m_d->data.size() : end + 1;
    if (end < 0) {
        end = m_d->data.size();
    }
    if (end > m_d->pos && m_d->data.at(end - 1) == '\r') {
        --end;
    }
    const QString line = decodeCodepage(m_d->data.mid(m_d->pos, end - m_d->pos));
    m_d->pos = next;
    return line;
}

QString TextStream::ReadAll() {
    m_d->requireOpen(false);
    const QString rest = decodeCodepage(m_d->data.mid(m_d->pos));
    m_d->pos = m_d->data.size();
    return rest;
}

void TextStream::Write(const QString& text) {
    m_d->requireOpen(true);
    QByteArray bytes;
    try {
        bytes = encodeCodepage(text, m_d->path);
    } catch (const Error& error) {
        m_d->fail(error);
    }
    m_d->writeBytes(bytes);
}

void TextStream::WriteLine(const QString& line) {
    m_d->requireOpen(true);
    QByteArray bytes;
    try {
        bytes = encodeCodepage(line, m_d->path);
    } catch (const Error& error) {
        m_d->fail(error);
    }
    // Written explicitly: the line end belongs to the format, not to this system.
    bytes.append("\r\n");
    m_d->writeBytes(bytes);
}

void TextStream::Close() {
    if (m_d->closed) {
        return;
    }
    m_d->closed = true;
    if (!m_d->writing) {
        m_d->data.clear();
        return;
    }
    m_d->finish();
}

namespace {

// Reads the whole file; a folder or anything unreadable is an Error.
QByteArray readWhole(const QString& path) {
    if (QFileInfo(path).isDir()) {
        throw Error(path, QStringLiteral("Unter diesem Namen gibt es einen Ordner, keine "
                                         "Datei."));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(path, file.errorString());
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw Error(path, file.errorString());
    }
    return data;
}

// A save killed between putting its new content beside the file and renaming it leaves
// that content under the save file's temporary name: the file's name, a dot and six
// letters. Only such regular files beside `path` are removed; anything else stays.
void removeLeftovers(const QString& path) {
    const QFileInfo target(path);
    const QRegularExpression leftover(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(target.fileName()) + QStringLiteral("\\.[A-Za-z]{6}")));
    const QFileInfoList entries =
        target.absoluteDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (leftover.match(entry.fileName()).hasMatch()) {
            // One that cannot be removed does no harm to this save.
            QFile::remove(entry.filePath());
        }
    }
}

std::unique_ptr<TextStream::Private> writer(const QString& path) {
    removeLeftovers(path);
    auto d = std::make_unique<TextStream::Private>();
    d->path = path;
    d->writing = true;
    d->out = std::make_unique<QSaveFile>(path);
    // Never fall back to writing into the old file: that is what loses it on a full disk.
    d->out->setDirectWriteFallback(false);
    if (!d->out->open(QIODevice::WriteOnly)) {
        throw Error(path, d->out->errorString());
    }
    return d;
}

}  // namespace

std::unique_ptr<TextStream> FileSystemObject::OpenTextFile(const QString& path, IOMode mode,
                                                           bool create, Tristate format) {
    requireCodepage(path);
    if (format == TristateTrue) {
        throw Error(path, QStringLiteral("Unicode-Textdateien werden nicht unterstützt."));
    }
    if (format != TristateFalse && format != TristateUseDefault) {
        throw Error(path, QStringLiteral("Unbekanntes Dateiformat."));
    }
    const bool exists = QFileInfo::exists(path);
    if (!exists && !create) {
        throw Error(path, QStringLiteral("Die Datei wurde nicht gefunden."));
    }

    switch (mode) {
        case ForReading: {
            if (!exists) {
                // NewOnly: a file that appeared meanwhile is never emptied.
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                    !QFileInfo::exists(path)) {
                    throw Error(path, file.errorString());
                }
            }
            auto d = std::make_unique<TextStream::Private>();
            d->path = path;
            d->data = readWhole(path);
            return std::unique_ptr<TextStream>(new TextStream(std::move(d)));
        }
        case ForWriting:
            return std::unique_ptr<TextStream>(new TextStream(writer(path)));
        case ForAppending: {
            const QByteArray old = exists ? readWhole(path) : QByteArray();
            auto d = writer(path);
            d->writeBytes(old);
            return std::unique_ptr<TextStream>(new TextStream(std::move(d)));
        }
    }
    throw Error(path, QStringLiteral("Unbekannte Zugriffsart."));
}

std::unique_ptr<TextStream> FileSystemObject::CreateTextFile(const QString& path, bool overwrite,
                                                             bool unicode) {
    requireCodepage(path);
    if (unicode) {
        throw Error(path, QStringLiteral("Unicode-Textdateien werden nicht unterstützt."));
    }
    if (!overwrite && QFileInfo::exists(path)) {
        throw Error(path, QStringLiteral("Die Datei ist bereits vorhanden."));
    }
    return std::unique_ptr<TextStream>(new TextStream(writer(path)));
}

bool FileSystemObject::FileExists(const QString& path) const {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool FileSystemObject::FolderExists(const QString& path) const {
    return QFileInfo(path).isDir();
}

}  // namespace files
