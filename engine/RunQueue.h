#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

namespace tb {

class Database;

// One run request: one run of one task. The run queue is the text of the "Queue_buffer" block,
// so every part of the program sees the same queue.
struct TQueueBuffer {
    qint32 taskId = 0;   // always a task, never a group
    QString name;        // the task's name when the request was made
    qint32 position = 0; // 1-based place, 1..N without gaps
    qint32 groupId = 0;  // the group whose run this request belongs to; 0 for a task by itself
    QDateTime added;
    QString startInfo;   // see TStartInfo

    bool operator==(const TQueueBuffer&) const = default;
};
using TMassQueue = QVector<TQueueBuffer>;

// The start info travelling with a request into the run thread:
// "[StartType=st#NeedCreateFull=nf]" + start way text for a task by itself, and
// "[StartType=st#group_id=g#last_sort=ls#first_task=ft#last_task=lt#NeedCreateFull=nf]" + start
// way text for a task of a group run.
struct TStartInfo {
    int StartType = 0;
    bool NeedCreateFull = false;
    int group_id = 0;   // 0: a run outside any group
    int last_sort = 0;  // the largest `sort` of the group's tasks when the request was made
    int first_task = 0; // first and last task of this group run
    int last_task = 0;
    QString startWay;   // free text naming how the run was started

    bool operator==(const TStartInfo&) const = default;
};

// `StartType` of runs started by hand from the main window.
inline constexpr int startTypeByHand = 4;

// Request kinds of AddToQueue.
enum class QueueKind { Group = 0, Task = 1 };

QString taskStartInfo(int startType, bool needCreateFull, const QString& startWay);
QString groupStartInfo(int startType, int groupId, int lastSort, int firstTask, int lastTask, bool needCreateFull,
                       const QString& startWay);

// Throws ZKError (critical-error context "Parse_StartInfo: StartInfo=" + text) for a text without
// "]" or with a field that is not a number.
TStartInfo Parse_StartInfo(const QString& startInfo);

// The queue text: empty for no request, else "nTasks=N", an empty line and seven lines per
// request (task id, name, position, group id, added as a day number, start info, empty line),
// every line ended by CR LF. Line breaks inside a name or start info become blanks.
QString queueText(const TMassQueue& queue);
// Throws ZKError (context "ParseQueue: st=" + text) for a malformed text.
TMassQueue parseQueueText(const QString& text);

TMassQueue ReadQueue();
// Writes the whole queue. A queue whose text does not fit into the block is refused with
// ZKError (context "PackQueue") and the block keeps its old text.
void PackQueue(const TMassQueue& queue);
int QueueCount();
bool IsQueueEmpty();
bool IsInQueue(int taskId);
void ClearQueue();

// Queues a task (kind Task, `name` its name) or every task of a group (kind Group, in `sort`
// order). A task is busy when it is `runningTaskId` (0: no run in progress) or already queued;
// busy tasks are left out, and a group run's first and last task are the first and last of the
// tasks actually queued. The queue is changed in one step under the block's lock. Returns the
// number of requests added.
int AddToQueue(Database& db, int runningTaskId, int id, const QString& startWay, bool needCreateFull,
               int startType, QueueKind kind, const QString& name,
               const QDateTime& now = QDateTime::currentDateTime());

} // namespace tb
