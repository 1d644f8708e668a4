// The deletion dialog over a real database and real backups on disk.
#include "ui/DeleteBackupForm.h"
#include "storage/Paths.h"
#include "storage/records/BackupRecord.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/storage/records/RecordsTestSupport.h"
#include "tests/ui/ModalAnswer.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QThread>
#include <QTreeWidget>

#include <atomic>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

// Each test gets a fresh temporary folder and database. addBackup creates the backup on disk and
// appends one item per location to `items`, which the tests hand to the form in that order, so the
// table rows follow the order of the addBackup calls.
class DeleteBackupFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts below are the English ones, so the dictionary must be set before any
        // form is built.
        test::useDictionary(QStringLiteral("en"));
        task = data.addTask(QStringLiteral("t"), -1, 1);
    }

    // A backup in the storages `where` (one location each): a folder of `files` files, or a
    // two-volume archive. `share`: its location is written as a network path with a login, so that
    // the deletion asks the share service first.
    int addBackup(const QString& name, const QStringList& where, bool isArchive = false, int files = 9,
                  bool share = false)
    {
        QStringList locations;
        TMassStoragePaths entries;
        for (const QString& storage : where) {
            // With `share`, the extra "/" in front of the already absolute temporary path makes
            // the location start with two slashes.
            const QString location = (share ? QStringLiteral("/") : QString()) + dir.file(storage) + u'/' +
                                     name + (isArchive ? QStringLiteral(".zip") : QString());
            QDir().mkpath(dir.file(storage));
            if (isArchive) {
                for (int v = 1; v <= 2; ++v)
                    dir.write(archiveVolumePath(location, v).mid(dir.path().size() + 1), "volume");
            } else {
                test::makeTree(location, files);
            }
            locations << location;
            entries << test::storageEntry(location, LocalStorage,
                                          share ? QStringLiteral("login=u") : QString());
        }
        BackupFacts facts;
        facts.taskId = task;
        facts.isArchive = isArchive;
        facts.volumeCount = isArchive ? 2 : 1;
        facts.filesCount = isArchive ? 2 : files;
        // Each call adds one more minute, so the backups made in one test have distinct creation
        // times.
        facts.created = QDateTime(QDate(2012, 5, 5), QTime(10, 0)).addSecs(60 * ++made);
        const int id = insertBackupRow(data.db(), facts, {}, {}, PackStoragePathsText(entries));
        for (const QString& location : locations)
            items << DeleteBackupItem{id, location};
        return id;
    }

    bool rowExists(int id)
    {
        // An invalid value means the query found no row.
        return data.value(QStringLiteral("SELECT id FROM Backups WHERE id=?"), {id}).isValid();
    }

    QString cell(DeleteBackupForm& form, int row, int column)
    {
        // Column 1 holds a row's status and column 2 its message.
        return form.findChild<QTreeWidget*>(QStringLiteral("vtItems"))->topLevelItem(row)->text(column);
    }

    // Waits (handling events) until the deletion has ended.
    static void waitUntilDone(DeleteBackupForm& form)
    {
        QElapsedTimer timer;
        timer.start();
        // The close button is checked as well, since isRunning() may turn false before the form
        // enables it again. The one-minute bound keeps a stuck deletion from hanging the run.
        while ((form.isRunning() || !form.findChild<QPushButton*>(QStringLiteral("btnClose"))->isEnabled()) &&
               timer.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // An ASSERT here ends only this helper; the calling test goes on with its own checks.
        ASSERT_FALSE(form.isRunning());
    }

    test::TempDir dir;
    test::TestDatabase data;
    int task = 0;
    int made = 0;
    QVector<DeleteBackupItem> items;
};

TEST_F(DeleteBackupFormTest, DeletesEachLocationAndReportsIt)
{
    // The rows from the first pass are already deleted, so the second pass adds new backups whose
    // names carry the flag, keeping their paths apart.
    for (const bool listOnly : {false, true}) {
        SCOPED_TRACE(listOnly);
        items.clear();
        const int folder =
            addBackup(QStringLiteral("folder%1").arg(listOnly), {QStringLiteral("s1"), QStringLiteral("s2")});
        const int archive =
            addBackup(QStringLiteral("archive%1").arg(listOnly), {QStringLiteral("s1")}, true);
        // After the folder's two locations and the archive's one, this item becomes row 3, which
        // the test expects to keep an empty status.
        items << DeleteBackupItem{999999, QStringLiteral("/gone")}; // a row deleted meanwhile ends the work

        DeleteBackupForm form(data.db(), task, items);
        int refreshed = 0;
        // backupsChanged is expected to carry the task id, not a backup id.
        QObject::connect(&form, &DeleteBackupForm::backupsChanged, [&](int id) { refreshed = id; });
        form.show();
        form.findChild<QCheckBox*>(QStringLiteral("chkListOnly"))->setChecked(listOnly);
        form.findChild<QPushButton*>(QStringLiteral("btnYes"))->click();
        EXPECT_FALSE(form.findChild<QPushButton*>(QStringLiteral("btnYes"))->isVisible());
        waitUntilDone(form);

        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(cell(form, row, 1), QStringLiteral("Deleted")) << row;
            EXPECT_EQ(cell(form, row, 2), QStringLiteral("Operation completed successfully"));
        }
        EXPECT_EQ(cell(form, 3, 1), QString());
        EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lbProcess"))->text(),
                  QStringLiteral("Operation finished."));
        EXPECT_EQ(refreshed, task);
        EXPECT_FALSE(rowExists(folder));
        EXPECT_FALSE(rowExists(archive));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(QFileInfo::exists(items[i].location), listOnly) << items[i].location.toStdString();
    }
}

TEST_F(DeleteBackupFormTest, StopLeavesTheRestUntouched)
{
    // The first deletion waits at its share connection until the user has pressed Stop.
    addBackup(QStringLiteral("big0"), {QStringLiteral("s1")}, false, 50, true);
    for (int i = 1; i < 3; ++i)
        addBackup(QStringLiteral("big%1").arg(i), {QStringLiteral("s1")}, false, 50);
    // The flags are atomic because connectShare is still waiting while this thread keeps
    // processing events. It must run on another thread, or the loop below could never see
    // `connecting` set.
    std::atomic<bool> connecting{false};
    std::atomic<bool> stopped{false};
    DeletionServices services;
    services.connectShare = [&](const TStoragePath&, QStringList&) {
        connecting = true;
        while (!stopped)
            QThread::msleep(2);
        return QString();
    };
    // Nothing clicks Yes here: the test expects the deletion to be running once the form is shown
    // and the share connection is reached.
    DeleteBackupForm form(data.db(), task, items, true, services);
    // Pressing Stop asks a question, and this object answers it with Yes.
    test::ModalAnswer<QMessageBox> yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
    form.show();
    QElapsedTimer timer;
    timer.start();
    while (!connecting && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(form.isRunning());
    form.reject(); // the window stays while backups are being deleted
    EXPECT_TRUE(form.isVisible());
    form.findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
    // The question is modal, so click() returns only after it has been answered.
    EXPECT_TRUE(yes.done());
    // The share wait is released only after Stop, so the deletion resumes with the stop already
    // requested.
    stopped = true;
    waitUntilDone(form);

    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lbProcess"))->text(),
              QStringLiteral("The operation was cancelled."));
    // The deletion in progress stopped between two files: its row is gone and the user is told to
    // remove what is left; the backups after it were not touched.
    EXPECT_EQ(cell(form, 0, 1), QStringLiteral("Error"));
    EXPECT_TRUE(
        cell(form, 0, 2).startsWith(QStringLiteral("Warning: The backup was removed from the list only")))
        << cell(form, 0, 2).toStdString();
    EXPECT_FALSE(rowExists(items[0].backupId));
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(cell(form, i, 1), QStringLiteral("Cancel"));
        EXPECT_TRUE(rowExists(items[i].backupId));
        // Fifty entries show that the later folders kept every file.
        EXPECT_EQ(test::countEntries(items[i].location), 50);
    }
}

} // namespace
} // namespace tb::ui
