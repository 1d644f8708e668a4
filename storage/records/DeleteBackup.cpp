#include "storage/records/DeleteBackup.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "storage/Paths.h"
#include "storage/Drives.h"
#include "storage/RemoveTree.h"
#include "storage/WorkMarker.h"
#include "storage/records/BackupRecord.h"
#include "storage/records/FtpDeletion.h"
#include "storage/transfer/TransferChannel.h"
#include "store/Savepoint.h"
#include "store/Database.h"
#include "store/Upgrade.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlQuery>

#include <cstdio>

namespace tb {

namespace {

const QString english = QStringLiteral("en");

// "[N]text" translated into `language` ("" the user's, "en" English), its places filled.
QString trText(const QString& text, const QString& language, const QStringList& args = {})
{
    return LogText::tr(text, args).text(language == english);
}
const QString deletingSuffix = QStringLiteral(".deleting");

// The folder that holds `location` (the storage folder, or a folder of a nested backup name).
QString holdingFolder(const QString& location)
{
    const QString path = removeTrailingSeparator(location);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A storage is out of reach when the backup is not there and neither is the disk it was recorded
// on: the folder holding it is gone (an unplugged disk, an unmounted share), or it now lies on
// another file system than the one recorded with the backup (the empty mount point of an absent
// disk, another disk in its place) or below a configured mount point that is not mounted. A
// backup removed by hand leaves its folder behind on the same volume.
bool reachable(const QString& location, const StorageVolume* recorded)
{
    if (pathExistsNoFollow(location))
        return true;
    if (!QFileInfo(holdingFolder(location)).isDir())
        return false;
    if (!absentVolume(location, recorded ? recorded->mountPoint : QString()).isEmpty())
        return false;
    return !recorded || recorded->volumeId.isEmpty() || volumeOf(location).volumeId == recorded->volumeId;
}

bool isRealFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// The warning of a deletion that left files behind: a cancel leaves the rest to the user just as a
// failure does, and says so; `leftIn` names where they are.
QString notAllRemoved(bool cancelled, const QString& leftIn, const QString& language)
{
    QString line =
        QStringLiteral("Warning: ") +
        (cancelled
             ? trText(QStringLiteral("[726]Резервная копия была удалена только из списка. Удалите файлы "
                                     "резервной копии с диска самостоятельно."),
                      language)
             : trText(QStringLiteral("[721]Не все файлы были удалены. Удалите оставшиеся файлы "
                                     "самостоятельно."),
                      language));
    if (!leftIn.isEmpty())
        line +=
            u' ' + trText(QStringLiteral("[1605]Оставшиеся файлы находятся в \"%s\"."), language, {leftIn});
    return line;
}

qsizetype indexOfLocation(const TMassStoragePaths& entries, const QString& location)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].fullpath == location)
            return i;
    }
    return -1;
}

struct BackupRowFacts {
    int taskId = 0;
    int type = 0;
    bool isArchive = false;
    int volumeCount = 0;
    int filesCount = 0;
    QString storagePaths;
    QString storageVolumes;
};

} // namespace

TDeleteBackupClass::TDeleteBackupClass(Database& db, std::function<bool()> cancelled,
                                       DeletionServices services)
    : m_db(db), m_cancelled(std::move(cancelled)), m_services(std::move(services))
{
}

bool TDeleteBackupClass::cancelled() const
{
    return m_cancelled ? m_cancelled() : m_ownCancel.load();
}

void TDeleteBackupClass::setError(const QString& text, const QString& textEn)
{
    m_error = text;
    m_errorEn = textEn;
}

void TDeleteBackupClass::reportPercent(qint64 done, qint64 total, const Options& options)
{
    const int percent = total <= 0 ? 100 : int(qMin<qint64>(100, done * 100 / total));
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    if (options.progress)
        options.progress(percent);
    else if (!options.silent && m_services.percent)
        m_services.percent(percent);
}

TDeleteBackupClass::Result TDeleteBackupClass::deleteBackup(int backupId, const QString& location,
                                                            const Options& options)
{
    setError({}, {});
    m_lastPercent = -1;
    const auto listError = [&](const QString& prefix, const QString& message) {
        setError(prefix + message, prefix + message);
        Trace(QStringLiteral("TDeleteBackupClass.Delete: id=") + QString::number(backupId) +
              QStringLiteral(", location=\"") + location + QStringLiteral("\", ") + prefix + message);
    };
    const auto both = [this](const std::function<QString(const QString& language)>& text) {
        setError(text({}), text(english));
    };

    // The row as it stands now and the storage entry of the location.
    BackupRowFacts row;
    TMassStoragePaths entries;
    try {
        QSqlQuery q;
        RunSQL(
            m_db,
            QStringLiteral("SELECT task_id, ThisBackupType, isArchive, VolumeCount, FilesCount, StoragePaths, "
                           "StorageVolumes FROM Backups WHERE id=?"),
            &q, {backupId});
        if (!q.next())
            return Failed;
        row = {q.value(0).toInt(), q.value(1).toInt(), q.value(2).toBool(),  q.value(3).toInt(),
               q.value(4).toInt(), q.value(5).toString(), q.value(6).toString()};
        q.finish();
        entries = ParseStoragePaths(row.storagePaths, false);
    } catch (const std::exception& e) {
        listError(QStringLiteral("Error deleting from the list: "), exceptionText(e));
        return Failed;
    }
    const qsizetype found = indexOfLocation(entries, location);
    if (found < 0)
        return Failed;
    const TStoragePath entry = entries[found];
    const bool ftp = entry.TypePath == FtpStorage;

    // Out of reach: the row keeps claiming the backup, which is still where it was.
    QStringList connected;
    std::unique_ptr<FtpBackupSession> ftpSession;
    // Connections opened for this deletion are cancelled whichever way it ends.
    const auto disconnect = qScopeGuard([&] {
        if (!connected.isEmpty() && m_services.disconnectShares)
            m_services.disconnectShares(connected);
    });
    if (!options.listOnly) {
        const auto staysListed = [](const QString& language) -> QString {
            return trText(
                QStringLiteral("[1601]Резервная копия осталась в списке; удалите ее, когда место хранения "
                               "снова станет доступным."),
                language);
        };
        if (ftp) {
            ftpSession = m_services.openFtp ? m_services.openFtp() : openFtpBackupSession();
            QString refusal;
            QString refusalEn;
            if (!ftpSession->connect(entry, refusal, refusalEn)) {
                setError(refusal + u' ' + staysListed({}), refusalEn + u' ' + staysListed(english));
                return Failed;
            }
        } else {
            if (location.startsWith(QStringLiteral("//")) && !entry.accessParam.isEmpty() &&
                m_services.connectShare) {
                const QString refusal = m_services.connectShare(entry, connected);
                if (!refusal.isEmpty()) {
                    both([&](const QString& language) -> QString {
                        return QStringLiteral("Error: ") + refusal + QStringLiteral(". ") +
                               staysListed(language);
                    });
                    return Failed;
                }
            }
            const StorageVolumes volumes = parseStorageVolumes(row.storageVolumes);
            if (!reachable(location, findStorageVolume(volumes, location))) {
                const QString folder = holdingFolder(location);
                both([&](const QString& language) -> QString {
                    return QStringLiteral("Error: ") +
                           trText(QStringLiteral("[1600]Место хранения \"%s\" недоступно."), language,
                                  {folder}) +
                           u' ' + staysListed(language);
                });
                return Failed;
            }
        }
    }

    // The row loses the storage (or goes), with the task's counters, all or nothing.
    bool countersFailed = false;
    try {
        Savepoint savepoint(m_db);
        // Read again inside the transaction: another connection (the dialog, a run) may have
        // changed the list since, and its change must not be written over.
        TMassStoragePaths others;
        {
            QSqlQuery q;
            RunSQL(m_db, QStringLiteral("SELECT StoragePaths FROM Backups WHERE id=?"), &q, {backupId});
            if (!q.next())
                return Failed;
            others = ParseStoragePaths(q.value(0).toString(), false);
        }
        const qsizetype still = indexOfLocation(others, location);
        if (still < 0)
            return Failed;
        others.removeAt(still);
        if (!others.isEmpty()) {
            RunSQL(m_db, QStringLiteral("UPDATE Backups SET StoragePaths=? WHERE id=?"), nullptr,
                   {PackStoragePathsText(others), backupId});
        } else {
            RunSQL(m_db, QStringLiteral("DELETE FROM Backups WHERE id=?"), nullptr, {backupId});
            if (row.type == 1) {
                try {
                    RunSQL(m_db,
                           QStringLiteral("DELETE FROM Backups WHERE task_id=? AND ThisBackupType=4 AND "
                                          "backup_id_full=?"),
                           nullptr, {row.taskId, backupId});
                } catch (const std::exception&) {
                    // Synchronisation rows tied to a full backup are a leftover of older versions.
                }
            }
        }
        countersFailed = true;
        UpdateBackupsCount(m_db, row.taskId);
        countersFailed = false;
        savepoint.commit();
    } catch (const std::exception& e) {
        listError(countersFailed
                      ? QStringLiteral("Error updating BackupsCountFull,BackupsCountSmall in Tasks: ")
                      : QStringLiteral("Error deleting from the list: "),
                  exceptionText(e));
        return Failed;
    }
    // Run logs no longer point at a backup that is gone.
    try {
        ClearLogBackupIdsOfDeletedBackups(m_db);
    } catch (const std::exception&) {
        // Only a dangling reference from a run's log; the next deletion clears it.
    }

    // The files.
    if (options.listOnly) {
        return Done;
    }
    Result result = Failed;
    if (ftp) {
        const qint64 expected = row.isArchive ? qMax(1, row.volumeCount) : row.filesCount;
        const qint64 removed = ftpSession->remove(
            entry, row.isArchive, row.volumeCount, [this] { return cancelled(); },
            [&](qint64 done) { reportPercent(done, expected, options); });
        if (removed >= expected) {
            result = Done;
        } else if (!ftpSession->removalError(false).isEmpty()) {
            setError(ftpSession->removalError(false), ftpSession->removalError(true));
            result = Failed;
        } else {
            const bool stopped = cancelled();
            both([stopped](const QString& language) -> QString {
                return notAllRemoved(stopped, {}, language);
            });
            result = row.isArchive && removed == 0 ? Failed : Partly;
        }
    } else {
        result = removeFolderBackup(row.taskId, location, row.filesCount, row.isArchive, row.volumeCount, options);
    }
    return result;
}

TDeleteBackupClass::Result TDeleteBackupClass::removeFolderBackup(int taskId, const QString& location,
                                                                  int filesCount, bool isArchive,
                                                                  int volumeCount, const Options& options)
{
    const auto notAll = [this](const QString& leftIn) {
        const bool stopped = cancelled();
        setError(notAllRemoved(stopped, leftIn, {}), notAllRemoved(stopped, leftIn, english));
    };

    if (isArchive) {
        const int volumes = qMax(1, volumeCount);
        int removed = 0;
        QString firstError;
        for (int number = 1; number <= volumes; ++number) {
            if (cancelled())
                break;
            QString error;
            if (removeFileNoFollow(archiveVolumePath(location, number), &error))
                ++removed;
            else if (firstError.isEmpty())
                firstError = error;
            reportPercent(number, volumes, options);
        }
        if (removed == volumes)
            return Done;
        if (!firstError.isEmpty())
            Trace(QStringLiteral("TDeleteBackupClass.Delete: ") + firstError);
        notAll(holdingFolder(location));
        return removed == 0 ? Failed : Partly;
    }

    // A folder that is being emptied no longer carries the backup's name.
    QString target = location;
    if (isRealFolder(location)) {
        const QString renamed = removeTrailingSeparator(location) + deletingSuffix;
        // Marked before it takes the name, so that the next run of the task may finish what a kill
        // stopped. A folder that takes no marker (no right to write in it) is still removed now.
        if (!pathExistsNoFollow(renamed))
            markWorkFolder(location, taskId);
        if (!pathExistsNoFollow(renamed) &&
            std::rename(QFile::encodeName(location).constData(), QFile::encodeName(renamed).constData()) == 0)
            target = renamed;
    }
    const RemovalInProgress busy(target);
    const RemoveOutcome outcome = removeTreeNoFollow(
        target, [this] { return cancelled(); },
        [&](qint64 removed) { reportPercent(removed, filesCount, options); });
    if (outcome.complete) {
        reportPercent(filesCount, filesCount, options);
        return Done;
    }
    if (!outcome.firstError.isEmpty())
        Trace(QStringLiteral("TDeleteBackupClass.Delete: ") + outcome.firstError);
    notAll(target);
    return Partly;
}

} // namespace tb
