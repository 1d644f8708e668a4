#pragma once

#include "codec/StatusLines.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace tb {

// The texts the run thread and the main window exchange. Each is a named block holding CR LF
// separated lines; every change is one whole read-modify-write under the block's lock, so the
// two threads never lose each other's changes.
namespace blockName {
inline const QString status = QStringLiteral("BSThread_file");
inline const QString instructions = QStringLiteral("Poruchenia");
inline const QString command = QStringLiteral("Command_buffer");
inline const QString queue = QStringLiteral("Queue_buffer");
inline const QString globals = QStringLiteral("Global_buffer");
} // namespace blockName

// Granule counts of the blocks as the start-up creates them.
namespace blockSize {
inline constexpr int status = 10;
inline constexpr int other = 1;
} // namespace blockSize

// The five blocks in the order the start-up creates them, with their granule counts.
struct SharedBlockPlan {
    QString name;
    int blocks;
};
QList<SharedBlockPlan> sharedBlockPlans();
// Creates all five afresh (empty).
void createSharedBlocks();


inline const QString stateStarted = QStringLiteral("STARTED");
inline const QString stateEnded = QStringLiteral("ENDED");

// Appended run-log lines must leave at least this many bytes of the status block free.
inline constexpr qsizetype statusReserveBytes = 1000;

// `text` with every line break (CR LF, CR or LF) replaced by a blank: a value that must stay one
// line of a line-numbered text.
QString singleLine(QString text);

// Lines of a status-block text; the empty text has none. Empty lines, also a last one, count.
QStringList statusLines(const QString& text);
// The status block's lines as they are now (none when the block does not exist).
QStringList readStatusLines();
// One line of the status block, empty when absent.
QString readStatusLine(int index);

// The text a run thread puts into the status block when it starts: 31 lines with the task id,
// "STARTED", the start time as a day number and "0" (running) in line 19.
QString statusTemplate(int taskId, const QDateTime& start);

// index -2 replaces the whole text; -1 appends `text` as a new last line when the block keeps at
// least 1000 bytes free afterwards (else the line is dropped); 0 and on replace that line when
// it exists. A line break inside `text` would shift the numbered lines, so for an index of 0 or
// more breaks become blanks. Never fails: a missing block or a text that does not fit changes
// nothing.
void SetStatusLine(int index, const QString& text);

// Replaces line `index` (0 or more) by `change` of its current text, in one step under the
// block's lock; nothing happens when the line does not exist.
void updateStatusLine(int index, const std::function<QString(const QString&)>& change);

// Appends `text` + "#time1=" t1 + "#time2=" t2 to the instruction list, t1 and t2 being now plus
// the given seconds as day numbers. Failures are swallowed.
void AddInstruction(const QString& text, int fromSeconds, int toSeconds,
                    const QDateTime& now = QDateTime::currentDateTime());
QStringList readInstructions();

// Value of the first global line that contains `name` "="; empty when absent.
QString GetGlobalValue(const QString& name);
// Replaces the first line of that name by name "=" value, or appends such a line.
void SetGlobalValue(const QString& name, const QString& value);

// The command buffer: one command text ("cancel", "suspend", "resume", "ActionAfterTask=0/1").
void setCommand(const QString& command);
QString readCommand();
// Returns the command and empties the buffer in one step (each command is consumed once).
QString takeCommand();
void clearCommand();

} // namespace tb
