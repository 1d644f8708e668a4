// What callers rely on: hooks and their order, naming of entries, selection and overwriting on
// extraction, passwords, split volumes, cancel and refusals.
#include "storage/zip/ZipReader.h"
#include "storage/zip/ZipWriter.h"
#include "tests/storage/zip/ZipTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace tb {
namespace {

using namespace ziptest;

// Lists entry names in the order the reader returns them; the result of open is not checked, so
// the tests compare whatever entries() yields.
QStringList namesOf(const QString& archive)
{
    ZipReader reader;
    reader.open(archive);
    QStringList names;
    for (const ZipEntry& e : reader.entries())
        names << e.name;
    return names;
}

// The sources interleave three regular files, a missing file, a FIFO and a pattern inside a
// missing folder, so the hook events show which paths reach startEntry and that outcomes follow
// source order.
TEST(ZipWriterHooks, ReportEveryEntryInOrder)
{
    test::TempDir work;
    const QString a = work.write(QStringLiteral("src/a.txt"), "aaa");
    const QString b = work.write(QStringLiteral("src/b.txt"), textLines(50000, 1));
    const QString c = work.write(QStringLiteral("src/c.txt"), "ccc");
    const QString fifo = work.file(QStringLiteral("src/pipe"));
    // A FIFO is not a regular file, so the writer has to refuse it with NotRegular instead of
    // reading it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = work.file(QStringLiteral("src/missing.txt"));

    ZipWriterSettings s;
    s.archivePath = work.file(QStringLiteral("out.zip"));
    s.sources = {a, missing, b, fifo, c, work.file(QStringLiteral("gone/*.*"))};
    QStringList events;
    std::vector<int> percents;
    ZipWriterHooks hooks;
    hooks.startEntry = [&](const QString& path, QString& folder, bool& skip) {
        events << QStringLiteral("start ") + QFileInfo(path).fileName();
        // The folder is given with backslashes; the stored name kept/under/b.txt shows they become
        // slashes and the file goes under that folder.
        if (path == b)
            folder = QStringLiteral("kept\\under");
        // Skipping c in its start hook gives c a start event but neither an end nor a skipped
        // event, and leaves only two entries.
        skip = path == c;
    };
    hooks.endEntry = [&](const QString& path) { events << QStringLiteral("end ") + QFileInfo(path).fileName(); };
    hooks.sourceMissing = [&](const QString& path) { events << QStringLiteral("missing ") + QFileInfo(path).fileName(); };
    hooks.entrySkipped = [&](const QString& path, ZipSkipReason reason, const QString&) {
        events << QStringLiteral("skipped ") + QFileInfo(path).fileName() + u' ' + QString::number(int(reason));
    };
    hooks.progress = [&](int p) { percents.push_back(p); };
    ZipWriter writer;
    const ZipBuildResult r = writer.build(s, hooks);

    // Three starts: a, b and c; missing paths and the FIFO are reported without ever reaching
    // startEntry.
    EXPECT_EQ(events.filter(QStringLiteral("start ")).size(), 3);
    QStringList outcomes = events;
    outcomes.removeIf([](const QString& e) { return e.startsWith(QStringLiteral("start ")); });
    // The pattern source reports its missing folder, gone, not the pattern name, and c adds
    // nothing between the pipe and gone.
    EXPECT_EQ(outcomes, QStringList({QStringLiteral("end a.txt"), QStringLiteral("missing missing.txt"), QStringLiteral("end b.txt"),
                                     QStringLiteral("skipped pipe ") + QString::number(int(ZipSkipReason::NotRegular)),
                                     QStringLiteral("missing gone")}));
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")})
        EXPECT_LT(events.indexOf(QStringLiteral("start ") + name), events.indexOf(QStringLiteral("end ") + name));
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    // Progress only rises: the first report is 0 and the last is 100.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(r.entries, 2);
    // With default settings a's name is its absolute path without the leading slash, e.g.
    // /tmp/w/src/a.txt is stored as tmp/w/src/a.txt.
    EXPECT_EQ(namesOf(s.archivePath),
              QStringList({QString(a).mid(1), QStringLiteral("kept/under/b.txt")}));
}

// One row of the naming table: the writer settings to use, a source below the work folder and the
// names the archive must hold, in order.
struct NamingCase {
    const char* name;
    bool storePaths;
    bool relative;
    const char* source; // below the work folder; "*" patterns allowed
    bool includeHidden;
    bool addFolders;
    const char* expected; // names joined by "|"; "@" stands for the work folder without its leading "/"
};

TEST(ZipWriterNaming, NamesFollowTheSettings)
{
    // The source folder itself gets a root/ entry even when addFolderEntries is off, while
    // root/sub/ needs it on; the pattern row also matches three.txt below sub and adds root/sub/
    // but not root/.
    const NamingCase cases[] = {
        {"fullPaths", true, false, "root/one.txt", true, true, "@/root/one.txt"},
        {"fileNamesOnly", false, false, "root/one.txt", true, true, "one.txt"},
        {"relativeFolder", true, true, "root", true, true,
         "root/|root/.hidden|root/one.txt|root/sub/|root/sub/three.txt|root/sub/two.log"},
        {"noFolderEntries", true, true, "root", true, false, "root/|root/.hidden|root/one.txt|root/sub/three.txt|root/sub/two.log"},
        {"noHidden", true, true, "root", false, true, "root/|root/one.txt|root/sub/|root/sub/three.txt|root/sub/two.log"},
        {"pattern", true, true, "root/*.txt", true, true, "root/one.txt|root/sub/|root/sub/three.txt"},
        {"allFiles", true, true, "root/*.*", true, false, "root/.hidden|root/one.txt|root/sub/three.txt|root/sub/two.log"},
    };
    test::TempDir work;
    work.write(QStringLiteral("root/one.txt"), "1");
    work.write(QStringLiteral("root/.hidden"), "h");
    work.write(QStringLiteral("root/sub/two.log"), "2");
    work.write(QStringLiteral("root/sub/three.txt"), "3");
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZipWriterSettings s;
        s.archivePath = work.file(QLatin1String(c.name) + QStringLiteral(".zip"));
        s.sources = {work.file(QLatin1String(c.source))};
        s.storePaths = c.storePaths;
        s.relativePaths = c.relative;
        // With the work folder as root, relative names start at root/.
        s.rootFolder = work.path();
        s.includeHidden = c.includeHidden;
        s.addFolderEntries = c.addFolders;
        ZipWriter().build(s);
        // For a work folder /tmp/w, for example, the first row expects tmp/w/root/one.txt.
        const QString expected = QString::fromUtf8(c.expected).replace(u'@', work.path().mid(1));
        EXPECT_EQ(namesOf(s.archivePath).join(u'|'), expected);
    }
}

// Builds sample.zip once per test from the sample tree, with names relative to the work folder, so
// entries begin with tree/.
class ExtractFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_tree = makeSampleTree(m_work.path());
        ZipWriterSettings s;
        s.archivePath = m_work.file(QStringLiteral("sample.zip"));
        s.sources = {m_tree};
        s.relativePaths = true;
        s.rootFolder = m_work.path();
        ZipWriter().build(s);
        m_archive = s.archivePath;
    }
    test::TempDir m_work;
    QString m_tree;
    QString m_archive;
};

TEST_F(ExtractFixture, SelectionFoldersAndOverwrite)
{
    ZipReader reader;
    reader.open(m_archive);
    std::map<QString, ZipSkipReason> skipped;
    QStringList written;
    ZipExtractHooks hooks;
    hooks.entrySkipped = [&](const ZipEntry& e, ZipSkipReason r, const QString&) { skipped[e.name] = r; };
    hooks.endEntry = [&](const ZipEntry&, const QString& path) { written << path; };

    // Names, patterns and whole folders select; without folders everything lands flat.
    ZipExtractOptions flat;
    // An exact name, a pattern on .log files, and a folder name that selects everything below it.
    flat.selection = {QStringLiteral("tree/text.txt"), QStringLiteral("*.log"), QStringLiteral("tree/sub/deep")};
    flat.destination = m_work.file(QStringLiteral("flat"));
    // Without folders, nested.txt and link from tree/sub/deep land beside text.txt and big.log.
    flat.recreateFolders = false;
    reader.extract(flat, hooks);
    // QDir::System is included so that a link is listed even if its target does not exist in this
    // folder.
    EXPECT_EQ(QDir(flat.destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList({QStringLiteral("big.log"), QStringLiteral("link"), QStringLiteral("nested.txt"), QStringLiteral("text.txt")}));
    EXPECT_TRUE(skipped.empty());

    // Overwrite off keeps what is there and says so; on, it replaces.
    ZipExtractOptions keep;
    keep.selection = {QStringLiteral("tree/text.txt")};
    keep.destination = flat.destination;
    keep.overwrite = false;
    keep.recreateFolders = false;
    // A local text.txt with other content, so keeping and replacing can be told apart.
    writeFile(flat.destination + QStringLiteral("/text.txt"), "mine");
    reader.extract(keep, hooks);
    EXPECT_EQ(skipped[QStringLiteral("tree/text.txt")], ZipSkipReason::Exists);
    EXPECT_EQ(test::readAll(flat.destination + QStringLiteral("/text.txt")), QByteArray("mine"));
    keep.overwrite = true;
    reader.extract(keep, hooks);
    EXPECT_EQ(test::readAll(flat.destination + QStringLiteral("/text.txt")), test::readAll(m_tree + QStringLiteral("/text.txt")));

    // Without a destination the start hook places each entry, or the entry has nowhere to go.
    ZipExtractOptions placed;
    placed.selection = {QStringLiteral("tree/sub/*")};
    skipped.clear();
    written.clear();
    // A copy of the hooks, so skipped and written are still recorded while startEntry is added.
    ZipExtractHooks placing = hooks;
    placing.startEntry = [&](const ZipEntry& e, QString& path, bool&) {
        if (!e.name.endsWith(QStringLiteral("old.txt")))
            path = m_work.file(QStringLiteral("placed/") + e.name.section(u'/', -1));
    };
    reader.extract(placed, placing);
    EXPECT_EQ(skipped[QStringLiteral("tree/sub/old.txt")], ZipSkipReason::NoDestination);
    EXPECT_EQ(test::readAll(m_work.file(QStringLiteral("placed/nested.txt"))),
              test::readAll(m_tree + QStringLiteral("/sub/deep/nested.txt")));
}

TEST_F(ExtractFixture, CancelStopsBothWaysAndLeavesNoArchive)
{
    ZipWriterSettings s;
    s.archivePath = m_work.file(QStringLiteral("cancelled.zip"));
    s.sources = {m_tree};
    // 64 KiB volumes allow a split set, so the check below covers every volume file, not just
    // cancelled.zip.
    s.volumeSize = 64 * 1024;
    ZipWriter writer;
    ZipWriterHooks hooks;
    // Cancelling from the first endEntry stops the build after one entry, and nothing named
    // cancelled.* may stay behind.
    hooks.endEntry = [&](const QString&) { writer.cancel(); };
    const ZipBuildResult r = writer.build(s, hooks);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(QDir(m_work.path()).entryList({QStringLiteral("cancelled.*")}), QStringList());

    ZipReader reader;
    reader.open(m_archive);
    ZipExtractHooks xh;
    int ended = 0;
    xh.endEntry = [&](const ZipEntry&, const QString&) {
        ++ended;
        reader.cancel();
    };
    ZipExtractOptions options;
    options.destination = m_work.file(QStringLiteral("x"));
    EXPECT_TRUE(reader.extract(options, xh).cancelled);
    // Cancelling from the first endEntry must stop extraction before a second entry ends.
    EXPECT_EQ(ended, 1);
}

TEST(ZipPasswords, EncryptedEntriesNeedTheRightPassword)
{
    test::TempDir work;
    const QString tree = makeSampleTree(work.path());
    for (const ZipEncryption method : {ZipEncryption::Classic, ZipEncryption::Aes256}) {
        SCOPED_TRACE(int(method));
        ZipWriterSettings s;
        s.archivePath = work.file(QStringLiteral("enc%1.zip").arg(int(method)));
        s.sources = {tree};
        s.relativePaths = true;
        s.rootFolder = work.path();
        s.encryption = method;
        // A non-ASCII password, so its encoding has to match between writer and reader.
        s.password = QStringLiteral("Пароль 1");
        ZipWriter().build(s);
        // The password never shows in the archive itself.
        EXPECT_FALSE(test::readAll(s.archivePath).contains(s.password.toUtf8()));

        for (const QString& password : {QString(), QStringLiteral("wrong"), s.password}) {
            SCOPED_TRACE(password.toStdString());
            // Destinations differ by method and by password length: 0, 5 and 8 characters.
            const QString dest = work.file(QStringLiteral("out%1-%2").arg(int(method)).arg(password.size()));
            ZipReader reader;
            reader.open(s.archivePath, password);
            std::map<ZipSkipReason, int> reasons;
            ZipExtractHooks hooks;
            hooks.entrySkipped = [&](const ZipEntry&, ZipSkipReason r, const QString&) { ++reasons[r]; };
            ZipExtractOptions options;
            options.destination = dest;
            reader.extract(options, hooks);
            if (password == s.password) {
                EXPECT_TRUE(reasons.empty());
                EXPECT_EQ(compareTrees(tree, dest + QStringLiteral("/tree")), QString());
                continue;
            }
            const ZipSkipReason expected = password.isEmpty() ? ZipSkipReason::PasswordNeeded : ZipSkipReason::WrongPassword;
            // Classic encryption checks one byte: a wrong password may pass it and fail on the CRC.
            // An empty file has no data to fail on, so it passes once in 256 builds.
            const bool classicWrong = method == ZipEncryption::Classic && !password.isEmpty();
            int files = 0;
            int emptyFiles = 0;
            for (const ZipEntry& e : reader.entries()) {
                files += e.isFolder ? 0 : 1;
                emptyFiles += !e.isFolder && e.size == 0 ? 1 : 0;
            }
            // A refused file is one skipped for the expected password reason, for a CRC mismatch
            // or as damaged.
            int refused = reasons[expected] + reasons[ZipSkipReason::CrcMismatch] + reasons[ZipSkipReason::Damaged];
            EXPECT_LE(refused, files);
            // Every file must be refused, except that with a wrong classic password empty files
            // may pass.
            EXPECT_GE(refused, classicWrong ? files - emptyFiles : files);
            // Most refusals carry the expected reason, e.g. with 6 files at least 4 must.
            EXPECT_GT(reasons[expected], files / 2);
            QStringList leftovers;
            // No refused file may stay on disk; for a wrong classic password empty files are let
            // through, since they may have passed.
            for (const QFileInfo& fi : QDir(dest + QStringLiteral("/tree")).entryInfoList(QDir::Files | QDir::System | QDir::Hidden))
                if (!classicWrong || fi.size() > 0)
                    leftovers << fi.fileName();
            EXPECT_EQ(leftovers, QStringList());
        }
    }
}

TEST(ZipVolumes, BigBackupSplitsIntoNamedVolumesAndReadsBack)
{
    test::TempDir work;
    const QByteArray block = pseudoRandom(1024 * 1024, 11);
    // Five files of 50 records, each a 16-byte counter and the same 1 MiB block, about 250 MiB in
    // all.
    for (int f = 0; f < 5; ++f) {
        QFile out(work.file(QStringLiteral("src/part%1.bin").arg(f)));
        QDir().mkpath(work.file(QStringLiteral("src")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        for (int i = 0; i < 50; ++i) {
            // The counter makes each record unique, e.g. file 2 record 7 starts with
            // 0000000000000207.
            out.write(QByteArray::number(f * 100 + i).rightJustified(16, '0'));
            out.write(block);
        }
    }
    ZipWriterSettings s;
    s.archivePath = work.file(QStringLiteral("backup.zip"));
    s.sources = {work.file(QStringLiteral("src"))};
    s.relativePaths = true;
    s.rootFolder = work.path();
    // Level 0 stores the data uncompressed, so the archive is about 250 MiB and 100 MiB volumes
    // give two full parts, .z01 and .z02, before the final .zip.
    s.level = 0;
    s.volumeSize = 100ull * 1024 * 1024;
    const ZipBuildResult r = ZipWriter().build(s);
    EXPECT_EQ(r.files, QStringList({work.file(QStringLiteral("backup.z01")), work.file(QStringLiteral("backup.z02")), s.archivePath}));
    EXPECT_EQ(QFileInfo(r.files[0]).size(), qint64(s.volumeSize));
    EXPECT_EQ(QFileInfo(r.files[1]).size(), qint64(s.volumeSize));

    ZipReader reader;
    reader.open(s.archivePath);
    EXPECT_EQ(reader.volumes(), r.files);
    // Six entries: the five files and the src folder itself, as the naming test shows a source
    // folder gets its own entry.
    EXPECT_EQ(reader.entries().size(), 6);
    ZipExtractOptions options;
    options.destination = work.file(QStringLiteral("back"));
    EXPECT_EQ(reader.extract(options).extracted, 6);
    EXPECT_EQ(compareTrees(work.file(QStringLiteral("src")), work.file(QStringLiteral("back/src"))), QString());
    // The external 7z tool must also accept the split set.
    const ToolRun t7 = runTool(QStringLiteral("7z"), {QStringLiteral("t"), s.archivePath});
    EXPECT_EQ(t7.exitCode, 0) << t7.output.toStdString();
}

TEST(ZipReaderNames, NamesWithoutTheUtf8FlagDecode)
{
    // Without the flag, names that are valid UTF-8 are taken as such (as Linux tools write them),
    // anything else as code page 437.
    test::TempDir work;
    const QString archive = work.file(QStringLiteral("names.zip"));
    writeFile(archive, buildRawZip({{"\x81" "ber.txt", "1"}, {"caf\xc3\xa9.txt", "2"}, {"plain.txt", "3"}}));
    EXPECT_EQ(namesOf(archive), QStringList({QStringLiteral("über.txt"), QStringLiteral("café.txt"), QStringLiteral("plain.txt")}));
}

TEST(ZipWriterMemory, LargeEntriesSpillToTheTemporaryFolder)
{
    test::TempDir work;
    // An 8 MiB entry against a 1 MiB memory budget must go to the temporary folder, here with
    // AES-256 encryption on.
    const QByteArray big = textLines(8 * 1024 * 1024, 21);
    writeFile(work.file(QStringLiteral("src/big.log")), big);
    writeFile(work.file(QStringLiteral("src/small.txt")), "small");
    ZipWriterSettings s;
    s.sources = {work.file(QStringLiteral("src"))};
    s.relativePaths = true;
    s.rootFolder = work.path();
    s.memoryBudget = 1024 * 1024;
    s.encryption = ZipEncryption::Aes256;
    s.password = QStringLiteral("pw");
    // Without a usable temporary folder the spill, and so the build, fails clearly.
    s.archivePath = work.file(QStringLiteral("nowhere.zip"));
    s.tempFolder = work.file(QStringLiteral("missing"));
    EXPECT_THROW(ZipWriter().build(s), ZipError);
    EXPECT_FALSE(QFileInfo::exists(s.archivePath));

    s.archivePath = work.file(QStringLiteral("spilled.zip"));
    s.tempFolder = work.file(QStringLiteral("temp"));
    QDir().mkpath(s.tempFolder);
    ZipWriter().build(s);
    // After a successful build the temporary folder must be empty again, hidden files included.
    EXPECT_EQ(QDir(s.tempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    const ToolRun t7 = runTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-ppw"), s.archivePath});
    EXPECT_EQ(t7.exitCode, 0) << t7.output.toStdString();
    ZipReader reader;
    reader.open(s.archivePath, s.password);
    ZipExtractOptions options;
    options.destination = work.file(QStringLiteral("back"));
    // Three entries: the src folder, big.log and small.txt.
    EXPECT_EQ(reader.extract(options).extracted, 3);
    EXPECT_EQ(compareTrees(work.file(QStringLiteral("src")), work.file(QStringLiteral("back/src"))), QString());
}

TEST(ZipWriterRefusals, ExistingArchiveAndTinyVolumesAreErrors)
{
    test::TempDir work;
    const QString src = work.write(QStringLiteral("src/a.txt"), "a");
    const QString existing = work.write(QStringLiteral("old.zip"), "an older backup");
    ZipWriterSettings s;
    s.archivePath = existing;
    s.sources = {src};
    // Both without volumes and with 1 MiB volumes an existing archive is refused and its bytes
    // stay untouched.
    for (const quint64 volume : {quint64(0), quint64(1024 * 1024)}) {
        s.volumeSize = volume;
        EXPECT_THROW(ZipWriter().build(s), ZipError);
        EXPECT_EQ(test::readAll(existing), QByteArray("an older backup"));
    }
    s.archivePath = work.file(QStringLiteral("new.zip"));
    // The path is new now, so the refusal comes from the 1000-byte volume size alone.
    s.volumeSize = 1000;
    EXPECT_THROW(ZipWriter().build(s), ZipError);
    EXPECT_FALSE(QFileInfo::exists(s.archivePath));

    // No sources still makes a valid, empty archive.
    s.volumeSize = 0;
    // new.zip was not created by the failed build, so the same path can be written here.
    s.sources.clear();
    EXPECT_EQ(ZipWriter().build(s).entries, 0);
    EXPECT_EQ(namesOf(s.archivePath), QStringList());
    const ToolRun t7 = runTool(QStringLiteral("7z"), {QStringLiteral("t"), s.archivePath});
    EXPECT_EQ(t7.exitCode, 0) << t7.output.toStdString();
}

} // namespace
} // namespace tb
