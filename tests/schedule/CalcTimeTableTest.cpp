/*
 * Tests schedule calculation: BuildDayTimeList turns a day's list of entries into timed minutes
 * and untimed events, and CalcTimeTable fills or updates a TMassTimeTable for a number of periods
 * ahead from a schedule code and a given current time. Results are shown as text lines so
 * expectations read as dates, and a fixed zone with daylight saving makes the clock-change cases
 * repeatable. The cases cover fresh tables, recalculation that keeps started marks, extension past
 * the last stored day, failures that leave the table as it was, and two threads calculating at
 * once.
 */
#include "base/CriticalError.h"
#include "schedule/CalcTimeTable.h"
#include "schedule/DayTimeList.h"
#include "tests/schedule/ScheduleTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <ctime>

namespace tb {
namespace {

// Central European time with its daylight-saving rules (last Sunday of March 02:00 to last Sunday
// of October 03:00), set before any time is used; a rule string needs no time-zone database.
const bool zoneSet = [] {
    // Set by a namespace-scope initialiser, so the zone is in place before any test runs.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    return true;
}();

// Parses local time in the zone set above; a text that does not fit the format gives an invalid
// QDateTime.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromUtf8(text), QStringLiteral("yyyy-MM-dd HH:mm"));
}

// One entry per line: "2024-03-06 20:00 T2" for a moment, "2024-03-06 U1" for an event of the day
// (with the device for kind 4), " started" when started. Every entry's weekday and expiry flag
// are checked on the way.
QStringList show(const TMassTimeTable& table)
{
    QStringList lines;
    for (const TTimeTable& e : table) {
        EXPECT_EQ(e.weekday, e.dt.date().dayOfWeek());
        EXPECT_EQ(e.MayBeExpired, e.isTimed);
        QString line = e.isTimed ? e.dt.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral(" T")
                                 : e.dt.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" U");
        line += QString::number(e.evType);
        if (e.evType == 4)
            line += u' ' + e.TimeCodePart_notTimed.section(u'=', 2, 2).section(u'#', 0, 0);
        if (e.started)
            line += QStringLiteral(" started");
        lines.push_back(line);
    }
    return lines;
}

QStringList lines(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out.push_back(QString::fromUtf8(item));
    return out;
}

// The table is taken by value and returned, so the caller's copy is untouched; extend selects
// extension instead of recalculation.
TMassTimeTable calc(const QString& code, const char* now, int horizon, TMassTimeTable table = {}, bool extend = false)
{
    CalcTimeTable(table, code, horizon, extend, at(now));
    return table;
}

const QString kDailyWithStart = QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=1 PKon=15#onlyOneTime=1;evType=2 time=09:00)");

// ---- day time lists ----

QStringList showDay(const DayTimeList& list)
{
    QStringList out;
    for (const DayTimeItem& item : list)
        out.push_back(item.isTimed ? QStringLiteral("%1:%2 T%3")
                                         .arg(item.minute / 60, 2, 10, QLatin1Char('0'))
                                         .arg(item.minute % 60, 2, 10, QLatin1Char('0'))
                                         .arg(item.evType)
                                   : QStringLiteral("U%1").arg(item.evType));
    return out;
}

TEST(DayTimeList, ExpandsEntriesInListOrderAndKeepsEachMinuteOnce)
{
    struct Case {
        const char* name;
        QString list;
        QStringList expected;
    };
    const Case cases[] = {
        {"window end included", QStringLiteral("evType=3 timestart=08:00#timeend=09:00#interval=30m"),
         lines({"08:00 T3", "08:30 T3", "09:00 T3"})},
        {"fixed time equal to a periodic moment keeps the first kind",
         QStringLiteral("evType=2 time=10:00;evType=3 timestart=09:00#timeend=11:00#interval=1h"),
         lines({"10:00 T2", "09:00 T3", "11:00 T3"})},
        {"periodic moment first", QStringLiteral("evType=3 timestart=09:00#timeend=11:00#interval=1h;evType=2 time=10:00"),
         lines({"09:00 T3", "10:00 T3", "11:00 T3"})},
        {"untimed events are never merged, trailing separator accepted",
         QStringLiteral("evType=1 PKon=15#onlyOneTime=1;evType=1 PKon=15#onlyOneTime=1;evType=5 PKoff=0#onlyOneTime=0;"),
         lines({"U1", "U1", "U5"})},
        {"empty list", QString(), QStringList()},
    };
    // One list is reused for all cases, so each build must replace what the previous one left; the
    // empty case would fail otherwise.
    DayTimeList list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildDayTimeList(list, c.list);
        EXPECT_EQ(showDay(list), c.expected);
    }
}

TEST(DayTimeList, AFullDayOfMinutesStillTakesEventsAndFixedTimes)
{
    DayTimeList list;
    BuildDayTimeList(list, QStringLiteral("evType=1 PKon=15#onlyOneTime=1;evType=2 time=12:00;evType=3 interval=1m;"
                                          "evType=4 DeviceInsertOn=USB#pauseAfterInsert=3#onlyOneTime=1"));
    // 1440 minutes from the one-minute interval plus the two untimed events: the 12:00 fixed time
    // comes first in the list, so that minute stays T2 and the periodic run does not add it again.
    ASSERT_EQ(list.count(), 1440 + 2);
    const QStringList shown = showDay(list);
    EXPECT_EQ(shown.first(), QStringLiteral("U1"));
    EXPECT_EQ(shown[1], QStringLiteral("12:00 T2"));
    EXPECT_EQ(shown[2], QStringLiteral("00:00 T3"));
    // Index 2 is minute 0, and with 12:00 held earlier in the list, minute 1439 (23:59) lands at
    // index 2 + 1438 = 1440.
    EXPECT_EQ(shown[1440], QStringLiteral("23:59 T3"));
    EXPECT_EQ(shown.last(), QStringLiteral("U4"));
}

TEST(DayTimeList, MalformedListsFailWithTheirContext)
{
    // In order: a one-digit hour, a zero interval, an interval without a unit, an unknown kind,
    // and an empty entry between two separators.
    const char* const cases[] = {
        "evType=2 time=8:00",
        "evType=3 interval=0m",
        "evType=3 timestart=10:00#timeend=11:00#interval=15",
        "evType=7 x=1",
        "evType=2 time=08:00;;evType=2 time=09:00",
    };
    DayTimeList list;
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const QString code = QString::fromUtf8(text);
        EXPECT_THROW(BuildDayTimeList(list, code), ZKError);
        // The critical error text starts with the table context and ends with the day list that
        // failed.
        EXPECT_TRUE(criticalError().startsWith(QStringLiteral("nTimeTable=")));
        EXPECT_TRUE(criticalError().endsWith(QStringLiteral(", TimeCode_st=\"") + code + u'"'));
    }
    QStringList events;
    // maxUntimed + 1 untimed events, one more than the list may hold.
    for (int i = 0; i <= DayTimeList::maxUntimed; ++i)
        events.push_back(QStringLiteral("evType=1 PKon=%1#onlyOneTime=0").arg(i));
    EXPECT_THROW(BuildDayTimeList(list, events.join(u';')), ZKError);
}

// ---- calculation from an empty table ----

struct FreshCase {
    const char* name;
    QString code;
    const char* now;
    int horizon;
    QStringList expected;
};
// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const FreshCase& c, std::ostream* os)
{
    *os << c.name;
}

class FreshTable : public ::testing::TestWithParam<FreshCase> {};

TEST_P(FreshTable, GeneratesTheEntriesOfThePeriodsAhead)
{
    const FreshCase& c = GetParam();
    EXPECT_EQ(show(calc(c.code, c.now, c.horizon)), c.expected);
    // The busy mark must be cleared again once the calculation ends.
    EXPECT_FALSE(TimeTableBusyMark::isBusy());
}

// In "monthly_day_31_skips_short_months", the three months from April give only May 31, as April
// and June have 30 days. In "monthly_last_day_of_a_common_february", February 2023 has no 29th, so
// "last" gives the 28th alone.
INSTANTIATE_TEST_SUITE_P(
    Schedules, FreshTable,
    ::testing::Values(
        FreshCase{"daily_two_times_today_only_later_ones",
                  QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=08:00;evType=2 time=20:00)"),
                  "2024-03-06 10:30", 2, lines({"2024-03-06 20:00 T2", "2024-03-07 08:00 T2", "2024-03-07 20:00 T2"})},
        FreshCase{"every_3_days_with_start_event",
                  QStringLiteral("ScheduleType=2 NDays=3 Time=(evType=1 PKon=15#onlyOneTime=1;evType=2 time=09:00)"),
                  "2024-03-06 10:30", 3,
                  lines({"2024-03-06 U1", "2024-03-09 U1", "2024-03-09 09:00 T2", "2024-03-12 U1", "2024-03-12 09:00 T2"})},
        FreshCase{"weekly_on_chosen_weekdays_with_a_window",
                  QStringLiteral("ScheduleType=3 NWeeks=1 Days=1,5(evType=2 time=12:00);"
                                 "3(evType=3 timestart=10:00#timeend=12:00#interval=1h)"),
                  "2024-03-06 10:30", 2,
                  lines({"2024-03-06 11:00 T3", "2024-03-06 12:00 T3", "2024-03-08 12:00 T2", "2024-03-11 12:00 T2",
                         "2024-03-13 10:00 T3", "2024-03-13 11:00 T3", "2024-03-13 12:00 T3", "2024-03-15 12:00 T2"})},
        FreshCase{"every_2_weeks_fifth_period_and_clock_change",
                  QStringLiteral("ScheduleType=3 NWeeks=2 Days=2(evType=2 time=07:00)"), "2024-03-06 10:30", 5,
                  lines({"2024-03-19 07:00 T2", "2024-04-02 07:00 T2", "2024-04-16 07:00 T2", "2024-04-30 07:00 T2"})},
        FreshCase{"every_4_weeks_on_the_first_sunday_pattern",
                  QStringLiteral("ScheduleType=3 NWeeks=4 Days=7(evType=2 time=18:00)"), "2024-01-07 19:00", 3,
                  lines({"2024-02-04 18:00 T2", "2024-03-03 18:00 T2"})},
        FreshCase{"monthly_by_day_across_month_ends_and_a_leap_day",
                  QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(1,15,31,last) Time=(evType=2 time=06:00)"),
                  "2024-01-20 10:00", 3,
                  lines({"2024-01-31 06:00 T2", "2024-02-01 06:00 T2", "2024-02-15 06:00 T2", "2024-02-29 06:00 T2",
                         "2024-03-01 06:00 T2", "2024-03-15 06:00 T2", "2024-03-31 06:00 T2"})},
        FreshCase{"monthly_last_day_of_a_common_february",
                  QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(29,last) Time=(evType=2 time=06:00)"),
                  "2023-02-10 10:00", 2,
                  lines({"2023-02-28 06:00 T2", "2023-03-29 06:00 T2", "2023-03-31 06:00 T2"})},
        FreshCase{"monthly_day_31_skips_short_months",
                  QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(31) Time=(evType=2 time=06:00)"),
                  "2024-04-01 10:00", 3, lines({"2024-05-31 06:00 T2"})},
        FreshCase{"every_12_months_from_december",
                  QStringLiteral("ScheduleType=4 NMonths=12 NumDays=(10) Time=(evType=2 time=08:00)"),
                  "2024-12-05 10:00", 2, lines({"2024-12-10 08:00 T2", "2025-12-10 08:00 T2"})},
        FreshCase{"every_5_months_over_the_year_end",
                  QStringLiteral("ScheduleType=4 NMonths=5 NumDays=(30) Time=(evType=2 time=08:00)"),
                  "2024-11-01 10:00", 3,
                  lines({"2024-11-30 08:00 T2", "2025-04-30 08:00 T2", "2025-09-30 08:00 T2"})},
        FreshCase{"monthly_event_only_on_its_days",
                  QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(6,20) Time=(evType=5 PKoff=0#onlyOneTime=1)"),
                  "2024-03-06 10:30", 1, lines({"2024-03-06 U5", "2024-03-20 U5"})},
        FreshCase{"spring_clock_change_keeps_wall_clock_times",
                  QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=01:30;evType=2 time=12:00)"),
                  "2024-03-30 13:00", 3,
                  lines({"2024-03-31 01:30 T2", "2024-03-31 12:00 T2", "2024-04-01 01:30 T2", "2024-04-01 12:00 T2"})},
        FreshCase{"autumn_clock_change_keeps_wall_clock_times",
                  QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=02:30;evType=2 time=12:00)"),
                  "2024-10-26 13:00", 3,
                  lines({"2024-10-27 02:30 T2", "2024-10-27 12:00 T2", "2024-10-28 02:30 T2", "2024-10-28 12:00 T2"})},
        FreshCase{"one_minute_interval_with_a_start_event",
                  QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=1 PKon=15#onlyOneTime=1;evType=3 interval=1m)"),
                  "2024-03-06 23:57", 1, lines({"2024-03-06 U1", "2024-03-06 23:58 T3", "2024-03-06 23:59 T3"})},
        FreshCase{"once_ahead", QStringLiteral("ScheduleType=1 Day=07.03.2024 Time=09:15"), "2024-03-06 10:30", 5,
                  lines({"2024-03-07 09:15 T2"})},
        FreshCase{"once_passed_adds_nothing", QStringLiteral("ScheduleType=1 Day=05.03.2024 Time=09:15"),
                  "2024-03-06 10:30", 5, QStringList()},
        FreshCase{"unknown_type_adds_nothing", QStringLiteral("ScheduleType=9 Whatever=1"), "2024-03-06 10:30", 5,
                  QStringList()}),
    [](const ::testing::TestParamInfo<FreshCase>& info) { return std::string(info.param.name); });

TEST(CalcTimeTable, TheSkippedHourOfTheSpringChangeRunsAfterTheChange)
{
    // 02:30 does not exist on 31 March; the run moves past the gap instead of vanishing.
    const TMassTimeTable table =
        calc(QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=1 PKon=15#onlyOneTime=1;evType=2 time=02:30)"),
             "2024-03-30 13:00", 3);
    EXPECT_EQ(show(table), lines({"2024-03-30 U1", "2024-03-31 U1", "2024-03-31 03:30 T2", "2024-04-01 U1",
                                  "2024-04-01 02:30 T2"}));
    // 01:00 CET is 00:00 UTC and 03:30 CEST is 01:30 UTC, so the moved run is 90 real minutes
    // after 01:00.
    EXPECT_EQ(table[2].dt.toSecsSinceEpoch() - at("2024-03-31 01:00").toSecsSinceEpoch(), 90 * 60);
}

// ---- recalculation and extension of a stored table ----

TEST(CalcTimeTable, RecalculationKeepsTodaysEventWithItsStartedMark)
{
    TMassTimeTable table = calc(kDailyWithStart, "2024-03-06 08:00", 2);
    ASSERT_EQ(show(table), lines({"2024-03-06 U1", "2024-03-06 09:00 T2", "2024-03-07 U1", "2024-03-07 09:00 T2"}));
    table[0].started = true;
    table[1].started = true;
    // Recalculation at 10:30 keeps today's started entries, marks included, and adds tomorrow's
    // again.
    table = calc(kDailyWithStart, "2024-03-06 10:30", 2, table);
    EXPECT_EQ(show(table), lines({"2024-03-06 U1 started", "2024-03-06 09:00 T2 started", "2024-03-07 U1",
                                  "2024-03-07 09:00 T2"}));
}

TEST(CalcTimeTable, RecalculationRegeneratesTheFutureFromTheNewCode)
{
    TMassTimeTable table = calc(kDailyWithStart, "2024-03-06 08:00", 2);
    table[0].started = true;
    // The new code has no start event and moves the time to 11:00.
    const QString noStart = QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=11:00)");
    // Today's past moment stays as history; today's start event and the old future moments go.
    EXPECT_EQ(show(calc(noStart, "2024-03-06 10:30", 2, table)),
              lines({"2024-03-06 09:00 T2", "2024-03-06 11:00 T2", "2024-03-07 11:00 T2"}));
}

TEST(CalcTimeTable, AWeekdayTakenOutOfTheScheduleLosesTodaysEvent)
{
    const QString wednesday = QStringLiteral("ScheduleType=3 NWeeks=1 Days=3(evType=1 PKon=15#onlyOneTime=1)");
    TMassTimeTable table = calc(wednesday, "2024-03-06 08:00", 1);
    ASSERT_EQ(show(table), lines({"2024-03-06 U1"}));
    const QString thursday = QStringLiteral("ScheduleType=3 NWeeks=1 Days=4(evType=1 PKon=15#onlyOneTime=1)");
    // Wednesday leaves the schedule, so today's event goes and only Thursday's remains.
    EXPECT_EQ(show(calc(thursday, "2024-03-06 10:30", 1, table)), lines({"2024-03-07 U1"}));
}

TEST(CalcTimeTable, EachDeviceKeepsItsOwnEventOfTheDay)
{
    const QString a = QStringLiteral("evType=4 DeviceInsertOn=ALPHA#pauseAfterInsert=3#onlyOneTime=1");
    const QString b = QStringLiteral("evType=4 DeviceInsertOn=BETA#pauseAfterInsert=3#onlyOneTime=1");
    const auto daily = [](const QString& list) -> QString { return QStringLiteral("ScheduleType=2 NDays=1 Time=(") + list + u')'; };
    TMassTimeTable table = calc(daily(a + u';' + b), "2024-03-06 08:00", 1);
    ASSERT_EQ(show(table), lines({"2024-03-06 U4 ALPHA", "2024-03-06 U4 BETA"}));
    table[1].started = true;
    // Both devices have an event on the same day; the device name tells them apart, so only BETA
    // keeps its started mark.
    table = calc(daily(a + u';' + b), "2024-03-06 09:00", 1, table);
    EXPECT_EQ(show(table), lines({"2024-03-06 U4 ALPHA", "2024-03-06 U4 BETA started"}));
    // With ALPHA dropped from the code, its event goes while BETA keeps its mark.
    EXPECT_EQ(show(calc(daily(b), "2024-03-06 09:00", 1, table)), lines({"2024-03-06 U4 BETA started"}));
}

TEST(CalcTimeTable, AOnceOnlyMomentIsNeverAddedTwice)
{
    const QString once = QStringLiteral("ScheduleType=1 Day=07.03.2024 Time=09:15");
    TMassTimeTable table = calc(once, "2024-03-06 10:30", 5);
    for (bool extend : {false, true}) {
        SCOPED_TRACE(extend);
        // Both recalculation and extension must leave the single moment as it is.
        table = calc(once, "2024-03-06 11:00", 5, table, extend);
        EXPECT_EQ(show(table), lines({"2024-03-07 09:15 T2"}));
    }
    table[0].started = true;
    table = calc(once, "2024-03-07 10:00", 5, table);
    EXPECT_EQ(show(table), lines({"2024-03-07 09:15 T2 started"}));
}

TEST(CalcTimeTable, ExtensionAddsOnlyPeriodsAfterTheLastStoredDay)
{
    struct Case {
        const char* name;
        QString code;
        const char* first;
        const char* later;
        QStringList added;
    };
    const Case cases[] = {
        {"daily", QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=08:00)"), "2024-03-04 07:00", "2024-03-05 09:00",
         lines({"2024-03-06 08:00 T2"})},
        {"weekly days before the week's remaining days",
         QStringLiteral("ScheduleType=3 NWeeks=1 Days=1,2(evType=2 time=08:00)"), "2024-03-06 10:30", "2024-03-07 10:30",
         QStringList()},
        {"weekly next week", QStringLiteral("ScheduleType=3 NWeeks=1 Days=1,2(evType=2 time=08:00)"), "2024-03-06 10:30",
         "2024-03-12 10:30", lines({"2024-03-18 08:00 T2", "2024-03-19 08:00 T2"})},
        {"monthly", QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(5) Time=(evType=2 time=08:00)"), "2024-03-01 10:00",
         "2024-04-06 10:00", lines({"2024-05-05 08:00 T2"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMassTimeTable first = calc(c.code, c.first, 2);
        const TMassTimeTable extended = calc(c.code, c.later, 2, first, true);
        ASSERT_GE(extended.size(), first.size());
        // The stored entries must stay unchanged at the front, and only what follows them is
        // compared with added.
        EXPECT_EQ(extended.mid(0, first.size()), first);
        EXPECT_EQ(show(extended.mid(first.size())), c.added);
    }
}

TEST(CalcTimeTable, AFailureLeavesTheTableAsItWas)
{
    const TMassTimeTable before = calc(kDailyWithStart, "2024-03-06 08:00", 2);
    // An hour of 25 and an interval of zero days, each of which must make the calculation throw.
    for (const char* bad : {"ScheduleType=2 NDays=1 Time=(evType=2 time=25:00)", "ScheduleType=2 NDays=0 Time=()"}) {
        SCOPED_TRACE(bad);
        TMassTimeTable table = before;
        const QString code = QString::fromUtf8(bad);
        EXPECT_THROW(CalcTimeTable(table, code, 5, false, at("2024-03-06 10:30")), ZKError);
        EXPECT_EQ(table, before);
        // The critical error holds the failing schedule code as its context.
        EXPECT_EQ(criticalError(), QStringLiteral("raspisCode=\"") + code + u'"');
        EXPECT_FALSE(TimeTableBusyMark::isBusy());
    }
    TMassTimeTable table = before;
    // An empty code throws nothing and changes nothing, even at a later time.
    CalcTimeTable(table, QString(), 5, false, at("2024-03-08 10:30"));
    EXPECT_EQ(table, before);
}

TEST(CalcTimeTable, CalculationsOnTwoThreadsDoNotMixTheirDayLists)
{
    const QString weekly = QStringLiteral("ScheduleType=3 NWeeks=1 Days=1,3(evType=3 interval=7m);5(evType=2 time=12:00)");
    const QString monthly = QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(2,last) Time=(evType=3 interval=11m)");
    const TMassTimeTable weeklyAlone = calc(weekly, "2024-03-06 10:30", 5);
    const TMassTimeTable monthlyAlone = calc(monthly, "2024-03-06 10:30", 5);
    // Only the other thread writes otherSame, and it is read only after wait has joined that
    // thread.
    bool otherSame = true;
    QThread* other = QThread::create([&] {
        for (int i = 0; i < 20; ++i)
            otherSame = otherSame && calc(monthly, "2024-03-06 10:30", 5) == monthlyAlone;
    });
    other->start();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(calc(weekly, "2024-03-06 10:30", 5), weeklyAlone);
    other->wait();
    delete other;
    EXPECT_TRUE(otherSame);
}

} // namespace
} // namespace tb
