#pragma once

// System programs the tests run: one run to its end (a key or a login made for a test), and a
// server run as a child for one test (sshd, vsftpd, smbd).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tb::test {

// Runs `program` with `args`, `input` on its standard input, to its end (at most 60 s); true when
// it exits with 0. On failure `error` gets the program's name, its output and the reason.
bool runToEnd(const QString& program, const QStringList& args, QString* error, const QByteArray& input = {});

// A server program on a free port; it is ended with the object.
class ProgramPeer {
public:
    ProgramPeer() = default;
    ~ProgramPeer();
    ProgramPeer(const ProgramPeer&) = delete;
    ProgramPeer& operator=(const ProgramPeer&) = delete;

    // Starts `program` with `args` and waits for `port` to accept connections.
    bool start(const QString& program, const QStringList& args, int port);
    QString startError() const { return m_error; }
    qint64 processId() const;
    // Ends the program (SIGTERM, then SIGKILL after 5 s) and waits for it.
    void stop();

private:
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

} // namespace tb::test
