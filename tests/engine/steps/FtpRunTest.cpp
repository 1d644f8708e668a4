// Whole runs with FTP sources and FTP and SFTP storages against real servers on loopback
// (pyftpdlib with its fault injection, OpenSSH's sshd): what arrives is compared byte for byte with
// what was sent, archives are checked by 7-Zip, broken connections are survived or reported, old
// backups are removed on the servers, and no password reaches a log.
#include "base/Trace.h"
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/scan/FtpScanner.h"
#include "engine/steps/TaskSteps.h"
#include "storage/Paths.h"
#include "storage/ftp/TFTP.h"
#include "storage/records/BackupRecord.h"
#include "storage/records/DeleteBackup.h"
#include "tests/engine/RunFixture.h"
#include "tests/ftp/FtpPeers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <unistd.h>

#include <gtest/gtest.h>

namespace tb::test {
namespace {

// The servers' password: blanks and characters that URLs would have to escape.
const QString password = QStringLiteral("s3cr&t p@ss:w/rd");

// Runs an external program and waits for it, with stdout and stderr merged so the caller gets one
// text to print on failure. The exit code is returned only for a normal exit; a crashed tool
// yields -1, which no check against 0 can mistake for success.
int runTool(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // The result of the wait is not checked; the exit status read below decides the outcome.
    p.waitForFinished(120000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Every file below `root` by its path relative to it, with its SHA-256.
QMap<QString, QString> digests(const QString& root)
{
    QMap<QString, QString> out;
    // Hidden files are included so dot files count too. Only files are listed, so empty folders
    // never appear in the map; tests check them separately with isDir.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key drops the root and its separator, so root "/t/src" and path "/t/src/sub/c.bin"
        // give "sub/c.bin". Maps from two different roots therefore compare equal when the trees
        // hold the same files. Because QMap keeps its keys sorted, keys() comes out in sorted
        // order.
        out.insert(path.mid(root.size() + 1), sha256Of(path));
    }
    return out;
}

// Fixture for whole runs against a loopback FTP server. It uses the fixture's dir for every file
// and data for the task database.
class FtpRunTest : public RunFixture {
protected:
    void SetUp() override
    {
        // Tracing goes to a file in the test folder, so the SFTP test can search the whole trace
        // for the password afterwards.
        trace::configure(dir.file(QStringLiteral("trace.log")), true);
        // The server root is created before serve() so the server has a folder to export even when
        // a test writes no files into it.
        QDir().mkpath(home());
    }
    // An empty path with false ends the tracing started in SetUp.
    void TearDown() override { trace::configure(QString(), false); }

    // Remote FTP paths are relative to this folder: "/src" on the server is home() + "/src" on
    // disk. Tests read uploads straight from the disk this way.
    QString home() const { return dir.file(QStringLiteral("ftphome")); }

    // Starts the FTP server on home(); the test fails when it cannot.
    void serve(const QStringList& options = {})
    {
        // The peer is started with protocol, root, user and password, followed by any extra
        // options a case passes, such as the fault flags in the drop and listing tests.
        server = std::make_unique<FtpPeer>(QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"), password} +
                                           options);
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
    }
    // Serialized access settings for the running server. The method needs serve() to have run
    // first, because it reads server->port(). The default of two tries is what makes the give-up
    // case log "(2 attempts)".
    QString record(int tryCount = 2) const
    {
        return BuildFTPSettings(loopbackFtpSettings(server->port(), password, tryCount));
    }
    static TStoragePath ftpStorage(const QString& path, const QString& access)
    {
        TStoragePath p;
        p.fullpath = path;
        // The access parameter carries the serialized settings. The type marks the path as remote
        // rather than a local folder.
        p.TypePath = FtpStorage;
        p.accessParam = access;
        return p;
    }
    static TStoragePath localStorage(const QString& path)
    {
        // Only the path is set; the type stays at its default, which these tests use for a local
        // folder.
        TStoragePath p;
        p.fullpath = path;
        return p;
    }
    static QString folderSources(const QString& folder, int kind = LocalSources, const QString& access = {})
    {
        TSourceData s;
        s.fullpath = folder;
        // Type 1 is used here for a whole folder. The scan test uses type 2 for its single missing
        // file.
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        return PackSourceData(kind, access, {s});
    }
    int addTask(const QString& sources, const TMassStoragePaths& storages, const QVariantMap& extra = {})
    {
        // The defaults are BackupType 1, a name template to the second, empty folders kept and a
        // detailed report.
        QVariantMap columns{{QStringLiteral("BackupType"), 1},
                            {QStringLiteral("SourceData"), sources},
                            {QStringLiteral("StoragePaths"), PackStoragePathsText(storages)},
                            {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]")},
                            {QStringLiteral("isEmptyFoldersEnabled"), true},
                            {QStringLiteral("isDetailedReport"), true},
                            {QStringLiteral("DetailedLanguage"), 1}};
        // QVariantMap::insert replaces an existing key, so a value in extra overrides the default
        // above. For example, {"BackupType", 2} turns the task differential.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            columns.insert(it.key(), it.value());
        return data.addTask(QStringLiteral("Task"), -1, 1, columns);
    }
    RunOutcome run(int task)
    {
        // Runs in the same second would get the same backup name. The minute-template test calls
        // runTask directly to make such a collision on purpose.
        QThread::msleep(1100); // backup names differ by the second
        RunSteps steps = makeRunSteps();
        // The notification step is replaced by a no-op, so a run sends nothing.
        steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
        RunOutcome out = runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
        // Both the text as tr gives it and the English log are searched for the password.
        const QString all = out.text() + out.english.join(u'\n');
        EXPECT_FALSE(all.contains(password)) << "a run log shows the password";
        return out;
    }
    // The locations of storage `storage` (from 1) of the task's backups, oldest first ("" where a
    // backup did not reach it).
    QStringList locations(int task, int storage)
    {
        QStringList out;
        QSqlQuery q;
        // One row per backup in id order, so index 0 is the oldest.
        RunSQL(data.db(), QStringLiteral("SELECT StoragePaths FROM Backups WHERE task_id=? ORDER BY id"), &q, {task});
        while (q.next()) {
            const TMassStoragePaths paths = ParseStoragePaths(q.value(0).toString(), false);
            // The storage index is 1-based. A row listing fewer storages gives "", so value(i) on
            // the result can stand in for a missing backup without crashing.
            out << (paths.size() >= storage ? paths[storage - 1].fullpath : QString());
        }
        return out;
    }
    void writeSources(const QString& root)
    {
        dir.write(root + QStringLiteral("/a.txt"), "first version\n");
        // Three files, one of them 300 KiB in a subfolder and one with a blank in its name, plus
        // an empty folder. The "1:3" FilesCount check later counts these three files.
        dir.write(root + QStringLiteral("/sub/c.bin"), testBytes(300 * 1024, 2));
        dir.write(root + QStringLiteral("/sub/deeper/d e.txt"), "a name with a blank");
        QDir().mkpath(dir.file(root + QStringLiteral("/empty")));
    }

    // Held by pointer so a test can reset() it to stop the server and serve() again with other
    // options.
    std::unique_ptr<FtpPeer> server;
};

// FTP sources: a full and a differential plain copy downloaded straight into a local storage, and
// an archive built from the downloaded files in the temporary folder.
TEST_F(FtpRunTest, FtpSourcesIntoALocalStorage)
{
    serve();
    writeSources(QStringLiteral("ftphome/src"));
    const QString sources = folderSources(QStringLiteral("/src"), FtpSources, record());
    const QString storage = dir.file(QStringLiteral("storage"));
    // BackupType 2 makes the task differential; its first run is a full backup, recorded as
    // ThisBackupType 1.
    const int copies =
        addTask(sources, {localStorage(storage)}, {{QStringLiteral("BackupType"), 2}, {QStringLiteral("QuotaSmall"), 5}});

    const RunOutcome full = run(copies);
    ASSERT_EQ(full.status.toInt(), 1) << full.text().toStdString();
    EXPECT_TRUE(full.has(tr(QStringLiteral("[485]Соединение с FTP сервером установлено."))));
    // value(0) gives "" when no row exists, so the comparison fails instead of indexing out of
    // range.
    const QString firstBackup = locations(copies, 1).value(0);
    EXPECT_EQ(digests(firstBackup), digests(dir.file(QStringLiteral("ftphome/src"))));
    EXPECT_TRUE(QFileInfo(firstBackup + QStringLiteral("/empty")).isDir());
    // The log must name the backup folder itself as the download target, showing that plain copies
    // go straight into the storage.
    EXPECT_TRUE(full.has(tr(QStringLiteral("[528]Скачивание файлов с FTP в папку \"%s\"")).replace(QStringLiteral("%s"), firstBackup)))
        << full.text().toStdString();

    // One file changes, one is added and one is removed before the differential run.
    dir.write(QStringLiteral("ftphome/src/a.txt"), "second, longer version\n");
    dir.write(QStringLiteral("ftphome/src/sub/new.txt"), "new");
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("ftphome/src/sub/deeper/d e.txt"))));
    const RunOutcome diff = run(copies);
    ASSERT_EQ(diff.status.toInt(), 1) << diff.text().toStdString();
    // The differential records what its run no longer found on the server.
    EXPECT_EQ(ParseDeletedList(Decompress(
                  data.value(QStringLiteral("SELECT DeletedList FROM Backups WHERE task_id=? AND ThisBackupType=2"), {copies})
                      .toByteArray())),
              QStringList{QStringLiteral("/src/sub/deeper/d e.txt")});
    // Expected: the full backup counted 3 files, and the differential 2, the changed a.txt and the
    // new sub/new.txt.
    EXPECT_EQ(data.value(QStringLiteral("SELECT group_concat(ThisBackupType || ':' || FilesCount) FROM Backups WHERE task_id=?"),
                         {copies})
                  .toString(),
              QStringLiteral("1:3,2:2"));
    const QString second = locations(copies, 1).value(1);
    // Only the changed and the new file are in the differential; the sorted QMap keys give this
    // order.
    EXPECT_EQ(digests(second).keys(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/new.txt")}));
    EXPECT_EQ(sha256Of(second + QStringLiteral("/a.txt")), sha256Of(dir.file(QStringLiteral("ftphome/src/a.txt"))));

    // The archive: downloaded into the temporary folder, archived into the storage, and nothing of
    // the download left behind.
    const int archives = addTask(sources, {localStorage(dir.file(QStringLiteral("zips")))},
                                 {{QStringLiteral("DoArchive"), true}, {QStringLiteral("ZIPcompressionLevel"), 2}});
    const RunOutcome zipped = run(archives);
    ASSERT_EQ(zipped.status.toInt(), 1) << zipped.text().toStdString();
    const QString archive = locations(archives, 1).value(0);
    QString log;
    // "7z t" tests the archive's integrity; 7-Zip exits with 0 when it finds no error.
    EXPECT_EQ(runTool(QStringLiteral("7z"), {QStringLiteral("t"), archive}, &log), 0) << log.toStdString();
    const QString unpacked = dir.file(QStringLiteral("unpacked"));
    // 7-Zip takes the output folder joined to "-o" with no blank; "-y" answers any prompt.
    EXPECT_EQ(runTool(QStringLiteral("7z"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + unpacked, archive}, &log), 0);
    EXPECT_EQ(digests(unpacked), digests(dir.file(QStringLiteral("ftphome/src"))));
    // completeBaseName strips the last extension, so "X.zip" gives "X". No folder of that name may
    // remain in the test folder after the run.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QFileInfo(archive).completeBaseName())));
}

// "TLS when offered" with a server that offers none: the scan and the download each log in without
// encryption, and the run says so once, in both logs, as a warning.
TEST_F(FtpRunTest, APasswordSentUnencryptedIsToldOncePerRun)
{
    serve();
    writeSources(QStringLiteral("ftphome/src"));
    FTPSettings settings = loopbackFtpSettings(server->port(), password);
    // The server offers no TLS, so with this setting each login falls back to sending the password
    // unencrypted.
    settings.tls = FtpTls::WhenOffered;
    const int task = addTask(folderSources(QStringLiteral("/src"), FtpSources, BuildFTPSettings(settings)),
                             {localStorage(dir.file(QStringLiteral("storage")))});
    // The second round changes a file so that a second backup is made. Each round must warn
    // exactly once, even though the scan and the download each log in.
    for (int round = 0; round < 2; ++round) {
        if (round > 0)
            dir.write(QStringLiteral("ftphome/src/a.txt"), "a second version\n");
        const RunOutcome out = run(task);
        // value(round) picks the backup this round made, since locations lists them oldest first.
        EXPECT_EQ(digests(locations(task, 1).value(round)), digests(dir.file(QStringLiteral("ftphome/src"))))
            << out.text().toStdString();
        const QString warning = QStringLiteral("Warning: ") +
                                tr(QStringLiteral("[2310]FTP сервер \"%s\" не предложил шифрование: пароль передан в "
                                                  "открытом виде."))
                                    .replace(QStringLiteral("%s"), QStringLiteral("127.0.0.1"));
        // count() must be exactly 1: a warning for each login would give 2.
        EXPECT_EQ(out.text().count(warning), 1) << out.text().toStdString();
        EXPECT_EQ(out.english.join(u'\n').count(QStringLiteral(
                      "Warning: The FTP server \"127.0.0.1\" offered no encryption; the password was sent unencrypted.")),
                  1)
            << out.english.join(u'\n').toStdString();
    }
}

// Local sources kept on an FTP storage and an SFTP storage, as archives of three volumes and as
// plain copies; the quota removes the older backups there.
TEST_F(FtpRunTest, ArchivesAndCopiesOnFtpAndSftpStoragesAndTheirRotation)
{
    serve();
    const QByteArray oldHome = qgetenv("HOME");
    const QString sshHome = dir.file(QStringLiteral("sshhome"));
    // The home directory is swapped before the SSH server starts, so its known_hosts lands where
    // the client will read it.
    qputenv("HOME", QFile::encodeName(sshHome)); // known_hosts is read from the user's home
    // The guard restores HOME however the test ends, including an ASSERT that returns early.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    SshServer ssh;
    ASSERT_TRUE(ssh.start(dir, sshHome)) << ssh.error.toStdString();
    FTPSettings sftp;
    sftp.protocol = FtpProtocol::Sftp;
    sftp.address = QStringLiteral("127.0.0.1");
    sftp.port = QString::number(ssh.port);
    sftp.login = ssh.user;
    sftp.sshKeyFile = ssh.userKey;
    sftp.timeout = 10;
    sftp.tryCount = 1;
    // SFTP storage paths are the server's own file system paths, so the test reads them directly,
    // unlike FTP paths, which go through onFtp.
    const QString sftpRoot = dir.file(QStringLiteral("sftp/backups")); // the server's own paths

    const QString source = dir.file(QStringLiteral("src"));
    writeSources(QStringLiteral("src"));
    dir.write(QStringLiteral("src/noise.bin"), testBytes(2500 * 1024, 9)); // three volumes of 1 MB
    // Storage 1 is on the FTP server and storage 2 on the SSH server, both in the same task.
    const TMassStoragePaths storages{ftpStorage(QStringLiteral("/zips"), record()),
                                     ftpStorage(sftpRoot + QStringLiteral("/zips"), BuildFTPSettings(sftp))};
    // QuotaFull 1 must leave one backup per task after each round. The round-two checks expect the
    // old one to be removed with a log line.
    const int archives = addTask(folderSources(source), storages,
                                 {{QStringLiteral("DoArchive"), true},
                                  {QStringLiteral("ZIPSplit"), true},
                                  {QStringLiteral("ZIPVolumeSize"), 1},
                                  {QStringLiteral("QuotaFull"), 1}});
    // The copy task reuses the same access settings for both storages and only changes the
    // folders.
    TMassStoragePaths copyStorages = storages;
    copyStorages[0].fullpath = QStringLiteral("/copies");
    copyStorages[1].fullpath = sftpRoot + QStringLiteral("/copies");
    const int copies = addTask(folderSources(source), copyStorages, {{QStringLiteral("QuotaFull"), 1}});

    // Maps a remote FTP path to its file on disk under the server root.
    const auto onFtp = [&](const QString& remote) -> QString { return home() + remote; };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 2)
            dir.write(QStringLiteral("src/a.txt"), "changed between the rounds\n");
        const RunOutcome zipped = run(archives);
        ASSERT_EQ(zipped.status.toInt(), 1) << zipped.text().toStdString();
        const RunOutcome copied = run(copies);
        ASSERT_EQ(copied.status.toInt(), 1) << copied.text().toStdString();

        // One backup of each task is left, in both storages.
        const QStringList zipAtFtp = locations(archives, 1);
        const QStringList zipAtSftp = locations(archives, 2);
        // The quota leaves exactly one row per task, so index 0 is the newest backup.
        ASSERT_EQ(zipAtFtp.size(), 1);
        ASSERT_EQ(zipAtSftp.size(), 1);
        EXPECT_EQ(data.value(QStringLiteral("SELECT VolumeCount FROM Backups WHERE task_id=?"), {archives}).toInt(), 3);
        const QString archive = onFtp(zipAtFtp[0]);
        // Each volume must be byte for byte the same in both storages.
        for (int volume = 1; volume <= 3; ++volume) {
            const QString atFtp = archiveVolumePath(archive, volume);
            EXPECT_EQ(sha256Of(atFtp), sha256Of(archiveVolumePath(zipAtSftp[0], volume))) << volume;
        }
        QString log;
        EXPECT_EQ(runTool(QStringLiteral("7z"), {QStringLiteral("t"), archive}, &log), 0) << log.toStdString();
        EXPECT_EQ(runTool(QStringLiteral("7z"), {QStringLiteral("t"), zipAtSftp[0]}, &log), 0) << log.toStdString();
        // Exactly three files in the folder means the first round's volumes were removed, not only
        // their row.
        EXPECT_EQ(QDir(onFtp(QStringLiteral("/zips"))).entryList(QDir::Files).size(), 3);
        EXPECT_EQ(QDir(sftpRoot + QStringLiteral("/zips")).entryList(QDir::Files).size(), 3);

        const QStringList copyAtFtp = locations(copies, 1);
        const QStringList copyAtSftp = locations(copies, 2);
        ASSERT_EQ(copyAtFtp.size(), 1);
        // value(0) yields "" if no SFTP location was recorded, which makes the comparison fail.
        EXPECT_EQ(digests(onFtp(copyAtFtp[0])), digests(source));
        EXPECT_EQ(digests(copyAtSftp.value(0)), digests(source));
        EXPECT_TRUE(QFileInfo(onFtp(copyAtFtp[0]) + QStringLiteral("/empty")).isDir());
        // One backup folder left on each server after the quota has run.
        EXPECT_EQ(QDir(onFtp(QStringLiteral("/copies"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        EXPECT_EQ(QDir(sftpRoot + QStringLiteral("/copies")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        // In round 1 there is nothing older to remove, so the deletion message is expected only in
        // round 2.
        if (round == 2) {
            EXPECT_TRUE(zipped.has(tr(QStringLiteral("[734]Удаление старой ПОЛНОЙ копии")))) << zipped.text().toStdString();
            EXPECT_TRUE(copied.has(tr(QStringLiteral("[734]Удаление старой ПОЛНОЙ копии")))) << copied.text().toStdString();
        }
    }
    // The trace file is searched as raw UTF-8 bytes for the password.
    EXPECT_FALSE(readAll(dir.file(QStringLiteral("trace.log"))).contains(password.toUtf8()));
}

// Two runs in the same minute under a template to the minute, into an FTP storage 1: the name is
// held by the task's first backup, so the second one takes it with " (2)" and both stay.
TEST_F(FtpRunTest, NameTakenInTheSameMinuteOnFtpGetsANumber)
{
    serve();
    const QString source = dir.file(QStringLiteral("src"));
    writeSources(QStringLiteral("src"));
    // The same collision is checked for plain copies and for archives.
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "copy");
        const QString folder = archive ? QStringLiteral("/zips") : QStringLiteral("/copies");
        // The template is to the minute, so two quick runs produce the same name.
        const int task = addTask(folderSources(source), {ftpStorage(folder, record())},
                                 {{QStringLiteral("DoArchive"), archive},
                                  {QStringLiteral("TemplateNaming"), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]")}});
        // Waits until at most second 45, leaving at least 15 seconds for both runs to fall in the
        // same minute.
        while (QTime::currentTime().second() > 45)
            QThread::msleep(200);
        // runTask is called directly, without run()'s pause of just over a second.
        for (int i = 0; i < 2; ++i) {
            // A different run.txt each time, so each run has something to back up.
            dir.write(QStringLiteral("src/run.txt"), QByteArray::number(i));
            RunSteps steps = makeRunSteps();
            steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
            const RunOutcome out = runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
            ASSERT_EQ(out.status.toInt(), 1) << out.text().toStdString();
        }
        const QStringList made = locations(task, 1);
        ASSERT_EQ(made.size(), 2);
        const QString ext = archive ? QStringLiteral(".zip") : QString();
        // The extension is removed before the suffix is compared. For an archive "X.zip" the
        // second must be "X (2).zip"; for a copy "X" it must be "X (2)".
        const QString base = made[0].chopped(ext.size());
        EXPECT_EQ(made[1], base + QStringLiteral(" (2)") + ext);
        // Both backups must still exist on the server; the second did not overwrite the first.
        for (const QString& location : made)
            EXPECT_TRUE(QFileInfo::exists(home() + location)) << location.toStdString();
    }
}

// A connection that breaks in the middle of an upload: resumed where the server allows it, sent
// again where it does not, and given up when the server stays away, in which case the storage is
// not recorded.
TEST_F(FtpRunTest, ConnectionDroppedMidUpload)
{
    // Prefixes of English log lines; each case expects them in the order listed.
    const QString broke = QStringLiteral("Warning: The connection to the FTP server broke while the file");
    const QString restoring = QStringLiteral("Restoring the connection ...");
    const QString connected = QStringLiteral("Connected to the FTP server.");
    // Options are extra flags for the server; arrives says whether the file must reach the FTP
    // storage.
    const struct {
        const char* name;
        QStringList options;
        QStringList lines; // of the English run log, in this order
        bool arrives;
    } cases[] = {
        {"with REST the upload resumes",
         {QStringLiteral("--drop-stor"), QStringLiteral("1048576")},
         {broke, restoring, connected, QStringLiteral("Resuming the transfer of the file \"big.bin\"")},
         true},
        {"without REST the file is sent again",
         {QStringLiteral("--drop-stor"), QStringLiteral("1048576"), QStringLiteral("--no-rest")},
         {broke, restoring, connected,
          QStringLiteral("The FTP server cannot resume transfers. Sending the file \"big.bin\" again")},
         true},
        {"a server that stays away gives the storage up",
         {QStringLiteral("--drop-stor"), QStringLiteral("1048576"), QStringLiteral("--exit-on-drop")},
         {broke, restoring, QStringLiteral("Error: Could not connect to the server 127.0.0.1 (2 attempts)")},
         false},
    };
    const QString source = dir.file(QStringLiteral("src"));
    // The file is 3 MiB, three times the 1048576 that every case passes to --drop-stor.
    dir.write(QStringLiteral("src/big.bin"), testBytes(3 << 20, 5));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server root for each case, so nothing an earlier case uploaded can be read as
        // this case's result.
        QDir(home()).removeRecursively();
        QDir().mkpath(home());
        serve(c.options);
        // A local folder named by the port keeps each case's local storage apart.
        const QString local = dir.file(QStringLiteral("local-%1").arg(server->port()));
        // Storage 1 is local and storage 2 on FTP, so a run that gives up the FTP storage still
        // has one it completes.
        const int task = addTask(folderSources(source),
                                 {localStorage(local), ftpStorage(QStringLiteral("/backups"), record())});
        const RunOutcome out = run(task);
        const QStringList atFtp = locations(task, 2);
        // A Backups row exists in every case, even when the FTP storage was given up.
        ASSERT_EQ(atFtp.size(), 1) << out.text().toStdString();
        const QString english = out.english.join(u'\n');
        qsizetype from = 0;
        for (const QString& line : c.lines) {
            // Each line is searched from where the previous one was found, so the lines must
            // appear in order. A line that is missing fails once and leaves from unchanged, so the
            // lines after it are still checked.
            const qsizetype at = english.indexOf(line, from);
            EXPECT_GE(at, 0) << line.toStdString() << "\n" << english.toStdString();
            from = at < 0 ? from : at;
        }
        if (c.arrives) {
            // A surviving run ends with status 3, and the file on the server matches the source.
            EXPECT_EQ(out.status.toInt(), 3) << out.text().toStdString(); // the break is a warning
            EXPECT_EQ(sha256Of(home() + atFtp[0] + QStringLiteral("/big.bin")), sha256Of(source + QStringLiteral("/big.bin")));
        } else {
            // A given-up storage gives status 2. Its entry stays in the row with an empty path,
            // while the local storage keeps its location.
            EXPECT_EQ(out.status.toInt(), 2) << out.text().toStdString();
            EXPECT_TRUE(atFtp[0].isEmpty()) << "the storage that was given up is recorded";
            EXPECT_FALSE(locations(task, 1).value(0).isEmpty());
        }
        // Stops this case's server before the next case starts its own.
        server.reset();
    }
}

// Deleting a plain copy on FTP removes the backup's own files and the links in it, never what a
// link leads to.
TEST_F(FtpRunTest, DeletionSparesAFolderReachedThroughALink)
{
    serve();
    dir.write(QStringLiteral("ftphome/keep/precious.txt"), "not part of any backup");
    dir.write(QStringLiteral("ftphome/backups/b/file.txt"), "backed up");
    // A link inside the backup folder leads to a folder that no backup owns.
    ASSERT_EQ(::symlink(QFile::encodeName(home() + QStringLiteral("/keep")).constData(),
                        QFile::encodeName(home() + QStringLiteral("/backups/b/link")).constData()),
              0);
    const TStoragePath entry = ftpStorage(QStringLiteral("/backups/b"), record());
    BackupFacts facts;
    // The backup row is inserted directly rather than made by a run, so the link can be placed
    // inside it beforehand.
    facts.taskId = addTask(QStringLiteral("SourceData_Type=1"), {entry});
    facts.filesCount = 2;
    // Two files are recorded: the real file and the link.
    const int id = insertBackupRow(data.db(), facts, {}, filesOkBackupPath(entry, false), PackStoragePathsText({entry}));
    TDeleteBackupClass deleter(data.db());
    // Done must come back, and the backup folder must be gone while the linked folder's file
    // remains.
    EXPECT_EQ(deleter.deleteBackup(id, entry.fullpath, {}), TDeleteBackupClass::Done) << deleter.errorTextEn().toStdString();
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/backups/b")));
    EXPECT_TRUE(QFileInfo::exists(home() + QStringLiteral("/keep/precious.txt")));
}

// The scan of FTP sources: the paths inside the backup by the source's options, links to folders
// and missing sources reported, a server that does not answer.
TEST_F(FtpRunTest, ScanOfFtpSources)
{
    serve();
    dir.write(QStringLiteral("ftphome/data/docs/a.txt"), "a");
    dir.write(QStringLiteral("ftphome/data/docs/sub/b.txt"), "bb");
    QDir().mkpath(home() + QStringLiteral("/data/docs/empty"));
    // The link inside docs points back to its own ancestor, so following it would never end; the
    // scan has to skip it.
    ASSERT_EQ(::symlink(QFile::encodeName(home() + QStringLiteral("/data")).constData(),
                        QFile::encodeName(home() + QStringLiteral("/data/docs/loop")).constData()),
              0);
    // Relative paths join their parts with '|', and a trailing '|' marks a folder entry, such as
    // the empty folder.
    const struct {
        const char* name;
        bool ownName;
        bool fullPath;
        QStringList relative;
    } cases[] = {
        {"plain", false, false, {QStringLiteral("a.txt"), QStringLiteral("empty|"), QStringLiteral("sub|b.txt")}},
        {"own name", true, false,
         {QStringLiteral("docs|a.txt"), QStringLiteral("docs|empty|"), QStringLiteral("docs|sub|b.txt")}},
        {"full path", false, true,
         {QStringLiteral("data|docs|a.txt"), QStringLiteral("data|docs|empty|"), QStringLiteral("data|docs|sub|b.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSourceData source;
        source.fullpath = QStringLiteral("/data/docs");
        source.masks = QStringLiteral("*.*");
        // Keeping the source folder's own name puts "docs|" before each entry. storeFullPath puts
        // the whole remote path, "data|docs|", before each entry.
        source.NeedCreateThisFolder = c.ownName;
        TSourceData missing;
        missing.fullpath = QStringLiteral("/data/gone.txt");
        // Type 2 with a path that does not exist must give a warning, not a failed scan.
        missing.objectType = 2;
        ScanRequest request;
        request.sourceList = PackSourceData(FtpSources, record(), {source, missing});
        // Without emptyFolders the entry "empty|" would not be listed.
        request.emptyFolders = true;
        request.storeFullPath = c.fullPath;
        QStringList lines;
        request.log = [&lines](const QString& line) { lines << line; };
        const ScanResult result = scanFtp(request);
        ASSERT_EQ(result.code, ScanCompleted) << lines.join(u'\n').toStdString();
        QStringList relative;
        for (const TSourceFile& f : result.files)
            relative << f.relativePath();
        // Sorted because the order in which the server lists entries is not fixed.
        relative.sort();
        EXPECT_EQ(relative, c.relative);
        // 3 bytes: a.txt has 1 and sub/b.txt has 2; the link and the missing file add nothing.
        EXPECT_EQ(result.totalBytes, 3);
        const QString all = lines.join(u'\n');
        EXPECT_TRUE(all.contains(QStringLiteral("Warning: ") +
                                 tr(QStringLiteral("[2000]Ссылка на папку \"%s\" пропущена: ссылки на папки не копируются."))
                                     .replace(QStringLiteral("%s"), QStringLiteral("/data/docs/loop"))))
            << all.toStdString();
        EXPECT_TRUE(all.contains(QStringLiteral("Warning: ") + tr(QStringLiteral("[154]Файл \"%s\" не найден."))
                                                                    .replace(QStringLiteral("%s"), QStringLiteral("/data/gone.txt"))));
        EXPECT_FALSE(all.contains(password));
    }

    // With the server stopped, the second scan targets a port from freePort() with one try, so it
    // fails fast.
    server.reset(); // nothing answers any more
    TSourceData source;
    source.fullpath = QStringLiteral("/data");
    ScanRequest request;
    request.sourceList = PackSourceData(FtpSources, BuildFTPSettings([] {
                                            FTPSettings s;
                                            s.address = QStringLiteral("127.0.0.1");
                                            s.port = QString::number(freePort());
                                            s.tryCount = 1;
                                            return s;
                                        }()),
                                        {source});
    QStringList lines;
    request.log = [&lines](const QString& line) { lines << line; };
    // A connection that cannot be made yields its own result code, not a completed scan with no
    // files.
    EXPECT_EQ(scanFtp(request).code, ScanServerUnreachable);
    EXPECT_TRUE(lines.join(u'\n').contains(QStringLiteral("Error: ") +
                                            tr(QStringLiteral("[658]Не удалось установить соединение с FTP сервером \"%s\""))
                                                .replace(QStringLiteral("%s"), QStringLiteral("127.0.0.1"))))
        << lines.join(u'\n').toStdString();
}

// A folder of FTP sources whose listing is not whole (the transfer broke off, or it went beyond
// the client's bounds) is left out with a warning naming it; the rest of the sources are scanned,
// over a new connection where that listing lost the old one.
TEST_F(FtpRunTest, AnFtpFolderWhoseListingIsNotWholeIsLeftOutWithAWarning)
{
    dir.write(QStringLiteral("ftphome/data/a.txt"), "a");
    // Besides big, the folder holds a.txt and zz/c.txt, which the scan must still list.
    dir.write(QStringLiteral("ftphome/data/zz/c.txt"), "c");
    for (int i = 0; i < 10; ++i)
        dir.write(QStringLiteral("ftphome/data/big/f%1.txt").arg(i), "b");
    FtpListLimits fewEntries;
    // A bound of 5 entries is below the 10 files in big, so its listing goes beyond the bound.
    fewEntries.entries = 5;
    const struct {
        const char* name;
        QStringList options;
        FtpListLimits limits;
    } cases[] = {
        {"refused part-way",
         {QStringLiteral("--cut-list"), QStringLiteral("2"), QStringLiteral("--cut-path"),
          QStringLiteral("big")},
         {}},
        {"cut off part-way",
         {QStringLiteral("--cut-list"), QStringLiteral("2"), QStringLiteral("--cut-path"),
          QStringLiteral("big"), QStringLiteral("--cut-end"), QStringLiteral("drop")},
         {}},
        {"beyond the bound of entries", {}, fewEntries},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.options);
        TSourceData source;
        source.fullpath = QStringLiteral("/data");
        source.masks = QStringLiteral("*.*");
        ScanRequest request;
        request.sourceList = PackSourceData(FtpSources, record(), {source});
        QStringList lines;
        request.log = [&lines](const QString& line) { lines << line; };
        // The session is passed in so the client's list limits apply to this scan. The first two
        // cases keep default limits and rely on the server's flags instead.
        TFTP session;
        session.client().setListLimits(c.limits);
        const ScanResult result = scanFtp(request, &session);
        const QString all = lines.join(u'\n');
        // A folder whose listing is not whole still ends in ScanCompleted, with that folder left
        // out.
        ASSERT_EQ(result.code, ScanCompleted) << all.toStdString();
        QStringList relative;
        for (const TSourceFile& f : result.files)
            relative << f.relativePath();
        EXPECT_EQ(relative, (QStringList{QStringLiteral("a.txt"), QStringLiteral("zz|c.txt")}))
            << all.toStdString();
        // Only the folder whose listing is not whole is reported as skipped; a.txt and zz still
        // come through.
        EXPECT_EQ(result.skippedPaths, QStringList{QStringLiteral("/data/big")});
        EXPECT_TRUE(all.contains(QStringLiteral("Warning: ") +
                                 tr(QStringLiteral("[49]Ошибка чтения содержимого папки \"%s\"."))
                                     .replace(QStringLiteral("%s"), QStringLiteral("/data/big"))))
            << all.toStdString();
    }
}

} // namespace
} // namespace tb::test
