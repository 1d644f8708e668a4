#pragma once

#include <QLockFile>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

namespace tb {

// Keeps one running instance per user and title. The first instance holds a lock file in the
// runtime folder and listens on a local socket; a later start sends its arguments there and ends.
// The socket is created for the owner only and every peer's user id is checked on connection.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& title, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance: it now holds the lock. Needs no application
    // object, so that a second start can decide before creating any.
    bool tryLock();
    // Starts receiving forwarded texts (first instance, after the application object exists).
    bool listen();

    // Sends `text` to the first instance and waits until it has received it. False when no first
    // instance answered in time.
    bool forward(const QString& text, int timeoutMs = 10000) const;

    QString socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_lockPath; }

    // The arguments as the forwarded text: each argument followed by "#".
    static QString joinArguments(const QStringList& arguments);

signals:
    // Emitted on the first instance for every forwarded text, once the sender has its answer.
    void messageReceived(const QString& text);

private:
    void onNewConnection();

    QString m_socketPath;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace tb
