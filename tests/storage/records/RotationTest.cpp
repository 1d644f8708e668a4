/*
 * Drives whole runs through RunFixture with some steps replaced. chooseType sets the requested
 * type and a naming moment, scan does nothing, prepare rotates full backups, buildAndCopy writes
 * "bN" trees and records each storage's copy, and orphan cleanup calls DeleteOrphanBackups. The
 * tests then read Backups rows, the storage folders, the run log and the status block to check
 * recording, quota rotation with dependants, orphan removal, and storages out of reach.
 */
#include "engine/steps/RunRecords.h"
#include "engine/StatusChannel.h"
#include "schedule/ScheduleText.h"
#include "storage/Paths.h"
#include "storage/records/BackupRecord.h"
#include "tests/engine/RunFixture.h"
#include "tests/storage/records/RecordsTestSupport.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

using test::RunOutcome;
using test::tr;

constexpr int treeFiles = 4;

// Real runs on the run thread whose build step makes plain-copy backups "b1", "b2", ... (one per
// run) in every storage of the task that exists and records them as the copy step does.
class RecordsRunTest : public test::RunFixture {
protected:
    void SetUp() override
    {
        storages = {dir.file(u"s1"_s), dir.file(u"s2"_s)};
        for (const QString& s : storages)
            QDir().mkpath(s);
    }

    int addTask(int backupType, int storageCount = 2)
    {
        // Each storage entry takes its position as index, and the packed list becomes the task's
        // StoragePaths.
        TMassStoragePaths list;
        for (int i = 0; i < storageCount; ++i) {
            list << test::storageEntry(storages[i]);
            list.back().index = i;
        }
        return addRunnableTask(
            u"Документы"_s, -1, 1,
            {{u"BackupType"_s, backupType}, {u"StoragePaths"_s, PackStoragePathsText(list)}});
    }

    RunSteps steps()
    {
        RunSteps s = quietSteps();
        s.chooseType = [this](TBSThread& run) {
            run.state().thisType = nextType;
            // made is incremented here and read later by build. Run k is named "bk" and timed k
            // hours after midnight, e.g. b3 at 03:00.
            run.state().namingMoment = QDateTime(QDate(2012, 5, 5), QTime(0, 0)).addSecs(3600 * ++made);
            return StepResult::Done;
        };
        s.scan = [](TBSThread&) { return StepResult::Done; };
        s.prepare = [](TBSThread& run) {
            RotateFullBackups(run);
            return StepResult::Done;
        };
        s.buildAndCopy = [this](TBSThread& run) { return build(run); };
        s.deleteOrphanBackups = [](TBSThread& run, int taskId) { DeleteOrphanBackups(run, taskId); };
        return s;
    }

    StepResult build(TBSThread& run)
    {
        const QString name = u"b"_s + QString::number(made);
        const TMassSourceFile files = {test::sourceRecord(u"/src/a.txt"_s, u"a.txt"_s, true),
                                       test::sourceRecord(u"/src/c.txt"_s, u"c.txt"_s, false, u"locked"_s)};
        run.state().filesCount = treeFiles;
        run.state().dataSize = 3 * treeFiles;
        const TMassStoragePaths list = ParseStoragePaths(run.taskValue(u"StoragePaths"_s).toString(), true);
        for (qsizetype i = 0; i < list.size(); ++i) {
            // A missing first storage fails the build, while a missing later one is skipped. The
            // unplugged test relies on that skip.
            if (!QFileInfo(list[i].fullpath).isDir()) {
                if (i == 0)
                    return StepResult::Failed;
                continue; // a later storage that failed is skipped
            }
            TStoragePath reached = list[i];
            reached.fullpath = list[i].fullpath + u'/' + name;
            test::makeTree(reached.fullpath, treeFiles);
            // Runs after the files exist but before the row is recorded, so a test can cancel the
            // run or break the table at that moment.
            if (beforeRecord)
                beforeRecord(run);
            // Called once per storage reached, so the same row gains one entry per copy.
            if (!RecordBackupStorage(run, reached, runBackupFacts(run), files))
                return StepResult::Failed;
        }
        return StepResult::Done;
    }

    RunOutcome runBackup(int taskId, int type)
    {
        nextType = type;
        return runTask(taskId, taskStartInfo(startTypeByHand, false, u"Вручную"_s), steps());
    }

    // Backup names ("b3") of the task's rows in creation order, with their types ("b3:2").
    QStringList rows(int taskId)
    {
        QStringList out;
        QSqlQuery q;
        RunSQL(data.db(),
               u"SELECT ThisBackupType, StoragePaths FROM Backups WHERE task_id=? ORDER BY dtCreate, id"_s,
               &q, {taskId});
        while (q.next()) {
            const TMassStoragePaths list = ParseStoragePaths(q.value(1).toString(), false);
            out << QFileInfo(list.value(0).fullpath).fileName() + u':' + q.value(0).toString();
        }
        return out;
    }

    int backupId(const QString& name)
    {
        QSqlQuery q;
        RunSQL(data.db(), u"SELECT id FROM Backups WHERE StoragePaths LIKE ?"_s, &q,
               {QString(u"%/"_s + name + u"\r\n%"_s)});
        return q.next() ? q.value(0).toInt() : 0;
    }

    bool backupOnDisk(int storage, const QString& name)
    {
        // Whole means exactly treeFiles entries, so neither a missing folder nor a partial one
        // counts.
        return test::countEntries(storages[storage] + u'/' + name) == treeFiles;
    }

    QStringList storages;
    int nextType = 1;
    int made = 0;
    std::function<void(TBSThread&)> beforeRecord;
};

TEST_F(RecordsRunTest, RowGrowsWithEachStorageAndNamesTheRun)
{
    const int task = addTask(1);
    const RunOutcome out = runBackup(task, 1);
    const int id = backupId(u"b1"_s);
    ASSERT_GT(id, 0);
    EXPECT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    EXPECT_EQ(out.block[statusLine::BackupId], QString::number(id));
    EXPECT_EQ(data.value(u"SELECT backup_id FROM Log WHERE id=?"_s, {out.logId}).toInt(), id);
    EXPECT_EQ(data.value(u"SELECT log_id FROM Backups WHERE id=?"_s, {id}).toInt(), out.logId);
    const TMassStoragePaths reached = ParseStoragePaths(
        data.value(u"SELECT StoragePaths FROM Backups WHERE id=?"_s, {id}).toString(), false);
    ASSERT_EQ(reached.size(), 2);
    EXPECT_EQ(reached[0].fullpath, storages[0] + u"/b1"_s);
    EXPECT_EQ(reached[1].fullpath, storages[1] + u"/b1"_s);
    // The two source records include one not stored, which accounts for FailedCount 1.
    EXPECT_EQ(data.value(u"SELECT FailedCount FROM Backups WHERE id=?"_s, {id}).toInt(), 1);
    EXPECT_EQ(data.value(u"SELECT FilesCount FROM Backups WHERE id=?"_s, {id}).toInt(), treeFiles);
    EXPECT_EQ(data.value(u"SELECT SourceData FROM Backups WHERE id=?"_s, {id}).toString(),
              u"SourceData_Type=1"_s);
    EXPECT_EQ(data.value(u"SELECT BackupsCountFull FROM Tasks WHERE id=?"_s, {task}).toInt(), 1);
}

TEST_F(RecordsRunTest, CancelledOrRefusedRecordsLeaveNoRow)
{
    const int task = addTask(1);
    // Cancelling just before the row is written must leave no row.
    beforeRecord = [](TBSThread& run) { run.cancel(); };
    RunOutcome out = runBackup(task, 1);
    EXPECT_TRUE(rows(task).isEmpty());
    EXPECT_TRUE(out.has(tr(u"[674]"_s)));

    // With the Backups table renamed, recording fails, and the run ends with status 2.
    beforeRecord = [](TBSThread& run) { RunSQL(run.db(), u"ALTER TABLE Backups RENAME TO BackupsAway"_s); };
    out = runBackup(task, 1);
    EXPECT_TRUE(out.has(u"Error: "_s + formatText(tr(u"[1603]"_s), {QString()}).trimmed()))
        << out.text().toStdString();
    EXPECT_TRUE(out.has(u"Error: "_s + tr(u"[638]"_s)));
    EXPECT_EQ(out.status.toInt(), 2);
}

// The full backups b1, b4, b6 with the differential backups b2, b3 (of b1) and b5 (of b4); the
// fourth full backup makes the quota of three remove b1 with b2 and b3 at both storages.
TEST_F(RecordsRunTest, QuotaOfThreeKeepsThreeFullBackupsAndTakesTheDependants)
{
    const int task = addTask(2);
    // Types 1, 2, 2, 1, 2, 1 make b1 through b6. After the quota is set, full b7 brings the full
    // count to four, over the quota of three.
    for (int type : {1, 2, 2, 1, 2, 1})
        runBackup(task, type);
    data.setColumns(task, {{u"QuotaFull"_s, 3}});
    const int oldest = backupId(u"b1"_s);
    const RunOutcome out = runBackup(task, 1);

    EXPECT_EQ(rows(task), (QStringList{u"b4:1"_s, u"b5:2"_s, u"b6:1"_s, u"b7:1"_s}));
    for (int s = 0; s < 2; ++s) {
        for (const QString& gone : {u"b1"_s, u"b2"_s, u"b3"_s}) {
            EXPECT_FALSE(test::existsNoFollow(storages[s] + u'/' + gone)) << gone.toStdString();
            EXPECT_FALSE(test::existsNoFollow(storages[s] + u'/' + gone + u".deleting"_s));
        }
        for (const QString& kept : {u"b4"_s, u"b5"_s, u"b6"_s, u"b7"_s})
            EXPECT_TRUE(backupOnDisk(s, kept)) << kept.toStdString();
    }
    EXPECT_EQ(data.value(u"SELECT BackupsCountFull FROM Tasks WHERE id=?"_s, {task}).toInt(), 3);
    EXPECT_EQ(data.value(u"SELECT BackupsCountSmall FROM Tasks WHERE id=?"_s, {task}).toInt(), 0);

    EXPECT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    // The quota line appears once with "3". There is one line of the [734] kind and two of the
    // [732] kind.
    EXPECT_EQ(out.log.filter(formatText(tr(u"[696]"_s), {u"3"_s})).size(), 1);
    EXPECT_EQ(out.log.filter(tr(u"[734]"_s) + u':').size(), 1);
    EXPECT_EQ(out.log.filter(tr(u"[732]"_s) + u':').size(), 2);
    EXPECT_EQ(out.log.filter(u"    "_s + storageLabel(1, 2) + u'"' + storages[0] + u"/b1\""_s).size(), 1);
    EXPECT_EQ(out.log.filter(u"    "_s + storageLabel(2, 2) + u'"' + storages[1] + u"/b3\""_s).size(), 1);
    EXPECT_GT(oldest, 0);
    EXPECT_TRUE(readInstructions().join(u'\n').contains(refreshBackupsInstruction(task, 0, true)));
    // Each backup's run log no longer points at a deleted backup.
    EXPECT_EQ(data.value(u"SELECT count(*) FROM Log WHERE backup_id=?"_s, {oldest}).toInt(), 0);
}

struct QuotaCase {
    const char* name;
    QVariant quota;
    std::vector<int> earlier; // types of the runs before the quota is set
    int last;                 // type of the run with the quota
    QStringList remaining;
    bool limitLine;
};

void PrintTo(const QuotaCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuotaTest : public RecordsRunTest, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(QuotaTest, Rotation)
{
    const QuotaCase& c = GetParam();
    const int task = addTask(2, 1);
    // The runs before the quota all happen without it, so none of them rotates.
    for (int type : c.earlier)
        runBackup(task, type);
    data.setColumns(task, {{u"QuotaFull"_s, c.quota}});
    const RunOutcome out = runBackup(task, c.last);
    EXPECT_EQ(rows(task), c.remaining);
    EXPECT_EQ(out.has(formatText(tr(u"[696]"_s), {c.quota.toString()})), c.limitLine);
    EXPECT_EQ(out.status.toInt(), 1) << out.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotaTest,
    ::testing::Values(
        QuotaCase{"quota lowered to one with four full backups", 1, {1, 1, 1, 1}, 1, {u"b5:1"_s}, true},
        QuotaCase{"a differential run never rotates", 1, {1, 1}, 2, {u"b1:1"_s, u"b2:1"_s, u"b3:2"_s}, false},
        QuotaCase{
            "no quota keeps every backup", QVariant(), {1, 1}, 1, {u"b1:1"_s, u"b2:1"_s, u"b3:1"_s}, false},
        QuotaCase{"a quota not reached deletes nothing", 3, {1}, 1, {u"b1:1"_s, u"b2:1"_s}, false}));

TEST_F(RecordsRunTest, OrphanedDifferentialBackupIsRemovedAfterTheRun)
{
    const int task = addTask(2, 1);
    runBackup(task, 1);
    runBackup(task, 2);
    const int orphan = backupId(u"b2"_s);
    // The full backup removed by hand, row and files.
    RunSQL(data.db(), u"DELETE FROM Backups WHERE id=?"_s, nullptr, {backupId(u"b1"_s)});
    QDir(storages[0] + u"/b1"_s).removeRecursively();

    const RunOutcome out = runBackup(task, 1);
    // The orphan b2 is deleted without a [732] line, and only the new b3 remains.
    EXPECT_EQ(rows(task), QStringList{u"b3:1"_s});
    EXPECT_FALSE(test::existsNoFollow(storages[0] + u"/b2"_s));
    EXPECT_TRUE(backupOnDisk(0, u"b3"_s));
    EXPECT_FALSE(out.has(tr(u"[732]"_s))) << "removed silently";
    EXPECT_TRUE(readInstructions().join(u'\n').contains(refreshBackupsInstruction(task, orphan, true)));
}

// The oldest full backup is in two storages, one of them unplugged: it is deleted where it can be,
// stays listed with the other storage, keeps its differential backup, and the run still makes and
// records its new backup.
TEST_F(RecordsRunTest, StorageOutOfReachIsReportedAndTheRestGoesOn)
{
    const int task = addTask(2);
    // b1 full, b2 differential of b1, and b3 full exist in both storages before s2 is moved away.
    for (int type : {1, 2, 1})
        runBackup(task, type);
    QDir().rename(storages[1], dir.file(u"unplugged"_s));
    // With the English run log kept as well.
    data.setColumns(task, {{u"QuotaFull"_s, 2}, {u"isDetailedReport"_s, true}, {u"DetailedLanguage"_s, 1}});
    const RunOutcome out = runBackup(task, 1);

    // Quota two with b4 makes three fulls, yet b1 is still listed because its s2 copy could not be
    // reached. b2 therefore stays as well.
    EXPECT_EQ(rows(task), (QStringList{u"b1:1"_s, u"b2:2"_s, u"b3:1"_s, u"b4:1"_s}));
    const TMassStoragePaths left = ParseStoragePaths(
        data.value(u"SELECT StoragePaths FROM Backups WHERE id=?"_s, {backupId(u"b1"_s)}).toString(), false);
    ASSERT_EQ(left.size(), 1);
    // The remaining entry still gives the original s2 path, while the files sit under "unplugged".
    EXPECT_EQ(left[0].fullpath, storages[1] + u"/b1"_s);
    EXPECT_FALSE(test::existsNoFollow(storages[0] + u"/b1"_s));
    EXPECT_EQ(test::countEntries(dir.file(u"unplugged/b1"_s)), treeFiles);
    EXPECT_TRUE(backupOnDisk(0, u"b2"_s));
    EXPECT_TRUE(backupOnDisk(0, u"b4"_s));

    EXPECT_EQ(out.log.filter(u"Error: "_s + formatText(tr(u"[1600]"_s), {storages[1]})).size(), 1)
        << out.text().toStdString();
    EXPECT_EQ(out.log.filter(tr(u"[1604]"_s)).size(), 1);
    EXPECT_EQ(out.english.filter(u"Error: The storage \""_s + storages[1] + u"\" is not available."_s).size(),
              1)
        << out.english.join(u'\n').toStdString();
    EXPECT_EQ(out.english.filter(u"The full backup stays in the list"_s).size(), 1);
    // The run ends with status 2 but still records b4 and links its log entry to it.
    EXPECT_EQ(out.status.toInt(), 2);
    EXPECT_EQ(data.value(u"SELECT backup_id FROM Log WHERE id=?"_s, {out.logId}).toInt(), backupId(u"b4"_s));
}

} // namespace
} // namespace tb
