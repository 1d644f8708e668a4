// The run queue in its shared block: the queue text, run requests for tasks and groups, and the
// start info that travels with each request.
#include "base/CriticalError.h"
#include "engine/RunQueue.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

// Each test gets its own shared blocks and database, so every test starts with an empty queue
// block.
class RunQueueTest : public ::testing::Test {
protected:
    test::SharedBlocks blocks;
    test::TestDatabase data;

    // The raw text of the queue block, compared directly against the expected layout.
    static QString blockText() { return namedBlocks::open(blockName::queue)->read(); }
    // Task ids in the order ReadQueue returns the requests.
    static QList<int> queuedIds()
    {
        QList<int> ids;
        for (const TQueueBuffer& r : ReadQueue())
            ids << r.taskId;
        return ids;
    }
};

TEST_F(RunQueueTest, OneRequestIsWrittenAsSevenLinesAndRemovingItEmptiesTheBlock)
{
    const QDateTime now(QDate(2024, 5, 6), QTime(7, 8, 9));
    // AddToQueue returns how many requests it added. The second argument is the id of a running
    // task (0 here), the third the task or group, and the boolean becomes NeedCreateFull in the
    // start info.
    ASSERT_EQ(AddToQueue(data.db(), 0, 12, u"Вручную"_s, false, startTypeByHand, QueueKind::Task, u"Документы"_s, now),
              1);
    const QStringList lines = blockText().split(u"\r\n"_s);
    // lines[6], the time the request was added, is not compared as text here. Its value is checked
    // through ReadQueue below.
    ASSERT_EQ(lines.size(), 10); // nine lines, each ended by CR LF
    EXPECT_EQ(lines[0], u"nTasks=1");
    EXPECT_EQ(lines[1], u"");
    EXPECT_EQ(lines[2], u"12");
    EXPECT_EQ(lines[3], u"Документы");
    EXPECT_EQ(lines[4], u"1");
    EXPECT_EQ(lines[5], u"0");
    // taskStartInfo writes StartType and NeedCreateFull inside brackets, and the way text follows
    // the closing bracket.
    EXPECT_EQ(lines[7], u"[StartType=4#NeedCreateFull=0]Вручную");
    EXPECT_EQ(lines[8], u"");
    EXPECT_EQ(lines[9], u"");
    EXPECT_EQ(QueueCount(), 1);
    EXPECT_TRUE(IsInQueue(12));
    EXPECT_FALSE(IsInQueue(13));

    TMassQueue queue = ReadQueue();
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].added, now);
    queue.removeFirst();
    // Packing an empty list leaves the block completely empty, not even with an "nTasks=0" line.
    PackQueue(queue);
    EXPECT_EQ(blockText(), u"");
    EXPECT_TRUE(IsQueueEmpty());
    EXPECT_TRUE(ReadQueue().isEmpty());
}

TEST_F(RunQueueTest, QueueTextRoundTrips)
{
    // The time carries 500 ms, and ReadQueue must return requests equal to those packed, so the
    // stored time must keep that precision.
    const QDateTime t(QDate(2023, 12, 31), QTime(23, 59, 59, 500));
    // The cases are an empty queue, one task request, and three requests. Those use names with the
    // start-info separators #, ] and =, an empty name, and a date 400 days back.
    const TMassQueue queues[] = {
        {},
        {{1, u"a"_s, 1, 0, t, taskStartInfo(4, true, u"Вручную"_s)}},
        {{7, u"Имя с # и ] и ="_s, 1, 3, t, groupStartInfo(2, 3, 9, 7, 8, false, u"по расписанию [x]"_s)},
         {8, u""_s, 2, 3, t.addDays(-400), groupStartInfo(2, 3, 9, 7, 8, false, u""_s)},
         {2, u"b"_s, 3, 0, t.addSecs(1), taskStartInfo(0, false, u""_s)}},
    };
    for (const TMassQueue& queue : queues) {
        SCOPED_TRACE(queue.size());
        // Each PackQueue replaces the whole block, so the cases do not build on one another.
        PackQueue(queue);
        EXPECT_EQ(ReadQueue(), queue);
        EXPECT_EQ(QueueCount(), queue.size());
    }
    // A line break in a name would shift every later field; it is written as a blank.
    PackQueue({{1, u"two\r\nlines"_s, 1, 0, t, taskStartInfo(4, false, u"x\ny"_s)}});
    const TMassQueue back = ReadQueue();
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back[0].name, u"two lines");
    EXPECT_EQ(back[0].startInfo, u"[StartType=4#NeedCreateFull=0]x y");
}

TEST_F(RunQueueTest, TaskAlreadyQueuedOrRunningIsNotQueuedAgain)
{
    EXPECT_EQ(AddToQueue(data.db(), 0, 5, u"w"_s, false, 4, QueueKind::Task, u"five"_s), 1);
    // Task 5 is refused while already queued, even though this request asks for NeedCreateFull.
    EXPECT_EQ(AddToQueue(data.db(), 0, 5, u"w"_s, true, 4, QueueKind::Task, u"five"_s), 0);
    // The second argument names task 6 as running, so a request for task 6 itself is refused.
    EXPECT_EQ(AddToQueue(data.db(), 6, 6, u"w"_s, false, 4, QueueKind::Task, u"six"_s), 0);
    // The running task only blocks itself. Task 7 goes in and takes position 2 behind task 5.
    EXPECT_EQ(AddToQueue(data.db(), 6, 7, u"w"_s, true, 4, QueueKind::Task, u"seven"_s), 1);
    const TMassQueue queue = ReadQueue();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue[0].startInfo, u"[StartType=4#NeedCreateFull=0]w");
    EXPECT_EQ(queue[1].taskId, 7);
    EXPECT_EQ(queue[1].position, 2);
    EXPECT_EQ(queue[1].startInfo, u"[StartType=4#NeedCreateFull=1]w");
}

TEST_F(RunQueueTest, GroupRunLeavesOutBusyTasks)
{
    const int group = data.addGroup(u"Группа"_s, 1);
    const int empty = data.addGroup(u"Пустая"_s, 2);
    // Inserted out of order: the queue follows `sort`.
    const int t3 = data.addTask(u"t3"_s, group, 3);
    const int t1 = data.addTask(u"t1"_s, group, 1);
    const int t2 = data.addTask(u"t2"_s, group, 2);
    const int t4 = data.addTask(u"t4"_s, group, 4);

    // A group without tasks adds no request and leaves the block untouched.
    EXPECT_EQ(AddToQueue(data.db(), 0, empty, u"w"_s, false, 4, QueueKind::Group, {}), 0);
    EXPECT_EQ(blockText(), u"");

    // t4 is already queued by itself, t2 is running.
    AddToQueue(data.db(), 0, t4, u"w"_s, false, 4, QueueKind::Task, u"t4"_s);
    // Of the four tasks, t4 is already queued and t2 is running, so only t1 and t3 are added and
    // the result is 2.
    EXPECT_EQ(AddToQueue(data.db(), t2, group, u"Вручную"_s, true, 4, QueueKind::Group, {}), 2);
    const TMassQueue queue = ReadQueue();
    ASSERT_EQ(queue.size(), 3);
    // The group's requests follow t4's own request and are ordered by sort, not by insertion.
    EXPECT_EQ(queuedIds(), (QList<int>{t4, t1, t3}));
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(queue[i].groupId, group);
        EXPECT_EQ(queue[i].position, i + 1);
        const TStartInfo info = Parse_StartInfo(queue[i].startInfo);
        // Both requests carry the same group start info: last_sort 4 (t4's sort, though t4 was
        // left out), first_task t1, last_task t3, and NeedCreateFull from the true flag.
        EXPECT_EQ(info, (TStartInfo{4, true, group, 4, t1, t3, u"Вручную"_s}));
    }
    EXPECT_EQ(queue[1].name, u"t1");

    // Every task busy: nothing is added.
    EXPECT_EQ(AddToQueue(data.db(), t2, group, u"w"_s, false, 4, QueueKind::Group, {}), 0);
    EXPECT_EQ(ReadQueue().size(), 3);
}

TEST_F(RunQueueTest, StartInfo)
{
    struct Case {
        const char* name;
        QString text;
        TStartInfo expected;
    };
    // The text after the first closing bracket is kept whole, ']' included. Without group_id the
    // other group fields are dropped and the result is the default. NeedCreateFull is true only
    // for "1".
    const Case cases[] = {
        {"task by hand", u"[StartType=4#NeedCreateFull=1]Вручную"_s, {4, true, 0, 0, 0, 0, u"Вручную"_s}},
        {"group run", u"[StartType=2#group_id=3#last_sort=9#first_task=7#last_task=8#NeedCreateFull=0]x]y"_s,
         {2, false, 3, 9, 7, 8, u"x]y"_s}},
        {"no group id: outside any group", u"[StartType=0#last_sort=5#NeedCreateFull=0]"_s, {}},
        {"NeedCreateFull other than 1", u"[StartType=1#NeedCreateFull=yes]"_s, {1, false, 0, 0, 0, 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse_StartInfo(c.text), c.expected);
    }
    // groupStartInfo and Parse_StartInfo round-trip every field.
    EXPECT_EQ(Parse_StartInfo(groupStartInfo(7, 1, 2, 3, 4, true, u"w"_s)), (TStartInfo{7, true, 1, 2, 3, 4, u"w"_s}));

    // The bad inputs are: no opening bracket, no closing bracket, a non-numeric StartType, empty
    // text, and a non-numeric last_sort.
    for (const QString& bad : {u"StartType=4#NeedCreateFull=1"_s, u"[StartType=4"_s, u"[StartType=x]"_s, u""_s,
                               u"[StartType=1#group_id=2#last_sort=a#first_task=1#last_task=1]"_s}) {
        SCOPED_TRACE(bad.toStdString());
        // Each is refused with ZKError, and criticalError records the whole input after a fixed
        // prefix.
        EXPECT_THROW(Parse_StartInfo(bad), ZKError);
        EXPECT_EQ(criticalError(), u"Parse_StartInfo: StartInfo="_s + bad);
    }
}

TEST_F(RunQueueTest, MalformedQueueTextIsRefusedAndKept)
{
    // The bad texts are: a non-numeric count, a count of 2 with only one request, an unreadable
    // date, and a non-numeric task id.
    const QString bad[] = {
        u"nTasks=x\r\n\r\n"_s,
        u"nTasks=2\r\n\r\n1\r\na\r\n1\r\n0\r\n45000\r\n[StartType=4]\r\n\r\n"_s,
        u"nTasks=1\r\n\r\n1\r\na\r\n1\r\n0\r\nnot a date\r\n[StartType=4]\r\n\r\n"_s,
        u"nTasks=1\r\n\r\nx\r\na\r\n1\r\n0\r\n45000\r\n[StartType=4]\r\n\r\n"_s,
    };
    for (const QString& text : bad) {
        SCOPED_TRACE(text.toStdString());
        namedBlocks::open(blockName::queue)->write(text);
        EXPECT_THROW(ReadQueue(), ZKError);
        EXPECT_EQ(criticalError(), u"ParseQueue: st="_s + text);
        // Adding to a block that cannot be read throws too, and the damaged text is left in place
        // rather than overwritten.
        EXPECT_THROW(AddToQueue(data.db(), 0, 1, u"w"_s, false, 4, QueueKind::Task, u"a"_s), ZKError);
        EXPECT_EQ(blockText(), text);
    }
    namedBlocks::open(blockName::queue)->write(u"nTasks=?"_s);
    EXPECT_THROW(QueueCount(), ZKError);
    // QueueCount reports its failure with only the "st=" prefix.
    EXPECT_EQ(criticalError(), u"st=nTasks=?");
}

TEST_F(RunQueueTest, QueueNeverWritesPastItsBlock)
{
    // Requests with 2000-character names fill the block long before 100 of them are added.
    const QString longName(2000, u'ы');
    int added = 0;
    for (int id = 1000; id < 1100; ++id) {
        try {
            // The first request that does not fit throws, and the loop stops there. Requests added
            // before it stay.
            added += AddToQueue(data.db(), 0, id, u"w"_s, false, 4, QueueKind::Task, longName);
        } catch (const ZKError&) {
            break;
        }
    }
    ASSERT_GT(added, 0);
    ASSERT_LT(added, 100);
    const QString full = blockText();
    EXPECT_EQ(ReadQueue().size(), added);
    // The text written is strictly smaller than the block's capacity in bytes.
    EXPECT_LT(NamedBlock::byteSize(full), namedBlocks::open(blockName::queue)->capacity());

    // A group run that does not fit goes in not at all.
    const int group = data.addGroup(u"g"_s, 1);
    data.addTask(u"a"_s, group, 1);
    data.addTask(longName, group, 2);
    data.addTask(longName, group, 3);
    // The first task would fit but the two long ones would not, so the whole group request is
    // refused and no part of it is written.
    EXPECT_THROW(AddToQueue(data.db(), 0, group, u"w"_s, false, 4, QueueKind::Group, {}), ZKError);
    EXPECT_EQ(criticalError(), u"PackQueue");
    EXPECT_EQ(blockText(), full);

    TMassQueue more = ReadQueue();
    more.push_back(more.last());
    // Packing a list one request longer than what fits also throws, and leaves the previous text
    // in place.
    EXPECT_THROW(PackQueue(more), ZKError);
    EXPECT_EQ(blockText(), full);
    ClearQueue();
    EXPECT_EQ(blockText(), u"");
}

} // namespace
} // namespace tb
