/*
 * Checks the trace log. decide reports a trace file's age in days relative to a given moment and
 * turns tracing off from 180 days on, while a missing file gives age 1 and stays on. configure
 * sets the path and state, setEnabled switches tracing, and Trace appends timestamped lines
 * without throwing on an unwritable path.
 */
#include "base/Trace.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(Trace, FileStopsReceivingLinesAt180Days)
{
    test::TempDir dir;
    const QString path = dir.write(QStringLiteral("trace.log"), "");
    // Day zero is the file's birth time, or its modification time where the file system keeps
    // none.
    QDateTime created = QFileInfo(path).birthTime();
    if (!created.isValid())
        created = QFileInfo(path).lastModified();

    struct Case {
        int ageDays;
        bool enabled;
    };
    // At 179 days tracing stays on; 180 is the first age that stops it.
    for (const Case c : {Case{0, true}, Case{179, true}, Case{180, false}, Case{400, false}}) {
        SCOPED_TRACE(c.ageDays);
        const trace::StartInfo info = trace::decide(path, created.addDays(c.ageDays));
        EXPECT_EQ(info.ageDays, c.ageDays);
        EXPECT_EQ(info.enabled, c.enabled);
    }
    const trace::StartInfo missing = trace::decide(dir.file(QStringLiteral("none.log")));
    EXPECT_TRUE(missing.enabled);
    EXPECT_EQ(missing.ageDays, 1);
}

TEST(Trace, LinesCarryTimestampAndNothingIsWrittenWhenOff)
{
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("trace.log"));
    trace::configure(path, true);
    Trace(QStringLiteral("first"));
    trace::setEnabled(false);
    Trace(QStringLiteral("second"));
    // Resetting the path and state keeps later tests from writing to this file.
    trace::configure({}, false);

    const QString text = QString::fromUtf8(test::readAll(path));
    EXPECT_TRUE(text.endsWith(QStringLiteral("  first\r\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("second")));
    EXPECT_EQ(text.count(QStringLiteral("  ")), 2); // date, time, text
}

TEST(Trace, UnwritablePathNeverThrows)
{
    // No folder can be created under /proc, so the file can't be opened.
    trace::configure(QStringLiteral("/proc/nonexistent/trace.log"), true);
    EXPECT_NO_THROW(Trace(QStringLiteral("lost")));
    trace::configure({}, false);
}

} // namespace
} // namespace tb
