#pragma once

#include <QString>

namespace tb {

class TBSThread;

// Outcome of the program before the run and the run conditions.
enum class ConditionsResult {
    Continue, // go on with the run
    Failed,   // the program before could not start and the task asks to stop then
    Ended,    // a condition is not met, or the run was cancelled: straight to the end steps
};

// Step 6 of a run: the program before the run (when the task has one), then the file or
// folder, host and process conditions in this order, from the task's row.
ConditionsResult programBeforeAndConditions(TBSThread& run);

// Step 11: the program after the run. False when the run was cancelled meanwhile.
bool programAfter(TBSThread& run);

// The echo request count and timeout (seconds) of `PingSettings` ("count:timeout"): a part that
// is not a number gives 4 requests or 10 seconds, and so does a timeout outside 1 to 3600 seconds
// (a damaged 0 or negative value would fail every host). The count is checked by the condition.
inline constexpr int minPingTimeoutSeconds = 1;
inline constexpr int maxPingTimeoutSeconds = 3600;
struct PingSettings {
    int count = 4;
    int timeoutSeconds = 10;
};
PingSettings parsePingSettings(const QString& text);

} // namespace tb
