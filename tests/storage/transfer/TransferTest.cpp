// Building backups and placing them in storages, on real folders; archives checked with 7-Zip,
// folder copies by comparing trees.
#include "base/AppInfo.h"
#include "codec/Scramble.h"
#include "storage/Drives.h"
#include "storage/RemoveTree.h"
#include "storage/WorkMarker.h"
#include "storage/transfer/FileCopy.h"
#include "storage/transfer/TransferTexts.h"
#include "storage/zip/ZipReader.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/storage/transfer/TransferTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::RunSide;
using test::text;
using ziptest::CompareOptions;
using ziptest::compareTrees;
using ziptest::pseudoRandom;
using ziptest::runTool;
using ziptest::writeFile;

// Tests of TBackupTransfer on real temporary folders, covering plain copies, archives, free space,
// work folders and killed runs. The TransferTest fixture builds a sample source tree and two empty
// storage folders. job() scans the source into the shared file list and builds a BackupJob whose
// storageReached callback appends every StorageReached it is given. Each test constructs a
// TBackupTransfer from run.channel() and such a job, calls run(), and then checks four things: the
// outcome, what the storage folders hold, the recorded storages, and the stored and reason flags
// on the scanned files. It also checks the log, caption and status lines captured by the RunSide.
// Plain copies are checked with compareTrees and diff, and archives with the 7z tool and
// ZipReader.
const CompareOptions exact{false, true, true};

// Builds the form that error lines take in the captured log: "Error: " followed by the translated
// text of a numbered message with its arguments filled in.
QString errorLine(const QString& numbered, const QStringList& args = {})
{
    return QStringLiteral("Error: ") + text(numbered, args);
}

// Everything in a folder (also hidden and dangling objects), relative names sorted.
QStringList entriesOf(const QString& folder)
{
    // The filters take hidden and system entries and leave out "." and "..". A leftover work
    // folder or a dangling link therefore shows up in the comparisons.
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Sorting makes comparisons against literal lists independent of the order the directory
    // returns.
    names.sort();
    return names;
}

// Shared fixture: dir owns the temporary root, source is the tree being backed up, and s1 and s2
// are the two storage folders. files is the scanned list that the run marks as stored or not, and
// reached collects the storage records in callback order.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Messages are checked through text() with the same numbered keys, so the assertions hold
        // for whatever this dictionary says. The English copy of the log is checked separately
        // through run.logEn.
        test::useDictionary(QStringLiteral("ru"));
        source = ziptest::makeSampleTree(dir.file(QStringLiteral("src")));
        s1 = dir.file(QStringLiteral("storage1"));
        s2 = dir.file(QStringLiteral("storage2"));
        QDir().mkpath(s1);
        QDir().mkpath(s2);
    }

    // Rescans the source on every call, so files reflects anything a test wrote or removed before
    // calling. Tests that change the tree after calling rescan files themselves.
    BackupJob job(const QStringList& storages)
    {
        files = test::scanFolder(source);
        BackupJob j = test::plainJob(files, storages);
        // Records each storage the run reports and returns true for every one of them.
        j.storageReached = [this](const StorageReached& r) {
            reached.push_back(r);
            return true;
        };
        return j;
    }

    // Counts only entries with isFile set, so folders are left out. This is the number
    // filesCount() is compared against.
    int fileEntries() const
    {
        int n = 0;
        for (const TSourceFile& f : files)
            n += f.isFile ? 1 : 0;
        return n;
    }

    test::TempDir dir;
    RunSide run;
    QString source, s1, s2;
    TMassSourceFile files;
    std::vector<StorageReached> reached;
};

// --- Plain copies ---

TEST_F(TransferTest, PlainCopyFillsEveryStorageAndRecordsEach)
{
    // configuredType and thisType are given different values for this run; the checks below do not
    // depend on them.
    BackupJob j = job({s1, s2});
    j.configuredType = 2;
    j.thisType = 1;
    TBackupTransfer transfer(run.channel(), j);
    // Every failing assertion prints run.dump(), so the full captured log is shown whenever an
    // outcome is unexpected.
    ASSERT_EQ(transfer.run(), TransferOutcome::Done) << run.dump().toStdString();

    // Each storage must hold an identical B1. It is checked once with compareTrees and once with
    // diff -r --no-dereference, which compares symlinks as links rather than following them.
    for (const QString& storage : {s1, s2}) {
        SCOPED_TRACE(storage.toStdString());
        EXPECT_EQ(compareTrees(source, storage + QStringLiteral("/B1"), exact), QString());
        EXPECT_EQ(runTool(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("--no-dereference"),
                                                   source, storage + QStringLiteral("/B1")})
                      .exitCode,
                  0);
        // Nothing but the finished backup may remain, so no work folder is left behind after
        // success.
        EXPECT_EQ(entriesOf(storage), QStringList{QStringLiteral("B1")});
    }
    // Records come in storage order. The second record's storedStorages packs both paths, so the
    // value accumulates from one storage to the next, and the transfer's final value equals the
    // last record.
    ASSERT_EQ(reached.size(), 2u);
    EXPECT_EQ(reached[0].position, 1);
    EXPECT_EQ(reached[0].storage.fullpath, s1 + QStringLiteral("/B1"));
    EXPECT_EQ(reached[1].storage.fullpath, s2 + QStringLiteral("/B1"));
    TStoragePath first = reached[0].storage;
    EXPECT_EQ(reached[1].storedStorages, PackStoragePathsText({first, reached[1].storage}));
    EXPECT_EQ(transfer.storedStorages(), reached[1].storedStorages);
    for (const TSourceFile& f : files)
        EXPECT_TRUE(f.stored) << f.sourcePath().toStdString();
    // filesCount counts only files, while dataSize equals the total bytes of the scanned files. A
    // plain copy leaves no temporary items to remove.
    EXPECT_EQ(transfer.filesCount(), fileEntries());
    EXPECT_EQ(transfer.dataSize(), test::fileBytes(files));
    EXPECT_FALSE(transfer.isArchive());
    EXPECT_TRUE(transfer.tempItems().isEmpty());

    // Builds the "(storage 2) " prefix in translated form, the same prefix the English log shows
    // for storage 1 in the check at the end of this test.
    const QString label2 = QStringLiteral("(") + text(QStringLiteral("[259]")) + QStringLiteral(" 2) ");
    EXPECT_TRUE(run.has(label2 + text(QStringLiteral("[794]"), {s2 + QStringLiteral("/B1")})))
        << run.dump().toStdString();
    const QString success = text(QStringLiteral("[746]")) + u' ' + text(QStringLiteral("[144]")) + u' ' +
                            text(QStringLiteral("[277]")) + QStringLiteral(": ");
    // The success summary appears once per storage, which makes two lines for two storages.
    EXPECT_EQ(run.log.filter(success).size(), 2);
    EXPECT_TRUE(run.captions.contains(text(QStringLiteral("[152]"), {text(QStringLiteral("[520]")) + u' '}) +
                                      QStringLiteral(" (") + text(QStringLiteral("[259]")) +
                                      QStringLiteral(" 2)")));
    EXPECT_EQ(run.status[3], text(QStringLiteral("[381]")));
    EXPECT_EQ(run.status[5], QStringLiteral("100"));
    // Every translated log line has an English counterpart, so the two logs stay the same length.
    EXPECT_EQ(run.logEn.size(), run.log.size());
    EXPECT_TRUE(run.logEn.contains(QStringLiteral("(storage 1) Creating the backup \"") + s1 +
                                   QStringLiteral("/B1\"")));
}

// One case per storage that already holds a folder named like the backup, together with the
// outcome the run is expected to have.
struct ExistingCase {
    const char* name;
    int storage; // where the backup folder already is
    TransferOutcome outcome;
};

class ExistingBackupTest : public TransferTest, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingBackupTest, IsNeverTouched)
{
    const ExistingCase& c = GetParam();
    // Puts a file into the existing B1 so the check can tell that its contents were neither
    // replaced nor merged into.
    const QString taken = (c.storage == 1 ? s1 : s2) + QStringLiteral("/B1");
    writeFile(taken + QStringLiteral("/earlier.txt"), "an earlier backup");
    TBackupTransfer transfer(run.channel(), job({s1, s2}));
    EXPECT_EQ(transfer.run(), c.outcome) << run.dump().toStdString();
    EXPECT_EQ(entriesOf(taken), QStringList{QStringLiteral("earlier.txt")});
    EXPECT_TRUE(run.has(errorLine(QStringLiteral("[725]"), {taken})));
    // A clash in storage 2 still completes storage 1 and leaves storage 2 with only the earlier
    // folder. A clash in storage 1 fails the whole run, so storage 2 is never written.
    if (c.storage == 2) {
        EXPECT_EQ(compareTrees(source, s1 + QStringLiteral("/B1"), exact), QString());
        ASSERT_EQ(reached.size(), 1u);
        EXPECT_EQ(reached[0].position, 1);
        EXPECT_EQ(entriesOf(s2), QStringList{QStringLiteral("B1")});
    } else {
        EXPECT_TRUE(reached.empty());
        EXPECT_TRUE(entriesOf(s2).isEmpty()); // failed before anything was copied
        EXPECT_EQ(entriesOf(s1), QStringList{QStringLiteral("B1")});
    }
}

// A clash in the first storage fails the run; a clash in a later one only skips that storage.
INSTANTIATE_TEST_SUITE_P(Storages, ExistingBackupTest,
                         ::testing::Values(ExistingCase{"inStorage2", 2, TransferOutcome::Done},
                                           ExistingCase{"inStorage1", 1, TransferOutcome::Failed}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpaceCase {
    const char* name;
    int smallStorage;
    bool archive;
    TransferOutcome outcome;
};

// Unmounts in TearDown only when the mount succeeded, so a failed assertion cannot leave a tmpfs
// mounted over the storage.
class FreeSpaceTest : public TransferTest, public ::testing::WithParamInterface<SpaceCase> {
protected:
    void TearDown() override
    {
        if (mounted)
            test::unmountSmallDisk(small);
    }
    QString small;
    bool mounted = false;
};

// A storage on a 1 MB volume cannot take the 1.2 MB sample: the run is told before anything is
// copied there. Where tmpfs cannot be mounted, the volume's answer is given instead.
TEST_P(FreeSpaceTest, TooSmallVolumeIsRefused)
{
    const SpaceCase& c = GetParam();
    small = c.smallStorage == 1 ? s1 : s2;
    mounted = test::mountSmallDisk(small, "1m");
    // Where tmpfs is not available, the freeSpace hook reports exactly 1 MiB (1048576 bytes) for
    // paths under the small storage and real free space everywhere else.
    if (!mounted)
        run.freeSpace = [this](const QString& path) {
            return path.startsWith(small) ? qint64(1048576) : tb::freeSpace(path);
        };
    BackupJob j = job({s1, s2});
    j.doArchive = c.archive;
    // Random data: the archive is as large as the files.
    writeFile(source + QStringLiteral("/more.bin"), pseudoRandom(1200 * 1024, 5));
    files = test::scanFolder(source);
    // more.bin was written after job() scanned the tree, so the list is rescanned and
    // totalDataSize is reset to the grown total that the space check compares against.
    j.totalDataSize = test::fileBytes(files);
    TBackupTransfer transfer(run.channel(), j);
    EXPECT_EQ(transfer.run(), c.outcome) << run.dump().toStdString();

    // The refusal uses a different message for archives than for plain copies. Exactly one such
    // line must appear, and it must be followed directly by error [534].
    const QString refusal =
        errorLine(c.archive ? QStringLiteral("[720]") : QStringLiteral("[760]"), {small}) +
        QStringLiteral(". ");
    const QStringList lines = run.log.filter(refusal);
    ASSERT_EQ(lines.size(), 1) << run.dump().toStdString();
    const int at = int(run.log.indexOf(lines[0]));
    ASSERT_LT(at + 1, run.log.size());
    EXPECT_EQ(run.log[at + 1], errorLine(QStringLiteral("[534]")));
    EXPECT_TRUE(entriesOf(small).isEmpty());
    // Refusing storage 1 leaves no record; refusing storage 2 leaves storage 1's record only.
    EXPECT_EQ(int(reached.size()), c.smallStorage == 1 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Storages, FreeSpaceTest,
                         ::testing::Values(SpaceCase{"plainStorage1", 1, false, TransferOutcome::Failed},
                                           SpaceCase{"plainStorage2", 2, false, TransferOutcome::Done},
                                           SpaceCase{"archiveStorage2", 2, true, TransferOutcome::Done}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up while the copy runs: the files that did not fit are reported and not
// stored, the ones that did are complete, and the sources are untouched.
TEST_F(TransferTest, FullDiskDuringThePlainCopy)
{
    if (!test::mountSmallDisk(s1, "1m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // Reports -1 for every path, so the run is not refused up front and the copy itself runs into
    // the full disk, as this test expects.
    run.freeSpace = [](const QString&) { return qint64(-1); };
    TBackupTransfer transfer(run.channel(), job({s1}));
    const TransferOutcome outcome = transfer.run();
    // Unmounts before the first assertion, so an ASSERT that returns early cannot leave the tmpfs
    // mounted.
    test::unmountSmallDisk(s1);
    ASSERT_EQ(outcome, TransferOutcome::Done) << run.dump().toStdString();
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_FALSE(run.log.filter(noSpace).isEmpty());
    int notStored = 0;
    for (const TSourceFile& f : files) {
        if (!f.stored) {
            ++notStored;
            // Each file that did not fit carries the system's ENOSPC text as its reason.
            EXPECT_EQ(f.reason, noSpace);
        }
    }
    EXPECT_GT(notStored, 0);
    // The run subtracts every file it could not store from totalDataSize. Adding back the sizes of
    // the unstored files must therefore give the full byte count of the scan.
    EXPECT_EQ(
        transfer.totalDataSize() +
            [&] {
                qint64 lost = 0;
                for (const TSourceFile& f : files)
                    lost += f.stored ? 0 : f.size;
                return lost;
            }(),
        test::fileBytes(files));
}

TEST_F(TransferTest, CancelInsideAFileLeavesNoBackup)
{
    // Both kinds run in one fixture. The clean-up at the end of each pass leaves both storages
    // empty for the next pass.
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "plain copy");
        // Three chunks make sure the copy reports progress while still inside this file.
        writeFile(source + QStringLiteral("/huge.bin"), pseudoRandom(3 * filecopy::chunkSize, 11));
        // A fresh RunSide and record list for each pass, so the second pass does not see the first
        // pass's log or cancel flag.
        run = RunSide();
        reached.clear();
        run.onStatus = [this](int line, const QString& value) {
            if (line == 5 && value.toInt() > 0)
                run.cancel = true;
        };
        BackupJob j = job({s1, s2});
        j.doArchive = archive;
        TBackupTransfer transfer(run.channel(), j);
        EXPECT_EQ(transfer.run(), TransferOutcome::Cancelled);
        EXPECT_TRUE(reached.empty());
        const QString work = s1 + (archive ? QStringLiteral("/B1.zip.part") : QStringLiteral("/B1.part"));
        // The only temporary item is the work name in storage 1, written as "1|" followed by its
        // path. The final name never appears.
        EXPECT_EQ(transfer.tempItems(), QStringList{QStringLiteral("1|") + work});
        EXPECT_FALSE(filecopy::exists(s1 + (archive ? QStringLiteral("/B1.zip") : QStringLiteral("/B1"))));
        // Cancelling is not reported as an error.
        EXPECT_TRUE(run.log.filter(QStringLiteral("Error: ")).isEmpty()) << run.dump().toStdString();
        test::removeTempItems(transfer.tempItems());
        EXPECT_TRUE(entriesOf(s1).isEmpty());
        EXPECT_TRUE(entriesOf(s2).isEmpty());
    }
}

// The first storage decides what counts as stored: a file that vanished before storage 1 is
// not stored. A later storage holds the backup only with every entry storage 1 got: one that
// vanished between storage 1 and storage 2 keeps storage 2 out of the record.
TEST_F(TransferTest, FirstStorageDecidesStoredEntries)
{
    BackupJob j = job({s1, s2});
    const QString early = source + QStringLiteral("/tiny.txt");
    const QString late = source + QStringLiteral("/sub/old.txt");
    ASSERT_TRUE(QFile::remove(early));
    // tiny.txt is gone before the run starts. old.txt is removed only once storage 1 is recorded,
    // so storage 1 has it and storage 2 cannot get it.
    j.storageReached = [&](const StorageReached& r) {
        reached.push_back(r);
        if (r.position == 1)
            QFile::remove(late);
        return true;
    };
    // Taken from the job built while tiny.txt was still in the scan, so it includes that file's
    // size.
    const qint64 total = j.totalDataSize;
    TBackupTransfer transfer(run.channel(), j);
    ASSERT_EQ(transfer.run(), TransferOutcome::Done) << run.dump().toStdString();
    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    for (const TSourceFile& f : files) {
        if (f.sourcePath() == early) {
            EXPECT_FALSE(f.stored);
            EXPECT_EQ(f.reason, missing);
            // The vanished file's size is subtracted from the run's total.
            EXPECT_EQ(transfer.totalDataSize(), total - f.size);
        } else {
            EXPECT_TRUE(f.stored) << f.sourcePath().toStdString();
        }
    }
    EXPECT_TRUE(run.has(QStringLiteral("Warning: ") + text(QStringLiteral("[639]"), {early}) +
                        QStringLiteral("  ") + missing));
    EXPECT_TRUE(run.has(QStringLiteral("Warning: ") + text(QStringLiteral("[639]"), {late}) +
                        QStringLiteral("  ") + missing));
    EXPECT_TRUE(QFileInfo::exists(s1 + QStringLiteral("/B1/sub/old.txt")));
    // Storage 1's summary names what was copied; storage 2 is given up with an error.
    EXPECT_EQ(run.log.filter(text(QStringLiteral("[746]")) + u' ' + text(QStringLiteral("[723]"))).size(), 1);
    // Storage 2 fails with error [1753] for its backup path, never receives the final name, and
    // leaves its work folder as a temporary item.
    EXPECT_TRUE(run.has(QStringLiteral("Error: ") + text(QStringLiteral("[1753]"), {s2 + QStringLiteral("/B1")})))
        << run.dump().toStdString();
    EXPECT_FALSE(QFileInfo::exists(s2 + QStringLiteral("/B1")));
    EXPECT_TRUE(transfer.tempItems().contains(QStringLiteral("1|") + s2 + QStringLiteral("/B1.part")));
    ASSERT_EQ(reached.size(), 1u);
    // Only tiny.txt drops out of the count; old.txt still counts because storage 1 decides what is
    // stored.
    EXPECT_EQ(transfer.filesCount(), fileEntries() - 1);
    // Storage 1's record reports one byte less than the full total, which together with the size
    // check above means tiny.txt holds one byte.
    EXPECT_EQ(reached[0].dataSize, total - 1);
    EXPECT_EQ(transfer.storedStorages(), PackStoragePathsText({reached[0].storage}));
}

TEST_F(TransferTest, EmptyFoldersAloneMakeABackup)
{
    const QString only = dir.file(QStringLiteral("folders"));
    QDir().mkpath(only + QStringLiteral("/a/b"));
    QDir().mkpath(only + QStringLiteral("/c"));
    // The source is switched before job() scans it, so the backup consists of folders only.
    source = only;
    TBackupTransfer transfer(run.channel(), job({s1}));
    ASSERT_EQ(transfer.run(), TransferOutcome::Done) << run.dump().toStdString();
    EXPECT_TRUE(QFileInfo(s1 + QStringLiteral("/B1/a/b")).isDir());
    EXPECT_TRUE(QFileInfo(s1 + QStringLiteral("/B1/c")).isDir());
    EXPECT_EQ(reached.size(), 1u);
}

// A work folder carries its task's marker from the moment it exists. A run stopped just before
// its backup takes the name leaves the folder as a kill would: another task's leftover removal
// passes it by, the next run of that name replaces it and its backup holds no marker, and the
// task's own leftover removal takes it.
struct WorkCase {
    const char* name;
    bool archive;
    const char* work;    // the work folder in storage 1
    QStringList entries; // of storage 1 once the backup is complete
};

class WorkFolderTest : public TransferTest, public ::testing::WithParamInterface<WorkCase> {};

TEST_P(WorkFolderTest, IsMarkedAndTakenOnlyByItsTask)
{
    const WorkCase& c = GetParam();
    // The work folder's name depends on the case: B1.part for a plain copy and B1.zip.part for an
    // archive.
    const QString work = s1 + u'/' + QLatin1String(c.work);
    BackupJob j = job({s1});
    j.taskId = 7;
    j.doArchive = c.archive;
    // Copies the job and hooks beforeFirstName. The hook reads the marker while the work folder
    // exists and returns false, which makes the run fail just before its backup takes the name.
    // The marker must still read 7 afterwards.
    const auto stopBeforeName = [&] {
        std::optional<int> marked;
        BackupJob stopped = j;
        stopped.beforeFirstName = [&] {
            marked = workFolderTask(work);
            return false;
        };
        TBackupTransfer transfer(run.channel(), stopped);
        EXPECT_EQ(transfer.run(), TransferOutcome::Failed) << run.dump().toStdString();
        EXPECT_EQ(marked, 7);
        EXPECT_EQ(workFolderTask(work), 7);
    };

    stopBeforeName();
    // Leftover removal for task 8 neither removes the folder nor lists it as unmarked, and the
    // folder stays.
    const Leftovers other = removeWorkLeftovers(s1, 8);
    EXPECT_TRUE(other.removed.isEmpty());
    EXPECT_TRUE(other.unmarked.isEmpty());
    EXPECT_TRUE(QFileInfo(work).isDir());

    // The next run with the same name succeeds over the leftover, and storage 1 then holds only
    // the final name.
    TBackupTransfer next(run.channel(), j);
    ASSERT_EQ(next.run(), TransferOutcome::Done) << run.dump().toStdString();
    EXPECT_EQ(entriesOf(s1), c.entries);
    // The marker must not reach the backup. For archives no entry name may contain the marker's
    // name. For plain copies the exact tree comparison fails on any extra file.
    if (c.archive) {
        ZipReader reader;
        reader.open(s1 + QStringLiteral("/B1.zip"));
        for (const ZipEntry& entry : reader.entries())
            EXPECT_FALSE(entry.name.contains(QLatin1String(workMarkerName))) << entry.name.toStdString();
    } else {
        EXPECT_EQ(compareTrees(source, s1 + QStringLiteral("/B1"), exact), QString());
    }

    // A second stopped run, then removal for task 7 takes exactly that work folder and leaves the
    // finished backup as it was.
    stopBeforeName();
    EXPECT_EQ(removeWorkLeftovers(s1, 7).removed, QStringList{work});
    EXPECT_EQ(entriesOf(s1), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WorkFolderTest,
    ::testing::Values(WorkCase{"plainCopy", false, "B1.part", {QStringLiteral("B1")}},
                      WorkCase{"archive", true, "B1.zip.part", {QStringLiteral("B1.zip")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder with a work folder's name that the task did not make (the user's, another task's) is
// never taken over: the backup is not made there and the folder stays as it was.
TEST_F(TransferTest, WorkFolderNameTakenByAnotherStays)
{
    // Owner 0 leaves the folder without any marker, as a user's folder would be; owner 8 marks it
    // for another task.
    for (const int owner : {0, 8}) {
        SCOPED_TRACE(owner);
        const QString work = s1 + QStringLiteral("/B1.part");
        writeFile(work + QStringLiteral("/thesis.txt"), "chapter 1");
        if (owner != 0) {
            ASSERT_TRUE(markWorkFolder(work, owner));
        }
        BackupJob j = job({s1});
        j.taskId = 7;
        // A fresh RunSide for each pass, so the has() check sees only this pass's lines.
        RunSide side;
        TBackupTransfer transfer(side.channel(), j);
        EXPECT_EQ(transfer.run(), TransferOutcome::Failed);
        EXPECT_TRUE(side.has(errorLine(QStringLiteral("[2172]"), {work}))) << side.dump().toStdString();
        EXPECT_TRUE(QFile::exists(work + QStringLiteral("/thesis.txt")));
        // Only the foreign folder remains, with its file intact.
        EXPECT_EQ(entriesOf(s1), QStringList{QStringLiteral("B1.part")});
        // Removes the folder so the next pass starts from an empty storage.
        filecopy::removeTree(work);
    }
}

TEST_F(TransferTest, StorageThatVanishesStopsItsCopy)
{
    BackupJob j = job({s1, s2});
    j.storageReached = [&](const StorageReached& r) {
        reached.push_back(r);
        return true;
    };
    bool removed = false;
    // The last caption ends in " 2)" only while storage 2 is being copied. At the first positive
    // progress there, the whole storage folder is deleted once.
    run.onStatus = [&](int line, const QString& value) {
        if (line == 5 && value.toInt() > 0 && run.captions.last().endsWith(QStringLiteral(" 2)")) &&
            !removed) {
            removed = filecopy::removeTree(s2);
        }
    };
    TBackupTransfer transfer(run.channel(), j);
    // Storage 1 was already complete, so the run still ends as Done, with a single record.
    EXPECT_EQ(transfer.run(), TransferOutcome::Done) << run.dump().toStdString();
    ASSERT_TRUE(removed);
    // The vanished storage is reported with error [463], and error [391] appears exactly once.
    EXPECT_TRUE(run.has(errorLine(QStringLiteral("[463]"), {s2})));
    EXPECT_EQ(run.log.filter(errorLine(QStringLiteral("[391]"))).size(), 1);
    EXPECT_EQ(reached.size(), 1u);
}

// An FTP storage whose server does not answer: a later one is skipped, the first fails the run.
TEST_F(TransferTest, UnreachableFtpStorage)
{
    BackupJob j = job({s1, s2});
    // Storage 2 becomes an FTP storage on the loopback address, port 1, with a 5-second timeout
    // and one try.
    j.storages[1].TypePath = FtpStorage;
    j.storages[1].fullpath = QStringLiteral("/backups");
    j.storages[1].accessParam = QStringLiteral("FTPAddress=127.0.0.1#FTPport=1#Timeout=5#TryCount=1");
    TBackupTransfer transfer(run.channel(), j);
    EXPECT_EQ(transfer.run(), TransferOutcome::Done);
    // The connection failure is logged once as error [312] with the address and port, and only
    // storage 1 is recorded.
    EXPECT_EQ(run.log
                  .filter(QStringLiteral("Error: ") +
                          text(QStringLiteral("[312]"), {QStringLiteral("127.0.0.1"), QStringLiteral("1")}))
                  .size(),
              1)
        << run.dump().toStdString();
    EXPECT_EQ(reached.size(), 1u);

    // The same FTP storage as the only storage fails the whole run.
    run = RunSide();
    BackupJob first = job({s2});
    first.storages[0] = j.storages[1];
    TBackupTransfer refused(run.channel(), first);
    EXPECT_EQ(refused.run(), TransferOutcome::Failed);
}

// --- Archives ---

struct ArchiveCase {
    const char* name;
    // A task column code from 0 to 3; the ArchiveSettings test maps these codes to zip levels 0,
    // 1, 4 and 9.
    int level;
    qint64 volumeMB; // 0: not split
    int method;      // -1: no password
    const char* patterns;
    bool deflated;  // text.txt is compressed
    bool storedLog; // big.log matched a stored pattern
};

class ArchiveTest : public TransferTest, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ArchiveTest, BuildsInStorage1AndCopiesToStorage2)
{
    const ArchiveCase& c = GetParam();
    // A non-ASCII password with a space and '#', so it must survive scrambling and the 7z command
    // line unchanged.
    const QString password = QStringLiteral("пароль #1");
    // 2500 KiB of random data (2,560,000 bytes) does not compress. With 1 MB volumes the archive
    // spans three files: B1.zip, B1.z01 and B1.z02.
    if (c.volumeMB > 0)
        writeFile(source + QStringLiteral("/large.bin"), pseudoRandom(2500 * 1024, 8));
    BackupJob j = job({s1, s2});
    j.doArchive = true;
    j.archive.compressionLevel = c.level;
    j.archive.split = c.volumeMB > 0;
    j.archive.volumeSizeMB = c.volumeMB;
    j.archive.encryptMethod = c.method;
    j.archive.scrambledPassword = scramblePassword(password);
    j.archive.doNotCompressTypes = QString::fromUtf8(c.patterns);
    TBackupTransfer transfer(run.channel(), j);
    ASSERT_EQ(transfer.run(), TransferOutcome::Done) << run.dump().toStdString();

    const int volumes = c.volumeMB > 0 ? 3 : 1;
    EXPECT_EQ(transfer.volumeCount(), volumes);
    EXPECT_TRUE(transfer.isArchive());
    EXPECT_EQ(transfer.archivePath(), s1 + QStringLiteral("/B1.zip"));
    QStringList names{QStringLiteral("B1.zip")};
    for (int k = 1; k < volumes; ++k)
        names << QStringLiteral("B1.z%1").arg(k, 2, 10, QLatin1Char('0'));
    names.sort();
    // Both storages hold the same set of names with byte-identical contents, since storage 2
    // receives a copy of what was built in storage 1.
    EXPECT_EQ(entriesOf(s1), names);
    EXPECT_EQ(entriesOf(s2), names);
    for (const QString& name : names)
        EXPECT_EQ(test::readAll(s1 + u'/' + name), test::readAll(s2 + u'/' + name)) << name.toStdString();

    // Without a password an empty -p is passed, so 7z does not stop to ask for one.
    const QStringList pw =
        c.method >= 0 ? QStringList{QStringLiteral("-p") + password} : QStringList{QStringLiteral("-p")};
    for (const QString& storage : {s1, s2}) {
        const ziptest::ToolRun t =
            runTool(QStringLiteral("7z"), QStringList{QStringLiteral("t"), QStringLiteral("-y")} + pw +
                                              QStringList{storage + QStringLiteral("/B1.zip")});
        EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
    }
    // An encrypted archive must be refused with a wrong password.
    if (c.method >= 0) {
        EXPECT_NE(runTool(QStringLiteral("7z"),
                          {QStringLiteral("t"), QStringLiteral("-pwrong"), s2 + QStringLiteral("/B1.zip")})
                      .exitCode,
                  0);
    }
    const QString out = dir.file(QStringLiteral("out"));
    const ziptest::ToolRun x =
        runTool(QStringLiteral("7z"),
                QStringList{QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + out} + pw +
                    QStringList{s2 + QStringLiteral("/B1.zip")});
    ASSERT_EQ(x.exitCode, 0) << x.output.toStdString();
    EXPECT_EQ(compareTrees(source, out), QString());

    ZipReader reader;
    reader.open(s2 + QStringLiteral("/B1.zip"));
    EXPECT_EQ(reader.comment(), text(QStringLiteral("[809]"), {AppInfo::current().title}));
    qint64 data = 0;
    // The sum of all entry sizes must equal dataSize. Only non-empty regular entries are expected
    // to carry the encryption flag.
    for (const ZipEntry& e : reader.entries()) {
        data += qint64(e.size);
        if (!e.isFolder && !e.isSymlink && e.size > 0) {
            EXPECT_EQ(e.encrypted, c.method >= 0) << e.name.toStdString();
        }
        if (e.name == QStringLiteral("text.txt")) {
            // Method 8 is deflate and 0 is stored, as the ZIP format numbers them.
            EXPECT_EQ(e.method, c.deflated ? 8 : 0);
        }
        if (e.name == QStringLiteral("big.log")) {
            // big.log is stored when a pattern matched it, or when nothing is being deflated at
            // all.
            EXPECT_EQ(e.method, c.storedLog || !c.deflated ? 0 : 8);
        }
    }
    EXPECT_EQ(transfer.dataSize(), data);
    EXPECT_EQ(transfer.filesCount(), fileEntries());
    // archiveSize is the sum of the sizes of every volume file in storage 1.
    EXPECT_EQ(transfer.archiveSize(), [&] {
        qint64 size = 0;
        for (const QString& name : names)
            size += QFileInfo(s1 + u'/' + name).size();
        return size;
    }());

    ASSERT_EQ(reached.size(), 2u);
    EXPECT_EQ(reached[0].storage.fullpath, s1 + QStringLiteral("/B1.zip"));
    EXPECT_EQ(reached[1].storage.fullpath, s2 + QStringLiteral("/B1.zip"));
    for (const TSourceFile& f : files)
        EXPECT_TRUE(f.stored) << f.sourcePath().toStdString();
    // Line [94] appears once, with one indented line per volume; line [790] appears only when the
    // archive is split.
    EXPECT_EQ(run.log.filter(text(QStringLiteral("[94]")) + QStringLiteral(": ")).size(), 1);
    EXPECT_EQ(run.log.filter(QStringLiteral("    B1.z")).size(), volumes);
    EXPECT_EQ(run.log.filter(text(QStringLiteral("[790]"))).size(), volumes > 1 ? 1 : 0);
    EXPECT_TRUE(
        run.has(text(QStringLiteral("[794]"), {s1 + QStringLiteral("/B1.zip")})
                    .prepend(QStringLiteral("(") + text(QStringLiteral("[259]")) + QStringLiteral(" 1) "))));
    // The password never appears in either log.
    EXPECT_TRUE(run.log.filter(password).isEmpty());
    EXPECT_TRUE(run.logEn.filter(password).isEmpty());
    EXPECT_TRUE(run.log.filter(QStringLiteral("Error: ")).isEmpty()) << run.dump().toStdString();
}

// The patterns mix comma, space and semicolon separators and include entries with and without
// "*.". The level code 0 case deflates nothing.
INSTANTIATE_TEST_SUITE_P(Options, ArchiveTest,
                         ::testing::Values(ArchiveCase{"stored", 0, 0, -1, "", false, false},
                                           ArchiveCase{"level4", 2, 0, -1, "", true, false},
                                           ArchiveCase{"level9StoredPatterns", 3, 0, -1, "*.log, .jpg;bin",
                                                       true, true},
                                           ArchiveCase{"classicPassword", 1, 0, 0, "", true, false},
                                           ArchiveCase{"aes256Volumes", 3, 1, 3, "", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveSettings, TaskColumnsMapToWriterSettings)
{
    const struct {
        int code;
        int level;
    } levels[] = {{0, 0}, {1, 1}, {2, 4}, {3, 9}};
    for (const auto& l : levels)
        EXPECT_EQ(zipLevelOf(l.code), l.level) << l.code;
    // Patterns are split on commas and semicolons, with the surrounding spaces dropped.
    EXPECT_EQ(storedPatternsOf(QStringLiteral("*.jpg, *.zip;*.rar")),
              (QStringList{QStringLiteral("*.jpg"), QStringLiteral("*.zip"), QStringLiteral("*.rar")}));

    ArchiveOptions o;
    o.split = true;
    o.volumeSizeMB = 5000;
    o.scrambledPassword = scramblePassword(QStringLiteral("secret"));
    ZipWriterSettings s = archiveSettings(o, QStringLiteral("/tmp/work"));
    // 5000 MB becomes 5000 × 1,048,576 = 5,242,880,000 bytes, beyond 32 bits, hence the unsigned
    // 64-bit literals.
    EXPECT_EQ(s.volumeSize, 5000ull * 1048576ull);
    EXPECT_EQ(s.encryption, ZipEncryption::None); // a password without a method is not used
    EXPECT_TRUE(s.password.isEmpty());
    EXPECT_EQ(s.tempFolder, QStringLiteral("/tmp/work"));
    // With method code 2 set, the same options give AES-192 and pass on the unscrambled password.
    o.encryptMethod = 2;
    s = archiveSettings(o, QString());
    EXPECT_EQ(s.encryption, ZipEncryption::Aes192);
    EXPECT_EQ(s.password, QStringLiteral("secret"));
}

// A path is measured only when it may be too long; the answer is right on both sides of every
// limit, whatever bytes the characters take.
TEST(PathLimits, QuickCheckAgreesWithTheMeasure)
{
    // Concatenates a piece a given number of times, for building paths of exact byte lengths.
    const auto repeat = [](const QString& piece, qsizetype times) {
        QString s;
        for (qsizetype i = 0; i < times; ++i)
            s += piece;
        return s;
    };
    const QString cyrillic = QStringLiteral("ж");   // 2 bytes
    const QString euro = QStringLiteral("€");       // 3 bytes
    const QString emoji = QStringLiteral("\U0001F600"); // 4 bytes in 2 characters
    const QString folder = QStringLiteral("/backup/B1/");
    // Single names are checked against 255 bytes of UTF-8. For example, 127 × 2 = 254 is fine and
    // 128 × 2 = 256 is not; 85 × 3 = 255 and 86 × 3 = 258; 63 × 4 + 3 = 255 and 64 × 4 = 256.
    // longFolderName puts the long name in a folder rather than the last part.
    const struct {
        const char* name;
        QString path;
        bool tooLong;
    } cases[] = {
        {"asciiName255", folder + repeat(QStringLiteral("a"), 255), false},
        {"asciiName256", folder + repeat(QStringLiteral("a"), 256), true},
        {"cyrillicName127", folder + repeat(cyrillic, 127), false},
        {"cyrillicName128", folder + repeat(cyrillic, 128), true},
        {"euroName85", folder + repeat(euro, 85), false},
        {"euroName86", folder + repeat(euro, 86), true},
        {"emojiName63", folder + repeat(emoji, 63) + QStringLiteral("abc"), false},
        {"emojiName64", folder + repeat(emoji, 64), true},
        {"longFolderName", folder + repeat(euro, 86) + QStringLiteral("/f.txt"), true},
        {"path4095", repeat(QStringLiteral("/") + repeat(QStringLiteral("d"), 99), 40) + u'/' +
                         repeat(QStringLiteral("f"), 94), false},
        {"path4096", repeat(QStringLiteral("/") + repeat(QStringLiteral("d"), 99), 40) + u'/' +
                         repeat(QStringLiteral("f"), 95), true},
        {"euroPath", repeat(QStringLiteral("/") + repeat(euro, 80), 17), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-empty reason means the path is too long.
        EXPECT_EQ(!pathLengthReason(c.path).isEmpty(), c.tooLong);
    }
}

TEST_F(TransferTest, ArchiveAlreadyInStorage1FailsTheRun)
{
    writeFile(s1 + QStringLiteral("/B1.zip"), "earlier");
    BackupJob j = job({s1, s2});
    j.doArchive = true;
    TBackupTransfer transfer(run.channel(), j);
    EXPECT_EQ(transfer.run(), TransferOutcome::Failed);
    // The log holds exactly this one line, the existing archive keeps its bytes, and storage 2 is
    // never touched.
    EXPECT_EQ(run.log, QStringList{errorLine(QStringLiteral("[725]"), {s1 + QStringLiteral("/B1.zip")})});
    EXPECT_EQ(test::readAll(s1 + QStringLiteral("/B1.zip")), "earlier");
    EXPECT_TRUE(entriesOf(s2).isEmpty());
}

TEST_F(TransferTest, FileDeletedBeforeArchivingIsReportedAndLeftOut)
{
    BackupJob j = job({s1});
    j.doArchive = true;
    const QString gone = source + QStringLiteral("/tiny.txt");
    ASSERT_TRUE(QFile::remove(gone));
    const qint64 total = j.totalDataSize;
    TBackupTransfer transfer(run.channel(), j);
    ASSERT_EQ(transfer.run(), TransferOutcome::Done) << run.dump().toStdString();
    // A file missing at archiving time gives warning [84] and reason [179], rather than the system
    // error a plain copy gives.
    EXPECT_TRUE(run.has(QStringLiteral("Warning: ") + text(QStringLiteral("[84]"), {gone})));
    for (const TSourceFile& f : files) {
        if (f.sourcePath() == gone) {
            EXPECT_FALSE(f.stored);
            EXPECT_EQ(f.reason, text(QStringLiteral("[179]")));
        } else {
            EXPECT_TRUE(f.stored);
        }
    }
    // tiny.txt is one byte, so the total drops by 1, and the archive without it still tests clean.
    EXPECT_EQ(transfer.totalDataSize(), total - 1);
    EXPECT_EQ(runTool(QStringLiteral("7z"), {QStringLiteral("t"), s1 + QStringLiteral("/B1.zip")}).exitCode,
              0);
}

// A volume that changes after the build: the storage that would get other bytes than were
// built is not recorded, and the log says so.
TEST_F(TransferTest, ArchiveCopyWithOtherSizeIsAnError)
{
    BackupJob j = job({s1, s2});
    j.doArchive = true;
    j.storageReached = [&](const StorageReached& r) {
        reached.push_back(r);
        // After storage 1 is recorded, four bytes are appended to its B1.zip, so the file no
        // longer has the size that was built.
        if (r.position == 1) {
            QFile f(s1 + QStringLiteral("/B1.zip"));
            f.open(QIODevice::Append);
            f.write("tail");
        }
        return true;
    };
    TBackupTransfer transfer(run.channel(), j);
    EXPECT_EQ(transfer.run(), TransferOutcome::Done);
    const QString size = QString::number(transfer.archiveSize());
    // Exactly one error is logged, and it names storage 2's archive. Storage 2 gets no record and
    // keeps only its work file as a temporary item.
    EXPECT_EQ(run.log.filter(QStringLiteral("Error: ")).size(), 1) << run.dump().toStdString();
    EXPECT_TRUE(run.log.filter(QStringLiteral("Error: ")).first().contains(s2 + QStringLiteral("/B1.zip")));
    EXPECT_EQ(reached.size(), 1u);
    EXPECT_EQ(transfer.tempItems(), QStringList{QStringLiteral("1|") + s2 + QStringLiteral("/B1.zip.part")});
    // Removing the temporary items empties storage 2.
    test::removeTempItems(transfer.tempItems());
    EXPECT_TRUE(entriesOf(s2).isEmpty());
}

// The first storage on FTP: the archive is built in the temporary folder, which must be set,
// and copied from there; the temporary archive is removed at the end of the run.
TEST_F(TransferTest, ArchiveForAnFtpFirstStorageIsBuiltInTheTemporaryFolder)
{
    BackupJob j = job({s1, s2});
    j.doArchive = true;
    j.storages[0].TypePath = FtpStorage;
    j.storages[0].accessParam = QStringLiteral("FTPAddress=ftp.example.org#FTPport=21");
    // Without a temporary folder the FTP first storage fails the run with error [192] as the only
    // log line.
    TBackupTransfer noTemp(run.channel(), j);
    EXPECT_EQ(noTemp.run(), TransferOutcome::Failed);
    EXPECT_EQ(run.log, QStringList{errorLine(QStringLiteral("[192]"))});

    run = RunSide();
    const QString temp = dir.file(QStringLiteral("temp"));
    j.tempFolder = temp;
    TBackupTransfer transfer(run.channel(), j);
    EXPECT_EQ(transfer.run(), TransferOutcome::Done) << run.dump().toStdString();
    // With a temporary folder the archive is built there and announced with message [151]. Only
    // storage 2 is recorded, at position 2.
    EXPECT_TRUE(transfer.inTemp());
    EXPECT_TRUE(run.has(text(QStringLiteral("[151]"), {temp + QStringLiteral("/B1.zip")})));
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].position, 2);
    EXPECT_EQ(runTool(QStringLiteral("7z"), {QStringLiteral("t"), s2 + QStringLiteral("/B1.zip")}).exitCode,
              0);
    // The temporary archive is listed with the prefix "2|" instead of the "1|" used for work names
    // in a storage.
    EXPECT_EQ(transfer.tempItems(), QStringList{QStringLiteral("2|") + temp + QStringLiteral("/B1.zip")});
}

TEST_F(TransferTest, FailedBuildLeavesNoHalfArchive)
{
    if (!test::mountSmallDisk(s1, "1m"))
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // 1500 KiB of random data is more than the 1 MB tmpfs holds, so the build itself fails.
    writeFile(source + QStringLiteral("/more.bin"), pseudoRandom(1500 * 1024, 6));
    BackupJob j = job({s1});
    j.doArchive = true;
    TBackupTransfer transfer(run.channel(), j);
    const TransferOutcome outcome = transfer.run();
    // The entries are captured before and after removing the temporary items. The disk is then
    // unmounted before any assertion can return early.
    const QStringList left = entriesOf(s1);
    test::removeTempItems(transfer.tempItems());
    const QStringList afterCleanUp = entriesOf(s1);
    test::unmountSmallDisk(s1);
    EXPECT_EQ(outcome, TransferOutcome::Failed);
    EXPECT_TRUE(run.has(errorLine(QStringLiteral("[150]")) + u' ' + text(QStringLiteral("[55]"))))
        << run.dump().toStdString();
    // The final name never exists. Only the work file is left, and it is listed for removal.
    EXPECT_FALSE(left.contains(QStringLiteral("B1.zip")));
    EXPECT_EQ(transfer.tempItems(), QStringList{QStringLiteral("1|") + s1 + QStringLiteral("/B1.zip.part")});
    EXPECT_TRUE(afterCleanUp.isEmpty());
    EXPECT_TRUE(reached.empty());
}

// --- A run killed at any moment ---

struct KillCase {
    const char* name;
    bool archive;
};

class KillTest : public TransferTest, public ::testing::WithParamInterface<KillCase> {};

// A child process builds the backup and is killed with SIGKILL after a random number of progress
// steps: what it leaves under the backup's name is complete or absent, and the next run of the
// same name completes.
TEST_P(KillTest, BackupIsCompleteOrAbsent)
{
    const KillCase& c = GetParam();
    // Twelve files of 1536 KiB (18 MiB in total) give many progress steps in which to kill the
    // child.
    for (int i = 0; i < 12; ++i)
        writeFile(source + QStringLiteral("/bulk/part%1.bin").arg(i),
                  pseudoRandom(1536 * 1024, quint32(20 + i)));
    // A fixed seed makes the sequence of step counts, each from 0 to 39, the same on every run.
    std::mt19937 random(1234);
    const QString final = s1 + (c.archive ? QStringLiteral("/B1.zip") : QStringLiteral("/B1"));
    for (int round = 0; round < 5; ++round) {
        const int steps = int(random() % 40);
        SCOPED_TRACE(steps);
        // Each round starts from an empty storage 1.
        filecopy::removeTree(s1);
        QDir().mkpath(s1);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // In the child, the read end is closed and the backup runs. _exit ends the forked copy
        // without running the test framework's exit handlers.
        if (child == 0) {
            ::close(pipeFds[0]);
            RunSide side;
            side.onStatus = [&](int line, const QString&) {
                if (line == 5)
                    (void)!::write(pipeFds[1], "p", 1);
            };
            BackupJob j = job({s1});
            j.doArchive = c.archive;
            TBackupTransfer transfer(side.channel(), j);
            transfer.run();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        char byte = 0;
        // Stops early once the child has finished, because read returns 0 after every write end is
        // closed.
        for (int k = 0; k < steps && ::read(pipeFds[0], &byte, 1) == 1; ++k) {
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(pipeFds[0]);

        // If the final name exists it must be complete. The archive must pass a 7z test, and the
        // copied tree must match the source.
        if (filecopy::exists(final)) {
            if (c.archive) {
                EXPECT_EQ(runTool(QStringLiteral("7z"), {QStringLiteral("t"), final}).exitCode, 0);
            } else {
                EXPECT_EQ(compareTrees(source, final), QString());
            }
            continue;
        }
        // Otherwise a fresh run of the same name must succeed over whatever the kill left.
        // Afterwards storage 1 holds only the final name.
        run = RunSide();
        BackupJob j = job({s1});
        j.doArchive = c.archive;
        TBackupTransfer next(run.channel(), j);
        ASSERT_EQ(next.run(), TransferOutcome::Done) << run.dump().toStdString();
        EXPECT_EQ(entriesOf(s1), QStringList{QFileInfo(final).fileName()});
        if (!c.archive) {
            EXPECT_EQ(compareTrees(source, final, exact), QString());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KillTest,
                         ::testing::Values(KillCase{"plainCopy", false}, KillCase{"archive", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tb
