#pragma once

// The layout of the run status block that the run thread writes and the main window reads: one
// value per line, the run log from line 31 on.

namespace tb {

// Line numbers of the run status block.
namespace statusLine {
enum : int {
    WholeBlock = -2,   // SetStatusLine: replace the whole text
    Append = -1,       // SetStatusLine: append a run-log line
    TaskId = 0,
    State = 1,         // "STARTED" / "ENDED"
    Title = 2,
    Caption = 3,
    Detail = 4,
    Percent = 5,
    LogId = 6,
    GroupId = 7,
    GroupLogId = 8,
    BackupId = 9,
    StartTime = 10,
    GroupStartTime = 11,
    TaskStatus = 12,
    GroupStatus = 13,
    ThisBackupType = 14,
    ActionAfterTask = 15,
    Cancelled = 16,
    TaskNotification = 17,
    GroupNotification = 18,
    Suspended = 19,
    GroupLogBase64 = 20,
    ActionCaption = 21,
    StartWay = 22,
    FirstLogLine = 31,
};
} // namespace statusLine

} // namespace tb
