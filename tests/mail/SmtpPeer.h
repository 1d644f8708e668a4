#pragma once

#include "tests/support/PythonPeer.h"
#include "tests/support/TestSupport.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace tb::test {

// A mail as the peer server took it, read back with Python's email package.
struct ReceivedMail {
    QString envelopeFrom;
    QStringList envelopeTo;
    bool tls = false;
    QString login;              // who logged in, empty without authentication
    QJsonObject parsed;         // see smtp_peer.py "parse"
    QStringList rawLines;       // the message as sent, split at CR LF
    QString header(const QString& name) const { return parsed.value(name).toString(); }
};

// A real SMTP server (aiosmtpd) on a free loopback port for one test; it ends with the object.
class SmtpPeer {
public:
    // `options` as for smtp_peer.py serve: "--login", "user:password"; "--tls", cert, key;
    // "--reject", address.
    explicit SmtpPeer(const QStringList& options = {});
    ~SmtpPeer();

    bool started() const { return m_peer.started(); }
    QString startError() const { return m_peer.startError(); }
    int port() const { return m_peer.port(); }
    // Every mail taken so far, in order.
    QVector<ReceivedMail> mails() const;
    // The mechanism of every AUTH command received so far (also those that failed), in order.
    QStringList authAttempts() const;

private:
    TempDir m_dir; // where the server writes the mails: made before it starts
    PythonPeer m_peer;
};

// A Python that has aiosmtpd (Debian's python3-aiosmtpd); empty when none has.
inline QString peerPython()
{
    return systemPythonWith(QStringLiteral("aiosmtpd"));
}

// A throwaway self-signed certificate for 127.0.0.1 made with the openssl program: cert and key.
struct Certificate {
    QString cert;
    QString key;
};
Certificate makeCertificate(const TempDir& dir);

} // namespace tb::test
