/*
 * Runs the Python peer script as an SMTP server that writes what it receives into a temporary
 * directory, and reads that back for the tests. Each mail lands as a numbered .eml file with a
 * .json file of envelope data beside it, and each is turned into JSON by the same script's parse
 * mode. AUTH mechanisms are read from auth.txt. makeCertificate calls the openssl program for a
 * one-day self-signed certificate and key for 127.0.0.1.
 */
#include "tests/mail/SmtpPeer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace tb::test {

namespace {

QString script()
{
    return sourceDir() + QStringLiteral("/tests/mail/smtp_peer.py");
}

} // namespace

// m_dir is declared before m_peer, so the directory exists when its path is passed to the server
// here.
SmtpPeer::SmtpPeer(const QStringList& options)
    : m_peer(QStringLiteral("aiosmtpd"), script(), QStringList{QStringLiteral("serve"), m_dir.path()} + options,
             QStringLiteral("the SMTP peer"))
{
}

SmtpPeer::~SmtpPeer() = default;

QVector<ReceivedMail> SmtpPeer::mails() const
{
    QVector<ReceivedMail> result;
    // Mails are numbered from 1, and the loop stops at the first missing .eml file.
    for (int n = 1; QFile::exists(m_dir.file(QStringLiteral("%1.eml").arg(n))); ++n) {
        ReceivedMail mail;
        const QJsonObject meta = QJsonDocument::fromJson(readAll(m_dir.file(QStringLiteral("%1.json").arg(n)))).object();
        mail.envelopeFrom = meta.value(QStringLiteral("from")).toString();
        for (const QJsonValue& to : meta.value(QStringLiteral("rcpt")).toArray())
            mail.envelopeTo << to.toString();
        mail.tls = meta.value(QStringLiteral("tls")).toBool();
        mail.login = meta.value(QStringLiteral("login")).toString();

        QProcess parse;
        // One Python run per mail, each allowed up to 30 seconds.
        parse.start(peerPython(), {script(), QStringLiteral("parse"), m_dir.file(QStringLiteral("%1.eml").arg(n))});
        EXPECT_TRUE(parse.waitForFinished(30000));
        EXPECT_EQ(parse.exitCode(), 0) << parse.readAllStandardError().toStdString();
        mail.parsed = QJsonDocument::fromJson(parse.readAllStandardOutput()).object();
        for (const QJsonValue& line : mail.parsed.value(QStringLiteral("rawLines")).toArray())
            mail.rawLines << line.toString();
        result << mail;
    }
    return result;
}

QStringList SmtpPeer::authAttempts() const
{
    // Empty lines are dropped, so a file that ends with a newline adds no empty entry.
    return QString::fromUtf8(readAll(m_dir.file(QStringLiteral("auth.txt")))).split(u'\n', Qt::SkipEmptyParts);
}

Certificate makeCertificate(const TempDir& dir)
{
    Certificate c{dir.file(QStringLiteral("cert.pem")), dir.file(QStringLiteral("key.pem"))};
    QProcess openssl;
    // The error output is merged in, so a failing openssl run shows its messages in the test
    // failure.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), c.key, QStringLiteral("-out"), c.cert});
    EXPECT_TRUE(openssl.waitForFinished(60000));
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAll().toStdString();
    return c;
}

} // namespace tb::test
