#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Files and folders as the tests prepare and check them.
namespace testing {

// Reads a whole file; "<unreadable>" when it cannot be read, so that a missing file never
// passes for an empty one.
QByteArray readBytes(const QString& path);
// Writes a whole file; the test fails when it cannot.
void writeBytes(const QString& path, const QByteArray& bytes);

// The ways a data folder is found broken. Each holds for root too (the tests run as
// root): permissions are backed by dropping this thread's right to override them.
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

    // Empty when the breakage holds; otherwise why not (the test should skip with it).
    QString failure() const { return m_failure; }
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

}  // namespace testing
