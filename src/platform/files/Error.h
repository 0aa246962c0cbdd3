#pragma once

#include <QString>

#include <stdexcept>

namespace files {

// Every failure of the text-file layer: the file it concerns and the reason as the system
// (or the code page check) gave it. Callers decide what the user sees.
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
// system's own; the path follows on its own line.
QString userReason(const Error& error);

}  // namespace files
