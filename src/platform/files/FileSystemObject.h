#pragma once

#include "platform/files/Error.h"
#include "platform/files/TextStream.h"

#include <QString>

#include <memory>

namespace files {

enum IOMode {
    ForReading = 1,
    ForWriting = 2,
    ForAppending = 8,
};

// Text formats of OpenTextFile; this layer writes and reads the 8-bit code page only.
enum Tristate {
    TristateUseDefault = -2,
    TristateTrue = -1,  // UTF-16: refused with an Error
    TristateFalse = 0,
};

// The entry point to text files, after the scripting runtime's object of the same name.
// Paths are used as given (a caller builds them from the application folder); a folder is
// never created.
class FileSystemObject {
public:
    FileSystemObject() = default;

    // ForReading: the whole file is read at once. With `create`, a missing file is first
    // created empty; a file that exists is never changed.
    // ForWriting: a new content that replaces the file on Close (`create` false: the file
    // must exist).
    // ForAppending: the old content followed by what is written, put in place as a whole
    // on Close, so a failed append leaves the old file as it was (`create` false: the file
    // must exist). Each step is whole on its own: creating a file empty and then appending
    // to it leaves an empty file should the second step fail. Whoever writes a whole file
    // anew does it in one CreateTextFile and one Close.
    std::unique_ptr<TextStream> OpenTextFile(const QString& path, IOMode mode = ForReading,
                                             bool create = false, Tristate format = TristateFalse);

    // A new, empty content for `path`, put in place on Close. With `overwrite` false an
    // existing file is an Error. `unicode` true is refused with an Error.
    std::unique_ptr<TextStream> CreateTextFile(const QString& path, bool overwrite = true,
                                               bool unicode = false);

    bool FileExists(const QString& path) const;
    bool FolderExists(const QString& path) const;
};

}  // namespace files
