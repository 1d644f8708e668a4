#pragma once

#include "base/Trace.h"
#include "codec/StoragePaths.h"
#include "tests/ftp/FtpPeers.h"
#include "tests/ui/StartedWindow.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace tb::test {

// The password of the test server: blanks and characters that URLs and records would have to escape.
inline const QString ftpUiPassword = QStringLiteral("p@ss w#rd;1=x");

// The template database, English texts, no modal message boxes, a trace file of its own and a
// pyftpdlib server on loopback serving a temporary home folder.
class FtpUiFixture : public ModelDatabaseFixture {
protected:
    void SetUp() override
    {
        ModelDatabaseFixture::SetUp();
        QDir().mkpath(home());
        m_tracePath = trace::path();
        m_traceOn = trace::enabled();
        trace::configure(m_dir.file(QStringLiteral("trace.log")), true);
    }
    void TearDown() override
    {
        trace::configure(m_tracePath, m_traceOn);
        ModelDatabaseFixture::TearDown();
    }

    QString home() const { return m_dir.file(QStringLiteral("home")); }
    void put(const QString& relative, const QByteArray& data = "x") { m_dir.write(QStringLiteral("home/") + relative, data); }
    void folder(const QString& relative) { QDir().mkpath(home() + u'/' + relative); }
    QString traceText() const { return QString::fromUtf8(readAll(m_dir.file(QStringLiteral("trace.log")))); }

    void serve(const QStringList& options = {})
    {
        m_peer = std::make_unique<FtpPeer>(
            QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"), ftpUiPassword} + options);
        ASSERT_TRUE(m_peer->started()) << m_peer->startError().toStdString();
    }
    FTPSettings settings() const
    {
        return loopbackFtpSettings(m_peer ? m_peer->port() : 1, ftpUiPassword, 1);
    }
    QString record() const { return BuildFTPSettings(settings()); }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::unique_ptr<FtpPeer> m_peer;
    QString m_tracePath;
    bool m_traceOn = false;
};

} // namespace tb::test
