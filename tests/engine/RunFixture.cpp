/*
 * Helpers for tests that run one task to its end on a TBSThread against the fixture's own
 * database, then read back what the run left behind. runTask configures and starts the thread and
 * lets the test act on it while it runs. It then waits, copies the in-memory logs, and reads the
 * status block, then the Log row whose id the block names. logLines and rowHas read the stored log
 * through the test's connection. eventually polls a condition for up to 20 seconds, and tr reads
 * text from the loaded dictionary.
 */
#include "tests/engine/RunFixture.h"

#include "base/Translator.h"
#include "codec/Compress.h"
#include "engine/StatusChannel.h"

#include <QDeadlineTimer>
#include <QThread>

namespace tb::test {

int RunFixture::addRunnableTask(const QString& name, int parentId, int sort, const QVariantMap& columns)
{
    // The task gets a SourceData column first, so it always has a source list unless the caller
    // says otherwise.
    QVariantMap all{{QStringLiteral("SourceData"), QStringLiteral("SourceData_Type=1")}};
    // insert replaces an existing key, so a caller's own SourceData (for example an empty one)
    // overrides the default and yields a task without a source list.
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        all.insert(it.key(), it.value());
    return data.addTask(name, parentId, sort, all);
}

RunSteps RunFixture::quietSteps()
{
    RunSteps steps;
    // The chosen type is simply the configured one, and the step reports Done so the run goes on
    // to the scan.
    steps.chooseType = [](TBSThread& run) {
        run.state().thisType = run.state().configuredType;
        return StepResult::Done;
    };
    // NothingToBackUp stops the run after the scan, so no later step is needed for these runs.
    steps.scan = [](TBSThread&) { return StepResult::NothingToBackUp; };
    return steps;
}

RunOutcome RunFixture::runTask(int taskId, const QString& startInfo, const RunSteps& steps,
                               const std::function<void(TBSThread&)>& whileRunning)
{
    RunOutcome outcome;
    {
        TBSThread thread(steps, data.path());
        thread.setTaskId(taskId);
        thread.setStartInfo(startInfo);
        thread.setTempFolder(dir.path());
        thread.setLogRetentionDays(logRetentionDays);
        // An empty priority leaves the thread's own setting unchanged.
        if (!priority.isEmpty())
            thread.setPriority(priority);
        thread.start();
        // Called on the test thread after start and before wait, so it can send commands or cancel
        // while the run is still going.
        if (whileRunning)
            whileRunning(thread);
        thread.wait();
        outcome.memory = thread.runLog().lines();
        outcome.english = thread.runLog().english();
    }
    outcome.block = readStatusLines();
    // value() gives an empty string when the block has too few lines, and toInt turns that into
    // log id 0.
    outcome.logId = outcome.block.value(6).toInt();
    outcome.status = data.value(QStringLiteral("SELECT status FROM Log WHERE id=?"), {outcome.logId});
    outcome.log = logLines(outcome.logId);
    return outcome;
}

QStringList RunFixture::logLines(int logId)
{
    const QByteArray packed = data.value(QStringLiteral("SELECT log FROM Log WHERE id=?"), {logId}).toByteArray();
    // The stored column is a compressed text whose lines are joined by CR LF.
    return Decompress(packed).split(QStringLiteral("\r\n"));
}

bool RunFixture::rowHas(const QString& piece)
{
    // A missing or non-numeric LogId line gives 0, and the check is then false without touching
    // the database.
    const int logId = readStatusLine(statusLine::LogId).toInt();
    return logId > 0 && logLines(logId).join(u'\n').contains(piece);
}

bool eventually(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(20000);
    // The condition is tested before the deadline in every round, so a condition that is already
    // true returns at once, even if the deadline has passed.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // It polls every 10 ms, so a condition that turns true is seen within about that time.
        QThread::msleep(10);
    }
    return true;
}

QString tr(const QString& text)
{
    // Forwards to Translate, which reads from the dictionary loaded in SetUpTestSuite.
    return Translate(text);
}

} // namespace tb::test
