/*
 * Sends run results to the desktop notification service over D-Bus and turns clicks on them into
 * openRequested. notify() makes an asynchronous Notify call, and when the reply arrives it records
 * the returned id in m_ours. The ActionInvoked and NotificationClosed signals connected in the
 * constructor check and remove ids there, so actions on other programs' notifications are ignored.
 */
#include "ui/DesktopNotifier.h"

#include "base/AppInfo.h"
#include "base/Translator.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tb::ui {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    // Without a connected bus no signals are connected, and notify() returns false on every call.
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
}

bool DesktopNotifier::notify(const QString& title, const QString& body, int status)
{
    if (!m_bus.isConnected() || !m_bus.interface() || !m_bus.interface()->isServiceRegistered(kService))
        return false;
    // status 2 gives the error icon, 3 the warning icon, and any other value, 1 included, the
    // information icon.
    const char* icon = status == 2 ? "dialog-error" : status == 3 ? "dialog-warning" : "dialog-information";
    // Urgency: 2 critical for errors (stays until read), 1 normal otherwise.
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(status == 2 ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), AppInfo::current().title);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notify's arguments in order: application name, replaces-id 0 for a new notification, icon,
    // summary, body, the actions as key and label pairs, hints, and timeout -1, which leaves the
    // expiry to the server.
    call << AppInfo::current().title << uint(0) << QString::fromLatin1(icon) << title << body
         << QStringList{QStringLiteral("default"), Translate(QStringLiteral("[1863]Открыть"))} << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        // The id enters m_ours only once the reply arrives; a failed call records nothing, so that
        // notification's actions are never reported.
        if (!reply.isError())
            m_ours.insert(reply.value());
        w->deleteLater();
    });
    return true;
}

void DesktopNotifier::actionInvoked(uint id, const QString& action)
{
    Q_UNUSED(action); // "default" (the notification itself) and our one action both open the window
    if (m_ours.contains(id))
        emit openRequested();
}

void DesktopNotifier::closed(uint id, uint reason)
{
    Q_UNUSED(reason);
    // Removes the id whatever the close reason, so a later notification reusing that id is not
    // taken for ours.
    m_ours.remove(id);
}

} // namespace tb::ui
