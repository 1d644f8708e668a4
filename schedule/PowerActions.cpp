/*
 * Maps power action names to PowerAction values and back, and carries out an action through
 * systemd-logind on the system D-Bus. A log-off terminates the caller's login session; the other
 * actions call the login manager's method of that name. An error reply is traced and reported as
 * failure.
 */
#include "schedule/PowerActions.h"

#include "base/Trace.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace tb {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");

} // namespace

bool powerActionFromName(const QString& name, PowerAction* action)
{
    // Two names differ from the enum: "shutdown" is PowerOff and "sleep" is Suspend.
    static const struct {
        const char16_t* name;
        PowerAction action;
    } names[] = {{u"logoff", PowerAction::LogOff},
                 {u"reboot", PowerAction::Reboot},
                 {u"shutdown", PowerAction::PowerOff},
                 {u"sleep", PowerAction::Suspend},
                 {u"hibernate", PowerAction::Hibernate}};
    for (const auto& n : names)
        if (name == QStringView(n.name)) {
            *action = n.action;
            return true;
        }
    return false;
}

QString powerActionName(PowerAction action)
{
    switch (action) {
    case PowerAction::LogOff:
        return QStringLiteral("logoff");
    case PowerAction::Reboot:
        return QStringLiteral("reboot");
    case PowerAction::PowerOff:
        return QStringLiteral("shutdown");
    case PowerAction::Suspend:
        return QStringLiteral("sleep");
    case PowerAction::Hibernate:
        return QStringLiteral("hibernate");
    }
    // Reached only for a value outside the enumerators; the empty name then appears in traces.
    return {};
}

bool LogindPowerActions::perform(PowerAction action)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusMessage reply;
    if (action == PowerAction::LogOff) {
        // "auto" names the session of the calling process.
        QDBusInterface session(kService, QStringLiteral("/org/freedesktop/login1/session/auto"),
                               QStringLiteral("org.freedesktop.login1.Session"), bus);
        reply = session.call(QStringLiteral("Terminate"));
    } else {
        QDBusInterface manager(kService, QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), bus);
        // Every action not named here, Suspend among them, calls Suspend.
        const char* method = action == PowerAction::Reboot      ? "Reboot"
                             : action == PowerAction::PowerOff  ? "PowerOff"
                             : action == PowerAction::Hibernate ? "Hibernate"
                                                                : "Suspend";
        // false: do not ask the user for authorisation interactively.
        reply = manager.call(QString::fromLatin1(method), false);
    }
    // Only an error reply counts as failure; its name and message go to the trace.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        Trace(QStringLiteral("PowerAction ") + powerActionName(action) + QStringLiteral(" failed: ") +
              reply.errorName() + QStringLiteral(" ") + reply.errorMessage());
        return false;
    }
    return true;
}

} // namespace tb
