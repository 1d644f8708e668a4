#pragma once

#include "engine/RunQueue.h"
#include "codec/TimeTable.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <functional>

namespace tb {

class Database;

// `StartType` of the runs the schedule starts (4 is a run by hand).
namespace startType {
enum : int { SessionStart = 1, FixedTime = 2, Periodic = 3, Device = 5, Shutdown = 6, Missed = 7 };
} // namespace startType

// A run the schedule asks for: queued at once, or after `pause` seconds as a delayed start.
struct DueStart {
    int id = 0;
    QueueKind kind = QueueKind::Task;
    QString name;
    int startType = 0;
    QString startWay;
    qint64 pause = 0;
    QDateTime moment; // the entry's moment or day; orders the starts of one pass

    bool operator==(const DueStart&) const = default;
};

// A task or group whose scheduled moments passed while the program was not running.
struct ExpiredRun {
    int id = 0;
    QString name;
    int taskType = 1;
    QDateTime latest; // its latest missed moment
};

enum class ExpiredChoice { Run, Skip, Postpone };

// What the missed-runs dialog answers: one choice per row given to it.
using ExpiredDialog = std::function<QVector<ExpiredChoice>(const QVector<ExpiredRun>&)>;

// Turns the stored time tables into runs. Its input is the `TimeTable` of every scheduled task or
// group that is not a task of a scheduled group. Entries it acts on are marked (started, or no
// longer missable when skipped) and stored under the time-table busy mark, so a table the run
// thread extends meanwhile loses nothing; each task whose marks changed gets the instruction
// "1:RefreshStarted:task_id=" id. A row whose table cannot be read is traced and left alone.
class ScheduledTrigger {
public:
    explicit ScheduledTrigger(Database& db) : m_db(db) {}

    // Timed entries not yet started whose moment lies in [since, now]: one start per task.
    QVector<DueStart> dueRuns(const QDateTime& since, const QDateTime& now);
    // Earliest moment after `now` of a timed entry not yet started; invalid when there is none.
    QDateTime nextMoment(const QDateTime& now);

    // Timed entries not started whose moment lies before `before`, by the task's `ExpiredAction`:
    // 0 skip, 1 run now, 2 (also when unset) as `dialog` chooses; "postpone" leaves them for the
    // next start. Without a dialog, choices of kind 2 are postponed.
    QVector<DueStart> missedRuns(const QDateTime& before, const QDateTime& now, const ExpiredDialog& dialog);

    // Today's events of kind 1 (session start), 4 (the device `device` was connected) or
    // 5 (the session ends). Events limited to once a day ("onlyOneTime=1") start only while
    // today's entry is not started yet.
    QVector<DueStart> events(int evType, const QDateTime& now, const QString& device = {});

private:
    struct Row {
        int id = 0;
        QString name;
        int taskType = 1;
        int expiredAction = 2;
        QByteArray table;
    };
    QVector<Row> scheduledRows();
    // Re-reads the row's table under the busy mark, lets `change` mark it and stores it when
    // `change` returns true. Returns what `change` returned.
    bool updateTable(const Row& row, const QDateTime& now, const std::function<bool(TMassTimeTable&)>& change);
    static DueStart startOf(const Row& row, int startType, const QString& startWay, qint64 pause,
                            const QDateTime& moment);

    Database& m_db;
};

} // namespace tb
