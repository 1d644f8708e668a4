#include "base/Trace.h"
#include "base/Translator.h"
#include "engine/BSThread.h"
#include "engine/RunQueue.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "schedule/CalcTimeTable.h"
#include "schedule/ScheduleText.h"
#include "schedule/Scheduler.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "engine/steps/Notify.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>

namespace tb {
namespace {

using test::RecordingPower;

// Stands in for the main window: answers questions as configured and records what it is told.
class TestHost : public SchedulerHost {
public:
    void showInformation(const QString&, const QString& text) override { infos.push_back(text); }
    bool askYesNo(const QString&, const QString&, bool) override
    {
        if (whileAsking)
            whileAsking();
        return yes;
    }
    CancelChoice askCancel(const QString&, const QString&) override { return cancelChoice; }
    QVector<ExpiredChoice> askExpiredRuns(const QVector<ExpiredRun>& runs) override
    {
        offered += runs;
        return QVector<ExpiredChoice>(runs.size(), expiredChoice);
    }
    bool afterTaskChecked() const override { return afterTask; }
    void setAfterTaskChecked(bool checked) override { afterTask = checked; }
    void runEnded(const RunEnd& end) override { ended.push_back(end.taskId); }
    void closeMainWindow(CloseReason reason) override { closes.push_back(reason); }
    void cleanUpForSessionEnd() override { ++cleanUps; }

    bool yes = true;
    std::function<void()> whileAsking; // what happens while a question is shown
    CancelChoice cancelChoice = CancelChoice::Current;
    ExpiredChoice expiredChoice = ExpiredChoice::Postpone;
    bool afterTask = false;
    QStringList infos;
    QVector<ExpiredRun> offered;
    QVector<int> ended;
    QVector<CloseReason> closes;
    int cleanUps = 0;
};

// Runs go through the real run thread; the one step the tests provide records which task runs
// and how many runs overlap, and can hold a run until the test lets it go on.
struct RunProbe {
    std::mutex mutex;
    std::condition_variable changed;
    QVector<int> order;
    int active = 0;
    int maxActive = 0;
    bool hold = false;
    bool inside = false;

    StepResult step(TBSThread& thread)
    {
        std::unique_lock lock(mutex);
        order.push_back(thread.taskId());
        maxActive = std::max(maxActive, ++active);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return !hold; });
        inside = false;
        --active;
        return StepResult::Failed;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    bool started()
    {
        std::lock_guard lock(mutex);
        return !order.isEmpty();
    }
    bool waitInside()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside; });
    }
};

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::useDictionary(QStringLiteral("en"));
        trace::configure(dir.file(QStringLiteral("trace.log")), true);
        dbPath = dir.file(QStringLiteral("TarvelBackup.tid"));
        db = std::make_unique<Database>(dbPath, QStringLiteral("scheduler-test"));
        db->connect();
        for (const QString& sql : schema::createStatements())
            RunSQL(*db, sql);
        createSharedBlocks();
        // Tomorrow at 10:00, so that the run thread's own trimming of old entries keeps them.
        clock = QDateTime(QDate::currentDate().addDays(1), QTime(10, 0));
        steps.chooseType = [this](TBSThread& thread) { return probe.step(thread); };
        mountInfo = dir.write(QStringLiteral("mountinfo"), kRootMount);
    }
    void TearDown() override
    {
        probe.release();
        scheduler.reset();
        db.reset();
        namedBlocks::removeAll();
        trace::configure({}, false);
    }

    Scheduler& make(Scheduler::Options options = {})
    {
        scheduler = std::make_unique<Scheduler>(
            *db, host, power, [this] { return std::make_unique<TBSThread>(steps, dbPath); },
            MountWatcher(mountInfo, dir.file(QStringLiteral("by-label"))), options, [this] { return clock; });
        return *scheduler;
    }

    int addTask(const QString& name, const QString& code, int expiredAction = 1, int taskType = 1)
    {
        QSqlQuery q;
        RunSQL(*db,
               QStringLiteral("INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType, IsScheduled, RaspisCode, "
                              "ExpiredAction) VALUES (-1, 1, ?, ?, 1, ?, ?, ?)"),
               &q, {name, taskType, !code.isEmpty(), code, expiredAction});
        return q.lastInsertId().toInt();
    }
    TMassTimeTable table(int id)
    {
        QSqlQuery q;
        RunSQL(*db, QStringLiteral("SELECT TimeTable FROM Tasks WHERE id=?"), &q, {id});
        return q.next() ? ParseTimeTable(q.value(0).toByteArray()) : TMassTimeTable();
    }
    QString daily(const QString& list) const { return QStringLiteral("ScheduleType=2 NDays=1 Time=(") + list + u')'; }
    QString once(int h, int m) const
    {
        return QStringLiteral("ScheduleType=1 Day=") + clock.date().toString(QStringLiteral("dd.MM.yyyy")) +
               QStringLiteral(" Time=") + QTime(h, m).toString(QStringLiteral("HH:mm"));
    }

    // Runs by hand a task whose after-run action is `action` ("sleep"); its run publishes it as
    // the program's runs do.
    Scheduler& runByHand(const char* action)
    {
        steps.setActionAfterTask = [](TBSThread& run) { setActionAfterTask(run); };
        const int id = addTask(QStringLiteral("Nightly"), QString());
        RunSQL(*db, QStringLiteral("UPDATE Tasks SET ActionAfterTask=? WHERE id=?"), nullptr,
               {QString::fromUtf8(action), id});
        Scheduler& s = make();
        s.FirstTimerTimer();
        s.RequestRun(id, false);
        second();
        return s;
    }

    // One second of the program: the queue tick with the clock one second on, then the polls.
    void second()
    {
        clock = clock.addSecs(1);
        scheduler->LookQueueTimerTimer();
        scheduler->CommandTaskTimerTimer();
        scheduler->ActivityBSTimerTimer();
    }
    // Polls (without moving the clock) until the run in progress has ended and been handled.
    void finishRun()
    {
        QElapsedTimer waited;
        waited.start();
        while (scheduler->isRunInProgress() && waited.elapsed() < 30000) {
            QThread::msleep(5);
            scheduler->CommandTaskTimerTimer();
            scheduler->ActivityBSTimerTimer();
        }
        ASSERT_FALSE(scheduler->isRunInProgress());
    }

    // A device labelled "OFFSITE": the mount table once it is mounted.
    QByteArray labelledVolume()
    {
        const QString device = dir.write(QStringLiteral("dev/sdz1"), QByteArray());
        QDir().mkpath(dir.file(QStringLiteral("by-label")));
        EXPECT_TRUE(QFile::link(device, dir.file(QStringLiteral("by-label/OFFSITE"))));
        return kRootMount + "40 22 8:33 / /media/user/USB\\040DISK rw shared:2 - vfat " + device.toUtf8() + " rw\n";
    }

    static inline const QByteArray kRootMount = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";

    test::TempDir dir;
    QString dbPath;
    std::unique_ptr<Database> db;
    TestHost host;
    RecordingPower power;
    RunProbe probe;
    RunSteps steps;
    QDateTime clock;
    QString mountInfo;
    std::unique_ptr<Scheduler> scheduler;
};

TEST_F(SchedulerTest, TasksDueAMinuteApartRunInOrderOneAtATime)
{
    const int first = addTask(QStringLiteral("first"), daily(QStringLiteral("evType=2 time=10:01")));
    const int second_ = addTask(QStringLiteral("second"), daily(QStringLiteral("evType=2 time=10:02")));
    Scheduler& s = make();
    s.FirstTimerTimer();
    probe.hold = true;
    for (int i = 0; i < 90; ++i)
        second();
    ASSERT_TRUE(probe.waitInside());
    // The first run is held past the second task's moment: the second waits in the queue.
    for (int i = 0; i < 60; ++i)
        second();
    EXPECT_EQ(s.runningTaskId(), first);
    EXPECT_TRUE(IsInQueue(second_));
    probe.release();
    finishRun();
    second();
    finishRun();

    EXPECT_EQ(probe.order, (QVector<int>{first, second_}));
    EXPECT_EQ(probe.maxActive, 1);
    EXPECT_EQ(host.ended, (QVector<int>{first, second_}));
    EXPECT_TRUE(IsQueueEmpty());
    for (int id : {first, second_}) {
        const TMassTimeTable t = table(id);
        ASSERT_GE(t.size(), 2);
        EXPECT_TRUE(t[0].started) << id;
        EXPECT_FALSE(t[1].started) << id; // the next day's moment
    }
}

TEST_F(SchedulerTest, AQueuedTaskAsksForAnotherRunOnlyOnce)
{
    const int id = addTask(QStringLiteral("Nightly"), QString());
    Scheduler& s = make();
    s.RequestRun(id, false);
    s.RequestRun(id, true);
    EXPECT_EQ(QueueCount(), 1);
    ASSERT_EQ(host.infos.size(), 1);
    EXPECT_EQ(host.infos[0],
              formatText(Translate(QStringLiteral("[559]Задание \"%s\" уже присутствует в очереди на выполнение.")),
                         {QStringLiteral("Nightly")}));
    EXPECT_TRUE(host.infos[0].contains(QStringLiteral("\"Nightly\"")));
}

TEST_F(SchedulerTest, AnsweringNoQueuesNothing)
{
    const int id = addTask(QStringLiteral("Nightly"), QString());
    host.yes = false;
    make().RequestRun(id, true);
    EXPECT_TRUE(IsQueueEmpty());
}

TEST_F(SchedulerTest, QuitWhenIdleClosesAtTheFirstIdleTickAfterTheLastRun)
{
    {
        Scheduler& s = make({true, false});
        s.FirstTimerTimer();
        second();
        EXPECT_EQ(host.closes, (QVector<CloseReason>{CloseReason::QuitWhenIdle}));
        EXPECT_TRUE(s.quitting());
    }
    host.closes.clear();
    const int id = addTask(QStringLiteral("Nightly"), QString());
    Scheduler& s = make({true, false});
    s.FirstTimerTimer();
    s.RequestRun(id, false);
    probe.hold = true; // the run must not end within the tick that starts it
    second();
    EXPECT_TRUE(s.isRunInProgress());
    EXPECT_TRUE(host.closes.isEmpty());
    ASSERT_TRUE(probe.waitInside());
    probe.release();
    finishRun();
    EXPECT_TRUE(host.closes.isEmpty());
    second();
    EXPECT_EQ(host.closes, (QVector<CloseReason>{CloseReason::QuitWhenIdle}));
    EXPECT_EQ(probe.order, (QVector<int>{id}));
}

TEST_F(SchedulerTest, MissedRunsFollowTheTasksChoice)
{
    // The tables were calculated at 08:00; the program starts at 10:00, after the 09:30 moment.
    const QString code = once(9, 30);
    const int run = addTask(QStringLiteral("run"), code, 1);
    const int skip = addTask(QStringLiteral("skip"), code, 0);
    const int offerSkip = addTask(QStringLiteral("offer"), code, 2);
    for (int id : {run, skip, offerSkip})
        CalcTimeTableIfNeeded(*db, id, false, clock.addSecs(-2 * 3600));
    host.expiredChoice = ExpiredChoice::Skip;
    Scheduler& s = make();
    s.FirstTimerTimer();

    EXPECT_TRUE(IsInQueue(run));
    EXPECT_FALSE(IsInQueue(skip));
    EXPECT_FALSE(IsInQueue(offerSkip));
    ASSERT_EQ(host.offered.size(), 1);
    EXPECT_EQ(host.offered[0].id, offerSkip);
    EXPECT_EQ(host.offered[0].latest, QDateTime(clock.date(), QTime(9, 30)));
    ASSERT_EQ(table(run).size(), 1);
    EXPECT_TRUE(table(run)[0].started);
    for (int id : {skip, offerSkip}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(table(id).size(), 1);
        EXPECT_FALSE(table(id)[0].started);
        EXPECT_FALSE(table(id)[0].MayBeExpired);
    }
    second();
    finishRun();
    EXPECT_EQ(probe.order, (QVector<int>{run}));

    // A later start finds nothing missed any more.
    host.offered.clear();
    make().FirstTimerTimer();
    EXPECT_TRUE(IsQueueEmpty());
    EXPECT_TRUE(host.offered.isEmpty());
}

TEST_F(SchedulerTest, SleepAfterTheRunReachesThePowerActionsOnce)
{
    runByHand("sleep");
    finishRun();
    for (int i = 0; i < 3; ++i)
        second();
    EXPECT_EQ(power.actions, (QVector<PowerAction>{PowerAction::Suspend}));
    EXPECT_EQ(readStatusLine(statusLine::ActionAfterTask), QStringLiteral("sleep=0"));
    EXPECT_FALSE(host.afterTask);
    EXPECT_TRUE(host.closes.isEmpty());
}

TEST_F(SchedulerTest, ShutdownAfterAllTasksReplacesTheTasksOwnAction)
{
    SetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted"), QStringLiteral("1"));
    runByHand("sleep");
    finishRun();
    for (int i = 0; i < 3; ++i)
        second();
    SetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted"), QString());
    // The task's own action is not published, so not taken; the computer is shut down once all
    // tasks are done, as the global choice says.
    EXPECT_EQ(readStatusLine(statusLine::ActionAfterTask), QString());
    EXPECT_FALSE(power.actions.contains(PowerAction::Suspend));
}

TEST_F(SchedulerTest, AnAfterRunActionSwitchedOffDuringTheRunDoesNothing)
{
    probe.hold = true;
    Scheduler& s = runByHand("sleep");
    ASSERT_TRUE(probe.waitInside());
    s.ActivityBSTimerTimer();
    EXPECT_TRUE(host.afterTask); // the box mirrors the run's action
    setCommand(QStringLiteral("ActionAfterTask=0"));
    s.CommandTaskTimerTimer();
    s.ActivityBSTimerTimer();
    EXPECT_FALSE(host.afterTask);
    probe.release();
    finishRun();
    for (int i = 0; i < 3; ++i)
        second();
    EXPECT_TRUE(power.actions.isEmpty());
}

TEST_F(SchedulerTest, ShutdownAfterTheRunClosesTheWindowAndPowersOffOnce)
{
    Scheduler& s = runByHand("shutdown");
    finishRun();
    second();
    EXPECT_EQ(host.closes, (QVector<CloseReason>{CloseReason::ExitAction}));
    EXPECT_EQ(s.pendingExitAction(), QStringLiteral("shutdown"));
    s.performExitAction();
    s.performExitAction();
    EXPECT_EQ(power.actions, (QVector<PowerAction>{PowerAction::PowerOff}));
}

TEST_F(SchedulerTest, ALabelledVolumeStartsItsTaskAfterThePause)
{
    const int id = addTask(QStringLiteral("Offsite"),
                           daily(QStringLiteral("evType=4 DeviceInsertOn=OFFSITE#pauseAfterInsert=2#onlyOneTime=1")));
    const QByteArray mounted = labelledVolume();
    Scheduler& s = make();
    s.FirstTimerTimer();
    second(); // learns the mounted file systems
    dir.write(QStringLiteral("mountinfo"), mounted);
    second();
    EXPECT_FALSE(IsInQueue(id));
    ASSERT_EQ(s.postponed().size(), 1);
    EXPECT_EQ(s.postponed()[0].countdown, 2);
    second();
    EXPECT_FALSE(s.isRunInProgress());
    probe.hold = true; // the run must not end within the tick that starts it
    second();
    EXPECT_TRUE(s.isRunInProgress());
    ASSERT_TRUE(probe.waitInside());
    probe.release();
    finishRun();
    EXPECT_EQ(probe.order, (QVector<int>{id}));

    // Once a day: taking the volume out and in again starts nothing more today.
    dir.write(QStringLiteral("mountinfo"), kRootMount);
    second();
    dir.write(QStringLiteral("mountinfo"), mounted);
    for (int i = 0; i < 4; ++i)
        second();
    EXPECT_TRUE(s.postponed().isEmpty());
    EXPECT_FALSE(s.isRunInProgress());
    EXPECT_EQ(probe.order, (QVector<int>{id}));
}

// A machine that stays up (or sleeps and wakes) for longer than the tables reach ahead: the tables
// are kept ahead, so an event schedule still starts its task on the eighth day, and after a week
// asleep.
TEST_F(SchedulerTest, TablesStayAheadWhileTheProgramRuns)
{
    const int id = addTask(QStringLiteral("Offsite"),
                           daily(QStringLiteral("evType=4 DeviceInsertOn=OFFSITE#pauseAfterInsert=0#onlyOneTime=1")));
    const QByteArray mounted = labelledVolume();
    Scheduler& s = make();
    s.FirstTimerTimer();
    second();
    for (const int days : {1, 1, 1, 1, 1, 1, 1, 7}) {
        clock = clock.addDays(days);
        second();
        SCOPED_TRACE(clock.toString(Qt::ISODate).toStdString());
        ASSERT_FALSE(table(id).isEmpty());
        EXPECT_GE(table(id).last().dt.date(), clock.date().addDays(timeTableHorizon - 1));
    }
    dir.write(QStringLiteral("mountinfo"), mounted);
    second();
    second();
    finishRun();
    EXPECT_EQ(probe.order, (QVector<int>{id}));
}

// The wall clock is set back (a time server after another system ran): moments between the new
// time and the program's start are not lost, and the next check does not wait for the old time.
TEST_F(SchedulerTest, ClockSetBackKeepsTheMomentsAhead)
{
    // The missed 09:30 is offered at the start and postponed, so it stays pending.
    const int id = addTask(QStringLiteral("Half past nine"), daily(QStringLiteral("evType=2 time=09:30")), 2);
    CalcTimeTableIfNeeded(*db, id, false, QDateTime(clock.date(), QTime(8, 0)));
    host.expiredChoice = ExpiredChoice::Postpone;
    Scheduler& s = make(); // the clock says 10:00: 09:30 is a missed run, left for later
    s.FirstTimerTimer();
    ASSERT_EQ(host.offered.size(), 1);
    EXPECT_TRUE(IsQueueEmpty());
    for (int i = 0; i < 5; ++i)
        second();
    EXPECT_TRUE(probe.order.isEmpty());
    clock = QDateTime(clock.date(), QTime(9, 29, 50));
    for (int i = 0; i < 15 && !probe.started() && !s.isRunInProgress(); ++i)
        second();
    finishRun();
    EXPECT_EQ(probe.order, (QVector<int>{id}));
}

TEST_F(SchedulerTest, StartedWithTheSessionTheStartEventWaitsItsPause)
{
    const int id = addTask(QStringLiteral("Morning"), daily(QStringLiteral("evType=1 PKon=5#onlyOneTime=1")));
    Scheduler& s = make({false, true});
    s.FirstTimerTimer();
    ASSERT_EQ(s.postponed().size(), 1);
    EXPECT_EQ(s.postponed()[0].id, id);
    EXPECT_EQ(s.postponed()[0].countdown, 5);
    EXPECT_TRUE(table(id)[0].started);
    // The second start of the day does not run it again.
    make({false, true}).FirstTimerTimer();
    EXPECT_TRUE(scheduler->postponed().isEmpty());
}

TEST_F(SchedulerTest, ShutdownEventsRunBeforeTheSessionEnds)
{
    const int id = addTask(QStringLiteral("Evening"), daily(QStringLiteral("evType=5 PKoff=0#onlyOneTime=0")));
    Scheduler& s = make();
    s.FirstTimerTimer();
    EXPECT_FALSE(s.queryEndSession(false));
    EXPECT_FALSE(s.queryEndSession(false)); // the second notice changes nothing
    EXPECT_EQ(QueueCount(), 1);
    EXPECT_EQ(GetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted")), QStringLiteral("1"));
    EXPECT_TRUE(host.afterTask);
    second();
    finishRun();
    second();
    EXPECT_EQ(probe.order, (QVector<int>{id}));
    EXPECT_EQ(host.closes, (QVector<CloseReason>{CloseReason::ShutdownAfterAllTasks}));
    EXPECT_TRUE(s.closingForShutdown());
    s.performExitAction();
    EXPECT_EQ(power.actions, (QVector<PowerAction>{PowerAction::PowerOff}));
}

TEST_F(SchedulerTest, WithoutShutdownEventsTheSessionMayEnd)
{
    addTask(QStringLiteral("Nightly"), daily(QStringLiteral("evType=2 time=23:00")));
    Scheduler& s = make();
    s.FirstTimerTimer();
    EXPECT_TRUE(s.queryEndSession(true));
    EXPECT_EQ(host.cleanUps, 1);
    EXPECT_TRUE(IsQueueEmpty());
}

TEST_F(SchedulerTest, CancellingAllEmptiesTheQueueAndCancelsTheRun)
{
    probe.hold = true;
    const int a = addTask(QStringLiteral("a"), QString());
    const int b = addTask(QStringLiteral("b"), QString());
    const int c = addTask(QStringLiteral("c"), QString());
    Scheduler& s = make();
    s.FirstTimerTimer();
    EXPECT_EQ(s.CancelRun(), 0);
    for (int id : {a, b, c})
        s.RequestRun(id, false);
    second();
    ASSERT_TRUE(probe.waitInside());
    EXPECT_EQ(QueueCount(), 2);
    host.cancelChoice = CancelChoice::All;
    EXPECT_EQ(s.CancelRun(), 1);
    EXPECT_TRUE(IsQueueEmpty());
    EXPECT_EQ(readCommand(), QStringLiteral("cancel"));
    s.CommandTaskTimerTimer();
    probe.release();
    finishRun();
    EXPECT_EQ(probe.order, (QVector<int>{a}));
}

// The user asked to cancel (at exit, say) and the run ended while the question was shown: the run
// counts as cancelled, so the exit goes on, and no cancel command is left for the next run.
TEST_F(SchedulerTest, RunEndingWhileCancelIsAskedCountsAsCancelled)
{
    probe.hold = true;
    const int a = addTask(QStringLiteral("a"), QString());
    Scheduler& s = make();
    s.FirstTimerTimer();
    s.RequestRun(a, false);
    second();
    ASSERT_TRUE(probe.waitInside());
    host.whileAsking = [this] {
        probe.release();
        finishRun();
    };
    EXPECT_EQ(s.CancelRun(), 1);
    EXPECT_FALSE(s.isRunInProgress());
    EXPECT_NE(readCommand(), QStringLiteral("cancel"));
}

TEST_F(SchedulerTest, InstructionExpiryDropsHandledAndOutdatedLines)
{
    Scheduler& s = make();
    AddInstruction(QStringLiteral("1:RefreshStarted:task_id=1"), -20, -10, clock);
    AddInstruction(QStringLiteral("1:RefreshStarted:task_id=2"), 0, 10, clock);
    AddInstruction(QStringLiteral("0:RefreshStarted:task_id=3"), 0, 10, clock);
    s.RaspisTimerTimer();
    const QStringList lines = readInstructions();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1:RefreshStarted:task_id=2#")));
}

} // namespace
} // namespace tb
