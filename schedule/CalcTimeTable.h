#pragma once

#include "codec/TimeTable.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace tb {

class Database;

// Periods a time table is kept ahead: days, weeks or months by the schedule's type.
inline constexpr int timeTableHorizon = 5;

// The local date-time of a wall-clock time on `day`. A time skipped by a clock change (02:30 on
// the night the clocks go forward) becomes the instant just after the change (03:30).
QDateTime localMoment(const QDate& day, const QTime& time);

// Brings `table` up to date with the schedule code `raspisCode` as of `now`.
// Recalculate (extend false): entries later than now are dropped and the periods from today on
// are generated again; today's start, device and shutdown entries are kept with their "started"
// marks. Extend: only periods after the last stored day are added.
// An empty code leaves the table alone. On failure the table is unchanged and ZKError is thrown
// with the context "raspisCode=\"" code "\"". Takes the busy mark.
void CalcTimeTable(TMassTimeTable& table, const QString& raspisCode, int horizon = timeTableHorizon,
                   bool extend = false, const QDateTime& now = QDateTime::currentDateTime());
// The same for a caller that already holds the busy mark.
void CalcTimeTableMarked(TMassTimeTable& table, const QString& raspisCode, int horizon, bool extend,
                         const QDateTime& now);

// Stores `table` as the `TimeTable` column of task `taskId`.
void SaveTimeTable(Database& db, int taskId, const TMassTimeTable& table);

// Reads task `taskId`, calculates its table and stores it (also when nothing changed). A task of
// a scheduled group keeps no table of its own and is left alone, as is an unknown id.
void CalcTimeTableIfNeeded(Database& db, int taskId, bool extend,
                           const QDateTime& now = QDateTime::currentDateTime());

// How far the pass over all tables goes.
enum class TableUpkeep {
    StartUp,   // an empty table is calculated, one without a timed entry later than now extended
    KeepAhead, // besides, every table is extended to reach the horizon from now again
};

// The pass over the scheduled tasks' tables: at start-up, and while the program runs at each change
// of day and after the clock jumped (a resume), so that event schedules and tables whose runs are
// cancelled never run out. `stop` is asked after each task (the session is ending). A task whose
// stored table or code cannot be read is traced and skipped, so that one damaged row does not keep
// the others from running.
void RecalcAllTimeTables(Database& db, const std::function<bool()>& stop = {},
                         const QDateTime& now = QDateTime::currentDateTime(),
                         TableUpkeep upkeep = TableUpkeep::StartUp);

} // namespace tb
