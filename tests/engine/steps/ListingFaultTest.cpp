// Whole runs in a child process whose folder listings break off with an I/O error part-way (the
// fault injector of tests/support/faults): what such a listing did not show is unknown, never gone.
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/steps/TaskSteps.h"
#include "tests/engine/RunFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace tb::test {
namespace {

class ListingFaultTest : public RunFixture {
protected:
    void SetUp() override
    {
        source = dir.file(QStringLiteral("src"));
        for (int i = 0; i < 10; ++i)
            dir.write(QStringLiteral("src/file%1.txt").arg(i), QByteArray(100 + i, 'x'));
    }

    int addTask(int type, const QString& storage, int quotaFull = 0)
    {
        TSourceData s;
        s.fullpath = source;
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        TStoragePath p;
        p.fullpath = storage;
        return data.addTask(
            QStringLiteral("Task"), -1, 1,
            {{QStringLiteral("BackupType"), type},
             {QStringLiteral("SourceData"), PackSourceData(LocalSources, QString(), {s})},
             {QStringLiteral("StoragePaths"), PackStoragePathsText({p})},
             {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")},
             {QStringLiteral("isEmptyFoldersEnabled"), true},
             {QStringLiteral("QuotaFull"), quotaFull}});
    }

    // Runs `task` to its end in a child whose listings of `folder` (and of folders below it) fail
    // with EIO once they have given `entries` entries.
    RunOutcome runWithBrokenListing(int task, const QString& folder, int entries)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), faultsLibrary());
        env.insert(QStringLiteral("TB_FAULT_READDIR_PATH"), QFileInfo(folder).canonicalFilePath());
        env.insert(QStringLiteral("TB_FAULT_READDIR_AFTER"), QString::number(entries));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tb_run_child"),
                    {data.path(), QString::number(task), dir.file(QStringLiteral("temp"))});
        EXPECT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        RunOutcome out;
        out.logId = data.value(QStringLiteral("SELECT max(id) FROM Log WHERE task_id=?"), {task}).toInt();
        out.status = data.value(QStringLiteral("SELECT status FROM Log WHERE id=?"), {out.logId});
        out.log = logLines(out.logId);
        return out;
    }

    QString notReadCompletely() const
    {
        return tr(QStringLiteral("[2091]Папка \"%s\" прочитана не полностью."))
            .replace(QStringLiteral("%s"), source);
    }

    QString source;
};

TEST_F(ListingFaultTest, ASynchronisationDeletesNothingBelowAFolderItCouldNotListToTheEnd)
{
    const QString mirror = dir.file(QStringLiteral("mirror"));
    const int task = addTask(4, mirror);
    RunSteps steps = makeRunSteps();
    steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
    ASSERT_EQ(
        runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps).status.toInt(),
        1);
    ASSERT_EQ(QDir(mirror).entryList(QDir::Files).size(), 10);

    const RunOutcome out = runWithBrokenListing(task, source, 3);
    EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
    EXPECT_EQ(QDir(mirror).entryList(QDir::Files).size(), 10) << out.text().toStdString();
    EXPECT_TRUE(out.has(notReadCompletely())) << out.text().toStdString();
}

TEST_F(ListingFaultTest, ABackupEndsWithWarningsNamingTheFolderItCouldNotListToTheEnd)
{
    const int task = addTask(1, dir.file(QStringLiteral("storage")));
    const RunOutcome out = runWithBrokenListing(task, source, 3);
    EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
    EXPECT_TRUE(out.has(notReadCompletely())) << out.text().toStdString();
    // The end of the log says it again, after the copy's own result.
    EXPECT_TRUE(
        out.log.filter(QStringLiteral("Warning: "))
            .last()
            .endsWith(tr(QStringLiteral("[2095]В резервную копию не вошло то, что не удалось прочитать: %s"))
                          .replace(QStringLiteral("%s"), source)))
        << out.text().toStdString();
}

// With room for one full backup, the backup that could not see the whole folder never takes the
// place of the one that did: the old one stays beside it until a whole scan comes.
TEST_F(ListingFaultTest, ABackupThatCouldNotListAFolderToTheEndRemovesNoOldFullBackup)
{
    const QString storage = dir.file(QStringLiteral("storage"));
    const int task = addTask(1, storage, 1);
    RunSteps steps = makeRunSteps();
    steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
    const auto byHand = [&] { return runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps); };
    ASSERT_EQ(byHand().status.toInt(), 1);
    const QStringList whole = QDir(storage).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(whole.size(), 1);

    // Each run names its backup apart: runs within one second would otherwise meet at one name.
    data.setColumns(task, {{QStringLiteral("TemplateNaming"), QStringLiteral("second")}});
    const RunOutcome out = runWithBrokenListing(task, source, 3);
    EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
    EXPECT_TRUE(out.has(tr(QStringLiteral("[2143]")))) << out.text().toStdString();
    const QStringList after = QDir(storage).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_TRUE(after.contains(whole[0])) << out.text().toStdString();
    EXPECT_EQ(QDir(storage + u'/' + whole[0]).entryList(QDir::Files).size(), 10);
    EXPECT_EQ(data.value(QStringLiteral("SELECT count(*) FROM Backups WHERE task_id=?"), {task}).toInt(), 2);

    // A whole scan again: the quota takes the older backups as before.
    data.setColumns(task, {{QStringLiteral("TemplateNaming"), QStringLiteral("third")}});
    ASSERT_EQ(byHand().status.toInt(), 1);
    EXPECT_EQ(data.value(QStringLiteral("SELECT count(*) FROM Backups WHERE task_id=?"), {task}).toInt(), 1);
}

} // namespace
} // namespace tb::test
