/*
 * Runs scanLocal over a small temporary tree and checks what it reports. Each test packs source
 * entries into a source list, runs the scan with a log or message callback, and checks the files,
 * counts, warnings, and the gone and skipped paths it returns. The fixture rebuilds the same tree
 * before every test, and its scan helper maps flags onto a ScanRequest, so the tests differ only
 * in the sources and options they pass. Change detection is tested by passing an earlier result's
 * file list as the reference. The written-time comparison is tested against the %.15g texts it
 * must agree with.
 */
#include "base/Translator.h"
#include "codec/SourceData.h"
#include "engine/scan/Scanner.h"
#include "storage/SizeText.h"
#include "tests/support/LocalZone.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace tb {
namespace {

// Builds a folder source that holds the given masks. With inclusive true the names that match are
// taken; with false they are left out, as the inclusive and exclusive mask cases below show.
TSourceData folder(const QString& path, const QString& masks = QStringLiteral("*.*"), bool inclusive = true)
{
    TSourceData s;
    s.fullpath = path;
    s.objectType = 1;
    s.masks = masks;
    s.IsInclusiveMask = inclusive;
    return s;
}

// A single-file source carries no masks, and its objectType differs from the one the folder helper
// sets.
TSourceData file(const QString& path)
{
    TSourceData s;
    s.fullpath = path;
    s.objectType = 2;
    return s;
}

// Packs the entries into the text form that ScanRequest::sourceList takes.
QString sources(const TMassSourceData& items)
{
    return PackSourceData(LocalSources, QString(), items);
}

// Sorting makes the comparisons independent of the walk order. Relative paths use '|' between
// parts, as every expected list shows.
QStringList relativePaths(const ScanResult& r)
{
    QStringList out;
    for (const TSourceFile& f : r.files)
        out << f.relativePath();
    out.sort();
    return out;
}

// Sets both the access time and the modification time to exactly that second, so change detection
// works from a known time. A failing ASSERT here returns only from this helper.
void setModified(const QString& path, qint64 secondsSinceEpoch)
{
    struct utimbuf times {};
    times.actime = times.modtime = time_t(secondsSinceEpoch);
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// A small tree:  Data/Docs/{a.txt, b.doc, .hidden.txt, Sub/c.doc, .HiddenDir/d.txt, Empty/}
class ScannerTest : public ::testing::Test {
protected:
    // The five files hold 4, 2, 1, 3 and 1 bytes, so a full scan totals 11 bytes. Empty holds no
    // file, so it is made with mkpath.
    void SetUp() override
    {
        docs = dir.file(QStringLiteral("Data/Docs"));
        dir.write(QStringLiteral("Data/Docs/a.txt"), "aaaa");
        dir.write(QStringLiteral("Data/Docs/b.doc"), "bb");
        dir.write(QStringLiteral("Data/Docs/.hidden.txt"), "h");
        dir.write(QStringLiteral("Data/Docs/Sub/c.doc"), "ccc");
        dir.write(QStringLiteral("Data/Docs/.HiddenDir/d.txt"), "d");
        QDir().mkpath(dir.file(QStringLiteral("Data/Docs/Empty")));
    }
    // reference, when given, is an earlier scan's file list; files that match it are left out, and
    // any it lists that the scan no longer meets go into gone.
    ScanResult scan(const TMassSourceData& items, bool emptyFolders = false, bool fullPath = false,
                    const TMassSourceFile* reference = nullptr)
    {
        ScanRequest r;
        r.sourceList = sources(items);
        r.emptyFolders = emptyFolders;
        r.storeFullPath = fullPath;
        r.reference = reference;
        // Log lines pile up across every scan within one test; tests that count warnings clear the
        // log or scan only once.
        r.log = [this](const QString& line) { log << line; };
        return scanLocal(r);
    }
    test::TempDir dir;
    QString docs;
    QStringList log;
};

TEST_F(ScannerTest, RelativePathsFollowTheFolderAndFullPathOptions)
{
    // For example, a temp folder /tmp/x gives tmp|x, so the full-path case expects
    // tmp|x|Data|Docs|a.txt.
    const QString root = dir.path().mid(1).replace(u'/', u'|'); // the temp folder below "/"
    struct Case {
        const char* name;
        bool needCreate, fullPath;
        QString expected;
    };
    const Case cases[] = {
        {"contents only", false, false, QStringLiteral("a.txt")},
        {"folder kept", true, false, QStringLiteral("Docs|a.txt")},
        {"full path", false, true, root + QStringLiteral("|Data|Docs|a.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask a.txt narrows the scan to one file, so each case checks a single path.
        TSourceData s = folder(docs, QStringLiteral("a.txt"));
        s.NeedCreateThisFolder = c.needCreate;
        const ScanResult r = scan({s}, false, c.fullPath);
        ASSERT_EQ(r.code, ScanCompleted);
        ASSERT_EQ(r.files.size(), 1);
        EXPECT_EQ(r.files[0].relativePath(), c.expected);
        // sourcePath stays the real disk path whatever form the relative path takes.
        EXPECT_EQ(r.files[0].sourcePath(), docs + QStringLiteral("/a.txt"));
        EXPECT_EQ(r.files[0].size, 4);
    }
}

TEST_F(ScannerTest, MasksAttributesAndExcludedObjects)
{
    struct Case {
        const char* name;
        TSourceData source;
        QStringList expected;
    };
    TSourceData docsOnly = folder(docs, QStringLiteral("*.doc;*.xls"));
    TSourceData notDocs = folder(docs, QStringLiteral("*.doc;*.xls"), false);
    TSourceData noSubfolders = folder(docs);
    noSubfolders.excludedObjects = QStringLiteral("-1");
    TSourceData noHidden = folder(docs);
    noHidden.excludedAttr = QStringLiteral("faHidden");
    TSourceData excluded = folder(docs);
    // Each entry pairs a type value with a name; here the folder Sub and the file a.txt drop out,
    // with everything inside Sub.
    excluded.excludedObjects = QStringLiteral("1:Sub;2:a.txt;");
    // The sorted order puts the dot names first, then the uppercase Sub, then the lowercase names.
    const QStringList all{QStringLiteral(".HiddenDir|d.txt"), QStringLiteral(".hidden.txt"), QStringLiteral("Sub|c.doc"),
                          QStringLiteral("a.txt"), QStringLiteral("b.doc")};
    const Case cases[] = {
        {"inclusive masks", docsOnly, {QStringLiteral("Sub|c.doc"), QStringLiteral("b.doc")}},
        {"exclusive masks", notDocs, {QStringLiteral(".HiddenDir|d.txt"), QStringLiteral(".hidden.txt"), QStringLiteral("a.txt")}},
        {"inclusive list with a mask for every name", folder(docs, QStringLiteral("*.doc;*")), all},
        {"exclusive *.* excludes every file", folder(docs, QStringLiteral("*.*"), false), {}},
        {"exclusive list with * excludes every file", folder(docs, QStringLiteral("*.tmp;*"), false), {}},
        {"no subfolders", noSubfolders, {QStringLiteral(".hidden.txt"), QStringLiteral("a.txt"), QStringLiteral("b.doc")}},
        {"hidden excluded, hidden folder not entered", noHidden, {QStringLiteral("Sub|c.doc"), QStringLiteral("a.txt"), QStringLiteral("b.doc")}},
        {"excluded sub-objects", excluded, {QStringLiteral(".HiddenDir|d.txt"), QStringLiteral(".hidden.txt"), QStringLiteral("b.doc")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relativePaths(scan({c.source})), c.expected);
    }
}

TEST_F(ScannerTest, EmptyFoldersOnlyWhenAskedAndWhenTheirNamePassesTheMasks)
{
    // An empty folder is listed as its path with a trailing '|'.
    EXPECT_FALSE(relativePaths(scan({folder(docs)}, false)).contains(QStringLiteral("Empty|")));
    const ScanResult r = scan({folder(docs)}, true);
    EXPECT_TRUE(relativePaths(r).contains(QStringLiteral("Empty|")));
    // Only the empty folder's entry counts; Sub and .HiddenDir hold files and add nothing to
    // folderCount.
    EXPECT_EQ(r.folderCount, 1);
    // The empty folder adds no bytes to the total.
    EXPECT_EQ(r.totalBytes, 4 + 2 + 1 + 3 + 1);
    // The name Empty fails the *.doc mask, so the folder is not kept even when empty folders are
    // asked for.
    EXPECT_FALSE(relativePaths(scan({folder(docs, QStringLiteral("*.doc"))}, true)).contains(QStringLiteral("Empty|")));

    // An empty source folder is kept under its own name when that name is part of the backup.
    TSourceData empty = folder(dir.file(QStringLiteral("Data/Docs/Empty")));
    // Without NeedCreateThisFolder only the contents are stored, and an empty folder has none.
    EXPECT_TRUE(scan({empty}, true).files.isEmpty());
    empty.NeedCreateThisFolder = true;
    EXPECT_EQ(relativePaths(scan({empty}, true)), QStringList{QStringLiteral("Empty|")});
}

TEST_F(ScannerTest, LinksAreNotFollowedAndSpecialFilesNeverOpened)
{
    // The link points back into the tree at Sub, so following it would list Sub's files a second
    // time under loop.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.file(QStringLiteral("Data/Docs/Sub"))).constData(),
                        QFile::encodeName(docs + QStringLiteral("/loop")).constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(docs + QStringLiteral("/pipe")).constData(), 0600), 0);
    // A '|' in a name would be read as a separator in a relative path, so this file cannot be
    // listed.
    dir.write(QStringLiteral("Data/Docs/bad|name.txt"), "x");
    { // a name that is not UTF-8 cannot be written into a file list and read back
        const QByteArray raw = QFile::encodeName(docs) + "/latin1-\xe9.txt";
        FILE* f = std::fopen(raw.constData(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }

    const ScanResult r = scan({folder(docs)});
    const QStringList paths = relativePaths(r);
    EXPECT_TRUE(paths.contains(QStringLiteral("loop")));        // the link itself
    EXPECT_FALSE(paths.contains(QStringLiteral("loop|c.doc"))); // never entered
    EXPECT_FALSE(paths.contains(QStringLiteral("pipe")));
    EXPECT_FALSE(paths.contains(QStringLiteral("bad|name.txt")));
    EXPECT_EQ(log.filter(QStringLiteral("Warning: ")).size(), 3) << log.join(u'\n').toStdString();
    EXPECT_EQ(r.files.size(), paths.size());
}

TEST_F(ScannerTest, ChangeTestTakesNewAndChangedFilesIncludingSameSizeEdits)
{
    // Fixed times let the later same-size edit of a.txt get a time that differs from the one
    // recorded.
    setModified(docs + QStringLiteral("/a.txt"), 1300000000);
    setModified(docs + QStringLiteral("/b.doc"), 1300000000);
    const ScanResult full = scan({folder(docs)});
    ASSERT_EQ(full.code, ScanCompleted);

    // Nothing changed: nothing is taken.
    EXPECT_TRUE(scan({folder(docs)}, false, false, &full.files).files.isEmpty());

    // a.txt keeps its 4 bytes but gets a new time, and b.doc grows from 2 to 6 bytes under its old
    // time. Either difference alone must be enough for a file to be taken.
    dir.write(QStringLiteral("Data/Docs/a.txt"), "AAAA"); // same size, new time
    setModified(docs + QStringLiteral("/a.txt"), 1300000100);
    dir.write(QStringLiteral("Data/Docs/b.doc"), "bbbbbb"); // new size, same time
    setModified(docs + QStringLiteral("/b.doc"), 1300000000);
    dir.write(QStringLiteral("Data/Docs/new.txt"), "n");
    EXPECT_EQ(relativePaths(scan({folder(docs)}, false, false, &full.files)),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.doc"), QStringLiteral("new.txt")}));
}

// What the reference holds and the scan no longer meets is gone, changed or not; what lies in a
// source that is not there (a disk not mounted) is unknown, not gone.
TEST_F(ScannerTest, ReferenceObjectsNotMetAreGoneUnlessTheirSourceIsMissing)
{
    const QString other = dir.file(QStringLiteral("Data/Other"));
    dir.write(QStringLiteral("Data/Other/o.txt"), "o");
    const TMassSourceData sources{folder(docs), folder(other)};
    // Entries in gone are full source paths, and a folder's entry ends with '/'.
    const ScanResult full = scan(sources, true);
    ASSERT_EQ(full.code, ScanCompleted);
    EXPECT_TRUE(full.gone.isEmpty()) << "without a reference nothing is gone";
    EXPECT_TRUE(scan(sources, true, false, &full.files).gone.isEmpty());

    ASSERT_TRUE(QFile::remove(docs + QStringLiteral("/a.txt")));
    ASSERT_TRUE(QDir(docs + QStringLiteral("/Empty")).removeRecursively());
    // b.doc is still met after its change, so it is taken again, not listed as gone.
    dir.write(QStringLiteral("Data/Docs/b.doc"), "changed");
    // With Other removed entirely, its o.txt is unknown rather than gone.
    ASSERT_TRUE(QDir(other).removeRecursively());
    QStringList gone = scan(sources, true, false, &full.files).gone;
    gone.sort();
    EXPECT_EQ(gone, (QStringList{docs + QStringLiteral("/Empty/"), docs + QStringLiteral("/a.txt")}));
}

// Local times repeat in the hour the clocks go back: a same-size edit at 02:30 summer time and
// again at 02:30 winter time writes the same local time. Such a file counts as changed; a file
// outside that hour, unchanged, does not.
TEST_F(ScannerTest, SameSizeEditInTheRepeatedHourIsTaken)
{
    // LocalZone switches the process time zone for this test's scope.
    const test::LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3"); // the rules of central Europe
    const qint64 summer = 1792888200; // 2026-10-25 00:30 UTC, 02:30 CEST
    // One hour later in UTC, but after the clocks go back, so the local wall-clock reading is the
    // same as at summer.
    const qint64 winter = summer + 3600; // 01:30 UTC, 02:30 CET
    // A day earlier, well outside the repeated hour, so the unchanged b.doc must not be taken.
    const qint64 quiet = summer - 86400;
    setModified(docs + QStringLiteral("/a.txt"), summer);
    setModified(docs + QStringLiteral("/b.doc"), quiet);
    const ScanResult full = scan({folder(docs, QStringLiteral("a.txt;b.doc"))});
    ASSERT_EQ(full.files.size(), 2);

    dir.write(QStringLiteral("Data/Docs/a.txt"), "AAAA");
    // Same size and the same local time as before, so only the UTC time tells the edit apart.
    setModified(docs + QStringLiteral("/a.txt"), winter);
    EXPECT_EQ(relativePaths(scan({folder(docs, QStringLiteral("a.txt;b.doc"))}, false, false, &full.files)),
              QStringList{QStringLiteral("a.txt")});
}

// sameWrittenTime must say whether two times print alike with %.15g. For example,
// 46000.00000000003 prints as 46000, like 46000.0, because fifteen significant digits stop at the
// tenth decimal place; 46000.00000000008 rounds up to 46000.0000000001.
TEST(WrittenTime, ComparesAsTheFileListsWriteThem)
{
    struct Case {
        double a, b;
        bool same;
    };
    const Case cases[] = {
        {46000.5, 46000.5, true},
        {46000.123456789012, 46000.1234567890, true},   // differs beyond the written digits
        {46000.12345678904, 46000.12345678906, false},  // last written digit differs
        {46000.00000000003, 46000.0, true},
        {46000.00000000008, 46000.0, false},
        {1.5, 1.5000000000000002, true},                // outside the fast range
        {120000.25, 120000.26, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        char x[32], y[32];
        std::snprintf(x, sizeof x, "%.15g", c.a);
        std::snprintf(y, sizeof y, "%.15g", c.b);
        // Checking the printed texts first separates a wrong table row from a wrong
        // sameWrittenTime.
        EXPECT_EQ(std::strcmp(x, y) == 0, c.same); // the table itself is right
        EXPECT_EQ(sameWrittenTime(c.a, c.b), c.same);
    }
    // Random neighbours: the fast comparison always agrees with the written texts.
    std::mt19937_64 gen(5);
    // Days from 10000 to 99999 keep five integer digits, so the last printed digit is always at
    // 1e-10, and offsets of up to 3e-10 land on both sides of it.
    std::uniform_real_distribution<double> day(10000.0, 99999.0), near(-3e-10, 3e-10);
    for (int i = 0; i < 200000; ++i) {
        const double a = day(gen);
        const double b = a + near(gen);
        char x[32], y[32];
        std::snprintf(x, sizeof x, "%.15g", a);
        std::snprintf(y, sizeof y, "%.15g", b);
        ASSERT_EQ(sameWrittenTime(a, b), std::strcmp(x, y) == 0) << x << " " << y;
    }
}

TEST_F(ScannerTest, SingleFilesOverlapsAndMissingSources)
{
    const QString missing = dir.file(QStringLiteral("gone"));
    // a.txt is reached both as a single file and through the folder's mask; the missing file and
    // folder each count as unreachable.
    const ScanResult r = scan({file(docs + QStringLiteral("/a.txt")), folder(docs, QStringLiteral("a.txt")),
                               file(missing + QStringLiteral("/x.txt")), folder(missing)});
    EXPECT_EQ(r.code, ScanCompleted);
    EXPECT_EQ(relativePaths(r), QStringList{QStringLiteral("a.txt")}); // the same file once
    // One warning for each missing source.
    EXPECT_EQ(log.filter(QStringLiteral("Warning: ")).size(), 2);
    // What the scan could not see is told as paths, for the synchronisation to keep.
    EXPECT_EQ(r.skippedPaths, (QStringList{missing + QStringLiteral("/x.txt"), missing}));

    log.clear();
    // With every source missing, the scan gives ScanNothingReachable, and the last log line is an
    // error rather than a warning.
    const ScanResult none = scan({file(missing + QStringLiteral("/x.txt")), folder(missing)});
    EXPECT_EQ(none.code, ScanNothingReachable);
    EXPECT_TRUE(none.files.isEmpty());
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("Error: ")));
}

TEST_F(ScannerTest, CancelGivesAnEmptyResult)
{
    int asked = 0;
    ScanRequest r;
    r.sourceList = sources({folder(docs)});
    // The callback returns true from its fourth call on; the result then drops the files already
    // found and the count.
    r.cancelled = [&] { return ++asked > 3; }; // cancelled in the middle of the walk
    const ScanResult result = scanLocal(r);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.files.isEmpty());
    EXPECT_EQ(result.count, 0);
}

// The scan window's closing lines: the time has its unit.
TEST_F(ScannerTest, TheScanTimeIsGivenInSeconds)
{
    ScanRequest r;
    r.sourceList = sources({folder(docs)});
    QStringList lines;
    // The message kind is ignored; only the window's text lines are kept.
    r.message = [&](ScanMessage, const QString& text) { lines << text; };
    ASSERT_EQ(scanLocal(r).code, ScanCompleted);
    const QStringList time = lines.filter(Translate(QStringLiteral("[89]Время сканирования")));
    ASSERT_EQ(time.size(), 1) << lines.join(u'\n').toStdString();
    // The unit is the template's text after %s.
    const QString unit = Translate(QStringLiteral("[2412]%s с")).section(QStringLiteral("%s"), 1);
    EXPECT_TRUE(time[0].endsWith(unit)) << time[0].toStdString();
    // An empty unit would make the endsWith check pass for any line.
    EXPECT_FALSE(unit.trimmed().isEmpty());
}

// The scan window's line after each source folder gives that folder's own size and files, not
// the sum of the folders scanned so far.
TEST_F(ScannerTest, EachFolderGetsItsOwnTotals)
{
    // Other holds a single 700-byte file, while Docs holds five files of 11 bytes in all.
    dir.write(QStringLiteral("Data/Other/big.bin"), QByteArray(700, 'x'));
    ScanRequest r;
    r.sourceList = sources({folder(docs), folder(dir.file(QStringLiteral("Data/Other")))});
    QStringList lines;
    r.message = [&](ScanMessage, const QString& text) { lines << text; };
    ASSERT_EQ(scanLocal(r).code, ScanCompleted);
    const QString size = Translate(QStringLiteral("[95]Объем данных")) + QStringLiteral(": ");
    const auto total = [&](qint64 bytes, int files) -> QString {
        return size + sizeWithBytes(bytes) + QStringLiteral(",  ") +
               Translate(QStringLiteral("[226]Файлов")) + QStringLiteral(": ") + QString::number(files);
    };
    // Only lines that begin with the size label are kept, one for each source folder.
    const QStringList perFolder = lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(size)));
    // Running sums would give 711 bytes and 6 files on the second line; it must give 700 and 1.
    EXPECT_EQ(perFolder, (QStringList{total(11, 5), total(700, 1)})) << lines.join(u'\n').toStdString();
}

TEST_F(ScannerTest, MissingTargetFolderInTargetMode)
{
    ScanRequest r;
    r.sourceList = sources({folder(dir.file(QStringLiteral("no/such/target")))});
    // In target mode a missing folder gives its own result code.
    r.targetMode = true;
    EXPECT_EQ(scanLocal(r).code, ScanTargetMissing);
}

} // namespace
} // namespace tb
