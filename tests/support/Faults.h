#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;

// Real faults for the tests: a full file system, a file or folder that cannot be written, a
// broken data folder, a file-size limit, a process that dies in the middle of its work.
// Each holds for root too (the tests and CI run as root, who writes to any file whatever its
// mode) and undoes itself when destroyed. failure() is empty when the fault is in place,
// otherwise it says why the machine refused it: the test skips with that reason instead of
// passing without its fault.
namespace testing {

// A small tmpfs, on a fresh folder or mounted over a given one, for the object's life.
// Over a folder it starts with the files the folder held; when it goes, the folder shows
// its own files again. Mounting needs root.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes = 128);
    SmallDisk(const QString& folder, int kilobytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const QString& failure() const { return m_failure; }
    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    // Takes every free block with a filler file, so that the next write finds no room.
    // False when the disk could not be filled.
    bool fill();
    // Frees the filler again.
    void unfill();
    // Mounts it again read-only (or writable): every write then fails with EROFS.
    bool setReadOnly(bool readOnly);
    qint64 freeBytes() const;

private:
    void mount(int kilobytes, int mode);

    std::unique_ptr<QTemporaryDir> m_fresh;
    QString m_path;
    bool m_mounted = false;
    QString m_failure;
};

// The file system's immutable flag on a file (it cannot be written) or a folder (no file can
// be made, renamed or removed in it, so the database engine cannot put its journal there).
class ImmutableFlag {
public:
    explicit ImmutableFlag(const QString& path);
    ~ImmutableFlag();
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;

    const QString& failure() const { return m_failure; }

private:
    QString m_path;
    bool m_set = false;
    QString m_failure;
};

// The ways a data folder is found broken. Permissions are backed by dropping this thread's
// right to override them, so they hold for root.
enum class Breakage {
    None,            // left as it is
    FolderMissing,   // the folder is not there
    FolderIsAFile,   // a regular file stands where the folder should be
    FileIsAFolder,   // a folder, not empty, stands where the file should be
    FileUnreadable,  // the file is there but cannot be read
    FileReadOnly,    // the file is there but cannot be written
    FolderReadOnly,  // nothing can be created, renamed or removed in the folder
};

// Breaks a data folder for one of its files while the object lives. What stood in the way
// (the folder, the file) is kept aside beside the folder and put back by restore() or the
// destructor, so a test can check that the old file stayed whole and then retry.
class BrokenDataFolder {
public:
    BrokenDataFolder(const QString& folder, const QString& fileName, Breakage how);
    ~BrokenDataFolder();
    BrokenDataFolder(const BrokenDataFolder&) = delete;
    BrokenDataFolder& operator=(const BrokenDataFolder&) = delete;

    const QString& failure() const { return m_failure; }
    // Whether everything under the folder (or what stands in its place) is as it was made
    // broken: nothing created, replaced, removed or written since.
    bool unchanged() const;
    // Where the file that stood in the way is kept meanwhile (the file itself for the
    // breakages that leave it in place).
    QString keptFile() const;
    // Puts back what was there; the same folder works again.
    void restore();

private:
    QStringList snapshot() const;
    void dropOverride(bool reading);
    void regainOverride();

    QString m_folder;
    QString m_file;
    Breakage m_how;
    QString m_keptFolder;  // the whole folder moved aside (FolderMissing, FolderIsAFile)
    QString m_keptFile;    // the file moved aside (FileIsAFolder)
    int m_permissions = 0;
    bool m_overrideDropped = false;
    unsigned m_savedEffective[2] = {0, 0};
    bool m_restored = false;
    QString m_failure;
    QStringList m_made;
};

// Runs `work` in a forked child in which no file may grow past `bytes`, SIGXFSZ ignored, so
// a write beyond the limit fails (EFBIG) rather than killing the child. Returns `work`'s
// result as the child's exit code (0 to 125), or -1 when the child did not end normally.
int inChildWithFileSizeLimit(qint64 bytes, const std::function<int()>& work);

// The faults that show only while writing, as rows of a table of cases: the columns
// "fault" ("full" or "limit") and "reason" (the German reason the user must read).
void addWriteFaultRows();

// The fault of such a row over a data folder, made before the data files are written:
// "full" puts a small tmpfs over the folder and fills it while the save runs; "limit" runs
// the save in a child whose files may not grow past `limitBytes`.
class WriteFault {
public:
    WriteFault(const QString& fault, const QString& folder, qint64 limitBytes);
    const QString& failure() const;
    // The save ran in a child: what it showed stays there.
    bool inChild() const { return !m_disk; }
    // Runs `save` under the fault and returns its result (0 to 125), or -1 when the fault
    // could not be made or the child did not end normally.
    int run(const std::function<int()>& save);

private:
    std::unique_ptr<SmallDisk> m_disk;
    qint64 m_limitBytes;
};

// Runs `work` in a forked child and gives it `milliseconds`: its result (0 to 125), -1 when
// the child did not end normally, -2 when it was still running and had to be killed (a
// call that blocks for ever fails a test instead of hanging it).
int inChildWithin(int milliseconds, const std::function<int()>& work);

// Puts what is not a regular file under `path`, which must not exist yet: "fifo" (a named
// pipe: opening it to read waits for a writer), "device" (a character device node of its
// own, needs root), "socket" or "dangling link". Empty when done, otherwise why not.
QString makeIrregularFile(const QString& path, const QString& kind);

// Each kind with the German words a refusal of it must hold.
QList<QPair<QString, QString>> irregularFileKinds();
// The same as rows of a table of cases: the columns "kind" and "reason".
void addIrregularFileRows();
// Empty when `name` in `folder` is still no regular file (a link counts as it was made) and
// nothing else was made in the folder, otherwise what differs.
QString irregularFileStays(const QString& folder, const QString& name);

// Starts `work` in a forked child, waits until `started` is true (at most five seconds), then
// another `microseconds`, and kills the child (SIGKILL); `work` should loop until then.
// True when the child was killed by the signal rather than ending by itself.
bool killChildWhile(const std::function<void()>& work, const std::function<bool()>& started,
                    int microseconds);

}  // namespace testing
