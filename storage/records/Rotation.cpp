/*
 * Applies the task's retention rules to backup rows. FullBackupsOverQuota picks the oldest full
 * backups beyond QuotaFull, and RotateFullBackups deletes each with DeleteOldBackup, followed by
 * the differential and incremental rows whose Backup_id_full names it. DeleteOrphanBackups removes
 * such rows whose full backup is gone. One TDeleteBackupClass serves a whole pass, working storage
 * by storage, and the run's cancel test is checked between steps.
 */
#include "storage/records/Rotation.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/StatusLines.h"
#include "storage/Paths.h"
#include "storage/records/BackupRecord.h"
#include "store/Database.h"
#include "store/Upgrade.h"

#include <QSqlQuery>

#include <optional>

namespace tb {

namespace {

// A deletion's error text as a run-log line: texts without a tag of their own count as errors.
QString tagged(const QString& text)
{
    // Example: "Warning: low space" stays as it is, while "disk full" becomes "Error: disk full".
    if (text.startsWith(QStringLiteral("Error: ")) || text.startsWith(QStringLiteral("Warning: ")))
        return text;
    return QStringLiteral("Error: ") + text;
}

QString formText(int type)
{
    // Types 2 and 3 have their own caption; 1 and any other value use the [729] text.
    switch (type) {
    case 2:
        return QStringLiteral("[732]Удаление старой разностной копии");
    case 3:
        return QStringLiteral("[733]Удаление старой добавочной копии");
    default:
        return QStringLiteral("[729]Удаление старой резервной копии");
    }
}

// Collects column 0 of each row as an int, in the query's order.
QVector<int> ids(Database& db, const QString& sql, const QVariantList& values)
{
    QVector<int> result;
    QSqlQuery q;
    RunSQL(db, sql, &q, values);
    while (q.next())
        result << q.value(0).toInt();
    return result;
}

void clearLogReferences(Database& db)
{
    // Failures here are swallowed, so they never replace the outcome of the deletion pass.
    try {
        ClearLogBackupIdsOfDeletedBackups(db);
    } catch (const std::exception&) {
        // Only a dangling reference from a run's log; the next deletion clears it.
    }
}

// The deletion's progress goes to the run's percent line.
DeletionServices withRunPercent(const RecordsRun& run, DeletionServices services)
{
    // A caller's own percent sink wins. Otherwise the run's status function is copied into the
    // lambda, and if that function is null the sink does nothing.
    if (!services.percent)
        services.percent = [status = run.channel.status](int percent) {
            if (status)
                status(statusLine::Percent, QString::number(percent));
        };
    return services;
}

bool rowExists(Database& db, int backupId)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT id FROM Backups WHERE id=?"), &q, {backupId});
    return q.next();
}

} // namespace

// The row is read once for its type and storage list, and a missing row counts as already deleted.
// deleteBackup re-reads the row for each storage, so entries dropped by earlier iterations are
// handled there.
bool DeleteOldBackup(RecordsRun& run, int backupId, TDeleteBackupClass& deleter)
{
    int type = 0;
    TMassStoragePaths entries;
    {
        QSqlQuery q;
        RunSQL(run.db, QStringLiteral("SELECT ThisBackupType, StoragePaths FROM Backups WHERE id=?"), &q,
               {backupId});
        if (!q.next())
            return true;
        type = q.value(0).toInt();
        entries = ParseStoragePaths(q.value(1).toString(), false);
    }
    const QString form = formText(type);
    // Full backups get their heading line from RotateFullBackups, so only types 2 and 3 write one
    // here.
    if (type == 2 || type == 3)
        run.channel.write(LogText::tr(form) + u":");
    const int count = int(entries.size());
    for (int i = 0; i < count; ++i) {
        if (run.cancelled())
            break;
        const TStoragePath& entry = entries[i];
        run.channel.setStatus(statusLine::Caption,
                              Translate(form) + u' ' + storageLabel(i + 1, count) + QStringLiteral(" ..."));
        // FTP entries are shown through GetFTPpath with the entry's access settings, not as the
        // raw stored path.
        const QString shown = entry.TypePath == FtpStorage
                                  ? GetFTPpath(entry.accessParam, entry.fullpath, true)
                                  : entry.fullpath;
        run.channel.write(LogText([i, count, shown](bool english) -> QString {
            return QStringLiteral("    ") + storageLabel(i + 1, count, english ? QStringLiteral("en") : QString()) +
                   u'"' + shown + u'"';
        }));
        const TDeleteBackupClass::Result result = deleter.deleteBackup(backupId, entry.fullpath, {});
        // Logs only a result other than Done, outside a cancel, and only when the deleter left a
        // text. A location the row no longer lists fails without a text and stays quiet.
        if (result != TDeleteBackupClass::Done && !run.cancelled() && !deleter.errorText().isEmpty()) {
            const QString text = tagged(deleter.errorText());
            const QString textEn = tagged(deleter.errorTextEn());
            run.channel.write(LogText([text, textEn](bool english) -> QString { return english ? textEn : text; }));
        }
        run.channel.setStatus(statusLine::Percent, {});
    }
    // Success is judged by the row, not by the per-storage results: a Partly result can still have
    // removed the row.
    return !rowExists(run.db, backupId);
}

namespace {

// QuotaFull of the run's task when this run makes a full backup and the quota is set.
std::optional<int> fullQuota(const RecordsRun& run)
{
    // Only full runs rotate. A NULL quota or a text that toInt rejects means no quota; "0" and
    // negative numbers parse and count as set.
    if (run.thisType != 1)
        return std::nullopt;
    const QVariant& quotaValue = run.quotaFull;
    bool isNumber = false;
    const int quotaFull = quotaValue.isNull() ? 0 : quotaValue.toString().trimmed().toInt(&isNumber);
    if (!isNumber)
        return std::nullopt;
    return quotaFull;
}

} // namespace

QVector<int> FullBackupsOverQuota(const RecordsRun& run)
{
    const std::optional<int> quotaFull = fullQuota(run);
    if (!quotaFull)
        return {};
    // Lists the task's full rows other than the run's own, oldest first by dtCreate then id. While
    // backupId is still 0, no row is excluded.
    QVector<int> fulls = ids(
        run.db,
        QStringLiteral("SELECT id FROM Backups WHERE task_id=? AND ThisBackupType=1 AND id<>? ORDER BY dtCreate, id"),
        {run.taskId, run.backupId});
    // Example: QuotaFull 3 with 3 older fulls resizes the list to 3-3+1 = 1, the oldest, so the
    // new backup makes three; with only 2 older fulls nothing is returned. QuotaFull 0 passes this
    // test and returns every older full.
    if (fulls.isEmpty() || fulls.size() < *quotaFull)
        return {};
    // Quotas below 1 keep only the new backup, as 1 does.
    fulls.resize(qMin(fulls.size(), fulls.size() - qMax(*quotaFull, 1) + 1));
    return fulls;
}

namespace {

// The storage locations of the `Backups` rows a query selects by its first column.
void addLocations(QSqlQuery& q, QStringList& locations)
{
    while (q.next()) {
        for (const TStoragePath& entry : ParseStoragePaths(q.value(0).toString(), false))
            locations << entry.fullpath;
    }
}

} // namespace

// For each full id, collects its own row plus the type 2 and 3 rows built on it, limited to the
// run's task. Locations repeated across rows are kept as duplicates.
QStringList LocationsRemovedWith(const RecordsRun& run, const QVector<int>& fulls)
{
    QStringList locations;
    for (int fullId : fulls) {
        QSqlQuery q;
        RunSQL(run.db,
               QStringLiteral("SELECT StoragePaths FROM Backups WHERE task_id=? AND (id=? OR (Backup_id_full=? AND "
                              "ThisBackupType IN (2,3)))"),
               &q, {run.taskId, fullId, fullId});
        addLocations(q, locations);
    }
    return locations;
}

QStringList RecordedLocations(const RecordsRun& run)
{
    QStringList locations;
    QSqlQuery q;
    RunSQL(run.db, QStringLiteral("SELECT StoragePaths FROM Backups WHERE task_id=?"), &q, {run.taskId});
    addLocations(q, locations);
    return locations;
}

void RotateFullBackups(RecordsRun& run, const DeletionServices& services)
{
    const std::optional<int> quotaFull = fullQuota(run);
    if (!quotaFull)
        return;
    const int taskId = run.taskId;
    try {
        const QVector<int> fulls = FullBackupsOverQuota(run);
        if (!fulls.isEmpty()) {
            run.channel.write(LogText::tr(
                QStringLiteral("[696]Достигнуто ограничение по количеству ПОЛНЫХ резервных копий: %d шт"),
                {QString::number(*quotaFull)}));
            const qsizetype toDelete = fulls.size();
            // One deleter serves the whole pass. Its cancel test reads the run, and its percent
            // goes to the run's status line unless the services bring their own.
            TDeleteBackupClass deleter(run.db, [&run] { return run.cancelled(); }, withRunPercent(run, services));
            int processed = 0;
            int lastFull = 0;
            // processed counts every backup tried, full or dependant. The refresh names lastFull
            // only when exactly one backup was processed, and 0 otherwise.
            for (qsizetype i = 0; i < toDelete && !run.cancelled(); ++i) {
                const int fullId = fulls[i];
                run.channel.write(LogText::tr(QStringLiteral("[734]Удаление старой ПОЛНОЙ копии")) + u":");
                ++processed;
                lastFull = fullId;
                // A full backup whose row survived keeps its dependants: they are neither queried
                // nor deleted.
                if (!DeleteOldBackup(run, fullId, deleter)) {
                    if (!run.cancelled())
                        run.channel.write(LogText::tr(QStringLiteral(
                            "[1604]Полная копия осталась в списке, поэтому зависящие от нее копии не удаляются.")));
                    continue;
                }
                // Dependants are found after the full's row is gone, through their Backup_id_full
                // value, and deleted oldest first. Their own results are not checked.
                const QVector<int> dependants =
                    ids(run.db,
                        QStringLiteral("SELECT id FROM Backups WHERE task_id=? AND Backup_id_full=? AND "
                                       "ThisBackupType IN (2,3) ORDER BY dtCreate, id"),
                        {taskId, fullId});
                for (int dependant : dependants) {
                    if (run.cancelled())
                        break;
                    ++processed;
                    DeleteOldBackup(run, dependant, deleter);
                }
            }
            if (processed > 0)
                postRefreshBackups(run, processed == 1 ? lastFull : 0, true);
        }
    } catch (const std::exception& e) {
        // The new backup is still made; the old ones wait for the next full run.
        const QString message = exceptionText(e);
        // The exception text goes to the trace with the task id, and to the run log as an error
        // line.
        Trace(QStringLiteral("RotateFullBackups: ") + message + QStringLiteral(", task_id=") +
              QString::number(taskId));
        run.channel.error(LogText(message));
    }
    // Runs on every path, including when nothing was selected or a failure was caught.
    clearLogReferences(run.db);
}

void DeleteOrphanBackups(RecordsRun& run, const DeletionServices& services)
{
    const int taskId = run.taskId;
    struct Orphan {
        int id;
        TMassStoragePaths entries;
    };
    QVector<Orphan> orphans;
    {
        QSqlQuery q;
        // Orphans are type 2 or 3 rows whose backup_id_full is NULL or names no row of the task.
        // All of them are read and parsed before any deletion starts, so deleting rows never
        // disturbs the open query.
        RunSQL(run.db,
               QStringLiteral(
                   "SELECT id, StoragePaths FROM Backups WHERE task_id=? AND ThisBackupType IN (2,3) AND "
                   "(backup_id_full IS NULL OR backup_id_full NOT IN "
                   "(SELECT id FROM Backups WHERE task_id=?)) ORDER BY dtCreate, id"),
               &q, {taskId, taskId});
        while (q.next()) {
            Orphan orphan{q.value(0).toInt(), {}};
            try {
                // A row whose storage list cannot be parsed is traced and skipped, so it stays
                // listed.
                orphan.entries = ParseStoragePaths(q.value(1).toString(), false);
            } catch (const std::exception& e) {
                Trace(QStringLiteral("DeleteOrphanBackups: ") + exceptionText(e) +
                      QStringLiteral(", backup_id=") + QString::number(orphan.id));
                continue;
            }
            orphans << orphan;
        }
    }
    TDeleteBackupClass deleter(run.db, [&run] { return run.cancelled(); }, services);
    TDeleteBackupClass::Options silent;
    silent.silent = true;
    int processed = 0;
    int lastId = 0;
    for (const Orphan& orphan : std::as_const(orphans)) {
        for (const TStoragePath& entry : orphan.entries) {
            if (run.cancelled())
                break;
            // Counts storage entries, not backups: an orphan with two storages makes it 2, and the
            // refresh then names no id.
            ++processed;
            lastId = orphan.id;
            // A failure is only traced, with the English text; the loop goes on with the next
            // storage.
            if (deleter.deleteBackup(orphan.id, entry.fullpath, silent) != TDeleteBackupClass::Done)
                Trace(QStringLiteral("DeleteOrphanBackups: backup_id=") + QString::number(orphan.id) +
                      QStringLiteral(", location=\"") + entry.fullpath + QStringLiteral("\": ") +
                      deleter.errorTextEn());
        }
    }
    if (processed > 0)
        postRefreshBackups(run, processed == 1 ? lastId : 0, true);
}

} // namespace tb
