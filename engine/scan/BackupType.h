#pragma once

#include "codec/SourceFile.h"
#include "engine/scan/Scanner.h"

#include <QString>
#include <QVariant>

namespace tb {

class Database;

// Backup type codes.
enum BackupTypeCode : int { FullBackup = 1, DifferentialBackup = 2, IncrementalBackup = 3, Synchronisation = 4 };

// Display name of a type ("[969]..." to "[972]..."), untranslated.
QString backupTypeName(int type);

// The task columns the decision reads.
struct TypeTask {
    int id = 0;
    int configuredType = FullBackup; // Tasks.BackupType
    QVariant quotaFull;              // Tasks.QuotaFull: null means no limit
    QVariant quotaSmall;             // Tasks.QuotaSmall: null counts as 0
    bool doArchive = false;
    QString sourceData;
};

// This run's type and what the later steps need from the earlier backups.
struct TypeChoice {
    int thisType = 0;
    QString reason;          // why a full copy is forced ("[N]text", untranslated), or empty
    QString failure;         // "[N]text" of an error that fails the run (synchronisation checks)
    TMassSourceFile reference; // differential and incremental runs: the files already backed up
    // Full tasks: the latest full backup, for the unchanged test.
    int previousFullId = 0;
    qint64 previousFullDataSize = -1;
    qint64 previousFullFiles = -1;
};

// Decides the type of this run of `task` from its backups (`needCreateFull`: the start asked for a
// full copy). Reads the reference list when the run is differential or incremental.
TypeChoice chooseBackupType(Database& db, const TypeTask& task, bool needCreateFull);

// The files already backed up for a `type` run: the latest full backup's list, for incremental
// runs updated by every incremental backup made on it since (a later record of a path replaces
// the earlier one).
TMassSourceFile loadReferenceList(Database& db, int taskId, int type);

// Whether a full task's sources are exactly as its latest full backup holds them: same total
// bytes and count as that backup, and every entry with the same kind, path, written time and size.
bool unchangedSinceFull(Database& db, const TypeChoice& choice, const ScanResult& scan);

// The file list stored with a backup (its FilesOK column, compressed); empty when there is none.
TMassSourceFile backupFileList(Database& db, int backupId);

} // namespace tb
