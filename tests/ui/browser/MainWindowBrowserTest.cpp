// The backups page of the started program opens the browser, restores a whole backup to its
// sources and verifies a backup, each in a window of its own.
#include "codec/Compress.h"
#include "codec/DayNumber.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "storage/records/BackupRecord.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/storage/restore/RestoreTestSupport.h"
#include "tests/ui/StartedWindow.h"
#include "ui/MainWindow.h"
#include "ui/browser/BackupListModel.h"
#include "ui/browser/BackupViewForm.h"
#include "ui/browser/VerifyForm.h"
#include "ui/pages/BackupsPage.h"
#include "ui/pages/TaskPages.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSqlQuery>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using test::waitFor;

// Returns the first visible top-level widget of the given type, or null if there is none. The
// browser and verify forms open as top-level windows, so the tests poll this inside waitFor.
template <class Window> Window* shownWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(w); window && window->isVisible())
            return window;
    return nullptr;
}

class MainWindowBrowserTest : public test::StartedWindowFixture {
protected:
    void SetUp() override
    {
        // Set before the base SetUp runs, and removed again in TearDown so it does not carry over
        // into later tests.
        qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
        StartedWindowFixture::SetUp();
        QDir().mkpath(dataFolder());
        const QString database = dataFolder() + QLatin1String(databaseFileName);
        // QFile::copy does not overwrite, so this assertion also fails if a database file is
        // already present in the data folder.
        ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), database));
        // The copy keeps the source file's permissions, so owner read and write are set here so
        // that the seed connection and the program can write to it.
        QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner);
        Database seed(database, QStringLiteral("seed"));
        seed.connect();
        Settings(seed).write(QStringLiteral("ShowToolTip"), QStringLiteral("0"));

        // A task whose one backup is a plain copy of "src".
        location = home.file(QStringLiteral("storage/Docs_01.12.2026"));
        // Each file is written twice, once to "src" and once to the backup folder, with its
        // relative path as its content. For example, "sub/b.txt" holds those 9 bytes, and its
        // record is named "sub|b.txt" with size 9.
        TMassSourceFile records;
        for (const char* name : {"a.txt", "sub/b.txt"}) {
            const QString relative = QString::fromUtf8(name);
            home.write(QStringLiteral("src/") + relative, relative.toUtf8());
            const QString copy =
                home.write(QStringLiteral("storage/Docs_01.12.2026/") + relative, relative.toUtf8());
            TSourceFile r = test::listRecord(home.file(QStringLiteral("src/") + relative),
                                             QString(relative).replace(u'/', u'|'), relative.size());
            // The record's day number comes from the stored copy's timestamp, not from the source
            // file's.
            r.modified = toDayNumber(QFileInfo(copy).lastModified());
            records << r;
        }
        TSourceData source;
        source.fullpath = home.file(QStringLiteral("src"));
        source.masks = QStringLiteral("*.*");
        TStoragePath storage;
        storage.fullpath = home.file(QStringLiteral("storage"));
        QSqlQuery q;
        // Adds one task named Docs with a single source and a single storage path, and keeps one
        // full backup.
        RunSQL(seed,
               QStringLiteral(
                   "INSERT INTO Tasks (name, TaskType, parent_id, sort, BackupType, IsScheduled, SourceData, "
                   "StoragePaths, BackupsCountFull, BackupsCountSmall) VALUES ('Docs', 1, -1, 1, 1, 0, ?, ?, "
                   "1, 0)"),
               &q, {PackSourceData(LocalSources, {}, {source}), PackStoragePathsText({storage})});
        task = q.lastInsertId().toInt();
        // The backup's log row. The test later reads it back to check that verification appended
        // its summary to this same log.
        RunSQL(
            seed,
            QStringLiteral(
                "INSERT INTO Log (task_id, task_start, log, status) VALUES (?, '2026-12-01 21:00:05', ?, 1)"),
            &q, {task, Compress(QStringLiteral("01.12.2026  21:00:05  >>> started"))});
        BackupFacts facts;
        facts.taskId = task;
        facts.logId = q.lastInsertId().toInt();
        facts.created = QDateTime(QDate(2026, 12, 1), QTime(21, 0, 9));
        facts.filesCount = 2;
        facts.sourceData = PackSourceData(LocalSources, {}, {source});
        // The task's storage points at the "storage" root, but the backup row points at the dated
        // backup folder itself, so the path is changed before the row is inserted.
        storage.fullpath = location;
        insertBackupRow(seed, facts, records, filesOkBackupPath(storage, false),
                        PackStoragePathsText({storage}));
        logId = facts.logId;
    }

    void TearDown() override
    {
        // The test only closes these forms, which hides them, so they are deleted here so that
        // none survive into the next test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<BackupViewForm*>(w) || qobject_cast<VerifyForm*>(w))
                delete w;
        window.reset();
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
        StartedWindowFixture::TearDown();
    }

    void start()
    {
        test::useDictionary(QStringLiteral("en"));
        // The main window is built with a recording power object in place of a real one.
        window = std::make_unique<MainWindow>(dm, std::make_unique<test::RecordingPower>());
        ASSERT_TRUE(window->startUp(StartFlags{}));
        window->showInitially();
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
        window->selectTask(task);
        window->pages()->setCurrentPage(TaskPages::BackupsTab);
        BackupsPage* page = window->pages()->backupsPage();
        // Seeding made exactly one backup, so the list must show exactly one row. That row is
        // selected so the page buttons act on it.
        ASSERT_EQ(page->list()->topLevelItemCount(), 1);
        page->list()->setCurrentItem(page->list()->topLevelItem(0));
    }

    QPushButton* button(const char* name)
    {
        // Looks the button up by object name and returns null if the page has no such child.
        return window->pages()->backupsPage()->findChild<QPushButton*>(QString::fromUtf8(name));
    }

    std::unique_ptr<MainWindow> window;
    QString location;
    int task = 0;
    int logId = 0;
};

TEST_F(MainWindowBrowserTest, BackupsPageOpensBrowserRestoreAndVerification)
{
    start();

    button("btnView")->click();
    BackupViewForm* browser = nullptr;
    // The lambda assigns to browser so the found form can be used after the wait. isLoaded waits
    // until its listing is filled.
    ASSERT_TRUE(waitFor([&] { return (browser = shownWindow<BackupViewForm>()) && browser->isLoaded(); }));
    EXPECT_EQ(browser->model()->rowCount(), 3); // "..", "sub", "a.txt"
    browser->close();
    // A closed form stays alive but hidden. shownWindow skips hidden forms, so the next wait
    // cannot pick up this one.
    ASSERT_TRUE(waitFor([&] { return !shownWindow<BackupViewForm>(); }));

    // Restore to the sources: the whole backup, without a question.
    QDir(home.file(QStringLiteral("src"))).removeRecursively();
    button("btnRestore")->menu()->findChild<QAction*>(QStringLiteral("actRestoreToSource"))->trigger();
    ASSERT_TRUE(waitFor([&] { return (browser = shownWindow<BackupViewForm>()) && browser->isLoaded(); }));
    ASSERT_TRUE(waitFor([&] {
        // The nested file is used as the sign that the whole tree was restored, including the
        // subfolder.
        return !browser->isRestoring() && QFileInfo::exists(home.file(QStringLiteral("src/sub/b.txt")));
    }));
    // The restored content must match what was written in SetUp, which is the file's relative
    // path.
    EXPECT_EQ(test::readAll(home.file(QStringLiteral("src/a.txt"))), QByteArray("a.txt"));
    browser->close();

    button("btnVerify")->click();
    VerifyForm* verify = nullptr;
    ASSERT_TRUE(waitFor([&] { return (verify = shownWindow<VerifyForm>()) && verify->isReady(); }));
    verify->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    // Waits until the run has ended and the result label shows text.
    ASSERT_TRUE(waitFor([&] { return !verify->isRunning() && !verify->resultLabel()->text().isEmpty(); }));
    EXPECT_EQ(verify->resultLabel()->text(),
              QStringLiteral("Backup verified: no errors found. Files checked: 2."));
    QSqlQuery q;
    // Reads back the log row seeded for this backup through the fixture's own connection.
    RunSQL(dm.db(), QStringLiteral("SELECT log FROM Log WHERE id=?"), &q, {logId});
    ASSERT_TRUE(q.next());
    EXPECT_TRUE(Decompress(q.value(0).toByteArray()).endsWith(QStringLiteral("Files checked: 2.")));
    verify->close();
}

} // namespace
} // namespace tb::ui
