#include "platform/files/FileSystemObject.h"

#include "platform/files/Codepage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

// The reason for a failed write, in German; the save file's own text is the system's English.
QString writeFailureReason(int code) {
    switch (code) {
        case 0:
            return QStringLiteral("Die Datei konnte nicht vollständig geschrieben werden.");
        case EIO:
            return QStringLiteral("Beim Schreiben ist ein Ein-/Ausgabefehler aufgetreten.");
        default:
            return systemReason(code);
    }
}

// Writes are gathered to this size before they go to the save file.
constexpr qsizetype kChunk = 64 * 1024;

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
    CodepageEncoder encoder;
    QByteArray pending;  // encoded, not yet handed to the save file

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

    // Appends `text` (and CR LF) in the code page; a character it cannot hold fails the
    // whole stream.
    void append(QStringView text, bool lineEnd) {
        if (failure) {
            throw *failure;
        }
        if (!encoder.append(text, pending)) {
            try {
                encodeCodepage(text.toString(), path);
            } catch (const Error& error) {
                fail(error);
            }
            fail(Error(path, QStringLiteral("Der Text kann in Windows-1252 nicht gespeichert "
                                            "werden.")));
        }
        if (lineEnd) {
            // Written explicitly: the line end belongs to the format, not to this system.
            pending.append("\r\n", 2);
        }
        if (pending.size() >= kChunk) {
            writePending();
        }
    }

    void writePending() {
        errno = 0;
        if (out->write(pending) != pending.size() || out->error() != QFileDevice::NoError) {
            failWrite(errno);
        }
        pending.resize(0);
    }

    // Everything written reaches the disk before the new content may replace the old one;
    // the save file's own commit does not stop on a failed final flush.
    void finish() {
        if (failure) {
            throw *failure;
        }
        writePending();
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
            out.reset();
            fail(Error(path, writeRefusalReason(path, code)));
        }
        out.reset();
    }

    [[noreturn]] void failWrite(int code) { fail(Error(path, writeFailureReason(code))); }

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
    const QString line =
        decodeCodepage(QByteArrayView(m_d->data.constData() + m_d->pos, end - m_d->pos));
    m_d->pos = next;
    return line;
}

QString TextStream::ReadAll() {
    m_d->requireOpen(false);
    const QString rest = decodeCodepage(
        QByteArrayView(m_d->data.constData() + m_d->pos, m_d->data.size() - m_d->pos));
    m_d->pos = m_d->data.size();
    return rest;
}

void TextStream::Write(const QString& text) {
    m_d->requireOpen(true);
    m_d->append(text, false);
}

void TextStream::WriteLine(const QString& line) {
    m_d->requireOpen(true);
    m_d->append(line, true);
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

QByteArray nativeName(const QString& path) {
    return QFile::encodeName(path);
}

// Only regular files are data files: opening a pipe would wait for a writer for ever, and
// a device or socket is nothing to read a list from.
QString notRegularReason(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("Unter diesem Namen gibt es einen Ordner, keine Datei.");
    const QString kind = S_ISFIFO(mode)                   ? QStringLiteral("eine benannte Pipe")
                         : S_ISCHR(mode) || S_ISBLK(mode) ? QStringLiteral("eine Gerätedatei")
                         : S_ISSOCK(mode)                 ? QStringLiteral("ein Socket")
                                                          : QStringLiteral("etwas anderes");
    return QStringLiteral(
               "Unter diesem Namen liegt keine gewöhnliche Datei, sondern %1; "
               "Velmarindo liest und schreibt nur gewöhnliche Dateien.")
        .arg(kind);
}

// Nothing there, or a regular file (also behind a link); anything else is an Error. A link
// that leads nowhere is one too: following it would make a file at an unexpected place.
bool existsAsRegularFile(const QString& path) {
    struct stat info {};
    if (::stat(nativeName(path).constData(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            throw Error(path, notRegularReason(info.st_mode));
        }
        return true;
    }
    const int code = errno;
    if (code != ENOENT && code != ENOTDIR) {
        throw Error(path, systemReason(code));
    }
    if (::lstat(nativeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
        throw Error(path, QStringLiteral("Unter diesem Namen liegt eine Verknüpfung auf "
                                         "\u201E%1\u201C, das es nicht gibt.")
                              .arg(QFileInfo(path).symLinkTarget()));
    }
    return false;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Reads the whole file. Opened without waiting, so a pipe put in place after the check
// cannot block either; what the descriptor shows is checked once more.
QByteArray readWhole(const QString& path) {
    if (!existsAsRegularFile(path)) {
        throw Error(path, QStringLiteral("Die Datei wurde nicht gefunden."));
    }
    const Descriptor file(
        ::open(nativeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0) {
        throw Error(path, systemReason(errno));
    }
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) {
        throw Error(path, systemReason(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw Error(path, notRegularReason(info.st_mode));
    }
    QByteArray data;
    data.reserve(qsizetype(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Error(path, systemReason(errno));
        }
        data.append(buffer, got);
    }
    return data;
}

// A missing file made empty. O_EXCL: a file that appeared meanwhile is never emptied, and
// a link is never followed to make one.
void createEmpty(const QString& path) {
    const Descriptor file(::open(nativeName(path).constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                 0666));
    if (file.fd() < 0 && errno != EEXIST) {
        const int code = errno;
        throw Error(path, code == EACCES || code == EPERM || code == EROFS
                              ? writeRefusalReason(path, code)
                              : systemReason(code));
    }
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
    // The save file never opens the old file, but it would put a new one in place of a pipe
    // or device; those stay what they are.
    // A file made read-only is kept so, as the system would keep it for a write in place:
    // the save file could replace it through its folder.
    if (existsAsRegularFile(path) &&
        ::faccessat(AT_FDCWD, nativeName(path).constData(), W_OK, AT_EACCESS) != 0) {
        throw Error(path, writeRefusalReason(path, errno));
    }
    removeLeftovers(path);
    auto d = std::make_unique<TextStream::Private>();
    d->path = path;
    d->writing = true;
    d->out = std::make_unique<QSaveFile>(path);
    // Never fall back to writing into the old file: that is what loses it on a full disk.
    d->out->setDirectWriteFallback(false);
    d->pending.reserve(kChunk + 4 * 1024);
    errno = 0;
    // Unbuffered: the stream gathers its writes itself.
    if (!d->out->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw Error(path, writeRefusalReason(path, errno));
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
    const bool exists = existsAsRegularFile(path);
    if (!exists && !create) {
        throw Error(path, QStringLiteral("Die Datei wurde nicht gefunden."));
    }

    switch (mode) {
        case ForReading: {
            if (!exists) {
                createEmpty(path);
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
            d->pending = old;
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
    if (!overwrite && existsAsRegularFile(path)) {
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
