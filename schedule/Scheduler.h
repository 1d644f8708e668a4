#pragma once

#include "schedule/MountWatch.h"
#include "schedule/ScheduledTrigger.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

namespace tb {

class Database;
class PowerActions;
class TBSThread;

// A delayed start: a request that enters the queue when its countdown (seconds) reaches 0.
struct TPostponed {
    qint32 id = 0;
    quint8 kind = 1; // 1 task, 0 group
    qint64 countdown = 0;
    quint8 StartType = 0;
    QString startWay;
};

// What the status poll shows of the running task.
struct RunProgress {
    int taskId = 0;
    QString title;         // status line 2, shortened
    QString caption;       // line 3, shortened
    QString detail;        // line 4, shortened
    QString percent;       // line 5; empty hides the gauge
    QString actionCaption; // line 21
    bool suspended = false;

    bool operator==(const RunProgress&) const = default;
};

// What the status poll found when a run ended: the notifications the run asked for.
struct RunEnd {
    int taskId = 0;
    QString taskNotification;  // line 17; empty: none
    QString taskStatus;        // line 12
    QStringList logLines;      // lines 31 and on
    QString groupId;           // line 7
    QString groupNotification; // line 18; empty: none
    QString groupStatus;       // line 13
    QString groupLogBase64;    // line 20
};

enum class CloseReason {
    QuitWhenIdle,          // "-q" and nothing left to do
    ShutdownAfterAllTasks, // the queue drained while "ShutdownAfterAllTasksExecuted" is "1"
    ExitAction,            // a run's after-run action: log off, restart or shut down
};

// Cancel choices of the three-way question.
enum class CancelChoice { Close = 0, Current = 1, All = 2 };

// What the main window does for the scheduler: questions, messages and its own widgets. The
// defaults answer as a user who agrees, so that the scheduler also runs without windows.
class SchedulerHost {
public:
    virtual ~SchedulerHost() = default;

    virtual void showInformation(const QString& /*caption*/, const QString& /*text*/) {}
    virtual bool askYesNo(const QString& /*caption*/, const QString& /*text*/, bool /*defaultNo*/) { return true; }
    // Yes/No with a check box: the box's state for Yes, nothing for No.
    virtual std::optional<bool> askYesNoWithOption(const QString& /*caption*/, const QString& /*text*/,
                                                   const QString& /*option*/)
    {
        return false;
    }
    virtual CancelChoice askCancel(const QString& /*caption*/, const QString& /*text*/) { return CancelChoice::Current; }
    // The missed-runs dialog: one choice per row.
    virtual QVector<ExpiredChoice> askExpiredRuns(const QVector<ExpiredRun>& runs)
    {
        return QVector<ExpiredChoice>(runs.size(), ExpiredChoice::Postpone);
    }

    // The main window's own steps of the first timer tick.
    virtual void firstStartSteps() {}
    virtual void closePreviewWindows() {}
    virtual void showLogPage(int /*taskId*/) {}
    // The after-task check box, set without firing its click handler.
    virtual bool afterTaskChecked() const { return false; }
    virtual void setAfterTaskChecked(bool /*checked*/) {}
    virtual void showProgress(const RunProgress& /*progress*/) {}
    virtual void runEnded(const RunEnd& /*end*/) {}
    // An active instruction of the instruction list (without "1:" and its times); true when it
    // was handled, which disables it.
    virtual bool handleInstruction(const QString& /*instruction*/) { return false; }
    virtual void closeMainWindow(CloseReason /*reason*/) {}
    // The program's clean-up before the session ends.
    virtual void cleanUpForSessionEnd() {}
};

// The main window's timers that start runs, as one object without widgets. It starts queued
// requests one at a time on a run thread, watches and commands the run through the shared
// blocks, counts down delayed starts, turns the stored time tables into requests and carries out
// the idle actions. The handlers are public so that they can be driven without waiting.
class Scheduler : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool quitWhenIdle = false;       // "-q"
        bool startedWithSession = false; // "-startup"
    };
    using Clock = std::function<QDateTime()>;
    using ThreadFactory = std::function<std::unique_ptr<TBSThread>()>;

    // `makeThread` creates a run thread (not started) for the program's database. `clock`
    // defaults to the system time.
    Scheduler(Database& db, SchedulerHost& host, PowerActions& power, ThreadFactory makeThread,
              MountWatcher mounts, Options options, Clock clock = {}, QObject* parent = nullptr);
    ~Scheduler() override;

    // Enables the first timer (end of the main window's start-up).
    void start();
    // The main window closes: stops the timers, cancels a running task and waits for it.
    void stop();

    void FirstTimerTimer();
    void LookQueueTimerTimer();
    void ActivityBSTimerTimer();
    void CommandTaskTimerTimer();
    void RaspisTimerTimer();

    // Queues a task or group by hand; `ask` from the Run command, not from the tray menu.
    void RequestRun(int id, bool ask);
    // 0 nothing to cancel or the choice was closed, 1 cancelled (also when the run ended while the
    // user was asked), 2 the user answered No.
    int CancelRun();
    // The session is ending: whether it may end now. When shutdown events are due, their runs
    // are queued first and the computer is shut down once the queue has drained.
    bool queryEndSession(bool loggingOff);
    // A task's schedule or table was changed elsewhere: the next tick reads the tables again.
    void timeTablesChanged() { m_nextCheck = QDateTime(); }
    // Drops the postponed runs of a task that is being deleted.
    void dropPostponed(int id);
    // The priority setting changed ("1" low, "2" normal, "3" high): a run in progress takes it at once.
    void setPriority(const QString& prior);
    // A "-q" forwarded by a second start.
    void setQuitWhenIdle(bool on) { m_options.quitWhenIdle = on; }

    int runningTaskId() const { return m_runningTaskId; }
    bool isRunInProgress() const { return m_thread != nullptr; }
    bool isSuspended() const { return m_suspended; }
    const QVector<TPostponed>& postponed() const { return m_postponed; }
    QString pendingExitAction() const { return m_pendingExitAction; }
    bool closingForShutdown() const { return m_closingForShutdown; }
    bool quitting() const { return m_quitting; }
    // Carries out the action chosen for the program's end (called when the main window closes):
    // "shutdown" when the computer is to be shut down after all tasks, else the pending exit
    // action. Runs at most once.
    void performExitAction();

    // Shortens a status text for the tray and the progress window: 49 characters and "..." once
    // it is 52 characters or longer.
    static QString shortened(const QString& text);

private:
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    void stopTimers();
    void closeWindow(CloseReason reason);
    void countDownPostponed();
    void checkSchedule();
    void watchClock(const QDateTime& at);
    void checkDevices();
    void applyStarts(const QVector<DueStart>& starts);
    void processInstructions();
    bool afterRunAction();
    void idleActions();
    void startHead();
    void runHasEnded(const QStringList& lines);

    Database& m_db;
    SchedulerHost& m_host;
    PowerActions& m_power;
    ThreadFactory m_makeThread;
    MountWatcher m_mounts;
    Options m_options;
    Clock m_clock;
    ScheduledTrigger m_trigger;

    QTimer m_firstTimer, m_lookQueueTimer, m_activityTimer, m_commandTimer, m_raspisTimer;

    std::unique_ptr<TBSThread> m_thread; // the run in progress, from its creation to its end
    int m_runningTaskId = 0;
    bool m_suspended = false;
    RunProgress m_shown;
    QVector<TPostponed> m_postponed;

    QDateTime m_startMoment; // moments before it were missed while the program was not running
    QDateTime m_nextCheck;   // the tables are read again at this moment (invalid: next tick)
    QDateTime m_lastCheck;   // the clock at the previous tick: day changes, jumps and steps back

    QString m_pendingExitAction;
    bool m_closingForShutdown = false;
    bool m_quitting = false;
    bool m_closeRequested = false;
    bool m_exitPerformed = false;
    bool m_inLookQueue = false;
    bool m_inActivity = false;
    bool m_sessionAnswer = true;
};

} // namespace tb
