// The copy loop and the storage helpers on real folders.
#include "storage/transfer/FileCopy.h"
#include "storage/Drives.h"
#include "storage/SizeText.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/storage/transfer/TransferTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::RunSide;
using test::text;
using ziptest::pseudoRandom;
using ziptest::writeFile;

// lstat gives the mode of a link itself, not of its target. If the call fails, the zeroed struct
// yields 0.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

// setFileTime needs an open file, hence the read-write open. The ASSERTs here end only this
// helper, not the calling test.
void setTime(const QString& path, const QDateTime& when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

struct CopyCase {
    const char* name;
    // Zero means no data, so a copy may report no progress at all.
    qsizetype size; // bytes of a regular source file
    QFile::Permissions permissions;
    // The copy may report more chunks; the test checks only this lower bound.
    int minProgressCalls; // chunks at least reported
};

class CopyObjectTest : public ::testing::TestWithParam<CopyCase> {
protected:
    test::TempDir dir;
};

TEST_P(CopyObjectTest, KeepsDataPermissionsAndTime)
{
    const CopyCase& c = GetParam();
    const QString source = dir.file(QStringLiteral("src/file.bin"));
    const QByteArray data = pseudoRandom(c.size, 7);
    writeFile(source, data);
    // A fixed past time lets the check on the target tell a preserved time from the moment of
    // copying.
    const QDateTime when(QDate(2009, 6, 7), QTime(8, 9, 10));
    setTime(source, when);
    ASSERT_TRUE(QFile::setPermissions(source, c.permissions));
    QDir().mkpath(dir.file(QStringLiteral("dst")));
    const QString target = dir.file(QStringLiteral("dst/file.bin"));

    // By whole paths, and by names within held folders (the second copy replaces the first).
    filecopy::FolderHandles folders;
    // nullptr copies by whole paths and &folders copies through held folder handles. The second
    // pass writes onto the file the first pass made, so it also checks that an existing target is
    // replaced.
    for (filecopy::FolderHandles* held : {static_cast<filecopy::FolderHandles*>(nullptr), &folders}) {
        SCOPED_TRACE(held ? "held folders" : "whole paths");
        std::vector<qint64> reported;
        const filecopy::CopyResult r = filecopy::copyObject(
            source, target,
            [&](qint64 bytes) {
                reported.push_back(bytes);
                return true;
            },
            held);
        ASSERT_EQ(r.outcome, filecopy::CopyResult::Copied) << r.error;
        EXPECT_EQ(r.bytes, c.size);
        EXPECT_EQ(test::readAll(target), data);
        EXPECT_EQ(QFileInfo(target).lastModified(), when);
        // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        EXPECT_EQ(modeOf(target) & 07777, modeOf(source) & 07777);
        EXPECT_GE(int(reported.size()), c.minProgressCalls);
        // Reports are running totals, so they never decrease, and the last one must equal the file
        // size; an empty file may report nothing.
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        if (!reported.empty()) {
            EXPECT_EQ(reported.back(), c.size);
        }
    }
}

const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions executable = rw | QFile::ExeOwner | QFile::ExeGroup;

// 65535 and 65536 sit on either side of the boundary the case names describe. severalChunks is 2 *
// chunkSize + 12345 bytes: two full chunks and a partial one, so at least three reports.
INSTANTIATE_TEST_SUITE_P(Files, CopyObjectTest,
                         ::testing::Values(CopyCase{"empty", 0, rw, 0},
                                           CopyCase{"small", 1000, executable, 1},
                                           CopyCase{"largestReadWhole", 65535, rw, 1},
                                           CopyCase{"smallestKernelCopy", 65536, rw, 1},
                                           CopyCase{"readOnly", 70000, readOnly, 1},
                                           CopyCase{"severalChunks", 2 * filecopy::chunkSize + 12345, rw, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CopyObject, CopiesSymbolicLinksAsLinksAndNeverWritesThroughOne)
{
    test::TempDir dir;
    const QString outside = dir.write(QStringLiteral("outside.txt"), "keep me");
    QDir().mkpath(dir.file(QStringLiteral("src")));
    QDir().mkpath(dir.file(QStringLiteral("dst")));
    // A dangling link and a link to a folder: both stay links, nothing is followed.
    ASSERT_TRUE(QFile::link(QStringLiteral("../nowhere/x"), dir.file(QStringLiteral("src/dangling"))));
    // The link points at the temp folder that holds it, so a copy that followed it would loop into
    // itself.
    ASSERT_TRUE(QFile::link(dir.path(), dir.file(QStringLiteral("src/folderlink"))));
    const QString source = dir.write(QStringLiteral("src/data.txt"), "new data");
    filecopy::FolderHandles folders;
    for (filecopy::FolderHandles* held : {static_cast<filecopy::FolderHandles*>(nullptr), &folders}) {
        SCOPED_TRACE(held ? "held folders" : "whole paths");
        for (const QString& name : {QStringLiteral("dangling"), QStringLiteral("folderlink")}) {
            SCOPED_TRACE(name.toStdString());
            const QString target = dir.file(QStringLiteral("dst/") + name);
            const filecopy::CopyResult r =
                filecopy::copyObject(dir.file(QStringLiteral("src/") + name), target, {}, held);
            ASSERT_EQ(r.outcome, filecopy::CopyResult::Copied) << r.error;
            EXPECT_TRUE(QFileInfo(target).isSymLink());
            EXPECT_EQ(QFileInfo(target).symLinkTarget(),
                      QFileInfo(dir.file(QStringLiteral("src/") + name)).symLinkTarget());
        }
        // A target that is a link to a file outside: the copy replaces the link, the file stays.
        const QString target = dir.file(QStringLiteral("dst/data.txt"));
        // QFile::link does not overwrite, so the file left by the previous pass must be removed
        // first.
        QFile::remove(target);
        ASSERT_TRUE(QFile::link(outside, target));
        ASSERT_EQ(filecopy::copyObject(source, target, {}, held).outcome, filecopy::CopyResult::Copied);
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(test::readAll(target), "new data");
        // The outside file keeps its text, which proves the copy replaced the link instead of
        // writing through it.
        EXPECT_EQ(test::readAll(outside), "keep me");
    }
}

// Held folders follow the paths they are given: a folder left and come back to, a file that
// vanished after the scan, a target folder that is only made after a copy into it failed.
TEST(CopyObject, HeldFoldersFollowThePaths)
{
    test::TempDir dir;
    dir.write(QStringLiteral("src/a/1"), "a1");
    dir.write(QStringLiteral("src/a/3"), "a3");
    dir.write(QStringLiteral("src/b/2"), "b2");
    dir.write(QStringLiteral("src/b/4"), "b4");
    QDir().mkpath(dir.file(QStringLiteral("dst/a")));
    QDir().mkpath(dir.file(QStringLiteral("dst/b")));
    struct Step {
        const char* source;
        const char* target;
        int error;              // 0: copied
        const char* makeBefore; // a target folder made before the step, or null
    };
    // The steps switch between folders a and b and back. A missing source fails with ENOENT, and
    // so does a copy into the not-yet-made dst/c. The last step makes dst/c and then copies into
    // it, which proves the held handles do not remember that dst/c was missing.
    const Step steps[] = {
        {"src/a/1", "dst/a/1", 0, nullptr},
        {"src/b/2", "dst/b/2", 0, nullptr},
        {"src/a/3", "dst/a/3", 0, nullptr},
        {"src/a/gone", "dst/a/gone", ENOENT, nullptr},
        {"src/b/4", "dst/c/4", ENOENT, nullptr},
        {"src/b/4", "dst/b/4", 0, nullptr},
        {"src/b/2", "dst/c/2", 0, "dst/c"},
    };
    filecopy::FolderHandles folders;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.target);
        if (step.makeBefore) {
            ASSERT_TRUE(QDir().mkpath(dir.file(QString::fromLatin1(step.makeBefore))));
        }
        const QString source = dir.file(QString::fromLatin1(step.source));
        const QString target = dir.file(QString::fromLatin1(step.target));
        const filecopy::CopyResult r = filecopy::copyObject(source, target, {}, &folders);
        if (step.error) {
            EXPECT_EQ(r.outcome, filecopy::CopyResult::Failed);
            EXPECT_EQ(r.error, step.error);
            // A failed copy must leave nothing at the target, not even an empty file.
            EXPECT_FALSE(filecopy::exists(target));
        } else {
            ASSERT_EQ(r.outcome, filecopy::CopyResult::Copied) << r.error;
            EXPECT_EQ(test::readAll(target), test::readAll(source));
        }
    }
}

TEST(CopyObject, ReadsFilesTheKernelCopyCannot)
{
    test::TempDir dir;
    // A /proc file reports size 0 but has content; a file in /dev/shm lies on another file system.
    const QString procTarget = dir.file(QStringLiteral("status"));
    // The copy must read until end of file instead of trusting the reported size of 0, or the
    // target would be empty.
    ASSERT_EQ(filecopy::copyObject(QStringLiteral("/proc/self/status"), procTarget).outcome,
              filecopy::CopyResult::Copied);
    EXPECT_TRUE(test::readAll(procTarget).startsWith("Name:"));

    if (!QFileInfo(QStringLiteral("/dev/shm")).isDir())
        GTEST_SKIP() << "no /dev/shm";
    // The process id keeps parallel test runs from sharing the file; its size is 3 MB and 5 bytes.
    const QString shm = QStringLiteral("/dev/shm/tb-transfer-%1").arg(::getpid());
    const QByteArray data = pseudoRandom(3 * 1024 * 1024 + 5, 9);
    writeFile(shm, data);
    const QString target = dir.file(QStringLiteral("fromShm"));
    const filecopy::CopyResult r = filecopy::copyObject(shm, target);
    // The file is removed before the ASSERT so that a failing copy does not leave it in /dev/shm.
    QFile::remove(shm);
    ASSERT_EQ(r.outcome, filecopy::CopyResult::Copied) << r.error;
    EXPECT_EQ(test::readAll(target), data);
}

TEST(CopyObject, FailedOrCancelledCopyLeavesNoTarget)
{
    test::TempDir dir;
    const QString source = dir.write(QStringLiteral("big.bin"), pseudoRandom(3 * filecopy::chunkSize, 3));
    const QString target = dir.file(QStringLiteral("copy.bin"));
    int calls = 0;
    // The callback allows the first chunk (calls becomes 1) and refuses the second. The source
    // holds three chunks, so the copy stops part way through.
    filecopy::CopyResult r = filecopy::copyObject(source, target, [&](qint64) { return ++calls < 2; });
    EXPECT_EQ(r.outcome, filecopy::CopyResult::Cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(filecopy::exists(target));

    r = filecopy::copyObject(dir.file(QStringLiteral("missing")), target);
    EXPECT_EQ(r.outcome, filecopy::CopyResult::Failed);
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_FALSE(filecopy::exists(target));
}

TEST(FolderSteps, CreateRenameAndRemove)
{
    test::TempDir dir;
    // A trailing slash is accepted, an existing folder also gives 0, and a path below a plain file
    // gives ENOTDIR.
    EXPECT_EQ(filecopy::makeFolders(dir.file(QStringLiteral("a/b/c/"))), 0);
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("a/b/c"))).isDir());
    EXPECT_EQ(filecopy::makeFolders(dir.file(QStringLiteral("a/b"))), 0);
    dir.write(QStringLiteral("plain"), "x");
    EXPECT_EQ(filecopy::makeFolders(dir.file(QStringLiteral("plain/sub"))), ENOTDIR);

    // A rename never replaces what is there.
    dir.write(QStringLiteral("from/one"), "1");
    dir.write(QStringLiteral("to/two"), "2");
    // EEXIST comes back even though both sides are folders; the content of "to" stays untouched.
    EXPECT_EQ(filecopy::renameNoReplace(dir.file(QStringLiteral("from")), dir.file(QStringLiteral("to"))),
              EEXIST);
    EXPECT_EQ(test::readAll(dir.file(QStringLiteral("to/two"))), "2");
    EXPECT_EQ(filecopy::renameNoReplace(dir.file(QStringLiteral("from")), dir.file(QStringLiteral("new"))),
              0);
    EXPECT_EQ(test::readAll(dir.file(QStringLiteral("new/one"))), "1");

    // Removal takes read-only folders and never follows a link out of the tree.
    const QString outside = dir.write(QStringLiteral("outside/keep.txt"), "keep");
    dir.write(QStringLiteral("tree/ro/file"), "f");
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("outside")), dir.file(QStringLiteral("tree/link"))));
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("tree/ro"))).constData(), 0555);
    EXPECT_TRUE(filecopy::removeTree(dir.file(QStringLiteral("tree"))));
    EXPECT_FALSE(filecopy::exists(dir.file(QStringLiteral("tree"))));
    EXPECT_EQ(test::readAll(outside), "keep");
    // Removing a tree that is already gone still counts as success.
    EXPECT_TRUE(filecopy::removeTree(dir.file(QStringLiteral("tree")))); // already gone
}

class HelperTest : public ::testing::Test {
protected:
    // Each test runs with the "ru" dictionary, so run.log holds translated lines while run.logEn
    // keeps the English text.
    void SetUp() override { test::useDictionary(QStringLiteral("ru")); }
    test::TempDir dir;
    RunSide run;
};

struct SpaceCase {
    const char* name;
    SpacePurpose purpose;
    const char* message;
};

class SpaceTest : public HelperTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceTest, RefusesWhenTheVolumeIsTooSmall)
{
    const SpaceCase& c = GetParam();
    const qint64 mb = 1048576;
    run.freeSpace = [&](const QString&) { return 10 * mb; };
    const TransferChannel channel = run.channel();
    const QString path = dir.path();

    // Exactly 10 MB needed against 10 MB free passes silently. 11 MB is refused with two lines:
    // the purpose's message with the path and the free and needed sizes, then [534].
    EXPECT_TRUE(CheckDiskSpaceForData(channel, path, c.purpose, 10 * mb));
    EXPECT_TRUE(run.log.isEmpty());
    EXPECT_FALSE(CheckDiskSpaceForData(channel, path, c.purpose, 11 * mb));
    const QString detail = text(QStringLiteral("[517]"), {FormatSize(SizeUnit::Auto, false, 2, 10 * mb),
                                                          FormatSize(SizeUnit::Auto, false, 2, 11 * mb)});
    EXPECT_EQ(run.log, (QStringList{QStringLiteral("Error: ") + text(QString::fromUtf8(c.message), {path}) +
                                        QStringLiteral(". ") + detail,
                                    QStringLiteral("Error: ") + text(QStringLiteral("[534]"))}));
    ASSERT_EQ(run.logEn.size(), 2);
    // The decimal separator may be either a point or a comma.
    EXPECT_TRUE(run.logEn[0].contains(QStringLiteral("Free now: 10.00 MB")) ||
                run.logEn[0].contains(QStringLiteral("Free now: 10,00 MB")))
        << run.logEn[0].toStdString();

    // Unknown free space, or a cancelled run, never refuse.
    run.log.clear();
    // -1 stands for unknown free space. With cancel set, even 0 bytes free passes and logs
    // nothing.
    run.freeSpace = [](const QString&) { return qint64(-1); };
    EXPECT_TRUE(CheckDiskSpaceForData(run.channel(), path, c.purpose, 11 * mb));
    run.freeSpace = [&](const QString&) { return qint64(0); };
    run.cancel = true;
    EXPECT_TRUE(CheckDiskSpaceForData(run.channel(), path, c.purpose, 11 * mb));
    EXPECT_TRUE(run.log.isEmpty());
}

// Each purpose has its own message key, and the test checks that the refusal line uses it.
INSTANTIATE_TEST_SUITE_P(Purposes, SpaceTest,
                         ::testing::Values(SpaceCase{"copyArchive", SpacePurpose::CopyArchive, "[720]"},
                                           SpaceCase{"plainCopy", SpacePurpose::PlainCopy, "[760]"},
                                           SpaceCase{"ftpDownload", SpacePurpose::FtpDownload, "[157]"},
                                           SpaceCase{"synchronise", SpacePurpose::Synchronise, "[641]"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperTest, FolderCreationReportsByMode)
{
    dir.write(QStringLiteral("file"), "x");
    const QString path = dir.file(QStringLiteral("file/sub"));
    // The log line ends with the system's text for the error, after a space.
    const QString system = QString::fromLocal8Bit(std::strerror(ENOTDIR));
    EXPECT_TRUE(createFolders(run.channel(), dir.file(QStringLiteral("new/sub")), FolderMode::Reject));
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("new/sub"))).isDir());

    // Reject logs the [759] line and then [534]; Fail logs only the [759] line. Both return false,
    // while a cancelled run returns true and logs nothing.
    EXPECT_FALSE(createFolders(run.channel(), path, FolderMode::Reject));
    EXPECT_EQ(run.log,
              (QStringList{QStringLiteral("Error: ") + text(QStringLiteral("[759]"), {path}) + u' ' + system,
                           QStringLiteral("Error: ") + text(QStringLiteral("[534]"))}));
    run.log.clear();
    EXPECT_FALSE(createFolders(run.channel(), path, FolderMode::Fail));
    EXPECT_EQ(run.log,
              QStringList{QStringLiteral("Error: ") + text(QStringLiteral("[759]"), {path}) + u' ' + system});
    run.log.clear();
    run.cancel = true;
    EXPECT_TRUE(createFolders(run.channel(), path, FolderMode::Fail));
    EXPECT_TRUE(run.log.isEmpty());
}

TEST_F(HelperTest, LowSpaceWarningAtTheThreshold)
{
    // The threshold is in MB: 104857601 bytes free is above 100 MB, so no warning, but below 101
    // MB (105906176 bytes), so a warning.
    const qint64 free = 100 * 1048576 + 1;
    run.freeSpace = [&](const QString&) { return free; };
    lowSpaceWarning(run.channel(), dir.path(), 100);
    EXPECT_TRUE(run.log.isEmpty()); // 100 MB and one byte left: above the threshold
    lowSpaceWarning(run.channel(), dir.path(), 101);
    // The warning names the mount point, not the folder, followed by two spaces and the free size.
    EXPECT_EQ(run.log, QStringList{QStringLiteral("Warning: ") +
                                   text(QStringLiteral("[103]"), {mountPointOf(dir.path())}) +
                                   QStringLiteral("  ") + FormatSize(SizeUnit::Auto, false, 2, free)});
    run.log.clear();
    // Unknown free space never warns, whatever the threshold.
    run.freeSpace = [](const QString&) { return qint64(-1); };
    lowSpaceWarning(run.channel(), dir.path(), 1000000);
    EXPECT_TRUE(run.log.isEmpty());
}

TEST_F(HelperTest, NetworkShareIsConnectedOncePerRun)
{
    int calls = 0;
    TransferChannel channel = run.channel();
    // The fake counts calls and refuses any access text that contains "wrong"; an empty return
    // means connected.
    channel.connectShare = [&](const QString&, const QString& access) {
        ++calls;
        return access.contains(QStringLiteral("wrong")) ? QStringLiteral("refused") : QString();
    };
    QStringList connected;
    TStoragePath local = test::localStorage(dir.path(), 0);
    local.accessParam = QStringLiteral("login=u#password=p");
    EXPECT_TRUE(WNetConnectIfNeeded(channel, local, connected));
    EXPECT_EQ(calls, 0); // a local path needs no connection

    TStoragePath share = test::localStorage(QStringLiteral("//server/share/backups"), 0);
    share.accessParam = QStringLiteral("login=u#password=p");
    EXPECT_TRUE(WNetConnectIfNeeded(channel, share, connected));
    TStoragePath sameShare = share;
    sameShare.fullpath = QStringLiteral("//server/share/other");
    // Another folder on the same server and share is not connected again, so connectShare runs
    // once and `connected` keeps only the first full path.
    EXPECT_TRUE(WNetConnectIfNeeded(channel, sameShare, connected));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(connected, QStringList{share.fullpath});

    TStoragePath refused = test::localStorage(QStringLiteral("//other/share"), 0);
    refused.accessParam = QStringLiteral("login=u#password=wrong");
    EXPECT_FALSE(WNetConnectIfNeeded(channel, refused, connected));
    // The refusal text from connectShare is logged as given, followed by [534].
    EXPECT_EQ(run.log, (QStringList{QStringLiteral("Error: refused"),
                                    QStringLiteral("Error: ") + text(QStringLiteral("[534]"))}));
}

} // namespace
} // namespace tb
