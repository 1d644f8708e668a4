/*
 * Turns the stored time tables of scheduled rows into run requests. Every call reads the candidate
 * rows once through scheduledRows and parses each snapshot with readTable, which only filters. Any
 * change goes through updateTable, which re-reads the row, marks the entries and saves them.
 * dueRuns, missedRuns and events build a DueStart with startOf only for rows whose marks were
 * stored, and they sort the result by moment and then id. nextMoment only reads, and it gives the
 * caller the time of its next check.
 */
#include "schedule/ScheduledTrigger.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/KeyValue.h"
#include "engine/StatusChannel.h"
#include "schedule/CalcTimeTable.h"
#include "schedule/ScheduleCode.h"
#include "schedule/ScheduleText.h"
#include "store/Database.h"

#include <QSqlQuery>

#include <algorithm>

namespace tb {

namespace {

// A moment is pending only while it is timed, unstarted and still missable. Clearing MayBeExpired
// therefore hides it from dueRuns and nextMoment as well as from missedRuns.
bool isPendingMoment(const TTimeTable& e)
{
    return e.isTimed && !e.started && e.MayBeExpired;
}

TMassTimeTable readTable(int id, const QByteArray& column)
{
    // A table that fails to parse reads as empty, so the pass skips that row instead of failing
    // for all rows.
    try {
        return ParseTimeTable(column);
    } catch (const ZKError& e) {
        Trace(QStringLiteral("ScheduledTrigger: task_id=") + QString::number(id) + QStringLiteral(", ") + e.text());
        return {};
    }
}

// A pause field in seconds; the kind's default when it is absent or not a number.
qint64 pauseOf(const QString& entry, const QString& field, qint64 fallback)
{
    // A value that is not a whole number, or is negative, falls back: "-5" for PKon gives 15.
    bool ok = false;
    const qint64 value = getVal(entry, field).toLongLong(&ok);
    return ok && value >= 0 ? value : fallback;
}

void sortStarts(QVector<DueStart>& starts)
{
    // Ties on the moment go to the lower id. Starts at 10:00 for id 7 and at 09:30 for id 9 come
    // out as id 9 first; two at 10:00 for ids 9 and 7 come out as id 7 first.
    std::stable_sort(starts.begin(), starts.end(), [](const DueStart& a, const DueStart& b) {
        return a.moment != b.moment ? a.moment < b.moment : a.id < b.id;
    });
}

} // namespace

QVector<ScheduledTrigger::Row> ScheduledTrigger::scheduledRows()
{
    QSqlQuery q;
    // The LEFT JOIN keeps rows with no parent, where g.id is NULL. A row is dropped when its
    // parent's IsScheduled is set, and a NULL flag on the parent counts as 0. Ordering by id keeps
    // the passes stable.
    RunSQL(m_db,
           QStringLiteral("SELECT t.id, t.name, t.TaskType, t.ExpiredAction, t.TimeTable FROM Tasks t "
                          "LEFT JOIN Tasks g ON g.id = t.parent_id "
                          "WHERE t.IsScheduled = ? AND (g.id IS NULL OR COALESCE(g.IsScheduled, 0) = 0) "
                          "ORDER BY t.id"),
           &q, {true});
    QVector<Row> rows;
    while (q.next()) {
        Row row;
        row.id = q.value(0).toInt();
        row.name = q.value(1).toString();
        // A NULL TaskType counts as 1. startOf treats only 0 as a group.
        row.taskType = q.value(2).isNull() ? 1 : q.value(2).toInt();
        // A scheduled row without a choice is treated as the editor's default: offer the choice.
        row.expiredAction = q.value(3).isNull() ? 2 : q.value(3).toInt();
        // This snapshot only decides whether a row is worth updating. updateTable reads the column
        // again before it writes.
        row.table = q.value(4).toByteArray();
        rows.push_back(row);
    }
    return rows;
}

bool ScheduledTrigger::updateTable(const Row& row, const QDateTime& now,
                                   const std::function<bool(TMassTimeTable&)>& change)
{
    {
        // The scope ends before AddInstruction, so the mark covers only the read, the change and
        // the save.
        TimeTableBusyMark mark;
        QSqlQuery q;
        RunSQL(m_db, QStringLiteral("SELECT TimeTable FROM Tasks WHERE id=?"), &q, {row.id});
        // A row deleted since scheduledRows ran gives false: nothing is stored and no instruction
        // is sent.
        if (!q.next())
            return false;
        // Unlike readTable, a parse error here throws out of updateTable, and each caller catches
        // it per row.
        TMassTimeTable table = ParseTimeTable(q.value(0).toByteArray());
        // The select is finished before SaveTimeTable writes the same row.
        q.finish();
        if (!change(table))
            return false;
        SaveTimeTable(m_db, row.id, table);
    }
    AddInstruction(QStringLiteral("1:RefreshStarted:task_id=") + QString::number(row.id), 0, 10, now);
    return true;
}

DueStart ScheduledTrigger::startOf(const Row& row, int type, const QString& startWay, qint64 pause,
                                   const QDateTime& moment)
{
    DueStart s;
    s.id = row.id;
    // TaskType 0 becomes a group and every other value a task.
    s.kind = row.taskType == 0 ? QueueKind::Group : QueueKind::Task;
    s.name = row.name;
    s.startType = type;
    s.startWay = startWay;
    s.pause = pause;
    s.moment = moment;
    return s;
}

QVector<DueStart> ScheduledTrigger::dueRuns(const QDateTime& since, const QDateTime& now)
{
    // Both bounds are inclusive. With since 08:00 and now 09:00, entries at 08:00 and 09:00 are
    // due and one at 09:00:01 is not.
    const auto due = [&](const TTimeTable& e) { return isPendingMoment(e) && e.dt >= since && e.dt <= now; };
    QVector<DueStart> starts;
    for (const Row& row : scheduledRows()) {
        const TMassTimeTable table = readTable(row.id, row.table);
        // Rows with nothing due on the snapshot never take the busy mark.
        if (std::none_of(table.begin(), table.end(), due))
            continue;
        QDateTime first;
        int kind = evFixedTime;
        try {
            const bool marked = updateTable(row, now, [&](TMassTimeTable& t) {
                bool any = false;
                for (TTimeTable& e : t)
                    if (due(e)) {
                        // Every due entry is marked, but only the earliest one sets the moment and
                        // the kind. Entries at 08:05 fixed and 08:15 periodic give one FixedTime
                        // start at 08:05, so several passed ticks of one task give a single run.
                        if (!any || e.dt < first) {
                            first = e.dt;
                            kind = e.evType;
                        }
                        e.started = true;
                        any = true;
                    }
                return any;
            });
            // The re-read table may already have these entries started by another pass. Then
            // change returns false and no start is made.
            if (marked)
                starts.push_back(startOf(row, kind == evPeriodic ? startType::Periodic : startType::FixedTime,
                                         Translate(QStringLiteral("[1400]По расписанию")), 0, first));
        } catch (const ZKError& e) {
            Trace(QStringLiteral("ScheduledTrigger.dueRuns: task_id=") + QString::number(row.id) + QStringLiteral(", ") +
                  e.text());
        }
    }
    sortStarts(starts);
    return starts;
}

// Only moments strictly after now count, because a moment equal to now belongs to dueRuns.
QDateTime ScheduledTrigger::nextMoment(const QDateTime& now)
{
    QDateTime next;
    for (const Row& row : scheduledRows())
        for (const TTimeTable& e : readTable(row.id, row.table))
            if (isPendingMoment(e) && e.dt > now && (!next.isValid() || e.dt < next))
                next = e.dt;
    return next;
}

QVector<DueStart> ScheduledTrigger::missedRuns(const QDateTime& before, const QDateTime& now,
                                               const ExpiredDialog& dialog)
{
    // before is exclusive: with before at 09:00, an entry at 09:00 is left for dueRuns.
    const auto missed = [&](const TTimeTable& e) { return isPendingMoment(e) && e.dt < before; };
    struct Found {
        Row row;
        QDateTime latest;
    };
    // An expiredAction of 1 goes to run and 0 to skip; every other value, including the default 2,
    // is asked.
    QVector<Found> run, skip, ask;
    for (const Row& row : scheduledRows()) {
        // Only the newest missed moment of a row is offered and used as its start moment, however
        // many passed.
        QDateTime latest;
        for (const TTimeTable& e : readTable(row.id, row.table))
            if (missed(e) && (!latest.isValid() || e.dt > latest))
                latest = e.dt;
        if (!latest.isValid())
            continue;
        (row.expiredAction == 1 ? run : row.expiredAction == 0 ? skip : ask).push_back({row, latest});
    }
    if (!ask.isEmpty()) {
        QVector<ExpiredRun> offered;
        for (const Found& f : ask)
            offered.push_back({f.row.id, f.row.name, f.row.taskType, f.latest});
        // With no dialog the choices are empty, so every asked row is postponed. An answer shorter
        // than the list postpones the rows past its end.
        const QVector<ExpiredChoice> choices = dialog ? dialog(offered) : QVector<ExpiredChoice>();
        for (qsizetype i = 0; i < ask.size(); ++i) {
            const ExpiredChoice choice = i < choices.size() ? choices[i] : ExpiredChoice::Postpone;
            if (choice == ExpiredChoice::Run)
                run.push_back(ask[i]);
            else if (choice == ExpiredChoice::Skip)
                skip.push_back(ask[i]);
        }
    }

    QVector<DueStart> starts;
    // mark returns false when the row is gone, when nothing is missed on the re-read, or when an
    // error is traced.
    const auto mark = [&](const Found& f, bool started) {
        try {
            return updateTable(f.row, now, [&](TMassTimeTable& t) {
                bool any = false;
                for (TTimeTable& e : t)
                    if (missed(e)) {
                        // A skipped moment stays unstarted but is no longer offered as missed.
                        (started ? e.started : e.MayBeExpired) = started;
                        any = true;
                    }
                return any;
            });
        } catch (const ZKError& e) {
            Trace(QStringLiteral("ScheduledTrigger.missedRuns: task_id=") + QString::number(f.row.id) +
                  QStringLiteral(", ") + e.text());
            return false;
        }
    };
    // Skips are stored before runs and never yield a start.
    for (const Found& f : skip)
        mark(f, false);
    // A run row whose marks were not stored gets no start, so a moment already taken by another
    // pass is not queued twice.
    for (const Found& f : run)
        if (mark(f, true))
            starts.push_back(startOf(f.row, startType::Missed,
                                     Translate(QStringLiteral("[1401]Пропущенный запуск по расписанию")), 0, f.latest));
    sortStarts(starts);
    return starts;
}

QVector<DueStart> ScheduledTrigger::events(int evType, const QDateTime& now, const QString& device)
{
    const QDate today = now.date();
    // Only untimed entries of the requested kind dated today match. For a device, DeviceInsertOn
    // must equal the device name, ignoring case.
    const auto matches = [&](const TTimeTable& e) {
        if (e.isTimed || e.evType != evType || e.dt.date() != today)
            return false;
        return evType != evDevice ||
               getVal(e.TimeCodePart_notTimed, QStringLiteral("DeviceInsertOn")).compare(device, Qt::CaseInsensitive) == 0;
    };
    QVector<DueStart> starts;
    for (const Row& row : scheduledRows()) {
        const TMassTimeTable table = readTable(row.id, row.table);
        if (std::none_of(table.begin(), table.end(), matches))
            continue;
        qint64 pause = 0;
        QDateTime day;
        try {
            const bool marked = updateTable(row, now, [&](TMassTimeTable& t) {
                // The first matching entry that may start is marked and the loop ends there, so a
                // row gives at most one start per call. An onlyOneTime entry already started is
                // passed over, letting a later match through.
                for (TTimeTable& e : t) {
                    if (!matches(e))
                        continue;
                    const QString& entry = e.TimeCodePart_notTimed;
                    if (getVal(entry, QStringLiteral("onlyOneTime")) == QStringLiteral("1") && e.started)
                        continue;
                    e.started = true;
                    day = e.dt;
                    // Pause defaults are 15 s for start-up, 3 s for a device and 0 for any other
                    // kind.
                    pause = evType == evStartup  ? pauseOf(entry, QStringLiteral("PKon"), 15)
                            : evType == evDevice ? pauseOf(entry, QStringLiteral("pauseAfterInsert"), 3)
                                                 : pauseOf(entry, QStringLiteral("PKoff"), 0);
                    return true;
                }
                return false;
            });
            if (!marked)
                continue;
        } catch (const ZKError& e) {
            Trace(QStringLiteral("ScheduledTrigger.events: task_id=") + QString::number(row.id) + QStringLiteral(", ") +
                  e.text());
            continue;
        }
        QString way;
        // SessionStart holds only for start-up. The device and other branches overwrite it below.
        int type = startType::SessionStart;
        if (evType == evStartup) {
            way = Translate(QStringLiteral("[354]При включении ПК"));
        } else if (evType == evDevice) {
            way = formatText(Translate(QStringLiteral("[122]При подкл.устр-ва \"%s\"")), {device});
            type = startType::Device;
        } else {
            way = Translate(QStringLiteral("[909]При выключении ПК"));
            type = startType::Shutdown;
        }
        starts.push_back(startOf(row, type, way, pause, day));
    }
    sortStarts(starts);
    return starts;
}

} // namespace tb
