// The main window as the scheduler's host: the after-task check box over the real blocks, and the
// real scheduler with the real run thread behind the window.
#include "base/AppInfo.h"
#include "codec/Scramble.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "schedule/CalcTimeTable.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "store/Settings.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/StartedWindow.h"
#include "ui/Dialogs.h"
#include "ui/ExpiredTaskForm.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSet>
#include <QPushButton>
#include <QSqlQuery>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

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

using test::waitFor;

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
        window.showInitially(); // the start-up is over: forwarded texts apply at once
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

// A start-up of the real sequence with the user's folders in a temporary place.
class StartedWindowTest : public test::StartedWindowFixture {
protected:
    // A working database in the data folder whose start password is `password`.
    bool useDatabaseWithPassword(const QString& password)
    {
        if (!useModelDatabase())
            return false;
        dm.settings().write(QStringLiteral("p"), scramblePassword(password));
        return true;
    }
};

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// On a compaction day the database is compacted when the program quits, but never while the
// session ends: neither when the session's end closes the program at once nor when the program
// closes after running the tasks due at the session's end.
TEST_F(StartedWindowTest, CompactionAtExitNeverWhileTheSessionEnds)
{
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> close;
        bool compacted;
    };
    const Case cases[] = {
        {"quit when idle", [](MainWindow& w) { w.handleForwarded(QStringLiteral("-q#")); }, true},
        {"closed after the tasks due at the session's end",
         [](MainWindow&) {
             SetGlobalValue(QStringLiteral("isShuttingDown"), QStringLiteral("1"));
             SetGlobalValue(QStringLiteral("ShutdownAfterAllTasksExecuted"), QStringLiteral("1"));
         },
         false},
        {"the session's end with nothing to run", [](MainWindow& w) { w.cleanUpForSessionEnd(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString database = dataFolder() + QLatin1String(databaseFileName);
        ino_t before = 0;
        {
            MainWindow window(dm, std::make_unique<RecordingPower>(), [] { return QDate(2030, 5, 25); });
            ASSERT_TRUE(window.startUp(StartFlags{}));
            window.showInitially();
            before = inodeOf(database);
            c.close(window);
            ASSERT_TRUE(waitFor([&] { return window.cleanedUp(); }));
        }
        // Compaction writes a new file and renames it over the database.
        EXPECT_EQ(inodeOf(database) != before, c.compacted);
        namedBlocks::removeAll();
    }
}

// Whichever way the window is first shown, the start password comes first (a start hidden in the
// tray has not asked it yet); refused, the window stays hidden.
TEST_F(StartedWindowTest, FirstShowingAsksTheStartPassword)
{
    ASSERT_TRUE(useDatabaseWithPassword(QStringLiteral("s3cret")));
    struct Case {
        const char* name;
        void (MainWindow::*show)();
        bool given;
    };
    const Case cases[] = {
        {"shown at the start, refused", &MainWindow::showInitially, false},
        {"shown at the start, given", &MainWindow::showInitially, true},
        {"opened from the tray, refused", &MainWindow::showFromTray, false},
        {"opened from the tray, given", &MainWindow::showFromTray, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window(dm, std::make_unique<RecordingPower>());
        const test::ModalAnswer<LoginForm> user([&](LoginForm& login) {
            if (!c.given) {
                login.reject();
                return;
            }
            login.findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QStringLiteral("s3cret"));
            login.accept();
        });
        (window.*c.show)();
        EXPECT_TRUE(user.done());
        EXPECT_EQ(window.isVisible(), c.given);
    }
}

// Second starts while the start-up waits for the start password: a plain one opens no second
// login window, and "-q" and "-minimize" take effect once the start-up is over instead of being
// dropped or undone by it.
TEST_F(StartedWindowTest, ForwardedWhileTheStartPasswordIsAskedWaitForTheStartUp)
{
    ASSERT_TRUE(useDatabaseWithPassword(QStringLiteral("s3cret")));

    MainWindow window(dm, std::make_unique<RecordingPower>());
    int logins = 0;
    QSet<QWidget*> seen;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* login = qobject_cast<LoginForm*>(QApplication::activeModalWidget());
        if (!login || seen.contains(login))
            return;
        seen.insert(login);
        if (++logins > 1) {
            login->reject(); // a second login window: the fault
            return;
        }
        for (const char* text : {"", "-q#", "-minimize#"})
            window.handleForwarded(QString::fromLatin1(text));
        login->findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QStringLiteral("s3cret"));
        login->accept();
    });
    user.start(20);
    ASSERT_TRUE(window.startUp(StartFlags{}));
    window.showInitially();
    user.stop();
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized || !window.isVisible());
    EXPECT_TRUE(waitFor([&] { return window.cleanedUp(); })); // "-q": quits once idle
}

} // namespace
} // namespace tb::ui
