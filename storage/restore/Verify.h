#pragma once

// Verification of a backup without writing anything where the backup or its sources are: every
// entry of every volume of an archive is read with its CRC (and AES authentication code) checked,
// and every entry of a plain copy is compared with its recorded size and modification time, on
// request also byte for byte with its source where the source has not changed since.

#include "storage/restore/BackupContent.h"
#include "storage/restore/JobControl.h"
#include "storage/restore/StorageAccess.h"
#include "storage/transfer/TransferChannel.h"

#include <functional>
#include <memory>

namespace tb {

class Database;

struct VerifyRequest {
    std::shared_ptr<const BackupContent> backup;
    // Setting TempFolder. An archive's entries are decoded into a private folder made in it, each
    // file removed as soon as it was checked (the archive reader always writes what it decodes).
    QString tempFolder;
    // Plain copies: also compare the bytes with every source file whose size and modification time
    // are still the recorded ones.
    bool compareWithSources = false;
    FtpStorageOpener ftpStorage;
    // Whole percent of the bytes to check.
    std::function<void(int percent)> progress;
};

struct VerifyResult {
    enum class Outcome {
        Sound,   // everything checked and found as recorded
        Damaged, // at least one problem (each one is an "Error: " line)
        Cancelled,
    };
    Outcome outcome = Outcome::Sound;
    qint64 checked = 0; // files checked
    qint64 problems = 0;
    qint64 compared = 0; // files compared with their sources
    // The closing line (without its "Error: " tag): "[1953]" or "[1954]" with the counts.
    LogText summary;
};

// A verification: cancel() (from any thread) stops it between files and an archive at once.
class VerifyJob : public JobControl {
public:
    VerifyJob(VerifyRequest request, TransferChannel channel);
    ~VerifyJob();

    // Checks the backup; "Error: " lines name every problem, the last line sums up.
    VerifyResult run();

private:
    void problem(const LogText& text);
    void verifyArchive(StorageAccess& access);
    void verifyPlainCopy(StorageAccess& access);

    VerifyRequest m_request;
    VerifyResult m_result;
};

// The step a run calls after the copy when the task asks for verification: verifies backup
// `backupId` in its first storage with the run's channel (its log lines are the run's, a problem is
// an "Error: " line of the run). True when the backup is sound (or the run was cancelled meanwhile).
bool verifyRecordedBackup(Database& db, int backupId, const TransferChannel& channel,
                          const QString& tempFolder);

} // namespace tb
