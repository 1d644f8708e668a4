#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

namespace tb {

// One computed start of a task's schedule: a run moment (timed) or a day on which an event may
// start the task (untimed).
struct TTimeTable {
    QDateTime dt;                  // timed: the run moment; untimed: the day at 00:00 (local time)
    int weekday = 0;               // ISO weekday of dt, 1 = Monday to 7 = Sunday
    bool isTimed = false;          // event kinds 2 and 3 and the once-only moment
    int evType = 0;                // event kind 1 to 5
    QString TimeCodePart_notTimed; // untimed: the whole time code entry; timed: empty
    bool started = false;          // the run for this entry has been started
    bool MayBeExpired = false;     // timed entries: a moment that passes unstarted is missed

    bool operator==(const TTimeTable&) const = default;
};
using TMassTimeTable = QVector<TTimeTable>;

// The text form: per entry seven lines "dt=", "weekday=", "isTimed=", "evType=",
// "TimeCodePart_notTimed=", "started=", "MayBeExpired=", entries separated by one empty line.
// dt is a day number written with the current locale's decimal separator. Throws ZKError (context
// "PackTimeTable: length(mass)=" + count) for a time code holding a line break.
QStringList PackTimeTable(const TMassTimeTable& mass);
// The lines above, each ended by CR LF.
QString PackTimeTableText(const TMassTimeTable& mass);

// Reads the text form: entries are taken while a line begins with "dt="; lines are read by
// position (the key lengths are cut off, the keys not compared); "." and "," are both accepted in
// dt. A text that does not begin with "dt=" gives an empty table. A missing line or a malformed
// number throws ZKError with the context "ParseTimeTable: st=" + the text.
TMassTimeTable ParseTimeTableText(const QString& text);

// The column value: the text form compressed as a zlib stream (level 6); an empty table is an
// empty value.
QByteArray TimeTableColumn(const TMassTimeTable& mass);
// Reads a column value; an empty value is an empty table. A damaged stream throws ZKError.
TMassTimeTable ParseTimeTable(const QByteArray& column);

// The process-wide busy mark of the time-table calculation. It guards the shared day time lists
// and every read-modify-write of a task's stored time table, so the main thread and the run
// thread never overwrite each other's changes (a lost "started" mark would run a task twice).
class TimeTableBusyMark {
public:
    // Takes the mark, waiting in 10 ms steps while another holder has it; on the thread of the
    // application object, events keep being handled meanwhile. Not re-entrant.
    TimeTableBusyMark();
    ~TimeTableBusyMark();
    TimeTableBusyMark(const TimeTableBusyMark&) = delete;
    TimeTableBusyMark& operator=(const TimeTableBusyMark&) = delete;

    static bool isBusy();
};

} // namespace tb
