// Listing answers as servers write them, read into entries.
#include "storage/ftp/FtpListing.h"
#include "tests/support/LocalZone.h"
#include "tests/support/TestSupport.h"

#include <QMap>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tb {

// Lets gtest print a mismatched TFTPFile as name, kind number, size and ISO time. It lives in
// namespace tb beside the type so that argument-dependent lookup finds it.
inline void PrintTo(const TFTPFile& f, std::ostream* os)
{
    *os << "{\"" << f.name.toStdString() << "\", kind " << int(f.kind) << ", " << f.size << " bytes, "
        << f.modified.toString(Qt::ISODate).toStdString() << '}';
}

namespace {

// "Now" of every case: dates given with a time belong to this year unless that is still ahead.
const QDateTime now(QDate(2024, 6, 15), QTime(12, 0));

// Builds an expected entry in local time. A listing line that gives a year but no time is expected
// at midnight, hence the default.
TFTPFile entry(const char* name, quint8 kind, qint64 size, QDate date, QTime time = QTime(0, 0))
{
    return TFTPFile{QString::fromUtf8(name), kind, size, QDateTime(date, time)};
}

// One Unix listing case: the gtest name, the listing text, and the entries expected from it in
// order.
struct ListingCase {
    const char* name;
    const char* text;
    TFTPList expected;
};

// Each case parses its text against the fixed "now", probing link lines through a recorded probe.
class UnixListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(UnixListing, GivesTheEntries)
{
    const ListingCase& c = GetParam();
    // Links are told apart by the server; here by a fixed answer per name.
    const QMap<QString, quint8> linkKinds{{QStringLiteral("linkdir"), FtpFolderLink},
                                          {QStringLiteral("my  link.txt"), FtpFileLink}};
    QStringList probed;
    // The probe records every name asked and answers FtpFileLink for any name not in the map. The
    // loop after the parse checks that only the two link names were asked.
    const FtpLinkProbe probe = [&](const QString& name) -> quint8 {
        probed << name;
        return linkKinds.value(name, FtpFileLink);
    };
    const TFTPList got = parseUnixListing(QString::fromUtf8(c.text), now, probe);
    // Whole lists are compared, so entry order, kinds, sizes, times and the blanks in names all
    // have to match.
    EXPECT_EQ(got, c.expected);
    for (const QString& name : probed)
        EXPECT_TRUE(linkKinds.contains(name)) << "probed a name that is no link: " << name.toStdString();
}

// With now at 2024-06-15 12:00, "Dec 24 18:30" would fall after now in 2024 and so goes to 2023,
// while "Jun 15 23:30" is only 11.5 hours ahead and stays in 2024. Link names end before " -> ".
// Lines for ".", "..", pipes, sockets, a lower-case month, impossible days or times, or sizes with
// letters give no entry. A line broken before the size, or within the name, is joined with the
// next.
INSTANTIATE_TEST_SUITE_P(
    Lines, UnixListing,
    ::testing::Values(ListingCase{"FileWithTimeIsOfThisYear",
                                  "-rw-r--r--   1 owner    group        1234 Mar  5 09:07 report.txt\r\n",
                                  {entry("report.txt", FtpFile, 1234, QDate(2024, 3, 5), QTime(9, 7))}},
                      ListingCase{"FolderWithTwoWordName",
                                  "drwxr-xr-x   2 owner    group        4096 Mar  5 09:07 My Documents\r\n",
                                  {entry("My Documents", FtpFolder, 4096, QDate(2024, 3, 5), QTime(9, 7))}},
                      ListingCase{"TimeStillAheadIsOfLastYear",
                                  "-rw-r--r-- 1 o g 10 Dec 24 18:30 gift.txt\n",
                                  {entry("gift.txt", FtpFile, 10, QDate(2023, 12, 24), QTime(18, 30))}},
                      ListingCase{"TimeLessThanADayAheadIsOfThisYear",
                                  "-rw-r--r-- 1 o g 10 Jun 15 23:30 from a server further east.txt\n",
                                  {entry("from a server further east.txt", FtpFile, 10, QDate(2024, 6, 15),
                                         QTime(23, 30))}},
                      ListingCase{"YearWithoutTime",
                                  "-rw-r--r-- 1 o g 99 Jan 15  2019 old.zip\n",
                                  {entry("old.zip", FtpFile, 99, QDate(2019, 1, 15))}},
                      ListingCase{"InnerAndTrailingBlanksKept",
                                  "-rw-r--r-- 1 o g 5 Feb  1  2020 two  spaces .txt \r\n",
                                  {entry("two  spaces .txt ", FtpFile, 5, QDate(2020, 2, 1))}},
                      ListingCase{"NamesEndingInABlankAndDots",
                                  "-rw-r--r-- 1 o g 1 Jan  1  2020 notes .\n"
                                  "drwxr-xr-x 2 o g 4096 Jan  1  2020 v2 ..\n",
                                  {entry("notes .", FtpFile, 1, QDate(2020, 1, 1)),
                                   entry("v2 ..", FtpFolder, 4096, QDate(2020, 1, 1))}},
                      ListingCase{"NonAsciiNamesAndOwners",
                                  "-rw-r--r-- 1 владелец группа 2048 Apr 30  2023 отчёт за год.xlsx\r\n"
                                  "-rw-r--r-- 1 o g 7 Apr 30  2023 Überweisung.pdf\r\n",
                                  {entry("отчёт за год.xlsx", FtpFile, 2048, QDate(2023, 4, 30)),
                                   entry("Überweisung.pdf", FtpFile, 7, QDate(2023, 4, 30))}},
                      ListingCase{"LinksEndBeforeTheArrowKeepTheirBlanksAndAreProbed",
                                  "lrwxrwxrwx 1 o g 7 Dec 13 11:40 linkdir -> ../keep\n"
                                  "lrwxrwxrwx 1 o g 9 Jan  1  2020 my  link.txt -> target file\n",
                                  {entry("linkdir", FtpFolderLink, 7, QDate(2023, 12, 13), QTime(11, 40)),
                                   entry("my  link.txt", FtpFileLink, 9, QDate(2020, 1, 1))}},
                      ListingCase{"NumericOwnersOfVsftpd",
                                  "drwxr-xr-x    2 0        0            4096 Jun 13 11:47 pub dir\r\n",
                                  {entry("pub dir", FtpFolder, 4096, QDate(2024, 6, 13), QTime(11, 47))}},
                      ListingCase{"OtherKinds",
                                  "crw-rw-rw- 1 o g 5 Jan  1  2020 tty0\n",
                                  {entry("tty0", FtpOther, 5, QDate(2020, 1, 1))}},
                      ListingCase{"LinesThatNameNothingUsable",
                                  "total 12\n"
                                  "drwxr-xr-x 2 o g 4096 Jan  1  2020 .\n"
                                  "drwxr-xr-x 2 o g 4096 Jan  1  2020 ..\n"
                                  "prw-r--r-- 1 o g 0 Jan  1  2020 fifo\n"
                                  "srwx------ 1 o g 0 Jan  1  2020 socket\n"
                                  "-rw-r--r-- 1 o g 1 jan  1  2020 lower-case-month\n"
                                  "-rw-r--r-- 1 o g 1 Jan 32  2020 day-32\n"
                                  "-rw-r--r-- 1 o g 1 Feb 30  2020 no-such-day\n"
                                  "-rw-r--r-- 1 o g 12k Jan  1  2020 size-in-words\n"
                                  "-rw-r--r-- 1 o g 1 Jan  1 25:00 no-such-time\n"
                                  "\n",
                                  {}},
                      ListingCase{"PermissionLineWrappedBeforeTheSize",
                                  "-rw-r--r-- 1 owner group\r\n77 Jun  1  2021 wrapped.txt\r\n",
                                  {entry("wrapped.txt", FtpFile, 77, QDate(2021, 6, 1))}},
                      ListingCase{
                          "NameWrappedOntoItsOwnLine",
                          "total 2\n"
                          "drwxr-xr-x 2 o g 4096 May  2  2022 very long folder\n"
                          "name continued\n"
                          "-rw-r--r-- 1 o g 3 May  2  2022 next.txt\n",
                          {entry("very long folder name continued", FtpFolder, 4096, QDate(2022, 5, 2)),
                           entry("next.txt", FtpFile, 3, QDate(2022, 5, 2))}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// Names with a backslash or a control character give no entry. They are reported in skipped in
// listing order, with the control character shown as '?'.
TEST(UnixListingNames, UnusableNamesAreLeftOutAndTold)
{
    QVector<FtpSkippedName> skipped;
    const TFTPList got = parseUnixListing(QString::fromUtf8("-rw-r--r-- 1 o g 1 Jan  1  2020 back\\slash\n"
                                                            "-rw-r--r-- 1 o g 1 Jan  1  2020 bell\x07name\n"
                                                            "-rw-r--r-- 1 o g 1 Jan  1  2020 good\n"),
                                          now, {}, &skipped);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].name, QStringLiteral("good"));
    ASSERT_EQ(skipped.size(), 2);
    EXPECT_EQ(skipped[0].name, QStringLiteral("back\\slash"));
    EXPECT_EQ(skipped[1].name, QStringLiteral("bell?name"));
}

// The cdir and pdir lines give no entry. Facts may come in any order, and the name starts after
// the first "; ", so "a; b.txt" stays whole. A symlink type is resolved through the probe and,
// having no size fact, gets size 0. A name with a slash is skipped and reported.
TEST(MlsdListing, FactsGiveKindSizeAndUtcMoment)
{
    QStringList probed;
    QVector<FtpSkippedName> skipped;
    const TFTPList got = parseMlsdListing(
        QString::fromUtf8("type=cdir;modify=20200101000000; .\r\n"
                          "type=pdir;modify=20200101000000; ..\r\n"
                          "modify=20200102030405;perm=el;size=4096;type=dir;unique=1; sub dir\r\n"
                          "modify=20200102030405;perm=r;size=123;type=file;unique=2; a; b.txt\r\n"
                          "modify=20200102030405;type=OS.unix=symlink;unique=3; link\r\n"
                          "modify=20200102030405;size=1;type=file; bad/name\r\n"),
        [&](const QString& name) -> quint8 {
            probed << name;
            return FtpFolderLink;
        },
        &skipped);
    // MLSD modify facts are UTC moments, so the expected time is 03:04:05 UTC seen in local time.
    QDateTime utc(QDate(2020, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    const QDateTime local = utc.toLocalTime();
    const TFTPList expected{TFTPFile{QStringLiteral("sub dir"), FtpFolder, 4096, local},
                            TFTPFile{QStringLiteral("a; b.txt"), FtpFile, 123, local},
                            TFTPFile{QStringLiteral("link"), FtpFolderLink, 0, local}};
    EXPECT_EQ(got, expected);
    // Only the symlink entry is probed; dir and file entries are typed by their facts.
    EXPECT_EQ(probed, QStringList{QStringLiteral("link")});
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].name, QStringLiteral("bad/name"));
}

// Unix listing times are read as local wall-clock times, while MLSD times are UTC. A time the
// local clock skips must still yield an entry rather than dropping the line.
TEST(ListingMoments, TimesTheLocalClockSkipsStillGiveTheEntry)
{
    // Berlin puts its clocks from 02:00 to 03:00 on 31 March 2024; Santiago from 00:00 to 01:00 on
    // 11 September 2022. The server's clock need not have skipped them.
    {
        // The local zone is held for this block only.
        const test::LocalZone zone("Europe/Berlin");
        const TFTPList list = parseUnixListing(
            QStringLiteral("-rw-r--r-- 1 o g 1 Mar 31 02:30 in the gap.txt\n"), now);
        ASSERT_EQ(list.size(), 1);
        // 02:30 does not exist in Berlin that day, and the entry gets 03:30, one hour further on.
        EXPECT_EQ(list[0].modified, QDateTime(QDate(2024, 3, 31), QTime(3, 30)));

        // Both MLSD times are taken as UTC moments and compared in UTC, so the local gap does not
        // touch them; 02:30 UTC passes just as 01:30 UTC does.
        const TFTPList mlsd = parseMlsdListing(QStringLiteral("type=file;size=1;modify=20240331013000; utc.txt\r\n"
                                                              "type=file;size=1;modify=20240331023000; gap.txt\r\n"));
        ASSERT_EQ(mlsd.size(), 2);
        EXPECT_EQ(mlsd[0].modified, QDateTime(QDate(2024, 3, 31), QTime(1, 30), QTimeZone::utc()));
        EXPECT_EQ(mlsd[1].modified, QDateTime(QDate(2024, 3, 31), QTime(2, 30), QTimeZone::utc()));
    }
    {
        const test::LocalZone zone("America/Santiago");
        const TFTPList list = parseUnixListing(QStringLiteral("-rw-r--r-- 1 o g 1 Sep 11  2022 midnight.txt\n"), now);
        ASSERT_EQ(list.size(), 1);
        // In Santiago that day has no 00:00, so a date-only line gets startOfDay, the first moment
        // of the day that exists locally.
        EXPECT_EQ(list[0].modified, QDate(2022, 9, 11).startOfDay());
    }
}

} // namespace
} // namespace tb
