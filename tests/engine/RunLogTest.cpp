// Run-log lines: tags read at their place, and the compressed stream of a growing log.
#include "codec/Compress.h"
#include "engine/RunLog.h"
#include "store/Database.h"
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

TEST(RunLogTags, AreReadRightAfterTheTimestamp)
{
    // The timestamp prefix that timed log lines start with. Tags are looked for right after it, or
    // at the very start of an untimed line.
    const QString prefix = logPrefix();
    struct Case {
        const char* name;
        QString line;
        LogTag tag;
    };
    // Only an exact, case-sensitive tag at that place counts. The same words later in the line,
    // inside a quoted title, or after blanks that do not form the prefix give LogTag::None.
    const Case cases[] = {
        {"error", prefix + u"Error: нет места"_s, LogTag::Error},
        {"warning", prefix + u"Warning: файл занят"_s, LogTag::Warning},
        {"command", prefix + u"Command: отмена"_s, LogTag::Command},
        {"mail", prefix + u"E-mail: отправлено"_s, LogTag::EMail},
        {"net send", prefix + u"Net Send: отправлено"_s, LogTag::NetSend},
        {"marker", prefix + u"<<< начало"_s, LogTag::Marker},
        {"tag without a prefix", u"Error: x"_s, LogTag::Error},
        {"time only", prefix, LogTag::None},
        {"tag later in the line", prefix + u"Файл \"Error: a.txt\" пропущен"_s, LogTag::None},
        {"tag inside a title", u"Выполнение задания \"Error: x\""_s, LogTag::None},
        {"lower case", prefix + u"error: x"_s, LogTag::None},
        {"blanks that are no prefix", u"a  b  Error: c"_s, LogTag::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lineTag(c.line), c.tag);
    }
    // A warning alone does not make the log count as having errors. A line added with the
    // ErrorResult tag does, even though its text has no "Error:" tag.
    LogLines log;
    log.add(prefix + u"Warning: w"_s, LogTag::Warning);
    EXPECT_FALSE(log.hasErrors());
    EXPECT_TRUE(log.hasWarnings());
    log.add(u"Результат: Errors"_s, LogTag::ErrorResult);
    EXPECT_TRUE(log.hasErrors());
}

TEST(LogCompressor, EverySnapshotIsTheWholeLogSoFar)
{
    LogCompressor compressor;
    // A compressor that was never fed still yields a valid stream, and it decompresses to empty
    // text.
    EXPECT_EQ(Decompress(compressor.stream()), u"");

    QStringList all;
    // The chunks cover an empty chunk, empty lines and a 100000-character line, so feeding nothing
    // and feeding very large input must both keep the stream whole.
    const QList<QStringList> chunks = {
        {u"Выполнение задания \"Документы\""_s, u""_s},
        {},
        {u"строка"_s},
        {u""_s, u""_s},
        {QString(100000, u'я'), u"конец"_s},
    };
    LogCompressor growing;
    for (const QStringList& chunk : chunks) {
        growing.feed(chunk);
        all += chunk;
        // fed() counts lines, empty ones included. After the third chunk, for example, it is 3:
        // two lines, then none, then one.
        EXPECT_EQ(growing.fed(), all.size());
        // Lines are joined by CR LF with no separator after the last one, the same form that
        // logLines splits.
        EXPECT_EQ(Decompress(growing.stream()), all.join(u"\r\n"_s));
        // A second snapshot without new lines is the same text.
        EXPECT_EQ(Decompress(growing.stream()), all.join(u"\r\n"_s));
    }
    // After reset, nothing fed earlier appears in the next snapshot.
    growing.reset();
    growing.feed({u"заново"_s});
    EXPECT_EQ(Decompress(growing.stream()), u"заново");
}

TEST(RunLogText, LinesFromAnIndex)
{
    RunLog log;
    log.add(u"a"_s, LogTag::None);
    log.add(u"Error: b"_s, LogTag::Error);
    quint64 revision = 0;
    // linesFrom starts at the given index. Here index 1 skips "a", and the optional out-parameter
    // receives the log's current revision.
    EXPECT_EQ(log.linesFrom(1, &revision), QStringList{u"Error: b"_s});
    EXPECT_EQ(revision, log.revision());
    // An index equal to the line count gives an empty list rather than an error.
    EXPECT_TRUE(log.linesFrom(2).isEmpty());
    EXPECT_EQ(log.text(), u"a\r\nError: b");
    EXPECT_TRUE(log.hasErrors());
}

// A run left going on whose stored log cannot be read (a damaged column) still stops claiming a
// run; its bytes stay as they are, and the rows after it are ended as well.
TEST(InterruptedRuns, DamagedStoredLogKeepsItsBytesAndEndsTheRun)
{
    test::TestDatabase data;
    const QByteArray damaged("\x78\x9c not a stream", 18);
    // Two rows of task 7 are left with status 0, the first with an unreadable log column and the
    // second with a valid compressed one.
    const QVariant logs[] = {QVariant(damaged), QVariant(Compress(u"начало"_s))};
    for (const QVariant& log : logs)
        RunSQL(data.db(), u"INSERT INTO Log (task_id, log, status) VALUES (7, ?, 0)"_s, nullptr, {log});
    // Both rows are ended, so the count is 2 even though one of them cannot be decompressed.
    EXPECT_EQ(finishInterruptedRuns(data.db()), 2);
    EXPECT_EQ(data.value(u"SELECT group_concat(status) FROM Log WHERE task_id=7"_s).toString(), u"4,4"_s);
    EXPECT_EQ(data.value(u"SELECT log FROM Log WHERE task_id=7 ORDER BY id"_s).toByteArray(), damaged);
    // The readable row gains exactly one line, and that line is tagged as a command.
    const QStringList lines =
        Decompress(data.value(u"SELECT log FROM Log WHERE task_id=7 ORDER BY id DESC"_s).toByteArray()).split(u"\r\n"_s);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lineTag(lines[1]), LogTag::Command) << lines[1].toStdString();
    // A second pass finds no run still going, since both rows were given status 4.
    EXPECT_EQ(finishInterruptedRuns(data.db()), 0);
}

} // namespace
} // namespace tb
