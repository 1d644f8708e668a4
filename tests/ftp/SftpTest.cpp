// The same wrapper and transfers over SFTP, against OpenSSH's sshd run by the test with its own keys.
#include "base/Translator.h"
#include "storage/ftp/FtpTransfer.h"
#include "storage/ftp/TFTP.h"
#include "tests/ftp/FtpFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tb {
namespace {

// Each test starts its own sshd with fresh keys and points HOME at the test's home so that its
// known_hosts is used. TearDown restores HOME.
class Sftp : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::useDictionary(QStringLiteral("ru"));
        // known_hosts is read from the user's home: the test's own.
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home()));
        // The keys go into m_dir, and known_hosts goes under home()/.ssh.
        ASSERT_TRUE(m_server.start(m_dir, home())) << m_server.error.toStdString();
        // Server and test share one machine, so the remote folder is made directly.
        QDir().mkpath(remote());
    }
    void TearDown() override { qputenv("HOME", m_oldHome); }

    QString home() const { return m_dir.file(QStringLiteral("home")); }
    // The folder on the server: SFTP paths are the server's own absolute paths.
    QString remote() const { return m_dir.file(QStringLiteral("remote")); }
    const test::TempDir& dir() const { return m_dir; }

    // The login is the current user with the generated key file and no password. One try means a
    // failure is not retried.
    FTPSettings settings() const
    {
        FTPSettings s;
        s.protocol = FtpProtocol::Sftp;
        s.address = QStringLiteral("127.0.0.1");
        s.port = QString::number(m_server.port);
        s.login = m_server.user;
        s.sshKeyFile = m_server.userKey;
        s.timeout = 10;
        s.tryCount = 1;
        return s;
    }

private:
    test::TempDir m_dir;
    test::SshServer m_server;
    QByteArray m_oldHome;
};

TEST_F(Sftp, UploadsDownloadsListsAndDeletes)
{
    // 3 MB of test bytes.
    const QString local = dir().write(QStringLiteral("local/file.bin"), test::testBytes(3 << 20));
    test::RunLog run;
    {
        // The block ends the transfer object before the run log is checked.
        TFtpTransfer ftp(run.channel(), BuildFTPSettings(settings()));
        ASSERT_TRUE(ftp.connect()) << run.lines.join(u'\n').toStdString();
        const QString folder = remote() + QStringLiteral("/backup/a b");
        ASSERT_EQ(ftp.makeFolder(folder, remote(), false), FtpStep::Done) << ftp.errorText().toStdString();
        ASSERT_EQ(ftp.upload(local, folder + QStringLiteral("/file.bin")), FtpStep::Done)
            << ftp.errorText().toStdString();
        EXPECT_EQ(test::sha256Of(folder + QStringLiteral("/file.bin")), test::sha256Of(local));

        const QString back = dir().file(QStringLiteral("local/back.bin"));
        ASSERT_EQ(ftp.download(folder + QStringLiteral("/file.bin"), back), FtpStep::Done)
            << ftp.errorText().toStdString();
        EXPECT_EQ(test::sha256Of(back), test::sha256Of(local));

        // A resumed upload appends to what the server holds.
        QFile partial(folder + QStringLiteral("/file.bin"));
        // The server's copy is cut to 1 MB, and an upload from offset 1 MB appends the rest; the
        // hash must match the whole file.
        ASSERT_TRUE(partial.resize(1 << 20));
        ASSERT_TRUE(ftp.client().upload(local, folder + QStringLiteral("/file.bin"), 1 << 20))
            << ftp.client().errorText().toStdString();
        EXPECT_EQ(test::sha256Of(folder + QStringLiteral("/file.bin")), test::sha256Of(local));
    }
    EXPECT_TRUE(run.lines.isEmpty()) << run.lines.join(u'\n').toStdString();

    // The key needs no passphrase; one given anyway is never shown in the protocol log.
    FTPSettings withPassphrase = settings();
    withPassphrase.password = test::ftpPassword;
    QStringList protocol;
    TFTP w;
    // Every protocol log line is collected to check that the passphrase never appears.
    w.setLogCallback([&](const QString& line) { protocol << line; });
    ASSERT_TRUE(w.connect(withPassphrase)) << w.lastError().toStdString();
    EXPECT_FALSE(protocol.isEmpty());
    for (const QString& line : std::as_const(protocol))
        EXPECT_FALSE(line.contains(test::ftpPassword)) << line.toStdString();
    TFTPList list;
    ASSERT_TRUE(w.listFolder(remote() + QStringLiteral("/backup"), list)) << w.lastError().toStdString();
    // "/backup" holds only the folder "a b".
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].name, QStringLiteral("a b"));
    EXPECT_EQ(list[0].kind, FtpFolder);
    EXPECT_FALSE(w.enterFolder(remote() + QStringLiteral("/missing")));
    EXPECT_EQ(w.deleteTree(remote() + QStringLiteral("/backup")), 1);
    EXPECT_FALSE(QFileInfo::exists(remote() + QStringLiteral("/backup")));
}

TEST_F(Sftp, AListingBeyondItsBoundFailsAndTheConnectionServesOn)
{
    // 40 files against a limit of 30.
    for (int i = 0; i < 40; ++i)
        dir().write(QStringLiteral("remote/many/f%1.txt").arg(i), "x");
    FtpClient client;
    client.configure(settings());
    ASSERT_TRUE(client.connect()) << client.errorText().toStdString();
    FtpListLimits few;
    few.entries = 30;
    client.setListLimits(few);
    TFTPList entries;
    // Going past the limit fails with [2093] and leaves the list empty. With the limits reset, the
    // same connection lists all 40.
    EXPECT_FALSE(client.list(remote() + QStringLiteral("/many"), entries));
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(client.errorText(), formatText(Translate(QStringLiteral("[2093]В папке больше %s объектов.")),
                                             {QStringLiteral("30")}));
    client.setListLimits({});
    ASSERT_TRUE(client.list(remote() + QStringLiteral("/many"), entries)) << client.errorText().toStdString();
    EXPECT_EQ(entries.size(), 40);
}

// What a synchronisation needs to replace a file whole and keep its time.
TEST_F(Sftp, RenamesAndSetsModificationTimes)
{
    const QString local = dir().write(QStringLiteral("local/a.txt"), "alpha");
    FtpClient client;
    client.configure(settings());
    ASSERT_TRUE(client.connect()) << client.errorText().toStdString();
    const QString part = remote() + QStringLiteral("/.part");
    const QString place = remote() + QStringLiteral("/a b.txt");
    // Uploading to a temporary name and renaming it onto the place replaces the file whole. The
    // old name is gone afterwards.
    ASSERT_TRUE(client.upload(local, part, 0)) << client.errorText().toStdString();
    ASSERT_TRUE(client.rename(part, place)) << client.errorText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_EQ(test::readAll(place), "alpha");

    EXPECT_TRUE(client.supportsSetModified());
    const QDateTime moment(QDate(2020, 2, 29), QTime(23, 59, 58), QTimeZone::utc());
    // The time set over SFTP must read back equal in UTC.
    ASSERT_TRUE(client.setModified(place, moment)) << client.errorText().toStdString();
    EXPECT_EQ(QFileInfo(place).lastModified().toUTC(), moment);
}

TEST_F(Sftp, AnUnknownHostKeyIsRefusedUntilAccepted)
{
    // Without known_hosts and without a fingerprint in the settings, the connection is refused.
    QFile::remove(home() + QStringLiteral("/.ssh/known_hosts"));
    TFTP refused;
    EXPECT_FALSE(refused.connect(settings()));
    // probeServerKey describes the server key with a "SHA256:" fingerprint, and the error [1906]
    // repeats that description with the host.
    const QString key = probeServerKey(settings()).description;
    ASSERT_TRUE(key.contains(QStringLiteral("SHA256:"))) << key.toStdString();
    EXPECT_TRUE(refused.lastError().contains(formatText(
        Translate(QStringLiteral("[1906]Ключ SSH сервера \"%s\" (%s) не найден в файле known_hosts и не "
                                 "принят в настройках.")),
        {QStringLiteral("127.0.0.1"), key})))
        << refused.lastError().toStdString();

    FTPSettings s = settings();
    // Accepting the probed fingerprint in the settings lets the connection through; a different
    // one of 64 'f' is refused.
    s.fingerprint = probeServerKey(s).fingerprint;
    TFTP accepted;
    EXPECT_TRUE(accepted.connect(s)) << accepted.lastError().toStdString();
    s.fingerprint = QString(64, u'f');
    TFTP wrong;
    EXPECT_FALSE(wrong.connect(s));
}

} // namespace
} // namespace tb
