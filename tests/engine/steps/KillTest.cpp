// A run killed at any moment leaves no Backups row that claims more than the disk holds, never
// damages an earlier backup, and the next run works.
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "tests/engine/EngineTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

namespace tb::test {
namespace {

// Every row's backup is complete in every storage it lists: each stored file is there with its size.
void expectRowsMatchTheDisk(Database& db)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT id, StoragePaths, FilesOK FROM Backups"), &q);
    while (q.next()) {
        const TMassSourceFile files = ParseFilesOK(Decompress(q.value(2).toByteArray()));
        for (const TStoragePath& storage : ParseStoragePaths(q.value(1).toString(), false)) {
            SCOPED_TRACE(storage.fullpath.toStdString());
            ASSERT_TRUE(QFileInfo(storage.fullpath).isDir());
            for (const TSourceFile& f : files) {
                const QString path = storage.fullpath + u'/' + f.relativePath().replace(u'|', u'/');
                ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
                if (f.isFile) {
                    EXPECT_EQ(QFileInfo(path).size(), f.size) << path.toStdString();
                }
            }
        }
    }
}

TEST(KillTest, RunsKilledAtRandomMomentsLeaveOnlyCompleteBackups)
{
    TestDatabase data;
    TempDir dir;
    QByteArray chunk(256 * 1024, 0);
    QRandomGenerator gen(11);
    for (char& b : chunk)
        b = char(gen.generate() & 0xff);
    for (int i = 0; i < 120; ++i)
        dir.write(QStringLiteral("src/d%1/f%2.bin").arg(i % 6).arg(i), chunk);

    TSourceData s;
    s.fullpath = dir.file(QStringLiteral("src"));
    s.objectType = 1;
    s.masks = QStringLiteral("*.*");
    TMassStoragePaths storages;
    for (int i = 0; i < 2; ++i) {
        TStoragePath p;
        p.fullpath = dir.file(QStringLiteral("storage%1").arg(i + 1));
        p.index = i;
        storages << p;
    }
    const int task = data.addTask(QStringLiteral("Kill"), -1, 1,
                                  {{QStringLiteral("BackupType"), 1},
                                   {QStringLiteral("SourceData"), PackSourceData(LocalSources, QString(), {s})},
                                   {QStringLiteral("StoragePaths"), PackStoragePathsText(storages)},
                                   {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")}});
    const QString child = QCoreApplication::applicationDirPath() + QStringLiteral("/tb_run_child");
    auto startRun = [&](QProcess& p) {
        p.start(child, {data.path(), QString::number(task), dir.file(QStringLiteral("temp"))});
        EXPECT_TRUE(p.waitForStarted());
    };

    QRandomGenerator moments(2026);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QThread::msleep(1100); // a new backup name
        QProcess p;
        startRun(p);
        QThread::msleep(30 + moments.bounded(1500)); // before, during and after the copy
        p.kill();
        p.waitForFinished();
        expectRowsMatchTheDisk(data.db());
    }
    // After all that, a run completes and its backup is whole.
    QThread::msleep(1100);
    QProcess last;
    startRun(last);
    ASSERT_TRUE(last.waitForFinished(120000));
    EXPECT_EQ(last.exitCode(), 0);
    EXPECT_EQ(data.value(QStringLiteral("SELECT status FROM Log ORDER BY id DESC LIMIT 1")).toInt(), 1);
    expectRowsMatchTheDisk(data.db());
    const int rows = data.value(QStringLiteral("SELECT count(*) FROM Backups WHERE task_id=?"), {task}).toInt();
    EXPECT_GE(rows, 1);
    RecordProperty("backups_after_six_runs", rows);
}

} // namespace
} // namespace tb::test
