/*
 * Checks the readable wording produced from schedule codes. TimeCodePart_toStr renders one event
 * in long or short form, getTimeString joins an event list, and getRaspisString summarises a whole
 * schedule. SecToString formats durations, and formatText fills printf-like places. The fixture
 * selects the English dictionary before each test, and times and dates go through the system
 * locale's short format so expectations hold on any machine. Malformed input must throw ZKError
 * with a context line naming the function and its arguments.
 */
#include "base/CriticalError.h"
#include "schedule/ScheduleText.h"
#include "tests/schedule/ScheduleTestSupport.h"

#include <QLocale>
#include <QTime>

#include <gtest/gtest.h>

namespace tb {
namespace {

// Times follow the system locale, so expected texts are built the same way instead of hard-coding
// a clock format.
QString shortTime(int h, int m) { return QLocale::system().toString(QTime(h, m), QLocale::ShortFormat); }

class ScheduleText : public ::testing::Test {
protected:
    void SetUp() override { test::useDictionary(QStringLiteral("en")); }
};

TEST_F(ScheduleText, TimeCodesInLongAndShortForm)
{
    struct Case {
        const char* name;
        int evType;
        QString part;
        QString longText;
        QString shortText;
    };
    // The short form drops the start pause and the once-a-day or every-time note, but keeps a
    // non-zero shutdown pause. interval=11h must not be read as an hourly run.
    const Case cases[] = {
        {"computer start", 1, QStringLiteral("PKon=15#onlyOneTime=1"),
         QStringLiteral("When the computer starts (pause 15 s)"), QStringLiteral("At startup")},
        {"fixed time", 2, QStringLiteral("time=08:05"), QStringLiteral("at ") + shortTime(8, 5),
         QStringLiteral("at ") + shortTime(8, 5)},
        {"every hour", 3, QStringLiteral("interval=1h"), QStringLiteral("Every hour"), QStringLiteral("Every hour")},
        {"every 11 hours is no hourly run", 3, QStringLiteral("interval=11h"), QStringLiteral("Every 11 hours"),
         QStringLiteral("Every 11 hours")},
        {"minutes inside a window", 3, QStringLiteral("timestart=08:00#timeend=17:30#interval=30m"),
         QStringLiteral("Every 30 min in the interval from ") + shortTime(8, 0) + QStringLiteral(" to ") +
             shortTime(17, 30),
         QStringLiteral("Every 30 min in the interval from ") + shortTime(8, 0) + QStringLiteral(" to ") +
             shortTime(17, 30)},
        {"device once a day", 4, QStringLiteral("DeviceInsertOn=BACKUP#pauseAfterInsert=3#onlyOneTime=1"),
         QStringLiteral("When device \"BACKUP\" is connected (once a day)"), QStringLiteral("When device \"BACKUP\" is connected")},
        {"device every time", 4, QStringLiteral("DeviceInsertOn=BACKUP#pauseAfterInsert=3#onlyOneTime=0"),
         QStringLiteral("When device \"BACKUP\" is connected (every time)"), QStringLiteral("When device \"BACKUP\" is connected")},
        {"shutdown without pause", 5, QStringLiteral("PKoff=0#onlyOneTime=0"),
         QStringLiteral("When the computer shuts down"), QStringLiteral("At shutdown")},
        {"shutdown with pause", 5, QStringLiteral("PKoff=20#onlyOneTime=0"),
         QStringLiteral("When the computer shuts down (pause 20 s)"), QStringLiteral("At shutdown (pause 20 s)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TimeCodePart_toStr(c.evType, c.part, false), c.longText);
        EXPECT_EQ(TimeCodePart_toStr(c.evType, c.part, true), c.shortText);
    }
}

TEST_F(ScheduleText, MalformedTimeCodesFailWithTheirContext)
{
    // The context records all three arguments, with the bool written as 1.
    EXPECT_THROW(TimeCodePart_toStr(2, QStringLiteral("time=8"), true), ZKError);
    EXPECT_EQ(criticalError(), QStringLiteral("TimeCodePart_toStr: evType=2, timeCodePart=time=8, isShortResult=1"));
    EXPECT_THROW(TimeCodePart_toStr(3, QStringLiteral("interval=0m"), false), ZKError);
    EXPECT_THROW(TimeCodePart_toStr(6, QString(), false), ZKError);
    // getTimeString reports its own context holding the whole list, not the failing entry's.
    EXPECT_THROW(getTimeString(QStringLiteral("evType=2 time=99:00")), ZKError);
    EXPECT_EQ(criticalError(), QStringLiteral("getTimeString: timeCode=evType=2 time=99:00"));
}

TEST_F(ScheduleText, TimeCodeListSummaries)
{
    // An empty list reads "< not set >"; entries are joined with "; " and a trailing ';' adds no
    // empty entry.
    EXPECT_EQ(getTimeString(QString()), QStringLiteral("< not set >"));
    EXPECT_EQ(getTimeString(QStringLiteral("evType=1 PKon=15#onlyOneTime=1;evType=2 time=08:00;")),
              QStringLiteral("At startup; at ") + shortTime(8, 0));
}

TEST_F(ScheduleText, ScheduleSummariesOfEveryType)
{
    const QLocale locale = QLocale::system();
    const QString at8 = QStringLiteral("at ") + shortTime(8, 0);
    struct Case {
        const char* name;
        QString code;
        QString text;
    };
    // The once form puts two spaces between date and time. A count of 1 gives the bare "Every
    // day", while 3 and 11 keep the number and plural. Weekdays 1 and 7 print as Mon and Sun,
    // groups are joined by "; ", "last" follows the day numbers, and an empty code gives an empty
    // text.
    const Case cases[] = {
        {"once", QStringLiteral("ScheduleType=1 Day=05.03.2024 Time=07:09"),
         locale.toString(QDate(2024, 3, 5), QLocale::ShortFormat) + QStringLiteral("  ") + shortTime(7, 9)},
        {"every day drops the count and the plural", QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=08:00)"),
         QStringLiteral("Every day (") + at8 + u')'},
        {"every 3 days keeps the count and the plural",
         QStringLiteral("ScheduleType=2 NDays=3 Time=(evType=2 time=08:00)"), QStringLiteral("Every 3 days (") + at8 + u')'},
        {"every 11 days is not every day", QStringLiteral("ScheduleType=2 NDays=11 Time=()"),
         QStringLiteral("Every 11 days (< not set >)")},
        {"weekly groups", QStringLiteral("ScheduleType=3 NWeeks=2 Days=1,3(evType=2 time=08:00);7(evType=1 PKon=15#onlyOneTime=1)"),
         QStringLiteral("Every 2 weeks on Mon, Wed (") + at8 + QStringLiteral("); on Sun (At startup)")},
        {"monthly with the last day", QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(1,15,last) Time=(evType=2 time=08:00)"),
         QStringLiteral("Every month, days: 1, 15, last (") + at8 + u')'},
        {"no schedule", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getRaspisString(c.code), c.text);
    }
}

TEST_F(ScheduleText, DurationsInHoursMinutesAndSeconds)
{
    struct Case {
        qint64 seconds;
        QString text;
    };
    // Trailing zero units are left out (120 gives "2 min"), but a zero minute between hours and
    // seconds stays (3601 gives "1 h 0 min 1 s"). 89999 is 24 * 3600 + 59 * 60 + 59; 90000 (25 h)
    // gives the fixed "more than 24 hours" text.
    const Case cases[] = {
        {0, QStringLiteral("0 s")},
        {59, QStringLiteral("59 s")},
        {61, QStringLiteral("1 min 1 s")},
        {120, QStringLiteral("2 min")},
        {3600, QStringLiteral("1 h")},
        {3660, QStringLiteral("1 h 1 min")},
        {3601, QStringLiteral("1 h 0 min 1 s")},
        {89999, QStringLiteral("24 h 59 min 59 s")},
        {90000, QStringLiteral("more than 24 hours")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(SecToString(c.seconds), c.text);
    }
}

TEST_F(ScheduleText, EnglishDurationsWhateverTheCurrentLanguage)
{
    test::useDictionary(QStringLiteral("ru"));
    EXPECT_EQ(SecToString(3661), QStringLiteral("1 час 1 мин. 1 с."));
    // The second argument forces English units whatever language is selected.
    EXPECT_EQ(SecToString(3661, true), QStringLiteral("1 h 1 min 1 s"));
    // The selected language is process-wide translator state, so it is set back to English for the
    // tests that follow.
    test::useDictionary(QStringLiteral("en"));
}

TEST(FormatText, FillsPlacesInOrder)
{
    // %s and %d are filled from the list in order, and %% yields a single %.
    EXPECT_EQ(formatText(QStringLiteral("%s of %d, 100%%"), {QStringLiteral("a"), QStringLiteral("2")}),
              QStringLiteral("a of 2, 100%"));
    // A place left without a value becomes empty text.
    EXPECT_EQ(formatText(QStringLiteral("%s and %s"), {QStringLiteral("a")}), QStringLiteral("a and "));
}

} // namespace
} // namespace tb
