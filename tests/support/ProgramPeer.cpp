/*
 * Runs system programs for the tests. runToEnd runs one to its end, feeding it `input` and folding
 * its merged output into the error text. ProgramPeer owns one server child: start() checks the
 * program exists, launches it and polls its port, and stop() or the destructor ends it.
 */
#include "tests/support/ProgramPeer.h"

#include "tests/support/TestSupport.h"

#include <QFile>

namespace tb::test {

bool runToEnd(const QString& program, const QStringList& args, QString* error, const QByteArray& input)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Input is written only once the program is running; closing the channel gives it end of
    // input, so a program that reads standard input to its end can finish.
    if (p.waitForStarted()) {
        p.write(input);
        p.closeWriteChannel();
    }
    // A timeout, a crash and a non-zero exit code all take the error path, where errorString()
    // adds Qt's reason.
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()).trimmed() + u' ' +
             p.errorString();
    return false;
}

ProgramPeer::~ProgramPeer()
{
    stop();
}

bool ProgramPeer::start(const QString& program, const QStringList& args, int port)
{
    // Checked before spawning, so the error names the missing program rather than giving a generic
    // start failure.
    if (!QFile::exists(program)) {
        m_error = program + QStringLiteral(" is not installed (tools/setup-deps.sh)");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    // Kept, not shown: the readiness probes below make servers complain about empty connections.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(program, args);
    if (!m_process->waitForStarted()) {
        m_error = m_process->errorString();
        return false;
    }
    // waitForPort polls for up to 20 s; what is read here is everything the server has printed so
    // far, its errors included.
    if (!waitForPort(port)) {
        m_error = program + QStringLiteral(" did not listen on port ") + QString::number(port) +
                  QStringLiteral(": ") + QString::fromLocal8Bit(m_process->readAll());
        return false;
    }
    return true;
}

qint64 ProgramPeer::processId() const
{
    // 0 before start() and after stop().
    return m_process ? m_process->processId() : 0;
}

void ProgramPeer::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    // SIGTERM first, up to 5 s for it to end, then SIGKILL and up to 5 s more.
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    // Resetting makes stop() repeatable, so the destructor returns at once after an explicit
    // stop().
    m_process.reset();
}

} // namespace tb::test
