#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <mutex>

namespace tb {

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
// access is serialised; `revision` grows with every change, so that a saver knows what it saved.
class RunLog {
public:
    void add(const QString& line, LogTag tag);
    void addEnglish(const QString& line);
    void clear();

    QStringList lines() const;
    QStringList english() const;
    qsizetype size() const;
    bool hasErrors() const;
    bool hasWarnings() const;
    quint64 revision() const;
    // The text of the lines joined with CR LF, with the revision it belongs to.
    QString text(quint64* revision = nullptr) const;
    // The lines from `first` on, with the revision they complete.
    QStringList linesFrom(qsizetype first, quint64* revision = nullptr) const;

private:
    mutable std::mutex m_mutex;
    LogLines m_log;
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

} // namespace tb
