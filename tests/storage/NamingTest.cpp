// Backup names from templates, month names and the date variables of storage paths.
#include "storage/Naming.h"
#include "codec/StoragePaths.h"

#include "base/CriticalError.h"
#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

// Fixture for the naming tests. The dictionary is loaded once for the whole suite with Russian as
// the interface language, so the month names in the expected texts are Russian.
class GetFnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::useDictionary(QStringLiteral("ru")); }
    // The English month test switches the interface language. Setting Russian back after every
    // test keeps the other tests independent of the order they run in.
    void TearDown() override { translator().setLanguage(QStringLiteral("ru")); }
};

// Every field except the year is single-digit here, so this moment shows the padding and the short
// forms. november25 has fields that are already two digits wide.
const QDateTime march5(QDate(2012, 3, 5), QTime(9, 7, 3));
const QDateTime november25(QDate(2012, 11, 25), QTime(14, 37, 48));

TEST_F(GetFnTest, Templates)
{
    struct Case {
        const char* name;
        QDateTime moment;
        const char* tmpl;
        const char* expected;
    };
    // Each variable spelling is replaced at most once: a second "[DD]" or "[M]" stays literal.
    // Variables are case-sensitive, so "[Yyyy]" and "[MONTH]" are plain text. "[Month]" is
    // capitalised and "[month]" is not. A lone "[" is copied. Backslashes become forward slashes,
    // so one template can name nested folders.
    const Case cases[] = {
        {"preset 1", march5, "[YYYY]-[MM]-[DD] [hh]-[mm]", "2012-03-05 09-07"},
        {"preset 14", march5, "[YY][MM][DD]_[hh][mm][ss]", "120305_090703"},
        {"preset 16", march5, "[DD] [month] [YYYY] ([hh]-[mm])", "05 марта 2012 (09-07)"},
        {"preset 17", november25, "[Month] [DD], [YYYY] ([hh]-[mm])", "Ноября 25, 2012 (14-37)"},
        {"no leading zeros", march5, "[D].[M].[YY]", "5.3.12"},
        {"every two-digit form", march5, "[YYYY] [yyyy] [YY] [yy] [MM] [DD] [dd] [HH] [hh] [mm] [SS] [ss]",
         "2012 2012 12 12 03 05 05 09 09 07 03 03"},
        {"every short form", march5, "[M] [D] [d] [H] [h] [m] [S] [s]", "3 5 5 9 9 7 3 3"},
        {"two-digit values need no padding", november25, "[M]/[D] [H]:[m]:[S]", "11/25 14:37:48"},
        {"second [DD] stays literal", march5, "[DD]-[DD]", "05-[DD]"},
        {"second [YYYY] stays literal", march5, "[YYYY][YYYY]", "2012[YYYY]"},
        {"[MM] and [M] each once", march5, "[M] [MM] [M] [MM]", "3 03 [M] [MM]"},
        {"[mm], [m] and [month]", march5, "[m][month][mm]", "7марта07"},
        {"[Month] and [month] each once", march5, "[Month] [month] [Month]", "Марта марта [Month]"},
        {"case-sensitive variables", march5, "[Yyyy] [MONTH] [mM]", "[Yyyy] [MONTH] [mM]"},
        {"[YY] after [YYYY] is a later step", march5, "[YY][YYYY]", "122012"},
        {"plain text is copied", march5, "backup (full) [", "backup (full) ["},
        {"backslashes nest folders", march5, "[YYYY]\\[MM]\\[DD]", "2012/03/05"},
        {"empty template", march5, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share this one check, so SCOPED_TRACE labels a failure with the case name.
        EXPECT_EQ(GetFn(QString::fromUtf8(c.tmpl), c.moment), QString::fromUtf8(c.expected));
    }
}

TEST_F(GetFnTest, MonthNamesInAnEnglishInterface)
{
    // ASSERT stops the test if English cannot be selected, because the checks below would
    // otherwise compare English names against Russian output.
    ASSERT_TRUE(translator().setLanguage(QStringLiteral("en")));
    EXPECT_EQ(GetFn(QStringLiteral("[Month] [month]"), march5), QStringLiteral("March March"));
    EXPECT_EQ(monthName(12), QStringLiteral("December"));
    // A language passed explicitly overrides the interface language. Month 13 is out of range and
    // gives an empty string.
    EXPECT_EQ(monthName(1, QStringLiteral("ru")), QStringLiteral("Января"));
    EXPECT_EQ(monthName(13), QString());
}

TEST_F(GetFnTest, InvalidMomentFailsWithItsContext)
{
    // The critical-error text is cleared first, so startsWith sees only what GetFn recorded for
    // the null QDateTime before it threw ZKError.
    setCriticalError({});
    EXPECT_THROW(GetFn(QStringLiteral("[YYYY]"), QDateTime()), ZKError);
    EXPECT_TRUE(criticalError().startsWith(QStringLiteral("GetFn: tmp=[YYYY], dt=")));
}

// Only a template whose names change with the moment makes two runs collide on a name.
TEST_F(GetFnTest, DateVariablesOfATemplate)
{
    struct Case {
        const char* tmpl;
        bool dated;
    };
    // A single known variable, even "[s]", marks a template as dated. Unknown or miscased
    // brackets, empty brackets, plain folders and the empty string do not.
    const Case cases[] = {
        {"[YYYY]-[MM]-[DD] [hh]-[mm]", true},
        {"Backup [month]", true},
        {"[s]", true},
        {"same", false},
        {"folder\\fixed", false},
        {"[YEAR] [mM] []", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(hasDateVariables(QString::fromUtf8(c.tmpl)), c.dated);
    }
    // " (n)" goes after the whole name, including its folder part.
    EXPECT_EQ(numberedBackupName(QStringLiteral("2026/01 backup"), 2), QStringLiteral("2026/01 backup (2)"));
}

TEST(StoragePathVariables, OnlyYearAndMonthEverywhere)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    // Storage paths replace only the year and two-digit month forms, and unlike GetFn they replace
    // every occurrence. Day, short-month, lowercase and month-name variables stay literal.
    const Case cases[] = {
        {"/backup/[YYYY]/[MM]", "/backup/2012/05"},
        {"/backup/[YYYY]-[MM]-[YYYY]", "/backup/2012-05-2012"},
        {"/b/[YY]/[YY]", "/b/12/12"},
        {"/b/[M]/[DD]/[yyyy]/[Month]", "/b/[M]/[DD]/[yyyy]/[Month]"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(convertDateVariables(QString::fromUtf8(c.path), QDate(2012, 5, 5)),
                  QString::fromUtf8(c.expected));
    }
}

} // namespace
} // namespace tb
