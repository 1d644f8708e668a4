// The run's FTP transfers against a real server that breaks connections on purpose: what the run
// log says, and that the file arrives byte for byte.
#include "storage/ftp/FtpTransfer.h"
#include "base/Translator.h"
#include "storage/Paths.h"
#include "tests/ftp/FtpFixture.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::FtpFixture;

// Translates the text with the current dictionary and fills its %s and %d with `args` in order, so
// expectations match the run log's language.
QString ru(const char* text, const QStringList& args = {})
{
    return formatText(Translate(QString::fromUtf8(text)), args);
}

// Larger than the socket buffers, so that a drop after 1 MB interrupts the transfer itself.
constexpr qint64 fileSize = 4 << 20;

// FtpFixture serves home(), so the remote "/backup/sub/file.bin" lands at home() plus that path.
class FtpTransfer : public FtpFixture {
protected:
    // The local file to upload and the copy of it on the server.
    QString source() { return dir().write(QStringLiteral("local/file.bin"), test::testBytes(fileSize)); }
    QString onServer() const { return home() + QStringLiteral("/backup/sub/file.bin"); }
};

// One interrupted transfer: its direction, the options for ftp_peer.py and the resume line it
// expects.
struct BrokenCase {
    const char* name;
    bool upload;
    QStringList serverOptions;
    bool resumes; // the server announces REST: "[826]", else "[841]"
};

class FtpBrokenTransfer : public FtpTransfer, public ::testing::WithParamInterface<BrokenCase> {};

// The server drops the data connection once after 1 MB. The transfer must reconnect, deliver
// identical bytes and log exactly four lines.
TEST_P(FtpBrokenTransfer, ReconnectsAndDeliversTheSameBytes)
{
    const BrokenCase& c = GetParam();
    serve(c.serverOptions);
    const QString local = source();
    QString target = local;
    QString remote = QStringLiteral("/backup/sub/file.bin");
    if (!c.upload) {
        // For a download, the server's copy is the same bytes, and the target goes into a local
        // folder made beforehand.
        dir().write(QStringLiteral("home/backup/sub/file.bin"), test::readAll(local));
        target = dir().file(QStringLiteral("local/down/file.bin"));
        QDir().mkpath(QFileInfo(target).absolutePath());
    }

    test::RunLog run;
    TFtpTransfer ftp(run.channel(), record());
    ASSERT_TRUE(ftp.connect()) << run.lines.join(u'\n').toStdString();
    qint64 seen = 0;
    // Keeping the maximum copes with a resend from zero after the drop, which reports smaller
    // counts again. Reaching fileSize shows progress got to the end.
    const auto progress = [&](qint64 bytes) { seen = std::max(seen, bytes); };
    if (c.upload) {
        ASSERT_EQ(ftp.makeFolder(QStringLiteral("/backup/sub"), QStringLiteral("/backup"), false),
                  FtpStep::Done);
        EXPECT_EQ(ftp.upload(local, remote, progress), FtpStep::Done) << ftp.errorText().toStdString();
        EXPECT_EQ(test::sha256Of(onServer()), test::sha256Of(local));
    } else {
        EXPECT_EQ(ftp.download(remote, target, progress), FtpStep::Done) << ftp.errorText().toStdString();
        EXPECT_EQ(test::sha256Of(target), test::sha256Of(local));
    }
    EXPECT_EQ(seen, fileSize);

    // The broken-connection line names the local path for an upload and the remote path for a
    // download. The resume line names only the file name.
    const QString shown = c.upload ? local : remote;
    // The expected lines are the warning [829], reconnecting [830] and connected [485]. The last
    // is [826] when REST is announced, otherwise [841].
    const QStringList expected{
        QStringLiteral("Warning: ") +
            ru("[829]Произошел разрыв связи с FTP сервером при копировании файла \"%s\"", {shown}),
        ru("[830]Восстановление соединения ..."), ru("[485]Соединение с FTP сервером установлено."),
        c.resumes
            ? ru("[826]Докачивание файла \"%s\" и продолжение выполнения ...", {QStringLiteral("file.bin")})
            : ru("[841]Докачивание файлов FTP-сервером не поддерживается. Повторная передача файла \"%s\" и "
                 "продолжение выполнения ...",
                 {QStringLiteral("file.bin")})};
    EXPECT_EQ(run.lines, expected);
    // The English copy of the log has the same lines, and its first one starts with the English
    // warning.
    ASSERT_EQ(run.english.size(), expected.size());
    EXPECT_TRUE(run.english[0].startsWith(QStringLiteral("Warning: The connection to the FTP server broke")))
        << run.english[0].toStdString();
    // The password must appear in neither language.
    for (const QString& line : run.lines + run.english)
        EXPECT_FALSE(line.contains(test::ftpPassword));
}

const QString dropStor = QStringLiteral("--drop-stor");
const QString dropRetr = QStringLiteral("--drop-retr");
// This is the byte count after which the server drops the connection: 1048576 bytes, 1 MB.
const QString oneMegabyte = QStringLiteral("1048576");

// With "--invalid-rest" the server announces REST but refuses it. The [826] line is still written
// and the transfer starts once more.
INSTANTIATE_TEST_SUITE_P(
    Drops, FtpBrokenTransfer,
    ::testing::Values(BrokenCase{"UploadResumesWhereTheServerStopped", true, {dropStor, oneMegabyte}, true},
                      BrokenCase{"UploadWithoutRestIsSentAgain",
                                 true,
                                 {dropStor, oneMegabyte, QStringLiteral("--no-rest")},
                                 false},
                      BrokenCase{"UploadWhoseRestIsRefusedStartsOnceMore",
                                 true,
                                 {dropStor, oneMegabyte, QStringLiteral("--invalid-rest")},
                                 true},
                      BrokenCase{
                          "DownloadResumesWhereTheLocalFileStopped", false, {dropRetr, oneMegabyte}, true},
                      BrokenCase{"DownloadWithoutRestIsFetchedAgain",
                                 false,
                                 {dropRetr, oneMegabyte, QStringLiteral("--no-rest")},
                                 false}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// "--exit-on-drop" ends the server after the drop, so reconnecting fails on both attempts and the
// upload is abandoned.
TEST_F(FtpTransfer, AServerThatIsGoneForGoodAbandonsTheStorage)
{
    serve({dropStor, oneMegabyte, QStringLiteral("--exit-on-drop")});
    const QString local = source();
    test::RunLog run;
    TFtpTransfer ftp(run.channel(), record()); // two attempts
    ASSERT_TRUE(ftp.connect());
    ASSERT_EQ(ftp.makeFolder(QStringLiteral("/backup/sub"), QStringLiteral("/backup"), false), FtpStep::Done);
    EXPECT_EQ(ftp.upload(local, QStringLiteral("/backup/sub/file.bin")), FtpStep::Abandoned);
    ASSERT_EQ(run.lines.size(), 3) << run.lines.join(u'\n').toStdString();
    EXPECT_EQ(run.lines[0],
              QStringLiteral("Warning: ") +
                  ru("[829]Произошел разрыв связи с FTP сервером при копировании файла \"%s\"", {local}));
    EXPECT_EQ(run.lines[1], ru("[830]Восстановление соединения ..."));
    // The expected lines are the warning, reconnecting, then error [312] with 2 attempts. A space
    // and the reason follow, and only the start is compared.
    EXPECT_TRUE(run.lines[2].startsWith(QStringLiteral("Error: ") +
                                        ru("[312]Не удалось установить соединение с сервером %s (%d попыток)",
                                           {QStringLiteral("127.0.0.1"), QStringLiteral("2")}) +
                                        u' '))
        << run.lines[2].toStdString();
}

// With a 2 s time-out and one try, connecting fails with one error line.
TEST_F(FtpTransfer, AStalledServerEndsWithAnErrorAfterTheTimeOut)
{
    test::FtpPeer stalled({QStringLiteral("stall")});
    ASSERT_TRUE(stalled.started()) << stalled.startError().toStdString();
    FTPSettings s = settings();
    s.port = QString::number(stalled.port());
    s.timeout = 2;
    s.tryCount = 1;
    test::RunLog run;
    TFtpTransfer ftp(run.channel(), BuildFTPSettings(s));
    EXPECT_FALSE(ftp.connect());
    ASSERT_EQ(run.lines.size(), 1);
    const QString start =
        QStringLiteral("Error: ") + ru("[312]Не удалось установить соединение с сервером %s (%d попыток)",
                                       {QStringLiteral("127.0.0.1"), QStringLiteral("1")});
    EXPECT_TRUE(run.lines[0].startsWith(start + u' ')) << run.lines[0].toStdString();
    // "@@" holds the place of the third argument; only the text before it is sought, so that
    // detail need not match.
    const QString timeout = ru("[1913]Сервер \"%s\" не ответил за %d с (%s).",
                               {QStringLiteral("127.0.0.1"), QStringLiteral("2"), QStringLiteral("@@")});
    EXPECT_TRUE(run.lines[0].contains(timeout.section(QStringLiteral("@@"), 0, 0)))
        << run.lines[0].toStdString();
    // The status gets one entry: "4:", then the [309] connecting text, then " ..".
    EXPECT_EQ(run.status,
              QStringList{QStringLiteral("4:") +
                          ru("[309]Соединение с FTP сервером \"%s\"", {QStringLiteral("127.0.0.1")}) +
                          QStringLiteral(" ..")});
}

TEST_F(FtpTransfer, FoldersAreMadeByAbsolutePathsAndAFileInTheWayFails)
{
    // A file named "blocker" occupies the place where a folder is wanted later.
    dir().write(QStringLiteral("home/backup/blocker"), "x");
    serve();
    test::RunLog run;
    TFtpTransfer ftp(run.channel(), record());
    ASSERT_TRUE(ftp.connect());
    // Folders with a space in the name and several missing levels are made by absolute paths.
    EXPECT_EQ(ftp.makeFolder(QStringLiteral("/backup/a b/c"), QStringLiteral("/backup"), false),
              FtpStep::Done);
    EXPECT_TRUE(QFileInfo(home() + QStringLiteral("/backup/a b/c")).isDir());
    EXPECT_EQ(ftp.makeFolder(QStringLiteral("/backup/a b/d/e"), QStringLiteral("/backup"), true),
              FtpStep::Done);
    EXPECT_TRUE(QFileInfo(home() + QStringLiteral("/backup/a b/d/e")).isDir());

    // The file in the way makes the walk fail. The reason goes to errorText, and nothing is
    // written to the run log.
    EXPECT_EQ(ftp.makeFolder(QStringLiteral("/backup/blocker/inner"), QStringLiteral("/backup"), true),
              FtpStep::Failed);
    EXPECT_FALSE(ftp.errorText().isEmpty());
    EXPECT_TRUE(run.lines.isEmpty()) << run.lines.join(u'\n').toStdString();
}

TEST_F(FtpTransfer, AFolderWalkGoesOnAfterTheConnectionBroke)
{
    // "--drop-mkd" breaks the connection while making a folder, yet the walk finishes.
    serve({QStringLiteral("--drop-mkd")});
    test::RunLog run;
    TFtpTransfer ftp(run.channel(), record());
    ASSERT_TRUE(ftp.connect());
    EXPECT_EQ(ftp.makeFolder(QStringLiteral("/backup/a/b"), QStringLiteral("/backup"), false), FtpStep::Done)
        << ftp.errorText().toStdString();
    EXPECT_TRUE(QFileInfo(home() + QStringLiteral("/backup/a/b")).isDir());
    // The expected lines are warning [833] with the folder as GetFTPpath gives it and [830]. The
    // last line joins [485] and [836] with a space.
    const QStringList expected{QStringLiteral("Warning: ") +
                                   ru("[833]Произошел разрыв связи с FTP сервером при входе в папку \"%s\"",
                                      {GetFTPpath(record(), QStringLiteral("/backup/a/b"), true)}),
                               ru("[830]Восстановление соединения ..."),
                               ru("[485]Соединение с FTP сервером установлено.") + u' ' +
                                   ru("[836]Выполнение продолжено.")};
    EXPECT_EQ(run.lines, expected);
}

TEST_F(FtpTransfer, ACancelledUploadStopsWithoutALine)
{
    serve();
    const QString local = source();
    test::RunLog run;
    TFtpTransfer ftp(run.channel(), record());
    ASSERT_TRUE(ftp.connect());
    // Cancel is requested as soon as progress is above zero; the upload returns Cancelled and
    // writes no line.
    const FtpStep step = ftp.upload(local, QStringLiteral("/file.bin"), [&](qint64 bytes) {
        if (bytes > 0)
            run.cancel = true;
    });
    EXPECT_EQ(step, FtpStep::Cancelled);
    EXPECT_TRUE(run.lines.isEmpty()) << run.lines.join(u'\n').toStdString();
}

TEST_F(FtpTransfer, ArchiveVolumesAreUploadedIntoTheStorageFolder)
{
    // The .keep file makes the storage folder exist on the server.
    dir().write(QStringLiteral("home/store/.keep"), "");
    const QString archive = dir().write(QStringLiteral("local/b.zip"), test::testBytes(300000, 1));
    dir().write(QStringLiteral("local/b.z01"), test::testBytes(500000, 2));
    serve();

    test::RunLog run;
    TFtpTransfer ftp(run.channel(), record());
    qint64 last = 0;
    EXPECT_TRUE(
        ftp.uploadArchive(archive, 2, QStringLiteral("/store/"), [&](qint64 bytes) { last = bytes; }));
    // Progress runs across volumes: 300000 + 500000 = 800000.
    EXPECT_EQ(last, 800000);
    EXPECT_TRUE(run.lines.isEmpty()) << run.lines.join(u'\n').toStdString();
    for (const char* name : {"b.zip", "b.z01"})
        EXPECT_EQ(test::sha256Of(home() + QStringLiteral("/store/") + QLatin1String(name)),
                  test::sha256Of(dir().file(QStringLiteral("local/") + QLatin1String(name))));
    EXPECT_FALSE(ftp.connected());

    struct Case {
        const char* name;
        int volumes;
        const char* storage;
        QString firstError;
    };
    // Asking for 3 volumes needs a third volume that does not exist, and "/missing" is absent on
    // the server.
    const Case cases[] = {
        {"a volume missing locally", 3, "/store",
         ru("[289]Файл \"%s\" не найден или отсутствует доступ к нему.", {archiveVolumePath(archive, 3)})},
        {"no storage folder", 2, "/missing",
         ru("[15]Ошибка входа в папку \"%s\".", {QStringLiteral("/missing")})},
    };
    for (const Case& c : cases) {
        test::RunLog failed;
        TFtpTransfer again(failed.channel(), record());
        // Each failure writes two lines: its own error first, then [534].
        EXPECT_FALSE(again.uploadArchive(archive, c.volumes, QString::fromUtf8(c.storage))) << c.name;
        ASSERT_EQ(failed.lines.size(), 2) << c.name;
        EXPECT_TRUE(failed.lines[0].startsWith(QStringLiteral("Error: ") + c.firstError))
            << failed.lines[0].toStdString();
        EXPECT_EQ(failed.lines[1], QStringLiteral("Error: ") + ru("[534]Операция отклонена.")) << c.name;
    }
}

} // namespace
} // namespace tb
