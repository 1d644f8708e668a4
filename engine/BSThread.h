#pragma once

#include "engine/RunLog.h"
#include "engine/RunQueue.h"
#include "engine/RunSteps.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace tb {

class Database;
struct GroupRunState;
namespace processes {
class Starter;
}

// A text built once per language: called with "" for the user's language and "en" for English.
using Phrase = std::function<QString(const QString& language)>;

// The result word of a run in the group log, the short reports and the subjects: "Errors",
// "Warnings" or "OK".
QString resultWord(bool errors, bool warnings);

// Translates "[N]text" into `language` ("" the current one) and fills its "%s"/"%d" places.
QString trText(const QString& text, const QString& language, const QStringList& args = {});
// The phrase of one translated text with its arguments; a leading "Error: " or "Warning: " tag
// stays as it is in every language.
Phrase phrase(const QString& text, const QStringList& args = {});

// What a run has found and made so far; read and written by its steps on the run thread.
struct RunState {
    TStartInfo start;           // the request's start info
    int logId = 0;              // this run's Log row
    int backupId = 0;           // the Backups row written by the run, 0 until there is one
    bool failed = false;        // the run failed (no "<<< " end line, "[638]" when no backup)
    bool inTemp = false;        // the backup is built in the temporary folder
    QString tempArchive;        // the archive built in the temporary folder, if one was
    bool deleteAfterArchiving = false;
    QString backupFolder;
    QStringList tempItems;      // "1|" + folder or "2|" + file, removed at the end of the run
    QStringList connectedPaths; // network paths connected by the run
    QString storedStorages;     // packed storage list of the storages the backup reached
    int configuredType = 0;     // Tasks.BackupType
    int thisType = 0;           // 1 full, 2 differential, 3 incremental, 4 synchronisation
    QDateTime namingMoment;
    qint64 dataSize = 0;
    int filesCount = 0;
    int folderCount = 0;
    qint64 totalBytes = 0;
    qint64 copiedBytes = 0;
    qint64 currentFileBytes = 0;
    int lastPercent = -1;
    QByteArray synchResult;     // compressed result list of a synchronisation
    bool synchResultNotEmpty = false;
    // The run ends as cancelled: the cancel flag as the end steps found it when they began. A
    // cancel that comes later changes nothing of the run's rows, its group or its clean-up.
    bool cancelled = false;
};

// `StoreLog`: days for which run logs are kept (1 to 1000, default 60).
inline constexpr int defaultLogRetentionDays = 60;
// The nice value of a run for the setting `prior`: "1" idle 19, "3" high -5, anything else 0.
int niceOfPriority(const QString& prior);

// One run of one task on its own thread with its own database connection. The run queue creates
// it, sets the task and the settings, starts it and keeps it only to pass commands; the owner
// destroys it after status line 1 reads "ENDED" (destruction waits for the thread to finish).
// Everything the main window needs goes through the shared blocks; the thread never calls into
// the window.
class TBSThread : public QThread {
    Q_OBJECT
public:
    // `databasePath` empty: the working database in the data folder.
    explicit TBSThread(RunSteps steps = {}, QString databasePath = {}, QObject* parent = nullptr);
    ~TBSThread() override;

    // Set by the queue before start().
    void setTaskId(int taskId) { m_taskId = taskId; }
    // A number of days outside 1 to 1000 (a damaged setting) keeps the default: a retention of 0
    // days would delete the run's own row.
    void setLogRetentionDays(int days);
    void setTempFolder(const QString& folder) { m_tempFolder = folder; }
    void setStartInfo(const QString& startInfo) { m_startInfoText = startInfo; }
    // The run's priority, setting `prior`. It applies to the run thread only, from its start (at
    // once when it is running): the main thread and the programs that the run starts keep the
    // program's own priority. Raising it (high) needs a privilege; without one the run goes on at
    // its own priority. Any thread.
    void setPriority(const QString& prior);
    // Saving the log into its row while the run goes on (on by default; the end always saves).
    void setLogSaving(bool on);

    int taskId() const { return m_taskId; }
    int logRetentionDays() const { return m_logRetentionDays; }
    const QString& tempFolder() const { return m_tempFolder; }

    // Commands of the main thread (Part of the command buffer's contract): each adds its
    // "Command: " line to the run log (none once the run has closed its log with its last save,
    // just before it reads as ended). Suspension takes effect at the run's next cancel check.
    void cancel();
    void suspend();
    void resume();
    bool isCancelled() const { return m_cancel.load(); }
    bool isSuspended() const;

    // --- For the steps of the run (run thread) ---
    // Waits while the run is suspended; true when it was cancelled.
    bool checkCancel();
    // Waits `seconds` in steps of 100 ms (time does not pass while suspended); true when the run
    // was cancelled meanwhile, which ends the wait at once.
    bool pause(int seconds);

    // A line for the run log: to the log, to the status block, and into the Log row (a moment
    // later, by the run's log saver; the row is complete at the end of every step). Any thread.
    void AddLog(const QString& text);
    // The English form of a line: on the run thread, of the last line that thread added (another
    // thread's lines in between keep their place), else of the last line.
    void AddLogEn(const QString& text);
    void AddTimedLog(const QString& text);
    void AddTimedLogEn(const QString& text);
    // Both logs at once: the user's language, and English when the English log is kept.
    void addLine(const Phrase& text, bool timed = true);
    // The time-only line: the timestamp prefix alone.
    void addTimeLine();
    // Status line 3, the caption of the current operation.
    void setCaption(const QString& caption);
    // Writes the run log into the Log row now (when it changed). Errors are traced and swallowed.
    // Lines are also saved without it, a moment after they were added (see LogSaver).
    void SaveLog();

    void AddGroupLog(const QString& text);
    void AddGroupLogEn(const QString& text);
    void SaveGroupLog();
    // A line for the group log in both languages (tagged `tag` for the group's result).
    void addGroupLine(const Phrase& text, bool timed, LogTag tag = LogTag::None);

    // Deletes the task's Log rows whose start is at least the retention days old.
    void CutLog(int taskId);
    // Drops time-table entries older than five days from every scheduled task.
    void CutTimeTable(const QDateTime& now = QDateTime::currentDateTime());
    // Removes differential and incremental backups whose full backup is gone (a run step).
    void DeleteOrphanBackups(int taskId);

    Database& db() { return *m_db; }
    // Starts the run's external programs at the program's own priority (see processes::Starter).
    processes::Starter* programStarter() { return m_starter.get(); }
    // The task's (and group's) Tasks row, read in step 4 (step 2).
    const QSqlRecord& taskRecord() const { return m_task; }
    const QSqlRecord& groupRecord() const { return m_group; }
    QVariant taskValue(const QString& column) const { return m_task.value(column); }
    RunState& state() { return m_state; }
    const RunLog& runLog() const { return m_log; }
    bool englishLog() const { return m_englishLog.load(); }
    QDateTime startTime() const { return m_startTime; }
    QDateTime endTime() const { return m_endTime; }
    // The group run this task belongs to (null outside a group run): its log lines (user's
    // language, tags and English), its short-report text and the short report's language.
    const LogLines* groupLog() const;
    QString groupShortReport() const;
    QString groupShortLanguage() const;

protected:
    void run() override;

private:
    void Execute();
    void Backup(int taskId);
    bool connectDatabase(QString* error);
    bool runSteps();
    void endSteps();
    bool groupStart();
    void groupEnd(bool errors, bool warnings);
    StepResult callStep(const std::function<StepResult(TBSThread&)>& step, const QString& stepName);
    void stepMissing(const QString& stepName);
    void guardedHook(const std::function<void()>& hook);
    void addLogLine(const QString& line, LogTag tag, const QString* english = nullptr);
    void applyPriority();
    void deleteTempItems();
    QStringList takeArchiveForMail();
    void finishLogRow(bool cancelled, bool errors, bool warnings);
    void saveLogNow();
    int insertLogRow(int taskId);
    static bool needsNotification(const QSqlRecord& row, const NotifyOutcome& outcome);

    RunSteps m_steps;
    QString m_databasePath;
    std::unique_ptr<Database> m_db;
    QSqlRecord m_task;
    QSqlRecord m_group;

    int m_taskId = 0;
    int m_logRetentionDays = defaultLogRetentionDays;
    QString m_tempFolder;
    QString m_startInfoText;
    bool m_logSaving = true;

    QDateTime m_startTime;
    QDateTime m_endTime;
    RunState m_state;
    std::unique_ptr<GroupRunState> m_groupRun;

    // The run log and the order of its lines in the status block: one lock for both.
    std::mutex m_addMutex;
    RunLog m_log;
    std::atomic<bool> m_englishLog{false};
    qsizetype m_ownLastLine = -1; // the last line the run thread added
    bool m_logClosed = false;     // after the last save: no more lines
    LogSaver m_saver;

    // Priority: the nice value asked for, and the run thread's id while it runs.
    std::mutex m_priorityMutex;
    std::optional<int> m_nice;
    pid_t m_threadId = 0;
    std::unique_ptr<processes::Starter> m_starter; // while the run goes on

    std::atomic<bool> m_cancel{false};
    mutable std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;
    bool m_suspended = false;
};

// Acts on one command of the command buffer for the running thread `thread` (none: nothing
// happens): "cancel" always; "suspend" while the run is started and running; "resume" while it
// is started and suspended; "ActionAfterTask=0/1" while it is started and has an after-run
// action (the last character of status line 15 becomes the switch). Other texts are ignored.
void applyRunCommand(TBSThread* thread, const QString& command);

} // namespace tb
