#pragma once

#include "codec/SourceFile.h"
#include "codec/StoragePaths.h"
#include "storage/records/RecordsRun.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tb {

class Database;

// What the `Backups` row of a new backup records besides its storages and file lists.
struct BackupFacts {
    // From the run (runBackupFacts fills these).
    int taskId = 0;
    int type = 1;        // ThisBackupType: 1 full, 2 differential, 3 incremental
    int logId = 0;       // the run's Log row; 0 writes NULL
    QDateTime created;   // dtCreate: the moment the backup's name was made from
    QString sourceData;  // the task's source list at the time of the run
    qint64 dataSize = 0; // plain copy: bytes copied to the first storage; archive: uncompressed bytes
    int filesCount = 0;  // plain copy: files copied to the first storage; archive: non-folder entries
    // From the build.
    bool isArchive = false;
    int volumeCount = 0;      // archives
    qint64 archiveSize = 0;   // archives: bytes of all volumes
    QString zipPassword;      // archives with a password: its scrambled form; empty without one
    int zipEncryptMethod = 0; // with the password: 0 PKWARE, 1 AES-128, 2 AES-192, 3 AES-256
    int fullBackupId = 0;     // types 2 and 3; 0 takes the task's latest full backup
    int compressionLevel = 6; // zlib level of FilesOK, FailedList and DeletedList (the archive task's level)
    // Types 2 and 3: the source paths of the reference list's records that the run no longer found
    // (DeletedList; NULL when there are none).
    QStringList deleted;
};

// The location written at the head of FilesOK for a backup whose place in its first storage is
// `entry` (its fullpath being the backup's own location): empty for an archive; the backup folder
// with a trailing separator; on FTP the URL of the remote folder without the port, with a trailing
// slash.
QString filesOkBackupPath(const TStoragePath& entry, bool isArchive);

// The FailedList text of a run: one line per record not stored, "2|" for a file or "1|" for a
// folder, the full source path, "|" and the reason (line breaks in it become blanks), lines joined
// with CR LF; empty when every record was stored. `count` gets the number of such records.
QString packFailedList(const TMassSourceFile& files, int* count = nullptr);

// Where the backup of each folder storage of a row lies: the mount point and volume id of its
// location when it was recorded (Backups.StorageVolumes), so that a disk that is absent later is
// not mistaken for a storage whose backups were removed by hand.
struct StorageVolume {
    QString location;   // the StoragePaths entry's full path
    QString mountPoint;
    QString volumeId;
};
using StorageVolumes = QVector<StorageVolume>;
// The volumes of the local, not network, entries of a packed storage list as they are now.
StorageVolumes volumesOfStorages(const TMassStoragePaths& entries);
// A JSON array of objects {"location", "mount", "volume"}; "" for none.
QString packStorageVolumes(const StorageVolumes& volumes);
// Reads what packStorageVolumes wrote; anything unreadable gives an empty list.
StorageVolumes parseStorageVolumes(const QString& text);
// The entry of `location`, or null.
const StorageVolume* findStorageVolume(const StorageVolumes& volumes, const QString& location);
// The mount point the newest backup of `taskId` in the folder storage `storagePath` was recorded on;
// "" when no backup there has one.
QString recordedMountOfStorage(Database& db, int taskId, const QString& storagePath);

// Adds a new row for a backup that is complete in its first storage; `storagePaths` is the packed
// list of the storages reached (that first one). FilesOK lists only the records marked stored (the
// first storage decides which files count as backed up, so a file that failed there is taken again
// by the next differential run). The row and the task's counters are written in one transaction.
// Returns the new id; throws ZKError (critical-error context set) when the database refuses.
int insertBackupRow(Database& db, const BackupFacts& facts, const TMassSourceFile& files,
                    const QString& filesOkPath, const QString& storagePaths,
                    const QString& storageVolumes = {});
// Replaces the storage list, source list and storage volumes of an existing row. Throws ZKError; a
// missing row too.
void updateBackupStorages(Database& db, int backupId, const QString& storagePaths, const QString& sourceData,
                          const QString& storageVolumes = {});

// After each storage the backup reached completely. Call it only once the backup is
// whole there, under its final name and flushed to disk, so that the row never claims more than the
// storage holds. `storedStorages` is the packed list of every storage reached so far (each entry's
// fullpath the backup's location there), the one just reached last. The first call (the first
// storage reached) adds the row, keeps its id as the run's backup id and shows it in status line 9;
// later calls give the same row the longer list. `run.storedStorages` keeps the list. `files` are the
// run's scanned-file records with the stored flags the first storage left. A cancelled run writes
// nothing and returns true (the run ends as cancelled). A failure adds an "Error: " line and
// returns false: the run fails.
bool RecordBackupStorages(RecordsRun& run, const QString& storedStorages, const BackupFacts& facts,
                          const TMassSourceFile& files);
// The same with `reached` (the storage entry whose fullpath is the backup's location in it)
// appended to the run state's recorded list.
bool RecordBackupStorage(RecordsRun& run, const TStoragePath& reached, const BackupFacts& facts,
                         const TMassSourceFile& files);

// "1:RefreshBackups:task_id=" task "#backup_id=" id "#isDeleted=" 1/0, posted for 3 to 10 seconds.
QString refreshBackupsInstruction(int taskId, int backupId, bool isDeleted);
void postRefreshBackups(const RecordsRun& run, int backupId, bool isDeleted);

} // namespace tb
