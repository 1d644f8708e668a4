/*
 * Starts Python server scripts for tests. systemPythonWith finds, once per module, an interpreter
 * that can import that module. PythonPeer runs the script with it, reads the "PORT <n>" line the
 * script prints first, and ends it by closing its standard input, with a kill as the fallback.
 */
#include "tests/support/PythonPeer.h"

#include <QHash>
#include <QMutex>

namespace tb::test {

QString systemPythonWith(const QString& module)
{
    // The cache is shared by every caller and guarded against concurrent tests; a failed search is
    // cached too (as an empty string), so a missing module is probed only once.
    static QMutex mutex;
    static QHash<QString, QString> found;
    QMutexLocker lock(&mutex);
    if (auto it = found.constFind(module); it != found.constEnd())
        return *it;
    QString python;
    // The absolute path is tried first, so the system's interpreter wins over whichever python3
    // comes first on PATH.
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess p;
        p.start(candidate, {QStringLiteral("-c"), QStringLiteral("import ") + module});
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) {
            python = candidate;
            break;
        }
    }
    found.insert(module, python);
    return python;
}

PythonPeer::PythonPeer(const QString& module, const QString& script, const QStringList& args, const QString& what)
{
    const QString python = systemPythonWith(module);
    if (python.isEmpty()) {
        m_error = QStringLiteral("no Python with %1 (tools/setup-deps.sh installs it)").arg(module);
        return;
    }
    m_process = std::make_unique<QProcess>();
    // Standard error goes to the test's own output; only standard output is read, so the first
    // line read is the script's.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(python, QStringList{script} + args);
    if (!m_process->waitForStarted()) {
        m_error = m_process->errorString();
        return;
    }
    // Waits for a whole line, not just any bytes; the 30 s limit applies to each wait for more
    // data, not to the whole loop.
    while (!m_process->canReadLine()) {
        if (!m_process->waitForReadyRead(30000)) {
            m_error = what + QStringLiteral(" did not say its port");
            return;
        }
    }
    const QByteArray line = m_process->readLine().trimmed();
    // "PORT 4242" gives m_port 4242. Any other first line becomes the error and m_port stays 0, so
    // started() is false; a number that does not parse also leaves 0.
    if (line.startsWith("PORT "))
        m_port = line.mid(5).toInt();
    else
        m_error = QString::fromUtf8(line);
}

PythonPeer::~PythonPeer()
{
    stop();
}

void PythonPeer::stop()
{
    if (!m_process)
        return;
    m_process->closeWriteChannel(); // the peer ends when its input closes
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

} // namespace tb::test
