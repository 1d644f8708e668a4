/*
 * Exercises the text form of schedules. parseRaspisCode and makeRaspisCode convert between
 * ScheduleCode values and the "ScheduleType=N ..." column text. parseTimeCodeList and
 * packTimeCodeList handle the ';'-separated event lists nested inside that text. minutesOfDay and
 * intervalMinutes check single fields, and groupWeekdays folds seven per-day lists into weekly
 * groups. Malformed input is expected to throw ZKError and leave the offending text in
 * criticalError().
 */
#include "base/CriticalError.h"
#include "schedule/ScheduleCode.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

// A start event with a 15 s pause followed by a fixed 08:00 time; reused as the nested list in
// several cases.
const QString kDaily = QStringLiteral("evType=1 PKon=15#onlyOneTime=1;evType=2 time=08:00");

struct CodeCase {
    const char* name;
    ScheduleCode code;
    QString text;
};

// Each builder sets the type plus only the fields that type uses; the rest keep ScheduleCode's
// defaults, which parsing must reproduce for the equality checks to hold.
ScheduleCode once(QDate day, QTime time)
{
    ScheduleCode c;
    c.type = stOnce;
    c.day = day;
    c.time = time;
    return c;
}

ScheduleCode everyNDays(int n, const QString& list)
{
    ScheduleCode c;
    c.type = stEveryNDays;
    c.n = n;
    c.timeCodes = list;
    return c;
}

ScheduleCode weekly(int n, QVector<WeekGroup> groups)
{
    ScheduleCode c;
    c.type = stWeekly;
    c.n = n;
    c.groups = std::move(groups);
    return c;
}

ScheduleCode monthly(int n, QVector<int> days, bool last, const QString& list)
{
    ScheduleCode c;
    c.type = stMonthly;
    c.n = n;
    c.monthDays = std::move(days);
    c.lastDay = last;
    c.timeCodes = list;
    return c;
}

TEST(ScheduleCode, EveryTypeIsWrittenInItsColumnFormAndReadBack)
{
    // Every case runs both directions: the value must print to exactly this text, and the text
    // must parse back to an equal value. A default ScheduleCode maps to the empty string.
    const CodeCase cases[] = {
        {"once", once(QDate(2024, 3, 5), QTime(7, 9)), QStringLiteral("ScheduleType=1 Day=05.03.2024 Time=07:09")},
        {"every 3 days", everyNDays(3, kDaily), QStringLiteral("ScheduleType=2 NDays=3 Time=(") + kDaily + u')'},
        {"every week, two groups",
         weekly(1, {{QStringLiteral("1,3,5"), QStringLiteral("evType=2 time=08:00")},
                    {QStringLiteral("6"), QStringLiteral("evType=3 interval=2h")}}),
         QStringLiteral("ScheduleType=3 NWeeks=1 Days=1,3,5(evType=2 time=08:00);6(evType=3 interval=2h)")},
        {"weekly group whose device name holds brackets",
         weekly(2, {{QStringLiteral("2"), QStringLiteral("evType=4 DeviceInsertOn=USB (1)#pauseAfterInsert=3#onlyOneTime=1")},
                    {QStringLiteral("7"), QStringLiteral("evType=2 time=10:00")}}),
         QStringLiteral("ScheduleType=3 NWeeks=2 Days=2(evType=4 DeviceInsertOn=USB (1)#pauseAfterInsert=3#"
                        "onlyOneTime=1);7(evType=2 time=10:00)")},
        {"monthly on 1, 15 and the last day", monthly(1, {1, 15}, true, QStringLiteral("evType=2 time=23:59")),
         QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(1,15,last) Time=(evType=2 time=23:59)")},
        {"no schedule", ScheduleCode{}, QString()},
    };
    // The weekly case with brackets has "(1)" inside its own part, yet parsing must still recover
    // the whole part and the following group. In the monthly case, "last" sets lastDay instead of
    // adding a day number.
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(makeRaspisCode(c.code), c.text);
        EXPECT_EQ(parseRaspisCode(c.text), c.code);
    }
}

TEST(ScheduleCode, MalformedCodesAreRefusedWithTheCodeInTheContext)
{
    // Each line breaks one rule: no type, a non-numeric or zero count, an invalid date or time, a
    // missing Time, a weekday outside 1..7, an unclosed group bracket, empty Days, month day 32,
    // or NumDays without brackets.
    const char* const cases[] = {
        "Schedule",
        "ScheduleType=x NDays=1 Time=()",
        "ScheduleType=1 Day=31.02.2024 Time=10:00",
        "ScheduleType=1 Day=01.02.2024 Time=25:00",
        "ScheduleType=1 Day=01.02.2024",
        "ScheduleType=2 NDays=0 Time=(evType=2 time=08:00)",
        "ScheduleType=2 NDays=x Time=(evType=2 time=08:00)",
        "ScheduleType=2 NDays=2",
        "ScheduleType=3 NWeeks=1 Days=8(evType=2 time=08:00)",
        "ScheduleType=3 NWeeks=1 Days=1(evType=2 time=08:00",
        "ScheduleType=3 NWeeks=1 Days=",
        "ScheduleType=4 NMonths=1 NumDays=(32) Time=(evType=2 time=08:00)",
        "ScheduleType=4 NMonths=0 NumDays=(1) Time=(evType=2 time=08:00)",
        "ScheduleType=4 NMonths=1 NumDays=1 Time=(evType=2 time=08:00)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const QString code = QString::fromUtf8(text);
        EXPECT_THROW(parseRaspisCode(code), ZKError);
        // The context wraps the whole input as raspisCode="...", so a failure names the stored
        // code.
        EXPECT_EQ(criticalError(), QStringLiteral("raspisCode=\"") + code + u'"');
    }
}

TEST(ScheduleCode, UnknownTypeDigitDescribesNothing)
{
    // An unrecognised type digit is not an error: the number is kept and nothing else is read, so
    // writing it back gives empty text.
    const ScheduleCode code = parseRaspisCode(QStringLiteral("ScheduleType=7 Whatever=1"));
    EXPECT_EQ(code.type, 7);
    EXPECT_TRUE(code.timeCodes.isEmpty());
    EXPECT_TRUE(code.groups.isEmpty());
    EXPECT_TRUE(makeRaspisCode(code).isEmpty());
}

TEST(TimeCodeList, ReadsEntriesAndAcceptsOneTrailingSeparator)
{
    // Each entry's evType number becomes the kind, and the text after the first space becomes the
    // part.
    const TMassTimeCode expected = {{1, QStringLiteral("PKon=15#onlyOneTime=1")}, {2, QStringLiteral("time=08:00")}};
    EXPECT_EQ(parseTimeCodeList(kDaily), expected);
    EXPECT_EQ(parseTimeCodeList(kDaily + u';'), expected);
    EXPECT_TRUE(parseTimeCodeList(QString()).isEmpty());
    EXPECT_TRUE(parseTimeCodeList(QStringLiteral(";")).isEmpty());
    // Rejected: an unknown kind, an entry with no part, a lowercase key, and an empty entry
    // between two separators.
    for (const char* bad : {"evType=9 x=1", "evType=2", "evtype=2 time=08:00", "evType=2 time=08:00;;"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseTimeCodeList(QString::fromUtf8(bad)), ZKError);
    }
}

TEST(TimeCodeList, IsWrittenSortedByKindThenPart)
{
    const TMassTimeCode codes = {{3, QStringLiteral("interval=1h")},
                                 {2, QStringLiteral("time=10:00")},
                                 {2, QStringLiteral("time=08:00")},
                                 {1, QStringLiteral("PKon=15#onlyOneTime=0")}};
    // The two kind-2 entries are ordered by their part text, so 08:00 precedes 10:00 whatever the
    // input order.
    EXPECT_EQ(packTimeCodeList(codes), QStringLiteral("evType=1 PKon=15#onlyOneTime=0;evType=2 time=08:00;"
                                                      "evType=2 time=10:00;evType=3 interval=1h"));
}

TEST(TimeCodeFields, TimesAndIntervalsAreCheckedStrictly)
{
    EXPECT_EQ(minutesOfDay(QStringLiteral("00:00")), 0);
    // 23 * 60 + 59 = 1439.
    EXPECT_EQ(minutesOfDay(QStringLiteral("23:59")), 1439);
    EXPECT_EQ(intervalMinutes(QStringLiteral("45m")), 45);
    // 11 h is 11 * 60 = 660 minutes.
    EXPECT_EQ(intervalMinutes(QStringLiteral("11h")), 660);
    // A time needs two-digit hours below 24, a colon and two-digit minutes.
    for (const char* bad : {"24:00", "8:00", "08-00", "", "ab:cd"})
        EXPECT_THROW(minutesOfDay(QString::fromUtf8(bad)), ZKError) << bad;
    // An interval needs a positive whole number followed by m or h.
    for (const char* bad : {"0m", "30", "h", "-5m", "1d", "1.5h", ""})
        EXPECT_THROW(intervalMinutes(QString::fromUtf8(bad)), ZKError) << bad;
}

TEST(WeekGroups, WeekdaysWithEqualListsShareAGroupInTheOrderOfTheirFirstDay)
{
    const QString a = QStringLiteral("evType=2 time=08:00"), b = QStringLiteral("evType=2 time=09:00");
    // Index 0 is weekday 1, so b falls on days 1, 3, 7 and a on 2, 5. Empty strings mark days
    // without runs and join no group. b's group comes first because day 1 precedes day 2.
    const QVector<QString> perDay = {b, a, b, QString(), a, QString(), b};
    const QVector<WeekGroup> expected = {{QStringLiteral("1,3,7"), b}, {QStringLiteral("2,5"), a}};
    EXPECT_EQ(groupWeekdays(perDay), expected);
    // Seven empty days give no groups.
    EXPECT_TRUE(groupWeekdays(QVector<QString>(7)).isEmpty());
}

} // namespace
} // namespace tb
