#pragma once

#include <QString>

#include <stdexcept>

namespace files {

// Every failure of the text-file layer: the file it concerns and the reason, in German.
// Callers decide what the user sees.
class Error : public std::runtime_error {
public:
    Error(const QString& path, const QString& reason);

    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }

private:
    QString m_path;
    QString m_reason;
};

// The reason as a user reads it: in German where the folder layout explains the failure
// (the folder missing, a file in its place, a folder under the file's name), otherwise the
// reason the layer found; the path follows on its own line.
QString userReason(const Error& error);

// A system error number as a German reason. The system's own texts are English, so they
// never reach a user; an unknown number is named as such.
QString systemReason(int code);

// Why `path` could not be made or replaced, from what the file system shows now: a
// read-only file system, file or folder before the number the failed call left (`code`, 0
// when unknown). Qt's save file refuses some cases itself and leaves no number.
QString writeRefusalReason(const QString& path, int code);

}  // namespace files
