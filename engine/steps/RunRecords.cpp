/*
 * Adapts the run thread to the storage layer's record operations. runChannel connects log,
 * English-log, status, cancel and shutdown callbacks to the run. recordsRun bundles the run's
 * database, task, backup id, stored storages and that channel into a RecordsRun. The four wrappers
 * build a new RecordsRun on each call and forward to the storage-layer overloads of the same name.
 */
#include "engine/steps/RunRecords.h"

#include "engine/BSThread.h"
#include "engine/StatusChannel.h"

namespace tb {

TransferChannel runChannel(TBSThread& run)
{
    TransferChannel channel;
    // The callbacks capture the run by reference, so the channel must not outlive the run.
    channel.log = [&run](const QString& line) { run.AddTimedLog(line); };
    // Without an English log, logEn stays unset.
    if (run.englishLog())
        channel.logEn = [&run](const QString& line) { run.AddTimedLogEn(line); };
    channel.status = [](int line, const QString& text) { SetStatusLine(line, text); };
    channel.cancelled = [&run] { return run.checkCancel(); };
    // Shutdown is read from the shared global value on each call, not cached.
    channel.shuttingDown = [] { return GetGlobalValue(QStringLiteral("isShuttingDown")) == u"1"; };
    return channel;
}

RecordsRun recordsRun(TBSThread& run)
{
    RunState& state = run.state();
    RecordsRun r{run.db(), run.taskId(), state.thisType, run.taskValue(QStringLiteral("QuotaFull")),
                 state.backupId, state.storedStorages, runChannel(run), {}};
    r.instruct = [](const QString& instruction) { AddInstruction(instruction, 3, 10); };
    return r;
}

BackupFacts runBackupFacts(TBSThread& run)
{
    BackupFacts facts;
    const RunState& state = run.state();
    facts.taskId = run.taskId();
    facts.type = state.thisType;
    facts.logId = state.logId;
    facts.created = state.namingMoment;
    facts.sourceData = run.taskValue(QStringLiteral("SourceData")).toString();
    facts.dataSize = state.dataSize;
    facts.filesCount = state.filesCount;
    return facts;
}

bool RecordBackupStorages(TBSThread& run, const QString& storedStorages, const BackupFacts& facts,
                          const TMassSourceFile& files)
{
    RecordsRun records = recordsRun(run);
    // A new RecordsRun is built per call, so each call uses the run's current database, task and
    // channel.
    return RecordBackupStorages(records, storedStorages, facts, files);
}

bool RecordBackupStorage(TBSThread& run, const TStoragePath& reached, const BackupFacts& facts,
                         const TMassSourceFile& files)
{
    RecordsRun records = recordsRun(run);
    return RecordBackupStorage(records, reached, facts, files);
}

void RotateFullBackups(TBSThread& run, const DeletionServices& services)
{
    RecordsRun records = recordsRun(run);
    RotateFullBackups(records, services);
}

void DeleteOrphanBackups(TBSThread& run, int taskId, const DeletionServices& services)
{
    RecordsRun records = recordsRun(run);
    // Only the task id is replaced, so backups of another task are handled with this run's
    // database and channel.
    records.taskId = taskId;
    DeleteOrphanBackups(records, services);
}

} // namespace tb
