// The status channel between the run thread and the main window: status lines, instructions,
// global values and commands, each changed whole under its block's lock.
#include "codec/DayNumber.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"

#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

// Each test starts with freshly created shared blocks and ends by removing them all, so no line,
// value or command from one test is seen by the next.
class StatusChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        createSharedBlocks();
    }
    void TearDown() override { namedBlocks::removeAll(); }

    // Reads a block's raw text, so a test can check the exact stored layout rather than what a
    // getter parses out of it.
    static QString blockText(const QString& name) { return namedBlocks::open(name)->read(); }
};

TEST_F(StatusChannelTest, TemplateHoldsTheStartLines)
{
    const QDateTime start(QDate(2024, 3, 1), QTime(12, 0));
    // Writing the whole block with the template for run 42 gives 31 lines: the run number at index
    // 0, the state at 1, the start time at 10, "0" at 19, and the listed lines empty.
    SetStatusLine(statusLine::WholeBlock, statusTemplate(42, start));
    const QStringList lines = readStatusLines();
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[0], u"42");
    EXPECT_EQ(lines[1], u"STARTED");
    EXPECT_EQ(dateTimeFromText(lines[10]), start);
    EXPECT_EQ(lines[19], u"0");
    for (int i : {2, 3, 9, 11, 18, 20, 30})
        EXPECT_TRUE(lines[i].isEmpty()) << i;
}

TEST_F(StatusChannelTest, LineChanges)
{
    struct Case {
        const char* name;
        int index;
        QString text;
        QStringList expected;
    };
    const QStringList base{u"1"_s, u"STARTED"_s, u""_s};
    // Indices inside the existing lines replace that line. Indices past the last line, and
    // negative ones other than the named specials, change nothing. Line breaks in the text become
    // single blanks, with "\r\n" counting as one break. Append adds a line at the end, and
    // WholeBlock splits its text into lines.
    const Case cases[] = {
        {"replace line", 1, u"ENDED"_s, {u"1"_s, u"ENDED"_s, u""_s}},
        {"replace last empty line", 2, u"x"_s, {u"1"_s, u"STARTED"_s, u"x"_s}},
        {"beyond the last line", 3, u"x"_s, base},
        {"far beyond", 500, u"x"_s, base},
        {"line break becomes blanks", 2, u"a\r\nb\nc"_s, {u"1"_s, u"STARTED"_s, u"a b c"_s}},
        {"append", statusLine::Append, u"log"_s, {u"1"_s, u"STARTED"_s, u""_s, u"log"_s}},
        {"whole block", statusLine::WholeBlock, u"a\r\nb"_s, {u"a"_s, u"b"_s}},
        {"unknown negative index", -3, u"x"_s, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts again from the same three lines, so the cases never build on one
        // another; lines in the block are separated by "\r\n".
        SetStatusLine(statusLine::WholeBlock, base.join(u"\r\n"));
        SetStatusLine(c.index, c.text);
        EXPECT_EQ(readStatusLines(), c.expected);
    }
}

TEST_F(StatusChannelTest, AppendingStopsBeforeTheReserveButLineChangesGoOn)
{
    SetStatusLine(statusLine::WholeBlock, statusTemplate(7, QDateTime::currentDateTime()));
    const auto block = namedBlocks::open(blockName::status);
    // Each appended line is a number followed by 997 two-byte characters, so the block fills in
    // few steps.
    const QString line(997, u'ж'); // two bytes a character
    QStringList appended;
    for (int i = 0; i < 1000; ++i) {
        const QString numbered = QString::number(i) + line;
        const qsizetype before = NamedBlock::byteSize(block->read());
        SetStatusLine(statusLine::Append, numbered);
        const qsizetype after = NamedBlock::byteSize(block->read());
        // An Append that is refused leaves the block's byte size unchanged, and that is how the
        // loop finds where appending stopped.
        if (after == before)
            break;
        appended << numbered;
        // After each accepted Append, at least statusReserveBytes are still free beyond the one
        // byte the capacity check keeps back.
        ASSERT_GE(block->capacity() - after - 1, statusReserveBytes);
    }
    ASSERT_FALSE(appended.isEmpty());
    const qsizetype used = NamedBlock::byteSize(block->read());
    // The next line would have crossed the reserve, and so does any later one.
    EXPECT_LT(block->capacity() - used - 1 - (NamedBlock::byteSize(line) + 6), statusReserveBytes);
    // Even the shortest numbered line is refused once the reserve would be crossed, and the
    // refusal writes nothing.
    SetStatusLine(statusLine::Append, u"0"_s + line);
    EXPECT_EQ(NamedBlock::byteSize(block->read()), used);

    // The reserve only limits appends: changes to lines that already exist are still accepted when
    // the block is nearly full.
    SetStatusLine(statusLine::Caption, u"still works"_s);
    SetStatusLine(statusLine::State, stateEnded);
    const QStringList lines = readStatusLines();
    EXPECT_EQ(lines[statusLine::Caption], u"still works");
    EXPECT_EQ(lines[statusLine::State], u"ENDED");
    // The log lines begin at FirstLogLine and hold exactly the accepted appends, in order.
    EXPECT_EQ(lines.mid(statusLine::FirstLogLine), appended);
}

TEST_F(StatusChannelTest, MissingBlocksChangeNothingAndFailNothing)
{
    // With the blocks gone, setters silently do nothing and getters return empty results instead
    // of failing.
    namedBlocks::removeAll();
    SetStatusLine(statusLine::Append, u"x"_s);
    SetStatusLine(3, u"x"_s);
    AddInstruction(u"1:RefreshBackups"_s, 3, 10);
    SetGlobalValue(u"isShuttingDown"_s, u"1"_s);
    EXPECT_TRUE(GetGlobalValue(u"isShuttingDown"_s).isEmpty());
    EXPECT_TRUE(readStatusLines().isEmpty());
    EXPECT_TRUE(takeCommand().isEmpty());
}

TEST_F(StatusChannelTest, InstructionsCarryTheirTimeWindow)
{
    // The window crosses midnight: with now at 23:59:55, the 3 and 10 second offsets give time1 at
    // 23:59:58 and time2 at 00:00:05 of the next day.
    const QDateTime now(QDate(2025, 1, 31), QTime(23, 59, 55));
    AddInstruction(u"1:RefreshBackups:task_id=5#backup_id=9#isDeleted=0"_s, 3, 10, now);
    AddInstruction(u"1:ShowTabSynchResult:task_id=5#log_id=2"_s, 3, 10, now);
    const QStringList lines = readInstructions();
    ASSERT_EQ(lines.size(), 2);
    const QString& line = lines[0];
    ASSERT_TRUE(line.startsWith(u"1:RefreshBackups:task_id=5#backup_id=9#isDeleted=0#time1="));
    // 7 is the length of "#time1=" and of "#time2=", so t1 points at the first timestamp and t2 +
    // 7 at the second.
    const qsizetype t1 = line.indexOf(u"#time1=") + 7, t2 = line.indexOf(u"#time2=");
    ASSERT_GT(t2, t1);
    EXPECT_EQ(dateTimeFromText(line.mid(t1, t2 - t1)), now.addSecs(3));
    EXPECT_EQ(dateTimeFromText(line.mid(t2 + 7)), now.addSecs(10));
    EXPECT_TRUE(lines[1].startsWith(u"1:ShowTabSynchResult:task_id=5#log_id=2#time1="));
}

TEST_F(StatusChannelTest, GlobalValues)
{
    EXPECT_EQ(GetGlobalValue(u"isShuttingDown"_s), u"");
    SetGlobalValue(u"isShuttingDown"_s, u"0"_s);
    SetGlobalValue(u"ShutdownAfterAllTasksExecuted"_s, u"1"_s);
    SetGlobalValue(u"isShuttingDown"_s, u"1"_s);
    // Setting a key that already exists replaces its line in place, a new key is appended, and
    // lines are joined with "\r\n".
    EXPECT_EQ(blockText(blockName::globals), u"isShuttingDown=1\r\nShutdownAfterAllTasksExecuted=1");
    EXPECT_EQ(GetGlobalValue(u"isShuttingDown"_s), u"1");
    EXPECT_EQ(GetGlobalValue(u"ShutdownAfterAllTasksExecuted"_s), u"1");
    EXPECT_EQ(GetGlobalValue(u"Unknown"_s), u"");
    // A value never becomes more than one line.
    SetGlobalValue(u"isShuttingDown"_s, u"1\r\ny=2"_s);
    EXPECT_EQ(blockText(blockName::globals), u"isShuttingDown=1 y=2\r\nShutdownAfterAllTasksExecuted=1");
}

TEST_F(StatusChannelTest, CommandIsConsumedOnce)
{
    setCommand(u"suspend"_s);
    EXPECT_EQ(readCommand(), u"suspend");
    // takeCommand returns the command and clears it, so the second call finds nothing; readCommand
    // leaves the command in place.
    EXPECT_EQ(takeCommand(), u"suspend");
    EXPECT_EQ(takeCommand(), u"");
    setCommand(u"cancel"_s);
    clearCommand();
    EXPECT_EQ(readCommand(), u"");
}

TEST_F(StatusChannelTest, ConcurrentChangesAreNotLost)
{
    SetStatusLine(statusLine::WholeBlock, statusTemplate(1, QDateTime::currentDateTime()));
    constexpr int count = 300;
    // The writer thread appends while this thread changes a fixed line and the global values. Each
    // change is made whole under its block's lock, so no append is overwritten by a concurrent
    // read-modify-write.
    std::thread writer([] {
        for (int i = 0; i < count; ++i)
            SetStatusLine(statusLine::Append, u"line "_s + QString::number(i));
    });
    for (int i = 0; i < count; ++i) {
        SetStatusLine(statusLine::Percent, QString::number(i % 100));
        SetGlobalValue(u"v"_s + QString::number(i % 7), QString::number(i));
    }
    writer.join();
    const QStringList lines = readStatusLines();
    ASSERT_EQ(lines.size(), statusLine::FirstLogLine + count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(lines[statusLine::FirstLogLine + i], u"line "_s + QString::number(i));
    // The last Percent write wins: 299 % 100 gives "99".
    EXPECT_EQ(lines[statusLine::Percent], QString::number((count - 1) % 100));
}

} // namespace
} // namespace tb
