#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <QVector>

namespace tb {

// Event kinds of a time code. Kinds 2 and 3 are timed (they give run moments); the others are
// untimed events that may start a task once per schedule day.
enum EventKind : quint8 {
    evStartup = 1,   // the program was started with the session ("PKon", "onlyOneTime")
    evFixedTime = 2, // "time=HH:MM"
    evPeriodic = 3,  // ["timestart=HH:MM#timeend=HH:MM#"] "interval=" n ("m" | "h")
    evDevice = 4,    // "DeviceInsertOn", "pauseAfterInsert", "onlyOneTime"
    evShutdown = 5,  // "PKoff", "onlyOneTime"
};

inline bool isTimedKind(int evType) { return evType == evFixedTime || evType == evPeriodic; }

// One element of a schedule: its kind and the kind's fields in key-value form.
struct TTimeCode {
    quint8 evType = 0;
    QString part;

    bool operator==(const TTimeCode&) const = default;
};
using TMassTimeCode = QVector<TTimeCode>;

// The text of one entry: "evType=" digit " " part.
QString timeCodeEntry(const TTimeCode& code);
// Reads one entry: the digit at position 8 and the part from position 10 (1-based). Throws ZKError
// when the entry is not of that form or its kind is not 1 to 5.
TTimeCode parseTimeCodeEntry(const QString& entry);
// Entries of a list joined by ";" (one trailing ";" is accepted). An empty list gives none.
TMassTimeCode parseTimeCodeList(const QString& list);
// Joins the entries with ";", sorted by kind and then by part, the order the schedule editor keeps.
QString packTimeCodeList(TMassTimeCode codes);

// Minutes of the day of an "HH:MM" field; throws ZKError when malformed or out of range.
int minutesOfDay(const QString& hhmm);
// Length in minutes of an interval field ("30m", "2h"); throws ZKError when it is not a positive
// number followed by "m" or "h".
int intervalMinutes(const QString& interval);

// Schedule types of the `RaspisCode` column.
enum ScheduleType : int { stNone = 0, stOnce = 1, stEveryNDays = 2, stWeekly = 3, stMonthly = 4 };

// Weekdays (ISO digits 1 to 7 joined by ",") that share one time code list.
struct WeekGroup {
    QString weekdays;
    QString timeCodes;

    bool operator==(const WeekGroup&) const = default;
};

// A schedule code in parts. Only the fields of its type are used.
struct ScheduleCode {
    int type = stNone;
    QDate day;                 // once
    QTime time;                // once
    int n = 1;                 // period length: days, weeks or months
    QString timeCodes;         // every N days, monthly
    QVector<WeekGroup> groups; // weekly, in the order of their first weekday
    QVector<int> monthDays;    // monthly: ascending day numbers 1 to 31
    bool lastDay = false;      // monthly: the last day of every month

    bool operator==(const ScheduleCode&) const = default;
};

// The column text of a schedule; the empty text for no schedule.
QString makeRaspisCode(const ScheduleCode& code);
// Reads a column text. The empty text gives type stNone. Throws ZKError (with the critical-error
// context set) when the text is malformed, including a period length below 1.
ScheduleCode parseRaspisCode(const QString& raspisCode);

// The month-day list as written in the code: "1,15,last".
QString monthDayList(const ScheduleCode& code);

// Weekly groups built from one time code list per weekday (index 0 = Monday): weekdays with equal
// non-empty lists share a group; groups follow the order of their first weekday.
QVector<WeekGroup> groupWeekdays(const QVector<QString>& listPerWeekday);

} // namespace tb
