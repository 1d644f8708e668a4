// Synchronisation tasks whose target folder lies on an FTP server (pyftpdlib on loopback): whole
// runs, with the server's files compared byte for byte with the sources.
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/steps/SourceRoots.h"
#include "engine/steps/TaskSteps.h"
#include "tests/engine/RunFixture.h"
#include "tests/ftp/FtpPeers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tb::test {
namespace {

// Every object below `root`: folders as "dir", files with their SHA-256, links as "link".
QMap<QString, QString> treeOf(const QString& root)
{
    // Keys are paths relative to `root` and values are tags or hashes, so two trees compare equal
    // only when they have the same names, kinds and file contents; a QMap keeps the keys sorted,
    // which the tests rely on when they compare `keys()` with literal lists.
    QMap<QString, QString> tree;
    // Hidden and System are included so that dot-files such as leftover upload parts and dangling
    // links are listed; without FollowSymlinks the iterator does not descend through a link, so a
    // link's target never enters the tree.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // Strips the root and the slash after it, so `root` must have no trailing slash: for root
        // "/t/src" (6 characters) and "/t/src/sub/x", mid(7) gives "sub/x".
        const QString relative = info.filePath().mid(root.size() + 1);
        // The link test comes first because isDir() follows the link, and a link to a folder would
        // otherwise be recorded as "dir".
        tree.insert(relative, info.isSymLink() ? QStringLiteral("link")
                              : info.isDir()   ? QStringLiteral("dir")
                                               : sha256Of(info.filePath()));
    }
    return tree;
}

void setModified(const QString& path, const QDateTime& moment)
{
    // ASSERT_TRUE in a helper returns only from the helper, so a failed time change marks the test
    // as failed while the caller goes on.
    ASSERT_TRUE(setModifiedTime(path, moment)) << path.toStdString();
}

class SyncFtpTest : public RunFixture {
protected:
    void SetUp() override
    {
        // Without a Python that has pyftpdlib no server can run, so the test is skipped rather
        // than failed; the body is not entered.
        if (ftpPython().isEmpty())
            GTEST_SKIP() << "no Python with pyftpdlib";
        source = dir.file(QStringLiteral("src"));
        QDir().mkpath(source);
        // The server's home must exist before the server starts on it; `backups/mirror` below it
        // is left missing on purpose, so the first run has to create it.
        QDir().mkpath(home());
        server = std::make_unique<FtpPeer>(
            QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"), QStringLiteral("pw")});
        // A fatal failure here keeps the test body from running, so no test talks to a server that
        // did not start.
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
    }

    // Tests read and plant files under this folder directly on disk, beside the FTP path that the
    // task itself uses.
    QString home() const { return dir.file(QStringLiteral("ftphome")); }
    // The target folder as the server's disk holds it.
    QString target() const { return home() + QStringLiteral("/backups/mirror"); }

    // `ownName` goes to NeedCreateThisFolder; the test with two such sources expects each one
    // under its own folder named after it (`src/`, `away/`) in the target.
    static TSourceData folderSource(const QString& path, bool ownName = false)
    {
        TSourceData item;
        item.fullpath = path;
        item.objectType = 1;
        item.masks = QStringLiteral("*.*");
        item.NeedCreateThisFolder = ownName;
        return item;
    }

    // The target folder on the server that runs now.
    QString storagePaths(int port = 0) const
    {
        TStoragePath storage;
        // The path as the FTP client sees it, relative to the server's home; target() gives the
        // same folder on the local disk.
        storage.fullpath = QStringLiteral("/backups/mirror");
        storage.TypePath = FtpStorage;
        // A port of 0 means the port of the server running now; each new FtpPeer may listen on
        // another port, so a task made before a restart must have its StoragePaths rewritten.
        storage.accessParam = BuildFTPSettings(loopbackFtpSettings(port ? port : server->port(), QStringLiteral("pw")));
        return PackStoragePathsText({storage});
    }

    int addSyncTask(const QVariantMap& extra = {}, int port = 0, const TMassSourceData& sources = {})
    {
        // isEmptyFoldersEnabled is set so that the empty folder `src/empty` is mirrored too; the
        // first test compares the whole tree, empty folders included.
        QVariantMap columns{{QStringLiteral("BackupType"), 4},
                            {QStringLiteral("SourceData"),
                             PackSourceData(LocalSources, QString(),
                                            sources.isEmpty() ? TMassSourceData{folderSource(source)} : sources)},
                            {QStringLiteral("StoragePaths"), storagePaths(port)},
                            {QStringLiteral("isEmptyFoldersEnabled"), true}};
        // insert() replaces an existing key, so `extra` can override any of the default columns as
        // well as add new ones.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            columns.insert(it.key(), it.value());
        return data.addTask(QStringLiteral("Mirror"), -1, 1, columns);
    }

    RunOutcome sync(int task)
    {
        RunSteps steps = makeRunSteps();
        // The notification hook is replaced with one that does nothing, so a run's outcome is
        // judged only by the RunOutcome returned.
        steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
        return runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
    }

    QString source;
    std::unique_ptr<FtpPeer> server;
};

TEST_F(SyncFtpTest, AMissingTargetGetsEverythingAndLaterRunsFollowTheSources)
{
    const QDateTime before(QDate(2022, 1, 1), QTime(10, 0, 5));
    dir.write(QStringLiteral("src/a.txt"), "1234");
    dir.write(QStringLiteral("src/same.txt"), "1234");
    dir.write(QStringLiteral("src/sub/deep/big.bin"), testBytes(300000));
    dir.write(QStringLiteral("src/gone/deeper/y.txt"), "y");
    dir.write(QStringLiteral("src/kept/w.txt"), "w");
    QDir().mkpath(source + QStringLiteral("/empty"));
    setModified(source + QStringLiteral("/a.txt"), before);
    setModified(source + QStringLiteral("/same.txt"), before);
    // The task is made after the files exist but before the first run, and it is reused, so the
    // later runs compare against the state the earlier ones left.
    const int task = addSyncTask();

    // Neither the target nor the folder above it exists yet.
    const RunOutcome first = sync(task);
    ASSERT_EQ(first.status.toInt(), 1) << first.text().toStdString();
    EXPECT_TRUE(first.has(tr(QStringLiteral("[457]Конечной папки не существует. Указанная папка будет создана и "
                                            "произведена полная синхронизация исходных данных в созданную папку."))));
    // The whole tree matches, including `empty` and the deep folders, which shows that the missing
    // `backups` and `mirror` were created on the way.
    EXPECT_EQ(treeOf(target()), treeOf(source));

    // Same size, new time: updated. Same size and time: left alone. A file and its emptied
    // folders go, up to the target; a folder the sources still have stays, empty.
    dir.write(QStringLiteral("src/a.txt"), "abcd");
    // a.txt keeps its four bytes but is one hour newer, so only its time tells the run that it
    // changed.
    setModified(source + QStringLiteral("/a.txt"), before.addSecs(3600));
    dir.write(QStringLiteral("src/same.txt"), "wxyz");
    // same.txt gets new content of the same size and its old time back, so size and time both
    // match what the target holds.
    setModified(source + QStringLiteral("/same.txt"), before);
    QDir(source + QStringLiteral("/gone")).removeRecursively();
    QFile::remove(source + QStringLiteral("/kept/w.txt"));
    // A link on the server that the sources do not have is deleted as an entry, never followed.
    dir.write(QStringLiteral("ftphome/outside/precious.txt"), "p");
    ASSERT_EQ(::symlink("../../outside", QFile::encodeName(target() + QStringLiteral("/lnk")).constData()), 0);

    const RunOutcome second = sync(task);
    ASSERT_EQ(second.status.toInt(), 1) << second.text().toStdString();
    QMap<QString, QString> expected = treeOf(source);
    // same.txt is expected to keep the target's old bytes, not the source's, because it was
    // skipped; everything else must match the sources.
    expected[QStringLiteral("same.txt")] = sha256Of(target() + QStringLiteral("/same.txt"));
    EXPECT_EQ(treeOf(target()), expected);
    EXPECT_EQ(readAll(target() + QStringLiteral("/a.txt")), "abcd");
    EXPECT_EQ(readAll(target() + QStringLiteral("/same.txt")), "1234");
    EXPECT_EQ(readAll(home() + QStringLiteral("/outside/precious.txt")), "p");
    EXPECT_TRUE(QFileInfo(target()).isDir());

    // The sources emptied (as the user confirmed): the target folder is all that stays.
    QDir(source).removeRecursively();
    QDir().mkpath(source);
    // Without this stored confirmation an emptied source might not be trusted as empty; with it
    // the run may delete everything below the target but not the target folder itself.
    storeConfirmedEmptySources(data.db(), task, {source});
    const RunOutcome emptied = sync(task);
    ASSERT_EQ(emptied.status.toInt(), 1) << emptied.text().toStdString();
    EXPECT_TRUE(QFileInfo(target()).isDir());
    EXPECT_TRUE(treeOf(target()).isEmpty());
}

TEST_F(SyncFtpTest, DeletionCanBeTurnedOff)
{
    dir.write(QStringLiteral("src/old/a.txt"), "a");
    dir.write(QStringLiteral("src/b.txt"), "b");
    const int task = addSyncTask({{QStringLiteral("DoNotDeleteSyncFiles"), true}});
    ASSERT_EQ(sync(task).status.toInt(), 1);
    QDir(source + QStringLiteral("/old")).removeRecursively();
    QFile::remove(source + QStringLiteral("/b.txt"));
    dir.write(QStringLiteral("src/new.txt"), "n");
    // Parts that uploads left when their connections broke go all the same; a name like them that
    // is not one of them stays.
    dir.write(QStringLiteral("ftphome/backups/mirror/.tb-part-1f2e3d.tmp"), "part");
    dir.write(QStringLiteral("ftphome/backups/mirror/old/.tb-part-0a.tmp"), "part");
    dir.write(QStringLiteral("ftphome/backups/mirror/.tb-part-notours.tmp"), "mine");

    const RunOutcome kept = sync(task);
    ASSERT_EQ(kept.status.toInt(), 1) << kept.text().toStdString();
    // The order is QMap's sorted order: a leading '.' sorts before the letters, and `old/a.txt`
    // stays although `old` was removed from the sources.
    EXPECT_EQ(treeOf(target()).keys(),
              (QStringList{QStringLiteral(".tb-part-notours.tmp"), QStringLiteral("b.txt"), QStringLiteral("new.txt"),
                           QStringLiteral("old"), QStringLiteral("old/a.txt")}));
}

TEST_F(SyncFtpTest, ABrokenUploadIsResumedAndAServerThatIsGoneEndsTheWork)
{
    dir.write(QStringLiteral("src/big.bin"), testBytes(400000));
    dir.write(QStringLiteral("src/small.txt"), "s");
    // section(u'"', 0, 0) keeps only the text before the first quote, so the check matches the
    // message whatever file name fills `%s`.
    const QString resumed = tr(QStringLiteral("[826]Докачивание файла \"%s\" и продолжение выполнения ...")).section(u'"', 0, 0);
    const QString lost = QStringLiteral("Error: ") + tr(QStringLiteral("[535]Связь с FTP сервером была прервана."));
    const QString vanished = tr(QStringLiteral("[463]Папка \"%s\" стала недоступной.")).section(u'"', 0, 0);
    struct Case {
        const char* name;
        QStringList options;
        int status; // the break is a warning even when the file arrives in the end
        bool complete;
    } cases[] = {
        {"the session drops once", {QStringLiteral("--drop-stor"), QStringLiteral("150000")}, 3, true},
        {"the server ends", {QStringLiteral("--drop-stor"), QStringLiteral("150000"), QStringLiteral("--exit-on-drop")}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The home is emptied between cases so that each case starts with no target and no part
        // left by the case before.
        QDir(home()).removeRecursively();
        QDir().mkpath(home());
        server = std::make_unique<FtpPeer>(
            QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"), QStringLiteral("pw")} + c.options);
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        // A fresh task for each case, so its StoragePaths carry the port of the server just
        // started.
        const RunOutcome out = sync(addSyncTask());
        EXPECT_EQ(out.status.toInt(), c.status) << out.text().toStdString();
        EXPECT_EQ(out.has(resumed), c.complete) << out.text().toStdString();
        EXPECT_EQ(out.has(lost), !c.complete) << out.text().toStdString();
        // The lost connection is told once: not again as a target folder that vanished.
        EXPECT_FALSE(out.has(vanished)) << out.text().toStdString();
        if (c.complete) {
            EXPECT_EQ(treeOf(target()), treeOf(source));
        }
    }
}

// The seconds of a file's modification time.
qint64 secondsOf(const QString& path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

TEST_F(SyncFtpTest, AnUploadReplacesTheOldCopyOnlyWhenCompleteAndKeepsTheSourcesTime)
{
    const QDateTime before(QDate(2021, 6, 1), QTime(8, 30, 17));
    struct Case {
        const char* name;
        QStringList options;
    };
    // Both servers refuse an upload of more than 1000 bytes once they have it all (a quota counted
    // after the transfer): the part stays on their disk until the client removes it.
    for (const Case& c : {Case{"server renames over a file", {}},
                          Case{"server refuses to rename over a file", {QStringLiteral("--no-rename-over")}}}) {
        SCOPED_TRACE(c.name);
        QDir(home()).removeRecursively();
        QDir().mkpath(home());
        server = std::make_unique<FtpPeer>(QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"),
                                                       QStringLiteral("pw"), QStringLiteral("--quota"),
                                                       QStringLiteral("1000")} +
                                           c.options);
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        dir.write(QStringLiteral("src/a.txt"), "1234");
        // 800 bytes fits under the 1000-byte quota, so the first run succeeds in both cases.
        dir.write(QStringLiteral("src/sub/big.bin"), testBytes(800));
        setModified(source + QStringLiteral("/a.txt"), before);
        // big.bin's time is set 400 days (34560000 seconds) back, so that time also has to be
        // carried to the server.
        setModified(source + QStringLiteral("/sub/big.bin"), before.addSecs(-86400 * 400));
        const int task = addSyncTask();
        const RunOutcome first = sync(task);
        ASSERT_EQ(first.status.toInt(), 1) << first.text().toStdString();
        for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("sub/big.bin")})
            EXPECT_EQ(secondsOf(target() + u'/' + name), secondsOf(source + u'/' + name)) << name.toStdString();

        // Same size, new content and time: replaced, with the new time. Too big for the server:
        // the old copy stays whole and no part is left beside it.
        dir.write(QStringLiteral("src/a.txt"), "abcd");
        setModified(source + QStringLiteral("/a.txt"), before.addSecs(3600));
        // 5000 bytes is over the quota, so this upload is refused after the transfer, and the old
        // 800-byte copy must stay in place.
        dir.write(QStringLiteral("src/sub/big.bin"), testBytes(5000, 2));
        const RunOutcome second = sync(task);
        // Only big.bin fails; a.txt is still replaced, and the run ends with a warning status
        // rather than as a failure.
        EXPECT_EQ(second.status.toInt(), 3) << second.text().toStdString();
        EXPECT_TRUE(second.has(QStringLiteral("Warning: ") +
                               tr(QStringLiteral("[639]Ошибка копирования файла \"%s\"")).section(u'%', 0, 0) + source +
                               QStringLiteral("/sub/big.bin")))
            << second.text().toStdString();
        EXPECT_EQ(readAll(target() + QStringLiteral("/a.txt")), "abcd");
        EXPECT_EQ(secondsOf(target() + QStringLiteral("/a.txt")), secondsOf(source + QStringLiteral("/a.txt")));
        EXPECT_EQ(readAll(target() + QStringLiteral("/sub/big.bin")), testBytes(800));
        // The exact key list shows that no upload part is left beside the files.
        EXPECT_EQ(treeOf(target()).keys(),
                  (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("sub/big.bin")}));

        // The failed update is tried again: on a server with room it succeeds.
        server = std::make_unique<FtpPeer>(
            QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"), QStringLiteral("pw")} + c.options);
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        // The restarted server listens on a new port, so the stored target must be rebuilt or the
        // task would still dial the old one.
        data.setColumns(task, {{QStringLiteral("StoragePaths"), storagePaths()}});
        const RunOutcome third = sync(task);
        EXPECT_EQ(third.status.toInt(), 1) << third.text().toStdString();
        EXPECT_EQ(treeOf(target()), treeOf(source));
        // The retry also sets the old source time on the copy it finally uploads.
        EXPECT_EQ(secondsOf(target() + QStringLiteral("/sub/big.bin")), secondsOf(source + QStringLiteral("/sub/big.bin")));
    }
}

TEST_F(SyncFtpTest, ASourceThatIsNotThereDeletesNothingOfItsPlace)
{
    dir.write(QStringLiteral("src/a.txt"), "a");
    dir.write(QStringLiteral("ftphome/backups/mirror/src/stale.txt"), "s");
    dir.write(QStringLiteral("ftphome/backups/mirror/away/kept.txt"), "k");
    // `away` is never created in the sources; its target folder holds a file that this run must
    // not delete.
    const int task = addSyncTask({}, 0, {folderSource(source, true), folderSource(dir.file(QStringLiteral("away")), true)});

    const RunOutcome out = sync(task);
    EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
    // `stale.txt` goes because `src` exists in the sources and lacks it, while `away/kept.txt`
    // stays because its source could not be read.
    EXPECT_EQ(treeOf(target()).keys(), (QStringList{QStringLiteral("away"), QStringLiteral("away/kept.txt"),
                                                    QStringLiteral("src"), QStringLiteral("src/a.txt")}));
}

TEST_F(SyncFtpTest, ATargetFolderWhoseListingBreaksOffKeepsEverythingInIt)
{
    dir.write(QStringLiteral("src/a.txt"), "a");
    for (int i = 0; i < 10; ++i)
        dir.write(QStringLiteral("ftphome/backups/mirror/old/f%1.txt").arg(i), "o");
    // The listing of `old` is broken off after 3 entries, once with an FTP 426 reply and once by
    // dropping the connection; both must be handled alike.
    for (const char* end : {"426", "drop"}) {
        SCOPED_TRACE(end);
        server = std::make_unique<FtpPeer>(
            QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"), QStringLiteral("pw"),
                        QStringLiteral("--cut-list"), QStringLiteral("3"), QStringLiteral("--cut-path"),
                        QStringLiteral("old"), QStringLiteral("--cut-end"), QString::fromLatin1(end)});
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
        const RunOutcome out = sync(addSyncTask());
        EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString();
        // All 10 files stay: a folder listed only in part is not taken as the full list of what
        // the target holds, so nothing in it is deleted.
        EXPECT_EQ(QDir(target() + QStringLiteral("/old")).entryList(QDir::Files).size(), 10)
            << out.text().toStdString();
        EXPECT_TRUE(QFileInfo::exists(target() + QStringLiteral("/a.txt")));
        // The message names the folder by its server path, not by its path on the local disk.
        EXPECT_TRUE(out.has(tr(QStringLiteral("[49]Ошибка чтения содержимого папки \"%s\"."))
                                .replace(QStringLiteral("%s"), QStringLiteral("/backups/mirror/old"))))
            << out.text().toStdString();
    }
}

TEST_F(SyncFtpTest, AServerThatCannotSetTimesIsComparedBySize)
{
    server = std::make_unique<FtpPeer>(QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"),
                                                   QStringLiteral("pw"), QStringLiteral("--no-mfmt")});
    ASSERT_TRUE(server->started()) << server->startError().toStdString();
    const QDateTime before(QDate(2021, 6, 1), QTime(8, 30, 17));
    dir.write(QStringLiteral("src/a.txt"), "1234");
    dir.write(QStringLiteral("src/sub/b.txt"), "b");
    setModified(source + QStringLiteral("/a.txt"), before);
    setModified(source + QStringLiteral("/sub/b.txt"), before);
    const int task = addSyncTask();
    const QString sizeOnly =
        tr(QStringLiteral("[1935]Сервер конечной папки \"%s\" не позволяет задавать время изменения файлов: время не "
                          "сохраняется, и файлы в конечной папке сравниваются только по размеру."))
            .section(u'"', 0, 0);
    const QString nothing = tr(QStringLiteral("[710]Изменений не найдено."));
    const QString updated = tr(QStringLiteral("[325]Обновлено"));

    const RunOutcome first = sync(task);
    ASSERT_EQ(first.status.toInt(), 3) << first.text().toStdString();
    // The notice that times cannot be set must appear once per run, not once for each file.
    EXPECT_EQ(first.text().count(sizeOnly), 1) << first.text().toStdString();
    EXPECT_EQ(treeOf(target()), treeOf(source));

    // Without a remembered source list the server's times (those of the uploads) decide nothing.
    data.setColumns(task, {{QStringLiteral("PrevSyncSourceFiles"), QByteArray()}});
    const RunOutcome unchanged = sync(task);
    EXPECT_EQ(unchanged.text().count(sizeOnly), 1) << unchanged.text().toStdString();
    EXPECT_TRUE(unchanged.has(nothing)) << unchanged.text().toStdString();

    // A new size is seen, and that run remembers the sources again: then a new time of the same
    // size is told by the remembered time of the source.
    dir.write(QStringLiteral("src/sub/b.txt"), "cc");
    const RunOutcome resized = sync(task);
    EXPECT_EQ(readAll(target() + QStringLiteral("/sub/b.txt")), "cc") << resized.text().toStdString();
    dir.write(QStringLiteral("src/a.txt"), "abcd");
    // a.txt keeps its four bytes and is a minute newer; only the remembered source time from the
    // run before can reveal this.
    setModified(source + QStringLiteral("/a.txt"), before.addSecs(60));
    const RunOutcome retimed = sync(task);
    EXPECT_TRUE(retimed.has(updated)) << retimed.text().toStdString();
    EXPECT_EQ(readAll(target() + QStringLiteral("/a.txt")), "abcd");
}

TEST_F(SyncFtpTest, AServerThatDoesNotAnswerFailsTheRunBeforeTheScan)
{
    dir.write(QStringLiteral("src/a.txt"), "a");
    // freePort() is used here as a port with no server behind it, so the connection fails.
    const int task = addSyncTask({}, freePort());
    const RunOutcome out = sync(task);
    EXPECT_EQ(out.status.toInt(), 2) << out.text().toStdString();
    EXPECT_TRUE(out.has(QStringLiteral("Error: ") + tr(QStringLiteral("[312]Не удалось установить соединение с сервером %s (%d попыток)")).section(u'%', 0, 0)))
        << out.text().toStdString();
    // The run has to stop at the connection failure, before any source folder is scanned.
    EXPECT_FALSE(out.has(tr(QStringLiteral("[194]Сканирование исходных папок"))));
}

} // namespace
} // namespace tb::test
