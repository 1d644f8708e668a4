/*
 * Records a backup run's row in the Backups table as the backup reaches each storage.
 * RecordBackupStorage appends the reached entry to the run's stored list and hands it to
 * RecordBackupStorages. On the run's first call, that function inserts the row through
 * insertBackupRow and keeps the new id in the run; later calls rewrite only the row's storage,
 * source and volume columns. For local storages the row also keeps JSON with each location's mount
 * point and volume id, which recordedMountOfStorage reads back, newest row first. Database
 * failures are caught at the record functions and turned into an error line and a false result.
 */
#include "storage/records/BackupRecord.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/StatusLines.h"
#include "storage/Paths.h"
#include "store/Savepoint.h"
#include "store/Database.h"
#include "store/Upgrade.h"

#include "storage/Drives.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

namespace tb {

namespace {

QVariant nullWhenZero(qint64 value)
{
    // A zero log id is written as NULL, so 0 gives NULL and 42 gives 42.
    return value == 0 ? QVariant() : QVariant(value);
}

// Line breaks would split one FailedList line into two.
QString oneLine(QString text)
{
    // Each break becomes a blank rather than being dropped, so "a\r\nb" becomes "a  b".
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// A row that cannot be written fails the run with a line that says so.
void reportRecordFailure(RecordsRun& run, const QString& message)
{
    Trace(QStringLiteral("RecordBackupStorages: ") + message + QStringLiteral(", task_id=") +
          QString::number(run.taskId) + QStringLiteral(", backup_id=") + QString::number(run.backupId));
    run.channel.error(LogText::tr(
        QStringLiteral("[1603]Не удалось записать сведения о резервной копии в базу данных: %s"), {message}));
}

} // namespace

QString filesOkBackupPath(const TStoragePath& entry, bool isArchive)
{
    if (isArchive)
        return {};
    // The FTP form gets a trailing slash as well, like the local folder form below.
    if (entry.TypePath == FtpStorage)
        return addTrailingSlash(GetFTPpath(entry.accessParam, addTrailingSlash(entry.fullpath), false));
    return addTrailingSeparator(entry.fullpath);
}

QString packFailedList(const TMassSourceFile& files, int* count)
{
    QStringList lines;
    for (const TSourceFile& file : files) {
        if (file.stored)
            continue;
        // For example, a folder "/data/x" not stored for the reason "denied" gives the line
        // "1|/data/x|denied".
        lines << (file.isFile ? QStringLiteral("2|") : QStringLiteral("1|")) + file.sourcePath() + u'|' +
                     oneLine(file.reason);
    }
    // `count` may be null; the count equals the number of lines, so it is 0 exactly when the text
    // is empty.
    if (count)
        *count = int(lines.size());
    return lines.join(QStringLiteral("\r\n"));
}

StorageVolumes volumesOfStorages(const TMassStoragePaths& entries)
{
    StorageVolumes volumes;
    for (const TStoragePath& entry : entries) {
        // FTP and network entries get no volume, so findStorageVolume later returns null for them.
        if (entry.TypePath != LocalStorage || isNetworkPath(entry.fullpath))
            continue;
        const VolumeOfPath volume = volumeOf(entry.fullpath);
        // An entry whose mount point cannot be found is left out, just like a remote one.
        if (!volume.mountPoint.isEmpty())
            volumes.append({entry.fullpath, volume.mountPoint, volume.volumeId});
    }
    return volumes;
}

QString packStorageVolumes(const StorageVolumes& volumes)
{
    // An empty result is written as NULL by insertBackupRow and updateBackupStorages.
    if (volumes.isEmpty())
        return {};
    QJsonArray array;
    for (const StorageVolume& v : volumes)
        array.append(QJsonObject{{QStringLiteral("location"), v.location},
                                 {QStringLiteral("mount"), v.mountPoint},
                                 {QStringLiteral("volume"), v.volumeId}});
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

StorageVolumes parseStorageVolumes(const QString& text)
{
    StorageVolumes volumes;
    if (text.isEmpty())
        return volumes;
    // Text that is not a JSON array yields an empty array here, so it gives an empty list. Items
    // that are not objects become empty objects, which the check below drops.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    for (const QJsonValue& value : document.array()) {
        const QJsonObject o = value.toObject();
        StorageVolume v{o.value(QStringLiteral("location")).toString(), o.value(QStringLiteral("mount")).toString(),
                        o.value(QStringLiteral("volume")).toString()};
        if (!v.location.isEmpty() && !v.mountPoint.isEmpty())
            volumes.append(v);
    }
    return volumes;
}

const StorageVolume* findStorageVolume(const StorageVolumes& volumes, const QString& location)
{
    for (const StorageVolume& v : volumes) {
        // This is an exact string match with no path cleaning, and the first match wins.
        if (v.location == location)
            return &v;
    }
    return nullptr;
}

QString recordedMountOfStorage(Database& db, int taskId, const QString& storagePath)
{
    // The trailing separator keeps "/mnt/b" from matching locations under "/mnt/bb". For "/mnt/b",
    // the folder is "/mnt/b/", which matches "/mnt/b/Task 1".
    const QString folder = addTrailingSeparator(QDir::cleanPath(storagePath));
    QSqlQuery q;
    // Rows come newest first, with id breaking ties in dtCreate, so the first matching location
    // gives the newest mount.
    RunSQL(db,
           QStringLiteral("SELECT StorageVolumes FROM Backups WHERE task_id=? AND StorageVolumes IS NOT NULL "
                          "ORDER BY dtCreate DESC, id DESC"),
           &q, {taskId});
    while (q.next()) {
        for (const StorageVolume& v : parseStorageVolumes(q.value(0).toString())) {
            if (QDir::cleanPath(v.location).startsWith(folder))
                return v.mountPoint;
        }
    }
    return {};
}

int insertBackupRow(Database& db, const BackupFacts& facts, const TMassSourceFile& files,
                    const QString& filesOkPath, const QString& storagePaths, const QString& storageVolumes)
{
    // The texts are made before the transaction: a path a file list cannot hold fails here and
    // leaves the database untouched.
    const QByteArray filesOk = Compress(PackFilesOK(filesOkPath, files, true), facts.compressionLevel);
    int failedCount = 0;
    const QString failed = packFailedList(files, &failedCount);
    // FailedCount is still written, as 0, when FailedList is NULL.
    const QVariant failedList =
        failedCount > 0 ? QVariant(Compress(failed, facts.compressionLevel)) : QVariant();
    // A password and its method are kept only for archives; plain copies write NULL for both.
    const bool withPassword = facts.isArchive && !facts.zipPassword.isEmpty();
    const QVariant deletedList = (facts.type == 2 || facts.type == 3) && !facts.deleted.isEmpty()
                                     ? QVariant(Compress(PackDeletedList(facts.deleted), facts.compressionLevel))
                                     : QVariant();

    Savepoint savepoint(db);
    QVariant fullId;
    if (facts.type == 2 || facts.type == 3) {
        // An explicit full id wins. Otherwise the task's highest-id full backup is used, and NULL
        // is written when the task has none.
        if (facts.fullBackupId > 0) {
            fullId = facts.fullBackupId;
        } else {
            QSqlQuery q;
            RunSQL(db, QStringLiteral("SELECT max(id) FROM Backups WHERE task_id=? AND ThisBackupType=1"), &q,
                   {facts.taskId});
            if (q.next() && !q.value(0).isNull())
                fullId = q.value(0).toInt();
        }
    }
    QSqlQuery q;
    // DataSize and ArchiveSize are written as decimal text. VolumeCount and ArchiveSize are NULL
    // for plain copies.
    RunSQL(
        db,
        QStringLiteral("INSERT INTO Backups (isCuttedInfo, task_id, ThisBackupType, FilesCount, DataSize, "
                       "Backup_id_full, isArchive, VolumeCount, ArchiveSize, ZIPpassword, ZIPEncryptMethod, "
                       "dtCreate, log_id, FilesOK, FailedCount, FailedList, StoragePaths, SourceData, "
                       "StorageVolumes, DeletedList) VALUES (0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        &q,
        {facts.taskId, facts.type, facts.filesCount, QString::number(facts.dataSize), fullId,
         facts.isArchive ? 1 : 0, facts.isArchive ? QVariant(facts.volumeCount) : QVariant(),
         facts.isArchive ? QVariant(QString::number(facts.archiveSize)) : QVariant(),
         withPassword ? QVariant(facts.zipPassword) : QVariant(),
         withPassword ? QVariant(facts.zipEncryptMethod) : QVariant(), facts.created,
         nullWhenZero(facts.logId), filesOk, failedCount, failedList, storagePaths, facts.sourceData,
         storageVolumes.isEmpty() ? QVariant() : QVariant(storageVolumes), deletedList});
    // The id is read before finish() releases the query.
    const int id = q.lastInsertId().toInt();
    q.finish();
    // The counters are updated before the commit, so a throw from the insert or the counter update
    // skips the commit and leaves neither written.
    UpdateBackupsCount(db, facts.taskId);
    savepoint.commit();
    return id;
}

void updateBackupStorages(Database& db, int backupId, const QString& storagePaths, const QString& sourceData,
                          const QString& storageVolumes)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("UPDATE Backups SET StoragePaths=?, SourceData=?, StorageVolumes=? WHERE id=?"), &q,
           {storagePaths, sourceData, storageVolumes.isEmpty() ? QVariant() : QVariant(storageVolumes), backupId});
    // Anything but exactly one row means the row is gone. The critical error is set, and the throw
    // reaches RecordBackupStorages' catch.
    if (q.numRowsAffected() != 1) {
        const QString context =
            QStringLiteral("updateBackupStorages: no row, id=") + QString::number(backupId);
        setCriticalError(context);
        throw ZKError(context);
    }
}

bool RecordBackupStorages(RecordsRun& run, const QString& storedStorages, const BackupFacts& facts,
                          const TMassSourceFile& files)
{
    // When cancelled, nothing is written, yet the result is true, so the run ends as cancelled
    // rather than failed.
    if (run.cancelled())
        return true;
    try {
        if (run.backupId == 0) {
            // The list must yield at least one entry, because its first entry gives the FilesOK
            // path below.
            const TMassStoragePaths recorded = ParseStoragePaths(storedStorages, false);
            if (recorded.isEmpty()) {
                const QString context = QStringLiteral("RecordBackupStorages: no storage, StoragePaths=") +
                                        QString::number(storedStorages.size()) + QStringLiteral(" chars");
                setCriticalError(context);
                throw ZKError(context);
            }
            // The last moment a cancel keeps the row from being written.
            if (run.cancelled())
                return true;
            const int id = insertBackupRow(run.db, facts, files,
                                           filesOkBackupPath(recorded.first(), facts.isArchive), storedStorages,
                                           packStorageVolumes(volumesOfStorages(recorded)));
            // The id is kept only after the commit, so every later call takes the update branch
            // instead.
            run.backupId = id;
            run.channel.setStatus(statusLine::BackupId, QString::number(id));
        } else {
            // Volumes are recomputed for every entry of the longer list, not just the new one.
            updateBackupStorages(run.db, run.backupId, storedStorages, facts.sourceData,
                                 packStorageVolumes(volumesOfStorages(ParseStoragePaths(storedStorages, false))));
        }
        // The list is kept only on success, so the next RecordBackupStorage appends to what the
        // row actually holds.
        run.storedStorages = storedStorages;
        return true;
    } catch (const std::exception& e) {
        reportRecordFailure(run, exceptionText(e));
        return false;
    }
}

bool RecordBackupStorage(RecordsRun& run, const TStoragePath& reached, const BackupFacts& facts,
                         const TMassSourceFile& files)
{
    QString list;
    try {
        TMassStoragePaths recorded = ParseStoragePaths(run.storedStorages, false);
        TStoragePath entry = reached;
        // The new entry's index is the count of earlier entries; with two already recorded, it
        // gets index 2.
        entry.index = int(recorded.size());
        recorded << entry;
        list = PackStoragePathsText(recorded);
    } catch (const std::exception& e) {
        reportRecordFailure(run, exceptionText(e));
        return false;
    }
    return RecordBackupStorages(run, list, facts, files);
}

QString refreshBackupsInstruction(int taskId, int backupId, bool isDeleted)
{
    // For example, task 5, backup 12 and deleted give
    // "1:RefreshBackups:task_id=5#backup_id=12#isDeleted=1".
    return QStringLiteral("1:RefreshBackups:task_id=") + QString::number(taskId) +
           QStringLiteral("#backup_id=") + QString::number(backupId) + QStringLiteral("#isDeleted=") +
           (isDeleted ? u'1' : u'0');
}

void postRefreshBackups(const RecordsRun& run, int backupId, bool isDeleted)
{
    // A run without an instruct callback posts nothing.
    if (run.instruct)
        run.instruct(refreshBackupsInstruction(run.taskId, backupId, isDeleted));
}

} // namespace tb
