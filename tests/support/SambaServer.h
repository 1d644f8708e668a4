#pragma once

// Samba's smbd on a free loopback port for one test, with a private configuration: every state
// folder, the log and the password database lie in a temporary folder, and it ends with the object.
// Its login is a system user made once for the tests (smbd becomes the user of a session, so the
// name must exist in the system's user table); its password lives only in the private database.

#include "tests/support/ProgramPeer.h"
#include "tests/support/TestSupport.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tb::test {

struct SambaOptions {
    // Receives network messages (`smbclient -M`) and records them (messages()). Such a message is
    // an SMB1 request without a dialect negotiation, so this lets SMB1 in on the server side.
    bool messages = false;
    // Further "[global]" lines, such as "server smb encrypt = required".
    QStringList global;
};

class SambaServer {
public:
    // The shares, each a writable folder of mode 0777 under sharesFolder() whose files belong to
    // root whoever logs in.
    static QString dataShare() { return QStringLiteral("data"); }
    static QString spacedShare() { return QStringLiteral("Общая папка"); }
    // The login of the tests and its password.
    static QString user() { return QStringLiteral("tbsmbtest"); }
    static QString password() { return QStringLiteral("Smb-pass 7"); }

    // Starts smbd in `dir` and waits until it accepts connections. When the tests cannot run it
    // here, skipReason() says why; any other failure is in error().
    explicit SambaServer(const TempDir& dir, SambaOptions options = {});
    ~SambaServer();
    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    bool started() const { return m_port > 0 && m_error.isEmpty() && m_skip.isEmpty(); }
    QString skipReason() const { return m_skip; }
    QString error() const { return m_error; }

    int port() const { return m_port; }
    qint64 processId() const;
    // The local folder of a share.
    QString sharePath(const QString& share) const;
    // "smb://127.0.0.1:<port>/<share>/<path>" (path may be empty) as libsmbclient takes it.
    QString url(const QString& share, const QString& path = {}) const;

    // The texts of the network messages received so far, oldest first.
    QStringList messages() const;
    // Waits up to `ms` until at least `count` messages are recorded (the recording runs apart
    // from smbd's answer to the sender).
    bool waitForMessages(int count, int ms = 10000) const;

    // The end of smbd's log, for failure texts.
    QString logTail() const;

    // The processes still running with this server's configuration: smbd, its session and
    // notification processes, and the RPC helpers it starts on demand.
    QList<qint64> processes() const;

    // Ends smbd and the helpers it forked (the session processes among them); waits until they
    // are gone.
    void stop();

private:
    bool start(const SambaOptions& options);
    QString configText(const SambaOptions& options) const;

    QString m_root;
    QString m_config;
    ProgramPeer m_smbd;
    int m_port = 0;
    QString m_error;
    QString m_skip;
};

} // namespace tb::test
