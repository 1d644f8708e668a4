// Restores and verifications of backups that real runs made: plain copies and archives (single,
// split, AES-256, classic password), chains of differential and incremental backups, targets of
// every kind, and hostile archives that try to write outside the target.
#include "storage/restore/Restore.h"
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/steps/TaskSteps.h"
#include "storage/restore/Verify.h"
#include "tests/engine/RunFixture.h"
#include "tests/storage/restore/RestoreTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace tb::test {
namespace {

// Exercises restore and verification end to end. Each test builds sources in a fixture folder and
// runs a real backup task through runTask. It then loads the recorded backup from the database
// with load or loadBackupState, hands it to RestoreJob or VerifyJob, and checks the result
// counters, the lines caught by RecordingChannel and the files left on disk. RestoreFixture holds
// the shared state: the source and temp paths, the password used both to create tasks and as the
// default typed answer, the keepNewerFiles flag, and a run counter that names each snapshot.
// runAndSnapshot must follow every change to the sources, so snap1, snap2 and snap3 line up with
// backups(task) taken in id order. noise supplies repeatable byte content that tests rebuild to
// compare against.
QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    // A fixed seed makes each (size, seed) pair yield the same bytes every time, so a test can
    // rebuild the expected content of src/sub/deep/d.bin by calling noise again with the same
    // arguments instead of keeping a copy.
    QRandomGenerator gen(seed);
    // One generator draw per output byte, keeping only its low eight bits.
    for (char& b : out)
        b = char(gen.generate() & 0xff);
    return out;
}

// Six list records use '|' as the path separator and include one folder record (trailing '|',
// false flag). The last record belongs to a folder listed earlier, so the test shows that files
// are grouped by folder rather than by list position.
TEST(BackupTreeTest, IndexesFoldersTotalsAndSourcesOfAList)
{
    BackupContent b;
    b.records = {
        listRecord(QStringLiteral("/home/u/docs/a.txt"), QStringLiteral("docs|a.txt"), 10),
        listRecord(QStringLiteral("/home/u/docs/deep/b.txt"), QStringLiteral("docs|deep|b.txt"), 20),
        listRecord(QStringLiteral("/home/u/docs/deep/c.txt"), QStringLiteral("docs|deep|c.txt"), 30),
        listRecord(QStringLiteral("/home/u/docs/empty/"), QStringLiteral("docs|empty|"), 0, false),
        listRecord(QStringLiteral("/etc/hosts"), QStringLiteral("hosts"), 5),
        listRecord(QStringLiteral("/home/u/docs/deep/d.txt"), QStringLiteral("docs|deep|d.txt"), 40)};
    // build indexes records by position, so folder file lists below hold record indexes into
    // b.records.
    b.tree.build(b.records);
    const BackupTree& t = b.tree;

    const BackupTree::Folder& top = t.folder(BackupTree::top);
    // Worked totals: 10 + 20 + 30 + 5 + 40 = 105 over five files; the folder record "docs|empty|"
    // counts neither as a file nor toward the size.
    EXPECT_EQ(top.fileCount, 5);
    EXPECT_EQ(top.size, 105);
    ASSERT_EQ(top.folders.size(), 1);
    // Only /etc/hosts (record 4) sits directly at the top; docs is the top's single subfolder.
    EXPECT_EQ(top.files, QVector<int>{4});

    // find takes the folder's full '|' path with its trailing separator and returns a negative
    // index when the folder is absent, which the assertions below rule out.
    const int docs = t.find(QStringLiteral("docs|"));
    const int deep = t.find(QStringLiteral("docs|deep|"));
    const int empty = t.find(QStringLiteral("docs|empty|"));
    ASSERT_GE(docs, 0);
    ASSERT_GE(deep, 0);
    ASSERT_GE(empty, 0);
    EXPECT_EQ(t.folder(docs).files, QVector<int>{0});
    // d.txt is record 5, listed after hosts, yet it joins b.txt and c.txt in deep: 20 + 30 + 40 =
    // 90.
    EXPECT_EQ(t.folder(deep).files, (QVector<int>{1, 2, 5}));
    EXPECT_EQ(t.folder(deep).fileCount, 3);
    EXPECT_EQ(t.folder(deep).size, 90);
    // docs counts a.txt plus the three files of deep, so counts roll up from subfolders, while its
    // own file list holds only record 0.
    EXPECT_EQ(t.folder(docs).fileCount, 4);
    // A folder that has a record of its own keeps that record's index; empty is reached through
    // record 3.
    EXPECT_EQ(t.folder(empty).record, 3);
    EXPECT_EQ(t.folder(empty).fileCount, 0);
    EXPECT_EQ(t.path(deep), QStringLiteral("docs|deep|"));
    // The source location of a folder is read back from the records' full paths and has no
    // trailing slash, even for empty, whose record path ends in '/'.
    EXPECT_EQ(t.sourceLocation(deep, b.records), QStringLiteral("/home/u/docs/deep"));
    EXPECT_EQ(t.sourceLocation(docs, b.records), QStringLiteral("/home/u/docs"));
    EXPECT_EQ(t.sourceLocation(empty, b.records), QStringLiteral("/home/u/docs/empty"));

    QVector<int> below;
    // collect gathers every record anywhere below docs, the folder record 3 included and hosts
    // excluded. Its order is not asserted, hence the sort.
    t.collect(docs, below);
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, (QVector<int>{0, 1, 2, 3, 5}));
}

// planRestore flags records whose relative path would leave the target: a ".." component, a
// leading '|' (an absolute path) and a "." component are all marked outside.
TEST(RestorePlanTest, PathsThatLeaveTheTargetAreMarked)
{
    auto b = std::make_shared<BackupContent>();
    b->records = {listRecord(QStringLiteral("/s/ok.txt"), QStringLiteral("ok.txt")),
                  listRecord(QStringLiteral("/s/x"), QStringLiteral("..|x")),
                  listRecord(QStringLiteral("/etc/x"), QStringLiteral("|etc|x")),
                  listRecord(QStringLiteral("/s/a/./b"), QStringLiteral("a|.|b")),
                  listRecord(QStringLiteral("/s/sub/f"), QStringLiteral("sub|f"))};
    RestoreRequest request;
    request.backup = b;
    request.records = {0, 1, 2, 3, 4};
    request.folder = QStringLiteral("/t");
    const QVector<RestorePlanItem> plan = planRestore(request);
    ASSERT_EQ(plan.size(), 5);
    // Per record: ok.txt stays inside, "..|x" climbs out, "|etc|x" starts at the root, "a|.|b"
    // holds ".", and "sub|f" stays inside.
    const bool outside[] = {false, true, true, true, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(plan[i].outside, outside[i]) << i;
    // The destination is the chosen folder joined with the relative path, '|' turned into '/':
    // "/t" + "sub/f".
    EXPECT_EQ(plan[4].destination, QStringLiteral("/t/sub/f"));

    // From inside "sub" its file lands directly in the target; to its source, each under its own root.
    request.currentFolder = QStringLiteral("sub|");
    request.records = {4};
    // With currentFolder "sub|" the prefix is dropped from the relative path, so "sub|f" lands as
    // "/t/f".
    EXPECT_EQ(planRestore(request).value(0).destination, QStringLiteral("/t/f"));
    request.target = RestoreTarget::SourceLocation;
    // To the source location the destination is the record's own source path, and root is the
    // source root "/s" it came from.
    EXPECT_EQ(planRestore(request).value(0).destination, QStringLiteral("/s/sub/f"));
    EXPECT_EQ(planRestore(request).value(0).root, QStringLiteral("/s"));
}

// Describes one backup task for the parameterized tests. name becomes the test-name suffix;
// archive and split choose a zip archive and split volumes; method and type go unchanged to
// backupTaskColumns.
struct BackupKind {
    const char* name;
    bool archive;
    bool split;
    int method; // -1 without a password
    int type;   // 2 differential, 3 incremental
};

// Adds to RunFixture a fixed source tree and helpers that create tasks, run them, snapshot the
// sources, and drive RestoreJob and VerifyJob against what the runs recorded.
class RestoreFixture : public RunFixture {
protected:
    void SetUp() override
    {
        // The tree holds three files: a short text, 5000 bytes of 'c', and 1536 * 1024 = 1,572,864
        // bytes of noise. That is why later checks expect three files checked or compared.
        source = dir.file(QStringLiteral("src"));
        dir.write(QStringLiteral("src/a.txt"), "first version\n");
        dir.write(QStringLiteral("src/sub/c.txt"), QByteArray(5000, 'c'));
        dir.write(QStringLiteral("src/sub/deep/d.bin"), noise(1536 * 1024, 7));
        // The empty folder holds no file to write, so it is created directly; it checks that empty
        // folders survive a round trip.
        QDir().mkpath(dir.file(QStringLiteral("src/empty")));
        // Only a path: nothing here creates it, and tests expect it absent or empty once a job
        // ends.
        temp = dir.file(QStringLiteral("temp"));
    }

    // Packs one local source per root with the mask *.*; ownFolder is passed to every root as
    // NeedCreateThisFolder.
    QString sourceList(const QStringList& roots, bool ownFolder = false) const
    {
        TMassSourceData items;
        for (const QString& root : roots) {
            TSourceData s;
            s.fullpath = root;
            s.masks = QStringLiteral("*.*");
            s.NeedCreateThisFolder = ownFolder;
            items << s;
        }
        return PackSourceData(LocalSources, QString(), items);
    }

    // Storage always lies under dir/storage, and an empty roots list means the fixture's single
    // source. The fixture password is passed even when method is -1.
    int addTask(const BackupKind& kind, const QStringList& roots = {}, bool ownFolder = false)
    {
        TStoragePath storage;
        storage.fullpath = dir.file(QStringLiteral("storage"));
        // Type, archive, split and method come straight from the BackupKind; the returned id is
        // what runAndSnapshot and backups take.
        const QVariantMap columns =
            backupTaskColumns(kind.type, kind.archive, kind.split, kind.method, password,
                              sourceList(roots.isEmpty() ? QStringList{source} : roots, ownFolder), storage);
        return data.addTask(QStringLiteral("Task"), -1, 1, columns);
    }

    // Runs the task and keeps a copy of `folder` (the sources) as it was.
    RunOutcome runAndSnapshot(int task, const QString& folder = {})
    {
        QThread::msleep(1100); // backup names differ by the second
        RunSteps steps = makeRunSteps();
        // A no-op replaces task notifications, so a run sends none.
        steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
        const RunOutcome out =
            runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
        // On an unexpected status the run's text is printed so the failing step shows.
        EXPECT_EQ(out.status.toInt(), 1) << out.text().toStdString();
        // runs is incremented before use, so the first run's copy is snap1. The chain tests rely
        // on ids[i] matching snap(i + 1).
        const QString snapshot = dir.file(QStringLiteral("snap%1").arg(++runs));
        // cp -a keeps modification times, modes and links. The snapshot therefore stays exactly
        // what the backup saw, even as the test later edits the sources.
        QProcess::execute(QStringLiteral("cp"),
                          {QStringLiteral("-a"), folder.isEmpty() ? source : folder, snapshot});
        return out;
    }

    // Ordered by id, so index 0 is the task's first run and the last index its newest.
    QVector<int> backups(int task)
    {
        QVector<int> ids;
        QSqlQuery q;
        RunSQL(data.db(), QStringLiteral("SELECT id FROM Backups WHERE task_id=? ORDER BY id"), &q, {task});
        while (q.next())
            ids << q.value(0).toInt();
        return ids;
    }

    std::shared_ptr<BackupContent> load(int backupId) { return loadBackup(data.db(), backupId, QString()); }

    // Fills a RestoreRequest from the fixture's state and runs the job synchronously on the
    // calling thread, returning its counters.
    RestoreResult restore(const std::shared_ptr<BackupContent>& backup, const QVector<int>& records,
                          RestoreTarget target, const QString& folder, const QString& currentFolder = {},
                          const QString& typed = {})
    {
        RestoreRequest request;
        request.backup = backup;
        request.records = records;
        request.target = target;
        request.folder = folder;
        request.currentFolder = currentFolder;
        // The test is isNull, not isEmpty: the default {} argument is null and falls back to the
        // fixture password, while any explicit string, an empty one included, is used as the typed
        // answer.
        request.password = typed.isNull() ? password : typed;
        request.tempFolder = temp;
        request.keepNewerFiles = keepNewerFiles;
        // A fresh channel for each job, so log checks see only this job's lines.
        log = RecordingChannel();
        RestoreJob job(request, log.channel());
        return job.run();
    }

    // Ticks every record from the top, folder records included, so empty folders are restored as
    // well as files.
    RestoreResult restoreAll(const std::shared_ptr<BackupContent>& backup, const QString& folder)
    {
        QVector<int> all;
        backup->tree.collect(BackupTree::top, all);
        return restore(backup, all, RestoreTarget::ChosenFolder, folder);
    }

    // Checks the tree twice: diffTrees must report no difference (its output is printed on
    // failure), and the per-file checksums must match.
    void expectSameTree(const QString& restored, const QString& expected)
    {
        QString output;
        EXPECT_EQ(diffTrees(restored, expected, &output), 0) << output.toStdString();
        EXPECT_EQ(treeChecksums(restored), treeChecksums(expected));
    }

    // compare switches on the byte comparison with the sources; without it only the storage is
    // checked.
    VerifyResult verify(int backupId, bool compare = false)
    {
        VerifyRequest request;
        request.backup = load(backupId);
        request.tempFolder = temp;
        request.compareWithSources = compare;
        log = RecordingChannel();
        VerifyJob job(request, log.channel());
        return job.run();
    }

    QString source;
    QString temp;
    // Used both to create password tasks and as the default answer; tests also check that it never
    // appears in a log.
    QString password = QStringLiteral("s3cret");
    // Copied into each request by restore; a test sets it before a restore and resets it
    // afterwards.
    bool keepNewerFiles = false;
    RecordingChannel log;
    int runs = 0;
};

class RestoreChainTest : public RestoreFixture, public ::testing::WithParamInterface<BackupKind> {};

// Each backup of a chain restored over the ones before it gives the sources as they were at its run.
TEST_P(RestoreChainTest, ChainRestoredInOrderGivesEachState)
{
    // Three runs change the sources between them: one file rewritten at the same size, then new
    // files and an edited file, each run followed by a snapshot.
    const BackupKind kind = GetParam();
    const int task = addTask(kind);
    runAndSnapshot(task);
    dir.write(QStringLiteral("src/sub/c.txt"), QByteArray(5000, 'C')); // same size, new content
    dir.write(QStringLiteral("src/new.txt"), "new");
    runAndSnapshot(task);
    dir.write(QStringLiteral("src/a.txt"), "third version\n");
    dir.write(QStringLiteral("src/sub/deep/e.txt"), "deeper");
    runAndSnapshot(task);

    const QVector<int> ids = backups(task);
    ASSERT_EQ(ids.size(), 3);
    const QString restored = dir.file(QStringLiteral("restored"));
    // A differential chain is the full backup and the last differential; an incremental one all three.
    const QVector<int> order = kind.type == 2 ? QVector<int>{0, 2} : QVector<int>{0, 1, 2};
    for (int i : order) {
        SCOPED_TRACE(i);
        // Every restore goes into the same folder without clearing it. A later backup must
        // overwrite what an earlier one wrote, including c.txt, whose size never changed.
        const RestoreResult r = restoreAll(load(ids[i]), restored);
        EXPECT_EQ(r.outcome, RestoreResult::Outcome::Done) << log.text().toStdString();
        EXPECT_EQ(r.errors, 0) << log.text().toStdString();
        // Every file the job counted was written.
        EXPECT_EQ(r.restored, r.files);
        expectSameTree(restored, dir.file(QStringLiteral("snap%1").arg(i + 1)));
    }
    // temp may have been removed or left empty; either passes, but leftover entries fail.
    EXPECT_FALSE(QFileInfo::exists(temp) && !QDir(temp).isEmpty()) << "the private folders are removed";
}

// method -1 means no password, as BackupKind notes; the split kinds also put volumes in play for a
// chain.
INSTANTIATE_TEST_SUITE_P(Kinds, RestoreChainTest,
                         ::testing::Values(BackupKind{"PlainDifferential", false, false, -1, 2},
                                           BackupKind{"PlainIncremental", false, false, -1, 3},
                                           BackupKind{"ArchiveDifferential", true, false, -1, 2},
                                           BackupKind{"SplitArchiveIncremental", true, true, -1, 3},
                                           BackupKind{"SplitAes256Incremental", true, true, 3, 3},
                                           BackupKind{"ClassicPasswordDifferential", true, false, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the same BackupKind parameters as the chain test but opens each backup as a state rather
// than a single backup.
class BackupStateTest : public RestoreFixture, public ::testing::WithParamInterface<BackupKind> {};

// A backup of a chain opened as the state of the sources at its run: the full backup's files with
// each later backup of the chain laid over them, without the files deleted by then. Restored whole,
// each state is the sources as they were; every file comes from the backup holding its newest
// copy, and a restore of files that only the last backup holds does not need the others.
TEST_P(BackupStateTest, EachBackupRestoresTheSourcesAsTheyWere)
{
    const BackupKind kind = GetParam();
    const int task = addTask(kind);
    runAndSnapshot(task);
    dir.write(QStringLiteral("src/a.txt"), "second version\n");
    dir.write(QStringLiteral("src/new2.txt"), "added by the second run");
    // c.txt is missing at the second run; a.txt is missing at the third.
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("src/sub/c.txt"))));
    runAndSnapshot(task);
    dir.write(QStringLiteral("src/new2.txt"), "changed for the third run");
    dir.write(QStringLiteral("src/sub/new3.txt"), "added by the third run");
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("src/a.txt"))));
    // Deleted by the second run, back as it was before: to an incremental run it is new.
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), dir.file(QStringLiteral("snap1/sub/c.txt")),
                                             dir.file(QStringLiteral("src/sub/c.txt"))});
    // Third run: new2.txt changed, sub/new3.txt added, a.txt gone, and c.txt back with its first
    // content and time.
    runAndSnapshot(task);

    const QVector<int> ids = backups(task);
    ASSERT_EQ(ids.size(), 3);
    std::shared_ptr<BackupContent> state;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // A state of ids[i] covers the chain up to that backup; the loop leaves the last one in
        // state for the checks after it.
        state = loadBackupState(data.db(), ids[i], QString());
        // The full backup opens as a plain backup; only later backups in the chain are states.
        EXPECT_EQ(state->isState(), i > 0);
        EXPECT_EQ(state->info.id, ids[i]);
        const QString restored = dir.file(QStringLiteral("state%1").arg(i + 1));
        const RestoreResult r = restoreAll(state, restored);
        EXPECT_EQ(r.outcome, RestoreResult::Outcome::Done) << log.text().toStdString();
        EXPECT_EQ(r.errors, 0) << log.text().toStdString();
        EXPECT_EQ(r.restored, r.files);
        expectSameTree(restored, dir.file(QStringLiteral("snap%1").arg(i + 1)));
        EXPECT_FALSE(log.text().contains(password)) << "the password never reaches the log";
    }

    // Of the last state, each file names the backup holding its newest copy.
    const auto originOf = [&](const QString& relative) {
        // A linear scan by '|' relative path; -1 means no record in the state has that path.
        for (int r = 0; r < state->records.size(); ++r)
            if (state->records[r].relativePath() == relative)
                return state->infoAt(state->originOf(r)).id;
        return -1;
    };
    // d.bin never changed after the first run, so its newest copy is in the full backup for both
    // kinds.
    EXPECT_EQ(originOf(QStringLiteral("sub|deep|d.bin")), ids[0]);
    EXPECT_EQ(originOf(QStringLiteral("new2.txt")), ids[2]);
    EXPECT_EQ(originOf(QStringLiteral("sub|new3.txt")), ids[2]);
    // a.txt was deleted before the third run, so the last state leaves it out.
    EXPECT_EQ(originOf(QStringLiteral("a.txt")), -1);
    // Worked case: c.txt came back with its first-run bytes and time. A differential run compares
    // with the full backup, finds it unchanged and keeps ids[0]; an incremental run compares with
    // run two, where it was missing, so it is new in ids[2].
    EXPECT_EQ(originOf(QStringLiteral("sub|c.txt")), kind.type == 2 ? ids[0] : ids[2]);

    // The full backup gone from the storage: what only the last backup holds still comes back.
    const QString fullLocation = state->chain.front().storage.fullpath;
    // The location is a folder for a plain copy and a file for an archive, so both renames are
    // tried.
    ASSERT_TRUE(QDir().rename(fullLocation, fullLocation + QStringLiteral(".away")) ||
                QFile::rename(fullLocation, fullLocation + QStringLiteral(".away")));
    QVector<int> newest;
    // originOf gives a chain index; the last index marks records whose newest copy is in the last
    // backup.
    for (int r = 0; r < state->records.size(); ++r)
        if (state->originOf(r) == state->chain.size() - 1)
            newest << r;
    ASSERT_FALSE(newest.isEmpty());
    const RestoreResult r = restore(state, newest, RestoreTarget::ChosenFolder, dir.file(QStringLiteral("newest")));
    EXPECT_EQ(r.outcome, RestoreResult::Outcome::Done) << log.text().toStdString();
    EXPECT_EQ(r.errors, 0) << log.text().toStdString();
    // new3.txt exists only in the last backup, so it comes back even without the full backup
    // present.
    EXPECT_EQ(readAll(dir.file(QStringLiteral("newest/sub/new3.txt"))), QByteArray("added by the third run"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BackupStateTest,
                         ::testing::Values(BackupKind{"PlainDifferential", false, false, -1, 2},
                                           BackupKind{"PlainIncremental", false, false, -1, 3},
                                           BackupKind{"ArchiveDifferential", true, false, -1, 2},
                                           BackupKind{"SplitAes256Incremental", true, true, 3, 3},
                                           BackupKind{"ClassicPasswordDifferential", true, false, 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The state of an incremental backup whose predecessor in the chain is gone from the storage:
// the restore fails and names the missing backup.
TEST_F(RestoreFixture, StateWithAMiddleBackupGoneNamesIt)
{
    // A plain incremental task with no password.
    const int task = addTask({"", false, false, -1, 3});
    runAndSnapshot(task);
    dir.write(QStringLiteral("src/new2.txt"), "added by the second run");
    runAndSnapshot(task);
    dir.write(QStringLiteral("src/sub/new3.txt"), "added by the third run");
    runAndSnapshot(task);
    const QVector<int> ids = backups(task);
    ASSERT_EQ(ids.size(), 3);
    const auto state = loadBackupState(data.db(), ids[2], QString());
    // Full backup plus two incrementals.
    ASSERT_EQ(state->chain.size(), 3);
    const QString middle = state->chain[1].storage.fullpath;
    // Only the middle backup is moved away; the full backup and the last one stay in place.
    ASSERT_TRUE(QDir().rename(middle, middle + QStringLiteral(".away")));

    const RestoreResult r = restoreAll(state, dir.file(QStringLiteral("target")));
    // Some files may still come back from the other backups, but the job fails as a whole.
    EXPECT_EQ(r.outcome, RestoreResult::Outcome::Failed);
    EXPECT_GT(r.errors, 0);
    EXPECT_LT(r.restored, r.files);
    // The expected line is message [290] with the missing location put in place of %s.
    EXPECT_TRUE(log.text().contains(tr(QStringLiteral("[290]")).replace(QStringLiteral("%s"), middle)))
        << log.text().toStdString();
}

// The parameter selects an archive (true) or a plain copy (false).
class RestoreTargetTest : public RestoreFixture, public ::testing::WithParamInterface<bool> {};

// A folder ticked at the top comes with its own name; items ticked inside a folder land directly in
// the chosen folder.
TEST_P(RestoreTargetTest, TickedAtTheTopOrInsideAFolder)
{
    // An archive is made with method 3 (a password); a plain copy with -1.
    const int task = addTask({"", GetParam(), false, GetParam() ? 3 : -1, 1});
    runAndSnapshot(task);
    const auto backup = load(backups(task).value(0));

    const QString top = dir.file(QStringLiteral("top"));
    // Ticking "sub" at the top brings sub/c.txt and sub/deep/d.bin, which is two files, under
    // target/sub.
    RestoreResult r = restore(backup, tickedRecords(*backup, {}, {QStringLiteral("sub")}),
                              RestoreTarget::ChosenFolder, top);
    EXPECT_EQ(r.errors, 0) << log.text().toStdString();
    EXPECT_EQ(r.restored, 2);
    // The expected tree for a top-level tick is snap1/sub placed under a folder of its own.
    QDir().mkpath(dir.file(QStringLiteral("expected-top")));
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), dir.file(QStringLiteral("snap1/sub")),
                                             dir.file(QStringLiteral("expected-top/sub"))});
    expectSameTree(top, dir.file(QStringLiteral("expected-top")));

    const QString inside = dir.file(QStringLiteral("inside"));
    // Inside "sub|", ticking c.txt and deep puts them straight into the chosen folder, so the
    // result matches snap1/sub itself.
    r = restore(
        backup,
        tickedRecords(*backup, QStringLiteral("sub|"), {QStringLiteral("c.txt"), QStringLiteral("deep")}),
        RestoreTarget::ChosenFolder, inside, QStringLiteral("sub|"));
    EXPECT_EQ(r.errors, 0) << log.text().toStdString();
    expectSameTree(inside, dir.file(QStringLiteral("snap1/sub")));
}

// Files of two source roots go back each to its own root, the folder of a root included.
TEST_P(RestoreTargetTest, ToTheSourceLocationOfTwoRoots)
{
    const QString first = dir.file(QStringLiteral("rootA"));
    const QString second = dir.file(QStringLiteral("rootB"));
    dir.write(QStringLiteral("rootA/one.txt"), "one");
    dir.write(QStringLiteral("rootA/in/two.txt"), noise(70000, 3));
    dir.write(QStringLiteral("rootB/three.txt"), "three");
    // Two roots, each marked as its own folder; the whole of rootA is the first snapshot.
    const int task = addTask({"", GetParam(), false, -1, 1}, {first, second}, true);
    runAndSnapshot(task, first);
    // rootB is copied separately, since runAndSnapshot copies only one folder.
    QProcess::execute(QStringLiteral("cp"),
                      {QStringLiteral("-a"), second, dir.file(QStringLiteral("snapB"))});

    // After the backup one file is edited, one deleted, and rootB removed entirely, so the restore
    // has to recreate a whole root.
    dir.write(QStringLiteral("rootA/one.txt"), "changed");
    QFile::remove(dir.file(QStringLiteral("rootA/in/two.txt")));
    QDir(second).removeRecursively();
    const auto backup = load(backups(task).value(0));
    ASSERT_FALSE(backup->anyEmptySource);
    QVector<int> all;
    backup->tree.collect(BackupTree::top, all);
    // No folder is given: each file's destination comes from its source path.
    const RestoreResult r = restore(backup, all, RestoreTarget::SourceLocation, {});
    EXPECT_EQ(r.errors, 0) << log.text().toStdString();
    // one.txt, two.txt and three.txt.
    EXPECT_EQ(r.restored, 3);
    expectSameTree(first, dir.file(QStringLiteral("snap1")));
    expectSameTree(second, dir.file(QStringLiteral("snapB")));
}

// Files in the way that are newer than the backup's copies are counted before a restore (what the
// question tells), and stay when the user chose so; older files in the way and missing files are
// restored either way. Nothing is in the way in an empty folder.
TEST_P(RestoreTargetTest, NewerFilesInTheWayAreCountedAndKeptOnRequest)
{
    const int task = addTask({"", GetParam(), false, -1, 1});
    runAndSnapshot(task);
    dir.write(QStringLiteral("src/a.txt"), "edited after the backup");
    // a.txt is an hour newer than the backup's copy; c.txt is set to a date before the backup;
    // d.bin is deleted.
    ASSERT_TRUE(setModifiedTime(dir.file(QStringLiteral("src/a.txt")), QDateTime::currentDateTime().addSecs(3600)));
    dir.write(QStringLiteral("src/sub/c.txt"), "an older version");
    ASSERT_TRUE(setModifiedTime(dir.file(QStringLiteral("src/sub/c.txt")), QDateTime(QDate(2020, 1, 1), QTime(8, 0))));
    QFile::remove(dir.file(QStringLiteral("src/sub/deep/d.bin")));
    const auto backup = load(backups(task).value(0));
    QVector<int> all;
    backup->tree.collect(BackupTree::top, all);

    RestoreRequest request;
    request.backup = backup;
    request.records = all;
    request.target = RestoreTarget::SourceLocation;
    // Worked count: only a.txt is newer. c.txt is older, and the missing d.bin is not in the way.
    EXPECT_EQ(countNewerFiles(request), 1);
    request.target = RestoreTarget::ChosenFolder;
    request.folder = dir.file(QStringLiteral("empty"));
    // A folder that does not exist holds nothing in the way.
    EXPECT_EQ(countNewerFiles(request), 0);

    keepNewerFiles = true;
    const RestoreResult kept = restore(backup, all, RestoreTarget::SourceLocation, {});
    EXPECT_EQ(kept.errors, 0) << log.text().toStdString();
    // With keepNewerFiles, a.txt stays; c.txt and d.bin are restored, making 2 restored and 1
    // kept.
    EXPECT_EQ(kept.restored, 2);
    EXPECT_EQ(kept.keptNewer, 1);
    EXPECT_EQ(readAll(dir.file(QStringLiteral("src/a.txt"))), "edited after the backup");
    EXPECT_EQ(readAll(dir.file(QStringLiteral("src/sub/c.txt"))), QByteArray(5000, 'c'));
    EXPECT_EQ(readAll(dir.file(QStringLiteral("src/sub/deep/d.bin"))), noise(1536 * 1024, 7));
    // The kept file is logged as message [2174], ": ", and its full path, as one line.
    EXPECT_TRUE(log.lines.contains(tr(QStringLiteral("[2174]")) + QStringLiteral(": ") + dir.file(QStringLiteral("src/a.txt"))))
        << log.text().toStdString();

    keepNewerFiles = false;
    // Without keepNewerFiles all three files are written again, and the source matches snap1.
    const RestoreResult replaced = restore(backup, all, RestoreTarget::SourceLocation, {});
    EXPECT_EQ(replaced.restored, 3) << log.text().toStdString();
    EXPECT_EQ(replaced.keptNewer, 0);
    expectSameTree(source, dir.file(QStringLiteral("snap1")));
}

INSTANTIATE_TEST_SUITE_P(PlainAndArchive, RestoreTargetTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Archive" : "Plain"); });

TEST_F(RestoreFixture, WrongPasswordOrMissingVolumeWritesNothing)
{
    // A split archive with method 3.
    const int task = addTask({"", true, true, 3, 1});
    runAndSnapshot(task);
    const auto backup = load(backups(task).value(0));
    QVector<int> all;
    backup->tree.collect(BackupTree::top, all);
    const QString target = dir.file(QStringLiteral("target"));

    // A recorded password that the archive refuses, and a wrong answer.
    RunSQL(data.db(), QStringLiteral("UPDATE Backups SET ZIPpassword=? WHERE id=?"), nullptr,
           {scramblePassword(QStringLiteral("other")), backup->info.id});
    RestoreResult r = restore(load(backup->info.id), all, RestoreTarget::ChosenFolder, target, {},
                              QStringLiteral("wrong"));
    EXPECT_EQ(r.outcome, RestoreResult::Outcome::Failed);
    EXPECT_TRUE(r.passwordRefused);
    EXPECT_TRUE(log.text().contains(tr(QStringLiteral("[572]Пароль введен неверно"))))
        << log.text().toStdString();
    // A refused password must leave the target folder uncreated.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QDir(temp).isEmpty()) << "the password was tried in the private folder, which is gone";

    // The right answer opens it after the refused record.
    r = restore(load(backup->info.id), all, RestoreTarget::ChosenFolder, dir.file(QStringLiteral("answered")));
    EXPECT_EQ(r.outcome, RestoreResult::Outcome::Done) << log.text().toStdString();
    EXPECT_EQ(r.errors, 0) << log.text().toStdString();
    // The correct recorded password is put back before the missing-volume case.
    RunSQL(data.db(), QStringLiteral("UPDATE Backups SET ZIPpassword=? WHERE id=?"), nullptr,
           {scramblePassword(password), backup->info.id});

    // chopped(4) drops the archive path's four-character extension to name its second volume,
    // .z01.
    const QString volume2 = backup->info.storage.fullpath.chopped(4) + QStringLiteral(".z01");
    ASSERT_TRUE(QFile::remove(volume2));
    r = restore(backup, all, RestoreTarget::ChosenFolder, target);
    EXPECT_EQ(r.outcome, RestoreResult::Outcome::Failed);
    // The missing volume is named through message [154] with its path in place of %s.
    EXPECT_TRUE(log.text().contains(
        tr(QStringLiteral("[154]Файл \"%s\" не найден.")).replace(QStringLiteral("%s"), volume2)))
        << log.text().toStdString();
    // With a volume gone, nothing is written to the target.
    EXPECT_FALSE(QFileInfo::exists(target));
}

// The password is tried on one small entry in the private folder: a temporary folder with room
// for that entry, though not for the whole archive, does not stop a restore of one small file.
TEST_F(RestoreFixture, PasswordTriedOnAFullArchiveNeedsRoomForOneEntryOnly)
{
    const int task = addTask({"", true, false, 3, 1});
    runAndSnapshot(task);
    const auto backup = load(backups(task).value(0));
    // A 1m file system is mounted on temp; it holds a.txt but not the 1.5 MB d.bin entry.
    const SmallDisk disk(temp, "1m");
    // Mounting needs permissions the environment may lack, so the test skips rather than fails.
    if (!disk.mounted())
        GTEST_SKIP() << "no permission to mount a small file system";
    const QString target = dir.file(QStringLiteral("target"));
    const RestoreResult r = restore(backup, tickedRecords(*backup, {}, {QStringLiteral("a.txt")}),
                                    RestoreTarget::ChosenFolder, target);
    EXPECT_EQ(r.outcome, RestoreResult::Outcome::Done) << log.text().toStdString();
    EXPECT_EQ(r.errors, 0) << log.text().toStdString();
    EXPECT_EQ(readAll(target + QStringLiteral("/a.txt")), QByteArray("first version\n"));
    // The entry decoded to try the password is removed afterwards.
    EXPECT_TRUE(QDir(temp).isEmpty());
}

// A password is judged by an entry that tells: one whose header is damaged says nothing of it, so
// a wrong recorded password is still refused on the next entry and the user's answer is tried.
TEST_F(RestoreFixture, DamagedSmallestEntryDoesNotDecideThePassword)
{
    const int task = addTask({"", true, false, 3, 1});
    runAndSnapshot(task);
    const auto backup = load(backups(task).value(0));
    // The local header of the smallest file, a.txt, loses its signature.
    QFile archive(backup->info.storage.fullpath);
    ASSERT_TRUE(archive.open(QIODevice::ReadWrite));
    QByteArray bytes = archive.readAll();
    qsizetype header = -1;
    // Walks ZIP local file header signatures until one whose stored name ends in a.txt is found.
    for (qsizetype at = bytes.indexOf("PK\x03\x04"); at >= 0 && header < 0; at = bytes.indexOf("PK\x03\x04", at + 1)) {
        // By the ZIP format, a local header keeps the name length as a little-endian 16-bit value
        // at offset 26 and the name itself from offset 30.
        const int nameLength = quint8(bytes[at + 26]) | quint8(bytes[at + 27]) << 8;
        if (bytes.mid(at + 30, nameLength).endsWith("a.txt"))
            header = at;
    }
    ASSERT_GE(header, 0);
    // Changing the first signature byte leaves the header unreadable as a local header.
    bytes[header] = 'X';
    ASSERT_TRUE(archive.seek(0));
    ASSERT_EQ(archive.write(bytes), bytes.size());
    archive.close();
    // A wrong recorded password is stored, so the remaining entries must refuse it before the
    // typed answer is tried.
    RunSQL(data.db(), QStringLiteral("UPDATE Backups SET ZIPpassword=? WHERE id=?"), nullptr,
           {scramblePassword(QStringLiteral("other")), backup->info.id});

    const QString target = dir.file(QStringLiteral("target"));
    const RestoreResult r = restoreAll(load(backup->info.id), target);
    // The damaged entry gives no verdict, so the password is not reported as refused; the next
    // entry refuses "other", and the fixture password opens the rest.
    EXPECT_FALSE(r.passwordRefused);
    // One error, for a.txt alone; every other file is restored.
    EXPECT_EQ(r.errors, 1) << log.text().toStdString();
    EXPECT_EQ(r.restored, r.files - 1) << log.text().toStdString();
    EXPECT_EQ(readAll(target + QStringLiteral("/sub/c.txt")), QByteArray(5000, 'c'));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/a.txt")));
}

// An archive made elsewhere that climbs out with "..", names an absolute path, and writes through a
// link it makes or through a link already in the target: nothing lands outside the target, and an
// entry that the file list does not name is not extracted at all.
TEST_F(RestoreFixture, HostileArchiveWritesNothingOutsideTheTarget)
{
    const QString outside = dir.file(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString target = dir.file(QStringLiteral("work/target"));
    QDir().mkpath(target);
    // A link inside the target already points at the outside folder before the restore begins.
    ASSERT_TRUE(QFile::link(outside, target + QStringLiteral("/pre")));
    const QString archive = dir.file(QStringLiteral("storage/hostile.zip"));
    QDir().mkpath(dir.file(QStringLiteral("storage")));
    // The script writes a normal entry, a "../x" entry and an absolute entry. It also writes
    // 'lnk', marked as a Unix symbolic link (file type 0120000 in the high 16 bits of
    // external_attr) whose target text is the outside path, and entries written through lnk and
    // pre, plus one entry the list does not name.
    const QString script = QStringLiteral(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w')
z.writestr('ok.txt', 'fine')
z.writestr(zipfile.ZipInfo('../x'), 'up')
z.writestr(zipfile.ZipInfo('/etc/tb-restore-test'), 'absolute')
link = zipfile.ZipInfo('lnk')
link.create_system = 3
link.external_attr = 0o120777 << 16
z.writestr(link, sys.argv[2])
z.writestr('lnk/f', 'through the new link')
z.writestr('pre/g', 'through the old link')
z.writestr('unlisted.txt', 'not in the list')
z.close()
)");
    // python3 must build the archive; without it the test cannot proceed.
    ASSERT_EQ(QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive, outside}),
              0);

    // The list names six entries but not unlisted.txt, which therefore must never be extracted.
    const TMassSourceFile list = {
        listRecord(QStringLiteral("/s/ok.txt"), QStringLiteral("ok.txt"), 4),
        listRecord(QStringLiteral("/s/x"), QStringLiteral("..|x"), 2),
        listRecord(QStringLiteral("/etc/tb-restore-test"), QStringLiteral("|etc|tb-restore-test"), 8),
        listRecord(QStringLiteral("/s/lnk"), QStringLiteral("lnk"), 0),
        listRecord(QStringLiteral("/s/lnk/f"), QStringLiteral("lnk|f"), 20),
        listRecord(QStringLiteral("/s/pre/g"), QStringLiteral("pre|g"), 20)};
    TStoragePath storage;
    storage.fullpath = archive;
    QSqlQuery q;
    // A backup row is inserted by hand with the archive as its only storage and a single volume.
    RunSQL(data.db(),
           QStringLiteral(
               "INSERT INTO Backups (task_id, ThisBackupType, isArchive, VolumeCount, FilesOK, StoragePaths, "
               "SourceData, FailedCount) VALUES (1, 1, 1, 1, ?, ?, ?, 0)"),
           &q,
           {Compress(PackFilesOK(QString(), list, false)), PackStoragePathsText({storage}),
            sourceList({QStringLiteral("/s")})});
    const auto backup = load(q.lastInsertId().toInt());
    QVector<int> all;
    backup->tree.collect(BackupTree::top, all);
    const RestoreResult r = restore(backup, all, RestoreTarget::ChosenFolder, target);

    EXPECT_TRUE(QDir(outside).isEmpty()) << log.text().toStdString();
    // work/x is where "../x" would land from work/target.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("work/x"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/etc/tb-restore-test")));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/unlisted.txt")));
    EXPECT_EQ(test::readAll(target + QStringLiteral("/ok.txt")), QByteArray("fine"));
    // At least three entries fail: the climbing one, the absolute one, and one or more written
    // through links.
    EXPECT_GE(r.errors, 3) << log.text().toStdString();
    // Counts the [373] message by its text up to the first quote, so failures on any file name
    // count toward the three.
    EXPECT_GE(
        log.text().count(tr(QStringLiteral("[373]Ошибка распаковки файла \"%s\".")).section(u'"', 0, 0)), 3)
        << log.text().toStdString();
}

// Another process keeps swapping a folder of the target for a link to an outside folder while a
// plain copy of 300 files is restored into it: nothing lands outside, and every file restored is
// inside the target.
TEST_F(RestoreFixture, PlainCopyIntoAFolderSwappedForALinkNeverLeadsOutside)
{
    const QString outside = dir.file(QStringLiteral("outside"));
    QDir().mkpath(outside);
    ::chmod(QFile::encodeName(outside).constData(), 0700);
    const QString target = dir.file(QStringLiteral("target"));
    const QString location = dir.file(QStringLiteral("storage/B1"));
    TMassSourceFile list;
    for (int i = 0; i < 300; ++i) {
        // Worked path: i = 4 gives "d/s1/f4", spreading the 300 files over s0, s1 and s2 under d.
        const QString relative = QStringLiteral("d/s%1/f%2").arg(i % 3).arg(i);
        dir.write(QStringLiteral("storage/B1/") + relative, noise(16384, quint32(i)));
        // The list stores the relative path with '|' in place of '/', matching the form the tree
        // reads.
        list << listRecord(QStringLiteral("/s/") + relative, QString(relative).replace(u'/', u'|'), 16384);
    }
    TStoragePath storage;
    storage.fullpath = location;
    QSqlQuery q;
    RunSQL(data.db(),
           QStringLiteral(
               "INSERT INTO Backups (task_id, ThisBackupType, isArchive, VolumeCount, FilesOK, StoragePaths, "
               "SourceData, FailedCount) VALUES (1, 1, 0, 0, ?, ?, ?, 0)"),
           &q,
           {Compress(PackFilesOK(location + u'/', list, false)), PackStoragePathsText({storage}),
            sourceList({QStringLiteral("/s")})});
    const auto backup = load(q.lastInsertId().toInt());

    // LinkSwapper keeps replacing target/d with a link to outside for as long as the restore runs.
    LinkSwapper racer(target + QStringLiteral("/d"), outside);
    const RestoreResult r = restoreAll(backup, target);
    // stop returns how many swaps happened; above zero shows that the swapping took place during
    // the restore.
    EXPECT_GT(racer.stop(), 0);
    EXPECT_EQ(r.files, 300);
    EXPECT_TRUE(QDir(outside).isEmpty()) << log.text().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    QStringList inside;
    QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        inside << it.next();
    // Every restored file is found inside the target, and every file of the 300 is either restored
    // or counted as an error.
    EXPECT_EQ(inside.size(), r.restored) << log.text().toStdString();
    EXPECT_EQ(r.restored + r.errors, 300);
}

// Each case picks the backup form and how the writing of a file is interrupted.
struct Interruption {
    const char* name;
    bool archive;
    bool diskFull; // else cancelled while the file is written
};

class RestoreInterruptedTest : public RestoreFixture, public ::testing::WithParamInterface<Interruption> {};

// A restore over an existing file that is cancelled, or runs out of space, while it writes the
// file's new version leaves the existing file as it was, and nothing else beside it.
TEST_P(RestoreInterruptedTest, LeavesTheExistingFileAsItWas)
{
    const Interruption c = GetParam();
    // 24 << 20 = 25,165,824 bytes of noise, too large for the 8m disk and slow enough to write
    // that a cancel lands mid-file.
    dir.write(QStringLiteral("src/big.bin"), noise(24 << 20, 5));
    const int task = addTask({"", c.archive, false, -1, 1});
    runAndSnapshot(task);
    const auto backup = load(backups(task).value(0));
    const QString target = dir.file(QStringLiteral("target"));
    std::unique_ptr<SmallDisk> disk;
    if (c.diskFull) {
        // The 8m file system is mounted on the target itself, so the new version runs out of space
        // while it is written.
        disk = std::make_unique<SmallDisk>(target, "8m");
        if (!disk->mounted())
            GTEST_SKIP() << "no permission to mount a small file system";
    }
    // The current version is small and must be the only thing left afterwards.
    const QByteArray old = "the version the user has now\n";
    dir.write(QStringLiteral("target/big.bin"), old);

    RestoreRequest request;
    request.backup = backup;
    request.records = tickedRecords(*backup, {}, {QStringLiteral("big.bin")});
    ASSERT_EQ(request.records.size(), 1);
    request.target = RestoreTarget::ChosenFolder;
    request.folder = target;
    request.password = password;
    request.tempFolder = temp;
    RestoreJob* running = nullptr;
    // Cancels on the first progress above zero. running is set only after the job is built, so any
    // report before that is ignored.
    if (!c.diskFull)
        request.progress = [&](int percent) {
            if (percent > 0 && running)
                running->cancel();
        };
    log = RecordingChannel();
    TransferChannel channel = log.channel();
    channel.freeSpace = [](const QString&) { return qint64(-1); }; // the space runs out meanwhile
    RestoreJob job(request, channel);
    running = &job;
    // An archive reports progress only between files: its cancel comes from another thread once
    // the new version is being written beside the old one.
    std::atomic_bool finished{false};
    std::thread watcher([&] {
        // Exits at once in the disk-full cases. Otherwise it polls every 200 microseconds for a
        // hidden file in the target, the new version written beside the old one, and cancels the
        // job then.
        while (!c.diskFull && !finished) {
            if (!QDir(target).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\."))).isEmpty()) {
                job.cancel();
                return;
            }
            QThread::usleep(200);
        }
    });
    const RestoreResult r = job.run();
    // finished is set after run returns, so the watcher stops; it is joined before the checks read
    // anything.
    finished = true;
    watcher.join();

    EXPECT_EQ(r.outcome, c.diskFull ? RestoreResult::Outcome::Failed : RestoreResult::Outcome::Cancelled)
        << log.text().toStdString();
    EXPECT_EQ(r.restored, 0);
    EXPECT_EQ(readAll(target + QStringLiteral("/big.bin")), old);
    // Only big.bin may remain: no hidden partial file and nothing else is left beside it.
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("big.bin")});
}

INSTANTIATE_TEST_SUITE_P(Cases, RestoreInterruptedTest,
                         ::testing::Values(Interruption{"PlainCancelled", false, false},
                                           Interruption{"PlainDiskFull", false, true},
                                           Interruption{"ArchiveCancelled", true, false},
                                           Interruption{"ArchiveDiskFull", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Restored files never carry set-user-id or set-group-id bits, whatever the backup recorded; the
// other permission bits come back as they were.
TEST_P(RestoreTargetTest, SetIdBitsAreDropped)
{
    const QString tool = dir.write(QStringLiteral("src/tool"), "#!/bin/sh\n");
    const QString shared = dir.write(QStringLiteral("src/shared"), "group file\n");
    // 04755 sets the set-user-id bit; 02640 sets the set-group-id bit.
    ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 04755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02640), 0);
    const int task = addTask({"", GetParam(), false, -1, 1});
    runAndSnapshot(task);
    const auto backup = load(backups(task).value(0));
    const QString target = dir.file(QStringLiteral("target"));
    const RestoreResult r = restoreAll(backup, target);
    EXPECT_EQ(r.errors, 0) << log.text().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target + QStringLiteral("/tool")).constData(), &st), 0);
    // Worked modes: 04755 without 04000 is 0755, and 02640 without 02000 is 0640.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(QFile::encodeName(target + QStringLiteral("/shared")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// One verification case. apply, when not null, damages the storage location after the run; sound
// is the verdict expected afterwards.
struct Damage {
    const char* name;
    bool archive;
    int method;
    void (*apply)(const QString& location);
    bool sound;
};

class VerifyTest : public RestoreFixture, public ::testing::WithParamInterface<Damage> {};

TEST_P(VerifyTest, FindsWhatChangedInTheStorage)
{
    const Damage damage = GetParam();
    // split follows archive, so every archive case here has volumes.
    const int task = addTask({"", damage.archive, damage.archive, damage.method, 1});
    runAndSnapshot(task);
    const int id = backups(task).value(0);
    if (damage.apply)
        damage.apply(load(id)->info.storage.fullpath);
    const VerifyResult r = verify(id);
    EXPECT_EQ(r.outcome, damage.sound ? VerifyResult::Outcome::Sound : VerifyResult::Outcome::Damaged)
        << log.text().toStdString();
    // The last log line starts with "Error: " exactly when damage is expected.
    EXPECT_EQ(log.lines.last().startsWith(QStringLiteral("Error: ")), !damage.sound)
        << log.text().toStdString();
    EXPECT_TRUE(QDir(temp).isEmpty()) << "the decoded entries are removed";
}

INSTANTIATE_TEST_SUITE_P(Damages, VerifyTest,
                         ::testing::Values(Damage{"SoundSplitAes", true, 3, nullptr, true},
                                           Damage{"SoundPlainCopy", false, -1, nullptr, true},
                                           Damage{"FlippedByteInVolume2OfSplitAes", true, 3,
                                                  [](const QString& zip) {
                                                      QFile f(zip.chopped(4) + QStringLiteral(".z01"));
                                                      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                                                      // Reads the middle byte of volume 2, seeks back
                                                      // because getChar moved past it, and writes it again
                                                      // with its lowest bit flipped.
                                                      f.seek(f.size() / 2);
                                                      char c = 0;
                                                      f.getChar(&c);
                                                      f.seek(f.size() / 2);
                                                      f.putChar(char(c ^ 0x01));
                                                  },
                                                  false},
                                           Damage{"TruncatedLastVolume", true, -1,
                                                  [](const QString& zip) {
                                                      // With split volumes the .zip path is the last
                                                      // volume; cutting 100 bytes from it removes its end.
                                                      QFile f(zip);
                                                      ASSERT_TRUE(f.resize(f.size() - 100));
                                                  },
                                                  false},
                                           Damage{"FileMissingFromPlainCopy", false, -1,
                                                  [](const QString& folder) {
                                                      ASSERT_TRUE(QFile::remove(
                                                          folder + QStringLiteral("/sub/c.txt")));
                                                  },
                                                  false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A copy whose bytes changed under an unchanged size and time is found only by comparing with the
// source, and only while the source is as recorded.
TEST_F(RestoreFixture, VerifyComparesBytesWithUnchangedSources)
{
    const int task = addTask({"", false, false, -1, 1});
    runAndSnapshot(task);
    const int id = backups(task).value(0);
    const QString copy = load(id)->info.storage.fullpath + QStringLiteral("/sub/c.txt");
    // The modification time is kept so it can be put back after the edit.
    const QDateTime modified = QFileInfo(copy).lastModified();
    {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The first 'c' becomes 'X': same size, and with the old time restored the recorded size
        // and time still match.
        f.write("X");
        f.setFileTime(modified, QFileDevice::FileModificationTime);
    }
    // Without comparison the changed copy passes, since size and time are unchanged.
    EXPECT_EQ(verify(id).outcome, VerifyResult::Outcome::Sound);
    const VerifyResult compared = verify(id, true);
    EXPECT_EQ(compared.outcome, VerifyResult::Outcome::Damaged);
    EXPECT_EQ(compared.problems, 1) << log.text().toStdString();
    // All three files are compared; only c.txt differs.
    EXPECT_EQ(compared.compared, 3);
}

// Verification decodes an archive's entries into the temporary folder before it checks them: a
// folder whose disk cannot hold what may be decoded at once is refused before anything is written
// there (the disk is never filled); one that can is used.
struct TempDiskCase {
    // One case of the room check on the temporary folder's disk.
    const char* name;
    const char* size; // of the temporary folder's disk; the archive holds a 1.5 MB entry
    bool refused;
};

class VerifyTempDiskTest : public RestoreFixture, public ::testing::WithParamInterface<TempDiskCase> {};

TEST_P(VerifyTempDiskTest, RoomForTheEntriesIsCheckedFirst)
{
    const TempDiskCase& c = GetParam();
    const int task = addTask({"", true, false, -1, 1});
    runAndSnapshot(task);
    const int id = backups(task).value(0);
    // The disk is mounted on temp only after the run, so the backup itself was made normally.
    const SmallDisk disk(temp, c.size);
    if (!disk.mounted())
        GTEST_SKIP() << "no permission to mount a small file system";
    const VerifyResult r = verify(id);
    if (c.refused) {
        EXPECT_EQ(r.outcome, VerifyResult::Outcome::Damaged);
        EXPECT_EQ(r.checked, 0);
        // The refusal line starts with "Error: ", message [358] with temp in place of %s, and ".
        // ".
        const QString refusal = QStringLiteral("Error: ") +
                                tr(QStringLiteral("[358]")).replace(QStringLiteral("%s"), temp) + QStringLiteral(". ");
        EXPECT_TRUE(std::any_of(log.lines.cbegin(), log.lines.cend(),
                                [&](const QString& line) { return line.startsWith(refusal); }))
            << log.text().toStdString();
    } else {
        EXPECT_EQ(r.outcome, VerifyResult::Outcome::Sound) << log.text().toStdString();
        // All three files were decoded and checked.
        EXPECT_EQ(r.checked, 3);
    }
    EXPECT_TRUE(QDir(temp).isEmpty());
}

// 1m cannot hold the 1.5 MB entry, so the folder is refused; 4m can, so the verification is sound.
INSTANTIATE_TEST_SUITE_P(Disks, VerifyTempDiskTest,
                         ::testing::Values(TempDiskCase{"TooSmall", "1m", true},
                                           TempDiskCase{"LargeEnough", "4m", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A task that asks for it has each new backup read back at the end of its run; what the step
// finds wrong is an error line.
TEST_F(RestoreFixture, VerifyAfterEachRunWhenTheTaskAsks)
{
    const int task = addTask({"", true, true, 3, 1});
    // VerifyAfterRun makes the run read its new backup back as a final step.
    data.setColumns(task, {{QStringLiteral("VerifyAfterRun"), true}});
    const RunOutcome out = runAndSnapshot(task);
    const int id = backups(task).value(0);
    const QString location = load(id)->info.storage.fullpath;
    // The run reports the start of the check with message [1952] naming the location, then its
    // result with message [1953] naming 3 checked files.
    EXPECT_TRUE(out.has(
        tr(QStringLiteral("[1952]Проверка резервной копии \"%s\"")).replace(QStringLiteral("%s"), location)))
        << out.text().toStdString();
    EXPECT_TRUE(
        out.has(tr(QStringLiteral(
                       "[1953]Проверка резервной копии завершена: ошибок не найдено. Проверено файлов: %s."))
                    .replace(QStringLiteral("%s"), QStringLiteral("3"))))
        << out.text().toStdString();

    // With volume 2 removed, verifyRecordedBackup reports failure and ends the log with an error
    // line.
    QFile::remove(location.chopped(4) + QStringLiteral(".z01"));
    EXPECT_FALSE(verifyRecordedBackup(data.db(), id, log.channel(), temp));
    EXPECT_TRUE(log.lines.last().startsWith(QStringLiteral("Error: "))) << log.text().toStdString();
}

} // namespace
} // namespace tb::test
