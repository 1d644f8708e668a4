#pragma once

#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace tb {
class Database;
}

namespace tb::ui {

// One row of the task tree: a task or a group of tasks, as read from `Tasks`.
struct TaskNode {
    int id = 0;
    int parentId = -1; // -1 at the top level
    int taskType = 1;  // 0 group, 1 task
    int sort = 0;      // position among its siblings, from 1
    bool isScheduled = false;
    QString name;
    int backupType = 1; // 1 full, 2 differential, 3 incremental, 4 synchronisation
    QString raspisString;
    QString storagePaths;
    int countFull = 0;
    int countSmall = 0;
    int quotaFull = 0;  // 0: no quota
    int quotaSmall = 0;
    bool changed = false; // written back by saveMovedNodes()
    // The latest finished run (`Log.status` 1 to 3; runs going on and cancelled ones are passed
    // over): its status and start, and for errors or warnings the first such line of its log.
    int lastRunStatus = 0;
    QDateTime lastRunStart;
    QString lastRunProblem;

    bool isGroup() const { return taskType == 0; }
    bool lastRunFailed() const { return lastRunStatus == 2 || lastRunStatus == 3; }
};

// Every row of `Tasks`, in the order of the tree: top-level rows by `sort`, each group followed by
// its members by `sort` (ties: the later row first). Rows whose group is missing are left out.
QVector<TaskNode> loadTaskNodes(Database& db);

// Columns of the tree.
enum TaskColumn { NameColumn, TypeColumn, StorageColumn, CopiesColumn, ScheduleColumn, CountColumn, TaskColumnCount };
QStringList taskColumnCaptions();

// The texts of the six columns of `node`; `group` is the group a task belongs to (nullptr at the
// top level). `silverSchedule` is set when the schedule cell shows "< none >".
QStringList taskColumnTexts(const TaskNode& node, const TaskNode* group, bool* silverSchedule = nullptr);

// The hint of a row whose last run ended with errors or warnings: when it started, how it ended
// and its first error or warning line. Empty for any other row.
QString lastRunHint(const TaskNode& node);
// The background of such a row: light red for errors, light amber for warnings.
QColor lastRunTint(int status);
// `icon` drawn at `size` with a badge in its lower right corner: red for a run with errors (`status`
// 2), amber for one with warnings.
QIcon withProblemBadge(const QIcon& icon, int status, int size);

// The members of `parentId` (-1: the top level) in tree order.
QVector<int> siblingsOf(const QVector<TaskNode>& nodes, int parentId);
TaskNode* findNode(QVector<TaskNode>& nodes, int id);
const TaskNode* findNode(const QVector<TaskNode>& nodes, int id);

// Moves `id` to position `p` among the members of `newParent`: the old siblings after it close
// the gap, the new siblings from `p` on make room. Changed nodes are marked `changed`.
void moveNode(QVector<TaskNode>& nodes, int id, int newParent, int p);
// Writes `sort` and `parent_id` of every changed node in one transaction and clears the marks.
void saveMovedNodes(Database& db, QVector<TaskNode>& nodes);

// A name for a file or folder made from a task name: characters that cannot stand in a file name
// (the path separators, ":*?"<>|" and control characters) become "_", and so do blanks.
QString fileNameOfTaskName(const QString& name);
// The naming template of a copy named `newName` of a task whose template is `oldTemplate`.
QString copiedTemplate(const QString& newName, const QString& oldTemplate);

// Whether any row other than `exceptId` is called `name` (trimmed, letter case ignored).
bool taskNameExists(Database& db, const QString& name, int exceptId = 0);
// The name a copy of the task or group `name` is offered: "<name> (copy)", else "<name> (copy 2)",
// "(copy 3)", ..., the first that no task or group has.
QString freeCopyName(Database& db, const QString& name);
// Appends a copy of row `id` named `newName` at the end of its group, in one transaction; the id
// of the new row. Members of a group are not copied.
int copyTaskRow(Database& db, int id, const QString& newName);

// Removes row `id`: its runs, the row itself and its records of backups, closing the gap in its
// group, in one transaction.
void deleteTaskRow(Database& db, int id);
// How many `Backups` rows task `id` still has.
int backupRowCount(Database& db, int id);

} // namespace tb::ui
