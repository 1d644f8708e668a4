#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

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

private:
    mutable std::mutex m_mutex;
    LogLines m_log;
    quint64 m_revision = 0;
};

} // namespace tb
