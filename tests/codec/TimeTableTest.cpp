// The packed Tasks.TimeTable column: text form, locales, compression.
#include "codec/Compress.h"
#include "codec/TimeTable.h"
#include "tests/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::commaLocale;
using test::failureContext;
using test::LocaleScope;
using test::pointLocale;

// Builds a timed entry whose fields follow the order of the text lines: the moment, its weekday
// taken from the date, isTimed set, evType 2, no time code, started cleared and MayBeExpired set.
TTimeTable timed(const QDateTime& dt)
{
    return TTimeTable{dt, dt.date().dayOfWeek(), true, 2, QString(), false, true};
}

// Builds an untimed event at midnight of `day` that carries its time code, with started set and
// MayBeExpired cleared. These flags are the opposite of `timed`, so both values of each flag get
// round-tripped.
TTimeTable untimed(const QDate& day, int evType, const QString& code)
{
    return TTimeTable{QDateTime(day, QTime(0, 0)), day.dayOfWeek(), false, evType, code, true, false};
}

struct RoundTripCase {
    const char* name;
    TMassTimeTable mass;
};

// Lets GoogleTest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class TimeTableRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(TimeTableRoundTrip, ReadsBackUnderEitherLocale)
{
    const TMassTimeTable& mass = GetParam().mass;
    // Every pairing of writer and reader locale is tried, four in all. A column written under a
    // comma decimal separator must therefore read back under a point separator, and the reverse.
    for (const QLocale& writer : {commaLocale(), pointLocale()}) {
        for (const QLocale& reader : {commaLocale(), pointLocale()}) {
            SCOPED_TRACE(writer.name().toStdString() + " -> " + reader.name().toStdString());
            QByteArray column;
            {
                // The writer's scope ends with this block, before the reader's scope below is set
                // up, so the two locales never overlap.
                LocaleScope scope(writer);
                column = TimeTableColumn(mass);
            }
            LocaleScope scope(reader);
            // Equality is exact, so the moment_with_milliseconds case requires 23:59:59.999 to
            // survive the text form to the millisecond.
            EXPECT_EQ(ParseTimeTable(column), mass);
        }
    }
}

// The lambda at the end turns each case name into the test's name, which is why the names are
// identifiers joined by underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeTableRoundTrip,
    ::testing::Values(
        RoundTripCase{"empty", {}},
        RoundTripCase{"one_moment", {timed(QDateTime(QDate(2012, 3, 14), QTime(9, 30)))}},
        RoundTripCase{"moment_with_milliseconds", {timed(QDateTime(QDate(2030, 1, 1), QTime(23, 59, 59, 999)))}},
        RoundTripCase{"events_and_moments",
                      {untimed(QDate(2012, 3, 14), 1, QStringLiteral("evType=1 PKon=15#onlyOneTime=1")),
                       timed(QDateTime(QDate(2012, 3, 14), QTime(10, 0))),
                       untimed(QDate(2012, 3, 15), 4,
                               QStringLiteral("evType=4 DeviceInsertOn=USB; stick=#pauseAfterInsert=3#onlyOneTime=0"))}},
        RoundTripCase{"before_day_zero", {timed(QDateTime(QDate(1899, 12, 29), QTime(6, 0)))}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeTableText, WritesTheDocumentedLines)
{
    // Under the comma locale the moment 2009-07-06 12:00 is written as day 40000 with the half day
    // after a comma. Midnight of the next day is plain 40001, so a whole day is written without a
    // fraction.
    LocaleScope scope(commaLocale());
    const TMassTimeTable mass{timed(QDateTime(QDate(2009, 7, 6), QTime(12, 0))),
                              untimed(QDate(2009, 7, 7), 5, QStringLiteral("evType=5 PKoff=0#onlyOneTime=1"))};
    // Each entry is seven CRLF-ended lines in fixed order, with one blank line between entries and
    // none after the last.
    EXPECT_EQ(PackTimeTableText(mass), QStringLiteral("dt=40000,5\r\nweekday=1\r\nisTimed=1\r\nevType=2\r\n"
                                                      "TimeCodePart_notTimed=\r\nstarted=0\r\nMayBeExpired=1\r\n"
                                                      "\r\n"
                                                      "dt=40001\r\nweekday=2\r\nisTimed=0\r\nevType=5\r\n"
                                                      "TimeCodePart_notTimed=evType=5 PKoff=0#onlyOneTime=1\r\n"
                                                      "started=1\r\nMayBeExpired=0\r\n"));
}

TEST(TimeTableText, ReadsByPositionAndStopsAtAForeignLine)
{
    // The reader runs under the point locale yet accepts the comma in 40000,25. That is a quarter
    // day past 2009-07-06, so it must read as 06:00.
    LocaleScope scope(pointLocale());
    const QString entry = QStringLiteral("dt=40000,25\r\nweekday=1\r\nisTimed=1\r\nevType=3\r\n"
                                         "TimeCodePart_notTimed=\r\nstarted=1\r\nMayBeExpired=1\r\n");
    // The line after the blank separator is not a dt line, so reading stops there and the second
    // copy of the entry is never returned.
    const TMassTimeTable mass = ParseTimeTableText(entry + QStringLiteral("\r\nnot an entry\r\n") + entry);
    ASSERT_EQ(mass.size(), 1);
    EXPECT_EQ(mass[0].dt, QDateTime(QDate(2009, 7, 6), QTime(6, 0)));
    EXPECT_EQ(mass[0].evType, 3);
    EXPECT_TRUE(mass[0].started);
    // Text that does not begin with a dt line gives no entries rather than a failure.
    EXPECT_TRUE(ParseTimeTableText(QStringLiteral("weekday=1\r\n")).isEmpty());
}

TEST(TimeTableText, MalformedTextsFailWithTheirContext)
{
    struct Case {
        const char* name;
        QString text;
    };
    // These are the lines after weekday, so each case below is complete except for the one fault
    // its name gives.
    const QString tail = QStringLiteral("isTimed=1\r\nevType=2\r\nTimeCodePart_notTimed=\r\nstarted=0\r\nMayBeExpired=1\r\n");
    // missing_lines stops after two lines, bad_date has a letter among its digits, and
    // two_separators mixes a point and a comma. bad_weekday is not a number, and huge_date parses
    // as a number but lies far outside any date.
    const Case cases[] = {
        {"missing_lines", QStringLiteral("dt=40000\r\nweekday=1\r\n")},
        {"bad_date", QStringLiteral("dt=4O000\r\nweekday=1\r\n") + tail},
        {"two_separators", QStringLiteral("dt=40.000,5\r\nweekday=1\r\n") + tail},
        {"bad_weekday", QStringLiteral("dt=40000\r\nweekday=x\r\n") + tail},
        {"huge_date", QStringLiteral("dt=1e300\r\nweekday=1\r\n") + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every failure must carry the function name and the whole input text, not only the
        // offending line.
        EXPECT_EQ(failureContext([&] { ParseTimeTableText(c.text); }), QStringLiteral("ParseTimeTable: st=") + c.text);
    }
}

TEST(TimeTableColumn, EmptyTableIsAnEmptyColumnAndOthersAreZlibStreams)
{
    // An empty table is stored as an empty column, and an empty column reads back as an empty
    // table without going through zlib.
    EXPECT_TRUE(TimeTableColumn({}).isEmpty());
    EXPECT_TRUE(ParseTimeTable(QByteArray()).isEmpty());
    const QByteArray column = TimeTableColumn({timed(QDateTime(QDate(2012, 3, 14), QTime(9, 30)))});
    ASSERT_GE(column.size(), 2);
    EXPECT_EQ(quint8(column[0]), 0x78); // zlib header, deflate level 6
    EXPECT_EQ(quint8(column[1]), 0x9C);
    // The payload inside the stream is the text form, starting with its first dt line.
    EXPECT_TRUE(Decompress(column).startsWith(QLatin1String("dt=")));

    QByteArray damaged = column;
    // Flipping bits in a middle byte and cutting off the last three bytes must both raise ZKError
    // rather than give a wrong or partial table.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    EXPECT_THROW(ParseTimeTable(damaged), ZKError);
    EXPECT_THROW(ParseTimeTable(column.left(column.size() - 3)), ZKError);
}

TEST(TimeTableText, TimeCodeWithALineBreakIsRefused)
{
    // The time code holds CRLF, which would split it across lines of the line-based text form.
    TTimeTable e = untimed(QDate(2012, 3, 14), 1, QStringLiteral("evType=1 PKon=15\r\n#onlyOneTime=1"));
    // Packing refuses the whole table, and its failure context gives the entry count rather than
    // the offending text.
    EXPECT_EQ(failureContext([&] { PackTimeTable({e}); }), QStringLiteral("PackTimeTable: length(mass)=1"));
}

} // namespace
} // namespace tb
