/*
 * Creates and reads the five shared named blocks through which the run thread and the main window
 * exchange text. Every change goes through updateBlock, which hands a change function the block's
 * current text, and every read goes through readBlock; both swallow all exceptions, so failures
 * here never reach the caller. Status lines are addressed by index in a CR LF text, so values pass
 * through singleLine before they are stored. Instructions, globals and the command buffer follow
 * the same read-modify-write pattern on their own blocks.
 */
#include "engine/StatusChannel.h"

#include "codec/KeyValue.h"
#include "codec/DayNumber.h"
#include "platform/NamedBlocks.h"

namespace tb {

QList<SharedBlockPlan> sharedBlockPlans()
{
    // Start-up creates the blocks in this order; only the status block gets more than one granule.
    return {{blockName::status, blockSize::status},
            {blockName::instructions, blockSize::other},
            {blockName::command, blockSize::other},
            {blockName::queue, blockSize::other},
            {blockName::globals, blockSize::other}};
}

void createSharedBlocks()
{
    for (const SharedBlockPlan& plan : sharedBlockPlans())
        namedBlocks::create(plan.name, plan.blocks);
}

namespace {

const QString crlf = QStringLiteral("\r\n");

// A missing block changes nothing, and any exception from opening or updating is dropped.
void updateBlock(const QString& name, const std::function<QString(const QString&)>& change)
{
    try {
        if (auto block = namedBlocks::open(name))
            block->update(change);
    } catch (...) {
        // The blocks are an information channel; a failed change must never stop a run.
    }
}

// Returns empty both for a missing block and for a failed read, so callers cannot tell these from
// an empty text.
QString readBlock(const QString& name)
{
    try {
        if (auto block = namedBlocks::open(name))
            return block->read();
    } catch (...) {
    }
    return {};
}

} // namespace

QString singleLine(QString text)
{
    // CR LF is replaced first so that a pair becomes one blank: "a\r\nb" becomes "a b", not "a
    // b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

QStringList statusLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Empty parts are kept so that line numbers stay fixed; "a\r\n" gives two lines, "a" and "".
    return text.split(crlf, Qt::KeepEmptyParts);
}

QStringList readStatusLines()
{
    return statusLines(readBlock(blockName::status));
}

QString readStatusLine(int index)
{
    const QStringList lines = readStatusLines();
    return index >= 0 && index < lines.size() ? lines[index] : QString();
}

QString statusTemplate(int taskId, const QDateTime& start)
{
    // Starts with FirstLogLine empty lines; each index set below must be smaller than that.
    QStringList lines(statusLine::FirstLogLine);
    lines[statusLine::TaskId] = QString::number(taskId);
    lines[statusLine::State] = stateStarted;
    lines[statusLine::StartTime] = dateTimeToText(start);
    lines[statusLine::Suspended] = QStringLiteral("0");
    return lines.join(crlf);
}

void SetStatusLine(int index, const QString& text)
{
    if (index == statusLine::WholeBlock) {
        updateBlock(blockName::status, [&](const QString&) -> QString { return text; });
        return;
    }
    if (index == statusLine::Append) {
        try {
            if (auto block = namedBlocks::open(blockName::status))
                block->append(text, crlf, statusReserveBytes);
        } catch (...) {
        }
        return;
    }
    const QString line = singleLine(text);
    updateStatusLine(index, [&](const QString&) -> QString { return line; });
}

void updateStatusLine(int index, const std::function<QString(const QString&)>& change)
{
    // Other negative indexes, besides the two handled in SetStatusLine, are ignored.
    if (index < 0)
        return;
    updateBlock(blockName::status, [&](const QString& current) -> QString {
        QStringList lines = statusLines(current);
        // A line beyond the end is not created; the text stays as it was.
        if (index >= lines.size())
            return current;
        const QString line = singleLine(change(lines[index]));
        // When the value is unchanged, the current text is returned as it was.
        if (lines[index] == line)
            return current;
        lines[index] = line;
        return lines.join(crlf);
    });
}

void AddInstruction(const QString& text, int fromSeconds, int toSeconds, const QDateTime& now)
{
    const QString line = singleLine(text) + QStringLiteral("#time1=") +
                         dateTimeToText(now.addSecs(fromSeconds)) + QStringLiteral("#time2=") +
                         dateTimeToText(now.addSecs(toSeconds));
    updateBlock(blockName::instructions,
                [&](const QString& current) -> QString { return current.isEmpty() ? line : current + crlf + line; });
}

QStringList readInstructions()
{
    return statusLines(readBlock(blockName::instructions));
}

QString GetGlobalValue(const QString& name)
{
    const QString key = name + u'=';
    // The key may appear anywhere in a line, in any case, so "Mode=" also matches a line
    // "OldMode=1".
    for (const QString& line : splitLines(readBlock(blockName::globals)))
        if (line.contains(key, Qt::CaseInsensitive))
            return getValLine(line, name);
    return {};
}

void SetGlobalValue(const QString& name, const QString& value)
{
    const QString key = name + u'=';
    const QString entry = key + singleLine(value);
    updateBlock(blockName::globals, [&](const QString& current) -> QString {
        QStringList lines = splitLines(current);
        bool replaced = false;
        for (QString& line : lines) {
            // Uses the same matching as GetGlobalValue, so the line that is replaced is the one a
            // read would return.
            if (line.contains(key, Qt::CaseInsensitive)) {
                line = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            lines.push_back(entry);
        return lines.join(crlf);
    });
}

void setCommand(const QString& command)
{
    updateBlock(blockName::command, [&](const QString&) -> QString { return command; });
}

QString readCommand()
{
    return readBlock(blockName::command);
}

QString takeCommand()
{
    QString taken;
    // The command is read and the buffer emptied within one update, so each command is taken once.
    updateBlock(blockName::command, [&](const QString& current) -> QString {
        taken = current;
        return QString();
    });
    return taken;
}

void clearCommand()
{
    setCommand({});
}

} // namespace tb
