// The program's first start on a real X server, worked from the keyboard: the balloon at the
// Create button leaves the keys to the window, the tips window has the focus, and the task tree and
// the page lists show where the focus is.
#include "base/AppInfo.h"
#include "codec/StoragePaths.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/StartedWindow.h"
#include "ui/MainWindow.h"
#include "ui/ToolTipForm.h"
#include "ui/pages/TaskPages.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QSqlQuery>
#include <QTreeWidget>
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

    int addTask(const QString& name, int sort)
    {
        QSqlQuery q;
        RunSQL(*seed,
               QStringLiteral("INSERT INTO Tasks (name, TaskType, parent_id, sort, BackupType) VALUES (?, 1, -1, ?, 1)"),
               &q, {name, sort});
        return q.lastInsertId().toInt();
    }
    void addBackup(int task, const QString& created)
    {
        const TStoragePath storage{QStringLiteral("/srv/backups/Photos ") + created.left(10), LocalStorage, {}, 0};
        RunSQL(*seed,
               QStringLiteral("INSERT INTO Backups (task_id, dtCreate, ThisBackupType, isArchive, VolumeCount, ArchiveSize, "
                              "DataSize, FilesCount, FailedCount, StoragePaths) VALUES (?, ?, 1, 0, 0, '0', '4096', 3, 0, "
                              "?)"),
               nullptr, {task, created, PackStoragePathsText({storage})});
    }

    std::unique_ptr<Database> seed;
    std::unique_ptr<MainWindow> window;
};

// What a list shows of the focus, read from its image.
struct FocusLook {
    bool framed = false;           // the list's frame is drawn in the highlight colour
    QColor selected;               // the background of a selected row
    int currentRowFrame = 0;       // highlight-coloured pixels on the current row's top or bottom line
};

FocusLook lookOf(QAbstractItemView* view, const QModelIndex& selected, const QModelIndex& current)
{
    const QImage image = view->grab().toImage();
    const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    FocusLook look;
    look.framed = image.pixelColor(0, image.height() / 2) == highlight &&
                  image.pixelColor(image.width() - 1, image.height() / 2) == highlight;
    const QPoint offset = view->viewport()->mapTo(view, QPoint(0, 0));
    if (selected.isValid()) {
        const QRect row = view->visualRect(selected).translated(offset);
        look.selected = image.pixelColor(offset.x() + view->viewport()->width() - 4, row.center().y());
    }
    if (current.isValid()) {
        const QRect row = view->visualRect(current).translated(offset);
        for (const int y : {row.top(), row.bottom()}) {
            int line = 0;
            for (int x = offset.x(); x < offset.x() + view->viewport()->width(); ++x)
                line += image.pixelColor(x, y) == highlight ? 1 : 0;
            look.currentRowFrame = std::max(look.currentRowFrame, line);
        }
    }
    return look;
}

TEST_F(FirstStartTest, BalloonAtCreateLeavesTheFirstKeyToTheWindow)
{
    qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
    start(false);
    QWidget* hint = nullptr;
    ASSERT_TRUE(waitFor([&] { return (hint = balloon()) != nullptr; }, 10000));
    saveScreen(window.get(), QStringLiteral("first-start-balloon"));
    const QPoint at = hint->pos();
    window->move(window->pos() + QPoint(30, 20));
    EXPECT_TRUE(waitFor([&] { return hint->pos() == at + QPoint(30, 20); }, 3000)) << "it follows the window";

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

// The list that has the focus says so by its frame and its current row; a list without it still
// shows its selection, muted, so the one the keys go to stands out.
TEST_F(FirstStartTest, TreeAndListsShowWhereTheFocusIs)
{
    qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
    addTask(QStringLiteral("Documents"), 1);
    const int photos = addTask(QStringLiteral("Photos"), 2);
    addTask(QStringLiteral("Mail"), 3);
    for (const char* created : {"2026-12-01 21:00:09", "2026-12-02 21:00:09", "2026-12-03 21:00:09"})
        addBackup(photos, QString::fromLatin1(created));
    start(false);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWindow* keys = window->windowHandle();
    QTreeWidget* tree = window->taskTree();
    window->pages()->setCurrentPage(TaskPages::BackupsTab);
    auto* backups = window->findChild<QTreeWidget*>(QStringLiteral("vtBackups"));
    ASSERT_NE(backups, nullptr);
    const QColor highlight = tree->palette().color(QPalette::Active, QPalette::Highlight);

    tree->setFocus(Qt::TabFocusReason);
    QTest::keyClick(keys, Qt::Key_Home);
    QTest::keyClick(keys, Qt::Key_Down);
    ASSERT_EQ(tree->currentItem()->text(0), QStringLiteral("Photos"));
    ASSERT_TRUE(waitFor([&] { return backups->topLevelItemCount() == 3; }, 5000));
    saveScreen(window.get(), QStringLiteral("focus-in-task-tree"));
    const FocusLook treeFocused = lookOf(tree, tree->currentIndex(), tree->currentIndex());
    EXPECT_TRUE(treeFocused.framed) << "the tree with the focus has a highlighted frame";
    EXPECT_EQ(treeFocused.selected, highlight);
    EXPECT_FALSE(lookOf(backups, {}, {}).framed);

    // Into the list: its first row selected, then Ctrl+Down moves the current row alone.
    QTest::mouseClick(backups->viewport(), Qt::LeftButton, {},
                      backups->visualItemRect(backups->topLevelItem(0)).center());
    QTest::keyClick(keys, Qt::Key_Down, Qt::ControlModifier);
    const QModelIndex selected = backups->model()->index(0, 0);
    const QModelIndex current = backups->currentIndex();
    ASSERT_EQ(current.row(), 1);
    ASSERT_FALSE(backups->selectionModel()->isRowSelected(1));
    saveScreen(window.get(), QStringLiteral("focus-in-backups-list"));
    const FocusLook listFocused = lookOf(backups, selected, current);
    EXPECT_TRUE(listFocused.framed);
    EXPECT_EQ(listFocused.selected, highlight);
    EXPECT_GT(listFocused.currentRowFrame, backups->viewport()->width() / 2)
        << "the current row, not selected, is framed";
    const FocusLook treeLeft = lookOf(tree, tree->currentIndex(), {});
    EXPECT_FALSE(treeLeft.framed) << "the tree no longer looks focused";
    EXPECT_NE(treeLeft.selected, highlight) << "the tree's selection is muted";
    EXPECT_NE(treeLeft.selected, tree->palette().color(QPalette::Active, QPalette::Base))
        << "but still seen";
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Photos")) << "Ctrl+Down in a list moves no task";

    // In the tree Ctrl+Down moves the task.
    tree->setFocus(Qt::TabFocusReason);
    QTest::keyClick(keys, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return tree->topLevelItem(2)->text(0) == u"Photos"; }, 3000));
}

} // namespace
} // namespace tb::ui
