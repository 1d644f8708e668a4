#pragma once

#include "schedule/ScheduleCode.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <array>

namespace tb {

// What the schedule editor edits. Every type keeps its own fields, so switching the type back and
// forth in the editor loses nothing; only the chosen type enters the code.
struct ScheduleEditorState {
    int type = stEveryNDays;
    // once
    QDate day;
    QTime time = QTime(20, 0);
    // every N days
    int nDays = 1;
    QString dayList;
    // every N weeks; index 0 = Monday
    int nWeeks = 1;
    std::array<bool, 7> weekdayOn = {true, true, true, true, true, false, false};
    std::array<QString, 7> weekdayLists;
    // every N months
    int nMonths = 1;
    std::array<bool, 32> monthDayOn = {false, true}; // index = day of the month; 0 unused
    bool lastDay = false;
    QString monthList;

    bool operator==(const ScheduleEditorState&) const = default;
};

// Limits of the editor's period lengths (days, weeks, months).
inline constexpr int minSchedulePeriod = 1;
inline constexpr int maxSchedulePeriod = 1000;

// The untranslated caption of a weekday, index 0 = Monday ("[339]Понедельник" ...).
QString weekdayCaption(int index);

// The state a new schedule starts from: every day at no time yet, the once date `today` at 20:00.
ScheduleEditorState defaultScheduleState(const QDate& today);

// The state of an existing code: the defaults with the fields of the code's type filled in. A
// weekly code ticks exactly its groups' weekdays, each with its group's list. Throws ZKError (with
// the critical-error context set) for a malformed code; an empty code gives the defaults.
ScheduleEditorState scheduleStateFromCode(const QString& raspisCode, const QDate& today);

// The first reason, translated, why the state cannot be saved at `now` (a past once-only moment,
// a missing time list, no weekday or month day chosen, a ticked weekday without times); empty
// when it can.
QString scheduleStateProblem(const ScheduleEditorState& state, const QDateTime& now);

// The schedule code of the chosen type: ticked weekdays with equal lists share one group, the
// month days ascend with "last" at the end.
ScheduleCode scheduleCodeOf(const ScheduleEditorState& state);
QString buildRaspisCode(const ScheduleEditorState& state);

// The fields of one time code as its dialog shows them. Only the fields of its kind are used.
struct TimeCodeFields {
    int pause = 0;            // kinds 1, 4, 5: seconds before the run
    bool onlyOnce = true;     // kinds 1, 4, 5: only the first event of the day
    QTime time = QTime(0, 0); // kind 2
    int interval = 1;         // kind 3
    bool hours = true;        // kind 3: the interval counts hours, else minutes
    bool window = false;      // kind 3: only between `from` and `to`
    QTime from = QTime(0, 0);
    QTime to = QTime(23, 0);
    QString device; // kind 4: the drive name as typed

    bool operator==(const TimeCodeFields&) const = default;
};

struct PauseLimits {
    int min = 0;
    int max = 1000;
    int initial = 0;
};
// Pause limits of kinds 1 (5 to 1000, 15), 4 (1 to 1000, 3) and 5 (0 to 1000, 0).
PauseLimits pauseLimits(int evType);
inline constexpr int maxTimeCodeInterval = 1000;

// The fields of a new time code of a kind.
TimeCodeFields defaultTimeCodeFields(int evType);
// The fields of an existing part text; fields it lacks or holds malformed keep their defaults,
// and pauses are kept inside their limits.
TimeCodeFields timeCodeFieldsOf(int evType, const QString& part);
// The first reason, translated, why the fields cannot be saved (a window that ends before it
// starts, an empty drive name, a drive name with characters that would break the code); empty
// when they can.
QString timeCodeProblem(int evType, const TimeCodeFields& fields);
// The part text of the fields.
QString timeCodePart(int evType, const TimeCodeFields& fields);

} // namespace tb
