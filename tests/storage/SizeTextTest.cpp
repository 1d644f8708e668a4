// Sizes and counts as text: unit choice, rounding, separators of the locale, unit names.
#include "storage/SizeText.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace tb {
namespace {

// German separators differ from C in both places ('.' for groups and ',' for decimals), so the
// table shows that FormatSize follows the current locale.
QLocale german()
{
    return QLocale(QLocale::German, QLocale::Germany);
}

class FormatSizeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::useDictionary(QStringLiteral("ru")); }
};

TEST_F(FormatSizeTest, UnitsDecimalsAndSeparators)
{
    struct Case {
        const char* name;
        SizeUnit unit;
        bool english;
        int decimals;
        qint64 size;
        const char* expected; // German separators: "." groups, "," decimals
    };
    // In Auto mode a unit is used only above 1024 of the unit below: 1024 bytes stay bytes, 1 MiB
    // stays KB and 1 GiB stays MB. Sizes shown in bytes drop the decimals. -1 means no size and
    // gives an empty string.
    constexpr qint64 KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;
    // A forced unit falls back to bytes when the magnitude is under 1 KB. From 1 KB up it keeps
    // the unit even when the value rounds to zero, as 2048 does in MB. Halves round away from zero
    // (1536 bytes → 2 KB), a result rounded to zero loses its minus sign, and negative decimals
    // count as zero.
    const Case cases[] = {
        {"minus one is no size", SizeUnit::Auto, false, 2, -1, ""},
        {"minus one in any unit", SizeUnit::KB, true, 0, -1, ""},
        {"zero", SizeUnit::Auto, true, 2, 0, "0 bytes"},
        {"1024 stays bytes without decimals", SizeUnit::Auto, false, 2, 1024, "1.024 байт"},
        {"1025 is KB", SizeUnit::Auto, false, 2, 1025, "1,00 КБ"},
        {"one and a half KB", SizeUnit::Auto, true, 2, 1536, "1,50 KB"},
        {"1 MiB is still KB", SizeUnit::Auto, true, 1, MiB, "1.024,0 KB"},
        {"above 1 MiB is MB", SizeUnit::Auto, true, 2, MiB + 1, "1,00 MB"},
        {"1 GiB is still MB", SizeUnit::Auto, true, 0, GiB, "1.024 MB"},
        {"above 1 GiB is GB", SizeUnit::Auto, false, 2, 5 * GiB + GiB / 4, "5,25 ГБ"},
        {"many GB group their digits", SizeUnit::Auto, true, 2, 1500 * KiB * GiB, "1.536.000,00 GB"},
        {"halves round away from zero", SizeUnit::KB, true, 0, 1536, "2 KB"},
        {"forced KB under 1 KB is bytes", SizeUnit::KB, true, 3, 1, "1 bytes"},
        {"forced KB just under 1 KB", SizeUnit::KB, false, 0, 1023, "1.023 байт"},
        {"forced KB of exactly 1 KB", SizeUnit::KB, true, 0, 1024, "1 KB"},
        {"forced MB under 1 KB is bytes", SizeUnit::MB, true, 1, 500, "500 bytes"},
        {"forced MB from 1 KB up stays MB", SizeUnit::MB, true, 1, 2048, "0,0 MB"},
        {"zero in forced KB", SizeUnit::KB, true, 0, 0, "0 bytes"},
        {"forced bytes keep asked decimals", SizeUnit::Bytes, true, 2, 5, "5,00 bytes"},
        {"forced bytes are exact at the top", SizeUnit::Bytes, true, 0, 9223372036854775807LL,
         "9.223.372.036.854.775.807 bytes"},
        {"forced MB", SizeUnit::MB, false, 1, 3 * MiB / 2, "1,5 MБ"},
        {"negative sizes keep the sign", SizeUnit::Auto, true, 0, -2048, "-2.048 bytes"},
        {"negative in KB", SizeUnit::KB, true, 1, -1536, "-1,5 KB"},
        {"negative under 1 KB is bytes", SizeUnit::GB, true, 2, -2, "-2 bytes"},
        {"negative rounding to zero has no sign", SizeUnit::GB, true, 2, -2048, "0,00 GB"},
        {"negative decimals count as none", SizeUnit::KB, true, -3, 2048, "2 KB"},
    };
    // LocaleScope makes the German locale the default for this block.
    test::LocaleScope locale(german());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatSize(c.unit, c.english, c.decimals, c.size), QString::fromUtf8(c.expected));
    }
}

TEST_F(FormatSizeTest, FollowsTheLocale)
{
    struct Case {
        const char* name;
        QLocale locale;
        const char* expected;
    };
    const Case cases[] = {
        {"C", QLocale::c(), "1,234,567.89 KB"},
        {"US English", QLocale(QLocale::English, QLocale::UnitedStates), "1,234,567.89 KB"},
        {"Russian", QLocale(QLocale::Russian, QLocale::Russia), "1\u00a0234\u00a0567,89 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LocaleScope locale(c.locale);
        // 1234567.89 KB, rounded to two decimals.
        EXPECT_EQ(FormatSize(SizeUnit::KB, true, 2, 1264197519), QString::fromUtf8(c.expected));
    }
}

TEST(FormatCount, GroupsEveryThreeDigits)
{
    struct Case {
        qint64 value;
        const char* expected;
    };
    // The qint64 minimum has no positive counterpart, yet it is still grouped correctly.
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.000"},
        {-1234567, "-1.234.567"},
        {std::numeric_limits<qint64>::min(), "-9.223.372.036.854.775.808"},
    };
    test::LocaleScope locale(german());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(formatCount(c.value), QString::fromUtf8(c.expected));
    }
}

// The exact bytes follow a size in larger units only: "23 bytes (23 bytes)" says nothing twice.
TEST_F(FormatSizeTest, BytesFollowOnlyLargerUnits)
{
    struct Case {
        qint64 bytes;
        const char* expected;
    };
    // The byte count in parentheses is added only once the size is shown in a larger unit. 1572864
    // is exactly 1.5 MiB.
    const Case cases[] = {
        {0, "0 bytes"},
        {23, "23 bytes"},
        {1023, "1,023 bytes"},
        {1024, "1,024 bytes"},
        {1025, "1.00 KB (1,025 bytes)"},
        {1572864, "1.50 MB (1,572,864 bytes)"},
    };
    test::LocaleScope locale(QLocale::c());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(sizeWithBytes(c.bytes, true), QString::fromUtf8(c.expected));
    }
}

} // namespace
} // namespace tb
