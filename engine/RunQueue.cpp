/*
 * Keeps the run queue as CR LF text in a shared named block, so every reader and writer sees one
 * queue. queueText and parseQueueText convert between the request list and that text, and
 * ReadQueue, PackQueue and QueueCount open the block on each call. AddToQueue reads a group's
 * tasks from the database first, then reads, filters, extends and size-checks the queue inside a
 * single update call on the block. Start info strings are built by taskStartInfo and
 * groupStartInfo and read back by Parse_StartInfo. Malformed text or a queue too large for its
 * block sets a critical error and throws ZKError.
 */
#include "engine/RunQueue.h"

#include "base/CriticalError.h"
#include "codec/KeyValue.h"
#include "codec/DayNumber.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "store/Database.h"

#include <QSqlQuery>

#include <algorithm>

namespace tb {

namespace {

// The line separator for the queue text; fields pass through singleLine on writing, so they cannot
// contain it.
const QString crlf = QStringLiteral("\r\n");
const QString countName = QStringLiteral("nTasks");

// Surrounding blanks are accepted; empty or non-numeric text leaves `ok` false.
int toNumber(const QString& text, bool* ok)
{
    return text.trimmed().toInt(ok);
}

// Opened afresh on every call. A null result means the block does not exist: ReadQueue then
// returns an empty queue, while PackQueue and AddToQueue throw.
std::shared_ptr<NamedBlock> queueBlock()
{
    return namedBlocks::open(blockName::queue);
}

[[noreturn]] void failPack(qsizetype bytes, qsizetype capacity)
{
    setCriticalError(QStringLiteral("PackQueue"));
    throw ZKError(QStringLiteral("PackQueue: the run queue (") + QString::number(bytes) +
                  QStringLiteral(" bytes) does not fit into its block of ") + QString::number(capacity) +
                  QStringLiteral(" bytes"));
}

// The queue text of `queue`, refused when it would not fit into a block of `capacity` bytes.
QString packedText(const TMassQueue& queue, qsizetype capacity)
{
    QString text = queueText(queue);
    const qsizetype bytes = NamedBlock::byteSize(text);
    // One byte beyond the text must be free. For example, with a capacity of 4096 a text of 4095
    // bytes is accepted and one of 4096 bytes is refused.
    if (bytes + 1 > capacity)
        failPack(bytes, capacity);
    return text;
}

} // namespace

QString taskStartInfo(int startType, bool needCreateFull, const QString& startWay)
{
    // For example, (4, true, "X") gives "[StartType=4#NeedCreateFull=1]X".
    return QStringLiteral("[StartType=") + QString::number(startType) + QStringLiteral("#NeedCreateFull=") +
           (needCreateFull ? u'1' : u'0') + u']' + startWay;
}

QString groupStartInfo(int startType, int groupId, int lastSort, int firstTask, int lastTask, bool needCreateFull,
                       const QString& startWay)
{
    // For example, (4, 7, 30, 11, 15, false, "") gives
    // "[StartType=4#group_id=7#last_sort=30#first_task=11#last_task=15#NeedCreateFull=0]".
    return QStringLiteral("[StartType=") + QString::number(startType) + QStringLiteral("#group_id=") +
           QString::number(groupId) + QStringLiteral("#last_sort=") + QString::number(lastSort) +
           QStringLiteral("#first_task=") + QString::number(firstTask) + QStringLiteral("#last_task=") +
           QString::number(lastTask) + QStringLiteral("#NeedCreateFull=") + (needCreateFull ? u'1' : u'0') + u']' +
           startWay;
}

TStartInfo Parse_StartInfo(const QString& startInfo)
{
    auto fail = [&](const QString& why) {
        setCriticalError(QStringLiteral("Parse_StartInfo: StartInfo=") + startInfo);
        throw ZKError(QStringLiteral("Parse_StartInfo: ") + why);
    };
    // The first "]" ends the fields; any later "]" belongs to the start way.
    const qsizetype close = startInfo.indexOf(u']');
    if (!startInfo.startsWith(u'[') || close < 0)
        fail(QStringLiteral("the start info is not enclosed in \"[\" and \"]\""));
    const QString fields = startInfo.mid(1, close - 1);
    auto number = [&](const char* name) {
        bool ok = false;
        const int value = toNumber(getVal(fields, QLatin1String(name)), &ok);
        if (!ok)
            fail(QLatin1String(name) + QStringLiteral(" is not a number"));
        return value;
    };
    TStartInfo info;
    info.startWay = startInfo.mid(close + 1);
    info.StartType = number("StartType");
    // Any value other than "1", including a missing field, reads as false.
    info.NeedCreateFull = getVal(fields, QStringLiteral("NeedCreateFull")) == u"1";
    // The four group fields are read only when group_id is present, and then each must be a
    // number. A task's own start info keeps them at 0.
    if (!getVal(fields, QStringLiteral("group_id")).isEmpty()) {
        info.group_id = number("group_id");
        info.last_sort = number("last_sort");
        info.first_task = number("first_task");
        info.last_task = number("last_task");
    }
    return info;
}

QString queueText(const TMassQueue& queue)
{
    // An empty queue is the empty text, not "nTasks=0"; parseQueueText and QueueCount both read
    // empty text as no requests.
    if (queue.isEmpty())
        return {};
    QString text = countName + u'=' + QString::number(queue.size()) + crlf + crlf;
    for (const TQueueBuffer& r : queue) {
        text += QString::number(r.taskId) + crlf + singleLine(r.name) + crlf + QString::number(r.position) + crlf +
                QString::number(r.groupId) + crlf + dateTimeToText(r.added) + crlf + singleLine(r.startInfo) +
                crlf + crlf;
    }
    return text;
}

TMassQueue parseQueueText(const QString& text)
{
    auto fail = [&](const QString& why) {
        setCriticalError(QStringLiteral("ParseQueue: st=") + text);
        throw ZKError(QStringLiteral("ParseQueue: ") + why);
    };
    if (text.isEmpty())
        return {};
    // Empty lines carry meaning here, so the text is cut at every line end itself.
    QStringList lines = text.split(crlf, Qt::KeepEmptyParts);
    bool ok = false;
    const int count = toNumber(getValLine(lines.value(0), countName), &ok);
    if (!ok || count < 0)
        fail(QStringLiteral("the request count is not a number"));
    // Checked before any indexing so that lines[at + 5] stays in range. For example, a count of 2
    // needs at least 16 lines.
    if (lines.size() < 2 + 7 * qsizetype(count))
        fail(QStringLiteral("the text holds fewer requests than it names"));
    TMassQueue queue;
    queue.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 2 + 7 * qsizetype(i);
        TQueueBuffer r;
        bool okId = false, okPos = false, okGroup = false;
        r.taskId = toNumber(lines[at], &okId);
        r.name = lines[at + 1];
        r.position = toNumber(lines[at + 2], &okPos);
        r.groupId = toNumber(lines[at + 3], &okGroup);
        TDateTime added = 0;
        const bool okAdded = dayNumberFromText(lines[at + 4], &added);
        r.added = fromDayNumber(added);
        r.startInfo = lines[at + 5];
        // All fields are checked together, and a request is stored only when all of them parsed.
        if (!okId || !okPos || !okGroup || !okAdded || !r.added.isValid())
            fail(QStringLiteral("request ") + QString::number(i + 1) + QStringLiteral(" has a field that is not a number"));
        queue.push_back(r);
    }
    return queue;
}

TMassQueue ReadQueue()
{
    const auto block = queueBlock();
    return block ? parseQueueText(block->read()) : TMassQueue();
}

void PackQueue(const TMassQueue& queue)
{
    const auto block = queueBlock();
    if (!block) {
        setCriticalError(QStringLiteral("PackQueue"));
        throw ZKError(QStringLiteral("PackQueue: the run queue block does not exist"));
    }
    // packedText throws before the write, so a queue that is too large leaves the old text in
    // place.
    const QString text = packedText(queue, block->capacity());
    if (!block->write(text))
        failPack(NamedBlock::byteSize(text), block->capacity());
}

int QueueCount()
{
    const auto block = queueBlock();
    const QString text = block ? block->read() : QString();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    // Only the first line is parsed, not the whole queue. Without a CR, indexOf gives -1 and
    // left(-1) takes the whole text.
    const int count = toNumber(getValLine(text.left(text.indexOf(u'\r')), countName), &ok);
    if (!ok) {
        setCriticalError(QStringLiteral("st=") + text);
        throw ZKError(QStringLiteral("QueueCount: the request count is not a number"));
    }
    return count;
}

bool IsQueueEmpty()
{
    // Throws like QueueCount when the header is not a number.
    return QueueCount() == 0;
}

bool IsInQueue(int taskId)
{
    const TMassQueue queue = ReadQueue();
    return std::any_of(queue.cbegin(), queue.cend(), [&](const TQueueBuffer& r) { return r.taskId == taskId; });
}

void ClearQueue()
{
    if (const auto block = queueBlock())
        block->write(QString());
}

int AddToQueue(Database& db, int runningTaskId, int id, const QString& startWay, bool needCreateFull, int startType,
               QueueKind kind, const QString& name, const QDateTime& now)
{
    struct Row {
        int id;
        QString name;
    };
    QVector<Row> rows;
    int lastSort = 0;
    // A single task needs no database read; `id` and `name` are used as given.
    if (kind == QueueKind::Task) {
        rows.push_back({id, name});
    } else {
        // Read before the queue is locked: the main window never waits on the database while
        // holding the queue.
        QSqlQuery q;
        // Rows come in ascending `sort` order, so lastSort ends as the value of the last row.
        RunSQL(db, QStringLiteral("SELECT id, name, sort FROM tasks WHERE parent_id=? ORDER BY sort"), &q, {id});
        while (q.next()) {
            rows.push_back({q.value(0).toInt(), q.value(1).toString()});
            lastSort = q.value(2).toInt();
        }
        // A group with no tasks adds nothing and never touches the block.
        if (rows.isEmpty())
            return 0;
    }

    const auto block = queueBlock();
    if (!block) {
        setCriticalError(QStringLiteral("PackQueue"));
        throw ZKError(QStringLiteral("AddToQueue: the run queue block does not exist"));
    }
    int added = 0;
    // The lambda receives the current text and returns the new text; returning `current` leaves
    // the queue as it was.
    block->update([&](const QString& current) -> QString {
        TMassQueue queue = parseQueueText(current);
        auto busy = [&](int taskId) {
            return taskId == runningTaskId ||
                   std::any_of(queue.cbegin(), queue.cend(), [&](const TQueueBuffer& r) { return r.taskId == taskId; });
        };
        QVector<Row> free;
        for (const Row& row : rows)
            if (!busy(row.id))
                free.push_back(row);
        // Every task is busy, so the text is returned as it was and `added` stays 0.
        if (free.isEmpty())
            return current;
        // Positions continue after the last one. For example, if the last position is 3, two new
        // requests get 4 and 5.
        int position = queue.isEmpty() ? 1 : queue.last().position + 1;
        for (const Row& row : free) {
            TQueueBuffer r;
            r.taskId = row.id;
            r.name = row.name;
            r.position = position++;
            r.added = now;
            if (kind == QueueKind::Task) {
                r.startInfo = taskStartInfo(startType, needCreateFull, startWay);
            } else {
                r.groupId = id;
                // first_task and last_task come from `free`, not `rows`. For example, with group
                // tasks 11, 12 and 13 and task 11 running, they are 12 and 13.
                r.startInfo = groupStartInfo(startType, id, lastSort, free.first().id, free.last().id, needCreateFull,
                                             startWay);
            }
            queue.push_back(r);
        }
        // All requests of a group run go in together or not at all: a group run cut short by a
        // full block would never reach its last task.
        QString text = packedText(queue, block->capacity());
        // Set only after packedText has accepted the size, so a throw leaves the count at 0.
        added = int(free.size());
        return text;
    });
    return added;
}

} // namespace tb
