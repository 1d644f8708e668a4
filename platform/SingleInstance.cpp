#include "platform/SingleInstance.h"

#include "platform/PrivateFolder.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

namespace tb {

namespace {

// The user's runtime folder (Qt checks that it is private); without a usable one, a private
// folder of this user's own below the system's temporary folder, or below the user's cache
// folder when someone else took that name.
QString runtimeFolder(const QString& title)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    const QString mine = title + u'-' + QString::number(getuid());
    const QString temp = QDir::tempPath() + u'/' + mine;
    if (preparePrivateFolder(temp) == PrivateFolderFault::None)
        return temp;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' + mine;
    preparePrivateFolder(cache);
    return cache;
}

bool peerIsSameUser(qintptr descriptor)
{
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
}

constexpr char reply[] = "OK";

} // namespace

SingleInstance::SingleInstance(const QString& title, QObject* parent) : QObject(parent)
{
    const QString dir = runtimeFolder(title);
    const QString name = title + u'-' + QString::number(getuid());
    m_lockPath = dir + u'/' + name + QStringLiteral(".lock");
    m_socketPath = dir + u'/' + name + QStringLiteral(".socket");
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::joinArguments(const QStringList& arguments)
{
    QString text;
    for (const QString& a : arguments)
        text += a + u'#';
    return text;
}

bool SingleInstance::tryLock()
{
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    m_lock->setStaleLockTime(0); // a lock is stale only when its process is gone
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
    return true;
}

bool SingleInstance::listen()
{
    // We own the lock, so any socket file left there belongs to a dead instance.
    QLocalServer::removeServer(m_socketPath);
    if (m_server.listen(m_socketPath))
        return true;
    qWarning("SingleInstance: cannot listen on %s: %s", qPrintable(m_socketPath), qPrintable(m_server.errorString()));
    return false;
}

bool SingleInstance::forward(const QString& text, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << text;
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray answer;
    while (answer.size() < qsizetype(sizeof(reply) - 1)) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
        answer += socket.readAll();
    }
    return answer.startsWith(reply);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QDataStream in(socket);
            in.startTransaction();
            QString text;
            in >> text;
            if (!in.commitTransaction())
                return; // wait for the rest
            // The second start is answered before the text is handled: handling it may wait for a
            // user (a login window), and the second start has nothing to wait for.
            socket->write(reply, sizeof(reply) - 1);
            socket->flush();
            emit messageReceived(text);
        });
    }
}

} // namespace tb
