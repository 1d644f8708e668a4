// Run conditions and external programs, checked through real runs: real files and folders, real
// echo requests, real processes and real programs before and after the run.
#include "engine/RunConditions.h"
#include "engine/StatusChannel.h"
#include "platform/Ping.h"
#include "platform/Processes.h"
#include "schedule/ScheduleText.h"
#include "tests/engine/RunFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

// The nice value of the calling thread.
int threadNice()
{
    // errno is cleared because getpriority can return -1 both as a valid nice value and as its
    // error result.
    errno = 0;
    return ::getpriority(PRIO_PROCESS, 0);
}

// Ends the processes the test started from `executable`, by their ids.
void endProbes(const QString& executable)
{
    // Only numeric /proc entries are processes. Comparing the exe link with the full path kills
    // only programs started from that exact file.
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (isPid && QFile::symLinkTarget(u"/proc/"_s + entry + u"/exe"_s) == executable)
            ::kill(pid, SIGKILL);
    }
}

class RunConditionsTest : public test::RunFixture {
protected:
    // Counts how often the scan step runs, which shows whether the run got past its conditions.
    std::atomic<int> scans{0};

    RunSteps countingSteps()
    {
        RunSteps steps = quietSteps();
        // Returning NothingToBackUp ends the run right after the scan, without any backup steps.
        steps.scan = [this](TBSThread&) {
            ++scans;
            return StepResult::NothingToBackUp;
        };
        return steps;
    }
    test::RunOutcome run(const QVariantMap& columns)
    {
        // Each call adds a new runnable task and starts it by hand with the counting steps.
        const int id = addRunnableTask(u"Условия"_s, -1, 1, columns);
        return runTask(id, taskStartInfo(startTypeByHand, false, u"Вручную"_s), countingSteps());
    }
    static QString endLine() { return u"<<< "_s + test::tr(u"[831]Окончание выполнения задания."_s); }
    static QString notBackedUp() { return test::tr(u"[638]Резервная копия не была создана."_s); }
    QString probe(const QString& name)
    {
        const QString path = dir.file(name);
        // The copy of sleep is made once per name and reused by later calls.
        if (!QFileInfo::exists(path))
            QFile::copy(u"/bin/sleep"_s, path);
        return path;
    }
};

TEST(PingSettingsText, CountAndTimeout)
{
    struct Case {
        const char* text;
        int count, timeout;
    };
    // The text is count:timeout, trimmed of blanks. Without a colon both parts take their defaults
    // of 4 and 10, and an unreadable part takes its own default. The count is not range-checked
    // here: 300:5 gives 300, and the run condition rejects such counts later.
    const Case cases[] = {{"", 4, 10},     {"7", 4, 10},   {"2:", 2, 10},   {"2:x", 2, 10},
                          {"x:3", 4, 3},   {"1:1", 1, 1},  {"300:5", 300, 5}, {" 3 : 2 ", 3, 2},
                          // A time-out outside 1 to 3600 seconds is the default.
                          {"1:3600", 1, 3600}, {"1:0", 1, 10}, {"1:-5", 1, 10}, {"1:3601", 1, 10},
                          {"1:2147484", 1, 10}, {"1:99999999999", 1, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PingSettings s = parsePingSettings(QString::fromUtf8(c.text));
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.timeoutSeconds, c.timeout);
    }
}

TEST_F(RunConditionsTest, FileOrFolder)
{
    const QString file = dir.write(u"present.txt"_s, "x");
    const QString folder = dir.file(u"present folder"_s);
    QDir().mkpath(folder);
    const QString missing = dir.file(u"missing"_s);
    struct Case {
        const char* name;
        int objType;
        QString path;
        int condExists;
        bool met;
    };
    const Case cases[] = {
        {"file must exist and does", 0, file, 0, true},
        {"file must exist and does not", 0, missing, 0, false},
        {"file must be absent but exists", 0, file, 1, false},
        {"file must be absent and is", 0, missing, 1, true},
        {"a folder is not a file", 0, folder, 0, false},
        {"folder must exist and does", 1, folder, 0, true},
        {"folder must be absent but exists", 1, folder, 1, false},
        {"folder must be absent and is", 1, missing, 1, true},
        {"unknown expectation", 1, folder, 2, false},
    };
    // The condition is checked before the scan, so a met condition scans once and an unmet one
    // never scans.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scans = 0;
        const test::RunOutcome out = run({{u"IsCondFileFolder"_s, true},
                                          {u"CondObjType"_s, c.objType},
                                          {u"CondPath"_s, c.path},
                                          {u"CondExists"_s, c.condExists}});
        // The object part of the report is the translated Folder or File word followed by the
        // quoted path.
        const QString object = test::tr(c.objType == 1 ? u"[405]Папка"_s : u"[425]Файл"_s) + u" \""_s + c.path + u"\" "_s;
        EXPECT_TRUE(out.has(test::tr(u"[815]Проверка условий выполнения ..."_s)));
        EXPECT_TRUE(out.has(endLine()));
        // Even an unmet condition ends with the end line and without the no-backup line; it only
        // sets status 2.
        EXPECT_FALSE(out.has(notBackedUp()));
        if (c.met) {
            EXPECT_EQ(out.status.toInt(), 1);
            EXPECT_TRUE(out.has(test::tr(u"[121]Проверка завершена."_s) + u' ' + object));
            EXPECT_TRUE(out.has(test::tr(u"[683]Условие выполнено."_s)));
            EXPECT_EQ(scans, 1);
        } else {
            EXPECT_EQ(out.status.toInt(), 2);
            EXPECT_TRUE(out.has(u"Error: "_s + object)) << out.text().toStdString();
            EXPECT_TRUE(out.has(test::tr(u"[681]Условие не выполнено."_s)));
            EXPECT_EQ(scans, 0);
        }
    }
}

TEST_F(RunConditionsTest, HostAnswers)
{
    if (ping::echo(u"127.0.0.1"_s, 2000, 1).error.startsWith(u"no ICMP socket"))
        GTEST_SKIP() << "this system allows no ICMP socket to this user";
    struct Case {
        const char* name;
        QString host;
        QString settings;
        bool met;
        QString expected; // a text number, filled with the arguments below
        QStringList args;
    };
    // A 1:0 setting still succeeds because a zero time-out reads as the default. Counts of 0, 256
    // and -1 fail with text 1304, which names both the count and the host.
    const Case cases[] = {
        {"local host", u"127.0.0.1"_s, u"2:2"_s, true, u"[682]"_s, {u"127.0.0.1"_s}},
        {"no time to wait", u"127.0.0.1"_s, u"1:0"_s, true, u"[682]"_s, {u"127.0.0.1"_s}},
        {"silent address", u"203.0.113.77"_s, u"1:1"_s, false, u"[795]"_s, {u"203.0.113.77"_s}},
        {"option-like host", u"-c"_s, u"1:1"_s, false, u"[795]"_s, {u"-c"_s}},
        {"no requests", u"127.0.0.1"_s, u"0:1"_s, false, u"[1304]"_s, {u"0"_s, u"127.0.0.1"_s}},
        {"too many requests", u"127.0.0.1"_s, u"256:1"_s, false, u"[1304]"_s, {u"256"_s, u"127.0.0.1"_s}},
        {"negative count", u"127.0.0.1"_s, u"-1:1"_s, false, u"[1304]"_s, {u"-1"_s, u"127.0.0.1"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::RunOutcome out =
            run({{u"IsCondHost"_s, true}, {u"Host"_s, c.host}, {u"PingSettings"_s, c.settings}});
        EXPECT_EQ(out.status.toInt(), c.met ? 1 : 2) << out.text().toStdString();
        // The translated text is filled with each case's arguments in order before it is searched
        // for in the output.
        EXPECT_TRUE(out.has(formatText(test::tr(c.expected), c.args))) << out.text().toStdString();
        EXPECT_TRUE(out.has(test::tr(c.met ? u"[683]Условие выполнено."_s : u"[681]Условие не выполнено."_s)));
        EXPECT_TRUE(out.has(endLine()));
    }
}

TEST_F(RunConditionsTest, ProcessLoadedOrNot)
{
    const QString executable = probe(u"TbCondProbe"_s);
    const processes::ProgramRun started = processes::runProgram(u'"' + executable + u"\" 60"_s, -1);
    ASSERT_EQ(started.end, processes::ProgramEnd::LeftRunning);
    struct Case {
        const char* name;
        int runningType;
        bool met;
    };
    for (const Case& c : {Case{"must run and runs", 0, true}, Case{"must not run but runs", 1, false}}) {
        SCOPED_TRACE(c.name);
        const test::RunOutcome out =
            run({{u"IsCondApp"_s, true}, {u"App"_s, u"tbcondprobe"_s}, {u"RunningType"_s, c.runningType}});
        EXPECT_EQ(out.status.toInt(), c.met ? 1 : 2);
        EXPECT_TRUE(out.has(test::tr(u"[684]Процесс"_s) + u" \"tbcondprobe\" "_s + test::tr(u"[685]загружен."_s)));
    }
    ::kill(pid_t(started.pid), SIGKILL);
    // The loop waits up to about four seconds for the killed probe to leave the process list, so
    // the next cases see it gone.
    for (int i = 0; i < 200 && processes::isLoaded(u"TbCondProbe"_s); ++i)
        ::usleep(20000);
    for (const Case& c : {Case{"must run but does not", 0, false}, Case{"must not run and does not", 1, true}}) {
        SCOPED_TRACE(c.name);
        const test::RunOutcome out =
            run({{u"IsCondApp"_s, true}, {u"App"_s, u"TbCondProbe"_s}, {u"RunningType"_s, c.runningType}});
        EXPECT_EQ(out.status.toInt(), c.met ? 1 : 2);
        EXPECT_TRUE(out.has(test::tr(u"[686]не загружен."_s)));
    }
}

TEST_F(RunConditionsTest, ProgramsBeforeAndAfter)
{
    const QString before = dir.file(u"before ran"_s);
    const QString after = dir.file(u"after ran"_s);
    const QString missingProgram = dir.file(u"no such program"_s);
    const QString ended = test::tr(u"[672]Работа внешнего приложения завершена."_s);
    struct Case {
        const char* name;
        QString command1;
        int limit1;
        bool breakIfNoStart;
        int limit2;
        int status;
        bool afterRuns;
        int endedLines;
        bool failed;
    };
    // When neither program is waited for, only one ended line appears. When the first program
    // cannot start, the run gets status 2. It goes on to the second program unless
    // BreakIfNoExecute_1 is set, in which case it stops with the no-backup line and no end line.
    const Case cases[] = {
        {"both end", u"touch \""_s + before + u'"', 0, false, 0, 1, true, 2, false},
        {"not waited for", u"touch \""_s + before + u'"', -1, false, -1, 1, true, 1, false},
        {"cannot start, run goes on", u"\""_s + missingProgram + u'"', 0, false, 0, 2, true, 1, false},
        {"cannot start, run stops", u"\""_s + missingProgram + u'"', 0, true, 0, 2, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(before);
        QFile::remove(after);
        const test::RunOutcome out = run({{u"NeedExecute_1"_s, true},
                                          {u"ExecuteCommand_1"_s, c.command1},
                                          {u"LimitExecute_1"_s, c.limit1},
                                          {u"BreakIfNoExecute_1"_s, c.breakIfNoStart},
                                          {u"NeedExecute_2"_s, true},
                                          {u"ExecuteCommand_2"_s, QString(u"touch \""_s + after + u'"')},
                                          {u"LimitExecute_2"_s, c.limit2}});
        EXPECT_EQ(out.status.toInt(), c.status) << out.text().toStdString();
        EXPECT_EQ(out.log.filter(ended).size(), c.endedLines);
        EXPECT_TRUE(out.has(formatText(test::tr(u"[488]Работа внешнего приложения \"%s\""_s), {c.command1})));
        const bool startFailed = c.command1.contains(missingProgram);
        EXPECT_EQ(out.has(formatText(test::tr(u"[670]Запуск внешнего приложения \"%s\" не удался."_s), {c.command1})),
                  startFailed);
        EXPECT_EQ(out.has(notBackedUp()), c.failed);
        EXPECT_EQ(out.has(endLine()), !c.failed);
        // The second program's file is checked only when the run waited for it, since otherwise
        // touch may not have finished yet.
        if (c.limit2 == 0) {
            EXPECT_EQ(QFileInfo::exists(after), c.afterRuns);
        }
        if (!startFailed && c.limit1 == 0) {
            EXPECT_TRUE(QFileInfo::exists(before));
        }
    }
}

TEST_F(RunConditionsTest, ProgramsRunAtNormalPriorityWhateverTheRunsPriority)
{
    // What a new thread gets when it asks for `nice`: lowering a nice value needs a privilege
    // that this user may not have.
    auto reachable = [](int nice) {
        int reached = 0;
        std::thread([&] {
            ::setpriority(PRIO_PROCESS, 0, nice);
            reached = threadNice();
        }).join();
        return reached;
    };
    const int normal = threadNice();
    const QString niceFile = dir.file(u"nice of the program"_s);
    struct Case {
        const char* name;
        QString prior;
        int runNice;
    };
    // Priority 1 runs the steps at nice 19, while 2 and any unknown value act as normal. Priority
    // 3 asks for nice -5, which may be limited by privilege.
    const Case cases[] = {
        {"low", u"1"_s, 19},
        {"normal", u"2"_s, reachable(0)},
        {"high", u"3"_s, reachable(-5)},
        {"unknown", u"7"_s, reachable(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(niceFile);
        priority = c.prior;
        // 100 lies outside every valid nice value, so a scan that never ran cannot pass by
        // accident.
        int runNice = 100;
        RunSteps steps = quietSteps();
        steps.scan = [&](TBSThread&) {
            runNice = threadNice();
            return StepResult::NothingToBackUp;
        };
        const int id = addRunnableTask(u"Приоритет"_s, -1, 1,
                                       {{u"NeedExecute_1"_s, true},
                                        {u"ExecuteCommand_1"_s, QString(u"sh -c \"nice > '"_s + niceFile + u"'\""_s)},
                                        {u"LimitExecute_1"_s, 0}});
        const test::RunOutcome out = runTask(id, taskStartInfo(startTypeByHand, false, u"w"_s), steps);
        EXPECT_EQ(out.status.toInt(), 1) << out.text().toStdString();
        EXPECT_EQ(runNice, c.runNice);
        // The started program writes its own nice value, which must be the test's normal value
        // whatever the run's priority.
        EXPECT_EQ(QString::fromLatin1(test::readAll(niceFile)).trimmed().toInt(), normal);
        EXPECT_EQ(threadNice(), normal); // the thread that started the run
    }
}

TEST_F(RunConditionsTest, PriorityChangedDuringTheRunAppliesAtOnce)
{
    const int normal = threadNice();
    std::atomic<bool> reached{false}, changed{false};
    int before = 100, after = 100;
    RunSteps steps = quietSteps();
    // The scan records its nice value and then blocks until the callback below has changed the
    // priority. This makes the before and after readings straddle the change.
    steps.scan = [&](TBSThread&) {
        before = threadNice();
        reached = true;
        while (!changed)
            QThread::msleep(1);
        after = threadNice();
        return StepResult::NothingToBackUp;
    };
    const int id = addRunnableTask(u"Приоритет"_s);
    // The callback waits for the scan to be reached, sets priority 1 on the running thread, and
    // then releases the scan.
    runTask(id, taskStartInfo(startTypeByHand, false, u"w"_s), steps, [&](TBSThread& thread) {
        while (!reached)
            QThread::msleep(1);
        thread.setPriority(u"1"_s);
        changed = true;
    });
    EXPECT_EQ(before, normal);
    EXPECT_EQ(after, 19);
    EXPECT_EQ(threadNice(), normal);
}

TEST_F(RunConditionsTest, ProgramOutlivingItsLimitIsLeftRunning)
{
    const QString executable = probe(u"TbLongProbe"_s);
    // The probe sleeps 60 seconds against a one-second limit, so the run must stop waiting and
    // continue.
    const test::RunOutcome out = run({{u"NeedExecute_1"_s, true},
                                      {u"ExecuteCommand_1"_s, QString(u'"' + executable + u"\" 60"_s)},
                                      {u"LimitExecute_1"_s, 1}});
    EXPECT_EQ(out.status.toInt(), 1) << out.text().toStdString();
    // Text 1303 is filled with the one-second limit. The run still scans and succeeds, and the
    // probe is still running by its full path afterwards.
    EXPECT_TRUE(out.has(formatText(test::tr(u"[1303]"_s), {u"1"_s}))) << out.text().toStdString();
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(processes::isLoaded(executable, true));
    endProbes(executable);
}

TEST_F(RunConditionsTest, PauseEndsAtOnceWhenCancelled)
{
    const int id = addRunnableTask(u"Пауза"_s, -1, 1,
                                   {{u"NeedExecute_1"_s, true},
                                    {u"ExecuteCommand_1"_s, u"true"_s},
                                    {u"PauseAfterExecute_1"_s, 600}});
    // This is the caption expected while the 600-second pause after the program is under way.
    const QString pausing = formatText(test::tr(u"[750]Пауза %s секунд"_s), {u"600"_s});
    // The callback polls the status caption until the pause shows and then sends cancel. The pause
    // must end at once instead of running its full 600 seconds.
    const test::RunOutcome out = runTask(id, taskStartInfo(4, false, u"w"_s), countingSteps(), [&](TBSThread& thread) {
        while (readStatusLine(statusLine::Caption) != pausing)
            QThread::msleep(5);
        applyRunCommand(&thread, u"cancel"_s);
    });
    // The cancel is recorded in the status line, the log and the run status, and the scan is never
    // reached.
    EXPECT_EQ(out.status.toInt(), logStatus::cancelled);
    EXPECT_EQ(out.block.value(statusLine::Cancelled), u"1");
    EXPECT_TRUE(out.has(u"Command: "_s + test::tr(u"[674]Задание отменено."_s)));
    EXPECT_EQ(scans, 0);
}

} // namespace
} // namespace tb
