/*
 * Runs one backup task on its own thread. The main thread creates the object and sends commands
 * (cancel, suspend, resume, the after-task action), and the run picks these up at its checkCancel
 * and pause points. Once the database is connected, the run thread walks the numbered steps from
 * the start request to the program after the run, with the real work done by the hooks in
 * RunSteps. It then runs the end steps whatever the steps' outcome; they write the result, send
 * notifications and close a group run. Every log line goes, under m_addMutex, to the in-memory log
 * and to the status lines, and the saver writes it to the run's Log row. A group run's state
 * passes from one task's run to the next through a process-wide kept state.
 */
#include "engine/BSThread.h"

#include "storage/Paths.h"
#include "storage/RemoveTree.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/Compress.h"
#include "codec/DayNumber.h"
#include "engine/RunConditions.h"
#include "engine/StatusChannel.h"
#include "platform/Processes.h"
#include "codec/TimeTable.h"
#include "store/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUuid>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tb {

// The state a group run carries from one task's run to the next. At most one run thread exists
// at a time; the lock only makes the hand-over between two threads explicit.
struct GroupRunState {
    // Id of the group task, compared with the next request to decide whether the kept state still
    // belongs to it.
    int groupId = 0;
    // The first task of the group run. Only a run of a later task may take the kept state up.
    int firstTask = 0;
    // The group's own Log row, or 0 while none exists. A kept state is reused only when this is
    // above 0.
    int logId = 0;
    LogLines log;
    // Pieces of the form "name=result, ", one per task, with the last separator cut off by the
    // last task.
    QString shortReport;
    // The language of the group's short report: English when the group's ShortLanguage is 1, else
    // the program's current language.
    QString shortLanguage;
};

namespace {

// Guards every copy into and out of g_keptGroup.
std::mutex g_groupMutex;
// The state left by a task's run whose group has further tasks. It is reset to empty when the
// group's last task ends.
GroupRunState g_keptGroup;

// Language code of the second, English form of log lines; it also selects the English form of
// SecToString.
const QString english = QStringLiteral("en");
// zlib level used for the group log column written by SaveGroupLog.
constexpr int compressionLevel = 6;

QString num(qint64 value)
{
    return QString::number(value);
}

// Errors win over warnings: a run with both gets logStatus::errors.
int resultStatus(bool errors, bool warnings)
{
    return errors ? logStatus::errors : warnings ? logStatus::warnings : logStatus::success;
}

} // namespace

// The same order gives the result word of group lines and short reports: "Errors", then
// "Warnings", then "OK".
QString resultWord(bool errors, bool warnings)
{
    return errors ? QStringLiteral("Errors") : warnings ? QStringLiteral("Warnings") : QStringLiteral("OK");
}

// Translates first and substitutes arguments only when some are given, so a text without arguments
// is never passed through formatText.
QString trText(const QString& text, const QString& language, const QStringList& args)
{
    const QString translated = Translate(text, language);
    return args.isEmpty() ? translated : formatText(translated, args);
}

// Builds a text for any language, to be evaluated later. A leading "Error: " or "Warning: " stays
// untranslated and only the rest is translated, so every language's form of the line keeps the
// same tag.
Phrase phrase(const QString& text, const QStringList& args)
{
    for (const QLatin1String tag : {QLatin1String("Error: "), QLatin1String("Warning: ")}) {
        if (text.startsWith(tag)) {
            return [tag, rest = text.mid(tag.size()), args](const QString& language) -> QString {
                return tag + trText(rest, language, args);
            };
        }
    }
    return [text, args](const QString& language) -> QString { return trText(text, language, args); };
}

// Maps the priority setting to a nice value: "1" gives 19, "3" gives -5, and every other value,
// including empty, gives 0.
int niceOfPriority(const QString& prior)
{
    if (prior == u"1")
        return 19;
    if (prior == u"3")
        return -5;
    return 0;
}

// An empty database path falls back to the data folder plus the database file name. The saver is
// built with the log and the chosen path.
TBSThread::TBSThread(RunSteps steps, QString databasePath, QObject* parent)
    : QThread(parent), m_steps(std::move(steps)),
      m_databasePath(databasePath.isEmpty() ? dataFolder() + QLatin1String(databaseFileName) : std::move(databasePath)),
      m_saver(m_log, m_databasePath)
{
}

// Clears any suspension and sets cancel before waking the waits, so a run blocked in checkCancel
// or pause returns at once. wait() then blocks until the run's end steps are done.
TBSThread::~TBSThread()
{
    // Closing the program while a run goes on: the run ends through its own end steps.
    {
        std::lock_guard lock(m_pauseMutex);
        m_cancel = true;
        m_suspended = false;
    }
    m_pauseChanged.notify_all();
    wait();
}

void TBSThread::setLogRetentionDays(int days)
{
    // Days outside 1 to 1000 fall back to the default; CutLog reads this value.
    m_logRetentionDays = days >= 1 && days <= 1000 ? days : defaultLogRetentionDays;
}

void TBSThread::setLogSaving(bool on)
{
    // Timed saves follow the log-saving switch, so with saving off the saver neither saves on a
    // timer nor through SaveLog.
    m_logSaving = on;
    m_saver.setTimedSaves(on);
}

// m_threadId is nonzero only while the run thread lives. Before that, run() applies the stored
// value itself, and afterwards it is only stored.
void TBSThread::setPriority(const QString& prior)
{
    std::lock_guard lock(m_priorityMutex);
    m_nice = niceOfPriority(prior);
    if (m_threadId != 0)
        applyPriority();
}

// An empty m_nice leaves the priority alone. A failure is only traced and the run goes on at its
// present priority; errno is copied before any other call can change it.
void TBSThread::applyPriority()
{
    // Linux keeps a nice value per thread: this changes the run thread alone.
    if (!m_nice || ::setpriority(PRIO_PROCESS, id_t(m_threadId), *m_nice) == 0)
        return;
    const int error = errno;
    Trace(QStringLiteral("BSThread: priority ") + num(*m_nice) + QStringLiteral(" not set: ") +
          QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(", task_id=") + num(m_taskId));
}

// ---------------------------------------------------------------------------------------------
// Commands of the main thread

void TBSThread::cancel()
{
    // The command line is written before the flags change, so it precedes anything the run writes
    // while ending. A cancel also ends a suspension and sets the Suspended status line back to
    // "0".
    addLine([](const QString& language) -> QString {
        return QStringLiteral("Command: ") + trText(QStringLiteral("[8]Получена команда отмены задания..."), language);
    });
    {
        std::lock_guard lock(m_pauseMutex);
        if (m_suspended) {
            m_suspended = false;
            SetStatusLine(statusLine::Suspended, QStringLiteral("0"));
        }
        m_cancel = true;
    }
    // Wakes checkCancel and any pause step, which then see the cancel.
    m_pauseChanged.notify_all();
}

// Ignored while already suspended or cancelling. The lock is released around addLine because
// addLogLine takes its own mutex.
void TBSThread::suspend()
{
    {
        std::lock_guard lock(m_pauseMutex);
        if (m_suspended || m_cancel)
            return;
    }
    addLine([](const QString& language) -> QString {
        return QStringLiteral("Command: ") +
               trText(QStringLiteral("[478]Выполнение задания приостановлено."), language);
    });
    {
        std::lock_guard lock(m_pauseMutex);
        // The run does not stop here: it blocks at its next checkCancel, or ends the current 100
        // ms pause step early and then blocks.
        m_suspended = true;
    }
    SetStatusLine(statusLine::Suspended, QStringLiteral("1"));
}

void TBSThread::resume()
{
    {
        std::lock_guard lock(m_pauseMutex);
        if (!m_suspended)
            return;
    }
    // The line comes before anything the resumed run writes (and before its end).
    addLine([](const QString& language) -> QString {
        return QStringLiteral("Command: ") + trText(QStringLiteral("[479]Выполнение задания продолжено."), language);
    });
    {
        std::lock_guard lock(m_pauseMutex);
        m_suspended = false;
    }
    m_pauseChanged.notify_all();
    SetStatusLine(statusLine::Suspended, QStringLiteral("0"));
}

bool TBSThread::isSuspended() const
{
    std::lock_guard lock(m_pauseMutex);
    return m_suspended;
}

// Blocks while the run is suspended and not cancelled, then reports the cancel flag. Every step
// boundary of runSteps calls it, so a suspension takes effect there.
bool TBSThread::checkCancel()
{
    std::unique_lock lock(m_pauseMutex);
    m_pauseChanged.wait(lock, [this] { return !m_suspended || m_cancel.load(); });
    return m_cancel.load();
}

// Waits in steps of 100 ms, ten per second, so pause(3) counts 30 steps. Returns true as soon as a
// cancel is seen, else the final checkCancel result.
bool TBSThread::pause(int seconds)
{
    for (qint64 steps = qint64(seconds) * 10; steps > 0;) {
        if (checkCancel())
            return true;
        std::unique_lock lock(m_pauseMutex);
        // A step interrupted by a suspension is not counted: the pause goes on after the resume.
        if (!m_pauseChanged.wait_for(lock, std::chrono::milliseconds(100),
                                     [this] { return m_cancel.load() || m_suspended; }))
            --steps;
    }
    return checkCancel();
}

// Checks each command against the status lines. Suspend applies only to a started run whose
// Suspended line is "0", resume only to one whose line is "1", and cancel always applies.
void applyRunCommand(TBSThread* thread, const QString& command)
{
    if (!thread)
        return;
    const QStringList lines = readStatusLines();
    const bool started = lines.value(statusLine::State).startsWith(stateStarted);
    const QString suspended = lines.value(statusLine::Suspended);
    if (command == u"cancel") {
        thread->cancel();
    } else if (command == u"suspend") {
        if (started && suspended == u"0")
            thread->suspend();
    } else if (command == u"resume") {
        if (started && suspended == u"1")
            thread->resume();
    } else if (command == u"ActionAfterTask=1" || command == u"ActionAfterTask=0") {
        if (!started)
            return;
        // Replaces the last character of the ActionAfterTask line with the command's last
        // character; an empty line stays empty. A line ending in "0" gets "1" from
        // "ActionAfterTask=1".
        const QChar on = command.back();
        updateStatusLine(statusLine::ActionAfterTask, [on](const QString& line) -> QString {
            return line.isEmpty() ? line : line.chopped(1) + on;
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Run log

void TBSThread::addLogLine(const QString& line, LogTag tag, const QString* english)
{
    // own tells the run thread from the main thread. Under m_addMutex a closed log drops the line,
    // and the log and the Append status line get lines in the same order. The run thread records
    // the index of its line for AddLogEn.
    const bool own = QThread::currentThread() == this;
    {
        std::lock_guard lock(m_addMutex);
        if (m_logClosed)
            return;
        const qsizetype index = english ? m_log.add(line, tag, *english) : m_log.add(line, tag);
        if (own)
            m_ownLastLine = index;
        SetStatusLine(statusLine::Append, line);
    }
    // Only the run thread passes its row ids to the saver; another thread's line just marks the
    // log as changed.
    if (own)
        m_saver.lineAdded(m_state.logId, m_state.backupId);
    else
        m_saver.lineAdded();
}

void TBSThread::AddLog(const QString& text)
{
    addLogLine(text, lineTag(text));
}

// Takes m_addMutex itself instead of going through addLogLine, because it adds only the English
// form to a line already logged.
void TBSThread::AddLogEn(const QString& text)
{
    std::lock_guard lock(m_addMutex);
    if (m_logClosed)
        return;
    // The English form of the run thread's own last line, wherever another thread's lines went.
    if (QThread::currentThread() == this)
        m_log.addEnglish(text, m_ownLastLine);
    else
        m_log.addEnglish(text);
}

void TBSThread::AddTimedLog(const QString& text)
{
    // The tag is taken from the text without its prefix, while the stored line carries the prefix.
    addLogLine(logPrefix() + text, tagOf(text));
}

void TBSThread::AddTimedLogEn(const QString& text)
{
    AddLogEn(logPrefix() + text);
}

void TBSThread::addLine(const Phrase& text, bool timed)
{
    // The log's own line is the phrase evaluated with an empty language code. The tag comes from
    // it: tagOf for timed lines, lineTag for untimed ones.
    const QString own = text({});
    const QString prefix = timed ? logPrefix() : QString();
    const LogTag tag = timed ? tagOf(own) : lineTag(own);
    // Both languages at once: a line of another thread cannot come between them.
    if (englishLog()) {
        const QString en = prefix + text(english);
        addLogLine(prefix + own, tag, &en);
    } else {
        addLogLine(prefix + own, tag);
    }
}

void TBSThread::addTimeLine()
{
    // An empty phrase written as a timed line, so the line holds just the prefix.
    addLine([](const QString&) -> QString { return {}; });
}

void TBSThread::setCaption(const QString& caption)
{
    SetStatusLine(statusLine::Caption, caption);
}

void TBSThread::SaveLog()
{
    if (m_logSaving)
        saveLogNow();
}

void TBSThread::saveLogNow()
{
    // Only the run thread saves, and only once its Log row exists (logId above 0). Calls from
    // other threads or before step 3 do nothing.
    if (QThread::currentThread() != this || m_state.logId == 0)
        return;
    m_saver.setRow(m_state.logId, m_state.backupId);
    m_saver.saveNow();
}

// ---------------------------------------------------------------------------------------------
// Group log

const LogLines* TBSThread::groupLog() const
{
    // These three give null or empty outside a group run, since m_groupRun is reset for each run
    // and set only by groupStart.
    return m_groupRun ? &m_groupRun->log : nullptr;
}

QString TBSThread::groupShortReport() const
{
    return m_groupRun ? m_groupRun->shortReport : QString();
}

QString TBSThread::groupShortLanguage() const
{
    return m_groupRun ? m_groupRun->shortLanguage : QString();
}

void TBSThread::AddGroupLog(const QString& text)
{
    if (!m_groupRun)
        return;
    m_groupRun->log.add(text, lineTag(text));
    // After each line the whole group log is joined with CR LF, encoded as UTF-8 and put into
    // Base64, so the status line always holds the complete group log.
    SetStatusLine(statusLine::GroupLogBase64,
                  QString::fromLatin1(m_groupRun->log.lines.join(QStringLiteral("\r\n")).toUtf8().toBase64()));
}

void TBSThread::AddGroupLogEn(const QString& text)
{
    if (m_groupRun)
        m_groupRun->log.english.push_back(text);
}

void TBSThread::addGroupLine(const Phrase& text, bool timed, LogTag tag)
{
    if (!m_groupRun)
        return;
    const QString prefix = timed ? logPrefix() : QString();
    const QString line = prefix + text({});
    // With LogTag::None the tag is derived from the text without its prefix. groupEnd passes an
    // explicit result tag for the end line of each task.
    m_groupRun->log.add(line, tag == LogTag::None ? tagOf(text({})) : tag);
    SetStatusLine(statusLine::GroupLogBase64,
                  QString::fromLatin1(m_groupRun->log.lines.join(QStringLiteral("\r\n")).toUtf8().toBase64()));
    // The group's report may be English whatever the task's own logs are.
    m_groupRun->log.english.push_back(prefix + text(english));
}

void TBSThread::SaveGroupLog()
{
    // Skipped without a group row or a database connection. The whole group log is compressed and
    // written over the row's log each time, and failures are only traced.
    if (!m_groupRun || m_groupRun->logId == 0 || !m_db)
        return;
    try {
        RunSQL(*m_db, QStringLiteral("UPDATE Log SET log=? WHERE id=?"), nullptr,
               {Compress(m_groupRun->log.lines.join(QStringLiteral("\r\n")), compressionLevel), m_groupRun->logId});
    } catch (const std::exception& e) {
        Trace(QStringLiteral("BSThread.SaveGroupLog: ") + exceptionText(e) + QStringLiteral(", group_id=") +
              num(m_groupRun->groupId));
    }
}

// ---------------------------------------------------------------------------------------------
// Execute

void TBSThread::run()
{
    // Made before the run changes its own priority, the starter keeps the program's priority for
    // the external programs of the run.
    m_starter = std::make_unique<processes::Starter>();
    {
        // The thread id is set and the priority applied under the same lock as setPriority, so a
        // concurrent setPriority either sees 0 and only stores, or sees the id.
        std::lock_guard lock(m_priorityMutex);
        m_threadId = ::gettid();
        applyPriority();
    }
    Execute();
}

bool TBSThread::connectDatabase(QString* error)
{
    // A UUID in the connection name keeps this run's connection apart from any other named
    // connection.
    m_db = std::make_unique<Database>(m_databasePath,
                                      QStringLiteral("BSThread-") + QUuid::createUuid().toString(QUuid::Id128));
    // Up to five attempts with 150 ms between them, 600 ms of sleeping at most. error keeps the
    // message of the last failure.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        try {
            // Opening a missing file would make a new, empty database.
            if (!QFileInfo(m_databasePath).isFile())
                throw ZKError(QStringLiteral("the file does not exist"));
            m_db->disconnect();
            m_db->connect();
            return true;
        } catch (const std::exception& e) {
            *error = exceptionText(e);
        }
        if (attempt < 5)
            QThread::msleep(150);
    }
    return false;
}

void TBSThread::Execute()
{
    m_startTime = QDateTime::currentDateTime();
    {
        // A command may have come before the thread began (a cancel while it was being started):
        // its line stays in the log and so in the block.
        std::lock_guard lock(m_addMutex);
        // The status block is rebuilt from its template and the log lines so far are replayed
        // under m_addMutex, so no line added meanwhile is lost or doubled.
        SetStatusLine(statusLine::WholeBlock, statusTemplate(m_taskId, m_startTime));
        for (const QString& line : m_log.lines())
            SetStatusLine(statusLine::Append, line);
    }
    clearCommand();
    m_saver.start(QStringLiteral(", task_id=") + num(m_taskId));
    Trace(QStringLiteral("BSThread.Execute - begin, task_id=") + num(m_taskId));
    try {
        QString error;
        // Without a database no step runs, including the end steps: the failure goes to the
        // critical error, the trace, the run log and the TaskStatus line.
        if (!connectDatabase(&error)) {
            const QString text = QStringLiteral("BSThread.Execute: Error connecting ") + m_databasePath +
                                 QStringLiteral("\r\n") + error;
            setCriticalError(text);
            Trace(text);
            AddTimedLog(QStringLiteral("Error: ") + text);
            SetStatusLine(statusLine::TaskStatus, num(2));
        } else {
            Backup(m_taskId);
            // Housekeeping runs only after a run that was not cancelled while the program is not
            // shutting down. Each part is guarded on its own, so one failure does not skip the
            // rest.
            if (!m_state.cancelled && GetGlobalValue(QStringLiteral("isShuttingDown")) != u"1") {
                auto guarded = [this](const char* what, const std::function<void()>& work) {
                    try {
                        work();
                    } catch (const std::exception& e) {
                        Trace(QStringLiteral("BSThread.Execute: ") + QLatin1String(what) + QStringLiteral(": ") +
                              exceptionText(e) + QStringLiteral(", task_id=") + num(m_taskId));
                    }
                };
                guarded("CutLog", [this] { CutLog(m_taskId); });
                guarded("CutTimeTable", [this] { CutTimeTable(); });
                Trace(QStringLiteral("BSThread.Execute: CalcTimeTableIfNeeded, task_id=") + num(m_taskId));
                if (m_steps.extendTimeTable)
                    guarded("CalcTimeTableIfNeeded", [this] { m_steps.extendTimeTable(*m_db, m_taskId); });
                guarded("DeleteOrphanBackups", [this] { DeleteOrphanBackups(m_taskId); });
            }
        }
    } catch (const std::exception& e) {
        Trace(QStringLiteral("BSThread.Execute: ") + exceptionText(e) + QStringLiteral(", task_id=") + num(m_taskId));
    } catch (...) {
        Trace(QStringLiteral("BSThread.Execute: unknown error, task_id=") + num(m_taskId));
    }
    Trace(QStringLiteral("BSThread.Execute - finished, task_id=") + num(m_taskId));
    // The run's database connection is released before the log is closed.
    m_db.reset();
    // The last save, for the lines that came after the end steps' one (commands of the main
    // thread while the run trimmed old rows): the row is complete when the run reads as ended.
    // A command that comes later finds the log closed: its line would reach no row.
    {
        std::lock_guard lock(m_addMutex);
        m_logClosed = true;
    }
    // The saver's last save happens after the log is closed, so every line the log accepted
    // reaches the row.
    m_saver.stop();
    {
        std::lock_guard lock(m_priorityMutex);
        // From here setPriority no longer touches the thread.
        m_threadId = 0;
    }
    m_starter.reset();
    // Returns freed heap memory to the system after the run's large lists are gone.
    malloc_trim(0);
    // The last thing the run does with this object: its owner may drop it once it reads "ENDED".
    SetStatusLine(statusLine::State, stateEnded);
}

void TBSThread::DeleteOrphanBackups(int taskId)
{
    if (m_steps.deleteOrphanBackups)
        m_steps.deleteOrphanBackups(*this, taskId);
    else
        Trace(QStringLiteral("BSThread.DeleteOrphanBackups: not available, task_id=") + num(taskId));
}

// ---------------------------------------------------------------------------------------------
// Backup

void TBSThread::Backup(int taskId)
{
    Trace(QStringLiteral("BSThread.Backup(begin), task_id=") + num(taskId));
    // The run log is not cleared: it holds the lines of commands that came while connecting.
    m_state = RunState();
    m_task = QSqlRecord();
    m_group = QSqlRecord();
    m_groupRun.reset();
    // Whatever escapes the steps counts as a failed run, and endSteps still runs. Its own
    // exceptions are only traced.
    try {
        runSteps();
    } catch (const std::exception& e) {
        // Whatever no step caught ends the run in order: a line, a failed run, the end steps.
        AddTimedLog(QStringLiteral("Error: ") + exceptionText(e));
        m_state.failed = true;
    } catch (...) {
        AddTimedLog(QStringLiteral("Error: unknown error"));
        m_state.failed = true;
    }
    try {
        endSteps();
    } catch (const std::exception& e) {
        Trace(QStringLiteral("BSThread.Backup: ") + exceptionText(e) + QStringLiteral(", task_id=") + num(taskId));
    } catch (...) {
        Trace(QStringLiteral("BSThread.Backup: unknown error, task_id=") + num(taskId));
    }
}

int TBSThread::insertLogRow(int taskId)
{
    QSqlQuery q;
    // Each row starts with status 0 and an empty log; task_start is this run's start time. A group
    // row uses the group's id as task_id.
    RunSQL(*m_db, QStringLiteral("INSERT INTO Log (task_id, task_start, log, status) VALUES (?, ?, ?, 0)"), &q,
           {taskId, m_startTime, QByteArray("")});
    return q.lastInsertId().toInt();
}

void TBSThread::stepMissing(const QString& stepName)
{
    addLine([stepName](const QString& language) -> QString {
        return QStringLiteral("Error: ") +
               trText(QStringLiteral("[1302]Этап \"%s\" недоступен в этой версии программы."), language,
                      {trText(stepName, language)});
    });
}

// A missing hook becomes an error line and a Failed result. After a step that ran, the log is
// saved when log saving is on.
StepResult TBSThread::callStep(const std::function<StepResult(TBSThread&)>& step, const QString& stepName)
{
    if (!step) {
        stepMissing(stepName);
        return StepResult::Failed;
    }
    const StepResult result = step(*this);
    SaveLog();
    return result;
}

bool TBSThread::needsNotification(const QSqlRecord& row, const NotifyOutcome& outcome)
{
    // notifyDecision decides each kind from its column and the outcome. E-mail counts only when a
    // detailed or short report is also on.
    auto due = [&](const char* column) {
        return notifyDecision(row.value(QLatin1String(column)).toInt(), outcome.errors, outcome.warnings);
    };
    const bool mail = row.value(QStringLiteral("isDetailedReport")).toBool() ||
                      row.value(QStringLiteral("isShortReport")).toBool();
    return (due("EmailNotifyType") && mail) || due("NetsendNotifyType") || due("ScreenNotifyType");
}

// Steps 1 to 11; returns false when the run ends early (failed or cancelled).
bool TBSThread::runSteps()
{
    // 1. The request.
    m_state.start = Parse_StartInfo(m_startInfoText);
    // The start way goes to the status line before anything can end the run.
    SetStatusLine(statusLine::StartWay, m_state.start.startWay);

    // 2. The group run this task belongs to.
    if (checkCancel())
        return false;
    // Only a request with a group id starts or continues a group run; a group that cannot be found
    // fails the run.
    if (m_state.start.group_id != 0 && !groupStart()) {
        m_state.failed = true;
        return false;
    }

    // 3. This run's Log row.
    if (checkCancel())
        return false;
    // From here the saver writes into this row, with backup id 0 until a backup exists.
    m_state.logId = insertLogRow(m_taskId);
    SetStatusLine(statusLine::LogId, num(m_state.logId));
    m_saver.setRow(m_state.logId, 0);

    // 4. The task.
    if (checkCancel())
        return false;
    {
        QSqlQuery q;
        RunSQL(*m_db, QStringLiteral("SELECT * FROM Tasks WHERE id=?"), &q, {m_taskId});
        if (!q.next()) {
            addLine([this](const QString& language) -> QString {
                return QStringLiteral("Error: ") +
                       trText(QStringLiteral("[1300]Задание с кодом %d не найдено."), language, {num(m_taskId)});
            });
            m_state.failed = true;
            return false;
        }
        m_task = q.record();
    }
    m_state.configuredType = taskValue(QStringLiteral("BackupType")).toInt();
    // English copies are kept only for a detailed report in language 1 while the program does not
    // already run in English.
    m_englishLog = taskValue(QStringLiteral("isDetailedReport")).toBool() &&
                   taskValue(QStringLiteral("DetailedLanguage")).toInt() == 1 &&
                   translator().currentLanguageCode() != english;
    // With no hook, the error line appears only when the task names an action after it.
    if (m_steps.setActionAfterTask)
        m_steps.setActionAfterTask(*this);
    else if (!taskValue(QStringLiteral("ActionAfterTask")).toString().isEmpty())
        stepMissing(QStringLiteral("[1311]Действие после выполнения задания"));

    // 5. The header of the run log.
    const QString name = taskValue(QStringLiteral("name")).toString();
    const Phrase title = phrase(QStringLiteral("[666]Выполнение задания \"%s\""), {name});
    // The status title uses the program's own language.
    SetStatusLine(statusLine::Title, title({}));
    addLine(title, false);
    addLine([](const QString&) -> QString { return {}; }, false);
    if (m_groupRun)
        addGroupLine(title, true);
    const QString startWay = m_state.start.startWay;
    addLine([startWay](const QString& language) -> QString {
        return trText(QStringLiteral("[628]Способ запуска"), language) + QStringLiteral(": ") + startWay;
    }, false);
    addLine([](const QString&) -> QString { return {}; }, false);
    if (m_groupRun) {
        // For example, "task 3 of 5": the task's sort value against the request's last_sort.
        addLine(phrase(QStringLiteral("[737]Группа \"%s\" (задание %d из %d)"),
                       {m_group.value(QStringLiteral("name")).toString(),
                        num(taskValue(QStringLiteral("sort")).toInt()), num(m_state.start.last_sort)}),
                false);
        addLine([](const QString&) -> QString { return {}; }, false);
    }
    addLine([](const QString& language) -> QString {
        return QStringLiteral("<<< ") + trText(QStringLiteral("[675]Начало выполнения задания."), language);
    });
    addTimeLine();
    SaveLog();

    // 6. The program before the run and the run conditions.
    if (checkCancel())
        return false;
    // Ended stops the run without marking it failed; Failed marks it.
    switch (programBeforeAndConditions(*this)) {
    case ConditionsResult::Failed:
        m_state.failed = true;
        return false;
    case ConditionsResult::Ended:
        return false;
    case ConditionsResult::Continue:
        break;
    }
    SaveLog();

    // 7. This run's type and the reference file list.
    if (checkCancel())
        return false;
    if (callStep(m_steps.chooseType, QStringLiteral("[1305]Выбор типа резервной копии")) == StepResult::Failed) {
        m_state.failed = true;
        return false;
    }

    // 8. The scan.
    if (checkCancel())
        return false;
    // An empty or blank SourceData fails the run before the scan hook is called.
    if (taskValue(QStringLiteral("SourceData")).toString().trimmed().isEmpty()) {
        addLine([](const QString& language) -> QString {
            return QStringLiteral("Error: ") +
                   trText(QStringLiteral("[118]Не указаны исходные данные для задания."), language);
        });
        m_state.failed = true;
        return false;
    }
    const StepResult scanned = callStep(m_steps.scan, QStringLiteral("[1306]Сканирование источников"));
    if (scanned == StepResult::Failed) {
        m_state.failed = true;
        return false;
    }
    // Only a Done scan goes on to preparation and building. Any other result that is not Failed
    // skips steps 9 and 10 and goes straight to the program after the run.
    if (scanned == StepResult::Done) {
        // 9. Quota of full backups and the archive options.
        if (checkCancel())
            return false;
        if (callStep(m_steps.prepare, QStringLiteral("[1307]Подготовка резервной копии")) == StepResult::Failed) {
            m_state.failed = true;
            return false;
        }
        // 10. The synchronisation, or the backup and its copies.
        if (checkCancel())
            return false;
        // A run type of 4 takes the synchronise hook instead of buildAndCopy.
        const bool synchronisation = m_state.thisType == 4;
        const StepResult made =
            synchronisation ? callStep(m_steps.synchronise, QStringLiteral("[1308]Синхронизация"))
                            : callStep(m_steps.buildAndCopy, QStringLiteral("[1309]Создание и копирование резервной копии"));
        if (made == StepResult::Failed) {
            m_state.failed = true;
            return false;
        }
    }

    // 11. The program after the run.
    if (checkCancel())
        return false;
    // The program after the run decides the return value.
    const bool completed = programAfter(*this);
    SaveLog();
    return completed;
}

QStringList TBSThread::takeArchiveForMail()
{
    const QString archive = m_state.tempArchive;
    // The archive may be attached only when the task archives, sets a size limit, has e-mail
    // notification on and has a report on. Without all four, or when the archive is not a .zip,
    // nothing is kept.
    const bool mayAttach = taskValue(QStringLiteral("DoArchive")).toBool() &&
                           !taskValue(QStringLiteral("AttachZIP_maxSizeMB")).toString().trimmed().isEmpty() &&
                           taskValue(QStringLiteral("EmailNotifyType")).toInt() != 0 &&
                           (taskValue(QStringLiteral("isDetailedReport")).toBool() ||
                            taskValue(QStringLiteral("isShortReport")).toBool());
    if (archive.isEmpty() || !archive.endsWith(QLatin1String(".zip")) || !mayAttach)
        return {};
    QStringList kept;
    for (auto it = m_state.tempItems.begin(); it != m_state.tempItems.end();) {
        // File items ("2|") that are volumes of the archive leave tempItems, so the deletion in
        // step 12 skips them; the caller deletes them after the notifications.
        if (it->startsWith(u"2|") && archiveVolumeNumber(archive, it->mid(2)) > 0) {
            kept << *it;
            it = m_state.tempItems.erase(it);
        } else {
            ++it;
        }
    }
    return kept;
}

void TBSThread::deleteTempItems()
{
    addTimeLine();
    const Phrase deleting = phrase(QStringLiteral("[360]Удаление временных файлов"));
    setCaption(deleting({}));
    addLine(deleting);
    // The first two characters give the kind: "1|" is a folder removed as a tree, "2|" a file, and
    // the path follows. Other prefixes are skipped, and neither removal follows links.
    for (const QString& item : std::as_const(m_state.tempItems)) {
        const QString path = item.mid(2);
        if (item.startsWith(u"1|")) {
            if (!removeTreeNoFollow(path).complete)
                addLine(phrase(QStringLiteral("[477]Ошибка удаления папки \"%s\"."), {path}));
        } else if (item.startsWith(u"2|")) {
            if (!removeFileNoFollow(path))
                addLine(phrase(QStringLiteral("[454]Ошибка удаления файла \"%s\"."), {path}));
        }
    }
}

void TBSThread::guardedHook(const std::function<void()>& hook)
{
    // The end steps must all run: a failing notification or clean-up becomes a line of the log.
    try {
        // A throwing hook leaves an error line, and the remaining end steps still run.
        hook();
    } catch (const std::exception& e) {
        AddTimedLog(QStringLiteral("Error: ") + exceptionText(e));
    } catch (...) {
        AddTimedLog(QStringLiteral("Error: unknown error"));
    }
}

// Steps 12 to 19.
void TBSThread::endSteps()
{
    // The one reading of the cancel flag that decides how the run ends.
    const bool cancelled = m_state.cancelled = isCancelled();

    // 12.
    SetStatusLine(statusLine::Percent, {});
    // The percent and detail lines are cleared whether the run succeeded, failed or was cancelled.
    SetStatusLine(statusLine::Detail, {});
    m_endTime = QDateTime::currentDateTime();
    // Read once: during shutdown the temporary items stay, no archive is kept for mail, and the
    // time table of the group is not extended.
    const bool shuttingDown = GetGlobalValue(QStringLiteral("isShuttingDown")) == u"1";
    // An archive built in the temporary folder stays until the reports that may attach it are sent.
    const QStringList keptForMail = cancelled || shuttingDown ? QStringList() : takeArchiveForMail();
    if (!m_state.tempItems.isEmpty() && !shuttingDown)
        deleteTempItems();

    // 13. A failed run counts as one with errors even when no step wrote an "Error: " line.
    bool errors = m_log.hasErrors() || m_state.failed;
    bool warnings = m_log.hasWarnings();
    // Whole seconds between start and end, used for the total time in the task log and the group
    // line.
    const qint64 seconds = m_startTime.secsTo(m_endTime);

    if (cancelled) {
        // 14.
        const Phrase cancelledText = phrase(QStringLiteral("[674]Задание отменено."));
        setCaption(cancelledText({}));
        addLine([cancelledText](const QString& language) -> QString {
            return QStringLiteral("Command: ") + cancelledText(language);
        });
        SetStatusLine(statusLine::Cancelled, QStringLiteral("1"));
        // Clearing the ActionAfterTask status line drops the after-task action of a cancelled run.
        SetStatusLine(statusLine::ActionAfterTask, {});
    } else {
        // 15.
        const Phrase ending = phrase(QStringLiteral("[831]Окончание выполнения задания."));
        setCaption(ending({}));
        // A successful run gets its closing lines. Only when a backup was made does it also get
        // the separator, the total time and a RefreshBackups instruction naming the task and the
        // backup.
        if (!m_state.failed) {
            addTimeLine();
            addLine([ending](const QString& language) -> QString { return QStringLiteral("<<< ") + ending(language); });
            if (m_state.backupId > 0) {
                addLine([](const QString&) -> QString { return QString(63, u'-'); }, false);
                addLine([seconds](const QString& language) -> QString {
                    return trText(QStringLiteral("[132]Общее время"), language) + QStringLiteral(": ") +
                           SecToString(seconds, language == english);
                }, false);
                AddInstruction(QStringLiteral("1:RefreshBackups:task_id=") + num(m_taskId) +
                                   QStringLiteral("#backup_id=") + num(m_state.backupId) +
                                   QStringLiteral("#isDeleted=0"),
                               3, 10);
            }
        } else if (m_state.backupId == 0) {
            addTimeLine();
            const QString failure = m_state.thisType == 4 ? QStringLiteral("[410]Синхронизация завершилась неудачей.")
                                                          : QStringLiteral("[638]Резервная копия не была создана.");
            addLine([failure](const QString& language) -> QString {
                return QStringLiteral("Error: ") + trText(failure, language);
            });
        }
        // 16. The result is fixed now: what the notifications write does not change it.
        errors = errors || m_log.hasErrors();
        warnings = warnings || m_log.hasWarnings();
        // The outcome is never cancelled here, since a cancelled run does not notify.
        const NotifyOutcome outcome{errors, warnings, false};
        // Without a notifyTask hook, the error line is written only when some notification was
        // due.
        if (m_steps.notifyTask)
            guardedHook([this, outcome] { m_steps.notifyTask(*this, outcome); });
        else if (needsNotification(m_task, outcome))
            stepMissing(QStringLiteral("[1310]Уведомления"));
        // The archive kept for mail is deleted only now, after the notifications that may attach
        // it.
        if (!keptForMail.isEmpty()) {
            m_state.tempItems = keptForMail;
            deleteTempItems();
        }
    }

    // 17.
    finishLogRow(cancelled, errors, warnings);

    // 18.
    if (m_groupRun)
        groupEnd(errors, warnings);

    // 19.
    if (m_steps.release)
        guardedHook([this] { m_steps.release(*this); });
    // A second save keeps the lines the release hook wrote.
    saveLogNow();
    Trace(QStringLiteral("BSThread.Backup(end), task_id=") + num(m_taskId));
    const int groupId = m_state.start.group_id;
    // The group's time table is extended only after the group's first task, when the run was not
    // cancelled and the program is not shutting down. Failures are traced.
    if (!cancelled && !shuttingDown && groupId != 0 && m_taskId == m_state.start.first_task) {
        Trace(QStringLiteral("BSThread.Backup: CalcTimeTableIfNeeded, group_id=") + num(groupId));
        try {
            if (m_steps.extendTimeTable)
                m_steps.extendTimeTable(*m_db, groupId);
        } catch (const std::exception& e) {
            Trace(QStringLiteral("BSThread.Backup: CalcTimeTableIfNeeded: ") + exceptionText(e) +
                  QStringLiteral(", group_id=") + num(groupId));
        }
    }
}

// Requires a live connection. A missing row is made so the lines land somewhere, and the log is
// saved before the row's status is set.
void TBSThread::finishLogRow(bool cancelled, bool errors, bool warnings)
{
    if (!m_db || !m_db->isConnected())
        return;
    try {
        // A run that ended before its row was made still leaves its lines where the user looks.
        if (m_state.logId == 0) {
            m_state.logId = insertLogRow(m_taskId);
            SetStatusLine(statusLine::LogId, num(m_state.logId));
        }
    } catch (const std::exception& e) {
        Trace(QStringLiteral("BSThread.Backup: ") + exceptionText(e) + QStringLiteral(", task_id=") + num(m_taskId));
        return;
    }
    saveLogNow();

    QStringList sets;
    QVariantList values;
    // A cancelled run's row says so: status 0 would claim a run that goes on.
    sets << QStringLiteral("status=?");
    // A finished run gets status errors, warnings or success, also shown in TaskStatus; a
    // cancelled one gets logStatus::cancelled. With warnings only, the status is
    // logStatus::warnings.
    if (!cancelled) {
        const int status = resultStatus(errors, warnings);
        values << status;
        SetStatusLine(statusLine::TaskStatus, num(status));
    } else {
        values << logStatus::cancelled;
    }
    int thisBackupType = 0;
    // For a synchronisation, SynchResult is always written but ThisBackupType 4 only when the
    // result is not empty. Other types are written only when a backup was made (backupId above 0).
    if (m_state.thisType == 4) {
        sets << QStringLiteral("SynchResult=?");
        values << m_state.synchResult;
        if (m_state.synchResultNotEmpty)
            thisBackupType = 4;
    } else if (m_state.backupId > 0) {
        thisBackupType = m_state.thisType;
    }
    if (thisBackupType != 0) {
        sets << QStringLiteral("ThisBackupType=?");
        values << thisBackupType;
        SetStatusLine(statusLine::ThisBackupType, num(thisBackupType));
    }
    if (sets.isEmpty())
        return;
    values << m_state.logId;
    try {
        // The columns to update are joined into one UPDATE statement, and failures are only
        // traced.
        RunSQL(*m_db, QStringLiteral("UPDATE Log SET ") + sets.join(u',') + QStringLiteral(" WHERE id=?"), nullptr,
               values);
    } catch (const std::exception& e) {
        Trace(QStringLiteral("BSThread.Backup: ") + exceptionText(e) + QStringLiteral(", task_id=") + num(m_taskId));
    }
}

// ---------------------------------------------------------------------------------------------
// Group runs

bool TBSThread::groupStart()
{
    const TStartInfo& start = m_state.start;
    // The group id goes to the status line before the group is looked up.
    SetStatusLine(statusLine::GroupId, num(start.group_id));
    {
        QSqlQuery q;
        RunSQL(*m_db, QStringLiteral("SELECT * FROM Tasks WHERE id=?"), &q, {start.group_id});
        if (!q.next()) {
            const int groupId = start.group_id;
            addLine([groupId](const QString& language) -> QString {
                return QStringLiteral("Error: ") +
                       trText(QStringLiteral("[1301]Группа с кодом %d не найдена."), language, {num(groupId)});
            });
            return false;
        }
        m_group = q.record();
    }
    GroupRunState kept;
    {
        std::lock_guard lock(g_groupMutex);
        kept = g_keptGroup;
    }
    // The queue can be edited between two runs of a group: the kept state belongs to this run
    // only when it names the same group and the same first task.
    QDateTime groupStartTime;
    // The first task always starts a new group row. For group 7 starting at task 12, a run of task
    // 15 reuses the kept state only if it names group 7, first task 12 and a row above 0, and that
    // row still exists.
    bool reuse = m_taskId != start.first_task && kept.logId > 0 && kept.groupId == start.group_id &&
                 kept.firstTask == start.first_task;
    if (reuse) {
        QSqlQuery q;
        RunSQL(*m_db, QStringLiteral("SELECT task_start FROM Log WHERE id=?"), &q, {kept.logId});
        reuse = q.next();
        if (reuse)
            groupStartTime = q.value(0).toDateTime();
    }
    // A reused state brings back the earlier tasks' group log and short report, and the group's
    // start time comes from its row. A new state gets its own Log row, which has task_id set to
    // the group id, and its heading lines.
    m_groupRun = std::make_unique<GroupRunState>();
    if (reuse) {
        *m_groupRun = kept;
        SetStatusLine(statusLine::GroupLogId, num(kept.logId));
        SetStatusLine(statusLine::GroupStartTime, dateTimeToText(groupStartTime));
    } else {
        m_groupRun->groupId = start.group_id;
        m_groupRun->firstTask = start.first_task;
        m_groupRun->logId = insertLogRow(start.group_id);
        SetStatusLine(statusLine::GroupLogId, num(m_groupRun->logId));
        SetStatusLine(statusLine::GroupStartTime, dateTimeToText(m_startTime));
        addGroupLine(phrase(QStringLiteral("[117]Выполнение группы \"%s\""), {m_group.value(QStringLiteral("name")).toString()}),
                     false);
        addGroupLine([](const QString&) -> QString { return {}; }, false);
    }
    m_groupRun->shortLanguage = m_group.value(QStringLiteral("ShortLanguage")).toInt() == 1
                                    ? english
                                    : translator().currentLanguageCode();
    return true;
}

void TBSThread::groupEnd(bool errors, bool warnings)
{
    const bool cancelled = m_state.cancelled;
    const bool failed = m_state.failed;
    const qint64 seconds = m_startTime.secsTo(m_endTime);
    const QString word = resultWord(errors, warnings);
    // One timed line per task, with the total time only for a run that did not fail. Its explicit
    // tag carries the task's result into the group log, from which the group's errors are later
    // read.
    addGroupLine(
        [=](const QString& language) -> QString {
            if (cancelled)
                return trText(QStringLiteral("[674]Задание отменено."), language);
            QString line = trText(QStringLiteral("[831]Окончание выполнения задания."), language);
            if (!failed)
                line += u' ' + trText(QStringLiteral("[132]Общее время"), language) + QStringLiteral(": ") +
                        SecToString(seconds, language == english);
            return line + u' ' + trText(QStringLiteral("[716]Результат"), language) + QStringLiteral(": ") + word;
        },
        true,
        // The group's result is read from these tags: errors and warnings of every task count.
        cancelled ? LogTag::None : errors ? LogTag::ErrorResult : warnings ? LogTag::WarningResult : LogTag::None);
    addGroupLine([](const QString&) -> QString { return {}; }, false);

    // Each task adds "name=word, " to the short report, with the cancelled word in the short
    // report's language.
    if (m_group.value(QStringLiteral("isShortReport")).toBool()) {
        m_groupRun->shortReport += taskValue(QStringLiteral("name")).toString() + u'=' +
                                   (cancelled ? trText(QStringLiteral("[742]Отменено"), m_groupRun->shortLanguage)
                                              : word) +
                                   QStringLiteral(", ");
    }

    // Before the group's last task, the group log is saved and the state kept for the next task's
    // run.
    if (m_taskId != m_state.start.last_task) {
        SaveGroupLog();
        std::lock_guard lock(g_groupMutex);
        g_keptGroup = *m_groupRun;
        return;
    }

    const QString groupName = m_group.value(QStringLiteral("name")).toString();
    addGroupLine([](const QString&) -> QString { return {}; }, false);
    addGroupLine(phrase(QStringLiteral("[741]Выполнение группы \"%s\" завершено"), {groupName}), false);
    addGroupLine(phrase(QStringLiteral("[529]Подробнее посмотреть журнал каждого задания вы можете выбрав задание "
                                       "из списка заданий.")),
                 false);
    addGroupLine([](const QString&) -> QString { return {}; }, false);
    // The trailing ", " of the last piece is cut off.
    if (m_groupRun->shortReport.endsWith(QStringLiteral(", ")))
        m_groupRun->shortReport.chop(2);

    NotifyOutcome outcome;
    // Group errors come only from the group log's tags. Warnings come from the group log's tags or
    // from this last task's own log.
    outcome.errors = m_groupRun->log.hasErrors();
    outcome.warnings = m_groupRun->log.hasWarnings() || m_log.hasWarnings();
    outcome.cancelled = cancelled;
    // Without a notifyGroup hook, the missing-step line goes into the group log, and only when a
    // notification was due.
    if (m_steps.notifyGroup)
        guardedHook([&] { m_steps.notifyGroup(*this, outcome); });
    else if (needsNotification(m_group, outcome))
        addGroupLine(
            [](const QString& language) -> QString {
                return QStringLiteral("Error: ") +
                       trText(QStringLiteral("[1302]Этап \"%s\" недоступен в этой версии программы."), language,
                              {trText(QStringLiteral("[1310]Уведомления"), language)});
            },
            true);
    SaveGroupLog();
    // A cancelled last task marks the whole group row cancelled, and GroupStatus is then left
    // unset.
    const int status = cancelled ? logStatus::cancelled : resultStatus(outcome.errors, outcome.warnings);
    try {
        RunSQL(*m_db, QStringLiteral("UPDATE Log SET status=? WHERE id=?"), nullptr, {status, m_groupRun->logId});
    } catch (const std::exception& e) {
        Trace(QStringLiteral("BSThread.Backup: ") + exceptionText(e) + QStringLiteral(", group_id=") +
              num(m_groupRun->groupId));
    }
    if (!cancelled)
        SetStatusLine(statusLine::GroupStatus, num(status));
    // The group run is over: nothing of it may be taken up by a later run.
    std::lock_guard lock(g_groupMutex);
    g_keptGroup = GroupRunState();
}

// ---------------------------------------------------------------------------------------------
// Housekeeping after the run

void TBSThread::CutLog(int taskId)
{
    // With 30 retention days, this deletes every row of the task whose task_start is 30 days or
    // more in the past.
    Trace(QStringLiteral("TBSThread.CutLog(begin), task_id=") + num(taskId));
    RunSQL(*m_db, QStringLiteral("DELETE FROM Log WHERE task_id=? AND task_start <= ?"), nullptr,
           {taskId, QDateTime::currentDateTime().addDays(-m_logRetentionDays)});
    Trace(QStringLiteral("TBSThread.CutLog(end), task_id=") + num(taskId));
}

void TBSThread::CutTimeTable(const QDateTime& now)
{
    Trace(QStringLiteral("BSThread.CutTimeTable(begin)"));
    // Entries dated before the limit day are dropped. When now is the 10th, the limit is the 5th:
    // entries on the 4th go, and entries on the 5th stay.
    const QDate limit = now.addDays(-5).date();
    // The main thread recalculates time tables too: each read-modify-write holds the busy mark.
    const TimeTableBusyMark busy;
    QSqlQuery q;
    RunSQL(*m_db, QStringLiteral("SELECT id, TimeTable FROM Tasks WHERE IsScheduled<>0 AND length(TimeTable)>0"), &q);
    // All rows are read into memory and the query is finished before any UPDATE runs on the same
    // connection.
    QVector<QPair<int, QByteArray>> rows;
    while (q.next())
        rows.push_back({q.value(0).toInt(), q.value(1).toByteArray()});
    q.finish();
    for (const auto& [id, column] : rows) {
        try {
            TMassTimeTable table = ParseTimeTable(column);
            if (table.isEmpty())
                continue;
            table.erase(std::remove_if(table.begin(), table.end(),
                                       [&](const TTimeTable& entry) { return entry.dt.date() < limit; }),
                        table.end());
            // Every parsed table that is not empty is written back, even when no entry was
            // dropped.
            RunSQL(*m_db, QStringLiteral("UPDATE Tasks SET TimeTable=? WHERE id=?"), nullptr,
                   {TimeTableColumn(table), id});
        } catch (const std::exception& e) {
            // One damaged table must not keep the others from being trimmed.
            Trace(QStringLiteral("BSThread.CutTimeTable: ") + exceptionText(e) + QStringLiteral(", task_id=") + num(id));
        }
    }
    Trace(QStringLiteral("BSThread.CutTimeTable(end)"));
}

} // namespace tb
