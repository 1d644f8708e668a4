#pragma once

#include <functional>

namespace tb {

class Database;
class TBSThread;

// How a step of a run ended.
enum class StepResult {
    Done,            // go on with the next step
    Failed,          // the run failed: straight to the end steps
    NothingToBackUp, // the scan found nothing to store: go on with the program after the run
};

// The outcome of a group run, handed to the group's notifications.
struct GroupOutcome {
    bool errors = false;
    bool warnings = false;
    bool cancelled = false; // the group's last task was cancelled
};

// The steps of a run that other parts of the engine provide: the decision on the backup type,
// the scan, the build and copy, the synchronisation, the notifications and the clean-up of old
// backups. A step that is not provided is reported in the run log as not
// available; a run that needs it fails (or, for notifications and the after-run action, ends
// with errors), never pretending success.
struct RunSteps {
    // Step 4: publish the task's after-run action in status lines 15 and 21.
    std::function<void(TBSThread&)> setActionAfterTask;
    // Step 7: this run's backup type and the reference file list.
    std::function<StepResult(TBSThread&)> chooseType;
    // Step 8 (the source list is not empty): log the type, scan the sources, analyse changes.
    std::function<StepResult(TBSThread&)> scan;
    // Step 9: quota of full backups, archive options.
    std::function<StepResult(TBSThread&)> prepare;
    // Step 10: the synchronisation (type 4), or building the backup and copying it to the storages.
    std::function<StepResult(TBSThread&)> synchronise;
    std::function<StepResult(TBSThread&)> buildAndCopy;
    // Step 16 and the group's end: notifications. Not called for a cancelled task.
    std::function<void(TBSThread&)> notifyTask;
    std::function<void(TBSThread&, const GroupOutcome&)> notifyGroup;
    // Step 19: disconnect network paths and close sessions opened by the run.
    std::function<void(TBSThread&)> release;
    // After the run: removal of backups whose full backup is gone.
    std::function<void(TBSThread&, int taskId)> deleteOrphanBackups;
    // After the run of a scheduled task or group: its time table is extended (the scheduler's
    // calculation, on the run's connection).
    std::function<void(Database& db, int id)> extendTimeTable;
};

} // namespace tb
