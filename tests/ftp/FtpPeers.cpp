/*
 * Starts real servers for the FTP and SFTP tests and provides helpers to check the bytes they
 * move. SshServer::start makes a host key and a user key with ssh-keygen, then authorizes the user
 * key. It writes an sshd_config for a free loopback port and a known_hosts line into `home`. Only
 * then does it launch sshd in the foreground. VsftpdServer::start writes an anonymous, read-only
 * vsftpd.conf and launches vsftpd the same way. On failure, both fill `error` and return false.
 * sha256Of and testBytes let a test make reproducible content and compare the copies by hash.
 */
#include "tests/ftp/FtpPeers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace tb::test {

namespace {

// Looks up the account of the effective uid; with no passwd entry the user name is empty.
QString currentUser()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

} // namespace

bool SshServer::start(const TempDir& dir, const QString& home)
{
    const QString hostKey = dir.file(QStringLiteral("host_key"));
    // The private user key stays in `userKey` so a client can log in with it.
    userKey = dir.file(QStringLiteral("user_key"));
    for (const QString& key : {hostKey, userKey}) {
        // `-N` with an empty string gives keys without a passphrase, and `-q` keeps ssh-keygen
        // quiet. The first failure stops the start, with `error` filled in by runToEnd.
        if (!runToEnd(QStringLiteral("ssh-keygen"),
                      {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                       QString(), QStringLiteral("-f"), key},
                      &error))
            return false;
    }
    // sshd accepts exactly the user key generated above. The file is then limited to owner read
    // and write.
    dir.write(QStringLiteral("authorized_keys"), readAll(userKey + QStringLiteral(".pub")));
    QFile::setPermissions(dir.file(QStringLiteral("authorized_keys")), QFile::ReadOwner | QFile::WriteOwner);
    // The port is taken before the config is written because both the config and the known_hosts
    // line contain it.
    port = freePort();
    user = currentUser();
    // The config listens on loopback only and allows public keys only, without PAM. SFTP is served
    // by the built-in internal-sftp.
    const QString config = dir.write(
        QStringLiteral("sshd_config"),
        QStringLiteral(
            "Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3\nAuthorizedKeysFile %4\n"
            "UsePAM no\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
            "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n"
            "LogLevel ERROR\n")
            .arg(port)
            .arg(hostKey, dir.file(QStringLiteral("sshd.pid")), dir.file(QStringLiteral("authorized_keys")))
            .toUtf8());
    // Run by root, sshd wants its privilege separation folder, which only a booted system makes.
    if (::geteuid() == 0)
        QDir().mkpath(QStringLiteral("/run/sshd"));
    // A .pub file reads "type base64 comment". value() gives an empty string for a missing field,
    // and trimmed() drops the newline when there is no comment.
    const QStringList hostPublic = QString::fromUtf8(readAll(hostKey + QStringLiteral(".pub"))).split(u' ');
    hostKeyLine = QStringLiteral("[127.0.0.1]:%1 %2 %3")
                      .arg(port)
                      .arg(hostPublic.value(0), hostPublic.value(1).trimmed());
    QDir().mkpath(home + QStringLiteral("/.ssh"));
    // WriteOnly truncates, so any earlier known_hosts in `home` is replaced by this single line.
    QFile known(home + QStringLiteral("/.ssh/known_hosts"));
    if (!known.open(QIODevice::WriteOnly) || known.write(hostKeyLine.toUtf8() + '\n') < 0) {
        error = QStringLiteral("cannot write ") + known.fileName();
        return false;
    }
    known.close();
    // `-D` keeps sshd in the foreground so the peer owns the process, and `-e` sends its log to
    // stderr.
    if (!peer.start(QStringLiteral("/usr/sbin/sshd"),
                    {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config}, port)) {
        error = peer.startError();
        return false;
    }
    return true;
}

bool VsftpdServer::start(const TempDir& dir, const QString& root)
{
    port = freePort();
    // An existing empty folder is what the config names as secure_chroot_dir.
    QDir().mkpath(dir.file(QStringLiteral("empty")));
    // Only anonymous logins are allowed, with no writes and passive mode on. The server stays in
    // the foreground as the launching user, and anon_root is `root`.
    const QString config = dir.write(
        QStringLiteral("vsftpd.conf"),
        QStringLiteral(
            "listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\nrun_as_launching_user=YES\n"
            "anonymous_enable=YES\nanon_root=%2\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n"
            "pasv_enable=YES\nseccomp_sandbox=NO\nxferlog_enable=NO\nsecure_chroot_dir=%3\n")
            .arg(port)
            .arg(root, dir.file(QStringLiteral("empty")))
            .toUtf8());
    // The config path is vsftpd's only argument.
    if (!peer.start(QStringLiteral("/usr/sbin/vsftpd"), {config}, port)) {
        error = peer.startError();
        return false;
    }
    return true;
}

QString sha256Of(const QString& path)
{
    QFile f(path);
    // On failure the result is a message naming the path instead of a hash. A comparison with a
    // real hash then fails and shows that message.
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(cannot read ") + path + u')';
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads the whole device to its end.
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

// Content depends only on `size` and `seed`, so equal arguments give equal bytes.
QByteArray testBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is mixed into the state, and the +1 makes seed 0 start from state 1, not 0.
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        // One xorshift step per byte; the three shifts run in this order.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low 8 bits of each state become the byte.
        bytes[i] = char(x & 0xff);
    }
    return bytes;
}

} // namespace tb::test
