/*
 * Drives the schedule and the run queue from Qt timers. start() arms a one-shot timer. Its handler
 * recalculates the tables, applies missed runs and start-up events, and then starts the queue
 * timer. Each queue tick counts down delayed starts, checks due moments, new devices and
 * instructions, and starts the queue's head only while no run thread exists, since m_thread marks
 * a run in progress. Other timers poll the status block for progress and the thread's end, hand
 * commands to the running thread and purge expired instructions. closeWindow stops every timer
 * once and leaves closing to the host, and performExitAction later carries out the pending power
 * action.
 */
#include "schedule/Scheduler.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/DayNumber.h"
#include "codec/KeyValue.h"
#include "engine/BSThread.h"
#include "engine/RunQueue.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "schedule/CalcTimeTable.h"
#include "schedule/PowerActions.h"
#include "schedule/ScheduleCode.h"
#include "schedule/ScheduleText.h"
#include "store/Database.h"
#include "store/Settings.h"

#include <QSqlQuery>

#include <malloc.h>

namespace tb {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kAttention = QStringLiteral("[34]Внимание!");

QString caption(const QString& text)
{
    return u' ' + Translate(text);
}

// A missing index reads as an empty field, so a short status block never goes out of range.
QString line(const QStringList& lines, int index)
{
    return index < lines.size() ? lines[index] : QString();
}

// The moment after "#time1=" or "#time2=" of an instruction line; invalid when unreadable.
QDateTime instructionTime(const QString& text, const QString& field)
{
    // A missing or malformed time reads as invalid, and both processInstructions and
    // RaspisTimerTimer then treat the line as expired.
    try {
        return dateTimeFromText(getVal(text, field));
    } catch (const ZKError&) {
        return {};
    }
}

// A guard against a handler being entered again from a nested event loop (a dialog, a wait).
class Reentry {
public:
    // Only the outermost entry finds the flag clear, so only it clears the flag again. A nested
    // entry returns early and leaves the flag set for the outer call.
    explicit Reentry(bool& flag) : m_flag(flag), m_entered(!flag) { m_flag = true; }
    ~Reentry()
    {
        if (m_entered)
            m_flag = false;
    }
    bool entered() const { return m_entered; }

private:
    bool& m_flag;
    bool m_entered;
};

} // namespace

Scheduler::Scheduler(Database& db, SchedulerHost& host, PowerActions& power, ThreadFactory makeThread,
                     MountWatcher mounts, Options options, Clock clock, QObject* parent)
    : QObject(parent), m_db(db), m_host(host), m_power(power), m_makeThread(std::move(makeThread)),
      m_mounts(std::move(mounts)), m_options(options), m_clock(std::move(clock)), m_trigger(db)
{
    m_firstTimer.setSingleShot(true);
    m_firstTimer.setInterval(51);
    m_activityTimer.setInterval(100);
    m_commandTimer.setInterval(100);
    m_raspisTimer.setInterval(1000);
    m_lookQueueTimer.setInterval(10);
    connect(&m_firstTimer, &QTimer::timeout, this, &Scheduler::FirstTimerTimer);
    connect(&m_lookQueueTimer, &QTimer::timeout, this, &Scheduler::LookQueueTimerTimer);
    connect(&m_activityTimer, &QTimer::timeout, this, &Scheduler::ActivityBSTimerTimer);
    connect(&m_commandTimer, &QTimer::timeout, this, &Scheduler::CommandTaskTimerTimer);
    connect(&m_raspisTimer, &QTimer::timeout, this, &Scheduler::RaspisTimerTimer);
}

Scheduler::~Scheduler()
{
    // stop() also cancels any run thread and waits for it, so the scheduler never leaves one
    // running.
    stop();
}

void Scheduler::start()
{
    m_firstTimer.start();
}

void Scheduler::stopTimers()
{
    for (QTimer* timer : {&m_firstTimer, &m_lookQueueTimer, &m_activityTimer, &m_commandTimer, &m_raspisTimer})
        timer->stop();
}

void Scheduler::stop()
{
    stopTimers();
    if (m_thread) {
        m_thread->cancel();
        m_thread.reset(); // waits for the run to finish its end steps
    }
    m_runningTaskId = 0;
}

void Scheduler::closeWindow(CloseReason reason)
{
    // Later calls return at once, so the host is asked to close only once even when several tick
    // paths ask.
    if (m_closeRequested)
        return;
    m_closeRequested = true;
    stopTimers();
    m_host.closeMainWindow(reason);
}

QString Scheduler::shortened(const QString& text)
{
    // Text of 52 characters or more becomes its first 49 plus "...", which is 52 in all. Text of
    // 51 stays as it is.
    return text.size() >= 52 ? text.left(49) + QStringLiteral("...") : text;
}

// ---- first timer ----

void Scheduler::FirstTimerTimer()
{
    // The timer is stopped first so it cannot fire again.
    m_firstTimer.stop();
    // Without a connection it returns before any other timer is started.
    if (!m_db.isConnected())
        return;
    m_host.firstStartSteps();
    m_activityTimer.start();
    m_commandTimer.start();
    // The start moment is the lower bound for dueRuns and the cutoff for missedRuns. m_lastCheck
    // gives watchClock its first base.
    m_startMoment = now();
    m_lastCheck = m_startMoment;
    try {
        RecalcAllTimeTables(
            m_db, [] { return GetGlobalValue(QStringLiteral("isShuttingDown")) == QStringLiteral("1"); }, m_startMoment);
        // Moments strictly before the start are handled as missed, and those at or after it are
        // left to dueRuns.
        applyStarts(m_trigger.missedRuns(m_startMoment, m_startMoment,
                                         [this](const QVector<ExpiredRun>& runs) { return m_host.askExpiredRuns(runs); }));
        if (m_options.startedWithSession)
            applyStarts(m_trigger.events(evStartup, m_startMoment));
    } catch (const ZKError& e) {
        Trace(QStringLiteral("FirstTimerTimer: ") + e.text() + QStringLiteral(", ") + criticalError());
    }
    // Under quitWhenIdle, instruction expiry is never started.
    if (!m_options.quitWhenIdle)
        m_raspisTimer.start();
    // The 10 ms interval makes the first queue tick come almost at once, and that tick switches to
    // 1000 ms.
    m_lookQueueTimer.setInterval(10);
    m_lookQueueTimer.start();
    m_options.startedWithSession = false;
}

// ---- queue tick ----

void Scheduler::LookQueueTimerTimer()
{
    const Reentry guard(m_inLookQueue);
    if (!guard.entered() || !m_db.isConnected())
        return;
    // After the first tick the queue is polled once a second. Delayed-start countdowns count these
    // ticks, so a pause of 15 is about 15 s.
    if (m_lookQueueTimer.interval() == 10)
        m_lookQueueTimer.setInterval(1000);
    try {
        countDownPostponed();
        checkSchedule();
        checkDevices();
        processInstructions();
        // The schedule, devices and instructions are still processed during a run, but nothing new
        // starts until the thread is gone.
        if (m_thread)
            return;
        // An after-run action that acts ends the tick before the queue is looked at.
        if (afterRunAction())
            return;
        if (IsQueueEmpty())
            idleActions();
        else
            startHead();
    } catch (const ZKError& e) {
        // A malformed shared text loses this tick only.
        Trace(QStringLiteral("LookQueueTimerTimer: ") + e.text() + QStringLiteral(", ") + criticalError());
    }
}

void Scheduler::dropPostponed(int id)
{
    m_postponed.removeIf([id](const TPostponed& p) { return p.id == id; });
}

void Scheduler::setPriority(const QString& prior)
{
    if (m_thread)
        m_thread->setPriority(prior);
}

void Scheduler::countDownPostponed()
{
    // Entries at 0 or below are skipped. The others are decremented and queued on reaching 0: a
    // countdown of 3 leaves 2, then 1, then queues on the third tick, and removeIf then drops it.
    for (qsizetype i = 0; i < m_postponed.size(); ++i) {
        TPostponed& p = m_postponed[i];
        if (p.countdown <= 0 || --p.countdown > 0)
            continue;
        QSqlQuery q;
        RunSQL(m_db, QStringLiteral("select name FROM Tasks WHERE id=?"), &q, {p.id});
        // A task deleted meanwhile is queued with an empty name.
        const QString name = q.next() ? q.value(0).toString() : QString();
        q.finish();
        AddToQueue(m_db, m_runningTaskId, p.id, p.startWay, false, p.StartType,
                   p.kind == 0 ? QueueKind::Group : QueueKind::Task, name, now());
    }
    m_postponed.removeIf([](const TPostponed& p) { return p.countdown <= 0; });
}

// The wall clock as the schedule sees it. A new day, or a jump forward (the machine slept), extends
// every table so that it reaches its horizon again; a step back (a time server corrected the clock)
// moves the start moment back with it, so that the moments between the new time and the old one are
// not passed over, and checks at once instead of waiting for the old time to come round.
void Scheduler::watchClock(const QDateTime& at)
{
    // The first call only stores the time.
    const QDateTime last = m_lastCheck;
    m_lastCheck = at;
    if (!last.isValid())
        return;
    const bool back = at < last;
    if (back) {
        Trace(QStringLiteral("Scheduler: the clock moved back from ") + last.toString(Qt::ISODate) +
              QStringLiteral(" to ") + at.toString(Qt::ISODate));
        // The start moment moves back only when the new time is earlier than it.
        if (m_startMoment.isValid() && at < m_startMoment)
            m_startMoment = at;
    }
    // Ticks are a second apart. From 10:00:00 to 10:06:00 is 360 s, which is more than 300, so the
    // tables are recalculated; a jump to 10:04:00 is not, unless the date changed.
    constexpr qint64 jump = 300; // seconds between two ticks that only a sleep or a clock change makes
    if (back || at.date() != last.date() || last.secsTo(at) > jump) {
        RecalcAllTimeTables(
            m_db, [] { return GetGlobalValue(QStringLiteral("isShuttingDown")) == QStringLiteral("1"); }, at,
            TableUpkeep::KeepAhead);
        // Clearing m_nextCheck makes checkSchedule read the tables on this same tick.
        m_nextCheck = QDateTime();
    }
}

void Scheduler::checkSchedule()
{
    // The tables are read when a stored moment comes due, and once a minute besides so that
    // tables extended by the run thread or saved by the editor are seen.
    const QDateTime at = now();
    watchClock(at);
    if (m_nextCheck.isValid() && at < m_nextCheck)
        return;
    // Everything not started since the program began counts as due. The started marks keep a
    // moment from being returned twice.
    applyStarts(m_trigger.dueRuns(m_startMoment.isValid() ? m_startMoment : at, at));
    const QDateTime next = m_trigger.nextMoment(at);
    // At 10:00:00, a next moment of 10:00:20 sets the check to 10:00:20, while a next moment of
    // 11:00 or none sets it to 10:01:00.
    m_nextCheck = at.addSecs(60);
    if (next.isValid() && next < m_nextCheck)
        m_nextCheck = next;
}

void Scheduler::checkDevices()
{
    // Each new device gets its own pass of device events.
    for (const QString& device : m_mounts.newDevices()) {
        Trace(QStringLiteral("Device connected: ") + device);
        applyStarts(m_trigger.events(evDevice, now(), device));
    }
}

void Scheduler::applyStarts(const QVector<DueStart>& starts)
{
    for (const DueStart& s : starts) {
        // A positive pause becomes a countdown in queue ticks, and the queue kind is stored as 0
        // for a group and 1 for a task.
        if (s.pause > 0) {
            TPostponed p;
            p.id = s.id;
            p.kind = s.kind == QueueKind::Group ? 0 : 1;
            p.countdown = s.pause;
            p.StartType = static_cast<quint8>(s.startType);
            p.startWay = s.startWay;
            m_postponed.push_back(p);
        } else {
            AddToQueue(m_db, m_runningTaskId, s.id, s.startWay, false, s.startType, s.kind, s.name, now());
        }
    }
}

void Scheduler::processInstructions()
{
    const QDateTime at = now();
    QStringList done;
    // Only lines beginning "1:" are active, because handled lines are turned to "0:".
    for (const QString& text : readInstructions()) {
        if (!text.startsWith(QStringLiteral("1:")))
            continue;
        const QDateTime from = instructionTime(text, QStringLiteral("time1"));
        const QDateTime to = instructionTime(text, QStringLiteral("time2"));
        // A line whose end time is missing or passed is marked done without being handled. A line
        // whose start lies ahead waits.
        if (!to.isValid() || to < at) {
            done.push_back(text);
            continue;
        }
        if (from.isValid() && from > at)
            continue;
        // The host gets the text without "1:" and without everything from "#time1=":
        // "1:X#time1=a#time2=b" becomes "X".
        const qsizetype end = text.indexOf(QStringLiteral("#time1="));
        // A line the host does not handle stays active for the next tick.
        if (m_host.handleInstruction(text.mid(2, end < 0 ? -1 : end - 2)))
            done.push_back(text);
    }
    if (done.isEmpty())
        return;
    // The block is re-read inside update, so lines added meanwhile are kept. Only lines equal to
    // handled ones get their first character set to '0', and RaspisTimerTimer removes them later.
    if (auto block = namedBlocks::open(blockName::instructions))
        block->update([&](const QString& current) {
            QStringList lines = statusLines(current);
            for (QString& l : lines)
                if (done.contains(l))
                    l[0] = u'0';
            return lines.join(kCrLf);
        });
}

bool Scheduler::afterRunAction()
{
    // While a shutdown after all tasks is pending, a run's own after-run action is not taken here.
    if (GetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted")) == QStringLiteral("1"))
        return false;
    const QStringList lines = readStatusLines();
    const QString action15 = line(lines, statusLine::ActionAfterTask);
    if (!action15.contains(QStringLiteral("=1")) || line(lines, statusLine::Cancelled) == QStringLiteral("1"))
        return false;
    // The line has the form "name=1", and dropping the last two characters leaves the name.
    const QString action = action15.chopped(2);
    PowerAction power = PowerAction::PowerOff;
    const bool known = powerActionFromName(action, &power);
    // An unknown name or any action other than suspend or hibernate closes the window, and
    // performExitAction carries it out afterwards. Suspend and hibernate are done at once and the
    // program goes on.
    if (!known || (power != PowerAction::Suspend && power != PowerAction::Hibernate)) {
        m_pendingExitAction = action;
        closeWindow(CloseReason::ExitAction);
        return true;
    }
    // Once only: the line keeps the action switched off from now on.
    SetStatusLine(statusLine::ActionAfterTask, action + QStringLiteral("=0"));
    m_host.setAfterTaskChecked(false);
    Trace(QStringLiteral("ActionAfterTask: ") + action);
    m_power.perform(power);
    return true;
}

void Scheduler::idleActions()
{
    const QDateTime at = now();
    // Memory is trimmed only on an idle tick that falls on second 0 or 30.
    if (at.time().second() == 0 || at.time().second() == 30)
        malloc_trim(0);
    // Delayed starts still to come keep the program from closing: a "-q" start with start-up
    // events would otherwise end before running them.
    if (!m_postponed.isEmpty())
        return;
    if (GetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted")) == QStringLiteral("1")) {
        m_closingForShutdown = true;
        closeWindow(CloseReason::ShutdownAfterAllTasks);
        return;
    }
    // Once idle with no shutdown after all tasks, the flag is cleared, so a later queryEndSession
    // handles a new session end instead of returning the stored answer.
    if (GetGlobalValue(QStringLiteral("isShuttingDown")) == QStringLiteral("1"))
        SetGlobalValue(QStringLiteral("isShuttingDown"), QStringLiteral("0"));
    if (m_options.quitWhenIdle) {
        m_quitting = true;
        closeWindow(CloseReason::QuitWhenIdle);
    }
}

void Scheduler::startHead()
{
    // The head is removed and the other positions shift down by one, so 2 and 3 become 1 and 2.
    // The queue is stored back before the thread starts.
    TMassQueue queue = ReadQueue();
    if (queue.isEmpty())
        return;
    const TQueueBuffer head = queue.takeFirst();
    for (TQueueBuffer& request : queue)
        request.position -= 1;
    PackQueue(queue);

    Settings settings(m_db);
    bool ok = false;
    // A StoreLog value that is not a number falls back to 60 days.
    int storeLog = settings.read(QStringLiteral("StoreLog"), QStringLiteral("60")).toInt(&ok);
    if (!ok)
        storeLog = 60;
    // The previous run's lines must not be taken for this run's.
    SetStatusLine(statusLine::WholeBlock, QString());
    // The thread is fully set up before start(). m_shown is reset so the first status read is
    // always shown.
    m_thread = m_makeThread();
    m_thread->setTaskId(head.taskId);
    m_thread->setLogRetentionDays(storeLog);
    m_thread->setTempFolder(settings.read(QStringLiteral("TempFolder")));
    m_thread->setStartInfo(head.startInfo);
    m_thread->setPriority(settings.read(QStringLiteral("prior"), QStringLiteral("2")));
    m_runningTaskId = head.taskId;
    m_suspended = false;
    m_shown = RunProgress();
    Trace(QStringLiteral("LookQueueTimer: start task_id=") + QString::number(head.taskId));
    m_thread->start();
}

// ---- status poll, command poll, instruction expiry ----

void Scheduler::ActivityBSTimerTimer()
{
    const Reentry guard(m_inActivity);
    // Nothing is done until the named status block can be opened.
    if (!guard.entered() || !m_db.isConnected() || !namedBlocks::open(blockName::status))
        return;
    const QStringList lines = readStatusLines();
    // Without a thread, any stale running id is cleared and progress is not read.
    if (!m_thread) {
        m_runningTaskId = 0;
        return;
    }
    // Progress is read only from a block with more than 8 lines whose state shows a started run.
    if (lines.size() > 8 && lines[statusLine::State].startsWith(stateStarted)) {
        m_runningTaskId = lines[statusLine::TaskId].toInt();
        m_suspended = line(lines, statusLine::Suspended) == QStringLiteral("1");
        RunProgress progress;
        progress.taskId = m_runningTaskId;
        progress.title = shortened(line(lines, statusLine::Title));
        progress.caption = shortened(line(lines, statusLine::Caption));
        progress.detail = shortened(line(lines, statusLine::Detail));
        progress.percent = line(lines, statusLine::Percent);
        progress.actionCaption = line(lines, statusLine::ActionCaption);
        progress.suspended = m_suspended;
        // The host is told only when something shown has changed.
        if (!(progress == m_shown)) {
            m_shown = progress;
            m_host.showProgress(progress);
        }
        // The host's after-run checkbox follows the "=0" or "=1" marker of the action line.
        const QString action = line(lines, statusLine::ActionAfterTask);
        if (m_host.afterTaskChecked() && action.contains(QStringLiteral("=0")))
            m_host.setAfterTaskChecked(false);
        else if (!m_host.afterTaskChecked() && action.contains(QStringLiteral("=1")))
            m_host.setAfterTaskChecked(true);
    }
    // The run counts as in progress from its thread's creation until the thread has finished,
    // whatever the status block showed meanwhile.
    if (m_thread->isFinished())
        runHasEnded(readStatusLines());
}

void Scheduler::runHasEnded(const QStringList& lines)
{
    RunEnd end;
    end.taskId = m_runningTaskId;
    // A short block still ends the run, with empty end fields.
    if (lines.size() > 8) {
        end.taskNotification = line(lines, statusLine::TaskNotification);
        end.taskStatus = line(lines, statusLine::TaskStatus);
        end.logLines = lines.mid(statusLine::FirstLogLine);
        end.groupId = line(lines, statusLine::GroupId);
        end.groupNotification = line(lines, statusLine::GroupNotification);
        end.groupStatus = line(lines, statusLine::GroupStatus);
        end.groupLogBase64 = line(lines, statusLine::GroupLogBase64);
    }
    m_thread.reset();
    m_runningTaskId = 0;
    m_suspended = false;
    m_shown = RunProgress();
    // The run may have extended its table.
    m_nextCheck = QDateTime();
    // The host is told last, after the scheduler's own state is cleared.
    m_host.runEnded(end);
}

void Scheduler::CommandTaskTimerTimer()
{
    const QString command = takeCommand();
    // A command is applied only to a thread that has not finished.
    if (!command.isEmpty() && m_thread && !m_thread->isFinished())
        applyRunCommand(m_thread.get(), command);
}

void Scheduler::RaspisTimerTimer()
{
    if (!m_db.isConnected())
        return;
    auto block = namedBlocks::open(blockName::instructions);
    if (!block)
        return;
    const QDateTime at = now();
    // Lines marked "0:" and lines whose end time is missing or passed are dropped. When nothing is
    // dropped, the text is returned as it was.
    block->update([&](const QString& current) {
        const QStringList lines = statusLines(current);
        QStringList kept;
        for (const QString& l : lines) {
            if (l.startsWith(QStringLiteral("0:")))
                continue;
            const QDateTime to = instructionTime(l, QStringLiteral("time2"));
            if (!to.isValid() || to < at)
                continue;
            kept.push_back(l);
        }
        return kept.size() == lines.size() ? current : kept.join(kCrLf);
    });
}

// ---- requests by hand ----

void Scheduler::RequestRun(int id, bool ask)
{
    QSqlQuery q;
    RunSQL(m_db, QStringLiteral("SELECT TaskType, name, BackupType FROM Tasks WHERE id=?"), &q, {id});
    // An unknown id returns without a message.
    if (!q.next())
        return;
    // Here only TaskType 1 is a task and anything else is queued as a group.
    const bool isTask = q.value(0).toInt() == 1;
    const QString name = q.value(1).toString();
    const int backupType = q.value(2).toInt();
    q.finish();

    // Only tasks are refused as duplicates, so a group can be queued again.
    if (isTask && IsInQueue(id)) {
        m_host.showInformation(
            caption(kAttention),
            formatText(Translate(QStringLiteral("[559]Задание \"%s\" уже присутствует в очереди на выполнение.")), {name}));
        return;
    }
    bool needCreateFull = false;
    if (ask) {
        const QString question =
            isTask ? formatText(Translate(QStringLiteral("[176]Выполнить задание \"%s\" сейчас?")), {name})
                   : formatText(Translate(QStringLiteral("[114]Выполнить группу заданий \"%s\" сейчас?")), {name});
        bool hasBackups = false;
        // Backup types 2 and 3 with at least one stored backup get the forced full-copy option. A
        // missing answer cancels the request.
        if (isTask && (backupType == 2 || backupType == 3)) {
            QSqlQuery b;
            RunSQL(m_db, QStringLiteral("SELECT 1 FROM Backups WHERE task_id=? LIMIT 1"), &b, {id});
            hasBackups = b.next();
        }
        if (hasBackups) {
            const std::optional<bool> answer = m_host.askYesNoWithOption(
                caption(QStringLiteral("[781] Запуск")), question,
                Translate(QStringLiteral("[842]Создать ПОЛНУЮ резервную копию принудительно")));
            if (!answer)
                return;
            needCreateFull = *answer;
        } else if (!m_host.askYesNo(caption(QStringLiteral("[781] Запуск")), question, false)) {
            return;
        }
    }
    m_host.closePreviewWindows();
    AddToQueue(m_db, m_runningTaskId, id, Translate(QStringLiteral("[630]Вручную")), needCreateFull,
               startTypeByHand, isTask ? QueueKind::Task : QueueKind::Group, name, now());
    // The log page is shown only when this request is the only run queued or running: with an
    // empty queue and no run the sum is 1, while with a run in progress it is 2.
    if (QueueCount() + (m_thread ? 1 : 0) < 2 && ask && isTask)
        m_host.showLogPage(id);
}

int Scheduler::CancelRun()
{
    // The result is 0 when there is nothing to cancel or the dialog was closed, 2 when the user
    // declined, and 1 when the cancel went ahead.
    if (!m_thread)
        return 0;
    QSqlQuery q;
    RunSQL(m_db, QStringLiteral("SELECT name FROM Tasks WHERE id=?"), &q, {m_runningTaskId});
    const QString name = q.next() ? q.value(0).toString() : QString();
    q.finish();

    CancelChoice choice = CancelChoice::Current;
    // The waiting count is taken before asking and picks which question is shown.
    const int waiting = QueueCount();
    if (waiting == 0) {
        if (!m_host.askYesNo(caption(QStringLiteral("[13]Отмена")),
                             formatText(Translate(QStringLiteral("[664]Отменить выполнение задания \"%s\" ?")), {name}),
                             true))
            return 2;
    } else {
        choice = m_host.askCancel(
            Translate(QStringLiteral("[13]Отмена")),
            formatText(Translate(QStringLiteral("[481]В данный момент кроме выполняемого задания в очереди еще заданий: "
                                                "%d%sВы можете отменить только текущее задание или все задания, "
                                                "включая те, которые находятся в очереди.")),
                       {QString::number(waiting), kCrLf}));
        if (choice == CancelChoice::Close)
            return 0;
    }
    if (choice == CancelChoice::All)
        ClearQueue();
    // A run that ended while the user was asked is over as asked; no command is left for the next.
    if (!m_thread || m_thread->isFinished())
        return 1;
    setCommand(QStringLiteral("cancel"));
    m_host.setAfterTaskChecked(false);
    return 1;
}

// ---- the session's end ----

bool Scheduler::queryEndSession(bool loggingOff)
{
    // A repeated query during the same shutdown gets the stored answer without acting again.
    if (GetGlobalValue(QStringLiteral("isShuttingDown")) == QStringLiteral("1"))
        return m_sessionAnswer;
    SetGlobalValue(QStringLiteral("isShuttingDown"), QStringLiteral("1"));
    Trace(QStringLiteral("WMQueryEndSession - begin"));
    Trace(loggingOff ? QStringLiteral("   Logging off...") : QStringLiteral("   Shutting down or Restarting ..."));
    QVector<DueStart> starts;
    try {
        starts = m_trigger.events(evShutdown, now());
    } catch (const ZKError& e) {
        Trace(QStringLiteral("WMQueryEndSession: ") + e.text());
    }
    // Shutdown events turn the session end down: they are queued, a shutdown after all tasks is
    // set and false is returned.
    if (!starts.isEmpty()) {
        applyStarts(starts);
        SetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted"), QStringLiteral("1"));
        m_host.setAfterTaskChecked(true);
        if (m_thread) {
            // The run's own after-run action gives way to the shutdown after all tasks.
            SetStatusLine(statusLine::ActionAfterTask, QString());
            SetStatusLine(statusLine::ActionCaption,
                          Translate(QStringLiteral("[204]Выключить ПК после выполнения заданий")));
        }
        m_sessionAnswer = false;
        return false;
    }
    // Otherwise a running thread logs the session end in its own language, and the end is allowed.
    if (m_thread && !m_thread->isFinished())
        m_thread->addLine([](const QString& language) -> QString {
            return QStringLiteral("Command: ") +
                   Translate(QStringLiteral("[462]Получена команда завершения сеанса Windows..."), language);
        });
    m_host.cleanUpForSessionEnd();
    Trace(QStringLiteral("WMQueryEndSession - end"));
    m_sessionAnswer = true;
    return true;
}

void Scheduler::performExitAction()
{
    // The exit action runs at most once.
    if (m_exitPerformed)
        return;
    m_exitPerformed = true;
    QString action = m_pendingExitAction;
    // A pending shutdown after all tasks overrides the action left by afterRunAction.
    if (GetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted")) == QStringLiteral("1"))
        action = QStringLiteral("shutdown");
    Trace(QStringLiteral("FormClose. ActOnClose=") + action);
    PowerAction power = PowerAction::PowerOff;
    // An empty or unknown action name performs nothing.
    if (!action.isEmpty() && powerActionFromName(action, &power))
        m_power.perform(power);
}

} // namespace tb
