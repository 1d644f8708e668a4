// The program's first start on a real X server, worked from the keyboard: the balloon at the
// Create button leaves the keys to the window, the tips window has the focus, and the task tree and
// the page lists show where the focus is.
#include "base/AppInfo.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/StartedWindow.h"
#include "ui/MainWindow.h"
#include "ui/ToolTipForm.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using test::waitFor;

// A first start: the data folder holds the template database, no task exists yet.
class FirstStartTest : public test::StartedWindowFixture {
protected:
    void SetUp() override
    {
        StartedWindowFixture::SetUp();
        const QString database = copyModelDatabase();
        ASSERT_FALSE(database.isEmpty());
        seed = std::make_unique<Database>(database, QStringLiteral("seed"));
        seed->connect();
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                dialog->reject();
        window.reset();
        seed.reset();
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
        StartedWindowFixture::TearDown();
    }

    void start(bool tips)
    {
        Settings(*seed).write(QStringLiteral("ShowToolTip"), tips ? QStringLiteral("1") : QStringLiteral("0"));
        test::useDictionary(QStringLiteral("en"));
        window = std::make_unique<MainWindow>(dm, std::make_unique<test::RecordingPower>());
        ASSERT_TRUE(window->startUp(StartFlags{}));
        window->showInitially();
        window->activateWindow(); // as a window manager gives a new window the focus
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The balloon: a popup or hint window of its own over the main window, or null.
    static QWidget* balloon()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) &&
                !qobject_cast<QMenu*>(w))
                return w;
        return nullptr;
    }

    // The screen as the user sees it: windows of their own (balloons) are not in a window's image.
    static void saveScreen(QWidget* anyWindow, const QString& name)
    {
        const QString path = test::saveScreenshot(anyWindow, name);
        QApplication::processEvents();
        const QRect area = anyWindow->frameGeometry().adjusted(-40, -40, 120, 120);
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(path);
    }

    std::unique_ptr<Database> seed;
    std::unique_ptr<MainWindow> window;
};

TEST_F(FirstStartTest, BalloonAtCreateLeavesTheFirstKeyToTheWindow)
{
    qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
    start(false);
    QWidget* hint = nullptr;
    ASSERT_TRUE(waitFor([&] { return (hint = balloon()) != nullptr; }, 10000));
    saveScreen(window.get(), QStringLiteral("first-start-balloon"));

    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(window->isAncestorOf(focus));
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), focus) << "the first Tab moves the focus on";
    EXPECT_TRUE(window->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(balloon(), nullptr) << "the balloon has gone with the first key";

    auto* tasks = window->findChild<QMenu*>(QStringLiteral("mnTasks"));
    ASSERT_NE(tasks, nullptr);
    QTest::keyClick(window->windowHandle(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return tasks->isVisible(); }, 3000)) << "Alt+T opens the Tasks menu";
    tasks->close();
}

TEST_F(FirstStartTest, TipsWindowHasTheFocusWhenShown)
{
    start(true);
    ToolTipForm* tips = nullptr;
    ASSERT_TRUE(waitFor([&] {
        tips = window->findChild<ToolTipForm*>();
        return tips && tips->isVisible() && balloon() != nullptr;
    }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowActive(tips));
    EXPECT_TRUE(tips->isAncestorOf(QApplication::focusWidget()));
    saveScreen(window.get(), QStringLiteral("first-start-tips"));

    // Keys pressed where the user types go to the tips: Return steps to the next tip.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    EXPECT_EQ(tips->tip(), 2);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return window->findChild<ToolTipForm*>() == nullptr || !tips->isVisible(); }, 3000));
}

} // namespace
} // namespace tb::ui
