// The system layers the run conditions and external programs stand on: command-line splitting,
// starting and waiting for programs, ICMP echo and the process list.
#include "platform/Ping.h"
#include "platform/Processes.h"
#include "tests/engine/EngineTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

// Each case is split and compared word for word, and a failed split reports the splitter's error
// text.
TEST(CommandLine, SplitsByShellQuoting)
{
    struct Case {
        const char* name;
        QString line;
        QStringList words;
    };
    // Single quotes keep everything literally. Inside double quotes a backslash escapes only a
    // quote or a dollar, so \y stays \y, and outside quotes it escapes any next character.
    // Adjacent quoted and unquoted pieces join into one word, and empty quotes still make a word.
    // Nothing is expanded.
    const Case cases[] = {
        {"plain words", u"prog a  b\tc"_s, {u"prog"_s, u"a"_s, u"b"_s, u"c"_s}},
        {"single quotes keep everything", u"prog 'a \"b\" $HOME \\x'"_s, {u"prog"_s, u"a \"b\" $HOME \\x"_s}},
        {"double quotes and escapes", u"prog \"a \\\"b\\\" \\$x \\y\""_s, {u"prog"_s, u"a \"b\" $x \\y"_s}},
        {"joined pieces", u"pr'o'g\"ram\" x"_s, {u"program"_s, u"x"_s}},
        {"backslash outside quotes", u"prog a\\ b \\'c"_s, {u"prog"_s, u"a b"_s, u"'c"_s}},
        {"empty quoted word", u"prog '' \"\""_s, {u"prog"_s, u""_s, u""_s}},
        {"nothing expanded", u"prog ~ * $(id) `id` ; |"_s,
         {u"prog"_s, u"~"_s, u"*"_s, u"$(id)"_s, u"`id`"_s, u";"_s, u"|"_s}},
        {"folder with blanks", u"\"/opt/my tools/run\" --now"_s, {u"/opt/my tools/run"_s, u"--now"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList words;
        QString error;
        ASSERT_TRUE(processes::splitCommandLine(c.line, &words, &error)) << error.toStdString();
        EXPECT_EQ(words, c.words);
    }
    // An unclosed quote of either kind, an empty line or a line of blanks must fail and always
    // explain why.
    for (const QString& bad : {u"prog 'open"_s, u"prog \"open"_s, u""_s, u"   "_s}) {
        SCOPED_TRACE(bad.toStdString());
        QStringList words;
        QString error;
        EXPECT_FALSE(processes::splitCommandLine(bad, &words, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(ExternalProgram, EndsFailsOrIsLeftRunning)
{
    test::TempDir dir;
    // The file name holds blanks and single quotes, so it is only reached if the double quotes in
    // the command keep it as one word.
    const QString marker = dir.file(u"made by 'the' program"_s);

    // The arguments arrive as written, quotes removed, never through a shell.
    processes::ProgramRun run = processes::runProgram(u"touch \""_s + marker + u'"', 0);
    EXPECT_EQ(run.end, processes::ProgramEnd::Ended);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(marker));

    // The program's own exit code comes back unchanged alongside the Ended state.
    run = processes::runProgram(u"sh -c 'exit 7'"_s, 0);
    EXPECT_EQ(run.end, processes::ProgramEnd::Ended);
    EXPECT_EQ(run.exitCode, 7);

    // Escaping the blanks keeps the missing path one word, so the start fails with ENOENT rather
    // than on a wrongly split name.
    run = processes::runProgram(dir.file(u"no such program"_s).replace(u' ', u"\\ "_s), 0);
    EXPECT_EQ(run.end, processes::ProgramEnd::NotStarted);
    EXPECT_EQ(run.errorCode, ENOENT);
    EXPECT_FALSE(run.errorText.isEmpty());

    // A command line that cannot be split is NotStarted, with error text but no errno to check.
    run = processes::runProgram(u"sleep 'unclosed"_s, 0);
    EXPECT_EQ(run.end, processes::ProgramEnd::NotStarted);
    EXPECT_FALSE(run.errorText.isEmpty());

    // Outliving the limit: the program goes on and must be ended by its id.
    run = processes::runProgram(u"sleep 30"_s, 1);
    ASSERT_EQ(run.end, processes::ProgramEnd::LeftRunning);
    ASSERT_GT(run.pid, 0);
    // Signal 0 checks that the process still exists without affecting it.
    EXPECT_EQ(::kill(pid_t(run.pid), 0), 0);
    ::kill(pid_t(run.pid), SIGTERM);

    // A negative limit returns at once without waiting at all.
    run = processes::runProgram(u"sleep 30"_s, -1);
    ASSERT_EQ(run.end, processes::ProgramEnd::LeftRunning);
    ::kill(pid_t(run.pid), SIGTERM);

    std::atomic<int> polls{0};
    // The cancel check is polled while waiting and first returns true on its third call. The run
    // then reports Cancelled, yet the program keeps running until it is killed.
    run = processes::runProgram(u"sleep 30"_s, 0, [&] { return ++polls > 2; });
    ASSERT_EQ(run.end, processes::ProgramEnd::Cancelled);
    ::kill(pid_t(run.pid), SIGTERM);
}

TEST(Echo, LocalHostAnswersOthersDoNot)
{
    // Two requests to the loopback address; if the system gives this user no ICMP socket, the
    // whole test is skipped.
    const ping::Result local = ping::echo(u"127.0.0.1"_s, 2000, 2);
    if (local.error.startsWith(u"no ICMP socket"))
        GTEST_SKIP() << "this system allows no ICMP socket to this user";
    EXPECT_TRUE(local.answered) << local.error.toStdString();
    EXPECT_TRUE(ping::echo(u"localhost"_s, 2000, 1).answered);

    struct Case {
        const char* name;
        QString host;
        bool errorExpected;
    };
    // Host strings that look like options are refused with an error instead of being passed on.
    // The silent address may end with or without an error text, so only the missing answer is
    // required there.
    const Case cases[] = {
        {"option-like host", u"-c"_s, true},
        {"option-like with value", u"-w1 127.0.0.1"_s, true},
        {"empty host", u""_s, true},
        {"unknown name", u"no-such-host.invalid"_s, true},
        // A documentation address: nobody answers, or a router reports it unreachable.
        {"silent address", u"203.0.113.77"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ping::Result r = ping::echo(c.host, 500, 1);
        EXPECT_FALSE(r.answered);
        if (c.errorExpected) {
            EXPECT_FALSE(r.error.isEmpty());
        }
    }
    std::atomic<int> polls{0};
    // The long wait with three requests is cut short when the check returns true on its second
    // call, so the test does not wait out the full time.
    EXPECT_FALSE(ping::echo(u"203.0.113.77"_s, 60000, 3, [&] { return ++polls > 1; }).answered);
}

TEST(ProcessList, FindsAProcessByItsFileNameInAnyCase)
{
    test::TempDir dir;
    const QString probe = dir.file(u"TbProbe-Loaded"_s);
    // A copy of sleep under a mixed-case name gives a process whose executable file name is known
    // and unique.
    ASSERT_TRUE(QFile::copy(u"/bin/sleep"_s, probe));
    EXPECT_FALSE(processes::isLoaded(u"tbprobe-loaded"_s));
    const processes::ProgramRun run = processes::runProgram(u'"' + probe + u"\" 30"_s, -1);
    ASSERT_EQ(run.end, processes::ProgramEnd::LeftRunning);

    // Without the second argument only the file name is compared, ignoring case and any folder.
    // With it set, the full path must match.
    EXPECT_TRUE(processes::isLoaded(u"tbprobe-loaded"_s));
    EXPECT_TRUE(processes::isLoaded(u"/some/other/folder/TBPROBE-LOADED"_s));
    EXPECT_TRUE(processes::isLoaded(probe, true));
    EXPECT_FALSE(processes::isLoaded(u"/other/TbProbe-Loaded"_s, true));
    // A prefix of the name does not count as a match, and an empty name matches nothing.
    EXPECT_FALSE(processes::isLoaded(u"tbprobe"_s));
    EXPECT_FALSE(processes::isLoaded(u""_s));

    ::kill(pid_t(run.pid), SIGKILL);
    // The background reaper collects it; until then it may show as a zombie without an exe.
    for (int i = 0; i < 200 && processes::isLoaded(u"tbprobe-loaded"_s); ++i)
        ::usleep(20000);
    // The loop allows up to 200 polls of 20 ms before this final check.
    EXPECT_FALSE(processes::isLoaded(u"tbprobe-loaded"_s));
}

} // namespace
} // namespace tb
