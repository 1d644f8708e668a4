#pragma once

#include "engine/BSThread.h"
#include "engine/RunQueue.h"
#include "tests/engine/EngineTestSupport.h"

#include <QStringList>

#include <functional>

#include <gtest/gtest.h>

namespace tb::test {

// What a finished run left behind.
struct RunOutcome {
    int logId = 0;
    QVariant status;       // Log.status
    QStringList log;       // Log.log, decompressed and split into lines
    QStringList memory;    // the run log as the thread kept it
    QStringList english;   // the English run log kept in memory
    QStringList block;     // the status block's lines after the run
    QString text() const { return log.join(u'\n'); }
    bool has(const QString& piece) const { return text().contains(piece); }
};

// Real runs: a database from the schema, the shared blocks, the dictionary, and TBSThread runs
// on their own threads and connections.
class RunFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loadDictionary(); }

    SharedBlocks blocks;
    TestDatabase data;
    TempDir dir;
    // Settings the queue hands to the next runs: `StoreLog` and, when not empty, `prior`.
    int logRetentionDays = 60;
    QString priority;

    // A task that a run can get through without later steps: it has a source list, and the
    // steps below report nothing to back up.
    int addRunnableTask(const QString& name, int parentId = -1, int sort = 1, const QVariantMap& columns = {});
    // Steps for runs that stop after the scan: the type is the configured one, nothing to back up.
    static RunSteps quietSteps();

    // Runs `taskId` to its end on a TBSThread; `whileRunning` is called on the test thread once
    // the thread has started.
    RunOutcome runTask(int taskId, const QString& startInfo, const RunSteps& steps = quietSteps(),
                       const std::function<void(TBSThread&)>& whileRunning = {});
    RunOutcome runTask(int taskId) { return runTask(taskId, taskStartInfo(startTypeByHand, false, QStringLiteral("Вручную"))); }

    // The Log row `logId` as lines.
    QStringList logLines(int logId);
    // Whether the running task's Log row holds a line containing `piece`, read on the test's own
    // connection.
    bool rowHas(const QString& piece);
};

// Polls `condition` until it holds or a generous time (20 s) has passed; false then.
bool eventually(const std::function<bool()>& condition);

// The text of "[N]..." in the current (Russian) dictionary language.
QString tr(const QString& text);

} // namespace tb::test
