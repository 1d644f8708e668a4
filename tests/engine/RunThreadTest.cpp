// Whole runs on the run thread against a real database: the Log row, the status block, commands,
// results read from tags, group runs, orderly ends and the clean-up after a run.
#include "codec/Compress.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "schedule/ScheduleText.h"
#include "codec/TimeTable.h"
#include "store/Database.h"
#include "tests/engine/RunFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QUuid>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

// A manual start without NeedCreateFull, used by most runs below.
const QString byHand = taskStartInfo(startTypeByHand, false, u"Вручную"_s);

// Lets the tests in this file call tr without qualification.
QString tr(const QString& text)
{
    return test::tr(text);
}

// Waits (without a time limit of its own: ctest ends a hung test) until `flag` is set.
void waitFor(const std::atomic<bool>& flag)
{
    // Polls every 2 ms. The flag is set by a step running on the run thread.
    while (!flag)
        QThread::msleep(2);
}

class RunThreadTest : public test::RunFixture {
protected:
    // Steps whose scan adds `lines` (tags included) to the run log.
    static RunSteps stepsAdding(const QMap<QString, QStringList>& linesByTask)
    {
        // The scan looks up its lines by the running task's name. A name missing from the map
        // gives an empty list, so that task adds nothing.
        RunSteps steps = quietSteps();
        steps.scan = [linesByTask](TBSThread& run) {
            for (const QString& line : linesByTask.value(run.taskValue(u"name"_s).toString()))
                run.AddTimedLog(line);
            return StepResult::NothingToBackUp;
        };
        return steps;
    }
    int logRows(int taskId)
    {
        // Counts Log rows by task_id. It also works for a group id, since group runs have their
        // own rows.
        return data.value(u"SELECT count(*) FROM Log WHERE task_id=?"_s, {taskId}).toInt();
    }
};

TEST_F(RunThreadTest, LogRowFollowsTheRunAndHoldsTheWholeLogAtTheEnd)
{
    const int id = addRunnableTask(u"Документы"_s);
    struct Seen {
        QStringList atSavePoint, savedAtSavePoint, midway, savedMidway;
        QStringList block;
    } seen;
    RunSteps steps = quietSteps();
    const QString path = data.path();
    steps.scan = [&](TBSThread& run) {
        // The probe opens its own connection with a unique name, so the Log row is read the way
        // another process would see it, not through the run's connection.
        Database probe(path, u"probe-"_s + QUuid::createUuid().toString(QUuid::Id128));
        probe.connect();
        auto saved = [&] {
            QSqlQuery q;
            // The run keeps the id of its Log row in state().logId.
            RunSQL(probe, u"SELECT log FROM Log WHERE id=?"_s, &q, {run.state().logId});
            // A missing row gives an empty list. The assertion after the run then fails rather
            // than comparing garbage.
            return q.next() ? Decompress(q.value(0).toByteArray()).split(u"\r\n"_s) : QStringList();
        };
        // Fifty lines followed by an explicit SaveLog: right then the row must equal memory
        // exactly.
        for (int i = 0; i < 50; ++i)
            run.AddTimedLog(u"строка "_s + QString::number(i));
        run.SaveLog();
        seen.atSavePoint = run.runLog().lines();
        seen.savedAtSavePoint = saved();
        // Three thousand more lines with no explicit save. The row may lag behind memory, but only
        // as a prefix of it.
        for (int i = 0; i < 3000; ++i)
            run.AddTimedLog(u"ещё "_s + QString::number(i));
        seen.midway = run.runLog().lines();
        seen.savedMidway = saved();
        // The block is read mid-run, while the run still shows the STARTED state.
        seen.block = readStatusLines();
        return StepResult::NothingToBackUp;
    };
    const test::RunOutcome out = runTask(id, byHand, steps);

    EXPECT_EQ(seen.savedAtSavePoint, seen.atSavePoint);
    // Between save points the row holds an earlier state of the log, never a damaged one.
    ASSERT_FALSE(seen.savedMidway.isEmpty());
    EXPECT_EQ(seen.savedMidway, seen.midway.mid(0, seen.savedMidway.size()));
    EXPECT_EQ(out.log, out.memory);
    EXPECT_EQ(out.status.toInt(), 1);

    // The block must hold at least all fixed lines before the log starts, otherwise the indexed
    // checks below would read past its end.
    ASSERT_GE(seen.block.size(), statusLine::FirstLogLine);
    EXPECT_EQ(seen.block[statusLine::TaskId], QString::number(id));
    EXPECT_EQ(seen.block[statusLine::State], u"STARTED");
    EXPECT_EQ(seen.block[statusLine::Suspended], u"0");
    EXPECT_EQ(seen.block[statusLine::LogId], QString::number(out.logId));
    EXPECT_EQ(seen.block[statusLine::Title], formatText(tr(u"[666]"_s), {u"Документы"_s}));
    EXPECT_EQ(seen.block[statusLine::StartWay], u"Вручную");
    EXPECT_EQ(seen.block.mid(statusLine::FirstLogLine), seen.midway);

    EXPECT_EQ(out.block[statusLine::State], u"ENDED");
    EXPECT_EQ(out.block[statusLine::TaskStatus], u"1");
    EXPECT_EQ(out.block.mid(statusLine::FirstLogLine), out.memory);
    EXPECT_EQ(data.value(u"SELECT task_id FROM Log WHERE id=?"_s, {out.logId}).toInt(), id);

    // The header and the end of a successful run without a backup.
    ASSERT_GE(out.log.size(), 8);
    EXPECT_EQ(out.log[0], formatText(tr(u"[666]"_s), {u"Документы"_s}));
    EXPECT_EQ(out.log[1], u"");
    EXPECT_EQ(out.log[2], tr(u"[628]"_s) + u": Вручную"_s);
    EXPECT_TRUE(out.log[4].endsWith(u"<<< "_s + tr(u"[675]"_s)));
    EXPECT_TRUE(out.log.last().endsWith(u"<<< "_s + tr(u"[831]"_s)));
}

TEST_F(RunThreadTest, LinesReachTheRowWhileAStepRunsOrWaits)
{
    // A line written right after a save, followed by a long quiet stretch (one large file being
    // copied), and the main thread's line while the run waits suspended: neither waits for a
    // later line or the end of the step.
    const int id = addRunnableTask(u"Долгий шаг"_s);
    const QString copying = u"Копирование файла \"большой.img\""_s;
    std::atomic<bool> added{false}, seen{false}, suspendable{false}, resumed{false};
    RunSteps steps = quietSteps();
    steps.scan = [&](TBSThread& run) {
        run.SaveLog();
        run.AddTimedLog(copying);
        added = true;
        // The loop only polls the flag. It neither checks for cancel nor adds a line, so the row
        // must get the copying line without the step's help.
        while (!seen) // no cancel check, no line: a copy blocked in a read
            QThread::msleep(5);
        suspendable = true;
        // checkCancel is called in this loop so that the suspend below can take effect. A cancel
        // makes the step fail.
        while (!resumed)
            if (run.checkCancel())
                return StepResult::Failed;
        return StepResult::NothingToBackUp;
    };
    bool copyingSaved = false, suspendSaved = false;
    const test::RunOutcome out = runTask(id, byHand, steps, [&](TBSThread& thread) {
        // Once the line is in memory, the test polls the row through rowHas for up to 20 s.
        waitFor(added);
        copyingSaved = test::eventually([&] { return rowHas(copying); });
        // The scan is released only after the row check, so the line reached the row while the
        // step was still blocked.
        seen = true;
        waitFor(suspendable);
        // The run is suspended inside the scan loop. Its command line must reach the row before
        // the resume.
        applyRunCommand(&thread, u"suspend"_s);
        suspendSaved = test::eventually([&] { return rowHas(u"Command: "_s + tr(u"[478]"_s)); });
        // The flag is set before the resume command, so the scan loop ends as soon as the run goes
        // on.
        resumed = true;
        applyRunCommand(&thread, u"resume"_s);
    });
    EXPECT_TRUE(copyingSaved);
    EXPECT_TRUE(suspendSaved);
    EXPECT_EQ(out.log, out.memory);
    EXPECT_EQ(out.status.toInt(), 1);
}

TEST_F(RunThreadTest, ALineAfterTheLastSaveReachesTheRowBeforeTheEnd)
{
    // The session ends while the run trims old rows: the main thread's line comes after every
    // save of the run's own steps. A cancel after the end adds nothing that no row would hold.
    const int id = addRunnableTask(u"Конец сеанса"_s);
    // A Phrase gives a line in the requested language, so the same command can be written into
    // both logs.
    const Phrase sessionEnds = [](const QString& language) -> QString {
        return u"Command: "_s + trText(u"[462]Получена команда завершения сеанса Windows..."_s, language);
    };
    RunSteps steps = quietSteps();
    // The line is added from a separate std::thread, standing for the main thread, during a late
    // end step and after the run's own saves. The join keeps the step from going on before the
    // line is in.
    steps.deleteOrphanBackups = [&](TBSThread& run, int) {
        std::thread mainThread([&] { run.addLine(sessionEnds); });
        mainThread.join();
    };
    const test::RunOutcome out = runTask(id, byHand, steps, [](TBSThread& thread) {
        // This waits for the end itself, then sends cancel to a thread that has already finished.
        thread.wait();
        applyRunCommand(&thread, u"cancel"_s);
    });
    EXPECT_EQ(out.log, out.memory);
    // The last line of the stored log is the session-end command, so the late cancel left nothing
    // after it.
    EXPECT_TRUE(out.log.last().endsWith(sessionEnds({}))) << out.text().toStdString();
}

TEST_F(RunThreadTest, EnglishLogKeepsTheOrderOfTheUsersLog)
{
    // The run writes its lines both ways the engine does: one call per language (the scan and
    // the transfer), and both at once. The main thread's command lines come first exactly between
    // the two calls of a line, then at any moment while the run writes.
    const int id = addRunnableTask(u"Порядок"_s, -1, 1, {{u"isDetailedReport"_s, true}, {u"DetailedLanguage"_s, 1}});
    // The first 10 lines are written in lockstep with the test thread. The next 1500 race against
    // it.
    constexpr int between = 10;
    constexpr int count = 1500;
    std::atomic<int> halfLines{0}, answered{0};
    std::atomic<bool> done{false};
    auto command = [](int j) -> Phrase {
        return [n = QString::number(j)](const QString& language) -> QString {
            return u"Command: "_s + (language == u"en" ? u"command "_s : u"команда "_s) + n;
        };
    };
    RunSteps steps = quietSteps();
    steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
    steps.scan = [&](TBSThread& run) {
        for (int i = 0; i < between + count; ++i) {
            const QString n = QString::number(i);
            // Line i is written in two calls (user's language, then English) when i is below
            // between or odd. Even lines after that go in one addLine call with a Phrase.
            if (i < between || i % 2) {
                run.AddTimedLog(u"шаг "_s + n);
                if (i < between) {
                    // This tells the test thread that the user's half of line i is written. The
                    // scan then waits until command i is in before writing the English half. For
                    // example, at i=0 the scan writes "шаг 0", the test adds command 0 and sets
                    // answered to 1, and the scan writes "step 0".
                    halfLines = i + 1;
                    while (answered <= i)
                        QThread::yieldCurrentThread();
                }
                run.AddTimedLogEn(u"step "_s + n);
            } else {
                run.addLine([n](const QString& language) -> QString {
                    return (language == u"en" ? u"step "_s : u"шаг "_s) + n;
                });
            }
        }
        done = true;
        return StepResult::NothingToBackUp;
    };
    const test::RunOutcome out = runTask(id, byHand, steps, [&](TBSThread& thread) {
        // For each j it waits until half of line j is written, adds command j, then releases the
        // scan.
        for (int j = 0; j < between; ++j) {
            while (halfLines <= j)
                QThread::yieldCurrentThread();
            thread.addLine(command(j));
            answered = j + 1;
        }
        // After the lockstep part, commands are added as fast as possible until the scan signals
        // that it is done.
        for (int j = between; !done; ++j)
            thread.addLine(command(j));
    });
    // The same sequence of step and command numbers in both logs.
    auto sequence = [](const QStringList& lines) {
        static const QRegularExpression numbered(u"  (шаг|step|Command: команда|Command: command) (\\d+)$"_s);
        QStringList order;
        for (const QString& line : lines) {
            const QRegularExpressionMatch m = numbered.match(line);
            if (m.hasMatch())
                order << (m.captured(1).startsWith(u"Command") ? u"c"_s : u"s"_s) + m.captured(2);
        }
        return order;
    };
    const QStringList users = sequence(out.memory);
    const QStringList english = sequence(out.english);
    // More than between + count tokens, because command lines are counted too.
    ASSERT_GT(users.size(), between + count);
    EXPECT_EQ(users.size(), english.size());
    qsizetype same = 0;
    // The length of the common start, reported in the failure message so that it shows where the
    // logs first differ.
    while (same < std::min(users.size(), english.size()) && users[same] == english[same])
        ++same;
    EXPECT_EQ(same, users.size()) << "the logs part at line " << same;
}

TEST_F(RunThreadTest, CancelDuringTheEndStepsComesTooLate)
{
    // The run's end steps have begun (its notification is being sent) when the cancel arrives:
    // the task row says success, and so must the group and the rest of the run.
    const int group = data.addGroup(u"Поздно"_s, 1);
    const int task = addRunnableTask(u"t"_s, group, 1);
    bool orphansRemoved = false;
    RunSteps steps = quietSteps();
    // The cancel is sent from another thread while the notification is going on, after the task's
    // result has been settled.
    steps.notifyTask = [](TBSThread& run, const NotifyOutcome&) {
        std::thread mainThread([&] { applyRunCommand(&run, u"cancel"_s); });
        mainThread.join();
    };
    steps.deleteOrphanBackups = [&](TBSThread&, int) { orphansRemoved = true; };
    // A group run of this one task: StartType 4, last_sort 1, and the task as both first and last.
    const test::RunOutcome out = runTask(task, groupStartInfo(4, group, 1, task, task, false, u"w"_s), steps);
    EXPECT_EQ(out.status.toInt(), 1);
    // An empty Cancelled line shows the cancel was not taken.
    EXPECT_EQ(out.block[statusLine::Cancelled], u"");
    const int groupLogId = data.value(u"SELECT id FROM Log WHERE task_id=?"_s, {group}).toInt();
    EXPECT_EQ(data.value(u"SELECT status FROM Log WHERE id=?"_s, {groupLogId}).toInt(), 1);
    EXPECT_EQ(out.block[statusLine::GroupStatus], u"1");
    const QStringList groupLog = logLines(groupLogId);
    // The group log has no [674] entry, which is the line a taken cancel writes in the other
    // tests.
    EXPECT_FALSE(groupLog.join(u'\n').contains(tr(u"[674]"_s)));
    EXPECT_EQ(groupLog.filter(tr(u"[716]"_s) + u": OK"_s).size(), 1);
    // End steps after the notification still ran despite the cancel.
    EXPECT_TRUE(orphansRemoved);
}

TEST_F(RunThreadTest, CancelWhileConnectingIsKept)
{
    // The database file appears only after the cancel: the run is still connecting.
    const int id = addRunnableTask(u"Подключение"_s);
    // Nothing exists at this path yet, so the thread cannot connect until the link below is made.
    const QString later = dir.file(u"later.tid"_s);
    TBSThread thread(quietSteps(), later);
    thread.setTaskId(id);
    thread.setStartInfo(byHand);
    thread.start();
    // Waits until the status block shows STARTED before sending the cancel.
    ASSERT_TRUE(test::eventually([] { return readStatusLine(statusLine::State) == stateStarted; }));
    applyRunCommand(&thread, u"cancel"_s);
    // The real database appears at the path only after the cancel, so the run connects with a
    // cancel already pending.
    ASSERT_TRUE(QFile::link(data.path(), later));
    thread.wait();
    const QStringList memory = thread.runLog().lines();
    const QStringList block = readStatusLines();
    // The row is found through the LogId line of the status block, since no RunOutcome is built
    // for this hand-made thread.
    const QStringList log = logLines(block.value(statusLine::LogId).toInt());
    EXPECT_EQ(log, memory);
    // The cancel's two command lines, [8] and [674], are each written once, even though the cancel
    // came before the connection.
    EXPECT_EQ(log.filter(u"Command: "_s + tr(u"[8]"_s)).size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(log.filter(u"Command: "_s + tr(u"[674]"_s)).size(), 1);
    EXPECT_EQ(block.value(statusLine::Cancelled), u"1");
    EXPECT_EQ(block.mid(statusLine::FirstLogLine), memory);
}

TEST_F(RunThreadTest, LogRetentionOutsideItsRangeKeepsTheDefault)
{
    struct Case {
        const char* name;
        int days;
        QList<int> keptAges; // of the earlier runs, in days
    };
    // In range (1 to 1000) the setting decides which rows are kept. Zero, negative values, 1001
    // and the lowest int all behave like the 60-day default.
    const Case cases[] = {
        {"one day", 1, {}},
        {"sixty days", 60, {2, 59}},
        {"a thousand days", 1000, {2, 59, 61, 999}},
        {"zero", 0, {2, 59}},
        {"negative", -5, {2, 59}},
        {"beyond a thousand", 1001, {2, 59}},
        {"the lowest number", std::numeric_limits<int>::min(), {2, 59}},
    };
    int sort = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new task per case, so earlier cases' rows do not enter the count.
        const int id = addRunnableTask(u"Хранение"_s, -1, ++sort);
        const QDateTime now = QDateTime::currentDateTime();
        // Each earlier row is N days plus 60 seconds old, so a row is plainly past its day count.
        // A 59-day row, for example, is kept with 60 days of retention.
        for (int age : {2, 59, 61, 999, 1001})
            RunSQL(data.db(), u"INSERT INTO Log (task_id, task_start, status) VALUES (?, ?, 1)"_s, nullptr,
                   {id, now.addDays(-age).addSecs(-60)});
        // runTask hands this setting to the next thread.
        logRetentionDays = c.days;
        const test::RunOutcome out = runTask(id);
        // The run's own new row always survives the trimming.
        EXPECT_EQ(data.value(u"SELECT count(*) FROM Log WHERE id=?"_s, {out.logId}).toInt(), 1);
        EXPECT_EQ(out.status.toInt(), 1);
        QList<int> kept;
        QSqlQuery q;
        RunSQL(data.db(), u"SELECT task_start FROM Log WHERE task_id=? AND id<>? ORDER BY task_start DESC"_s, &q,
               {id, out.logId});
        while (q.next())
            kept << qRound(double(q.value(0).toDateTime().secsTo(now)) / 86400);
        EXPECT_EQ(kept, c.keptAges);
    }
}

TEST_F(RunThreadTest, CancelWhileSuspendedResumesAndEndsCancelled)
{
    const int id = addRunnableTask(u"Отмена"_s, -1, 1, {{u"ActionAfterTask"_s, u"shutdown"_s}});
    std::atomic<bool> reached{false};
    QString actionWhileSuspended;
    RunSteps steps = quietSteps();
    // This step puts "shutdown=1" into the ActionAfterTask line of the status block.
    steps.setActionAfterTask = [](TBSThread&) { SetStatusLine(statusLine::ActionAfterTask, u"shutdown=1"_s); };
    steps.scan = [&](TBSThread& run) {
        reached = true;
        // The step ends only when checkCancel reports a cancel, and returns Done even then.
        while (!run.checkCancel())
            QThread::msleep(1);
        return StepResult::Done;
    };
    const test::RunOutcome out = runTask(id, byHand, steps, [&](TBSThread& thread) {
        waitFor(reached);
        applyRunCommand(&thread, u"suspend"_s);
        // A second suspend while already suspended writes nothing more: one [478] line is
        // expected.
        applyRunCommand(&thread, u"suspend"_s);
        EXPECT_TRUE(thread.isSuspended());
        EXPECT_EQ(readStatusLine(statusLine::Suspended), u"1");
        // The command is applied even while the run is suspended, and turns the block line into
        // "shutdown=0".
        applyRunCommand(&thread, u"ActionAfterTask=0"_s);
        actionWhileSuspended = readStatusLine(statusLine::ActionAfterTask);
        // The cancel ends the suspension, and the run finishes cancelled: no [831] end line and no
        // [638] error.
        applyRunCommand(&thread, u"cancel"_s);
    });
    EXPECT_EQ(actionWhileSuspended, u"shutdown=0");
    EXPECT_EQ(out.status.toInt(), logStatus::cancelled);
    EXPECT_EQ(out.block[statusLine::Cancelled], u"1");
    EXPECT_EQ(out.block[statusLine::Suspended], u"0");
    // The ActionAfterTask line is cleared at the end, and TaskStatus stays empty for a cancelled
    // run.
    EXPECT_EQ(out.block[statusLine::ActionAfterTask], u"");
    EXPECT_EQ(out.block[statusLine::TaskStatus], u"");
    EXPECT_EQ(out.block[statusLine::State], u"ENDED");
    EXPECT_EQ(out.log.filter(u"Command: "_s + tr(u"[478]"_s)).size(), 1);
    EXPECT_EQ(out.log.filter(u"Command: "_s + tr(u"[8]"_s)).size(), 1);
    EXPECT_TRUE(out.has(u"Command: "_s + tr(u"[674]"_s)));
    EXPECT_FALSE(out.has(tr(u"[831]"_s)));
    EXPECT_FALSE(out.has(tr(u"[638]"_s)));
}

TEST_F(RunThreadTest, SuspendAndResumeGoOnWhereTheRunStopped)
{
    const int id = addRunnableTask(u"Пауза"_s);
    std::atomic<bool> reached{false}, resumed{false};
    RunSteps steps = quietSteps();
    steps.scan = [&](TBSThread& run) {
        reached = true;
        while (!resumed)
            if (run.checkCancel())
                return StepResult::Failed;
        return StepResult::NothingToBackUp;
    };
    const test::RunOutcome out = runTask(id, byHand, steps, [&](TBSThread& thread) {
        waitFor(reached);
        // A resume while the run is not suspended is ignored, so only one [479] line is written.
        applyRunCommand(&thread, u"resume"_s); // running: nothing happens
        applyRunCommand(&thread, u"suspend"_s);
        resumed = true;
        applyRunCommand(&thread, u"resume"_s);
        // A second resume after the run went on also writes nothing.
        applyRunCommand(&thread, u"resume"_s);
    });
    EXPECT_EQ(out.status.toInt(), 1);
    EXPECT_EQ(out.log.filter(tr(u"[478]"_s)).size(), 1);
    EXPECT_EQ(out.log.filter(tr(u"[479]"_s)).size(), 1);
    EXPECT_EQ(out.block[statusLine::Suspended], u"0");
    EXPECT_TRUE(out.has(u"<<< "_s + tr(u"[831]"_s)));
}

TEST_F(RunThreadTest, ResultIsReadFromTheTagsOnly)
{
    struct Case {
        const char* name;
        QString taskName;
        QStringList lines;
        int status;
    };
    // Log.status is 1 with no tags, 3 with warnings only, and 2 with any error. Only a tag at the
    // start of a line counts.
    const Case cases[] = {
        {"nothing to report", u"a"_s, {}, 1},
        {"warnings only", u"b"_s, {u"Warning: файл занят"_s, u"Warning: ещё один"_s}, 3},
        {"one error among warnings", u"c"_s, {u"Warning: x"_s, u"Error: y"_s, u"Warning: z"_s}, 2},
        {"Error: inside a file name", u"d"_s, {u"Файл \"Error: x.txt\" пропущен."_s, u"Результат: Errors"_s}, 1},
        {"Error: in the task name", u"Error: отчёт Warning: x"_s, {}, 1},
        {"tag later in the line", u"e"_s, {u"Копирование Error: нет"_s}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = addRunnableTask(c.taskName);
        const test::RunOutcome out = runTask(id, byHand, stepsAdding({{c.taskName, c.lines}}));
        EXPECT_EQ(out.status.toInt(), c.status);
        EXPECT_EQ(out.block[statusLine::TaskStatus], QString::number(c.status));
    }
}

TEST_F(RunThreadTest, FailuresEndInOrder)
{
    struct Case {
        const char* name;
        QVariantMap columns;
        QString startInfo;
        std::function<void(RunSteps&)> change;
        QString expectedLine;
        bool backupMissingLine;
    };
    // Every case ends with status 2. Each also writes the [638] error line and leaves out the
    // [831] end marker, as backupMissingLine says.
    const Case cases[] = {
        {"a step throws", {}, byHand,
         [](RunSteps& s) { s.scan = [](TBSThread&) -> StepResult { throw std::runtime_error("диск отвалился"); }; },
         u"Error: диск отвалился"_s, true},
        {"a step fails without saying why", {}, byHand,
         [](RunSteps& s) { s.scan = [](TBSThread&) { return StepResult::Failed; }; }, {}, true},
        {"malformed start info", {}, u"[StartType=x]"_s, [](RunSteps&) {}, u"Error: Parse_StartInfo"_s, true},
        {"no source list", {{u"SourceData"_s, u""_s}}, byHand, [](RunSteps&) {},
         u"Error: "_s + tr(u"[118]"_s), true},
        {"later steps not available", {}, byHand, [](RunSteps& s) { s = RunSteps(); },
         u"Error: "_s + formatText(tr(u"[1302]"_s), {tr(u"[1305]"_s)}), true},
        {"group missing", {}, groupStartInfo(4, 9999, 1, 1, 1, false, u"w"_s), [](RunSteps&) {},
         u"Error: "_s + formatText(tr(u"[1301]"_s), {u"9999"_s}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = addRunnableTask(u"Сбой"_s, -1, 1, c.columns);
        RunSteps steps = quietSteps();
        // Each case changes its own copy of the quiet steps.
        c.change(steps);
        const test::RunOutcome out = runTask(id, c.startInfo, steps);
        EXPECT_EQ(out.block[statusLine::State], u"ENDED");
        EXPECT_EQ(out.status.toInt(), 2) << out.text().toStdString();
        EXPECT_EQ(out.block[statusLine::TaskStatus], u"2");
        // A case without an expected line (the silent failure) is checked only by status and the
        // end lines.
        if (!c.expectedLine.isEmpty()) {
            EXPECT_TRUE(out.has(c.expectedLine)) << out.text().toStdString();
        }
        EXPECT_EQ(out.has(u"Error: "_s + tr(u"[638]"_s)), c.backupMissingLine);
        EXPECT_EQ(out.has(u"<<< "_s + tr(u"[831]"_s)), !c.backupMissingLine);
    }
}

// Notifications come after the run's result is fixed: one that is missing or fails adds its
// "Error: " line, only when it is due for that result, and leaves the result as it was.
TEST_F(RunThreadTest, NotificationsDoNotChangeTheResult)
{
    // The error line written when the notifier is missing.
    const QString missing = u"Error: "_s + formatText(tr(u"[1302]"_s), {tr(u"[1310]"_s)});
    struct Case {
        const char* name;
        QVariantMap columns;
        std::function<void(RunSteps&)> change;
        QString line;
        bool written;
    };
    // With a notifier missing, the error line depends on whether the notification is due for this
    // result. A notifier that throws writes its own message. In every case the status stays 1.
    const Case cases[] = {
        {"missing and due", {{u"EmailNotifyType"_s, 1}, {u"isDetailedReport"_s, true}}, [](RunSteps& s) { s.notifyTask = {}; },
         missing, true},
        {"missing, due only with errors", {{u"EmailNotifyType"_s, 2}, {u"isDetailedReport"_s, true}, {u"ScreenNotifyType"_s, 3}},
         [](RunSteps& s) { s.notifyTask = {}; }, missing, false},
        {"throws", {},
         [](RunSteps& s) {
             s.notifyTask = [](TBSThread&, const NotifyOutcome&) { throw std::runtime_error("почта недоступна"); };
         },
         u"Error: почта недоступна"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = addRunnableTask(u"Отчёт"_s, -1, 1, c.columns);
        RunSteps steps = quietSteps();
        c.change(steps);
        const test::RunOutcome out = runTask(id, byHand, steps);
        EXPECT_EQ(out.has(c.line), c.written) << out.text().toStdString();
        EXPECT_EQ(out.status.toInt(), 1);
        EXPECT_EQ(out.block[statusLine::TaskStatus], u"1");
    }
}

TEST_F(RunThreadTest, MissingDatabaseEndsWithAnError)
{
    // The path names a file that does not exist, and the fixture database is not used at all.
    TBSThread thread(quietSteps(), dir.file(u"absent.tid"_s));
    thread.setTaskId(5);
    thread.setStartInfo(byHand);
    thread.start();
    thread.wait();
    const QStringList block = readStatusLines();
    EXPECT_EQ(block.value(statusLine::State), u"ENDED");
    EXPECT_EQ(block.value(statusLine::TaskStatus), u"2");
    // The connection error still reaches the log lines in the status block, since no Log row can
    // be written.
    EXPECT_TRUE(block.mid(statusLine::FirstLogLine).join(u'\n').contains(u"Error: BSThread.Execute: Error connecting "_s));
    // The failed connection must not create the database file.
    EXPECT_FALSE(QFileInfo::exists(dir.file(u"absent.tid"_s)));
}

TEST_F(RunThreadTest, GroupOfOneTask)
{
    const int group = data.addGroup(u"Одна"_s, 1);
    const int task = addRunnableTask(u"Единственное"_s, group, 1);
    // The group is queued, and the run uses the start info of the request that was queued.
    ASSERT_EQ(AddToQueue(data.db(), 0, group, u"Вручную"_s, false, 4, QueueKind::Group, {}), 1);
    const TMassQueue queue = ReadQueue();
    const test::RunOutcome out = runTask(task, queue[0].startInfo, quietSteps());

    EXPECT_EQ(out.status.toInt(), 1);
    // [737] names the group and the task's place in it: 1 of 1.
    EXPECT_TRUE(out.has(formatText(tr(u"[737]"_s), {u"Одна"_s, u"1"_s, u"1"_s})));
    ASSERT_EQ(logRows(group), 1);
    const int groupLogId = data.value(u"SELECT id FROM Log WHERE task_id=?"_s, {group}).toInt();
    EXPECT_EQ(data.value(u"SELECT status FROM Log WHERE id=?"_s, {groupLogId}).toInt(), 1);
    EXPECT_EQ(out.block[statusLine::GroupId], QString::number(group));
    EXPECT_EQ(out.block[statusLine::GroupLogId], QString::number(groupLogId));
    EXPECT_EQ(out.block[statusLine::GroupStatus], u"1");

    const QStringList groupLog = logLines(groupLogId);
    // The GroupLogBase64 line carries the group log as base64 of its UTF-8 text, joined by CR LF
    // like the stored column.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(out.block[statusLine::GroupLogBase64].toLatin1())),
              groupLog.join(u"\r\n"_s));
    ASSERT_GE(groupLog.size(), 8);
    EXPECT_EQ(groupLog[0], formatText(tr(u"[117]"_s), {u"Одна"_s}));
    EXPECT_TRUE(groupLog[2].endsWith(formatText(tr(u"[666]"_s), {u"Единственное"_s})));
    EXPECT_TRUE(groupLog[3].contains(tr(u"[831]"_s) + u' ' + tr(u"[132]"_s) + u": "_s));
    EXPECT_TRUE(groupLog[3].endsWith(tr(u"[716]"_s) + u": OK"_s));
    EXPECT_TRUE(groupLog.contains(formatText(tr(u"[741]"_s), {u"Одна"_s})));
    EXPECT_TRUE(groupLog.contains(tr(u"[529]"_s)));
}

TEST_F(RunThreadTest, GroupOfThreeTasksRunsOneAfterAnother)
{
    struct Case {
        const char* name;
        QMap<QString, QStringList> lines;
        QStringList words;
        int groupStatus;
    };
    const Case cases[] = {
        {"all fine", {}, {u"OK"_s, u"OK"_s, u"OK"_s}, 1},
        // Warnings of any task count, not only those of the last one.
        {"warnings in the middle", {{u"t2"_s, {u"Warning: w"_s}}}, {u"OK"_s, u"Warnings"_s, u"OK"_s}, 3},
        {"errors first", {{u"t1"_s, {u"Error: e"_s}}, {u"t3"_s, {u"Warning: w"_s}}},
         {u"Errors"_s, u"OK"_s, u"Warnings"_s}, 2},
    };
    int sortBase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int group = data.addGroup(u"Тройка"_s, ++sortBase);
        const QList<int> tasks{addRunnableTask(u"t1"_s, group, 1), addRunnableTask(u"t2"_s, group, 2),
                               addRunnableTask(u"t3"_s, group, 3)};
        // The queue is emptied first, because the previous case's tasks are still queued and would
        // block these requests.
        ClearQueue();
        ASSERT_EQ(AddToQueue(data.db(), 0, group, u"w"_s, false, 4, QueueKind::Group, {}), 3);
        for (const TQueueBuffer& request : ReadQueue()) {
            // Each queued request is run in turn with its own start info, as the engine would take
            // them one after another.
            const test::RunOutcome out = runTask(request.taskId, request.startInfo, stepsAdding(c.lines));
            // The position comes from the task's index plus one, so t2 shows as "2" of "3".
            EXPECT_TRUE(out.has(formatText(tr(u"[737]"_s),
                                           {u"Тройка"_s, QString::number(tasks.indexOf(request.taskId) + 1), u"3"_s})));
        }
        ASSERT_EQ(logRows(group), 1);
        const int groupLogId = data.value(u"SELECT id FROM Log WHERE task_id=?"_s, {group}).toInt();
        EXPECT_EQ(data.value(u"SELECT status FROM Log WHERE id=?"_s, {groupLogId}).toInt(), c.groupStatus);
        // One result line per task, in run order, so results[i] matches words[i].
        const QStringList results = logLines(groupLogId).filter(tr(u"[716]"_s) + u": "_s);
        ASSERT_EQ(results.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(results[i].endsWith(u": "_s + c.words[i])) << results[i].toStdString();
        // After the last run the status block holds the group's overall status.
        EXPECT_EQ(readStatusLine(statusLine::GroupStatus), QString::number(c.groupStatus));
    }
}

TEST_F(RunThreadTest, GroupStateIsTakenUpOnlyByTheSameGroupRun)
{
    const int group = data.addGroup(u"Правка"_s, 1);
    const int t1 = addRunnableTask(u"t1"_s, group, 1);
    const int t2 = addRunnableTask(u"t2"_s, group, 2);
    const int t3 = addRunnableTask(u"t3"_s, group, 3);
    // t1 and t2 share first_task t1, so they are parts of the same group run and one group row.
    runTask(t1, groupStartInfo(4, group, 3, t1, t3, false, u"w"_s));
    runTask(t2, groupStartInfo(4, group, 3, t1, t3, false, u"w"_s));
    EXPECT_EQ(logRows(group), 1);
    // The queue was edited: the last request now belongs to a group run that began with t2.
    runTask(t3, groupStartInfo(4, group, 3, t2, t3, false, u"w"_s));
    ASSERT_EQ(logRows(group), 2);
    QSqlQuery q;
    RunSQL(data.db(), u"SELECT id, status FROM Log WHERE task_id=? ORDER BY id"_s, &q, {group});
    ASSERT_TRUE(q.next());
    // The first row keeps status 0, because t3's differing first_task started a new group row
    // instead of ending this one.
    EXPECT_EQ(q.value(1).toInt(), 0); // the abandoned group run never ended
    ASSERT_TRUE(q.next());
    const QStringList fresh = logLines(q.value(0).toInt());
    EXPECT_EQ(fresh.value(0), formatText(tr(u"[117]"_s), {u"Правка"_s}));
    EXPECT_EQ(fresh.filter(tr(u"[716]"_s)).size(), 1);
    // The new group row records only t3's result, and ends with status 1.
    EXPECT_EQ(q.value(1).toInt(), 1);
}

TEST_F(RunThreadTest, CancelledLastTaskStillEndsTheGroup)
{
    const int group = data.addGroup(u"Отмена"_s, 1, {{u"isShortReport"_s, true}, {u"ShortLanguage"_s, 1}});
    const int t1 = addRunnableTask(u"t1"_s, group, 1);
    const int t2 = addRunnableTask(u"t2"_s, group, 2);
    // t1 finishes normally first, so the short report has its result.
    runTask(t1, groupStartInfo(4, group, 2, t1, t2, false, u"w"_s));
    std::atomic<bool> reached{false};
    QString shortReport;
    RunSteps steps = quietSteps();
    steps.scan = [&](TBSThread& run) {
        reached = true;
        while (!run.checkCancel())
            QThread::msleep(1);
        return StepResult::Done;
    };
    // The group notification sees the cancel and records the group's short report at that point.
    steps.notifyGroup = [&](TBSThread& run, const NotifyOutcome& outcome) {
        EXPECT_TRUE(outcome.cancelled);
        shortReport = run.groupShortReport();
    };
    const test::RunOutcome out =
        runTask(t2, groupStartInfo(4, group, 2, t1, t2, false, u"w"_s), steps, [&](TBSThread& thread) {
            waitFor(reached);
            // This cancels directly through the thread, not through a command.
            thread.cancel();
        });
    EXPECT_EQ(out.status.toInt(), logStatus::cancelled);
    ASSERT_EQ(logRows(group), 1);
    const int groupLogId = data.value(u"SELECT id FROM Log WHERE task_id=?"_s, {group}).toInt();
    EXPECT_EQ(data.value(u"SELECT status FROM Log WHERE id=?"_s, {groupLogId}).toInt(), logStatus::cancelled);
    const QStringList groupLog = logLines(groupLogId);
    EXPECT_TRUE(groupLog.join(u'\n').contains(tr(u"[674]"_s)));
    EXPECT_TRUE(groupLog.contains(formatText(tr(u"[741]"_s), {u"Отмена"_s})));
    EXPECT_EQ(shortReport, u"t1=OK, t2=Cancelled");
    // A cancelled group leaves GroupStatus empty.
    EXPECT_EQ(out.block[statusLine::GroupStatus], u"");
}

TEST_F(RunThreadTest, CleanUpAfterTheRun)
{
    struct Case {
        const char* name;
        bool shuttingDown;
    };
    for (const Case& c : {Case{"normal end", false}, Case{"while the system shuts down", true}}) {
        SCOPED_TRACE(c.name);
        // The global flag switches clean-up off while the system shuts down. It is reset after the
        // loop.
        SetGlobalValue(u"isShuttingDown"_s, c.shuttingDown ? u"1"_s : u"0"_s);
        const QDateTime now = QDateTime::currentDateTime();
        TMassTimeTable table;
        // Five timed schedule entries, four of them in the past. A normal run is expected to keep
        // three, the oldest of them 5 days back.
        for (int days : {-10, -6, -5, -1, 2}) {
            TTimeTable entry;
            entry.dt = now.addDays(days);
            entry.weekday = entry.dt.date().dayOfWeek();
            entry.isTimed = true;
            entry.evType = 2;
            table.push_back(entry);
        }
        const int id = addRunnableTask(u"Уборка"_s, -1, 1, {{u"IsScheduled"_s, true}, {u"TimeTable"_s, TimeTableColumn(table)}});
        const int other = addRunnableTask(u"Чужое"_s);
        QSqlQuery q;
        // This task's rows are 61, 60 and 59 days old (plus 60 s), and the other task has one
        // 90-day row. A normal run keeps only the 59-day row and its own new one.
        for (const auto& [task, days] : {std::pair{id, -61}, std::pair{id, -60}, std::pair{id, -59}, std::pair{other, -90}})
            RunSQL(data.db(), u"INSERT INTO Log (task_id, task_start, status) VALUES (?, ?, 1)"_s, nullptr,
                   {task, now.addDays(days).addSecs(-60)});
        const QString tempFolder = dir.file(u"temp-"_s + QString::number(c.shuttingDown));
        QDir().mkpath(tempFolder + u"/inner"_s);
        test::TempDir extra;
        const QString tempFile = extra.write(u"part.zip"_s, "zip");
        RunSteps steps = quietSteps();
        steps.scan = [&](TBSThread& run) {
            // The folder is listed with "1|" and the files with "2|". One listed file was never
            // made, and the run must still succeed.
            run.state().tempItems << u"1|"_s + tempFolder << u"2|"_s + tempFile << u"2|"_s + dir.file(u"never made"_s);
            return StepResult::NothingToBackUp;
        };
        const test::RunOutcome out = runTask(id, byHand, steps);

        EXPECT_EQ(out.status.toInt(), 1) << out.text().toStdString();
        // While shutting down, the temporary items stay and the [360] line is not written.
        EXPECT_EQ(QFileInfo::exists(tempFolder), c.shuttingDown);
        EXPECT_EQ(QFileInfo::exists(tempFile), c.shuttingDown);
        EXPECT_EQ(out.has(tr(u"[360]"_s)), !c.shuttingDown);
        // 60 days of runs are kept, older ones go; other tasks' rows stay.
        EXPECT_EQ(logRows(id), c.shuttingDown ? 4 : 2);
        EXPECT_EQ(logRows(other), 1);
        const TMassTimeTable kept =
            ParseTimeTable(data.value(u"SELECT TimeTable FROM Tasks WHERE id=?"_s, {id}).toByteArray());
        EXPECT_EQ(kept.size(), c.shuttingDown ? 5 : 3);
        if (!c.shuttingDown) {
            EXPECT_EQ(kept.first().dt.date(), now.addDays(-5).date());
        }
    }
    // Later tests would otherwise run with clean-up switched off.
    SetGlobalValue(u"isShuttingDown"_s, u"0"_s);
}

TEST_F(RunThreadTest, EnglishLogIsKeptForEnglishDetailedReports)
{
    const int id = addRunnableTask(u"Report"_s, -1, 1, {{u"isDetailedReport"_s, true}, {u"DetailedLanguage"_s, 1}});
    RunSteps steps = stepsAdding({{u"Report"_s, {u"Warning: w"_s}}});
    // A no-op notifier, so that the due detailed report does not add a missing-notifier error.
    steps.notifyTask = [](TBSThread&, const NotifyOutcome&) {};
    const test::RunOutcome out = runTask(id, byHand, steps);
    ASSERT_GE(out.english.size(), 5);
    EXPECT_EQ(out.english[0], u"Running task \"Report\"");
    EXPECT_TRUE(out.english.join(u'\n').contains(u"<<< Task run started."_s));
    EXPECT_TRUE(out.english.last().endsWith(u"<<< Task run finished."_s));
    // The warning gives status 3, which shows the English log is kept alongside the normal result.
    EXPECT_EQ(out.status.toInt(), 3);
}

} // namespace
} // namespace tb
