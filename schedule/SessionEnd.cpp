/*
 * Lets the scheduler hold back a system shutdown or restart announced by logind, until it has
 * decided whether tasks must run first. The constructor subscribes to the login manager's
 * PrepareForShutdown signal and, if that works, takes a delay inhibitor whose descriptor is kept
 * open in m_inhibitor. When the signal arrives, the callback decides: release() closes the
 * descriptor and lets the shutdown go on. A cancelled shutdown takes a new inhibitor for the next
 * one.
 */
#include "schedule/SessionEnd.h"

#include "base/AppInfo.h"
#include "base/Trace.h"
#include "base/Translator.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace tb {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

LogindSessionEnd::LogindSessionEnd(std::function<bool(bool loggingOff)> mayEnd, QObject* parent)
    : QObject(parent), m_mayEnd(std::move(mayEnd))
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Subscribes only when the system bus is reachable, and takes an inhibitor only after a
    // successful subscription, since an inhibitor without the signal would only delay shutdowns.
    m_connected = bus.isConnected() && bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForShutdown"), this,
                                                   SLOT(prepareForShutdown(bool)));
    if (m_connected)
        takeInhibitor();
    else
        Trace(QStringLiteral("LogindSessionEnd: the login manager is not reachable"));
}

void LogindSessionEnd::takeInhibitor()
{
    QDBusInterface manager(kService, kPath, kManager, QDBusConnection::systemBus());
    // A "delay" inhibitor for "shutdown" does not block the shutdown; logind waits until the
    // returned descriptor is closed or its delay limit passes.
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call(QStringLiteral("Inhibit"), QStringLiteral("shutdown"), AppInfo::current().title,
                     Translate(QStringLiteral("[1402]Выполнение заданий перед выключением ПК")), QStringLiteral("delay"));
    if (reply.isValid())
        m_inhibitor = reply.value();
    else
        Trace(QStringLiteral("LogindSessionEnd: no inhibitor: ") + reply.error().message());
}

void LogindSessionEnd::release()
{
    // Closing the descriptor is what lets logind go on.
    m_inhibitor = QDBusUnixFileDescriptor();
}

void LogindSessionEnd::prepareForShutdown(bool starting)
{
    // A new inhibitor is taken only if the old one was already released, so two descriptors are
    // never held at once.
    if (!starting) {
        // The shutdown was called off: be ready for the next one.
        if (!m_inhibitor.isValid())
            takeInhibitor();
        return;
    }
    // Passes false because this signal covers shutdown and restart, not logging off. Without a
    // callback the shutdown goes on at once; a false answer keeps the descriptor until release().
    if (!m_mayEnd || m_mayEnd(false))
        release();
}

} // namespace tb
