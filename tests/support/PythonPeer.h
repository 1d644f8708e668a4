#pragma once

// A server written in Python for one test: the system's Python with a module from Debian's
// packages runs a script that listens on a free loopback port, says "PORT <n>" on its first output
// line and ends when its standard input closes.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tb::test {

// The system's Python that can import `module` (a Python of the user's own, such as pyenv's,
// lacks Debian's packages); empty when none can. Asked once per module.
QString systemPythonWith(const QString& module);

class PythonPeer {
public:
    // Runs `script` (a path) with `args`; `module` names the package the script needs and `what`
    // the server in error texts ("the FTP peer").
    PythonPeer(const QString& module, const QString& script, const QStringList& args, const QString& what);
    ~PythonPeer();
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    bool started() const { return m_port > 0; }
    QString startError() const { return m_error; }
    int port() const { return m_port; }
    // Ends the server now (its port then refuses connections).
    void stop();

private:
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
};

} // namespace tb::test
