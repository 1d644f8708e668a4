// The backups page's check and locate commands over the program's template database.

#include "ui/search/CheckBackups.h"

#include "storage/records/BackupRecord.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/StartedWindow.h"
#include "ui/pages/BackupsPage.h"
#include "ui/search/SearchBackupForm.h"

#include <QPushButton>
#include <QSqlQuery>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb::ui {
namespace {

class CheckBackupsTest : public test::ModelDatabaseFixture {
protected:
    QTreeWidgetItem* row(BackupsPage& page, const QString& location)
    {
        for (QTreeWidgetItemIterator it(page.list()); *it; ++it)
            if ((*it)->data(0, BackupsPage::LocationRole).toString() == location)
                return *it;
        return nullptr;
    }
    test::TempDir dir;
};

// One of two storages moved: only its row is marked and the search is offered; the search in the
// new folder rewrites that entry alone and the page counts everything as found.
TEST_F(CheckBackupsTest, MovedStorageIsMarkedAndLocated)
{
    RunSQL(dm.db(), u"INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType) VALUES (-1, 1, 't', 1, 1)"_s);
    QSqlQuery q;
    RunSQL(dm.db(), u"SELECT max(id) FROM Tasks"_s, &q);
    ASSERT_TRUE(q.next());
    const int taskId = q.value(0).toInt();
    const QString kept = dir.file(u"s1/b1"_s);
    const QString gone = dir.file(u"s2/b1"_s);
    QDir().mkpath(kept);
    QDir().mkpath(dir.file(u"moved/b1"_s));
    TStoragePath first;
    first.fullpath = kept;
    TStoragePath second;
    second.fullpath = gone;
    BackupFacts facts;
    facts.taskId = taskId;
    facts.created = QDateTime(QDate(2012, 5, 5), QTime(10, 0));
    const int backupId = insertBackupRow(dm.db(), facts, {}, {}, PackStoragePathsText({first, second}));

    BackupsPage page(dm);
    // As the main window wires the page's commands.
    QObject::connect(&page, &BackupsPage::checkBackupsRequested, [&] { checkTaskBackups(dm, page, &page); });
    QObject::connect(&page, &BackupsPage::locateBackupsRequested, [&] { locateTaskBackups(dm, page, &page); });
    page.load(taskId);
    page.show();
    auto* locate = page.findChild<QPushButton*>(u"btnLocate"_s);
    ASSERT_TRUE(locate);
    EXPECT_FALSE(locate->isVisible());
    page.findChild<QPushButton*>(u"btnCheck"_s)->click();
    EXPECT_NE(row(page, kept)->foreground(BackupsPage::PathColumn).color(), QColor(Qt::red));
    EXPECT_EQ(row(page, gone)->foreground(BackupsPage::PathColumn).color(), QColor(Qt::red));
    EXPECT_TRUE(locate->isVisible());

    test::ModalAnswer<TSearchBackupForm> answer([this](TSearchBackupForm& form) {
        TStoragePath folder;
        folder.fullpath = dir.file(u"moved"_s);
        form.setFolder(folder);
        form.accept();
    });
    locate->click();
    EXPECT_TRUE(answer.done());
    RunSQL(dm.db(), u"SELECT StoragePaths FROM Backups WHERE id=?"_s, &q, {backupId});
    ASSERT_TRUE(q.next());
    const TMassStoragePaths after = ParseStoragePaths(q.value(0).toString(), false);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].fullpath, kept);
    EXPECT_EQ(after[1].fullpath, dir.file(u"moved/b1"_s));
    ASSERT_TRUE(row(page, dir.file(u"moved/b1"_s)));
    EXPECT_FALSE(locate->isVisible());
}

} // namespace
} // namespace tb::ui
