// Restores and verifications of backups that real runs put on an FTP server (pyftpdlib on
// loopback): archives single and split with AES, plain copies; volumes missing or damaged on the
// server, and a server that goes away in the middle of a download.
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/steps/TaskSteps.h"
#include "storage/Paths.h"
#include "storage/restore/Restore.h"
#include "storage/restore/Verify.h"
#include "tests/engine/RunFixture.h"
#include "tests/ftp/FtpPeers.h"
#include "tests/storage/restore/RestoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

namespace tb::test {
namespace {

// The FTP password contains a space, '&' and '@', which the settings record must carry unchanged
// for the login to succeed.
const QString ftpPassword = QStringLiteral("s3cr&t p@ss");
const QString zipPassword = QStringLiteral("zip s3cret");

// With archive false the backup is a plain copy of the files; name becomes the parameterised
// test's suffix.
struct FtpKind {
    const char* name;
    bool archive;
    bool split;  // volumes of 1 MB
    int method;  // -1 without a password
};

class FtpRestoreTest : public RunFixture {
protected:
    void SetUp() override
    {
        // Three files and an empty folder. The 2500 * 1024 = 2560000-byte file lies in a folder
        // name with a space and makes the split archive take three volumes, as backUp checks.
        source = dir.file(QStringLiteral("src"));
        dir.write(QStringLiteral("src/a.txt"), "first version\n");
        dir.write(QStringLiteral("src/sub/c.txt"), QByteArray(5000, 'c'));
        dir.write(QStringLiteral("src/sub/deep/d e.bin"), testBytes(2500 * 1024, 7));
        QDir().mkpath(dir.file(QStringLiteral("src/empty")));
        // Downloads are made under this folder; tempIsEmpty checks that none of them stay behind.
        temp = dir.file(QStringLiteral("temp"));
        QDir().mkpath(home());
    }

    QString home() const { return dir.file(QStringLiteral("ftphome")); }

    void serve(const QStringList& options = {})
    {
        // The previous server stops before the next one starts on the same home folder; options
        // follow the mode, root, user and password.
        server.reset();
        server = std::make_unique<FtpPeer>(
            QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"), ftpPassword} + options);
        ASSERT_TRUE(server->started()) << server->startError().toStdString();
    }

    // The storage's settings record, on the port of the server that runs now.
    QString record(int tryCount) const
    {
        // The record carries the current server's port, so a backup made before serve() is called
        // again must have its record rebuilt, as ConnectionLostDuringADownload does.
        return BuildFTPSettings(loopbackFtpSettings(server->port(), ftpPassword, tryCount));
    }

    // A full backup of the sources made by a real run into the FTP folder /backups.
    std::shared_ptr<BackupContent> backUp(const FtpKind& kind, int tryCount = 2, const QVariantMap& extra = {})
    {
        TStoragePath storage;
        storage.fullpath = QStringLiteral("/backups");
        storage.TypePath = FtpStorage;
        storage.accessParam = record(tryCount);
        TSourceData s;
        s.fullpath = source;
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        QVariantMap columns = backupTaskColumns(1, kind.archive, kind.split, kind.method, zipPassword,
                                                PackSourceData(LocalSources, QString(), {s}), storage);
        // Keys in `extra` replace the same keys in the columns, such as VerifyAfterRun.
        columns.insert(extra);
        const int task = data.addTask(QStringLiteral("Task"), -1, 1, columns);
        QThread::msleep(1100); // backup names differ by the second
        RunSteps steps = makeRunSteps();
        // Notifications after the run are ignored.
        steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
        lastRun = runTask(task, taskStartInfo(startTypeByHand, false, QStringLiteral("test")), steps);
        EXPECT_EQ(lastRun.status.toInt(), 1) << lastRun.text().toStdString();
        // The newest backup row of this task is the one this run made.
        const int id = data.value(QStringLiteral("SELECT max(id) FROM Backups WHERE task_id=?"), {task}).toInt();
        auto backup = loadBackup(data.db(), id, QString());
        EXPECT_TRUE(backup->info.inFtpStorage());
        // Three volumes when split, one for a single archive, none for a plain copy.
        EXPECT_EQ(backup->info.volumeCount, kind.split ? 3 : kind.archive ? 1 : 0);
        return backup;
    }

    // The backup's location as a path of this system (the server serves home()).
    QString onServer(const std::shared_ptr<BackupContent>& backup) const
    {
        // The stored path starts with '/', so the result is a path inside home(), e.g. home() +
        // "/backups/...".
        return home() + backup->info.storage.fullpath;
    }

    RestoreResult restoreAll(const std::shared_ptr<BackupContent>& backup, const QString& folder)
    {
        RestoreRequest request;
        request.backup = backup;
        // Collecting from the top takes every record, so the whole backup is restored.
        backup->tree.collect(BackupTree::top, request.records);
        request.target = RestoreTarget::ChosenFolder;
        request.folder = folder;
        request.password = zipPassword;
        request.tempFolder = temp;
        // The log is reset for each job, so its text holds only that job's lines.
        log = RecordingChannel();
        RestoreJob job(request, log.channel());
        return job.run();
    }

    VerifyResult verify(const std::shared_ptr<BackupContent>& backup, bool compare = false)
    {
        VerifyRequest request;
        request.backup = backup;
        request.tempFolder = temp;
        request.compareWithSources = compare;
        log = RecordingChannel();
        VerifyJob job(request, log.channel());
        return job.run();
    }

    // Hidden entries count too, so a leftover dot-file also fails the check.
    bool tempIsEmpty() const { return QDir(temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    QString source;
    QString temp;
    RecordingChannel log;
    RunOutcome lastRun;
    std::unique_ptr<FtpPeer> server;
};

class FtpRestoreKindTest : public FtpRestoreTest, public ::testing::WithParamInterface<FtpKind> {};

// The whole backup restored into a chosen folder is the sources byte for byte; nothing downloaded
// stays behind.
TEST_P(FtpRestoreKindTest, RestoredIntoAChosenFolderIsTheSources)
{
    serve();
    const auto backup = backUp(GetParam());
    const QString target = dir.file(QStringLiteral("target"));
    const RestoreResult r = restoreAll(backup, target);
    EXPECT_EQ(r.outcome, RestoreResult::Outcome::Done) << log.text().toStdString();
    EXPECT_EQ(r.errors, 0) << log.text().toStdString();
    // The three files; the empty folder is not counted.
    EXPECT_EQ(r.restored, 3);
    QString diff;
    EXPECT_EQ(diffTrees(target, source, &diff), 0) << diff.toStdString() << log.text().toStdString();
    EXPECT_EQ(treeChecksums(target), treeChecksums(source));
    const QString deep = QStringLiteral("/sub/deep/d e.bin");
    // The restored time may differ from the source's by up to 2000 ms.
    EXPECT_LE(qAbs(QFileInfo(target + deep).lastModified().msecsTo(QFileInfo(source + deep).lastModified())), 2000)
        << "a restored file has its recorded time";
    EXPECT_TRUE(log.text().contains(tr(QStringLiteral("[485]Соединение с FTP сервером установлено."))))
        << log.text().toStdString();
    EXPECT_TRUE(tempIsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FtpRestoreKindTest,
                         ::testing::Values(FtpKind{"SingleArchive", true, false, -1},
                                           FtpKind{"SplitAes", true, true, 3},
                                           FtpKind{"PlainCopy", false, false, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume missing on the server stops the restore before anything is downloaded or written.
TEST_F(FtpRestoreTest, MissingRemoteVolumeWritesNothing)
{
    serve();
    const auto backup = backUp({"", true, true, 3});
    // The path of volume 2 on the server, which is also the name the error message must quote.
    const QString volume2 = archiveVolumePath(backup->info.storage.fullpath, 2);
    ASSERT_TRUE(QFile::remove(home() + volume2));
    const QString target = dir.file(QStringLiteral("target"));
    const RestoreResult r = restoreAll(backup, target);
    EXPECT_EQ(r.outcome, RestoreResult::Outcome::Failed);
    EXPECT_TRUE(log.text().contains(
        tr(QStringLiteral("[154]Файл \"%s\" не найден.")).replace(QStringLiteral("%s"), volume2)))
        << log.text().toStdString();
    // section keeps the message text before its first quote, so any download line at all fails the
    // check, whatever file it names.
    EXPECT_FALSE(log.text().contains(tr(QStringLiteral("[359]Скачивание файла \"%s\"")).section(u'"', 0, 0)))
        << log.text().toStdString();
    // Not even the target folder is created.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(tempIsEmpty());
}

// A server that drops the download: with the server back the file resumes and the restore is
// whole; with the server gone the restore says that the connection was lost, and neither a part
// of the archive nor a half file stays.
TEST_F(FtpRestoreTest, ConnectionLostDuringADownload)
{
    const struct {
        const char* name;
        bool archive;
        QStringList options;
        bool whole;
    } cases[] = {
        {"archive, server back", true, {QStringLiteral("--drop-retr"), QStringLiteral("700000")}, true},
        {"archive, server gone", true,
         {QStringLiteral("--drop-retr"), QStringLiteral("700000"), QStringLiteral("--exit-on-drop")}, false},
        {"plain copy, server gone", false,
         {QStringLiteral("--drop-retr"), QStringLiteral("700000"), QStringLiteral("--exit-on-drop")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty home, so only that case's backup is in /backups.
        QDir(home()).removeRecursively();
        QDir().mkpath(home());
        serve();
        // A single try, so the second server's dropped download is not retried by a repeat
        // attempt.
        const auto backup = backUp({"", c.archive, false, -1}, 1);
        serve(c.options); // the same files, served by one that drops the first download
        // A copy of the backup whose storage record points at the new server's port; the original
        // backup object keeps its old record.
        TMassStoragePaths storages{backup->info.storage};
        storages[0].accessParam = record(1);
        auto moved = std::make_shared<BackupContent>(*backup);
        moved->info.storage = storages[0];

        // A target per port keeps one case's files apart from another's.
        const QString target = dir.file(QStringLiteral("target-%1").arg(server->port()));
        const RestoreResult r = restoreAll(moved, target);
        const QString text = log.text();
        if (c.whole) {
            EXPECT_EQ(r.outcome, RestoreResult::Outcome::Done) << text.toStdString();
            EXPECT_EQ(treeChecksums(target), treeChecksums(source)) << text.toStdString();
        } else {
            EXPECT_EQ(r.outcome, RestoreResult::Outcome::Failed) << text.toStdString();
            EXPECT_TRUE(text.contains(tr(QStringLiteral("[535]Связь с FTP сервером была прервана."))))
                << text.toStdString();
            // The large file must not be left half written in the target.
            EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/sub/deep/d e.bin")));
        }
        EXPECT_TRUE(tempIsEmpty()) << text.toStdString();
    }
}

// Stop while the first bytes come in: the download is given up at once, nothing is restored and
// nothing downloaded stays.
TEST_F(FtpRestoreTest, StopDuringADownload)
{
    serve();
    for (const bool archive : {true, false}) {
        SCOPED_TRACE(archive ? "archive" : "plain copy");
        const auto backup = backUp({"", archive, false, -1});
        const QString target = dir.file(archive ? QStringLiteral("target-zip") : QStringLiteral("target-copy"));
        RestoreRequest request;
        request.backup = backup;
        backup->tree.collect(BackupTree::top, request.records);
        request.folder = target;
        request.tempFolder = temp;
        RestoreJob* running = nullptr;
        // Cancels at the first progress report; `running` is set after the job is built and before
        // run(), and the lambda captures it by reference.
        request.progress = [&](int) { running->cancel(); };
        log = RecordingChannel();
        RestoreJob job(request, log.channel());
        running = &job;
        const RestoreResult r = job.run();
        EXPECT_EQ(r.outcome, RestoreResult::Outcome::Cancelled) << log.text().toStdString();
        EXPECT_EQ(r.restored, 0) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains(tr(QStringLiteral("[284]Действие было отменено.")))) << log.text().toStdString();
        // No file is left in the target.
        EXPECT_TRUE(treeChecksums(target).isEmpty());
        EXPECT_TRUE(tempIsEmpty());
    }
}

// A task that asks for it reads its new backup back from the server at the end of the run.
TEST_F(FtpRestoreTest, VerifiedAfterTheRunThatMadeIt)
{
    serve();
    // The extra column asks the run to verify its backup; the run's messages must then report no
    // errors and three files checked.
    backUp({"", true, true, 3}, 2, {{QStringLiteral("VerifyAfterRun"), true}});
    EXPECT_TRUE(lastRun.has(tr(QStringLiteral(
                                   "[1953]Проверка резервной копии завершена: ошибок не найдено. Проверено файлов: %s."))
                                .replace(QStringLiteral("%s"), QStringLiteral("3"))))
        << lastRun.text().toStdString();
}

// `apply` is null for an untouched backup; `compare` also compares with the sources; `sound` is
// the expected verdict.
struct FtpDamage {
    const char* name;
    FtpKind kind;
    void (*apply)(const QString& location); // on the server's own path of the backup
    bool compare;
    bool sound;
};

// Flips the lowest bit of the byte at half the file's size, e.g. offset 2500 of a 5000-byte file;
// the second seek is needed because getChar moved the position one byte on.
void flipMiddleByte(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(f.size() / 2);
    char c = 0;
    f.getChar(&c);
    f.seek(f.size() / 2);
    f.putChar(char(c ^ 0x01));
}

class FtpVerifyTest : public FtpRestoreTest, public ::testing::WithParamInterface<FtpDamage> {};

TEST_P(FtpVerifyTest, DownloadsAndChecksAsForAFolder)
{
    const FtpDamage damage = GetParam();
    serve();
    const auto backup = backUp(damage.kind);
    // The damage is done to the server's files after the run made the backup, so only the
    // verification can notice it.
    if (damage.apply)
        damage.apply(onServer(backup));
    const VerifyResult r = verify(backup, damage.compare);
    EXPECT_EQ(r.outcome, damage.sound ? VerifyResult::Outcome::Sound : VerifyResult::Outcome::Damaged)
        << log.text().toStdString();
    // The last log line starts with "Error: " exactly when damage is expected.
    EXPECT_EQ(log.lines.last().startsWith(QStringLiteral("Error: ")), !damage.sound) << log.text().toStdString();
    if (damage.sound) {
        // The checked count is asserted only for a sound backup.
        EXPECT_EQ(r.checked, 3) << log.text().toStdString();
    }
    EXPECT_TRUE(tempIsEmpty());
}

// Damage covers a flipped byte in volume 2 of a split AES archive, a flipped byte in a plain copy
// checked together with the sources, and a file deleted from a plain copy without that comparison.
INSTANTIATE_TEST_SUITE_P(
    Damages, FtpVerifyTest,
    ::testing::Values(
        FtpDamage{"SoundSplitAes", {"", true, true, 3}, nullptr, false, true},
        FtpDamage{"SoundPlainCopyComparedWithSources", {"", false, false, -1}, nullptr, true, true},
        FtpDamage{"FlippedByteInRemoteVolume2",
                  {"", true, true, 3},
                  [](const QString& zip) { flipMiddleByte(archiveVolumePath(zip, 2)); },
                  false,
                  false},
        FtpDamage{"FlippedByteInRemoteCopyComparedWithSources",
                  {"", false, false, -1},
                  [](const QString& folder) { flipMiddleByte(folder + QStringLiteral("/sub/c.txt")); },
                  true,
                  false},
        FtpDamage{"FileMissingFromRemoteCopy",
                  {"", false, false, -1},
                  [](const QString& folder) { ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/a.txt"))); },
                  false,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tb::test
