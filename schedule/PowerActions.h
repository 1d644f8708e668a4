#pragma once

#include <QString>

namespace tb {

// The actions that end the session or stop the computer.
enum class PowerAction { LogOff, Reboot, PowerOff, Suspend, Hibernate };

// The action named in a task's `ActionAfterTask` ("logoff", "reboot", "shutdown", "sleep",
// "hibernate"); false for any other name.
bool powerActionFromName(const QString& name, PowerAction* action);
QString powerActionName(PowerAction action);

// Carries out power actions. The program uses the system's login manager; tests record the calls.
class PowerActions {
public:
    virtual ~PowerActions() = default;
    // Forced: open programs are not asked. Returns false when the system refused or lacks the
    // action (the failure is traced).
    virtual bool perform(PowerAction action) = 0;
};

// logind over the system D-Bus: PowerOff, Reboot, Suspend and Hibernate of the manager, and
// Terminate of the caller's own session for logging off.
class LogindPowerActions : public PowerActions {
public:
    bool perform(PowerAction action) override;
};

} // namespace tb
