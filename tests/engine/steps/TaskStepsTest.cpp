// The type decision and the scan as steps of real runs on the run thread.
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "engine/steps/TaskSteps.h"
#include "tests/engine/RunFixture.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tb::test {
namespace {

// Fixture whose runs go through the program's own steps on a task that has one local folder as its
// source and no storage.
class TaskStepsTest : public RunFixture {
protected:
    // Packs one local source, the given folder with mask "*.*", into the form a task stores as
    // SourceData. The same packing is repeated by hand in NothingToStoreEndsTheRunWithoutABackup,
    // so that test's scan sees exactly the sources the task does.
    QString sourceList(const QString& folder)
    {
        TSourceData s;
        s.fullpath = folder;
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        return PackSourceData(LocalSources, QString(), {s});
    }
    // Adds a task with the given backup type and the one folder as its source, and returns its id.
    // No storage setting is passed, which the run helper relies on to make a scanned run fail.
    int addTask(int type, const QString& folder)
    {
        return data.addTask(QStringLiteral("Task"), -1, 1,
                            {{QStringLiteral("BackupType"), type},
                             {QStringLiteral("SourceData"), sourceList(folder)},
                             {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]")},
                             {QStringLiteral("QuotaSmall"), 5}});
    }
    // Runs the program's steps. These tasks have no storage, so a run that gets past the scan
    // cannot place a backup anywhere and must fail.
    RunOutcome run(int taskId)
    {
        // The steps are built anew for each run and handed to runTask together with a start record
        // marked as started by hand.
        RunSteps steps = makeRunSteps();
        return runTask(taskId, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
    }
};

// Two files, one of them in a subfolder, so the scan must descend into sub for the report to say 2
// files. Only the count is checked, not the 4 + 2 bytes.
TEST_F(TaskStepsTest, FullRunScansAndReportsWhatItFound)
{
    dir.write(QStringLiteral("src/a.txt"), "aaaa");
    dir.write(QStringLiteral("src/sub/b.txt"), "bb");
    const RunOutcome out = run(addTask(1, dir.file(QStringLiteral("src"))));
    EXPECT_TRUE(out.has(tr(QStringLiteral("[523]Тип резервной копии")) + QStringLiteral(": ") + tr(QStringLiteral("[969]Полный (Full)"))))
        << out.text().toStdString();
    EXPECT_TRUE(out.has(tr(QStringLiteral("[123]Подсчет завершен.")) + u' ' + tr(QStringLiteral("[195]Исходных данных"))));
    EXPECT_TRUE(out.has(tr(QStringLiteral("[226]Файлов")) + QStringLiteral(": 2")));
    // No storage to place the backup in: the run must not claim success.
    EXPECT_EQ(out.status.toInt(), 2);
}

// A differential task (type 2) with no backups recorded yet. The type decision must fall back to
// full and log its reason and the switch together as one line.
TEST_F(TaskStepsTest, FirstDifferentialRunIsFullWithItsReason)
{
    dir.write(QStringLiteral("src/a.txt"), "aaaa");
    const RunOutcome out = run(addTask(2, dir.file(QStringLiteral("src"))));
    EXPECT_TRUE(out.has(tr(QStringLiteral("[455]Нет созданных копий.")) + u' ' +
                        tr(QStringLiteral("[248]Будет создана ПОЛНАЯ резервная копия."))))
        << out.text().toStdString();
}

// Two ways a run ends with nothing to back up: an empty source folder, and a full task whose
// sources match its last full backup exactly.
TEST_F(TaskStepsTest, NothingToStoreEndsTheRunWithoutABackup)
{
    QDir().mkpath(dir.file(QStringLiteral("empty")));
    const RunOutcome empty = run(addTask(1, dir.file(QStringLiteral("empty"))));
    EXPECT_TRUE(empty.has(tr(QStringLiteral("[73]Файлов для резервного копирования не найдено.")))) << empty.text().toStdString();
    // Finding nothing to store is not the failure status 2, unlike a run that gets past the scan
    // and finds no storage.
    EXPECT_NE(empty.status.toInt(), 2);

    // A full task whose sources are exactly as its last full backup holds them.
    dir.write(QStringLiteral("same/a.txt"), "aaaa");
    const int task = addTask(1, dir.file(QStringLiteral("same")));
    // Scans the same folder with the same packed source list before the run, so the backup row
    // below holds exactly what the run's own scan will find.
    TSourceData s;
    s.fullpath = dir.file(QStringLiteral("same"));
    s.objectType = 1;
    s.masks = QStringLiteral("*.*");
    ScanRequest request;
    request.sourceList = PackSourceData(LocalSources, QString(), {s});
    const ScanResult before = scanLocal(request);
    // Records a full backup (ThisBackupType 1) for the task, dated a day back, with the scanned
    // total bytes and the compressed packed file list. The run compares its scan against this row
    // and must report the sources unchanged.
    RunSQL(data.db(),
           QStringLiteral("INSERT INTO Backups (task_id, dtCreate, ThisBackupType, DataSize, FilesOK) VALUES (?, ?, 1, ?, ?)"),
           nullptr,
           {task, QDateTime::currentDateTime().addDays(-1), QString::number(before.totalBytes),
            Compress(PackFilesOK(QString(), before.files, false))});
    const RunOutcome unchanged = run(task);
    EXPECT_TRUE(unchanged.has(tr(QStringLiteral(
        "[197]Исходные данные полностью остались прежними с момента создание последней полной копии."))))
        << unchanged.text().toStdString();
}

TEST_F(TaskStepsTest, MissingSourcesFailTheRun)
{
    // The folder "gone" is never created, so every source path of the task is unreachable. The run
    // logs this as an error and ends with status 2.
    const RunOutcome out = run(addTask(1, dir.file(QStringLiteral("gone"))));
    EXPECT_TRUE(out.has(QStringLiteral("Error: ") + tr(QStringLiteral("[244]Все указанные пути с исходными данными недоступны."))))
        << out.text().toStdString();
    EXPECT_EQ(out.status.toInt(), 2);
}

} // namespace
} // namespace tb::test
