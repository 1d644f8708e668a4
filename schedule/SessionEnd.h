#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>

namespace tb {

// Tells the scheduler that the system is about to shut down or restart, as logind announces it
// (PrepareForShutdown), and holds the shutdown back with a delay inhibitor while the scheduler
// decides. logind waits only as long as its configured inhibitor delay allows.
class LogindSessionEnd : public QObject {
    Q_OBJECT
public:
    // `mayEnd` answers whether the system may go on now (false: tasks run first); the answer
    // false keeps the inhibitor until release().
    explicit LogindSessionEnd(std::function<bool(bool loggingOff)> mayEnd, QObject* parent = nullptr);

    // Whether the system bus and the login manager were reached.
    bool isConnected() const { return m_connected; }
    // Lets a waiting shutdown go on.
    void release();

private slots:
    void prepareForShutdown(bool starting);

private:
    void takeInhibitor();

    std::function<bool(bool)> m_mayEnd;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_connected = false;
};

} // namespace tb
