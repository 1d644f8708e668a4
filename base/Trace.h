#pragma once

#include <QDateTime>
#include <QString>

namespace tb {

// The diagnostic trace: one line per event appended to "trace.log" in the data folder. A line is
// the short date, two blanks, the long time, two blanks and the text. Writing never fails.
namespace trace {

inline constexpr int maxAgeDays = 180;

struct StartInfo {
    bool enabled = true;
    qint64 ageDays = 1;
};

// Decides whether tracing is on for a trace file at `path`: on while the file is younger than
// 180 whole days (by its creation time), or when it does not exist yet.
StartInfo decide(const QString& path, const QDateTime& now = QDateTime::currentDateTime());

// Sets the file and the flag; called once at start-up.
void configure(const QString& path, bool enabled);
// Writes the start lines and remembers the decision.
void start(const QString& path);
void setEnabled(bool enabled);
bool enabled();
QString path();

// A time in the user's long time format, without the time zone the format may add.
QString longTimeText(const QTime& time);
// A moment as the program shows it: short date, two blanks, long time, in local time.
QString timestampText(const QDateTime& at);
// The timestamp prefix used by trace and run-log lines ("<short date>  <long time>  ").
QString timestampPrefix(const QDateTime& at = QDateTime::currentDateTime());

} // namespace trace

// Appends one trace line when tracing is on. Thread-safe; never throws.
void Trace(const QString& text);

} // namespace tb
