#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>

// Real faults for the tests: a file system that is full, a file-size limit, a process that
// dies in the middle of its work.
namespace testing {

// A small tmpfs mounted on a fresh folder for the object's life. Mounting needs root (the
// tests and CI run as root); where it is refused, mounted() is false and error() says why,
// so a test skips with that reason instead of passing without its fault.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes = 128);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& error() const { return m_error; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Takes every free block with a filler file, so that the next write finds no room.
    // False when the disk could not be filled.
    bool fill();
    // Frees the filler again.
    void unfill();
    qint64 freeBytes() const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

// Runs `work` in a forked child in which no file may grow past `bytes`, SIGXFSZ ignored, so
// a write beyond the limit fails (EFBIG) rather than killing the child. Returns `work`'s
// result as the child's exit code (0 to 125), or -1 when the child did not end normally.
int inChildWithFileSizeLimit(qint64 bytes, const std::function<int()>& work);

// Starts `work` in a forked child, waits until `started` is true (at most five seconds), then
// another `microseconds`, and kills the child (SIGKILL); `work` should loop until then.
// True when the child was killed by the signal rather than ending by itself.
bool killChildWhile(const std::function<void()>& work, const std::function<bool()>& started,
                    int microseconds);

}  // namespace testing
