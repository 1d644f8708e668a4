// Whole runs of real tasks: scan, build, copy to two storages, records; the backups are restored
// with independent tools and compared with the sources as they were at each run.
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/steps/TaskSteps.h"
#include "tests/engine/RunFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

namespace tb::test {
namespace {

// Runs an external tool with its output and errors merged, waiting at most two minutes. It returns
// the exit code, or -1 when the process did not exit normally.
int runTool(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class EndToEndTest : public RunFixture {
protected:
    // The random file is 1536 KiB from a fixed seed. Its bytes hardly compress, so the
    // split-archive test can expect more than one volume.
    void SetUp() override
    {
        source = dir.file(QStringLiteral("src"));
        dir.write(QStringLiteral("src/a.txt"), "first version\n");
        dir.write(QStringLiteral("src/sub/c.txt"), QByteArray(5000, 'c'));
        QByteArray noise(1536 * 1024, 0);
        QRandomGenerator gen(7);
        for (char& b : noise)
            b = char(gen.generate() & 0xff);
        dir.write(QStringLiteral("src/b.bin"), noise);
    }

    // The source folder with every file.
    QString sourceList() const
    {
        TSourceData s;
        s.fullpath = source;
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        // One folder source taking every file, packed as a local source list.
        return PackSourceData(LocalSources, QString(), {s});
    }

    // A full task of the sources into one storage.
    int addFullTask(const TStoragePath& storage)
    {
        // Only the columns given here are set; every other column is left to addTask.
        return data.addTask(QStringLiteral("Task"), -1, 1,
                            {{QStringLiteral("BackupType"), 1},
                             {QStringLiteral("SourceData"), sourceList()},
                             {QStringLiteral("StoragePaths"), PackStoragePathsText({storage})},
                             {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")}});
    }

    // Two storages, storage1 and storage2, with indexes 0 and 1. The columns in extra are laid
    // over the defaults.
    int addTask(int type, bool archive, const QVariantMap& extra = {})
    {
        TMassStoragePaths storages;
        for (int i = 1; i <= 2; ++i) {
            TStoragePath p;
            p.fullpath = dir.file(QStringLiteral("storage%1").arg(i));
            p.index = i - 1;
            storages << p;
        }
        QVariantMap columns{
            {QStringLiteral("BackupType"), type},
            {QStringLiteral("DoArchive"), archive},
            {QStringLiteral("SourceData"), sourceList()},
            {QStringLiteral("StoragePaths"), PackStoragePathsText(storages)},
            {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")},
            {QStringLiteral("QuotaSmall"), 5},
            {QStringLiteral("isEmptyFoldersEnabled"), true},
            {QStringLiteral("ZIPcompressionLevel"), 2}};
        // QVariantMap::insert replaces a key that is already present, so extra can override any
        // default column.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            columns.insert(it.key(), it.value());
        return data.addTask(QStringLiteral("Task"), -1, 1, columns);
    }

    // Runs the task and keeps a copy of the sources as they were.
    RunOutcome runAndSnapshot(int task)
    {
        // The name template ends in seconds, so two runs within the same second would produce the
        // same backup name.
        QThread::msleep(1100); // backup names differ by the second
        RunSteps steps = makeRunSteps();
        steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {}; // reports are not this test's business
        const RunOutcome out =
            runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
        // snapN holds the sources as they were at run N. cp -a keeps the files' times, so diff
        // compares like with like.
        const QString snapshot = dir.file(QStringLiteral("snap%1").arg(++runs));
        EXPECT_EQ(runTool(QStringLiteral("cp"), {QStringLiteral("-a"), source, snapshot}), 0);
        return out;
    }

    QStringList backupLocations(int task, int storage)
    {
        QStringList out;
        QSqlQuery q;
        // One entry per backup row, in id order, so index i is the task's i-th backup.
        RunSQL(data.db(), QStringLiteral("SELECT StoragePaths FROM Backups WHERE task_id=? ORDER BY id"), &q,
               {task});
        while (q.next()) {
            const TMassStoragePaths paths = ParseStoragePaths(q.value(0).toString(), false);
            // storage is 1-based; an empty entry keeps the positions aligned when a backup has
            // fewer storages.
            out << (paths.size() >= storage ? paths[storage - 1].fullpath : QString());
        }
        return out;
    }

    // The run's Log row points at the backup it made, and the backup at the run's Log row.
    void expectRunRecorded(const RunOutcome& out, int task, int backupIndex, int backupType)
    {
        QSqlQuery q;
        RunSQL(data.db(),
               QStringLiteral("SELECT id, log_id, ThisBackupType FROM Backups WHERE task_id=? ORDER BY id"),
               &q, {task});
        // Steps to the row at the 0-based backupIndex, so the loop calls next() backupIndex + 1
        // times.
        for (int i = 0; i <= backupIndex; ++i)
            ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(1).toInt(), out.logId);
        EXPECT_EQ(q.value(2).toInt(), backupType);
        // The link is checked in both directions: the Log row names the backup, and the backup
        // names the Log row.
        EXPECT_EQ(data.value(QStringLiteral("SELECT backup_id FROM Log WHERE id=?"), {out.logId}).toInt(),
                  q.value(0).toInt());
        EXPECT_EQ(
            data.value(QStringLiteral("SELECT ThisBackupType FROM Log WHERE id=?"), {out.logId}).toInt(),
            backupType);
    }

    // Both run logs of a plain copy tell of each storage that received it.
    void expectFolderCopyLogged(const RunOutcome& out, int task, int backupIndex)
    {
        // The three translated sentences are joined with spaces, as they appear in the log; a
        // count of 2 means one for each storage.
        const QString done = tr(QStringLiteral("[746]Операция выполнена успешно.")) + u' ' +
                             tr(QStringLiteral("[144]Все файлы скопированы.")) + u' ' +
                             tr(QStringLiteral("[277]Время операции"));
        const QString english = out.english.join(u'\n');
        EXPECT_EQ(out.text().count(done), 2) << out.text().toStdString();
        EXPECT_EQ(english.count(
                      QStringLiteral("Operation completed successfully. All files copied. Time taken: ")),
                  2)
            << english.toStdString();
        for (int storage = 1; storage <= 2; ++storage) {
            // value() gives an empty string when the backup is missing, so the check fails instead
            // of reading past the list.
            const QString where = u'"' + backupLocations(task, storage).value(backupIndex) + u'"';
            EXPECT_TRUE(
                out.has(QStringLiteral("(%1 %2) ").arg(tr(QStringLiteral("[259]место"))).arg(storage) +
                        tr(QStringLiteral("[794]Создание резервной копии \"%s\""))
                            .replace(QStringLiteral("\"%s\""), where)));
            EXPECT_TRUE(
                english.contains(QStringLiteral("(storage %1) Creating the backup ").arg(storage) + where));
        }
    }

    QString source;
    int runs = 0;
};

TEST_F(EndToEndTest, FolderCopiesFullDifferentialIncrementalIntoTwoStorages)
{
    const int task = addTask(
        2, false, {{QStringLiteral("isDetailedReport"), true}, {QStringLiteral("DetailedLanguage"), 1}});
    QList<RunOutcome> out;
    out << runAndSnapshot(task);
    dir.write(QStringLiteral("src/a.txt"), "second version\n");
    dir.write(QStringLiteral("src/new.txt"), "new");
    out << runAndSnapshot(task);
    // The task becomes incremental: its first incremental backup holds the changes since the full one.
    data.setColumns(task, {{QStringLiteral("BackupType"), 3}});
    dir.write(QStringLiteral("src/sub/d.txt"), "third run");
    dir.write(QStringLiteral("src/new.txt"), "newer");
    out << runAndSnapshot(task);
    for (const RunOutcome& run : out)
        ASSERT_EQ(run.status.toInt(), 1) << run.text().toStdString();

    const int types[] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        expectRunRecorded(out[i], task, i, types[i]);
        expectFolderCopyLogged(out[i], task, i);
    }
    // 3 files in the first backup. The second holds a.txt and new.txt. The third holds sub/d.txt,
    // new.txt and a.txt, which are all the changes since the first backup.
    EXPECT_EQ(
        data.value(QStringLiteral("SELECT group_concat(FilesCount) FROM Backups WHERE task_id=?"), {task})
            .toString(),
        QStringLiteral("3,2,3"));
    for (int storage = 1; storage <= 2; ++storage) {
        SCOPED_TRACE(storage);
        const QStringList where = backupLocations(task, storage);
        ASSERT_EQ(where.size(), 3);
        // Each backup laid over the ones before it gives the sources as they were at its run.
        const QString restored = dir.file(QStringLiteral("restored%1").arg(storage));
        QDir().mkpath(restored);
        // Each backup is copied over the ones before it, and after each copy the result must match
        // that run's snapshot.
        for (int i = 0; i < 3; ++i) {
            // The trailing "/." copies the backup folder's contents rather than the folder itself.
            runTool(QStringLiteral("cp"), {QStringLiteral("-a"), where[i] + QStringLiteral("/."), restored});
            EXPECT_EQ(runTool(QStringLiteral("diff"), {QStringLiteral("-r"), restored,
                                                       dir.file(QStringLiteral("snap%1").arg(i + 1))}),
                      0)
                << "after backup " << i + 1;
        }
    }
}

TEST_F(EndToEndTest, EncryptedSplitArchivesFullThenIncrementals)
{
    const int task = addTask(3, true,
                             {{QStringLiteral("ZIPSplit"), true},
                              {QStringLiteral("ZIPVolumeSize"), 1},
                              {QStringLiteral("ZIPEncryptMethod"), 3},
                              {QStringLiteral("ZIPpassword"), scramblePassword(QStringLiteral("s3cret"))}});
    QList<RunOutcome> out;
    out << runAndSnapshot(task);
    // Same size as before with new content, so only the new time can reveal the change.
    dir.write(QStringLiteral("src/sub/c.txt"), QByteArray(5000, 'C')); // same size, new content
    out << runAndSnapshot(task);
    // The second incremental backup holds only what changed since the first one.
    dir.write(QStringLiteral("src/a.txt"), "third version\n");
    out << runAndSnapshot(task);
    for (const RunOutcome& run : out)
        ASSERT_EQ(run.status.toInt(), 1) << run.text().toStdString();

    const int types[] = {1, 3, 3};
    for (int i = 0; i < 3; ++i) {
        expectRunRecorded(out[i], task, i, types[i]);
        // The password must not appear anywhere in the run's text.
        EXPECT_FALSE(out[i].text().contains(QStringLiteral("s3cret")));
    }
    // 3 files, then only c.txt, then only a.txt, because each later backup holds just the changes
    // since the one before it.
    EXPECT_EQ(
        data.value(QStringLiteral("SELECT group_concat(FilesCount) FROM Backups WHERE task_id=?"), {task})
            .toString(),
        QStringLiteral("3,1,1"));
    EXPECT_GE(
        data.value(QStringLiteral("SELECT VolumeCount FROM Backups WHERE task_id=? AND ThisBackupType=1"),
                   {task})
            .toInt(),
        2);
    // The first archive's size line counts its volumes and names each of them.
    const QString archive = backupLocations(task, 1).value(0);
    EXPECT_TRUE(out[0].has(tr(QStringLiteral("[94]Размер ZIP-архива")) + QStringLiteral(": ")) &&
                out[0].has(u' ' + tr(QStringLiteral("[790]Томов ZIP")) + QStringLiteral(": 2")))
        << out[0].text().toStdString();
    // The log line for each volume names it: the archive itself, and its .z01 part.
    for (const QString& name : QStringList{QFileInfo(archive).fileName(),
                                           QFileInfo(archive).completeBaseName() + QStringLiteral(".z01")})
        EXPECT_TRUE(out[0].has(QStringLiteral("    ") + name + QStringLiteral(", ") +
                               tr(QStringLiteral("[536]размер файла"))));
    // The second storage gets the backup by copying, and its line names storage2's folder.
    EXPECT_TRUE(out[1].has(QStringLiteral("(%1 2) ").arg(tr(QStringLiteral("[259]место"))) +
                           tr(QStringLiteral("[159]Копирование резервной копии в папку \"%s\""))
                               .replace(QStringLiteral("%s"), dir.file(QStringLiteral("storage2")))));

    for (int storage = 1; storage <= 2; ++storage) {
        SCOPED_TRACE(storage);
        const QStringList where = backupLocations(task, storage);
        ASSERT_EQ(where.size(), 3);
        const QString restored = dir.file(QStringLiteral("unzipped%1").arg(storage));
        for (int i = 0; i < 3; ++i) {
            QString log;
            // -y answers every prompt, so each archive is extracted over the previous ones without
            // stopping.
            EXPECT_EQ(runTool(QStringLiteral("7z"),
                              {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-ps3cret"),
                               QStringLiteral("-o") + restored, where[i]},
                              &log),
                      0)
                << log.toStdString();
            EXPECT_EQ(runTool(QStringLiteral("diff"), {QStringLiteral("-r"), restored,
                                                       dir.file(QStringLiteral("snap%1").arg(i + 1))}),
                      0)
                << "after archive " << i + 1;
        }
    }
}

TEST_F(EndToEndTest, StorageInsideTheSourcesIsLeftOut)
{
    TStoragePath inside;
    // The storage lies inside the source folder, so from the second run on, the first backup would
    // otherwise be scanned as source data.
    inside.fullpath = source + QStringLiteral("/Backups");
    const int task = addFullTask(inside);
    const RunOutcome first = runAndSnapshot(task);
    ASSERT_EQ(first.status.toInt(), 1) << first.text().toStdString();
    dir.write(QStringLiteral("src/a.txt"), "changed\n");
    const RunOutcome second = runAndSnapshot(task);
    ASSERT_EQ(second.status.toInt(), 1) << second.text().toStdString();
    EXPECT_TRUE(second.has(
        tr(QStringLiteral("[1054]Папка \"%s\" является местом хранения резервных копий задания и пропущена."))
            .replace(QStringLiteral("%s"), inside.fullpath)))
        << second.text().toStdString();

    // The second backup holds the sources as they were, without the first backup.
    const QStringList where = backupLocations(task, 1);
    ASSERT_EQ(where.size(), 2);
    // 3 is the three source files; nothing under src/Backups is counted.
    EXPECT_EQ(
        data.value(QStringLiteral("SELECT FilesCount FROM Backups WHERE id=(SELECT max(id) FROM Backups)"))
            .toInt(),
        3);
    // The snapshot, taken after the run, holds the Backups folder, so diff excludes it.
    EXPECT_EQ(runTool(QStringLiteral("diff"),
                      {QStringLiteral("-r"), QStringLiteral("-x"), QStringLiteral("Backups"), where[1],
                       dir.file(QStringLiteral("snap2"))}),
              0);
    EXPECT_FALSE(QFileInfo::exists(where[1] + QStringLiteral("/Backups")));
}

// A storage path with date variables is left out from its first variable on, so earlier years'
// folders stay out too; a storage that is a source folder itself leaves that source out.
TEST_F(EndToEndTest, DatedStorageAndStorageThatIsTheSource)
{
    // This file lies under an earlier year's folder, outside the folder that [YYYY] gives for this
    // run.
    dir.write(QStringLiteral("src/Backups/2020/old backup/x.txt"), "an old backup");
    TStoragePath dated;
    dated.fullpath = source + QStringLiteral("/Backups/[YYYY]");
    const QString skipped =
        tr(QStringLiteral("[1054]Папка \"%s\" является местом хранения резервных копий задания и пропущена."));

    const RunOutcome out = runAndSnapshot(addFullTask(dated));
    ASSERT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    // The skipped folder is the path up to the first variable, src/Backups.
    EXPECT_TRUE(out.has(QString(skipped).replace(QStringLiteral("%s"), source + QStringLiteral("/Backups"))))
        << out.text().toStdString();
    // Still 3 files: the old backup's x.txt under Backups/2020 is left out too.
    EXPECT_EQ(data.value(QStringLiteral("SELECT FilesCount FROM Backups WHERE id=(SELECT max(id) FROM Backups)")).toInt(),
              3);

    TStoragePath itself;
    itself.fullpath = source;
    // A storage that is the source folder itself makes the whole source be skipped, so the run
    // finds no files to back up.
    const RunOutcome same = runAndSnapshot(addFullTask(itself));
    EXPECT_TRUE(same.has(QString(skipped).replace(QStringLiteral("%s"), source))) << same.text().toStdString();
    EXPECT_TRUE(same.has(tr(QStringLiteral("[73]Файлов для резервного копирования не найдено."))))
        << same.text().toStdString();
}

} // namespace
} // namespace tb::test
