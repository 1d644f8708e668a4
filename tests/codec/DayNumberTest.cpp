// Day numbers: days since 30 December 1899 in local time, written with either decimal separator.
#include "codec/DayNumber.h"
#include "tests/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::LocaleScope;

TEST(DayNumber, KnownMoments)
{
    struct Case {
        double day;
        QDateTime moment;
    };
    // The last case checks millisecond precision: 1/86400000 of a day must give exactly 1 ms after
    // midnight.
    const Case cases[] = {
        {0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
        {1.5, QDateTime(QDate(1899, 12, 31), QTime(12, 0))},
        {-1.25, QDateTime(QDate(1899, 12, 29), QTime(6, 0))}, // whole days back, the fraction forward
        {40000.75, QDateTime(QDate(2009, 7, 6), QTime(18, 0))},
        {41000 + 1.0 / 86400000, QDateTime(QDate(2012, 4, 1), QTime(0, 0, 0, 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(fromDayNumber(c.day), c.moment);
        EXPECT_DOUBLE_EQ(toDayNumber(c.moment), c.day);
    }
    // A day number far out of range gives an invalid moment, and an invalid moment gives 0.
    EXPECT_FALSE(fromDayNumber(1e300).isValid());
    EXPECT_EQ(toDayNumber(QDateTime()), 0);
}

TEST(DayNumber, TextReadsEitherSeparator)
{
    struct Case {
        const char* text;
        bool ok;
        double day;
    };
    // Accepted are either separator, surrounding spaces and an exponent. Refused are a grouped
    // number, a letter O in place of a zero, nan, inf, overflow and trailing characters.
    const Case cases[] = {
        {"40000,5", true, 40000.5}, {"40000.5", true, 40000.5}, {" 41000 ", true, 41000},
        {"1E-6", true, 1e-6},       {"-1,25", true, -1.25},     {"", false, 0},
        {"4O000", false, 0},        {"40.000,5", false, 0},     {"nan", false, 0},
        {"inf", false, 0},          {"1e999", false, 0},        {"40000,5x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The value is compared only on success; what a failed read leaves in it is not checked.
        double day = -7;
        EXPECT_EQ(dayNumberFromText(QString::fromUtf8(c.text), &day), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(day, c.day);
        }
    }
    EXPECT_THROW(dateTimeFromText(u"x"), ZKError);
}

TEST(DayNumber, WrittenWithTheLocaleSeparatorAndReadBackExactly)
{
    const QDateTime moment(QDate(2031, 10, 17), QTime(13, 14, 15, 678));
    QString comma;
    {
        // Written under the Russian locale, the text uses a comma. It must still read back to the
        // same millisecond under the US locale, whose separator is a point.
        LocaleScope scope(test::commaLocale());
        comma = dateTimeToText(moment);
    }
    EXPECT_TRUE(comma.contains(u',')) << comma.toStdString();
    LocaleScope scope(test::pointLocale());
    EXPECT_EQ(dateTimeFromText(comma), moment);
    EXPECT_EQ(dateTimeFromText(dateTimeToText(moment)), moment);
    // A whole day number is written without a separator or fraction.
    EXPECT_EQ(dayNumberToText(40000), QStringLiteral("40000"));
}

TEST(DayNumber, FromEpochMatchesLocalTime)
{
    // The moments are the epoch itself, a recent moment with milliseconds, and one 400 days before
    // 1970 plus 5 ms. Comparing in local time checks that the local offset is applied.
    for (qint64 ms : {qint64(0), qint64(1700000000123), qint64(-86400000LL * 400 + 5)}) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(fromDayNumber(dayNumberFromEpochMs(ms)), QDateTime::fromMSecsSinceEpoch(ms).toLocalTime());
    }
}

} // namespace
} // namespace tb
