#pragma once

#include "storage/transfer/TransferChannel.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace tb {

class Database;

// What the records of a new backup and the quota of full backups need from the run that makes
// them: its database connection, task and type, the state the records keep up to date, and the
// run's channel (run-log lines in both languages, status lines, the cancel flag).
struct RecordsRun {
    Database& db;
    int taskId = 0;
    int thisType = 1;   // this run's backup type: 1 full, 2 differential, 3 incremental
    QVariant quotaFull; // the task's QuotaFull (NULL: no quota)
    int& backupId;      // the run's Backups row, 0 until the first storage is recorded
    QString& storedStorages; // the packed list of the storages the backup reached so far
    TransferChannel channel;
    // Posts an instruction for the main window, valid from 3 to 10 seconds on.
    std::function<void(const QString& instruction)> instruct;

    bool cancelled() const { return channel.isCancelled(); }
};

} // namespace tb
