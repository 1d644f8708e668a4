#pragma once

// An HTTP proxy that wants a login (tinyproxy), run by the test as the current user on a free
// loopback port with a configuration of its own.
#include "tests/app/crash/ReportServer.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

namespace tb::test {

class TinyProxy {
public:
    TinyProxy(const QString& login, const QString& password)
    {
        // The port is free when asked; another program may take it before the proxy does, so a
        // few ports are tried.
        for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                continue;
            const int port = probe.serverPort();
            probe.close();
            if (start(port, login, password))
                m_port = port;
        }
    }
    ~TinyProxy() { stop(); }

    int port() const { return m_port; }
    // What the proxy printed (its log), for failure messages.
    QString log() const { return text(m_dir.file(QStringLiteral("tinyproxy.log"))); }

private:
    bool start(int port, const QString& login, const QString& password)
    {
        const QString config = m_dir.file(QStringLiteral("tinyproxy.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // Plain HTTP is forwarded to any host and port (ConnectPort limits CONNECT only), loopback
        // included; no filter is configured.
        f.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 8\nAllow 127.0.0.1\n"
                               "BasicAuth %2 %3\nLogLevel Info\n")
                    .arg(port)
                    .arg(login, password)
                    .toUtf8());
        f.close();
        stop();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_dir.file(QStringLiteral("tinyproxy.log")), QIODevice::Append);
        m_process.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), config});
        if (!m_process.waitForStarted(10000))
            return false;
        return waitFor([&] {
                   if (m_process.state() == QProcess::NotRunning)
                       return true;
                   QTcpSocket socket;
                   socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
                   return socket.waitForConnected(200);
               }) &&
               m_process.state() == QProcess::Running;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    TempDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace tb::test
