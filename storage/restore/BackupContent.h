#pragma once

// What one backup holds, as the browser shows it and the restore reads it: its Backups row, its
// file list and a folder index built once when the list is read.

#include "codec/SourceFile.h"
#include "codec/StoragePaths.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace tb {

class Database;

// The columns of a Backups row that the browser, the restore and the verification use.
struct BackupInfo {
    int id = 0;
    int taskId = 0;
    int logId = 0;     // the run that made it; 0 when its Log row is gone
    int type = 0;      // 1 full, 2 differential, 3 incremental
    QDateTime created; // dtCreate
    bool isArchive = false;
    int volumeCount = 0; // archives
    qint64 archiveSize = 0;
    qint64 dataSize = 0;
    qint64 filesCount = 0;
    int failedCount = 0;
    QString scrambledPassword; // ZIPpassword as stored
    TMassStoragePaths storages;
    // The storage entry whose full path is the location the backup is read from, and its position
    // in `storages` (from 1).
    TStoragePath storage;
    int storagePosition = 0;
    int sourceKind = 1;   // SourceData_Type of the row's source list: 1 local, 2 FTP
    QString sourceAccess; // the FTP settings of FTP sources

    // An archive written with a password.
    bool hasPassword() const { return isArchive && !scrambledPassword.isEmpty(); }
    bool inFtpStorage() const { return storage.TypePath == FtpStorage; }
};

// The folder index of a file list: every folder that the relative paths name, with its child
// folders, the records of the files directly in it and the totals of everything below it. Built in
// one pass over the list; entering a folder then costs only its own items.
class BackupTree {
public:
    struct Folder {
        QString name; // the folder's own name; empty for the top
        int parent = -1;
        int record = -1;      // the folder's own record (an empty folder), -1 when it has none
        int firstRecord = -1; // the first record at or below it (where its source location is read)
        qint64 fileCount = 0; // files below it at any depth
        qint64 size = 0;      // their bytes
        QVector<int> folders; // child folders in the order the list names them
        QVector<int> files;   // records of the files directly in it, in list order
    };

    static constexpr int top = 0;

    BackupTree() { clear(); }
    void build(const TMassSourceFile& records);
    void clear();

    const Folder& folder(int index) const { return m_folders[index]; }
    int folderCount() const { return int(m_folders.size()); }
    // The folder of a relative path written "a|b|" ("" is the top); -1 when the list has none.
    int find(const QString& relativeFolder) const { return m_byPath.value(relativeFolder, -1); }
    // Relative path of a folder, "a|b|" ("" for the top).
    QString path(int folder) const;
    // Where the folder was on the source side: taken from the first record below it, whose source
    // path ends with the same names as its relative path.
    QString sourceLocation(int folder, const TMassSourceFile& records) const;
    // Appends the records of a folder and of everything below it (files and empty folders).
    void collect(int folder, QVector<int>& out) const;

private:
    int ensure(const QString& relativeFolder);

    QVector<Folder> m_folders;
    QHash<QString, int> m_byPath;
};

// A backup read for browsing and restoring: immutable once loaded, shared by the window and the
// restore running on a worker thread.
struct BackupContent {
    BackupInfo info;
    TMassSourceFile records; // FilesOK
    QStringList failed;      // FailedList lines: "1|" folder or "2|" file, the path, "|", the reason
    QStringList deleted;     // DeletedList: source paths of its reference list its run no longer found
    BackupTree tree;
    bool anyEmptySource = false; // a record without a source path: nothing can go back to its source

    // The state of the sources as of a differential or incremental backup: the backups its records
    // come from, in the order they were made (the full backup first, `info`'s own last), and per
    // record its position among them. Both empty for the content of one backup alone.
    QVector<BackupInfo> chain;
    QVector<int> origins;

    bool isState() const { return !chain.isEmpty(); }
    // Position in `chain` of the backup that holds a record's copy; -1 for the backup alone.
    int originOf(int record) const { return origins.value(record, -1); }
    // The backup at a position given by originOf.
    const BackupInfo& infoAt(int origin) const { return origin >= 0 && origin < chain.size() ? chain[origin] : info; }
};

// Reads backup `backupId` for its location `location` (one full path of its StoragePaths, compared
// exactly; an unknown location takes the first entry). Throws ZKError (with the critical-error
// context "loadBackup: id=...") when the row is gone or a column cannot be read.
std::shared_ptr<BackupContent> loadBackup(Database& db, int backupId, const QString& location);
// The state of the sources as of backup `backupId` read at `location`: for a differential backup its
// full backup's list with its own laid over it, for an incremental one the full backup's with every
// incremental backup up to it laid over in order; files the runs no longer found are left out where
// their rows record it. Each backup of the chain is read at the same storage position as the chosen
// one (the first when it has fewer). A full backup, or one whose full backup is gone, gives its own
// content as loadBackup does. Throws as loadBackup.
std::shared_ptr<BackupContent> loadBackupState(Database& db, int backupId, const QString& location);
// Only the row, without its lists.
BackupInfo loadBackupInfo(Database& db, int backupId, const QString& location);

// The password an archive was written with, as its row records it; "" when it has none or the
// recorded text cannot be read.
QString recordedArchivePassword(const BackupInfo& info);
// The passwords to try on the archive of `info`, in order: the recorded one, then `typed` (the
// user's answer, for a record that cannot be read or that the archive refuses). Empty for an
// archive with a password when neither is known, and for one without.
QStringList archivePasswordsFor(const BackupInfo& info, const QString& typed);

// One failed-list line taken apart.
struct FailedObject {
    bool isFile = true;
    QString path;
    QString reason;
};
FailedObject parseFailedLine(const QString& line);

} // namespace tb
