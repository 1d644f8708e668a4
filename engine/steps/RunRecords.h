#pragma once

// The records of a new backup and the quota of full backups as the run thread uses them: the
// storage layer's operations given the run's database, task, state and channel.

#include "storage/records/BackupRecord.h"
#include "storage/records/Rotation.h"
#include "storage/transfer/TransferChannel.h"

namespace tb {

class TBSThread;

// The run's side of the transfer and the records: run-log lines in both languages (the English
// one when the run keeps an English log), the status lines, the cancel flag, the shared value
// "isShuttingDown".
TransferChannel runChannel(TBSThread& run);
// The run as the records see it; its references point into the run's state.
RecordsRun recordsRun(TBSThread& run);

// The run's part of the facts of its Backups row: task, this type, Log row, naming moment, the
// task's SourceData, data size and file count from the run state.
BackupFacts runBackupFacts(TBSThread& run);

// The records and the quota for a run (see storage/records).
bool RecordBackupStorages(TBSThread& run, const QString& storedStorages, const BackupFacts& facts,
                          const TMassSourceFile& files);
bool RecordBackupStorage(TBSThread& run, const TStoragePath& reached, const BackupFacts& facts,
                         const TMassSourceFile& files);
void RotateFullBackups(TBSThread& run, const DeletionServices& services = {});
void DeleteOrphanBackups(TBSThread& run, int taskId, const DeletionServices& services = {});

} // namespace tb
