#pragma once

#include <QString>

#include <stdexcept>

namespace files {

// Every failure of the text-file layer: the file it concerns and the reason as the system
// (or the code page check) gave it. Callers decide what the user sees.
class Error : public std::runtime_error {
public:
    Error(const QString& path, const QString& reason);

    const QString& path() const { return path_; }
    const QString& reason() const { return reason_; }

private:
    QString path_;
    QString reason_;
};

}  // namespace files
