#pragma once

#include "engine/RunSteps.h"
#include "engine/scan/BackupType.h"
#include "engine/scan/Scanner.h"

#include <QString>

#include <memory>

namespace tb {

class TBSThread;

// What the steps of one run hand on to each other besides the thread's own run state.
struct RunContext {
    TypeChoice choice;   // this run's type, reason and reference list
    ScanResult scan;     // the selected files
    QString backupName;  // from the naming template and the naming moment; empty for a synchronisation
};

// Step 7: decides this run's type (and reads the reference list).
StepResult chooseTypeStep(TBSThread& run, RunContext& context);
// Step 8: logs the type, names the backup, scans the sources and reports what was found; ends
// the run early when nothing is to be stored.
StepResult scanStep(TBSThread& run, RunContext& context);

// Step 9: the quota of full backups before a new full one.
StepResult prepareStep(TBSThread& run, RunContext& context);
// Step 10: builds the backup (folder copy or archive), places it in every storage and records
// each storage it reached in the Backups row.
StepResult buildAndCopyStep(TBSThread& run, RunContext& context);

// The run steps of the program, each run with a context of its own.
RunSteps makeRunSteps();

} // namespace tb
