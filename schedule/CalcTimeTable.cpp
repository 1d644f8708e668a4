/*
 * Builds a task's time table (its future run moments plus untimed start, device and shutdown
 * events) from its schedule code, and reads, recalculates and stores such tables in the Tasks
 * table. CalcTimeTableMarked trims or measures a copy of the stored table and parses the code. It
 * then hands a Calculation bound to that copy to the function for the schedule type. That function
 * expands time code lists into the shared DayTimeLists, counts the periods the table already
 * covers from today, and feeds each further day to generateDay up to the horizon. Finally it drops
 * today's untimed events that the schedule no longer names.
 */
#include "schedule/CalcTimeTable.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "codec/KeyValue.h"
#include "schedule/DayTimeList.h"
#include "schedule/ScheduleCode.h"
#include "store/Database.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QThread>

#include <array>
#include <atomic>

namespace tb {

namespace {


// The day time lists shared by all calculations; used only while the busy mark is held.
struct SharedLists {
    DayTimeList day;
    // One list per weekday group of a weekly schedule; calcWeekly throws before a group beyond
    // these 7 could be indexed.
    std::array<DayTimeList, 7> groups;
};
SharedLists& shared()
{
    // Each DayTimeList holds 1540 items in fixed storage, so the lists live in static storage
    // instead of on a calculation's stack.
    static SharedLists lists;
    return lists;
}

// What identifies an untimed event of a day: its kind, and for a device event also the device,
// so that two devices of one schedule keep their own entries and "started" marks.
QString eventKey(const QString& entry)
{
    // The first 8 characters name the kind, e.g. "evType=4"; mid(9) also skips the one character
    // after it before the device is looked up.
    const QString kind = entry.left(8);
    if (kind == QStringLiteral("evType=4"))
        return kind + u' ' + getVal(entry.mid(9), QStringLiteral("DeviceInsertOn"));
    return kind;
}

QStringList untimedKeys(const DayTimeList& list)
{
    QStringList keys;
    for (const DayTimeItem& item : list)
        if (!item.isTimed)
            keys.push_back(eventKey(item.entry));
    return keys;
}

class Calculation {
public:
    Calculation(TMassTimeTable& table, const QDateTime& now, const QDate& lastDate)
        : m_table(table), m_now(now), m_today(now.date()), m_lastDate(lastDate)
    {
    }

    // Appends the entries of day `d` from `list`. Days the table already covers are skipped.
    void generateDay(const QDate& d, const DayTimeList& list)
    {
        // In extend mode lastDate is the last stored day, so days already in the table are not
        // generated twice; in recalculate mode it is invalid and every day passes.
        if (m_lastDate.isValid() && d <= m_lastDate)
            return;
        // Past days of a first period get no untimed events, and their timed moments fail the
        // check against now below.
        if (d >= m_today) {
            for (const DayTimeItem& item : list) {
                if (item.isTimed || replaceTodaysEvent(item.entry, d))
                    continue;
                TTimeTable e;
                e.dt = localMoment(d, QTime(0, 0));
                e.weekday = d.dayOfWeek();
                e.isTimed = false;
                e.evType = item.evType;
                e.TimeCodePart_notTimed = item.entry;
                m_table.push_back(e);
            }
        }
        for (const DayTimeItem& item : list) {
            if (!item.isTimed)
                continue;
            // Minute 510 becomes 08:30; localMoment turns a time skipped by a clock change into a
            // valid later moment.
            const QDateTime moment = localMoment(d, QTime(item.minute / 60, item.minute % 60));
            if (moment > m_now)
                appendMoment(moment, item.evType);
        }
    }

    void appendMoment(const QDateTime& moment, int evType)
    {
        TTimeTable e;
        e.dt = moment;
        e.weekday = moment.date().dayOfWeek();
        e.isTimed = true;
        e.evType = evType;
        e.MayBeExpired = true;
        m_table.push_back(e);
    }

    // Today's entry of the same event takes the new entry text and keeps its "started" mark
    // instead of a second entry being added.
    bool replaceTodaysEvent(const QString& entry, const QDate& d)
    {
        // In recalculate mode only today can still hold untimed entries, since untimed entries sit
        // at midnight and every entry later than now was trimmed.
        if (d != m_today)
            return false;
        const QString key = eventKey(entry);
        // Searches from the end, so the newest matching entry takes the text; its other fields
        // stay as they are.
        for (qsizetype i = m_table.size() - 1; i >= 0; --i) {
            TTimeTable& e = m_table[i];
            if (!e.isTimed && e.dt.date() == m_today && eventKey(e.TimeCodePart_notTimed) == key) {
                e.TimeCodePart_notTimed = entry;
                return true;
            }
        }
        return false;
    }

    // Removes today's events that today's schedule no longer holds.
    void dropTodaysStrayEvents(const QStringList& keep)
    {
        // An empty keep list removes every untimed entry of today.
        m_table.removeIf([&](const TTimeTable& e) {
            return !e.isTimed && e.dt.date() == m_today && !keep.contains(eventKey(e.TimeCodePart_notTimed));
        });
    }

    const QDate& today() const { return m_today; }

private:
    TMassTimeTable& m_table;
    QDateTime m_now;
    QDate m_today;
    QDate m_lastDate;
};

void calcOnce(Calculation& calc, TMassTimeTable& table, const ScheduleCode& code, const QDateTime& now)
{
    // The moment is added once, and only while it lies ahead: a later recalculation, or one
    // after the old entry was trimmed away, must not turn it into a missed run again.
    const QDateTime moment = localMoment(code.day, code.time);
    // A timed entry at exactly this moment means the run is already in the table.
    const bool held = std::any_of(table.begin(), table.end(),
                                  [&](const TTimeTable& e) { return e.isTimed && e.dt == moment; });
    if (!held && moment > now)
        calc.appendMoment(moment, evFixedTime);
}

void calcEveryNDays(Calculation& calc, const ScheduleCode& code, int horizon, const QDate& lastDate)
{
    DayTimeList& list = shared().day;
    BuildDayTimeList(list, code.timeCodes);
    // Periods count from today in steps of n days. Example: today the 1st, n 2, lastDate the 5th:
    // the 1st, 3rd and 5th are counted (3), and with horizon 5 the 7th and 9th are generated.
    QDate day = calc.today();
    int count = 0;
    if (lastDate.isValid())
        for (; day <= lastDate; day = day.addDays(code.n))
            ++count;
    for (; count < horizon; ++count, day = day.addDays(code.n))
        calc.generateDay(day, list);
    calc.dropTodaysStrayEvents(untimedKeys(list));
}

void calcWeekly(Calculation& calc, const ScheduleCode& code, int horizon, const QDate& lastDate)
{
    if (code.groups.size() > 7)
        throw ZKError(QStringLiteral("a weekly schedule holds more than 7 weekday groups"));
    auto& lists = shared().groups;
    const int todayWeekday = calc.today().dayOfWeek();
    QStringList todaysKeys;
    for (qsizetype g = 0; g < code.groups.size(); ++g) {
        BuildDayTimeList(lists[static_cast<size_t>(g)], code.groups[g].timeCodes);
        // Weekdays are digits '1' (Monday) to '7', as QDate::dayOfWeek counts them; when several
        // groups name today, the last one's keys are kept.
        if (code.groups[g].weekdays.contains(QChar(u'0' + todayWeekday)))
            todaysKeys = untimedKeys(lists[static_cast<size_t>(g)]);
    }
    const qint64 step = 7LL * code.n;
    QDate day = calc.today();
    int count = 0;
    if (lastDate.isValid())
        for (; day <= lastDate; day = day.addDays(step))
            ++count;
    // Goes back to the Monday of the week the count reached, e.g. a Wednesday (3) goes back 2
    // days.
    day = day.addDays(1 - day.dayOfWeek());
    for (; count < horizon; ++count, day = day.addDays(step))
        for (int d = 1; d <= 7; ++d)
            for (qsizetype g = 0; g < code.groups.size(); ++g)
                if (code.groups[g].weekdays.contains(QChar(u'0' + d)))
                    calc.generateDay(day.addDays(d - 1), lists[static_cast<size_t>(g)]);
    // A weekday taken out of the schedule loses today's events too.
    calc.dropTodaysStrayEvents(todaysKeys);
}

void calcMonthly(Calculation& calc, const ScheduleCode& code, int horizon, const QDate& lastDate)
{
    DayTimeList& list = shared().day;
    BuildDayTimeList(list, code.timeCodes);
    std::array<bool, 32> chosen{};
    for (int d : code.monthDays)
        chosen[static_cast<size_t>(d)] = true;
    // A day is chosen by number or, with lastDay, as the month's last day; a 31 is never tried in
    // a 30-day month, so only lastDay covers that day.
    const auto isChosen = [&](int d, int daysInMonth) { return chosen[static_cast<size_t>(d)] || (code.lastDay && d == daysInMonth); };

    int year = calc.today().year(), month = calc.today().month(), count = 0;
    // Example: November with n 3 gives month 14, so the year grows by 1 and the month becomes 2.
    const auto advance = [&] {
        month += code.n;
        if (month > 12) {
            year += (month - 1) / 12;
            month = (month - 1) % 12 + 1;
        }
    };
    if (lastDate.isValid())
        while (lastDate.year() * 12 + lastDate.month() >= year * 12 + month) {
            ++count;
            advance();
        }
    for (; count < horizon; ++count, advance()) {
        const int days = QDate(year, month, 1).daysInMonth();
        for (int dd = 1; dd <= days; ++dd)
            if (isChosen(dd, days))
                calc.generateDay(QDate(year, month, dd), list);
    }
    const QDate today = calc.today();
    // When today is not a chosen day, none of today's untimed events is kept.
    calc.dropTodaysStrayEvents(isChosen(today.day(), today.daysInMonth()) ? untimedKeys(list) : QStringList());
}

} // namespace

QDateTime localMoment(const QDate& day, const QTime& time)
{
    QDateTime moment(day, time);
    // An invalid day or time is returned invalid as well, since no offset can be taken for it.
    if (moment.isValid() || !day.isValid() || !time.isValid())
        return moment;
    // The wall-clock time was skipped by a clock change: take the instant it would have been
    // under the offset in force the day before, which lies just after the change.
    const int offset = QDateTime(day.addDays(-1), time).offsetFromUtc();
    // Example: with offset 3600 the day before, 02:30 read as UTC minus one hour is 01:30 UTC,
    // which is 03:30 under the new offset of 7200.
    return QDateTime::fromSecsSinceEpoch(QDateTime(day, time, Qt::UTC).toSecsSinceEpoch() - offset);
}

void CalcTimeTableMarked(TMassTimeTable& table, const QString& raspisCode, int horizon, bool extend,
                         const QDateTime& now)
{
    if (raspisCode.isEmpty())
        return;
    try {
        TMassTimeTable work = table;
        QDate lastDate;
        if (!extend) {
            // Cuts at the first entry later than now and everything after it; in a table kept in
            // time order that is exactly the future entries.
            const auto later = std::find_if(work.begin(), work.end(), [&](const TTimeTable& e) { return e.dt > now; });
            work.erase(later, work.end());
        } else if (!work.isEmpty()) {
            // An empty table leaves lastDate invalid, so generation starts at today.
            lastDate = work.last().dt.date();
        }
        const ScheduleCode code = parseRaspisCode(raspisCode);
        Calculation calc(work, now, lastDate);
        switch (code.type) {
        case stOnce:
            calcOnce(calc, work, code, now);
            break;
        case stEveryNDays:
            calcEveryNDays(calc, code, horizon, lastDate);
            break;
        case stWeekly:
            calcWeekly(calc, code, horizon, lastDate);
            break;
        case stMonthly:
            calcMonthly(calc, code, horizon, lastDate);
            break;
        default:
            break; // an unknown type adds nothing
        }
        // Reached only without a throw, so the caller's table changes only after a whole
        // successful calculation.
        table = std::move(work);
    } catch (const ZKError&) {
        setCriticalError(QStringLiteral("raspisCode=\"") + raspisCode + u'"');
        throw;
    }
}

void CalcTimeTable(TMassTimeTable& table, const QString& raspisCode, int horizon, bool extend,
                   const QDateTime& now)
{
    if (raspisCode.isEmpty())
        return;
    // The mark is taken only after the empty-code check and held until the calculation returns.
    TimeTableBusyMark mark;
    CalcTimeTableMarked(table, raspisCode, horizon, extend, now);
}

void SaveTimeTable(Database& db, int taskId, const TMassTimeTable& table)
{
    // An empty table is an empty (not a missing) value.
    QByteArray column = TimeTableColumn(table);
    // A null array would be bound as NULL; QByteArray("") stores an empty value instead.
    if (column.isNull())
        column = QByteArray("");
    RunSQL(db, QStringLiteral("UPDATE Tasks SET TimeTable=? WHERE id=?"), nullptr, {column, taskId});
}

void CalcTimeTableIfNeeded(Database& db, int taskId, bool extend, const QDateTime& now)
{
    // The whole read-calculate-store happens under the mark, so a "started" mark that another
    // thread stores meanwhile is not overwritten with the older table.
    TimeTableBusyMark mark;
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT id,parent_id,raspisCode,TimeTable FROM Tasks WHERE id=?"), &q, {taskId});
    if (!q.next())
        return;
    const int parentId = q.value(1).isNull() ? -1 : q.value(1).toInt();
    const QString code = q.value(2).toString();
    const QByteArray column = q.value(3).toByteArray();
    // Releases the first result before further queries run.
    q.finish();
    if (parentId != -1) {
        QSqlQuery group;
        RunSQL(db, QStringLiteral("SELECT IsScheduled FROM Tasks WHERE id=?"), &group, {parentId});
        // When the parent group is scheduled nothing is calculated or stored; a parent id that
        // finds no row counts as unscheduled.
        if (group.next() && group.value(0).toBool())
            return;
    }
    TMassTimeTable table = ParseTimeTable(column);
    CalcTimeTableMarked(table, code, timeTableHorizon, extend, now);
    SaveTimeTable(db, taskId, table);
}

void RecalcAllTimeTables(Database& db, const std::function<bool()>& stop, const QDateTime& now, TableUpkeep upkeep)
{
    struct Row {
        int id;
        QByteArray table;
    };
    // All ids and tables are read first, and the query closes at the end of the block, before any
    // task is updated.
    QVector<Row> rows;
    {
        QSqlQuery q;
        RunSQL(db, QStringLiteral("SELECT id, TimeTable FROM Tasks WHERE IsScheduled=?"), &q, {true});
        while (q.next())
            rows.push_back({q.value(0).toInt(), q.value(1).toByteArray()});
    }
    for (const Row& row : rows) {
        try {
            // A task with no stored table is calculated from scratch; a task with entries is only
            // extended.
            if (row.table.isEmpty()) {
                CalcTimeTableIfNeeded(db, row.id, false, now);
            } else {
                const TMassTimeTable table = ParseTimeTable(row.table);
                const bool ahead = std::any_of(table.begin(), table.end(),
                                               [&](const TTimeTable& e) { return e.isTimed && e.dt > now; });
                if (!ahead || upkeep == TableUpkeep::KeepAhead)
                    CalcTimeTableIfNeeded(db, row.id, true, now);
            }
        } catch (const ZKError& e) {
            // The trace carries the critical-error context that the failing calculation set.
            Trace(QStringLiteral("RecalcAllTimeTables: task_id=") + QString::number(row.id) + QStringLiteral(", ") +
                  e.text() + QStringLiteral(", ") + criticalError());
        }
        // Asked after failed tasks as well, so an ending session stops between any two tasks.
        if (stop && stop())
            break;
    }
}

} // namespace tb
