// The wrapper of the dialogs against real servers on loopback: connecting with attempts, folders,
// listings, the protocol log, deletion of remote trees, TLS with checked and accepted keys.
#include "storage/ftp/TFTP.h"
#include "base/Translator.h"
#include "storage/ftp/FtpTransfer.h"
#include "tests/ftp/FtpFixture.h"
#include "tests/mail/SmtpPeer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tb {
namespace {

using test::FtpFixture;

// Translates the source text with Translate and fills its placeholders in order from args with
// formatText, so expectations match the wrapper's messages in whichever dictionary the fixture
// loaded.
QString ru(const char* text, const QStringList& args = {})
{
    return formatText(Translate(QString::fromUtf8(text)), args);
}

// A wrapper whose log and status lines are kept.
struct Logged {
    TFTP ftp;
    QStringList log;
    QStringList status;
    // The callbacks capture this, so a Logged must stay where it was built; each test keeps one on
    // the stack for the whole dialog and reads log and status afterwards.
    Logged()
    {
        ftp.setLogCallback([this](const QString& line) { log << line; });
        ftp.setStatusCallback([this](const QString& text) { status << text; });
    }
};

// The target is stored as given, so relative targets such as ../keep resolve from the link's own
// folder. ASSERT_EQ in a void helper returns only from the helper, so the calling test goes on
// after a failed link.
void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// The map orders by name, so comparisons ignore the server's listing order; a name listed twice
// keeps only the last entry's kind.
QMap<QString, quint8> kindsOf(const TFTPList& list)
{
    QMap<QString, quint8> kinds;
    for (const TFTPFile& f : list)
        kinds.insert(f.name, f.kind);
    return kinds;
}

// Has no state of its own; tests use the fixture's dir(), home(), serve(), record() and
// settings().
class Tftp : public FtpFixture {};

// Home gets a plain file, a folder whose name has a space, a Cyrillic file name, and two relative
// links inside "sub dir", one to a folder and one to a file, so the listing must tell links from
// their targets.
TEST_F(Tftp, ConnectsListsAndEntersFoldersWithoutShowingThePassword)
{
    dir().write(QStringLiteral("home/a.txt"), "hello\n");
    dir().write(QStringLiteral("home/sub dir/отчёт за год.txt"), "1234");
    dir().write(QStringLiteral("home/keep/k.txt"), "k");
    makeLink(QStringLiteral("../keep"), home() + QStringLiteral("/sub dir/linkdir"));
    makeLink(QStringLiteral("../a.txt"), home() + QStringLiteral("/sub dir/link.txt"));
    serve();

    Logged w;
    // The streamed text shows the wrapper's error when the connect fails. The status lines start
    // with [309] naming the address and end with [485] once the login is done.
    ASSERT_TRUE(w.ftp.connect(record())) << w.ftp.lastError().toStdString();
    EXPECT_EQ(w.status.first(), ru("[309]Соединение с FTP сервером \"%s\"", {QStringLiteral("127.0.0.1")}));
    EXPECT_EQ(w.status.last(), ru("[485]Соединение с FTP сервером установлено."));

    TFTPList list;
    ASSERT_TRUE(w.ftp.listFolder(QStringLiteral("/"), list)) << w.ftp.lastError().toStdString();
    // The root holds no links, so all three entries are plain files or folders.
    EXPECT_EQ(kindsOf(list), (QMap<QString, quint8>{{QStringLiteral("a.txt"), FtpFile},
                                                    {QStringLiteral("keep"), FtpFolder},
                                                    {QStringLiteral("sub dir"), FtpFolder}}));
    // LIST shows the links, each probed by its absolute path: SIZE without a dot, CWD with one.
    ASSERT_TRUE(w.ftp.client().list(QStringLiteral("/sub dir"), list, nullptr, FtpClient::ListFormat::Unix));
    EXPECT_EQ(kindsOf(list), (QMap<QString, quint8>{{QStringLiteral("link.txt"), FtpFileLink},
                                                    {QStringLiteral("linkdir"), FtpFolderLink},
                                                    {QStringLiteral("отчёт за год.txt"), FtpFile}}));
    // The probe path is built from the listed folder and the entry name with the space kept, so
    // these exact log lines show which command decided each link.
    EXPECT_TRUE(w.log.contains(QStringLiteral("> SIZE /sub dir/linkdir")));
    EXPECT_TRUE(w.log.contains(QStringLiteral("> CWD /sub dir/link.txt")));

    EXPECT_TRUE(w.ftp.enterFolder(QStringLiteral("/sub dir")));
    // A missing folder fails, and lastError starts with the [15] message followed by a space and
    // further text.
    EXPECT_FALSE(w.ftp.enterFolder(QStringLiteral("/missing")));
    EXPECT_TRUE(w.ftp.lastError().startsWith(
        ru("[15]Ошибка входа в папку \"%s\".", {QStringLiteral("/missing")}) + u' '))
        << w.ftp.lastError().toStdString();
    // Listing a file is refused with the same [15] folder-entry message, naming the file's path.
    EXPECT_FALSE(w.ftp.listFolder(QStringLiteral("/a.txt"), list));
    EXPECT_TRUE(
        w.ftp.lastError().startsWith(ru("[15]Ошибка входа в папку \"%s\".", {QStringLiteral("/a.txt")})));

    // The PASS line is masked, and the loop checks that no logged line, replies included, carries
    // the fixture's password.
    EXPECT_TRUE(w.log.contains(QStringLiteral("> PASS **hidden**")));
    for (const QString& line : std::as_const(w.log))
        EXPECT_FALSE(line.contains(test::ftpPassword)) << line.toStdString();
}

TEST_F(Tftp, AttemptsFollowTryCountAndNameTheLastOne)
{
    FTPSettings s = settings();
    // Nothing listens on a free port, so every attempt fails.
    s.port = QString::number(test::freePort()); // nobody listens there
    struct Case {
        int tryCount;
        const char* attempts; // as the error names them
        int retryNotes;       // "[311]" lines between attempts
    };
    // A tryCount of 0 still makes one attempt, and the error names 1. A tryCount of 2 makes two
    // attempts with one [311] note between them, so the notes always number one fewer than the
    // attempts.
    for (const Case c : {Case{0, "1", 0}, Case{2, "2", 1}}) {
        s.tryCount = c.tryCount;
        Logged w;
        EXPECT_FALSE(w.ftp.connect(BuildFTPSettings(s)));
        EXPECT_TRUE(w.ftp.lastError().startsWith(
            ru("[312]Не удалось установить соединение с сервером %s (%d попыток)",
               {QStringLiteral("127.0.0.1"), QString::fromLatin1(c.attempts)}) +
            u' '))
            << w.ftp.lastError().toStdString();
        EXPECT_EQ(w.log.count(ru("[311]Следующая попытка соединения")), c.retryNotes);
        // After the last failed attempt the wrapper must not report itself connected.
        EXPECT_FALSE(w.ftp.connected());
    }
}

TEST_F(Tftp, PassiveModeAndTheGatewayLoginFollowTheSettings)
{
    dir().write(QStringLiteral("home/a.txt"), "a");
    struct Case {
        const char* name;
        bool passive;
        bool proxy;
        const char* user;        // as the server knows it
        const char* dataCommand; // the first command that opens a data connection
    };
    // Each case starts its own server with the user it expects. The proxy case sets passive to
    // false to show that the gateway path uses EPSV anyway.
    const Case cases[] = {
        {"passive", true, false, "user", "> EPSV"},
        {"active", false, false, "user", "> EPRT"},
        {"a proxy is always passive", false, true, "user@127.0.0.1", "> EPSV"},
    };
    for (const Case& c : cases) {
        // A fresh server per case keeps the cases apart; its user name decides which USER line the
        // wrapper must send to log in.
        test::FtpPeer server({QStringLiteral("ftp"), home(), QString::fromLatin1(c.user), test::ftpPassword});
        ASSERT_TRUE(server.started()) << server.startError().toStdString();
        FTPSettings s = settings();
        s.isPassiveMode = c.passive;
        if (c.proxy) {
            // The gateway learns the server from the login; port 21 is not named.
            s.port = QStringLiteral("21");
            s.useProxy = true;
            s.proxyHost = QStringLiteral("127.0.0.1");
            // The proxy address and port are the test server itself, so the login only succeeds
            // when USER carries user@host, as that server was started with.
            s.proxyPort = QString::number(server.port());
        } else {
            s.port = QString::number(server.port());
        }
        Logged w;
        ASSERT_TRUE(w.ftp.connect(s)) << c.name << ": " << w.ftp.lastError().toStdString();
        TFTPList list;
        EXPECT_TRUE(w.ftp.listFolder(QStringLiteral("/"), list))
            << c.name << ": " << w.ftp.lastError().toStdString();
        // Home holds one file, so a working data connection lists exactly one entry.
        EXPECT_EQ(list.size(), 1) << c.name;
        EXPECT_TRUE(w.log.contains(QStringLiteral("> USER ") + QLatin1String(c.user))) << c.name;
        // Any log line starting with the expected command proves which data mode was used.
        EXPECT_TRUE(std::any_of(w.log.cbegin(), w.log.cend(), [&](const QString& line) {
            return line.startsWith(QLatin1String(c.dataCommand));
        })) << c.name;
    }
}

TEST_F(Tftp, DeletingATreeRemovesLinksButNeverWhatTheyLeadTo)
{
    dir().write(QStringLiteral("home/store/backup/a.txt"), "a");
    dir().write(QStringLiteral("home/store/backup/sub/b.txt"), "b");
    dir().write(QStringLiteral("home/store/backup/sub/deeper/c.txt"), "c");
    dir().write(QStringLiteral("home/keep/k.txt"), "k");
    // The link points out of the tree to keep, which must survive the deletion.
    makeLink(QStringLiteral("../../keep"), home() + QStringLiteral("/store/backup/link"));
    dir().write(QStringLiteral("home/direct/d.txt"), "d");
    serve();

    Logged w;
    ASSERT_TRUE(w.ftp.connect(record()));
    QVector<int> progress;
    // The result is 4 here: the three files and the link count one each and are reported after
    // each removal as 1, 2, 3, 4. Folders are not counted, which the later cases bear out (one
    // link gives 1, one file gives 1).
    EXPECT_EQ(w.ftp.deleteTree(QStringLiteral("/store/backup"), [&](int n) { progress << n; }), 4);
    EXPECT_EQ(progress, (QVector<int>{1, 2, 3, 4}));
    // The folder is gone but keep/k.txt remains, so the walk removed the link without following
    // it.
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/store/backup")));
    EXPECT_TRUE(QFile::exists(home() + QStringLiteral("/keep/k.txt")));

    // A folder that is itself a link: only the link goes.
    makeLink(QStringLiteral("../keep"), home() + QStringLiteral("/store/linked"));
    EXPECT_EQ(w.ftp.deleteTree(QStringLiteral("/store/linked")), 1);
    EXPECT_FALSE(QFileInfo(home() + QStringLiteral("/store/linked")).isSymLink());
    EXPECT_TRUE(QFile::exists(home() + QStringLiteral("/keep/k.txt")));

    // A folder directly below "/" is emptied and kept.
    EXPECT_EQ(w.ftp.deleteTree(QStringLiteral("/direct")), 1);
    EXPECT_TRUE(QFileInfo(home() + QStringLiteral("/direct")).isDir());
    EXPECT_TRUE(QDir(home() + QStringLiteral("/direct")).isEmpty());

    // A cancel stops the walk before anything goes.
    dir().write(QStringLiteral("home/store/other/e.txt"), "e");
    // The cancel check stays set on w for the rest of the test, so this case has to come last.
    w.ftp.setCancelCheck([] { return true; });
    EXPECT_EQ(w.ftp.deleteTree(QStringLiteral("/store/other")), 0);
    EXPECT_TRUE(QFile::exists(home() + QStringLiteral("/store/other/e.txt")));
}

TEST(TftpVsftpd, ReadsTheListingOfASecondServer)
{
    // This test has no fixture, so it loads the ru dictionary and makes its own temporary folder.
    test::useDictionary(QStringLiteral("ru"));
    test::TempDir dir;
    const QString root = dir.file(QStringLiteral("root"));
    dir.write(QStringLiteral("root/pub dir/f.txt"), "f");
    makeLink(QStringLiteral("pub dir"), root + QStringLiteral("/link"));
    // The file link has dots in its name and the folder link has none, so each kind of probe is
    // met once.
    makeLink(QStringLiteral("pub dir/f.txt"), root + QStringLiteral("/file.link.txt"));
    test::VsftpdServer server;
    ASSERT_TRUE(server.start(dir, root)) << server.error.toStdString();

    FTPSettings s;
    s.address = QStringLiteral("127.0.0.1");
    s.port = QString::number(server.port);
    // An anonymous passive login, so no password is set here.
    s.isAnonymous = true;
    s.isPassiveMode = true;
    Logged w;
    ASSERT_TRUE(w.ftp.connect(s)) << w.ftp.lastError().toStdString();
    TFTPList list;
    // vsftpd serves the real file system here: its paths are this system's.
    ASSERT_TRUE(w.ftp.listFolder(root, list)) << w.ftp.lastError().toStdString();
    EXPECT_EQ(kindsOf(list), (QMap<QString, quint8>{{QStringLiteral("file.link.txt"), FtpFileLink},
                                                    {QStringLiteral("link"), FtpFolderLink},
                                                    {QStringLiteral("pub dir"), FtpFolder}}));
    ASSERT_TRUE(w.ftp.listFolder(root + QStringLiteral("/pub dir"), list));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].name, QStringLiteral("f.txt"));
    // The size is the one byte written, and the modified time must parse from this server's
    // listing format.
    EXPECT_EQ(list[0].size, 1);
    EXPECT_TRUE(list[0].modified.isValid());
}

class TftpTls : public FtpFixture {
protected:
    // Each test gets a fresh certificate in the temporary folder and one file in home, so a good
    // listing has exactly one entry.
    void SetUp() override
    {
        FtpFixture::SetUp();
        m_cert = test::makeCertificate(dir());
        dir().write(QStringLiteral("home/a.txt"), "hello\n");
    }
    // These options start the server with TLS; tests append --tls-required when plain logins must
    // be refused.
    QStringList tlsOptions() const { return {QStringLiteral("--tls"), m_cert.cert, m_cert.key}; }
    // Starts from the fixture settings and changes only the TLS mode and the accepted fingerprint.
    FTPSettings tlsSettings(FtpTls tls, const QString& fingerprint = {}) const
    {
        FTPSettings s = settings();
        s.tls = tls;
        s.fingerprint = fingerprint;
        return s;
    }

private:
    test::Certificate m_cert;
};

TEST_F(TftpTls, ASelfSignedServerIsUsedOnlyWithItsAcceptedKey)
{
    serve(tlsOptions() << QStringLiteral("--tls-required"));
    const QString address = QStringLiteral("127.0.0.1");

    // Checked like any certificate, the test's own one fails, and no password was sent.
    Logged refused;
    EXPECT_FALSE(refused.ftp.connect(tlsSettings(FtpTls::Required)));
    // The reason text varies, so "@@" fills the second placeholder and only the text before it is
    // compared.
    EXPECT_TRUE(refused.ftp.lastError().contains(
        ru("[1905]Сертификат сервера \"%s\" не прошел проверку (%s). Если сертификат выдан самим сервером, "
           "примите его ключ в настройках FTP.",
           {address, QStringLiteral("@@")})
            .section(QStringLiteral("@@"), 0, 0)))
        << refused.ftp.lastError().toStdString();
    EXPECT_FALSE(refused.log.contains(QStringLiteral("> PASS **hidden**")));

    // A 64-character fingerprint is a SHA-256 digest in hex; if the probe fails, key.error
    // explains why.
    const FtpServerKey key = probeServerKey(tlsSettings(FtpTls::Required));
    ASSERT_EQ(key.fingerprint.size(), 64) << key.error.toStdString();
    EXPECT_TRUE(key.description.contains(QStringLiteral("SHA-256: "))) << key.description.toStdString();

    // Both modes accept the probed key given in upper case, so the key comparison ignores letter
    // case. Each mode then logs in over AUTH TLS with the password masked.
    for (const FtpTls mode : {FtpTls::Required, FtpTls::WhenOffered}) {
        Logged accepted;
        ASSERT_TRUE(accepted.ftp.connect(tlsSettings(mode, key.fingerprint.toUpper())))
            << accepted.ftp.lastError().toStdString();
        TFTPList list;
        ASSERT_TRUE(accepted.ftp.listFolder(QStringLiteral("/"), list))
            << accepted.ftp.lastError().toStdString() << accepted.log.join(u'\n').toStdString();
        ASSERT_EQ(list.size(), 1);
        EXPECT_TRUE(accepted.log.contains(QStringLiteral("> AUTH TLS")));
        EXPECT_TRUE(accepted.log.contains(QStringLiteral("> PASS **hidden**")));
        for (const QString& line : std::as_const(accepted.log))
            EXPECT_FALSE(line.contains(test::ftpPassword)) << line.toStdString();
    }

    Logged wrongKey;
    EXPECT_FALSE(wrongKey.ftp.connect(tlsSettings(FtpTls::Required, QString(64, u'0'))));
    EXPECT_TRUE(wrongKey.ftp.lastError().contains(ru("[1904]Ключ сервера \"%s\" не совпадает с принятым в "
                                                     "настройках. Возможно, соединение перехвачено или "
                                                     "ключ сервера заменен.",
                                                     {address})))
        << wrongKey.ftp.lastError().toStdString();
    // No PASS line is logged, so the key mismatch is found before the password is sent.
    EXPECT_FALSE(wrongKey.log.contains(QStringLiteral("> PASS **hidden**")));

    // Without TLS this server refuses the login.
    Logged plain;
    EXPECT_FALSE(plain.ftp.connect(tlsSettings(FtpTls::None)));
}

TEST_F(TftpTls, FilesTravelOverProtectedDataConnections)
{
    serve(tlsOptions() << QStringLiteral("--tls-required"));
    // 2 << 20 is 2,097,152 bytes (2 MiB).
    const QString local = dir().write(QStringLiteral("local/file.bin"), test::testBytes(2 << 20));
    // The self-signed certificate fails the usual check, so its key is probed first and then given
    // as the accepted one.
    const QString fingerprint = probeServerKey(tlsSettings(FtpTls::Required)).fingerprint;
    test::RunLog run;
    TFtpTransfer ftp(run.channel(), BuildFTPSettings(tlsSettings(FtpTls::Required, fingerprint)));
    // TFtpTransfer reports through the run channel, so its failures are read from run.lines.
    ASSERT_TRUE(ftp.connect()) << run.lines.join(u'\n').toStdString();
    ASSERT_EQ(ftp.upload(local, QStringLiteral("/file.bin")), FtpStep::Done) << ftp.errorText().toStdString();
    // Matching hashes show that the bytes crossed the protected data connection unchanged; the
    // download back is checked the same way.
    EXPECT_EQ(test::sha256Of(home() + QStringLiteral("/file.bin")), test::sha256Of(local));
    const QString back = dir().file(QStringLiteral("local/back.bin"));
    ASSERT_EQ(ftp.download(QStringLiteral("/file.bin"), back), FtpStep::Done)
        << ftp.errorText().toStdString();
    EXPECT_EQ(test::sha256Of(back), test::sha256Of(local));
}

TEST_F(TftpTls, TlsWhenOfferedFallsBackToPlainAndRequiredRefuses)
{
    // The server has no TLS options. "When offered" logs in plain and lists, while Required fails
    // with [1907] before any PASS.
    serve();
    Logged offered;
    ASSERT_TRUE(offered.ftp.connect(tlsSettings(FtpTls::WhenOffered)))
        << offered.ftp.lastError().toStdString();
    TFTPList list;
    EXPECT_TRUE(offered.ftp.listFolder(QStringLiteral("/"), list));

    Logged required;
    EXPECT_FALSE(required.ftp.connect(tlsSettings(FtpTls::Required)));
    EXPECT_TRUE(required.ftp.lastError().contains(ru(
        "[1907]Сервер \"%s\" не поддерживает TLS, а настройки его требуют.", {QStringLiteral("127.0.0.1")})))
        << required.ftp.lastError().toStdString();
    EXPECT_FALSE(required.log.contains(QStringLiteral("> PASS **hidden**")));
}

// A server that offers no TLS (it answers AUTH TLS with 500, as a man in the middle may): only "TLS
// when offered" without an accepted key logs in, and that login is told to the thread's watch.
struct ClearServerCase {
    const char* name;
    FtpTls tls;
    // The settings get a fingerprint when this is true.
    bool acceptedKey;
    // The result that both the wrapper and the transfer must return from connect.
    bool logsIn;
};

// Parameterised over ClearServerCase, on top of the TLS fixture's helpers.
class TftpClearServer : public TftpTls, public ::testing::WithParamInterface<ClearServerCase> {};

TEST_P(TftpClearServer, APasswordGoesUnencryptedOnlyWithTlsWhenOfferedAndNoAcceptedKey)
{
    const ClearServerCase& c = GetParam();
    const QString commands = dir().file(QStringLiteral("commands.txt"));
    // --record writes into commands.txt each command the server receives, and it is read back
    // below as one command word per line.
    serve({QStringLiteral("--record"), commands});
    QStringList told;
    // The watch collects the address of each clear-password login while it lives.
    PlainLoginWatch watch([&told](const QString& address) { told << address; });

    // Having any accepted key is enough to make the clear fallback refuse.
    const FTPSettings s = tlsSettings(c.tls, c.acceptedKey ? QString(64, u'a') : QString());
    Logged wrapper;
    test::RunLog run;
    TFtpTransfer transfer(run.channel(), BuildFTPSettings(s));
    // The wrapper and TFtpTransfer each connect on their own to the same server with the same
    // settings, so the recorded commands come from two sessions.
    EXPECT_EQ(wrapper.ftp.connect(s), c.logsIn) << wrapper.ftp.lastError().toStdString();
    EXPECT_EQ(transfer.connect(), c.logsIn) << run.lines.join(u'\n').toStdString();

    const QStringList received = QString::fromUtf8(test::readAll(commands)).split(u'\n', Qt::SkipEmptyParts);
    // AUTH is tried in every case; PASS reaches the server only in the case that logs in.
    EXPECT_TRUE(received.contains(QStringLiteral("AUTH"))) << received.join(u' ').toStdString();
    EXPECT_EQ(received.contains(QStringLiteral("PASS")), c.logsIn) << received.join(u' ').toStdString();
    EXPECT_EQ(wrapper.ftp.client().passwordSentInClear(), c.logsIn);
    // Two copies of the address are expected, one for each of the two connections that logged in.
    EXPECT_EQ(told, c.logsIn ? QStringList(2, QStringLiteral("127.0.0.1")) : QStringList());
    if (!c.logsIn) {
        EXPECT_TRUE(wrapper.ftp.lastError().contains(ru("[1907]Сервер \"%s\" не поддерживает TLS, а настройки его требуют.",
                                                        {QStringLiteral("127.0.0.1")})))
            << wrapper.ftp.lastError().toStdString();
    }
}

// The name field becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(
    Modes, TftpClearServer,
    ::testing::Values(ClearServerCase{"Required", FtpTls::Required, false, false},
                      ClearServerCase{"WhenOfferedWithAcceptedKey", FtpTls::WhenOffered, true, false},
                      ClearServerCase{"RequiredWithAcceptedKey", FtpTls::Required, true, false},
                      ClearServerCase{"WhenOffered", FtpTls::WhenOffered, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tb
