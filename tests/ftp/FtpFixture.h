#pragma once

#include "codec/StoragePaths.h"
#include "storage/transfer/TransferChannel.h"
#include "tests/ftp/FtpPeers.h"
#include "tests/storage/StorageTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace tb::test {

// The password of the test servers: blanks and characters that URLs would have to escape.
inline const QString ftpPassword = QStringLiteral("s3cr&t p@ss:w/rd");

// A run's log as a transfer writes it: the user's lines and the English ones.
struct RunLog {
    QStringList lines;
    QStringList english;
    QStringList status;
    bool cancel = false;

    TransferChannel channel()
    {
        TransferChannel c;
        c.log = [this](const QString& line) { lines << line; };
        c.logEn = [this](const QString& line) { english << line; };
        c.status = [this](int line, const QString& text) { status << QString::number(line) + u':' + text; };
        c.cancelled = [this] { return cancel; };
        return c;
    }
};

// A pyftpdlib server with its own home folder, started by each test with its options.
class FtpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        useDictionary(QStringLiteral("ru"));
        QDir().mkpath(home());
    }

    QString home() const { return m_dir.file(QStringLiteral("home")); }
    QString local(const QString& name) const { return m_dir.file(QStringLiteral("local/") + name); }
    const TempDir& dir() const { return m_dir; }

    // Starts the server; the test fails when it cannot.
    void serve(const QStringList& options = {})
    {
        m_peer = std::make_unique<FtpPeer>(
            QStringList{QStringLiteral("ftp"), home(), QStringLiteral("user"), ftpPassword} + options);
        ASSERT_TRUE(m_peer->started()) << m_peer->startError().toStdString();
    }
    FtpPeer& peer() { return *m_peer; }

    FTPSettings settings() const
    {
        return loopbackFtpSettings(m_peer ? m_peer->port() : 1, ftpPassword);
    }
    QString record() const { return BuildFTPSettings(settings()); }

private:
    TempDir m_dir;
    std::unique_ptr<FtpPeer> m_peer;
};

} // namespace tb::test
