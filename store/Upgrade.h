#pragma once

#include <QDir>
#include <QString>

#include <optional>

namespace tb {

class Database;
class Settings;

// What the upgrades need besides the database.
struct UpgradeEnvironment {
    QString dataFolder;                         // obsolete files of older versions are removed here
    QString systemTempFolder = QDir::tempPath(); // the default temporary folder lives below it
};

// Start-up step Init(7): reads `DBVer` and brings the schema from "1.0", "1.1" or "1.2" to "1.3"
// step by step, writing `DBVer` after each step. Each step runs in one transaction: a step that
// fails leaves the database as it was before it (with the last version written), so the next start
// runs it again from its beginning. Throws ZKError "DM.UpdateDBVerIfNeeded: Error reading DBVer
// from INI" when the value is missing or empty, and ZKError for a version this program does not
// know (such as a newer one) or a failed step, with the critical-error context set.
// Then adds the columns this program keeps beyond the versioned schema (Backups.StorageVolumes,
// Tasks.VerifyAfterRun, Tasks.SMTPSecurity, Tasks.ConfirmedEmptySources) where they are missing.
void UpdateDBVerIfNeeded(Database& db, Settings& settings, const UpgradeEnvironment& environment);

// Recomputes `BackupsCountFull` and `BackupsCountSmall` of one task, or of every task: full tasks
// count their full backups; differential and incremental tasks also count their backups of their
// own type made after the last full backup (all of them when there is none); synchronisation tasks
// and groups stay unchanged. Only changed rows are written.
void UpdateBackupsCount(Database& db, std::optional<int> taskId = std::nullopt);

// Referential rules kept by the program (the database has no constraints).
// Deletes a task's `Log` and `Backups` rows and then the task row, all or nothing.
void DeleteTaskRecords(Database& db, int taskId);
// "UPDATE Log SET backup_id=NULL WHERE backup_id NOT IN (select id from backups)"
void ClearLogBackupIdsOfDeletedBackups(Database& db);
// The same for `Backups.log_id` after log rows were deleted.
void ClearBackupLogIdsOfDeletedLogs(Database& db);

// Text conversions of the upgrade steps, exposed for tests.
struct ConvertedSourceData {
    QString text;
    std::optional<bool> needStorePath; // the value of a dropped "NeedStorePath" line
};
// Step 1.0 -> 1.1: drops "NeedStorePath" lines, prefixes "FTPAddress=" lines with "accessParam=",
// adds "NeedCreateThisFolder=1" after each folder's "objectType" line and an empty access line after
// "SourceData_Type=1". The result's lines end with CR LF.
ConvertedSourceData convertSourceDataFrom10(const QString& text);
// Step 1.1 -> 1.2: "|" becomes "#" in every line beginning with "accessParam=" (storage and source
// lists); everything else stays byte for byte.
QString convertAccessSeparators(const QString& text);

} // namespace tb
