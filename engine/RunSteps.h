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

// The result of a run (or a group run) as its notifications see it: fixed before they are sent,
// so that a notification that fails does not change it.
struct NotifyOutcome {
    bool errors = false;
    bool warnings = false;
    bool cancelled = false; // the group's last task was cancelled
};

// Whether a notification of type `type` is due for a result: 1 always, 2 with errors, 3 with
// errors or warnings, any other value never.
inline bool notifyDecision(int type, bool errors, bool warnings)
{
    return type == 1 || (type == 2 && errors) || (type == 3 && (errors || warnings));
}

// The steps of a run that other parts of the engine provide: the decision on the backup type,
// the scan, the build and copy, the synchronisation, the notifications and the clean-up of old
// backups. A step that is not provided is reported in the run log as not available; a run that
// needs it fails, never pretending success. Notifications that are due but not provided leave an
// "Error: " line without changing the run's result (it was fixed before them).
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
    std::function<void(TBSThread&, const NotifyOutcome&)> notifyTask;
    std::function<void(TBSThread&, const NotifyOutcome&)> notifyGroup;
    // Step 19: disconnect network paths and close sessions opened by the run.
    std::function<void(TBSThread&)> release;
    // After the run: removal of backups whose full backup is gone.
    std::function<void(TBSThread&, int taskId)> deleteOrphanBackups;
    // After the run of a scheduled task or group: its time table is extended (the scheduler's
    // calculation, on the run's connection).
    std::function<void(Database& db, int id)> extendTimeTable;
};

} // namespace tb
