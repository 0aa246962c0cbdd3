#pragma once

#include <QString>

#include <memory>

namespace files {

class FileSystemObject;

// One open text file, for reading or for writing, handed out by FileSystemObject.
//
// Text is 8-bit Windows-1252. Lines are written with CR LF; reading takes CR LF or a bare LF
// as a line end. Every failure throws files::Error.
//
// A reading stream holds the whole file from the moment it is opened, so it sees one
// consistent content and cannot fail half-way. A writing stream collects its lines in a new
// file beside the target and puts it in place on Close, in one step: until then the old
// file stays as it was, and a stream that is destroyed without Close, or whose writing
// failed, leaves it untouched.
class TextStream {
public:
    ~TextStream();
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;

    // Reading.
    bool AtEndOfStream() const;
    QString ReadLine();  // one line without its line end; at the end: Error
    QString ReadAll();   // the rest of the file, line ends as they are

    // Writing.
    void Write(const QString& text);
    void WriteLine(const QString& line = QString());  // adds CR LF

    // Writing: puts the new content in place; a reading stream just lets go. Once closed,
    // every other call fails; Close itself may be called again and does nothing.
    void Close();

    const QString& path() const;

    struct Private;  // opaque; defined beside FileSystemObject

private:
    friend class FileSystemObject;
    explicit TextStream(std::unique_ptr<Private> d);
    std::unique_ptr<Private> m_d;
};

}  // namespace files
