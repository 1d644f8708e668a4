#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tb {

class Database;

// The tag of a run-log line: the word right after the timestamp prefix. A run's outcome is read
// from the tags at that place only, so a file or task name holding "Error:" changes nothing.
enum class LogTag {
    None,
    Error,       // "Error: "
    Warning,     // "Warning: "
    Command,     // "Command: "
    EMail,       // "E-mail: "
    NetSend,     // "Net Send: "
    Marker,      // "<<< "
    ErrorResult,   // a group log's result line of a task that ended with errors (": Errors")
    WarningResult, // a group log's result line of a task that ended with warnings only
};

// Tag of a text as written after the timestamp prefix.
LogTag tagOf(const QString& textAfterPrefix);
// Tag of a whole line: the text after its timestamp prefix when it has one (short date, two
// blanks, long time, two blanks, in the system locale), else the line's own beginning.
LogTag lineTag(const QString& line);
// The timestamp prefix: the current short date, two blanks, long time, two blanks.
QString logPrefix();

// `Log.status` of a run: 0 while it goes on, then how it ended.
namespace logStatus {
constexpr int running = 0;
constexpr int success = 1;
constexpr int errors = 2;
constexpr int warnings = 3;
constexpr int cancelled = 4; // cancelled by the user, or ended with the process that ran it
} // namespace logStatus

// Appends `line` after the timestamp prefix to the stored log of the `Log` row `logId` and sets
// its status (left as it is when `status` is null). False when the row does not exist. Throws
// when the stored log cannot be read (a damaged column stays as it is).
bool appendStoredLogLine(Database& db, int logId, const QString& line, const QVariant& status);

// Ends every run that its `Log` row shows as going on. A run goes on only inside the process
// that started it and one process at a time holds the database, so before this process starts
// its first run such a row is what an earlier process left when it ended during the run. Each
// row gets the line that the run was interrupted, stamped with the time it is noticed, and the
// status of a cancelled run. Returns the number of rows ended.
int finishInterruptedRuns(Database& db);

// Lines of a run log in the user's language, their tags, and the English copy.
struct LogLines {
    QStringList lines;
    QVector<LogTag> tags;
    QStringList english;

    void add(const QString& line, LogTag tag);
    bool hasErrors() const { return tags.contains(LogTag::Error) || tags.contains(LogTag::ErrorResult); }
    bool hasWarnings() const { return tags.contains(LogTag::Warning) || tags.contains(LogTag::WarningResult); }
    void clear();
};

// A run log shared by the run thread and the main window (which adds its command lines). Every
// access is serialised; `revision` grows with every line, so that a saver knows what it saved.
//
// The English copy follows the order of the user's log. A line added together with its English
// form (`add` with both) gets both at once. An English line added on its own belongs to a given
// line of the user's log and goes after the English lines of that line and of every line before
// it: a line that another thread adds between a line and its separately added English form
// takes the same place in both logs.
class RunLog {
public:
    // Each returns the index of the line it added.
    qsizetype add(const QString& line, LogTag tag);
    qsizetype add(const QString& line, LogTag tag, const QString& english);
    // The English form of line `of` of the user's log (-1: before the first line).
    void addEnglish(const QString& line, qsizetype of);
    // The English form of the last line.
    void addEnglish(const QString& line);

    QStringList lines() const;
    QStringList english() const;
    qsizetype size() const;
    bool hasErrors() const;
    bool hasWarnings() const;
    quint64 revision() const;
    // The text of the lines joined with CR LF, with the revision it belongs to.
    QString text(quint64* revision = nullptr) const;
    // The lines from `first` on, with the revision they complete (a copy for another thread).
    QStringList linesFrom(qsizetype first, quint64* revision = nullptr) const;

private:
    void insertEnglish(const QString& line, qsizetype of);

    mutable std::mutex m_mutex;
    LogLines m_log;
    QVector<qsizetype> m_englishOf; // for each English line, the line of the user's log it belongs to
    quint64 m_revision = 0;
};

// The zlib stream (RFC 1950) of a growing list of lines joined with CR LF, as the compressed log
// columns hold it. Every line is compressed once: a run that writes a long log and saves it
// often does not compress its beginning again at every save.
class LogCompressor {
public:
    explicit LogCompressor(int level = 6);
    ~LogCompressor();
    LogCompressor(const LogCompressor&) = delete;
    LogCompressor& operator=(const LogCompressor&) = delete;

    // Forgets everything fed so far.
    void reset();
    // Appends the next lines of the list.
    void feed(const QStringList& lines);
    // Number of lines fed so far.
    qsizetype fed() const { return m_fed; }
    // A complete stream of all lines fed so far; feeding may go on afterwards. Throws ZKError
    // when zlib fails (out of memory).
    QByteArray stream();

private:
    struct State;
    void deflateInto(QByteArray& out, void* stream, int flush, const QByteArray& input);

    int m_level;
    std::unique_ptr<State> m_state;
    QByteArray m_flushed; // what the stream has written so far
    qsizetype m_fed = 0;
};

// Keeps a run's Log row up to date with its run log, from a thread of its own.
//
// The row must show the log at any moment: also while the run thread sits in one long operation
// (the copy of a large file, a read that hangs, a wait while suspended) and for the lines that
// the main thread adds (its commands). A Qt database connection belongs to the thread that made
// it, so the saver opens a connection of its own to the same file, on its own thread. It is the
// only writer of `Log.log` and `Log.backup_id` while the run goes on, so its saves reach the row
// in the order of the log.
//
// A new line schedules a save no sooner than 250 ms after the previous one, and no sooner than
// four times the previous save's duration after it (saving takes at most a fifth of the time). An
// explicit save (the end of a step, the end of the run) goes at once and returns when the row
// holds every line added before the call. The caller of an explicit save must not hold a write
// transaction open on another connection to the file: the save would wait for it.
class LogSaver {
public:
    LogSaver(const RunLog& log, QString databasePath);
    ~LogSaver();
    LogSaver(const LogSaver&) = delete;
    LogSaver& operator=(const LogSaver&) = delete;

    // Starts the thread; `traceContext` ends its trace lines (", task_id=N").
    void start(const QString& traceContext);
    // Saves what is not saved yet and ends the thread. Lines added later stay out of the row.
    void stop();
    // Saves caused by new lines (on by default); explicit saves and the last one go always.
    void setTimedSaves(bool on);

    // The row to save into and the backup id to record in it while its column is empty.
    void setRow(int logId, int backupId);
    // A line was added (any thread), with the row as the run thread knows it now.
    void lineAdded();
    void lineAdded(int logId, int backupId);
    // Saves now and returns once the row holds every line added before the call (or the save
    // failed: failures are traced and swallowed).
    void saveNow();

private:
    void wakeForLine(std::unique_lock<std::mutex>& lock);
    void loop();
    // One save of the lines so far into `logId`; returns how long it took (ms).
    qint64 save(int logId, int backupId);

    const RunLog& m_log;
    const QString m_databasePath;
    QString m_traceContext;

    std::mutex m_mutex;
    std::condition_variable m_wake;  // to the saver: a line, a request, the stop
    std::condition_variable m_saved; // to the callers of saveNow
    bool m_running = false;
    bool m_stopping = false;
    bool m_timed = true;
    bool m_linePending = false;
    quint64 m_requested = 0; // explicit saves asked for
    quint64 m_served = 0;    // explicit saves done
    int m_logId = 0;
    int m_backupId = 0;
    std::chrono::steady_clock::time_point m_nextTimedSave;
    std::thread m_thread;

    // The saver thread's own.
    std::unique_ptr<Database> m_db;
    LogCompressor m_compressor;
    quint64 m_savedRevision = 0;
    int m_savedLogId = 0;
    int m_savedBackupId = 0;
};

} // namespace tb
