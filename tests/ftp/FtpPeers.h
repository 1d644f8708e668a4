#pragma once

#include "codec/StoragePaths.h"
#include "tests/support/ProgramPeer.h"
#include "tests/support/PythonPeer.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tb::test {

// A Python that has pyftpdlib (Debian's python3-pyftpdlib); empty when none has.
inline QString ftpPython()
{
    return systemPythonWith(QStringLiteral("pyftpdlib"));
}

// A server of ftp_peer.py on a free loopback port for one test; it ends with the object.
class FtpPeer : public PythonPeer {
public:
    // `args` as for ftp_peer.py: "ftp", home, user, password, options...; or "stall".
    explicit FtpPeer(const QStringList& args)
        : PythonPeer(QStringLiteral("pyftpdlib"), sourceDir() + QStringLiteral("/tests/ftp/ftp_peer.py"), args,
                     QStringLiteral("the FTP peer"))
    {
    }
};

// The settings of a test server on 127.0.0.1:port with the login "user", passive, 10 s time-out.
inline FTPSettings loopbackFtpSettings(int port, const QString& password, int tryCount = 2)
{
    FTPSettings s;
    s.address = QStringLiteral("127.0.0.1");
    s.port = QString::number(port);
    s.login = QStringLiteral("user");
    s.password = password;
    s.timeout = 10;
    s.isPassiveMode = true;
    s.tryCount = tryCount;
    return s;
}

// OpenSSH's sshd as the current user on a loopback port with a host key and a user key made for the
// test, public-key logins only; known_hosts for it written into `home`/.ssh (point HOME there).
struct SshServer {
    ProgramPeer peer;
    int port = 0;
    QString user;
    QString userKey;     // private key file of the user
    QString hostKeyLine; // "[127.0.0.1]:port type base64" for a known_hosts file
    QString error;
    bool start(const TempDir& dir, const QString& home);
};

// vsftpd run by the current user, anonymous and read-only, serving `root` (absolute paths on the
// server are those of this system: it does not change root).
struct VsftpdServer {
    ProgramPeer peer;
    int port = 0;
    QString error;
    bool start(const TempDir& dir, const QString& root);
};

// The SHA-256 of a file's bytes, in hex.
QString sha256Of(const QString& path);
// `size` bytes that do not repeat in short cycles.
QByteArray testBytes(qint64 size, quint32 seed = 1);

} // namespace tb::test
