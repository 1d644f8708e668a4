#pragma once

// Building a backup (a plain copy of the selected files, or one ZIP archive) and placing it in
// every storage of the task, the first storage deciding which entries count as stored.
//
// A backup never looks complete before it is: a plain copy is written into "<backup>.part" and a
// ZIP archive (with its volumes) into the folder "<archive>.part"; only when everything is in
// place and flushed to the disk is the folder renamed to the backup's name (the ".zip" file moved
// out last), so that a run killed at any moment leaves at most a ".part" folder marked as the
// task's work (WorkMarker.h), which the next run of the task removes (removeWorkLeftovers), and
// the run that failed or was cancelled puts on its temporary items list. A storage is reported to the caller (and so to the Backups row) only after that, and
// a later storage only when it got every entry that storage 1 got.

#include "codec/SourceFile.h"
#include "codec/StoragePaths.h"
#include "storage/transfer/TransferChannel.h"
#include "storage/zip/ZipWriter.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace tb {

// The archive columns of a task.
struct ArchiveOptions {
    int compressionLevel = 0;   // ZIPcompressionLevel, 0..3
    bool split = false;         // ZIPSplit
    qint64 volumeSizeMB = 0;    // ZIPVolumeSize
    int encryptMethod = -1;     // ZIPEncryptMethod; -1 for NULL (no password)
    QString scrambledPassword;  // ZIPpassword as stored
    QString doNotCompressTypes; // ZIPDoNotCompressTypes
};

// Deflate level of a task's compression code: 0 stores, 1 → 1, 2 → 4, 3 → 9.
int zipLevelOf(int compressionCode);
// The patterns of ZIPDoNotCompressTypes: "," and ";" both separate, blanks around are dropped.
QStringList storedPatternsOf(const QString& types);
// The archive's password, unscrambled: empty when the archive is not encrypted, which is when
// ZIPEncryptMethod is NULL or the password is empty (one rule for the archive and its record).
// Throws ZKError for a stored password that cannot be unscrambled.
QString archivePassword(const ArchiveOptions& options);
// Writer settings of a task's archive (everything but the archive path and the sources). The
// password is unscrambled here and lives only in the returned settings. Unknown methods above 3
// encrypt with AES-256 rather than not at all. Throws ZKError as archivePassword does.
ZipWriterSettings archiveSettings(const ArchiveOptions& options, const QString& tempFolder);

// One storage the backup has reached: the run extends the Backups row with it.
struct StorageReached {
    int position = 0;       // in the task's storage list, from 1
    TStoragePath storage;   // the task's storage, its fullpath replaced by the backup's path in it
    QString storedStorages; // the packed list of all storages reached so far, this one last
    // The backup as built (the same for every storage of a run).
    bool isArchive = false;
    qint64 dataSize = 0;    // plain copy: bytes copied; archive: uncompressed bytes of the entries
    int filesCount = 0;     // plain copy: files copied; archive: entries that are not folders
    qint64 archiveSize = 0; // bytes of all volumes
    int volumeCount = 0;
};

// Everything the build and copy take from the run.
struct BackupJob {
    int taskId = 0;                   // marks the work folders (WorkMarker.h)
    QString backupName;
    TMassStoragePaths storages;       // decoded with date variables; storage 1 first
    TMassSourceFile* files = nullptr; // the scanned entries; their stored flags and reasons are set here
    qint64 totalDataSize = 0;         // bytes of the file entries to back up
    bool doArchive = false;
    ArchiveOptions archive;
    bool ftpSources = false;        // the sources are on an FTP server: `files` name server paths
    QString sourceAccess;           // their server's FTP settings record
    int thisType = 1;               // 1 full, 2 differential, 3 incremental
    int configuredType = 1;         // Tasks.BackupType
    qint64 diskSpaceWarningMB = -1; // DiskSpaceWarning; negative when not set
    QString tempFolder;             // setting TempFolder
    // Per storage of `storages`: the mount point of a folder storage whose disk is absent (see
    // absentVolume), else "". Storage 1 absent fails the run; a later one is skipped with a warning.
    QStringList absentMounts;
    // Called once, when the backup is complete under its work name in folder storage 1 and before
    // it takes its name there: until then the name may still be held by a backup that this call
    // removes. False fails the run (the work goes to the temporary items).
    std::function<bool()> beforeFirstName;
    // Writes or extends the Backups row; false when that failed, which fails the run.
    std::function<bool(const StorageReached&)> storageReached;
};

enum class TransferOutcome { Done, Failed, Cancelled };

// When `absentMount` is set (the storage's disk is absent): "[463]" with "[1750]", an error for
// storage 1 (`first`), for a later storage a warning that it is skipped. True when it was set.
bool reportAbsentStorage(const TransferChannel& channel, const TStoragePath& storage,
                         const QString& absentMount, bool first);

// The build and copy of one run. All calls happen on the run thread.
class TBackupTransfer {
public:
    TBackupTransfer(TransferChannel channel, BackupJob job);

    // Builds the backup where the storages require and places it in every storage. Sources on an
    // FTP server are downloaded first: a plain copy into folder storage 1 (whose backup it then
    // is), anything else into the temporary folder, from where the copy or the archive is made.
    TransferOutcome run();

    // The parts run() is made of, for callers that prepare the sources themselves.
    // Builds the archive (in storage 1, or in the temporary folder when storage 1 is on FTP),
    // records storage 1 when it was built there, and copies it to the other storages.
    TransferOutcome buildArchive();
    // Copies the entries into each folder storage; storage 1 only with `includeFirst`. With a
    // `sourceFolder` the entries are read from it by their relative paths and those not stored
    // (not downloaded) are left out.
    TransferOutcome plainCopy(const QString& sourceFolder, bool includeFirst);
    // Copies the built archive's volumes into each storage (storage 1 only when it was built in
    // the temporary folder).
    TransferOutcome archiveCopy();
    // Places an archive built elsewhere (`archive` is its ".zip" file, its volumes beside it) in
    // every storage, storage 1 included, as one built in the temporary folder.
    TransferOutcome placeArchive(const QString& archive);

    // Totals of the built backup (as the Backups row records them).
    qint64 totalDataSize() const { return m_job.totalDataSize; }
    qint64 dataSize() const { return m_dataSize; }
    int filesCount() const { return m_filesCount; }
    bool isArchive() const { return m_isArchive; }
    qint64 archiveSize() const { return m_archiveSize; }
    int volumeCount() const { return m_volumeCount; }
    bool inTemp() const { return m_inTemp; }
    // Where the archive was built (the ".zip" file); empty for a plain copy.
    const QString& archivePath() const { return m_archivePath; }
    // The packed list of the storages the backup reached.
    QString storedStorages() const;
    // "1|" folder / "2|" file lines to remove at the end of the run.
    const QStringList& tempItems() const { return m_tempItems; }
    // Network paths connected during the run (to disconnect at its end).
    const QStringList& connectedPaths() const { return m_connectedPaths; }

private:
    bool storageIsFtp(int index) const;
    LogText typeCaption() const;
    bool record(int index, const QString& backupPath);
    bool storageAbsent(int index);
    bool openWork(const QString& target, FolderMode mode, QString& work, bool mayExist = false);
    bool takeFirstName();
    bool buildInto(const QString& archive, const QString& work, ZipWriterSettings settings);
    bool readArchiveInfo();
    bool copyToStorage(int index, const QString& sourceFolder, bool& stop);
    bool copyArchiveTo(int index, bool& stop);
    bool nameWork(const QString& work, const QString& backup, bool first);
    bool plainCopyReached(int index, const QString& backupPath, int filesDone, int fileEntries, qint64 bytesDone,
                          const QElapsedTimer& timer, bool& stop);
    void logCopied(int filesDone, int fileEntries, qint64 bytesDone, const QElapsedTimer& timer);
    void logNotCopied(int filesDone, int fileEntries);
    // FTP (FtpPlacement.cpp).
    TransferOutcome fromFtpSources();
    bool download(const QString& folder, qint64& bytesDone, int& filesDone);
    bool copyToFtp(int index, const QString& sourceFolder, bool& stop);
    bool copyArchiveToFtp(int index, bool& stop);
    bool moveOut(const QString& work, const QStringList& names, const QString& folder, int* error);
    void postPercent(qint64 done, qint64 total);
    void addTempFolder(const QString& path);
    TSourceFile* findEntry(const QString& path);

    TransferChannel m_c;
    BackupJob m_job;
    TMassSourceFile m_noFiles;
    TMassSourceFile& m_files;

    qint64 m_dataSize = 0;
    int m_filesCount = 0;
    bool m_isArchive = false;
    qint64 m_archiveSize = 0;
    int m_volumeCount = 0;
    bool m_inTemp = false;
    QString m_archivePath;
    QString m_sourceRoot; // the download folder the archive is built from (FTP sources)
    TMassStoragePaths m_recorded;
    QStringList m_tempItems;
    QStringList m_connectedPaths;

    int m_lastPercent = -1;
    bool m_firstNamed = false; // beforeFirstName was called
    QHash<QString, qsizetype> m_byPath; // source path (no trailing "/") → entry, while building
};

} // namespace tb
