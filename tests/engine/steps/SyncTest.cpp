// Synchronisation tasks: whole runs over real folder trees, and the change analysis on its own.
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/StatusChannel.h"
#include "engine/steps/SourceRoots.h"
#include "engine/steps/Sync.h"
#include "engine/steps/TaskSteps.h"
#include "storage/transfer/TransferChannel.h"
#include "tests/engine/RunFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tb::test {
namespace {

// Every object below `root`: folders as "dir", files and links with size, time and content.
QMap<QString, QString> treeOf(const QString& root)
{
    // Keyed by path relative to `root`. QMap keeps its keys sorted, so two trees compare equal
    // regardless of listing order, and `keys()` comes out in a fixed order.
    QMap<QString, QString> tree;
    // Hidden and System are included so dot-files (such as `.hidden` and the `.tb-*.tmp`
    // leftovers) and dangling links are listed too. Without FollowSymlinks, the walk does not
    // descend through a link to a folder.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // Strips `root` and the slash after it, e.g. root "/x/src" and entry "/x/src/sub/a" give
        // "sub/a". This relies on entries starting with `root` spelled exactly as it was passed
        // in.
        const QString relative = info.filePath().mid(root.size() + 1);
        // A link to a folder falls through to the file branch, so it never compares equal to a
        // real folder of the same name.
        if (info.isDir() && !info.isSymLink()) {
            tree.insert(relative, QStringLiteral("dir"));
            continue;
        }
        // Size, modification time in milliseconds and SHA-1 of the content. Two trees are equal
        // only if every object matches in all three.
        tree.insert(relative, QStringLiteral("%1 %2 %3")
                                  .arg(info.size())
                                  .arg(info.lastModified().toMSecsSinceEpoch())
                                  .arg(QString::fromLatin1(
                                      QCryptographicHash::hash(readAll(info.filePath()), QCryptographicHash::Sha1)
                                          .toHex())));
    }
    return tree;
}

void setModified(const QString& path, const QDateTime& moment)
{
    // A failed ASSERT here ends only this helper; the calling test goes on, but the failure is
    // still recorded.
    ASSERT_TRUE(setModifiedTime(path, moment)) << path.toStdString();
}

QDateTime modifiedOf(const QString& path)
{
    return QFileInfo(path).lastModified();
}

// A log line with a padded label: the user's language pads to `width`.
QString padded(const QString& label, int width, const QString& value)
{
    // leftJustified pads the translated label with spaces up to `width` and never cuts a longer
    // one, e.g. a 9-character label at width 11 gets 2 spaces before the value "2".
    return tr(label).leftJustified(width) + value;
}

class SyncTest : public RunFixture {
protected:
    void SetUp() override
    {
        // Each test gets its own `src` folder and a `mirror` path below the fixture's temporary
        // folder; tests may reassign both members before adding a task.
        source = dir.file(QStringLiteral("src"));
        target = dir.file(QStringLiteral("mirror"));
        // Only the source is created. The target is left missing, so a first run has to create it,
        // and the first test checks the [457] message for exactly that case.
        QDir().mkpath(source);
    }

    // `ownName` sets NeedCreateThisFolder. The tests that pass true expect the folder's own name
    // as the first level below the target, e.g. "mirror/src/a.txt" instead of "mirror/a.txt".
    static TSourceData folderSource(const QString& path, bool ownName = false)
    {
        TSourceData s;
        s.fullpath = path;
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        s.NeedCreateThisFolder = ownName;
        return s;
    }

    // Builds the task columns: a single folder source of `source` when `sources` is empty, the
    // storage path as `target`, and empty folders enabled. The log's ThisBackupType later echoes
    // the BackupType value 4.
    int addSyncTask(const QVariantMap& extra = {}, const TMassSourceData& sources = {})
    {
        TStoragePath storage;
        storage.fullpath = target;
        QVariantMap columns{{QStringLiteral("BackupType"), 4},
                            {QStringLiteral("SourceData"),
                             PackSourceData(LocalSources, QString(), sources.isEmpty() ? TMassSourceData{folderSource(source)} : sources)},
                            {QStringLiteral("StoragePaths"), PackStoragePathsText({storage})},
                            {QStringLiteral("isEmptyFoldersEnabled"), true}};
        // Extra columns are inserted after the defaults, so a key present in both replaces the
        // default, as the refusal test does with StoragePaths.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            columns.insert(it.key(), it.value());
        return data.addTask(QStringLiteral("Mirror"), -1, 1, columns);
    }

    RunOutcome sync(int task)
    {
        // Notifications are replaced by a no-op, so a run only writes its log and database rows.
        RunSteps steps = makeRunSteps();
        steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
        return runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
    }

    TMassSourceFile result(const RunOutcome& out)
    {
        // The result list is stored compressed in the Log row of this run. A run with nothing to
        // do stores none, which gives an empty list here.
        const QByteArray packed = data.value(QStringLiteral("SELECT SynchResult FROM Log WHERE id=?"), {out.logId}).toByteArray();
        return packed.isEmpty() ? TMassSourceFile() : ParseSynchResult(Decompress(packed));
    }

    TMassSyncSourceFile remembered(int task)
    {
        // The remembered list lives in the task's row and is carried from one run to the next. It
        // is what later runs compare source files against.
        const QByteArray packed =
            data.value(QStringLiteral("SELECT PrevSyncSourceFiles FROM Tasks WHERE id=?"), {task}).toByteArray();
        return packed.isEmpty() ? TMassSyncSourceFile() : ParseSyncSourceFiles(Decompress(packed));
    }

    // "action relative-path stored" of every result record, in list order.
    QStringList resultRows(const RunOutcome& out)
    {
        // Relative paths use '|' between levels, and folders end in '|', e.g. "1 empty| 1" for an
        // added, stored empty folder.
        QStringList rows;
        for (const TSourceFile& r : result(out))
            rows << QStringLiteral("%1 %2 %3").arg(r.syncAction).arg(r.relativePath()).arg(r.stored ? 1 : 0);
        return rows;
    }

    // Source folder the default task synchronises; reassigned by tests that need a deep or
    // per-case folder.
    QString source;
    // Target folder of the task; reassigned by tests that need an overly long path or a per-case
    // mirror.
    QString target;
};

TEST_F(SyncTest, FirstRunFillsAMissingTargetWithEverything)
{
    // Four objects to add: a plain file, a dot-file, a 70000-byte file two levels down and an
    // empty folder. The folders `sub` and `sub/deep` hold a file, so they are not counted on their
    // own.
    dir.write(QStringLiteral("src/a.txt"), "alpha");
    dir.write(QStringLiteral("src/.hidden"), "h");
    dir.write(QStringLiteral("src/sub/deep/c.bin"), QByteArray(70000, 'c'));
    QDir().mkpath(source + QStringLiteral("/empty"));
    // The milliseconds (890) make the tree comparison below show that the copy keeps the time to
    // the millisecond.
    setModified(source + QStringLiteral("/a.txt"), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 890)));
    const int task =
        addSyncTask({{QStringLiteral("isDetailedReport"), true}, {QStringLiteral("DetailedLanguage"), 1}});

    const RunOutcome out = sync(task);
    // 1 is a run without errors. In the later tests, 3 is a run that finished with errors and 2 a
    // run that failed or was refused.
    ASSERT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    EXPECT_TRUE(out.has(tr(QStringLiteral("[457]Конечной папки не существует. Указанная папка будет создана и "
                                          "произведена полная синхронизация исходных данных в созданную папку."))));
    // The same tree with the same times (to the millisecond) and contents.
    EXPECT_EQ(treeOf(target), treeOf(source));
    EXPECT_TRUE(out.has(padded(QStringLiteral("[700]Файлов для добавления:"), 23, QStringLiteral(" 4"))));
    EXPECT_TRUE(out.has(padded(QStringLiteral("[92]Добавлено"), 11, QStringLiteral("4"))));
    // Action 1 (add) and stored for each object, in sorted path order, so ".hidden" comes before
    // "a.txt".
    EXPECT_EQ(resultRows(out), (QStringList{QStringLiteral("1 .hidden 1"), QStringLiteral("1 a.txt 1"),
                                            QStringLiteral("1 empty| 1"), QStringLiteral("1 sub|deep|c.bin 1")}));
    // The Log row records the task's BackupType, which is 4, for a run that did work.
    EXPECT_EQ(data.value(QStringLiteral("SELECT ThisBackupType FROM Log WHERE id=?"), {out.logId}).toInt(), 4);
    // The instruction to show the result tab names this task and this run's log row.
    EXPECT_TRUE(readInstructions().join(u'\n').contains(QStringLiteral("1:ShowTabSynchResult:task_id=%1#log_id=%2#")
                                                            .arg(task)
                                                            .arg(out.logId)));
    // The remembered list holds the same four objects as the result: the files and the empty
    // folder.
    EXPECT_EQ(remembered(task).size(), 4);
    EXPECT_TRUE(out.english.join(u'\n').contains(QStringLiteral("Files to add:        4")));
}

TEST_F(SyncTest, LaterRunsUpdateChangedFilesAndRemoveWhatTheSourcesLost)
{
    const QDateTime before(QDate(2022, 1, 1), QTime(10, 0));
    for (const char* name : {"a.txt", "same.txt", "keep/x.txt", "gone/deeper/y.txt", "gone/z.txt", "emptied/w.txt"})
        dir.write(QStringLiteral("src/") + QLatin1String(name), "1234");
    QDir().mkpath(source + QStringLiteral("/empty"));
    // Pins the time of a.txt and same.txt so the test controls their time exactly.
    for (const char* name : {"a.txt", "same.txt"})
        setModified(source + u'/' + QLatin1String(name), before);
    const int task = addSyncTask();
    // The first run fills the mirror and the remembered list.
    ASSERT_EQ(sync(task).status.toInt(), 1);

    // Same size, new time: updated although the target copy is newer still.
    dir.write(QStringLiteral("src/a.txt"), "abcd");
    // The source time moves 1 hour past the remembered time, so the file counts as changed. The
    // target copy is set 2 hours later still, and the copy is updated all the same.
    setModified(source + QStringLiteral("/a.txt"), before.addSecs(3600));
    setModified(target + QStringLiteral("/a.txt"), before.addSecs(7200));
    // Same size and time: not looked at.
    dir.write(QStringLiteral("src/same.txt"), "wxyz");
    // New content with the old size and time: the file is not compared by content, so the target
    // keeps "1234" (checked below).
    setModified(source + QStringLiteral("/same.txt"), before);
    // A read-only target file is replaced, and a name linked elsewhere too is never written through.
    dir.write(QStringLiteral("src/keep/x.txt"), "longer now");
    // The target copy becomes read-only while its source grows from 4 to 10 bytes.
    QFile::setPermissions(target + QStringLiteral("/keep/x.txt"), QFileDevice::ReadOwner);
    // A hard link gives the target copy a second name outside the mirror. Replacing the name
    // rather than writing into the file leaves elsewhere.txt holding the old "1234" (checked
    // below).
    ASSERT_EQ(::link(QFile::encodeName(target + QStringLiteral("/keep/x.txt")).constData(),
                     QFile::encodeName(dir.file(QStringLiteral("elsewhere.txt"))).constData()),
              0);
    // Two files and their folders vanish from the source. Removing w.txt leaves `emptied` as an
    // empty folder, which the mirror keeps.
    QDir(source + QStringLiteral("/gone")).removeRecursively();
    QFile::remove(source + QStringLiteral("/emptied/w.txt"));

    const RunOutcome out = sync(task);
    ASSERT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    QMap<QString, QString> expected = treeOf(source);
    // same.txt is expected to keep its target state, since it was not copied.
    expected[QStringLiteral("same.txt")] = treeOf(target).value(QStringLiteral("same.txt"));
    EXPECT_EQ(treeOf(target), expected);
    EXPECT_EQ(readAll(target + QStringLiteral("/same.txt")), "1234");
    // The replacement is a new file, so the read-only mode of the old copy does not carry over.
    EXPECT_TRUE(QFile::permissions(target + QStringLiteral("/keep/x.txt")) & QFileDevice::WriteOwner);
    EXPECT_EQ(readAll(dir.file(QStringLiteral("elsewhere.txt"))), "1234");
    // Updates (2) come before deletes (3). The deleted folder `gone` shows up only through its
    // files, not as a record of its own.
    EXPECT_EQ(resultRows(out), (QStringList{QStringLiteral("2 a.txt 1"), QStringLiteral("2 keep|x.txt 1"),
                                            QStringLiteral("3 emptied|w.txt 1"), QStringLiteral("3 gone|deeper|y.txt 1"),
                                            QStringLiteral("3 gone|z.txt 1")}));
    EXPECT_TRUE(out.has(padded(QStringLiteral("[325]Обновлено"), 11, QStringLiteral("2"))));
    EXPECT_TRUE(out.has(padded(QStringLiteral("[328]Удалено"), 11, QStringLiteral("3"))));

    // Nothing changed since: nothing to do, and no result list.
    const RunOutcome quiet = sync(task);
    EXPECT_EQ(quiet.status.toInt(), 1) << quiet.text().toStdString();
    EXPECT_TRUE(quiet.has(tr(QStringLiteral("[710]Изменений не найдено."))));
    EXPECT_TRUE(result(quiet).isEmpty());
    // A run with nothing to do leaves ThisBackupType null in its Log row.
    EXPECT_TRUE(data.value(QStringLiteral("SELECT ThisBackupType FROM Log WHERE id=?"), {quiet.logId}).isNull());
}

// A link inside the target that stands where a folder or file of the sources belongs is removed
// as a link, never followed: what it leads to stays as it was, and a real folder or file of the
// sources takes its place.
struct LinkInTarget {
    // Suffix of the test name.
    const char* name;
    const char* link;   // below the target, leading to the folder "outside"
    const char* leadsTo; // below "outside"
};

// Runs the link test once for each LinkInTarget value, with the whole SyncTest fixture.
class SyncLinkTest : public SyncTest, public ::testing::WithParamInterface<LinkInTarget> {};

TEST_P(SyncLinkTest, IsReplacedNeverWrittenThrough)
{
    const LinkInTarget& c = GetParam();
    // The sources hold "report.txt" under docs and "notes.txt" at the top. These are the same
    // names as the user's files in "outside", so writing through the link would overwrite those.
    dir.write(QStringLiteral("src/docs/report.txt"), "the sources' report");
    dir.write(QStringLiteral("src/docs/deep/b.txt"), "b");
    dir.write(QStringLiteral("src/notes.txt"), "the sources' notes");
    const QString outside = dir.file(QStringLiteral("outside"));
    dir.write(QStringLiteral("outside/report.txt"), "the user's own report");
    dir.write(QStringLiteral("outside/notes.txt"), "the user's own notes");
    QDir().mkpath(target);
    // Symbolic link from inside the target to "outside" or a file in it. An empty `leadsTo` yields
    // "outside/", i.e. the folder itself.
    ASSERT_TRUE(QFile::link(outside + u'/' + QLatin1String(c.leadsTo), target + u'/' + QLatin1String(c.link)));
    // Snapshot of the link's destination. It must be identical after the run.
    const QMap<QString, QString> before = treeOf(outside);

    const int task = addSyncTask();
    const RunOutcome out = sync(task);
    EXPECT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    EXPECT_EQ(treeOf(outside), before) << out.text().toStdString();
    // The link's place now holds a real folder or file, checked without following it.
    EXPECT_FALSE(QFileInfo(target + u'/' + QLatin1String(c.link)).isSymLink());
    EXPECT_EQ(treeOf(target), treeOf(source)) << out.text().toStdString();
}

// The `name` field becomes the suffix of each generated test name.
INSTANTIATE_TEST_SUITE_P(Places, SyncLinkTest,
                         ::testing::Values(LinkInTarget{"FolderOfTheSources", "docs", ""},
                                           LinkInTarget{"FileOfTheSources", "notes.txt", "notes.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, DeletionIsOptionalAndNeverRemovesTheTarget)
{
    dir.write(QStringLiteral("src/old/a.txt"), "a");
    dir.write(QStringLiteral("src/b.txt"), "b");
    // Deletion is off from the first run on.
    const int task = addSyncTask({{QStringLiteral("DoNotDeleteSyncFiles"), true}});
    ASSERT_EQ(sync(task).status.toInt(), 1);
    QDir(source + QStringLiteral("/old")).removeRecursively();
    QFile::remove(source + QStringLiteral("/b.txt"));
    // After the first run the sources lose a folder and a file and gain new.txt.
    dir.write(QStringLiteral("src/new.txt"), "n");

    const RunOutcome kept = sync(task);
    ASSERT_EQ(kept.status.toInt(), 1) << kept.text().toStdString();
    // With deletion off, the line for files to delete shows the translated [245] label in
    // parentheses instead of a count.
    EXPECT_TRUE(kept.has(padded(QStringLiteral("[429]Файлов для удаления:"), 23,
                                u" ("_s + tr(QStringLiteral("[245]Отключено")) + u')')));
    // Removed objects stay in the mirror and the new file is added.
    EXPECT_EQ(treeOf(target).keys(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("new.txt"),
                                                  QStringLiteral("old"), QStringLiteral("old/a.txt")}));

    // With deletion on and the sources emptied (as the user confirmed), the target folder is all
    // that stays.
    QFile::remove(source + QStringLiteral("/new.txt"));
    // Deletion is switched on for the run that follows.
    data.setColumns(task, {{QStringLiteral("DoNotDeleteSyncFiles"), false}});
    // Without this confirmation an emptied source would be protected (see
    // AConfirmedEmptySourceIsTakenAsItIsForOneRun), and nothing would be deleted.
    storeConfirmedEmptySources(data.db(), task, {source});
    const RunOutcome emptied = sync(task);
    ASSERT_EQ(emptied.status.toInt(), 1) << emptied.text().toStdString();
    EXPECT_TRUE(QFileInfo(target).isDir());
    // Every object below the target was deleted, but the target folder itself remains.
    EXPECT_TRUE(treeOf(target).isEmpty());
}

// A run killed while it wrote leaves a file under construction beside its place: the next run
// removes it before the work, also where deletion is off, and never takes it for an object of the
// target. A user's files that only look alike stay.
TEST_F(SyncTest, FilesAKilledRunLeftUnfinishedGoBeforeTheWork)
{
    dir.write(QStringLiteral("src/sub/a.txt"), "a");
    // Deletion is off, so the leftovers must be removed by a rule other than deletion.
    const int task = addSyncTask({{QStringLiteral("DoNotDeleteSyncFiles"), true}});
    ASSERT_EQ(sync(task).status.toInt(), 1);
    // Leftovers have the form ".tb-<number>-<number>.tmp", at the top and in a subfolder.
    dir.write(QStringLiteral("mirror/.tb-4242-7.tmp"), "half of something");
    dir.write(QStringLiteral("mirror/sub/.tb-4242-8.tmp"), "half of a.txt");
    // Names that differ from that form (no numbers, or an extra ".bak") belong to the user and
    // must survive.
    dir.write(QStringLiteral("mirror/.tb-notes.tmp"), "the user's");
    dir.write(QStringLiteral("mirror/sub/.tb-1-2.tmp.bak"), "the user's too");
    // The source changes size, so the run also has to write a.txt next to where a leftover lay.
    dir.write(QStringLiteral("src/sub/a.txt"), "a, the version the killed run was writing");

    const RunOutcome out = sync(task);
    ASSERT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    EXPECT_EQ(treeOf(target).keys(),
              (QStringList{QStringLiteral(".tb-notes.tmp"), QStringLiteral("sub"), QStringLiteral("sub/.tb-1-2.tmp.bak"),
                           QStringLiteral("sub/a.txt")}));
    // The leftovers never reach the log, so they were neither reported nor counted as target
    // objects.
    EXPECT_FALSE(out.has(QStringLiteral(".tb-4242-"))) << out.text().toStdString();
}

TEST_F(SyncTest, AFailedUpdateIsTriedAgainOnTheNextRun)
{
    dir.write(QStringLiteral("src/a.txt"), "1111");
    const QDateTime first(QDate(2023, 5, 6), QTime(7, 8, 9));
    setModified(source + QStringLiteral("/a.txt"), first);
    // Deletion is off, so nothing is removed from the target during this test.
    const int task = addSyncTask({{QStringLiteral("DoNotDeleteSyncFiles"), true}});
    ASSERT_EQ(sync(task).status.toInt(), 1);

    // The source changes (same size, new time) while a folder of the same name holds the
    // target's place: no one, root neither, can write the file there.
    dir.write(QStringLiteral("src/a.txt"), "2222");
    setModified(source + QStringLiteral("/a.txt"), first.addDays(1));
    dir.write(QStringLiteral("src/b.txt"), "b");
    QFile::remove(target + QStringLiteral("/a.txt"));
    // A folder named a.txt with a file inside now holds the place of the target file.
    dir.write(QStringLiteral("mirror/a.txt/blocker"), "x");
    const RunOutcome blocked = sync(task);
    // The run finishes with an error (3) instead of failing outright.
    EXPECT_EQ(blocked.status.toInt(), 3) << blocked.text().toStdString();
    EXPECT_TRUE(blocked.has(tr(QStringLiteral("[639]Ошибка копирования файла \"%s\""))
                                .replace(QStringLiteral("%s"), source + QStringLiteral("/a.txt"))));
    // Of the 2 files to add, 1 succeeded, shown as "1", the translated [158] word and "2".
    EXPECT_TRUE(blocked.has(padded(QStringLiteral("[92]Добавлено"), 11, u"1 "_s + tr(QStringLiteral("[158]из")) + u" 2")));
    const TMassSourceFile rows = result(blocked);
    ASSERT_EQ(rows.size(), 2);
    // The blocked a.txt sorts first. Its record is not stored and gives a reason.
    EXPECT_FALSE(rows[0].stored);
    EXPECT_FALSE(rows[0].reason.isEmpty());
    // The file keeps what the last good run remembered of it.
    const TMassSyncSourceFile list = remembered(task);
    // The remembered record of a.txt after the failed run.
    const auto kept = std::find_if(list.cbegin(), list.cend(),
                                   [](const TSyncSourceFile& r) { return r.sourcePath.endsWith(u"/a.txt"); });
    ASSERT_NE(kept, list.cend());
    // The remembered time is still `first`, so the next run again sees a source change against it.
    EXPECT_EQ(fromDayNumber(kept->modified), first);

    // Put right: the old copy is back in its place, and the next run brings it up to date.
    QDir(target + QStringLiteral("/a.txt")).removeRecursively();
    dir.write(QStringLiteral("mirror/a.txt"), "1111");
    setModified(target + QStringLiteral("/a.txt"), first);
    const RunOutcome fixed = sync(task);
    ASSERT_EQ(fixed.status.toInt(), 1) << fixed.text().toStdString();
    EXPECT_EQ(readAll(target + QStringLiteral("/a.txt")), "2222");
    // Content and time now come from the source.
    EXPECT_EQ(modifiedOf(target + QStringLiteral("/a.txt")), first.addDays(1));
}

TEST_F(SyncTest, AMissingSourceObjectDeletesNothingOfItsPlace)
{
    dir.write(QStringLiteral("src/a.txt"), "a");
    // Each source keeps its own name below the target. The mirror already holds a stale file for
    // `src` and a file for "away".
    dir.write(QStringLiteral("mirror/src/stale.txt"), "s");
    dir.write(QStringLiteral("mirror/away/kept.txt"), "k");
    // The second source folder "away" does not exist.
    const int task = addSyncTask({}, {folderSource(source, true), folderSource(dir.file(QStringLiteral("away")), true)});

    const RunOutcome out = sync(task);
    // The missing source makes the run finish with errors (3) rather than succeed.
    EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
    // stale.txt is gone from the scanned source's place, while away/kept.txt stays.
    EXPECT_EQ(treeOf(target).keys(), (QStringList{QStringLiteral("away"), QStringLiteral("away/kept.txt"),
                                                  QStringLiteral("src"), QStringLiteral("src/a.txt")}));
    EXPECT_TRUE(out.has(tr(QStringLiteral("[1932]Часть исходных данных не была просканирована: объекты в \"%s\" "
                                          "из конечной папки не удаляются."))
                            .replace(QStringLiteral("%s"), target + QStringLiteral("/away"))));
}

// Creates `names` as nested folders below `top` through descriptors, so that the whole path may be
// longer than the system lets any single call name.
void makeNested(const QString& top, const QStringList& names)
{
    // Each level is created and opened relative to the descriptor of the level above, so no call
    // is handed more than a single name.
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (const QString& name : names) {
        const QByteArray n = QFile::encodeName(name);
        ASSERT_EQ(::mkdirat(fd, n.constData(), 0755), 0);
        // The parent descriptor is closed once the child is open, so only one folder descriptor
        // stays open at a time.
        const int next = ::openat(fd, n.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    // An empty file in the innermost folder, so the unlisted subfolder is not empty.
    const int file = ::openat(fd, "inside.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);
}

TEST_F(SyncTest, ASubfolderTheScanCannotEnterKeepsItsTargetObjects)
{
    // The source lies deep enough that one of its subfolders has a path over the system's limit:
    // the scan cannot list it, root neither.
    const QString name(200, u'n');
    // Grows in 201-character steps (slash plus 200 n's) until the path holds at least 3000
    // characters. mkpath below still creates it with one call.
    QString deepSource = dir.file(QStringLiteral("s"));
    while (deepSource.size() < 3000)
        deepSource += u'/' + name;
    ASSERT_TRUE(QDir().mkpath(deepSource));
    source = deepSource;
    QFile top(deepSource + QStringLiteral("/ok.txt"));
    ASSERT_TRUE(top.open(QIODevice::WriteOnly));
    top.close();
    QStringList chain{QStringLiteral("far")};
    // "far" plus six 200-character names add over 1200 characters, enough to exceed PATH_MAX, as
    // the next assert checks.
    for (int i = 0; i < 6; ++i)
        chain << name;
    makeNested(deepSource, chain);
    ASSERT_GT(QFile::encodeName(deepSource + u'/' + chain.join(u'/')).size(), PATH_MAX);
    const QString unseen = chain.join(u'/');
    // The target side stays short enough to write normally, so old.txt sits in the unseen folder's
    // place in the mirror.
    dir.write(QStringLiteral("mirror/") + unseen + QStringLiteral("/old.txt"), "o");
    // A stale file at the top of the mirror, which the scanned part of the source does not hold.
    dir.write(QStringLiteral("mirror/stale.txt"), "s");
    const int task = addSyncTask();

    const RunOutcome out = sync(task);
    // The deep source tree is removed with the system's rm right after the run, before any
    // expectation is checked.
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.file(QStringLiteral("s"))});
    EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
    // The place the scan could not enter keeps its target objects.
    EXPECT_TRUE(QFileInfo::exists(target + u'/' + unseen + QStringLiteral("/old.txt")));
    // Deletion still works for the part that was scanned.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/stale.txt")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/ok.txt")));
}

TEST_F(SyncTest, TargetsTooLongForTheSystemAreSkippedAndTriedAgain)
{
    QString deepTarget = dir.file(QStringLiteral("t"));
    // Grows in 101-character steps until the path is at least PATH_MAX - 150 long. Before the last
    // step it was below that, so it ends below PATH_MAX - 49. That leaves room for "/short.txt"
    // (10 characters) but not for the 201 of "/" plus the 200-character name.
    while (deepTarget.size() < PATH_MAX - 150)
        deepTarget += u'/' + QString(100, u't');
    ASSERT_TRUE(QDir().mkpath(deepTarget));
    target = deepTarget;
    dir.write(QStringLiteral("src/short.txt"), "s");
    const QString longName = QString(200, u'l');
    dir.write(QStringLiteral("src/") + longName, "l");
    const int task = addSyncTask();

    const RunOutcome out = sync(task);
    // The name that does not fit is skipped, and the run finishes with errors.
    EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/short.txt")));
    const TMassSourceFile rows = result(out);
    ASSERT_EQ(rows.size(), 2);
    // The long name sorts before "short.txt", so rows[0] is the skipped file.
    EXPECT_FALSE(rows[0].stored);
    // Only the [181] message's text up to its first quote is compared, since the path and limit
    // are filled in after it.
    EXPECT_TRUE(rows[0].reason.startsWith(tr(QStringLiteral("[181]Общая длина пути \"%s\" превышает %d байт."))
                                              .section(u'"', 0, 0)));
    // Not remembered: the next run tries it again.
    const TMassSyncSourceFile next = remembered(task);
    // Only short.txt is remembered, so the skipped file counts as new on the next run.
    ASSERT_EQ(next.size(), 1);
    EXPECT_TRUE(next[0].sourcePath.endsWith(u"/short.txt"));
    QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.file(QStringLiteral("t"))});
}

TEST_F(SyncTest, TargetsThatCannotBeSynchronisedAreRefusedBeforeTheScan)
{
    dir.write(QStringLiteral("src/a.txt"), "a");
    dir.write(QStringLiteral("src/inner/b.txt"), "b");
    // Snapshot of the sources. Every refused run must leave them unchanged.
    const QMap<QString, QString> sources = treeOf(source);
    // The [1930] text up to its first quote, since both places are filled in after it.
    const QString nested = tr(QStringLiteral("[1930]Конечная папка \"%s\" не может находиться внутри исходных данных "
                                             "\"%s\" или содержать их."))
                               .section(u'"', 0, 0);
    // Targets inside the source, equal to it, and containing it; all local storage.
    struct Case {
        const char* name;
        QString target;
        int kind;
        QString error;
    } cases[] = {
        {"inside the source", source + QStringLiteral("/inner/mirror"), LocalStorage, nested},
        {"the source itself", source, LocalStorage, nested},
        {"above the source", dir.path(), LocalStorage, nested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStoragePath storage;
        storage.fullpath = c.target;
        storage.TypePath = quint8(c.kind);
        // The StoragePaths default is replaced with this case's target.
        const int task = addSyncTask({{QStringLiteral("StoragePaths"), PackStoragePathsText({storage})}});
        const RunOutcome out = sync(task);
        // Each case is refused (2) with an error and without starting the scan.
        EXPECT_EQ(out.status.toInt(), 2);
        EXPECT_TRUE(out.has(u"Error: "_s + c.error)) << out.text().toStdString();
        EXPECT_FALSE(out.has(tr(QStringLiteral("[194]Сканирование исходных папок"))));
        EXPECT_EQ(treeOf(source), sources);
        // Refusal creates nothing, not even the target folder inside the source.
        EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("/inner/mirror")));
    }
}

// A source folder that is suddenly empty (a disk or share gone, its mount point left) or missing
// deletes nothing of the mirror while the remembered list knows objects below it: it is
// unavailable, with a warning naming it. A run whose every source is so fails.
TEST_F(SyncTest, AnEmptiedSourceFolderDeletesNothingOfTheMirror)
{
    // The dictionary must have text for [2140], so the warning check below compares against a real
    // message.
    ASSERT_FALSE(tr(QStringLiteral("[2140]")).isEmpty());
    struct Case {
        const char* name;
        bool withSecondSource; // a second source that keeps its objects but loses one
        bool removed;          // the folder itself is gone, not only what it held
        int status;
        bool emptiedWarning;   // a missing folder is told by the scan already
    } cases[] = {
        {"the only source emptied", false, false, 2, true},
        {"one of two sources emptied", true, false, 3, true},
        {"one of two sources missing", true, true, 3, false},
    };
    // Each case uses its own disk<n>, mirror<n> and other<n>, so no case sees another's tree or
    // task.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        source = dir.file(QStringLiteral("disk%1").arg(n));
        target = dir.file(QStringLiteral("mirror%1").arg(n));
        const QString other = dir.file(QStringLiteral("other%1").arg(n));
        // Each file's content is its own name.
        for (const char* name : {"a.txt", "sub/b.txt", "sub/deep/c.txt", "sub/deep/d.txt"})
            dir.write(QStringLiteral("disk%1/").arg(n) + QLatin1String(name), name);
        TMassSourceData sources{folderSource(source, true)};
        if (c.withSecondSource) {
            dir.write(QStringLiteral("other%1/kept.txt").arg(n), "k");
            dir.write(QStringLiteral("other%1/gone.txt").arg(n), "g");
            sources << folderSource(other, true);
        }
        const int task = addSyncTask({}, sources);
        const RunOutcome first = sync(task);
        ASSERT_EQ(first.status.toInt(), 1) << first.text().toStdString();
        const QMap<QString, QString> mirrored = treeOf(target);

        // The source folder is emptied. In the `removed` case it stays missing instead of being
        // recreated empty.
        QDir(source).removeRecursively();
        if (!c.removed)
            QDir().mkpath(source);
        // When there is no second source this removes nothing, so the same step serves every case.
        QFile::remove(other + QStringLiteral("/gone.txt"));
        const RunOutcome out = sync(task);
        EXPECT_EQ(out.status.toInt(), c.status) << out.text().toStdString();
        const QMap<QString, QString> now = treeOf(target);
        const QString place = QStringLiteral("disk%1").arg(n);
        // Every object mirrored for the emptied or missing source keeps its size, time and
        // content.
        for (auto it = mirrored.cbegin(); it != mirrored.cend(); ++it) {
            if (it.key().startsWith(place)) {
                EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
            }
        }
        // The [2140] warning naming the source appears only for an emptied folder. A missing one
        // is reported by the scan instead.
        EXPECT_EQ(out.has(QStringLiteral("Warning: ") + tr(QStringLiteral("[2140]")).replace(QStringLiteral("%s"), source)),
                  c.emptiedWarning)
            << out.text().toStdString();
        if (c.withSecondSource) {
            // The other source is synchronised as ever.
            EXPECT_FALSE(now.contains(QStringLiteral("other%1/gone.txt").arg(n)));
            EXPECT_TRUE(now.contains(QStringLiteral("other%1/kept.txt").arg(n)));
            // The second source's lost file is the only deletion.
            EXPECT_TRUE(out.has(padded(QStringLiteral("[328]Удалено"), 11, QStringLiteral("1"))));
        } else {
            // With the only source emptied, the run fails with the [2142] error and deletes
            // nothing.
            EXPECT_TRUE(out.has(QStringLiteral("Error: ") + tr(QStringLiteral("[2142]")))) << out.text().toStdString();
            EXPECT_FALSE(out.has(tr(QStringLiteral("[328]Удалено"))));
        }
    }
}

// A user who really emptied a source confirms it (in the analysis window): the next run takes the
// folder as it is and deletes its objects from the mirror. The confirmation holds for that run only:
// the folder filled and emptied again is protected again.
TEST_F(SyncTest, AConfirmedEmptySourceIsTakenAsItIsForOneRun)
{
    dir.write(QStringLiteral("src/a.txt"), "a");
    dir.write(QStringLiteral("src/sub/b.txt"), "b");
    const int task = addSyncTask({}, {folderSource(source, true)});
    ASSERT_EQ(sync(task).status.toInt(), 1);
    QDir(source).removeRecursively();
    QDir().mkpath(source);
    // Emptied without confirmation, the source is protected and the run fails (2).
    const RunOutcome kept = sync(task);
    ASSERT_EQ(kept.status.toInt(), 2) << kept.text().toStdString();

    // Confirms the emptied folder for the task.
    storeConfirmedEmptySources(data.db(), task, {source});
    const RunOutcome confirmed = sync(task);
    EXPECT_EQ(confirmed.status.toInt(), 1) << confirmed.text().toStdString();
    EXPECT_TRUE(confirmed.has(tr(QStringLiteral("[2146]")).replace(QStringLiteral("%s"), source)));
    // Only the folder of the source's own name is left in the mirror.
    EXPECT_EQ(treeOf(target).keys(), QStringList{QStringLiteral("src")});
    // The confirmation is cleared by the run that used it.
    EXPECT_TRUE(data.value(QStringLiteral("SELECT ConfirmedEmptySources FROM Tasks WHERE id=?"), {task}).isNull());

    dir.write(QStringLiteral("src/c.txt"), "c");
    // The source is filled again and mirrored before being emptied once more.
    ASSERT_EQ(sync(task).status.toInt(), 1);
    QFile::remove(source + QStringLiteral("/c.txt"));
    const RunOutcome again = sync(task);
    // The old confirmation is gone, so the emptied folder is protected again and c.txt stays in
    // the mirror.
    EXPECT_EQ(again.status.toInt(), 2) << again.text().toStdString();
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/src/c.txt")));
}

// Sources on the desktop's disks (/media, /run/media/<user>): a source below such a place that no
// mount of the mount table holds is unavailable, whether or not any table names the place; one
// that a mount holds is taken. The mount table here is a fixture's.
TEST(SourceRoots, ASourceBelowADesktopDiskThatIsNotMountedIsUnavailable)
{
    // Loads the dictionary so that `tr` gives the same texts the code logs, outside any fixture.
    loadDictionary();
    TempDir root;
    // A fake root holding a user entry and a mount table with the root and only /media/anna/Disk
    // mounted.
    root.write(QStringLiteral("etc/passwd"), "anna:x:1000:1000:Anna:/home/anna:/bin/bash\n");
    root.write(QStringLiteral("proc/self/mountinfo"), "28 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                                                      "40 28 8:17 / /media/anna/Disk rw - ext4 /dev/sdb1 rw\n");
    // The mount table is read below the fake root instead of the real system.
    const MountTableSource mounts(root.path());
    TransferChannel channel;
    QStringList lines;
    // Collects every line the check logs, so the warnings can be counted.
    channel.log = [&lines](const QString& line) { lines << line; };
    const auto folder = [](const char* path) {
        TSourceData s;
        s.fullpath = QString::fromUtf8(path);
        s.objectType = 1;
        return s;
    };
    struct Case {
        const char* name;
        TMassSourceData items;
        QStringList unavailable;
        bool all;
    } cases[] = {
        {"the disk that is mounted", {folder("/media/anna/Disk/photos")}, {}, false},
        {"a disk that is not", {folder("/media/anna/Stick/photos")}, {u"/media/anna/Stick/photos"_s}, true},
        {"one of both",
         {folder("/media/anna/Disk/photos"), folder("/run/media/anna/Gone/docs/")},
         {u"/run/media/anna/Gone/docs"_s},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        TSourceList sources;
        sources.SourceData_Type = LocalSources;
        sources.items = c.items;
        SourceRootsInput input;
        input.sources = &sources;
        // None of the cases is an emptied folder, so `emptied` stays empty.
        const UnavailableSources found = unavailableSources(channel, input, mounts);
        EXPECT_EQ(found.paths, c.unavailable);
        EXPECT_TRUE(found.emptied.isEmpty());
        EXPECT_EQ(found.all, c.all);
        // Exactly one warning per unavailable source.
        EXPECT_EQ(lines.size(), c.unavailable.size()) << lines.join(u'\n').toStdString();
        for (const QString& path : c.unavailable) {
            // The warning names the disk's place. Taking sections 0 to 3 of
            // "/media/anna/Stick/photos" gives "/media/anna/Stick"; sections 0 to 4 of
            // "/run/media/anna/Gone/docs" give "/run/media/anna/Gone".
            const QString point = path.section(u'/', 0, path.startsWith(u"/run/") ? 4 : 3);
            EXPECT_TRUE(lines.contains(u"Warning: "_s + tr(QStringLiteral("[1750]")).replace(QStringLiteral("%s"), point)))
                << lines.join(u'\n').toStdString();
        }
    }
}

// The analysis on its own: one source file against one target file and the remembered list.
TEST(SyncAnalysis, FilesAreComparedBySizeAndTimeToTheSecond)
{
    // Times are in days, so one second is 1/86400 day and `noon` is day 45000 plus half a day.
    const TDateTime noon = 45000.5;
    const TDateTime second = 1.0 / 86400;
    const auto file = [](const QString& path, const QString& relative, qint64 size, TDateTime modified) {
        TSourceFile f;
        f.setPaths(path, relative);
        f.size = size;
        f.modified = modified;
        return f;
    };
    struct Case {
        const char* name;
        qint64 targetSize;
        TDateTime targetTime;
        bool listed;              // a remembered list exists
        bool remembered;          // it holds the file
        TDateTime rememberedTime;
        int action;
        bool sizeOnly = false; // the target's times say nothing
    } cases[] = {
        {"same size and second", 10, noon + second * 0.4, false, false, 0, SyncNone},
        {"other size", 11, noon, false, false, 0, SyncUpdate},
        {"other second, nothing remembered", 10, noon + second, false, false, 0, SyncUpdate},
        {"remembered unchanged, target newer", 10, noon + 100 * second, true, true, noon, SyncNone},
        {"remembered older, target equal", 10, noon, true, true, noon - second, SyncUpdate},
        {"not in the remembered list", 10, noon, true, false, 0, SyncUpdate},
        {"size only: other second, nothing remembered", 10, noon + second, false, false, 0, SyncNone, true},
        {"size only: not in the remembered list", 10, noon, true, false, 0, SyncNone, true},
        {"size only: other size", 11, noon, false, false, 0, SyncUpdate, true},
        {"size only: remembered older", 10, noon + 100 * second, true, true, noon - second, SyncUpdate, true},
    };
    // Each case compares a 10-byte source file at `noon` with one target file, optionally against
    // a remembered list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases differ only in the target, so the source is rebuilt identically each time.
        const TMassSourceFile sources{file(QStringLiteral("/s/a.txt"), QStringLiteral("a.txt"), 10, noon)};
        const TMassSourceFile target{file(QStringLiteral("/t/a.txt"), QStringLiteral("a.txt"), c.targetSize, c.targetTime)};
        TMassSyncSourceFile previous;
        // When there is a list, it holds either this file's path or another one, with
        // `rememberedTime`.
        if (c.listed)
            previous << TSyncSourceFile{c.remembered ? QStringLiteral("/s/a.txt") : QStringLiteral("/s/other"), true,
                                        c.rememberedTime};
        SyncAnalysisInput input;
        input.sources = &sources;
        input.target = &target;
        input.previous = &previous;
        input.sizeOnly = c.sizeOnly;
        const SyncPlan plan = analyseSync(input);
        // A plan without changes counts as SyncNone. Otherwise the first change's action is
        // compared: 0.4 s apart in the same second gives no change, while a remembered time older
        // than the source's gives an update even when the target matches.
        EXPECT_EQ(plan.changes.isEmpty() ? int(SyncNone) : int(plan.changes[0].syncAction), c.action);
    }
}

TEST(SyncAnalysis, FoldersMatchByWholeNamesAndKeptPlacesAreNotDeleted)
{
    const auto entry = [](const QString& path, const QString& relative) {
        TSourceFile f;
        // Relative paths ending in '|' are folders, the rest files.
        f.isFile = !relative.endsWith(u'|');
        f.setPaths(path, relative);
        return f;
    };
    // The source holds folder A and CD|x. The target holds AB|y and folder C, which share only a
    // prefix with them, plus K|z and KL|z.
    const TMassSourceFile sources{entry(QStringLiteral("/s/A/"), QStringLiteral("A|")),
                                  entry(QStringLiteral("/s/CD/x"), QStringLiteral("CD|x"))};
    const TMassSourceFile target{entry(QStringLiteral("/t/AB/y"), QStringLiteral("AB|y")),
                                 entry(QStringLiteral("/t/C/"), QStringLiteral("C|")),
                                 entry(QStringLiteral("/t/K/z"), QStringLiteral("K|z")),
                                 entry(QStringLiteral("/t/KL/z"), QStringLiteral("KL|z"))};
    SyncAnalysisInput input;
    input.sources = &sources;
    input.target = &target;
    // Objects below the target place "K" are kept. KL only starts with the same letter, so it is
    // not kept.
    input.keepPlaces = {QStringLiteral("K")};
    const SyncPlan plan = analyseSync(input);
    QStringList rows;
    for (const TSourceFile& c : plan.changes)
        rows << QString::number(c.syncAction) + u' ' + c.relativePath();
    // A and CD|x are added. AB|y, C| and KL|z are deleted, because prefixes do not match whole
    // names. K|z is neither.
    EXPECT_EQ(rows, (QStringList{QStringLiteral("1 A|"), QStringLiteral("1 CD|x"), QStringLiteral("3 AB|y"),
                                 QStringLiteral("3 C|"), QStringLiteral("3 KL|z")}));
    // The plan reports the place it actually kept.
    EXPECT_EQ(plan.keptPlaces, QStringList{QStringLiteral("K")});

    input.keepPlaces = {QString()}; // the whole target
    // With this keep-place entry the plan counts no deletion at all.
    EXPECT_EQ(analyseSync(input).deletes, 0);
}

} // namespace
} // namespace tb::test
