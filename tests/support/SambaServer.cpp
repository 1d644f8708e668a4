/*
 * Runs a private smbd for a test. The constructor checks for root and the installed programs.
 * start() makes the system user, the state and share folders, an smb.conf on a fresh port and the
 * password entry, then launches smbd and waits for its port. Received messages are copied into a
 * folder by smbd's message command and read back oldest first. stop() ends smbd, then sweeps /proc
 * for every process whose command line names this configuration, which catches helpers outside
 * smbd's process group.
 */
#include "tests/support/SambaServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

namespace tb::test {

namespace {

const QString smbd = QStringLiteral("/usr/sbin/smbd");
const QString smbpasswd = QStringLiteral("/usr/bin/smbpasswd");

bool userExists(const QString& name)
{
    // Looks the name up in the system's user database.
    return ::getpwnam(name.toLocal8Bit().constData()) != nullptr;
}

// The login's system user, made on first use and kept: it has no home, no shell and no system
// password, so it lets nobody into this system. Test processes running side by side may race to
// make it; whoever loses finds it made.
bool ensureUser(const QString& name, QString* error)
{
    if (userExists(name))
        return true;
    QString failure;
    // The result is not used for the decision; only whether the user exists afterwards counts, and
    // the failure text is kept just for the error message.
    runToEnd(QStringLiteral("useradd"),
             {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
              QStringLiteral("/usr/sbin/nologin"), QStringLiteral("--comment"),
              QStringLiteral("SMB login of the tests"), name},
             &failure);
    if (userExists(name))
        return true;
    *error = QStringLiteral("cannot make the system user ") + name + QStringLiteral(": ") + failure;
    return false;
}

// The processes (not yet ended) whose command line names `config`. The RPC helpers
// (samba-dcerpcd, rpcd_*) leave smbd's process group and outlive smbd, so only their command line
// ties them to the server.
QList<pid_t> processesOf(const QString& config)
{
    // Matches the exact argument "--configfile=<path>" that smbd is started with. /proc cmdline
    // separates arguments with NUL bytes, so whole-argument comparison keeps a longer path that
    // shares this prefix from matching.
    const QByteArray option = "--configfile=" + QFile::encodeName(config);
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        // Non-numeric entries of /proc are not processes.
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        // A process that ends between the listing and this read is skipped.
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        if (cmdline.readAll().split('\0').contains(option))
            found.append(pid);
    }
    return found;
}

} // namespace

SambaServer::SambaServer(const TempDir& dir, SambaOptions options) : m_root(dir.path())
{
    // Each refusal sets m_skip and returns before m_config is set, so stop() in the destructor
    // only has the unstarted ProgramPeer to end.
    if (::geteuid() != 0) {
        m_skip =
            QStringLiteral("smbd needs root here: it becomes the user of each session, and the tests' login "
                           "must be a system user they make");
        return;
    }
    for (const QString& program : {smbd, smbpasswd}) {
        if (!QFile::exists(program)) {
            m_skip = program + QStringLiteral(" is not installed (tools/setup-deps.sh installs samba)");
            return;
        }
    }
    // After a failed start, stop() ends whatever did start, such as an smbd that never opened its
    // port.
    if (!start(options))
        stop();
}

SambaServer::~SambaServer()
{
    stop();
}

bool SambaServer::start(const SambaOptions& options)
{
    if (!ensureUser(user(), &m_error))
        return false;
    // The message command runs as the guest account, which must pass through the temporary folder.
    QFile::setPermissions(m_root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                      QFile::ExeOther);
    for (const QString& folder :
         {QStringLiteral("state/private"), QStringLiteral("state/lock"), QStringLiteral("state/state"),
          QStringLiteral("state/cache"), QStringLiteral("state/pid"), QStringLiteral("state/ncalrpc"),
          QStringLiteral("state/binddns")})
        QDir().mkpath(m_root + u'/' + folder);
    // Mode 0777 for the shares and the messages folder, so the session user and the guest account
    // can write there.
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    for (const QString& folder : QStringList{sharePath(dataShare()), sharePath(spacedShare()),
                                             m_root + QStringLiteral("/messages")}) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, everyone);
    }
    // The port is picked before the configuration is written, because configText puts it in "smb
    // ports".
    m_port = freePort();
    m_config = m_root + QStringLiteral("/smb.conf");
    QFile config(m_config);
    if (!config.open(QIODevice::WriteOnly) || config.write(configText(options).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write ") + m_config;
        return false;
    }
    config.close();
    // With -s, smbpasswd reads the new password twice from standard input, one line each; -a adds
    // the user to the passdb named by the -c configuration.
    const QByteArray secret = password().toUtf8() + '\n';
    if (!runToEnd(smbpasswd, {QStringLiteral("-c"), m_config, QStringLiteral("-s"), QStringLiteral("-a"), user()},
                  &m_error, secret + secret))
        return false;

    // Without --no-process-group smbd leads a process group of its own: when it stops it signals
    // its whole group, which would otherwise be the test's.
    if (!m_smbd.start(smbd, {QStringLiteral("--foreground"), QStringLiteral("--configfile=") + m_config}, m_port)) {
        // smbd's log tail is appended, since the failure reason is usually there rather than in
        // its output.
        m_error = m_smbd.startError() + logTail();
        return false;
    }
    return true;
}

QString SambaServer::configText(const SambaOptions& options) const
{
    const QString state = m_root + QStringLiteral("/state");
    // QString::arg fills every occurrence of the lowest marker: .arg(m_port) fills %1, then the
    // two-argument arg fills %2 and each %3. With root /tmp/tb-test-abc the log goes to
    // /tmp/tb-test-abc/state/smbd.log, where logTail() reads it.
    QString text = QStringLiteral("[global]\n"
                                  "smb ports = %1\n"
                                  "interfaces = 127.0.0.1\n"
                                  "bind interfaces only = yes\n"
                                  "disable netbios = yes\n"
                                  "server role = standalone server\n"
                                  "server min protocol = %2\n"
                                  "map to guest = never\n"
                                  "unix charset = UTF-8\n"
                                  "load printers = no\n"
                                  "printing = bsd\n"
                                  "printcap name = /dev/null\n"
                                  "usershare max shares = 0\n"
                                  "private dir = %3/private\n"
                                  "lock directory = %3/lock\n"
                                  "state directory = %3/state\n"
                                  "cache directory = %3/cache\n"
                                  "pid directory = %3/pid\n"
                                  "ncalrpc dir = %3/ncalrpc\n"
                                  "binddns dir = %3/binddns\n"
                                  "log file = %3/smbd.log\n"
                                  "log level = 1\n"
                                  "passdb backend = tdbsam:%3/passdb.tdb\n")
                       .arg(m_port)
                       .arg(options.messages ? QStringLiteral("NT1") : QStringLiteral("SMB2"), state);
    if (options.messages) {
        // smbd writes each message to a file of its own (%s) and leaves its removal to the command.
        text += QStringLiteral("message command = /bin/sh -c '/bin/cp %s %1/ && /bin/rm %s' &\n")
                    .arg(m_root + QStringLiteral("/messages"));
    }
    // Extra lines land at the end of [global], before the share sections.
    for (const QString& line : options.global)
        text += line + u'\n';
    for (const QString& share : {dataShare(), spacedShare()})
        text += QStringLiteral("\n[%1]\npath = %2\nread only = no\nforce user = root\nvalid users = %3\n")
                    .arg(share, sharePath(share), user());
    return text;
}

qint64 SambaServer::processId() const
{
    return m_smbd.processId();
}

QString SambaServer::sharePath(const QString& share) const
{
    return m_root + QStringLiteral("/shares/") + share;
}

QString SambaServer::url(const QString& share, const QString& path) const
{
    QString text = QStringLiteral("smb://127.0.0.1:%1/").arg(m_port) + share;
    if (!path.isEmpty())
        text += u'/' + path;
    return text;
}

QStringList SambaServer::messages() const
{
    QDir folder(m_root + QStringLiteral("/messages"));
    QStringList texts;
    // QDir::Time sorts newest first, and Reversed turns that into oldest first.
    const QFileInfoList files = folder.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& file : files)
        texts.append(QString::fromUtf8(readAll(file.filePath())));
    return texts;
}

bool SambaServer::waitForMessages(int count, int ms) const
{
    QElapsedTimer clock;
    clock.start();
    // Every file is re-read on each 50 ms poll; the limit can be overshot by one sleep.
    while (messages().size() < count) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString SambaServer::logTail() const
{
    QFile log(m_root + QStringLiteral("/state/smbd.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Only the last 4000 bytes are kept, enough for a failure text.
    if (log.size() > 4000)
        log.seek(log.size() - 4000);
    return QString::fromLocal8Bit(log.readAll());
}

void SambaServer::stop()
{
    // smbd is ended first, so it stops forking new helpers before the sweep.
    m_smbd.stop();
    // An empty m_config means start() never wrote it, so no process can carry it.
    if (m_config.isEmpty())
        return;
    QElapsedTimer clock;
    clock.start();
    bool asked = false;
    // The first pass sends SIGTERM to all of them. Later passes only wait until 3 s have passed,
    // after which each pass sends SIGKILL to those left. At 6 s it gives up, even if some remain.
    for (QList<pid_t> left = processesOf(m_config); !left.isEmpty(); left = processesOf(m_config)) {
        const bool late = clock.elapsed() > 3000;
        if (!asked || late) {
            for (const pid_t pid : left)
                ::kill(pid, late ? SIGKILL : SIGTERM);
            asked = true;
        }
        if (clock.elapsed() > 6000)
            break;
        QThread::msleep(20);
    }
}

QList<qint64> SambaServer::processes() const
{
    QList<qint64> pids;
    // Before a configuration exists, there is nothing to find.
    if (!m_config.isEmpty()) {
        for (const pid_t pid : processesOf(m_config))
            pids.append(pid);
    }
    return pids;
}

} // namespace tb::test
