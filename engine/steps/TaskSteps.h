#pragma once

#include "codec/StoragePaths.h"
#include "engine/RunSteps.h"
#include "engine/scan/BackupType.h"
#include "engine/scan/Scanner.h"

#include <QString>

#include <memory>

namespace tb {

class TBSThread;
class TFTP;

// What the steps of one run hand on to each other besides the thread's own run state.
struct RunContext {
    TypeChoice choice;   // this run's type, reason and reference list
    ScanResult scan;     // the selected files
    QString backupName;  // from the naming template and the naming moment; empty for a synchronisation
    // Sources of a backup that were unavailable (not mounted, or emptied while the task's full
    // backups hold objects of them): no old full backup is removed by this run.
    QStringList unavailableSources;
    // Set by the preparation for the build.
    TMassStoragePaths storages; // decoded with date variables
    QStringList absentMounts;   // per storage: the mount point of an absent disk, else ""
    enum class Rotation {
        None,       // nothing to remove, or removed already (no room for both)
        AfterRecord, // the new backup is built and recorded first
        BeforeName,  // the new backup takes the name of one that goes: removed before the rename
    } rotation = Rotation::None;
    // The connection to the server of FTP sources while the scan uses it; whatever is still open
    // at the end of the run is closed by the release step.
    std::shared_ptr<TFTP> ftpSession;
};

// Step 7: decides this run's type (and reads the reference list).
StepResult chooseTypeStep(TBSThread& run, RunContext& context);
// Step 8: logs the type, names the backup, scans the sources and reports what was found; ends
// the run early when nothing is to be stored.
StepResult scanStep(TBSThread& run, RunContext& context);

// Step 9: what can fail the build is checked before anything old is removed (storage 1 can be
// used and its disk is there, the backup's name is free there, the storages' disks, the temporary
// folder), leftovers of killed runs go, and the quota of full backups is applied: at once when
// storage 1 has no room for the new backup next to the old ones, else once the new backup is
// recorded (or, when it replaces one of the same name, just before it takes that name).
StepResult prepareStep(TBSThread& run, RunContext& context);
// Step 10: builds the backup (folder copy or archive), places it in every storage and records
// each storage it reached in the Backups row.
StepResult buildAndCopyStep(TBSThread& run, RunContext& context);
// Step 19: closes the FTP session the run still holds and forgets the network paths it connected.
void releaseStep(TBSThread& run, RunContext& context);

// The run steps of the program, each run with a context of its own.
RunSteps makeRunSteps();

} // namespace tb
