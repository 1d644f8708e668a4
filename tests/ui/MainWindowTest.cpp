// The main window as the scheduler's host: the after-task check box over the real blocks, and the
// real scheduler with the real run thread behind the window.
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "schedule/CalcTimeTable.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/ExpiredTaskForm.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSqlQuery>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

TEST(AfterTaskBox, ClickSwitchesTheRunsActionOrTheShutdownAfterAllTasks)
{
    struct Case {
        const char* name;
        bool running;
        QString line15;
        QString globalBefore;
        bool checked;
        bool confirm;
        bool shown;
        bool asked;
        QString command;
        QString globalAfter;
    };
    const QString one = QStringLiteral("1"), zero = QStringLiteral("0");
    const Case cases[] = {
        {"the run's own action switched off", true, QStringLiteral("shutdown=1"), {}, false, true, false, false,
         QStringLiteral("ActionAfterTask=0"), {}},
        {"the run's own action switched on", true, QStringLiteral("sleep=0"), {}, true, true, true, false,
         QStringLiteral("ActionAfterTask=1"), {}},
        {"shutting down after all tasks, confirmed", true, {}, {}, true, true, true, true, {}, one},
        {"shutting down after all tasks, refused", true, {}, {}, true, false, false, true, {}, {}},
        {"shutting down after all tasks, cleared", true, {}, one, false, true, false, false, {}, zero},
        {"without a run the box cannot stay checked", false, {}, {}, true, true, false, false, {}, {}},
        {"without a run clearing drops the shutdown", false, {}, one, false, true, false, false, {}, zero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createSharedBlocks();
        SetStatusLine(statusLine::WholeBlock, statusTemplate(5, QDateTime::currentDateTime()));
        SetStatusLine(statusLine::ActionAfterTask, c.line15);
        if (!c.globalBefore.isEmpty())
            SetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted"), c.globalBefore);
        bool asked = false;
        EXPECT_EQ(afterTaskBoxClicked(c.checked, c.running,
                                      [&] {
                                          asked = true;
                                          return c.confirm;
                                      }),
                  c.shown);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(readCommand(), c.command);
        EXPECT_EQ(GetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted")), c.globalAfter);
        EXPECT_EQ(readStatusLine(statusLine::ActionAfterTask), c.line15); // the run changes it, not the box
        namedBlocks::removeAll();
    }
}

using test::RecordingPower;

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 60000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The program's own scheduler and run steps behind the window: a run missed while the program
// was not running is offered in the missed-runs dialog, runs once the user chooses so, and a
// forwarded "-q" then closes the window at the next idle tick.
TEST(MainWindowScheduler, AMissedRunChosenInTheDialogRunsThenAForwardedQuitCloses)
{
    test::useDictionary(QStringLiteral("en"));
    test::TempDir dir;
    DataModule dm;
    dm.attachDatabase(dir.file(QStringLiteral("TarvelBackup.tid")));
    dm.db().connect();
    for (const QString& sql : schema::createStatements())
        RunSQL(dm.db(), sql);
    createSharedBlocks();

    // Calculated two hours ago for a moment an hour ago: missed.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime moment = now.addSecs(-3600);
    const QString code = QStringLiteral("ScheduleType=1 Day=") + moment.date().toString(QStringLiteral("dd.MM.yyyy")) +
                         QStringLiteral(" Time=") + moment.time().toString(QStringLiteral("HH:mm"));
    int id = 0;
    {
        QSqlQuery q;
        RunSQL(dm.db(),
               QStringLiteral("INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType, IsScheduled, RaspisCode, "
                              "ExpiredAction) VALUES (-1, 1, 'Nightly', 1, 1, 1, ?, 2)"),
               &q, {code});
        id = q.lastInsertId().toInt();
    }
    CalcTimeTableIfNeeded(dm.db(), id, false, now.addSecs(-7200));

    auto power = std::make_unique<RecordingPower>();
    RecordingPower& recorded = *power;
    QStringList offered;
    const test::ModalAnswer<ExpiredTaskForm> user([&](ExpiredTaskForm& form) {
        auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("vtExpired"));
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            offered << tree->topLevelItem(i)->text(0);
        form.findChild<QPushButton*>(QStringLiteral("btnRunAll"))->click();
        form.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });

    auto logRows = [&] {
        QSqlQuery q;
        RunSQL(dm.db(), QStringLiteral("SELECT count(*) FROM Log WHERE task_id=?"), &q, {id});
        return q.next() ? q.value(0).toInt() : -1;
    };
    {
        MainWindow window(dm, std::move(power));
        window.activate(StartFlags{});
        ASSERT_NE(window.scheduler(), nullptr);
        ASSERT_TRUE(waitFor([&] { return logRows() == 1 && !window.scheduler()->isRunInProgress(); }));
        EXPECT_EQ(offered, QStringList{QStringLiteral("Nightly")});
        EXPECT_FALSE(window.cleanedUp()); // idle without "-q": the program stays

        window.handleForwarded(QStringLiteral("-q#"));
        ASSERT_TRUE(waitFor([&] { return window.cleanedUp(); }));
        EXPECT_TRUE(window.scheduler()->quitting());
        EXPECT_FALSE(dm.db().isConnected());
        EXPECT_EQ(namedBlocks::open(blockName::queue), nullptr);
        EXPECT_TRUE(recorded.actions.isEmpty()); // the window owns the power actions
    }
    dm.db().connect();
    EXPECT_EQ(logRows(), 1);
}

} // namespace
} // namespace tb::ui
