#pragma once

#include "schedule/PowerActions.h"

#include <QVector>

namespace tb::test {

// Power actions that are only written down: the computer is never really put to sleep or off.
class RecordingPower : public PowerActions {
public:
    bool perform(PowerAction action) override
    {
        actions.push_back(action);
        return true;
    }
    QVector<PowerAction> actions;
};

} // namespace tb::test
