// The FTP settings record with its protocol and TLS fields, and the checks before connecting.
#include "base/CriticalError.h"
#include "codec/Scramble.h"
#include "codec/StoragePaths.h"
#include "storage/ftp/FtpClient.h"
#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(FtpSettingsRecord, OldRecordsReadAsPlainFtpAndNewFieldsComeBack)
{
    // This is a record as stored before the protocol and TLS fields existed, with the password
    // scrambled as it is kept.
    const QString old = QStringLiteral("FTPAddress=h#FTPport=21#IsAnonymous=0#FTPlogin=u#FTPpassword=") +
                        scramblePassword(QStringLiteral("pw")) +
                        QStringLiteral("#Timeout=15#IsPassiveMode=1#ProxyHost=#ProxyPort=#TryCount=3");
    const FTPSettings read = ReadFTPSettings(old);
    // Absent fields read as plain FTP, no TLS and certificate checking on.
    EXPECT_EQ(read.protocol, FtpProtocol::Ftp);
    EXPECT_EQ(read.tls, FtpTls::None);
    EXPECT_TRUE(read.verifyCertificate);
    // Plain FTP settings are written exactly as before.
    EXPECT_EQ(BuildFTPSettings(read), old);

    // New settings default to TLS when offered, unlike an old record.
    FTPSettings fresh = newFTPSettings();
    EXPECT_EQ(fresh.tls, FtpTls::WhenOffered);
    fresh.address = QStringLiteral("nas.local");
    fresh.login = QStringLiteral("u");
    // The new fields follow TryCount in this order. The whole record is printed when the check
    // fails.
    EXPECT_TRUE(BuildFTPSettings(fresh).endsWith(
        QStringLiteral("#TryCount=3#Protocol=FTP#TLSMode=1#VerifyCert=1#Fingerprint=#SSHKeyFile=")))
        << BuildFTPSettings(fresh).toStdString();
    // Reading back a built record must give equal settings.
    EXPECT_EQ(ReadFTPSettings(BuildFTPSettings(fresh)), fresh);

    FTPSettings sftp = fresh;
    sftp.protocol = FtpProtocol::Sftp;
    sftp.tls = FtpTls::None;
    sftp.verifyCertificate = false;
    // A 64-character fingerprint has the length the check below accepts.
    sftp.fingerprint = QString(64, u'a');
    sftp.sshKeyFile = QStringLiteral("/home/u/.ssh/id_ed25519");
    EXPECT_EQ(ReadFTPSettings(BuildFTPSettings(sftp)), sftp);

    // The cases are a TLS mode out of range, an unknown protocol and a non-numeric mode; each must
    // throw.
    for (const char* bad :
         {"FTPAddress=h#TLSMode=7", "FTPAddress=h#Protocol=gopher", "FTPAddress=h#TLSMode=x"})
        EXPECT_THROW(ReadFTPSettings(QString::fromLatin1(bad)), ZKError) << bad;
    // '#' separates the fields, so a value containing it cannot be written and building throws.
    sftp.sshKeyFile = QStringLiteral("/odd#name");
    EXPECT_THROW(BuildFTPSettings(sftp), ZKError);
}

TEST(FtpSettingsCheck, RefusesWhatCannotBeConnectedTo)
{
    // Messages come from the Russian dictionary.
    test::useDictionary(QStringLiteral("ru"));
    struct Case {
        const char* name;
        const char* address;
        const char* port;
        const char* proxy;
        bool usable;
    };
    const Case cases[] = {
        {"host name", "ftp.example.org", "21", "", true},
        {"empty port means the default", "ftp.example.org", "", "", true},
        {"IPv6 literal", "fd00::1", "2121", "", true},
        {"IPv6 literal in brackets", "[::1]", "21", "", true},
        {"path in the address", "evil.example/../x", "21", "", false},
        {"user in the address", "user@host", "21", "", false},
        {"port 0", "host", "0", "", false},
        {"port above 65535", "host", "70000", "", false},
        {"port with words", "host", "21 # x", "", false},
        {"proxy with a blank", "host", "21", "proxy host", false},
    };
    for (const Case& c : cases) {
        FTPSettings s;
        s.address = QString::fromUtf8(c.address);
        s.port = QString::fromUtf8(c.port);
        s.proxyHost = QString::fromUtf8(c.proxy);
        // An empty result means usable; otherwise the reason is printed with the case name.
        EXPECT_EQ(checkFTPSettings(s).isEmpty(), c.usable)
            << c.name << ": " << checkFTPSettings(s).toStdString();
    }
    FTPSettings s;
    s.address = QStringLiteral("host");
    // CR LF in the password would end the command line and start another, so it is refused.
    s.password = QStringLiteral("pw\r\nDELE /important");
    EXPECT_FALSE(checkFTPSettings(s).isEmpty());
    s.password.clear();
    // A three-character fingerprint is refused; 64 upper-case hex characters are accepted.
    s.fingerprint = QStringLiteral("abc");
    EXPECT_FALSE(checkFTPSettings(s).isEmpty());
    s.fingerprint = QString(64, u'A');
    EXPECT_TRUE(checkFTPSettings(s).isEmpty());
}

} // namespace
} // namespace tb
