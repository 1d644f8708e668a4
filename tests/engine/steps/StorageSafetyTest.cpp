// Whole runs where a backup could be lost or wrongly reported as done: absent disks, the order of
// the quota rotation and the build, storages that fill up, leftovers of killed runs, passwords.
// The disks are real tmpfs mounts in a mount namespace of the test's own.
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/steps/SourceRoots.h"
#include "engine/steps/TaskSteps.h"
#include "storage/WorkMarker.h"
#include "storage/records/BackupRecord.h"
#include "tests/engine/RunFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tb::test {
namespace {

// Mounts of this process are its own: the test thread (and the run threads it starts) leave the
// machine's mount namespace once. False when the system does not allow it (no privileges).
bool privateMounts()
{
    static const bool ok = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ok;
}

class StorageSafetyTest : public RunFixture {
protected:
    void SetUp() override
    {
        source = dir.file(QStringLiteral("src"));
        dir.write(QStringLiteral("src/a.txt"), "first\n");
        dir.write(QStringLiteral("src/sub/b.txt"), QByteArray(3000, 'b'));
    }
    void TearDown() override
    {
        for (const QString& point : std::as_const(mounts))
            umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }

    // A tmpfs at `relative` with the mount options `options` ("size=1m", "nr_inodes=8") and the
    // mount flags `flags` (MS_RDONLY).
    QString mountTmpfs(const QString& relative, const QString& options = QStringLiteral("size=4m"),
                       unsigned long flags = 0)
    {
        const QString point = dir.file(relative);
        QDir().mkpath(point);
        if (mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", flags, options.toUtf8().constData()) != 0) {
            ADD_FAILURE() << "mount " << point.toStdString() << ": " << std::strerror(errno);
            return point;
        }
        mounts << point;
        return point;
    }
    void unmount(const QString& point)
    {
        ASSERT_EQ(umount2(QFile::encodeName(point).constData(), 0), 0) << std::strerror(errno);
        mounts.removeAll(point);
    }

    int addTask(const QStringList& storagePaths, const QVariantMap& extra = {})
    {
        TSourceData s;
        s.fullpath = source;
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        TMassStoragePaths storages;
        for (const QString& path : storagePaths) {
            TStoragePath p;
            p.fullpath = path;
            p.index = int(storages.size());
            storages << p;
        }
        QVariantMap columns{{QStringLiteral("BackupType"), 1},
                            {QStringLiteral("SourceData"), PackSourceData(LocalSources, QString(), {s})},
                            {QStringLiteral("StoragePaths"), PackStoragePathsText(storages)},
                            {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")},
                            {QStringLiteral("QuotaFull"), 1},
                            {QStringLiteral("isEmptyFoldersEnabled"), true}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            columns.insert(it.key(), it.value());
        return data.addTask(QStringLiteral("Task"), -1, 1, columns);
    }

    // Runs the task after a change of the sources (a full task whose sources did not change since its
    // last full backup makes none).
    RunOutcome run(int task)
    {
        dir.write(QStringLiteral("src/run.txt"), QByteArray::number(++runs));
        QThread::msleep(1100); // backup names differ by the second
        RunSteps steps = makeRunSteps();
        steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
        return runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
    }

    // Backup rows of the task: "<type>:" and the storage locations, oldest first.
    QStringList rows(int task)
    {
        QStringList out;
        QSqlQuery q;
        RunSQL(data.db(), QStringLiteral("SELECT ThisBackupType, StoragePaths FROM Backups WHERE task_id=? ORDER BY id"),
               &q, {task});
        while (q.next()) {
            QStringList locations;
            for (const TStoragePath& p : ParseStoragePaths(q.value(1).toString(), false))
                locations << p.fullpath;
            out << q.value(0).toString() + u':' + locations.join(u';');
        }
        return out;
    }

    // Everything below `folder`, relative, sorted.
    static QStringList listing(const QString& folder)
    {
        QStringList out;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(folder).relativeFilePath(it.next());
        out.sort();
        return out;
    }

    static bool ok(const RunOutcome& out) { return out.status.toInt() != 2 && !out.has(QStringLiteral("Error: ")); }

    QString source;
    QStringList mounts;
    int runs = 0;
};

// The translated text of "[N]" up to its first place for a value.
QString head(const QString& numbered)
{
    return tr(numbered).section(u'%', 0, 0);
}

// Each piece is in the run log, in this order.
void expectInOrder(const RunOutcome& out, const QStringList& pieces)
{
    const QString text = out.text();
    qsizetype last = -1;
    for (const QString& piece : pieces) {
        const qsizetype at = text.indexOf(piece, last + 1);
        EXPECT_GT(at, last) << piece.toStdString() << "\n" << text.toStdString();
        last = qMax(last, at);
    }
}

#define REQUIRE_PRIVATE_MOUNTS()                                                                   \
    if (!privateMounts())                                                                          \
    GTEST_SKIP() << "needs root and a mount namespace of its own"

// The disk of storage 1 is absent: its mount point is an empty folder on another file system. The
// run fails before it writes anything there, and the quota keeps the row of the backup on that
// disk. When the disk is back, the next run replaces that backup as the quota says.
TEST_F(StorageSafetyTest, AbsentDiskOfTheFirstStorage)
{
    REQUIRE_PRIVATE_MOUNTS();
    const QString disk = mountTmpfs(QStringLiteral("disk"));
    const int task = addTask({disk});
    const RunOutcome first = run(task);
    ASSERT_TRUE(ok(first)) << first.text().toStdString();
    const QStringList before = rows(task);
    ASSERT_EQ(before.size(), 1);
    const StorageVolumes volumes = parseStorageVolumes(
        data.value(QStringLiteral("SELECT StorageVolumes FROM Backups WHERE task_id=?"), {task}).toString());
    ASSERT_EQ(volumes.size(), 1);
    EXPECT_EQ(volumes[0].mountPoint, disk);

    unmount(disk);
    const RunOutcome absent = run(task);
    EXPECT_EQ(absent.status.toInt(), 2);
    EXPECT_TRUE(absent.has(QStringLiteral("Error: ") + tr(QStringLiteral("[463]Папка \"%s\" стала недоступной."))
                                                          .replace(QStringLiteral("%s"), disk) +
                           u' ' + tr(QStringLiteral("[1750]")).replace(QStringLiteral("%s"), disk)))
        << absent.text().toStdString();
    EXPECT_FALSE(absent.has(head(QStringLiteral("[696]"))));
    EXPECT_EQ(listing(disk), QStringList());
    EXPECT_EQ(rows(task), before);

    // The disk comes back with its backup.
    const QString location = before[0].mid(2);
    mountTmpfs(QStringLiteral("disk"));
    QDir().mkpath(location);
    const RunOutcome back = run(task);
    EXPECT_TRUE(ok(back)) << back.text().toStdString();
    ASSERT_EQ(rows(task).size(), 1);
    EXPECT_NE(rows(task), before);
    EXPECT_FALSE(QFileInfo::exists(location));
}

// A storage folder that cannot be made (a file stands where a folder of its path should be, or its
// disk is read-only) fails the run, and the error names the folder, whatever the kind of backup.
TEST_F(StorageSafetyTest, StorageFolderThatCannotBeMadeIsNamed)
{
    struct Case {
        const char* name;
        bool readOnlyDisk;
        QVariantMap columns;
    };
    const QVariantMap archive{{QStringLiteral("DoArchive"), true}};
    const Case cases[] = {
        {"copy below a file", false, {}},
        {"archive below a file", false, archive},
        {"copy on a read-only disk", true, {}},
        {"archive on a read-only disk", true, archive},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readOnlyDisk && !privateMounts())
            continue; // needs root and a mount namespace of its own
        ++n;
        QString storage;
        if (c.readOnlyDisk) {
            storage = mountTmpfs(QStringLiteral("ro%1").arg(n), QStringLiteral("size=1m"), MS_RDONLY) +
                      QStringLiteral("/backups");
        } else {
            dir.write(QStringLiteral("blocker%1").arg(n), "a file, not a folder");
            storage = dir.file(QStringLiteral("blocker%1/backups").arg(n));
        }
        const int task = addTask({storage}, c.columns);
        const RunOutcome out = run(task);
        EXPECT_EQ(out.status.toInt(), 2) << out.text().toStdString();
        const QStringList errors = out.log.filter(QStringLiteral("Error: ") + head(QStringLiteral("[759]")) + storage);
        EXPECT_EQ(errors.size(), 1) << out.text().toStdString();
        EXPECT_TRUE(rows(task).isEmpty());
    }
}

// A later storage whose disk is absent is skipped with a warning; the backups on it keep their
// rows (and so their place there) while the quota removes them from storage 1.
TEST_F(StorageSafetyTest, AbsentDiskOfALaterStorage)
{
    REQUIRE_PRIVATE_MOUNTS();
    const QString local = dir.file(QStringLiteral("local"));
    const QString disk = mountTmpfs(QStringLiteral("disk"));
    const int task = addTask({local, disk});
    ASSERT_TRUE(ok(run(task)));
    const QStringList before = rows(task);
    ASSERT_EQ(before.size(), 1);
    const QString onDisk = before[0].section(u';', 1);

    unmount(disk);
    const RunOutcome out = run(task);
    EXPECT_TRUE(out.has(QStringLiteral("Warning: ") + tr(QStringLiteral("[463]")).replace(QStringLiteral("%s"), disk) +
                        u' ' + tr(QStringLiteral("[1750]")).replace(QStringLiteral("%s"), disk) + u' ' +
                        tr(QStringLiteral("[1751]"))))
        << out.text().toStdString();
    EXPECT_EQ(listing(disk), QStringList());
    const QStringList after = rows(task);
    ASSERT_EQ(after.size(), 2) << after.join(u'\n').toStdString();
    EXPECT_EQ(after[0], QStringLiteral("1:") + onDisk);
    EXPECT_EQ(after[1].count(u';'), 0);
}

TEST_F(StorageSafetyTest, QuotaWaitsForTheNewBackupWhenThereIsRoom)
{
    // Storage 1 has room for both: a build that fails leaves the old backup alone.
    const QString storage = dir.file(QStringLiteral("storage"));
    const int task = addTask({storage}, {{QStringLiteral("DoArchive"), true}});
    ASSERT_TRUE(ok(run(task)));
    const QStringList before = rows(task);
    data.setColumns(task, {{QStringLiteral("ZIPEncryptMethod"), 3}, {QStringLiteral("ZIPpassword"), QStringLiteral("%%%")}});
    const RunOutcome failed = run(task);
    EXPECT_EQ(failed.status.toInt(), 2);
    EXPECT_TRUE(failed.has(QStringLiteral("Error: ") + tr(QStringLiteral("[150]Ошибка создания архива."))))
        << failed.text().toStdString();
    EXPECT_EQ(rows(task), before);
    EXPECT_EQ(listing(storage), QStringList{QFileInfo(before[0].mid(2)).fileName()});

    // With a good password the new one is recorded first, then the old one goes.
    data.setColumns(task, {{QStringLiteral("ZIPpassword"), scramblePassword(QStringLiteral("pw"))}});
    const RunOutcome made = run(task);
    EXPECT_TRUE(ok(made)) << made.text().toStdString();
    const QStringList after = rows(task);
    ASSERT_EQ(after.size(), 1);
    EXPECT_NE(after, before);
    expectInOrder(made, {tr(QStringLiteral("[94]")), head(QStringLiteral("[696]"))});
    EXPECT_EQ(listing(storage), QStringList{QFileInfo(after[0].mid(2)).fileName()});
}

// A name held by a backup the quota does not remove fails the run before anything is removed.
TEST_F(StorageSafetyTest, TakenNameFailsBeforeTheQuota)
{
    const QString storage = dir.file(QStringLiteral("storage"));
    const int task = addTask({storage}, {{QStringLiteral("QuotaFull"), 2},
                                         {QStringLiteral("TemplateNaming"), QStringLiteral("old")}});
    const RunOutcome oldOne = run(task);
    ASSERT_TRUE(ok(oldOne)) << oldOne.text().toStdString();
    data.setColumns(task, {{QStringLiteral("TemplateNaming"), QStringLiteral("same")}});
    ASSERT_TRUE(ok(run(task)));
    const QStringList before = rows(task);
    const RunOutcome out = run(task);
    EXPECT_EQ(out.status.toInt(), 2);
    EXPECT_TRUE(out.has(QStringLiteral("Error: ") + tr(QStringLiteral("[725]")).replace(QStringLiteral("%s"), storage + QStringLiteral("/same"))))
        << out.text().toStdString();
    EXPECT_FALSE(out.has(head(QStringLiteral("[696]"))));
    EXPECT_EQ(rows(task), before);
}

// Runs in the same minute under a template to the minute: the name the date gives is taken in
// storage 1, so the second backup takes it with " (2)", the third with " (3)", before an archive's
// extension; a split archive's volumes follow the name. Every backup stays.
TEST_F(StorageSafetyTest, NameTakenInTheSameMinuteGetsANumber)
{
    struct Case {
        const char* name;
        QVariantMap columns;
    };
    const Case cases[] = {
        {"copy", {}},
        {"archive", {{QStringLiteral("DoArchive"), true}}},
        {"split archive",
         {{QStringLiteral("DoArchive"), true},
          {QStringLiteral("ZIPSplit"), true},
          {QStringLiteral("ZIPVolumeSize"), 1},
          {QStringLiteral("ZIPcompressionLevel"), 0}}},
    };
    // Incompressible data over one volume.
    QByteArray noise(1536 * 1024, Qt::Uninitialized);
    for (char& c : noise)
        c = char(QRandomGenerator::global()->generate());
    dir.write(QStringLiteral("src/noise.bin"), noise);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString storage = dir.file(QStringLiteral("storage ") + QLatin1String(c.name));
        QVariantMap columns = c.columns;
        columns.insert(QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]"));
        columns.insert(QStringLiteral("QuotaFull"), 5);
        const int task = addTask({storage}, columns);
        // The three runs fit in one minute.
        while (QTime::currentTime().second() > 40)
            QThread::msleep(200);
        for (int i = 0; i < 3; ++i) {
            dir.write(QStringLiteral("src/run.txt"), QByteArray::number(++runs));
            RunSteps steps = makeRunSteps();
            steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
            const RunOutcome out = runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
            ASSERT_TRUE(ok(out)) << out.text().toStdString();
        }
        const QStringList made = rows(task);
        ASSERT_EQ(made.size(), 3) << made.join(u'\n').toStdString();
        const QString first = made[0].section(u':', 1);
        const bool archive = first.endsWith(QStringLiteral(".zip"));
        const QString base = archive ? first.chopped(4) : first;
        const QString ext = archive ? QStringLiteral(".zip") : QString();
        EXPECT_EQ(made[1].section(u':', 1), base + QStringLiteral(" (2)") + ext);
        EXPECT_EQ(made[2].section(u':', 1), base + QStringLiteral(" (3)") + ext);
        const QStringList top = QDir(storage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        const QString name = QFileInfo(base).fileName();
        QStringList expected;
        for (const QString& suffix : {QString(), QStringLiteral(" (2)"), QStringLiteral(" (3)")}) {
            if (c.columns.contains(QStringLiteral("ZIPSplit")))
                expected << name + suffix + QStringLiteral(".z01");
            expected << name + suffix + ext;
        }
        expected.sort();
        EXPECT_EQ(top, expected);
    }
}

// A fixed name with QuotaFull 1: each run replaces the one backup. It is built under its work
// name, the old one goes, and only then does the new one take the name; a build that fails keeps
// the old one.
TEST_F(StorageSafetyTest, FixedNameReplacesTheOneBackup)
{
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "folder copy");
        const QString storage = dir.file(archive ? QStringLiteral("zips") : QStringLiteral("folders"));
        const QString name = archive ? QStringLiteral("same.zip") : QStringLiteral("same");
        const int task = addTask({storage}, {{QStringLiteral("TemplateNaming"), QStringLiteral("same")},
                                             {QStringLiteral("DoArchive"), archive}});
        ASSERT_TRUE(ok(run(task)));
        dir.write(QStringLiteral("src/a.txt"), "second\n");
        const RunOutcome replaced = run(task);
        EXPECT_TRUE(ok(replaced)) << replaced.text().toStdString();
        EXPECT_TRUE(replaced.has(head(QStringLiteral("[696]"))));
        EXPECT_EQ(rows(task), QStringList{QStringLiteral("1:") + storage + u'/' + name});
        QStringList top = QDir(storage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        EXPECT_EQ(top, QStringList{name});
        if (!archive) {
            EXPECT_EQ(readAll(storage + QStringLiteral("/same/a.txt")), "second\n");
        }

        if (archive) {
            data.setColumns(task, {{QStringLiteral("ZIPEncryptMethod"), 1}, {QStringLiteral("ZIPpassword"), QStringLiteral("%%%")}});
            const QStringList before = rows(task);
            const RunOutcome failed = run(task);
            EXPECT_EQ(failed.status.toInt(), 2);
            EXPECT_EQ(rows(task), before);
            EXPECT_EQ(QDir(storage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{name});
        }
    }
}

// Storage 1 has no room for the new backup next to the old one: the quota goes first, and says
// why. A build that then fails leaves no backup: that is the price of a disk too small for two.
TEST_F(StorageSafetyTest, QuotaGoesFirstWithoutRoom)
{
    REQUIRE_PRIVATE_MOUNTS();
    QByteArray noise(700 * 1024, 0);
    QRandomGenerator generator(3);
    for (char& c : noise)
        c = char(generator.generate());
    dir.write(QStringLiteral("src/big.bin"), noise);
    const QString disk = mountTmpfs(QStringLiteral("disk"), QStringLiteral("size=1m"));
    const int task = addTask({disk}, {{QStringLiteral("DoArchive"), true}});
    ASSERT_TRUE(ok(run(task)));
    const RunOutcome out = run(task);
    EXPECT_TRUE(ok(out)) << out.text().toStdString();
    expectInOrder(out, {tr(QStringLiteral("[1752]")), head(QStringLiteral("[696]")), head(QStringLiteral("[794]"))});
    EXPECT_EQ(rows(task).size(), 1);

    data.setColumns(task, {{QStringLiteral("ZIPEncryptMethod"), 0}, {QStringLiteral("ZIPpassword"), QStringLiteral("%%%")}});
    const RunOutcome failed = run(task);
    EXPECT_EQ(failed.status.toInt(), 2);
    expectInOrder(failed, {tr(QStringLiteral("[1752]")), head(QStringLiteral("[696]")), tr(QStringLiteral("[150]"))});
    EXPECT_EQ(rows(task), QStringList());
    EXPECT_EQ(listing(disk), QStringList());
}

// A later storage that fills up part of the way is not recorded and keeps no half backup.
TEST_F(StorageSafetyTest, LaterStorageThatFillsUpIsNotRecorded)
{
    REQUIRE_PRIVATE_MOUNTS();
    for (int i = 0; i < 20; ++i)
        dir.write(QStringLiteral("src/many/f%1.txt").arg(i), "x");
    const QString local = dir.file(QStringLiteral("local"));
    const QString small = mountTmpfs(QStringLiteral("small"), QStringLiteral("nr_inodes=12"));
    const int task = addTask({local, small});
    const RunOutcome out = run(task);
    EXPECT_TRUE(out.has(QStringLiteral("Error: ") + tr(QStringLiteral("[1753]"))
                                                        .replace(QStringLiteral("%s"), rows(task).value(0).mid(2).replace(local, small))))
        << out.text().toStdString();
    const QStringList recorded = rows(task);
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].count(u';'), 0);
    EXPECT_TRUE(recorded[0].startsWith(QStringLiteral("1:") + local));
    EXPECT_EQ(listing(small), QStringList());
}

// What killed runs or deletions of the task left (marked as its work) goes at the start of its
// next run. Folders with such names that the task did not make stay with everything in them: the
// user's and an older version's are named in the log once (again only when that list changes),
// another task's are passed by in silence.
TEST_F(StorageSafetyTest, LeftoversOfKilledRunsGo)
{
    const QString storage = dir.file(QStringLiteral("storage"));
    const int task = addTask({storage});
    const QStringList ours{QStringLiteral("2026-01-01 10-00-00.part"), QStringLiteral("2025-12-31 09-00-00.deleting")};
    dir.write(QStringLiteral("storage/2026-01-01 10-00-00.part/a.txt"), "half");
    dir.write(QStringLiteral("storage/2025-12-31 09-00-00.deleting/sub/b.txt"), "half");
    for (const QString& name : ours)
        ASSERT_TRUE(markWorkFolder(storage + u'/' + name, task));
    QStringList users{QStringLiteral("Old photos.deleting"), QStringLiteral("Thesis.part")};
    dir.write(QStringLiteral("storage/Thesis.part/chapter1.txt"), "chapter 1");
    dir.write(QStringLiteral("storage/Old photos.deleting/2001/beach.jpg"), "beach");
    const QString others = storage + QStringLiteral("/2026-02-02 10-00-00.part");
    dir.write(QStringLiteral("storage/2026-02-02 10-00-00.part/c.txt"), "another task's work");
    ASSERT_TRUE(markWorkFolder(others, task + 1));
    dir.write(QStringLiteral("storage/notes.part"), "a file of the user");

    const auto listed = [&](const RunOutcome& out, const QString& name) {
        return out.has(tr(QStringLiteral("[2171]")).replace(QStringLiteral("%s"), storage + u'/' + name));
    };
    const RunOutcome first = run(task);
    EXPECT_TRUE(ok(first)) << first.text().toStdString();
    for (const QString& name : ours) {
        EXPECT_TRUE(first.has(tr(QStringLiteral("[1754]")).replace(QStringLiteral("%s"), storage + u'/' + name)));
        EXPECT_FALSE(QFileInfo::exists(storage + u'/' + name));
    }
    for (const QString& name : users)
        EXPECT_TRUE(listed(first, name)) << name.toStdString();
    EXPECT_FALSE(first.text().contains(others));
    EXPECT_EQ(readAll(storage + QStringLiteral("/Thesis.part/chapter1.txt")), "chapter 1");
    EXPECT_EQ(readAll(storage + QStringLiteral("/Old photos.deleting/2001/beach.jpg")), "beach");
    EXPECT_EQ(readAll(storage + QStringLiteral("/2026-02-02 10-00-00.part/c.txt")), "another task's work");
    EXPECT_TRUE(QFileInfo::exists(storage + QStringLiteral("/notes.part")));

    dir.write(QStringLiteral("src/a.txt"), "second\n");
    const RunOutcome second = run(task);
    EXPECT_TRUE(ok(second)) << second.text().toStdString();
    for (const QString& name : users)
        EXPECT_FALSE(listed(second, name)) << name.toStdString();

    dir.write(QStringLiteral("storage/Draft.part/notes.txt"), "draft");
    users << QStringLiteral("Draft.part");
    dir.write(QStringLiteral("src/a.txt"), "third\n");
    const RunOutcome third = run(task);
    for (const QString& name : users)
        EXPECT_TRUE(listed(third, name)) << name.toStdString();
    for (const QString& name : users)
        EXPECT_TRUE(QFileInfo(storage + u'/' + name).isDir()) << name.toStdString();
}

// An encryption method with an empty password makes an archive without a password, and the row
// says so.
TEST_F(StorageSafetyTest, EmptyPasswordMeansNoEncryption)
{
    const QString storage = dir.file(QStringLiteral("storage"));
    const int task = addTask({storage}, {{QStringLiteral("DoArchive"), true},
                                         {QStringLiteral("ZIPEncryptMethod"), 3},
                                         {QStringLiteral("ZIPpassword"), QString()}});
    const RunOutcome out = run(task);
    ASSERT_TRUE(ok(out)) << out.text().toStdString();
    EXPECT_TRUE(data.value(QStringLiteral("SELECT ZIPpassword FROM Backups WHERE task_id=?"), {task}).isNull());
    EXPECT_TRUE(data.value(QStringLiteral("SELECT ZIPEncryptMethod FROM Backups WHERE task_id=?"), {task}).isNull());
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), rows(task).value(0).mid(2)});
    unzip.closeWriteChannel();
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
}

// A source folder that is suddenly empty (its disk or share gone, the mount point left) while the
// task's full backups hold files of it is unavailable: no backup made of such folders alone is
// recorded, and no old full backup is removed while one of its folders is so, QuotaFull 1 or not.
TEST_F(StorageSafetyTest, EmptiedSourceNeverReplacesTheOneBackup)
{
    ASSERT_FALSE(tr(QStringLiteral("[2141]")).isEmpty());
    struct Case {
        const char* name;
        bool withSecondSource; // src, which every run changes, is a source too
        bool ownName;          // the emptied folder is kept with its own name (recorded even empty)
    } cases[] = {
        {"the only source, kept with its own name", false, true},
        {"one of two sources", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString disk = dir.file(QStringLiteral("disk%1").arg(++n));
        const QString storage = dir.file(QStringLiteral("storage%1").arg(n));
        dir.write(QStringLiteral("disk%1/photos/p1.jpg").arg(n), "p1");
        dir.write(QStringLiteral("disk%1/photos/p2.jpg").arg(n), "p2");
        dir.write(QStringLiteral("disk%1/notes.txt").arg(n), "n");
        TMassSourceData sources;
        for (const QString& path : c.withSecondSource ? QStringList{source, disk} : QStringList{disk}) {
            TSourceData s;
            s.fullpath = path;
            s.objectType = 1;
            s.masks = QStringLiteral("*.*");
            s.NeedCreateThisFolder = c.ownName;
            sources << s;
        }
        const int task = addTask({storage}, {{QStringLiteral("SourceData"), PackSourceData(LocalSources, QString(), sources)}});
        const RunOutcome first = run(task);
        ASSERT_TRUE(ok(first)) << first.text().toStdString();
        const QStringList before = rows(task);
        ASSERT_EQ(before.size(), 1);
        const QString oldBackup = before[0].mid(2);
        const QStringList oldFiles = listing(oldBackup);

        // The disk is gone: its mount point is an empty folder.
        QDir(disk).removeRecursively();
        QDir().mkpath(disk);
        const RunOutcome out = run(task);
        EXPECT_TRUE(out.has(QStringLiteral("Warning: ") + tr(QStringLiteral("[2141]")).replace(QStringLiteral("%s"), disk)))
            << out.text().toStdString();
        EXPECT_EQ(listing(oldBackup), oldFiles);
        const QStringList after = rows(task);
        if (c.withSecondSource) {
            // The other source is backed up; the old backup stays beside it.
            EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
            EXPECT_TRUE(out.has(tr(QStringLiteral("[2143]"))));
            EXPECT_FALSE(out.has(head(QStringLiteral("[696]"))));
            ASSERT_EQ(after.size(), 2);
            EXPECT_EQ(after[0], before[0]);

            // Emptied on purpose, as the user confirmed: the next run takes it so, and the quota
            // applies again.
            storeConfirmedEmptySources(data.db(), task, {disk});
            const RunOutcome confirmed = run(task);
            EXPECT_TRUE(ok(confirmed)) << confirmed.text().toStdString();
            EXPECT_TRUE(confirmed.has(tr(QStringLiteral("[2146]")).replace(QStringLiteral("%s"), disk)));
            EXPECT_EQ(rows(task).size(), 1);
            EXPECT_FALSE(QFileInfo::exists(oldBackup));
            EXPECT_TRUE(data.value(QStringLiteral("SELECT ConfirmedEmptySources FROM Tasks WHERE id=?"), {task}).isNull());
        } else {
            EXPECT_EQ(out.status.toInt(), 2);
            EXPECT_TRUE(out.has(QStringLiteral("Error: ") + tr(QStringLiteral("[2142]"))));
            EXPECT_EQ(after, before);
        }
    }
}

// A differential backup made while one source is an empty mount point records none of that
// source's files as deleted: their state is unknown, and the backup's state still holds them.
TEST_F(StorageSafetyTest, EmptiedSourceIsNotRecordedAsDeleted)
{
    const QString disk = dir.file(QStringLiteral("disk"));
    dir.write(QStringLiteral("disk/photos/p1.jpg"), "p1");
    dir.write(QStringLiteral("disk/notes.txt"), "n");
    dir.write(QStringLiteral("src/gone.txt"), "g");
    TMassSourceData sources;
    for (const QString& path : {source, disk}) {
        TSourceData s;
        s.fullpath = path;
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        sources << s;
    }
    const int task = addTask({dir.file(QStringLiteral("storage"))},
                             {{QStringLiteral("BackupType"), 2},
                              {QStringLiteral("QuotaSmall"), 5},
                              {QStringLiteral("SourceData"), PackSourceData(LocalSources, QString(), sources)}});
    const RunOutcome full = run(task);
    ASSERT_TRUE(ok(full)) << full.text().toStdString();

    QDir(disk).removeRecursively();
    QDir().mkpath(disk);
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("src/gone.txt"))));
    const RunOutcome diff = run(task);
    EXPECT_TRUE(diff.has(QStringLiteral("Warning: ") + tr(QStringLiteral("[2141]")).replace(QStringLiteral("%s"), disk)))
        << diff.text().toStdString();
    EXPECT_EQ(ParseDeletedList(Decompress(
                  data.value(QStringLiteral("SELECT DeletedList FROM Backups WHERE task_id=? AND ThisBackupType=2"), {task})
                      .toByteArray())),
              QStringList{dir.file(QStringLiteral("src/gone.txt"))})
        << rows(task).join(u' ').toStdString() << diff.text().toStdString();
}

} // namespace
} // namespace tb::test
