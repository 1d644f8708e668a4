// The backups page's check and locate commands over the program's template database.

#include "ui/search/CheckBackups.h"

#include "storage/records/BackupRecord.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/StartedWindow.h"
#include "ui/pages/BackupsPage.h"
#include "ui/search/SearchBackupForm.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb::ui {
namespace {

class CheckBackupsTest : public test::ModelDatabaseFixture {
protected:
    int addTask(int backupType)
    {
        RunSQL(dm.db(), u"INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType) VALUES (-1, 1, 't', 1, ?)"_s,
               nullptr, {backupType});
        QSqlQuery q;
        RunSQL(dm.db(), u"SELECT max(id) FROM Tasks"_s, &q);
        return q.next() ? q.value(0).toInt() : -1;
    }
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
    const int taskId = addTask(1);
    QSqlQuery q;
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

// A split archive lacking one of the volumes its row counts is marked missing, its hint naming the
// first volume that is not there; the whole archive beside it counts as found.
TEST_F(CheckBackupsTest, ArchiveLackingAVolumeIsMarkedWithTheVolumeNamed)
{
    const int taskId = addTask(1);
    const auto archive = [&](const QString& name, int day) {
        const QString zip = dir.file(name + u".zip"_s);
        dir.write(name + u".zip"_s, "end");
        for (int k = 1; k <= 7; ++k)
            dir.write(name + u".z0"_s + QString::number(k), "volume");
        TStoragePath where;
        where.fullpath = zip;
        BackupFacts facts;
        facts.taskId = taskId;
        facts.isArchive = true;
        facts.volumeCount = 8;
        facts.created = QDateTime(QDate(2012, 5, day), QTime(10, 0));
        insertBackupRow(dm.db(), facts, {}, {}, PackStoragePathsText({where}));
        return zip;
    };
    const QString whole = archive(u"whole"_s, 1);
    const QString damaged = archive(u"damaged"_s, 2);
    ASSERT_TRUE(QFile::remove(dir.file(u"damaged.z05"_s)));

    BackupsPage page(dm);
    QObject::connect(&page, &BackupsPage::checkBackupsRequested, [&] { checkTaskBackups(dm, page, &page); });
    page.load(taskId);
    page.resize(900, 300);
    page.show();
    page.findChild<QPushButton*>(u"btnCheck"_s)->click();
    EXPECT_NE(row(page, whole)->foreground(BackupsPage::PathColumn).color(), QColor(Qt::red));
    EXPECT_EQ(row(page, whole)->toolTip(BackupsPage::PathColumn), whole);
    EXPECT_EQ(row(page, damaged)->foreground(BackupsPage::PathColumn).color(), QColor(Qt::red));
    const QString hint = row(page, damaged)->toolTip(BackupsPage::PathColumn);
    EXPECT_TRUE(hint.startsWith(damaged + u'\n')) << hint.toStdString();
    EXPECT_TRUE(hint.contains(u'"' + dir.file(u"damaged.z05"_s) + u'"')) << hint.toStdString();
    EXPECT_FALSE(test::saveScreenshot(&page, u"backups-volume-missing"_s).isEmpty());
}

// After a check, the locations found missing leave the records and nothing else does: a backup
// with two storages keeps the one still there, a backup whose only storage is gone loses its row
// (its differential backup stays, as the deletion's list-only form leaves it), and no file is
// touched. The command is offered only while the last check found missing locations.
TEST_F(CheckBackupsTest, MissingLocationsAreRemovedFromTheListOnly)
{
    const int taskId = addTask(2);
    QSqlQuery q;
    const auto storage = [](const QString& path) {
        TStoragePath p;
        p.fullpath = path;
        return p;
    };
    const QString kept = dir.file(u"s1/b1"_s);
    const QString keptDiff = dir.file(u"s1/b3"_s);
    QDir().mkpath(kept);
    QDir().mkpath(keptDiff);
    const auto insert = [&](int type, int fullId, int day, const TMassStoragePaths& where) {
        BackupFacts facts;
        facts.taskId = taskId;
        facts.type = type;
        facts.fullBackupId = fullId;
        facts.created = QDateTime(QDate(2012, 5, day), QTime(10, 0));
        return insertBackupRow(dm.db(), facts, {}, {}, PackStoragePathsText(where));
    };
    const int twoStorages = insert(1, 0, 1, {storage(kept), storage(dir.file(u"gone/b1"_s))});
    const int onlyGone = insert(1, 0, 2, {storage(dir.file(u"gone/b2"_s))});
    const int diffOfGone = insert(2, onlyGone, 3, {storage(keptDiff)});

    BackupsPage page(dm);
    QObject::connect(&page, &BackupsPage::checkBackupsRequested, [&] { checkTaskBackups(dm, page, &page); });
    QObject::connect(&page, &BackupsPage::removeMissingRequested, [&] { removeMissingBackups(dm, page, &page); });
    page.load(taskId);
    page.resize(900, 300);
    page.show();
    auto* remove = page.findChild<QPushButton*>(u"btnRemoveMissing"_s);
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isVisible()) << "offered only after a check";
    page.findChild<QPushButton*>(u"btnCheck"_s)->click();
    ASSERT_TRUE(remove->isVisible());
    EXPECT_EQ(remove->text(), u"Remove from the list"_s);
    EXPECT_FALSE(test::saveScreenshot(&page, u"backups-missing-found"_s).isEmpty());

    // No keeps everything; Yes removes the two missing locations.
    const QByteArray noDialogs = qgetenv("TARVEL_BACKUP_NO_DIALOGS");
    qunsetenv("TARVEL_BACKUP_NO_DIALOGS"); // the question is a real box, answered below
    const auto restoreEnvironment = qScopeGuard([&] {
        if (!noDialogs.isNull())
            qputenv("TARVEL_BACKUP_NO_DIALOGS", noDialogs);
    });
    QString question;
    for (const bool yes : {false, true}) {
        test::ModalAnswer<QMessageBox> answer([&](QMessageBox& box) {
            question = box.text();
            box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        remove->click();
        EXPECT_TRUE(answer.done());
        EXPECT_TRUE(question.contains(u"(2)"_s)) << question.toStdString();
        RunSQL(dm.db(), u"SELECT count(*) FROM Backups WHERE task_id=?"_s, &q, {taskId});
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), yes ? 2 : 3);
    }
    RunSQL(dm.db(), u"SELECT id, StoragePaths FROM Backups WHERE task_id=? ORDER BY id"_s, &q, {taskId});
    QMap<int, QStringList> left;
    while (q.next())
        for (const TStoragePath& p : ParseStoragePaths(q.value(1).toString(), false))
            left[q.value(0).toInt()] << p.fullpath;
    EXPECT_EQ(left, (QMap<int, QStringList>{{twoStorages, {kept}}, {diffOfGone, {keptDiff}}}));
    EXPECT_FALSE(left.contains(onlyGone));
    EXPECT_TRUE(QFileInfo(kept).isDir());
    EXPECT_TRUE(QFileInfo(keptDiff).isDir());
    EXPECT_FALSE(row(page, dir.file(u"gone/b1"_s))) << "the page was read again";
    EXPECT_TRUE(row(page, kept));
    EXPECT_FALSE(remove->isVisible()) << "nothing missing is listed any more";
    EXPECT_FALSE(test::saveScreenshot(&page, u"backups-missing-removed"_s).isEmpty());
}

} // namespace
} // namespace tb::ui
