#pragma once

#include "storage/records/DeleteBackup.h"
#include "storage/records/RecordsRun.h"

namespace tb {

// The quota of full backups, before a new full backup is built or once it is recorded. Does nothing unless
// this run's type is 1 and the task's QuotaFull is set. When the task has at least QuotaFull full
// backups, logs "[696]" and deletes the oldest ones so that the new backup makes QuotaFull, each at
// every storage and then, once its row is gone, the differential and incremental backups built on
// it, oldest first; a full backup that stays listed (a storage out of reach) keeps its dependants.
// Stops when the run is cancelled. Posts "RefreshBackups" when something was deleted and clears
// Log.backup_id of deleted backups. Failures are logged and never fail the run.
void RotateFullBackups(RecordsRun& run, const DeletionServices& services = {});

// The full backups RotateFullBackups would delete now, oldest first: none unless this run makes a
// full backup, the quota is set and the task has at least QuotaFull full backups besides the run's
// own (a backup the run has already recorded is never counted or deleted). Throws on database
// failures.
QVector<int> FullBackupsOverQuota(const RecordsRun& run);
// Every storage location of those full backups and of the backups built on them.
QStringList LocationsRemovedWith(const RecordsRun& run, const QVector<int>& fulls);
// Every storage location of the task's backups. Throws on database failures.
QStringList RecordedLocations(const RecordsRun& run);

// The old-backup deletion of the rotation: deletes the backup `backupId` at every storage of its
// row with the run-log lines ("[732]"/"[733]" for differential and incremental backups, then per
// storage the caption and the location) and logs what did not succeed. True when the row is gone.
bool DeleteOldBackup(RecordsRun& run, int backupId, TDeleteBackupClass& deleter);

// After a run that was not cancelled: deletes, silently and at every storage, the differential and
// incremental backups of `taskId` whose full backup no longer exists; posts "RefreshBackups" when
// at least one storage entry was processed. What cannot be deleted now stays listed (traced) and is
// tried again after the next run.
void DeleteOrphanBackups(RecordsRun& run, const DeletionServices& services = {});

} // namespace tb
