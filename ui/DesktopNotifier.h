#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

namespace tb::ui {

// Run results on the desktop's own notification service (org.freedesktop.Notifications): many
// desktops have no notification area for the program's icon, and this is where their users look.
// Each notification offers an "Open" action that brings the program's window. Where no such
// service runs, nothing is sent and the program's own notification window is all there is.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Sends one notification; `status` 1 success, 2 errors, 3 warnings chooses its icon and
    // urgency. False when no notification service is there. Never waits for the service.
    bool notify(const QString& title, const QString& body, int status);

signals:
    // The user chose "Open" (or clicked the notification) on one of ours.
    void openRequested();

private slots:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QSet<uint> m_ours; // ids the service gave our notifications that are still shown
};

} // namespace tb::ui
