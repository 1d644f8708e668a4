/*
 * Starts report_server.py under python3 and takes the port from the first line it prints; requests
 * it received are read back from the JSON-lines file given with --out. waitFor polls a condition
 * every 50 ms until it holds or the time runs out, and text reads a file as UTF-8. In TLS mode,
 * every server shares one certificate, made by openssl the first time one is needed in the test
 * process. The destructor kills the script.
 */
#pragma once

// Shared by the crash tests: waiting for other processes, and the stand-in report service
// (report_server.py) on loopback, over HTTP or over HTTPS with a certificate made for the run.
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <functional>

namespace tb::test {

// The condition is checked before the clock, so one already true returns at once. The last check
// may come up to about 50 ms after timeoutMs.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

inline QString text(const QString& path)
{
    return QString::fromUtf8(readAll(path));
}

// A self-signed certificate for 127.0.0.1, made once.
struct Certificate {
    TempDir dir;
    QString cert = dir.file(QStringLiteral("cert.pem"));
    QString key = dir.file(QStringLiteral("key.pem"));
    bool made = false;
    Certificate()
    {
        QProcess p;
        p.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                 QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                 QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        // made stays false if openssl is missing, times out or fails; the files may then be
        // absent.
        made = p.waitForFinished(60000) && p.exitCode() == 0;
    }
};
inline const Certificate& certificate()
{
    // A function-local static, so it is made on the first call only, once per process.
    static const Certificate c;
    return c;
}

// The stand-in report service (report_server.py).
class ReportServer {
public:
    ReportServer(const QStringList& replies, bool tls)
    {
        QStringList args{QStringLiteral(TB_REPORT_SERVER), QStringLiteral("--out"), m_out};
        for (const QString& r : replies)
            args << QStringLiteral("--reply") << r;
        if (tls)
            args << QStringLiteral("--cert") << certificate().cert << QStringLiteral("--key") << certificate().key;
        m_process.start(QStringLiteral("python3"), args);
        QByteArray line;
        // The result is not checked: if the script exits or prints nothing within 60 s, the line
        // holds no number and toInt gives 0. For example, "43817\n" gives port 43817.
        waitFor([&] {
            m_process.waitForReadyRead(50);
            line += m_process.readAllStandardOutput();
            return line.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        m_port = line.trimmed().toInt();
    }
    ~ReportServer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    QString url(const QString& scheme = QStringLiteral("http")) const
    {
        return scheme + QStringLiteral("://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/bug_report.php");
    }
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> list;
        // Each non-empty line is one JSON object; a line that does not parse gives an empty
        // object.
        for (const QByteArray& line : readAll(m_out).split('\n'))
            if (!line.isEmpty())
                list << QJsonDocument::fromJson(line).object();
        return list;
    }

private:
    TempDir m_dir;
    QString m_out = m_dir.file(QStringLiteral("requests.jsonl"));
    QProcess m_process;
    int m_port = 0;
};

} // namespace tb::test
