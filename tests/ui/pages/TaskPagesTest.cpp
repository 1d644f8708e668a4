// The task pages over a real database on a real X server, with the built dictionary's texts.
#include "ui/pages/BackupsPage.h"
#include "ui/pages/ChangesView.h"
#include "ui/pages/LogPage.h"
#include "ui/pages/SchedulePage.h"
#include "ui/pages/SourcesPage.h"
#include "ui/pages/TaskPages.h"
#include "ui/pages/PageTexts.h"

#include "base/Trace.h"
#include "codec/Compress.h"
#include "codec/DayNumber.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "codec/TimeTable.h"
#include "engine/RunLog.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestSupport.h"
#include "ui/Dialogs.h"
#include "ui/LogText.h"
#include "ui/startup/Startup.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using namespace Qt::StringLiterals;

const QString kCrLf = QStringLiteral("\r\n");

class TaskPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With this set, questions asked during a test take their default answer, so the add and
        // delete paths below never stop on a dialog.
        qputenv("TARVEL_BACKUP_NO_DIALOGS", "1"); // questions take their default answer (Yes)
        test::useDictionary(QStringLiteral("en"));
        // A database file in the test's temporary folder, opened and given the full schema before
        // any task row is written.
        dm.attachDatabase(dir.file(QStringLiteral("TarvelBackup.tid")));
        dm.db().connect();
        for (const QString& sql : schema::createStatements())
            RunSQL(dm.db(), sql);
        createSharedBlocks();
    }
    void TearDown() override
    {
        // Removes every named block, so no status block written by one test is seen by the next.
        namedBlocks::removeAll();
        test::useDictionary(QStringLiteral("en"));
    }

    // Builds one INSERT with a "?" per column. Names and values come from the same pass over the
    // map, so they stay aligned. {name: "Docs", sort: 1} gives "INSERT INTO Tasks (name,sort)
    // VALUES (?,?)". The result is the new row's id, read from the query RunSQL ran.
    int insert(const QString& table, const QVariantMap& columns)
    {
        QStringList names;
        QStringList marks;
        QVariantList values;
        for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
            names << it.key();
            marks << QStringLiteral("?");
            values << it.value();
        }
        QSqlQuery q;
        RunSQL(dm.db(),
               QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") + names.join(u',') +
                   QStringLiteral(") VALUES (") + marks.join(u',') + u')',
               &q, values);
        return q.lastInsertId().toInt();
    }
    // Fills parent_id -1, TaskType 1 and BackupType 1 only where the caller gave none; name and
    // sort are always overwritten. Groups in the tests pass TaskType 0, and members pass their
    // group's id as parent_id.
    int addTask(const QString& name, QVariantMap columns = {})
    {
        columns.insert(QStringLiteral("name"), name);
        if (!columns.contains(QStringLiteral("parent_id")))
            columns.insert(QStringLiteral("parent_id"), -1);
        if (!columns.contains(QStringLiteral("TaskType")))
            columns.insert(QStringLiteral("TaskType"), 1);
        if (!columns.contains(QStringLiteral("BackupType")))
            columns.insert(QStringLiteral("BackupType"), 1);
        columns.insert(QStringLiteral("sort"), 1);
        return insert(QStringLiteral("Tasks"), columns);
    }
    // Stores the log text compressed with status 1. backup_id and SynchResult are written only
    // when given, so 0 or an empty array leaves those columns at their defaults.
    int addLog(int taskId, const QDateTime& start, const QString& text, int type = 0, int backupId = 0,
               const QByteArray& synchResult = {})
    {
        QVariantMap c{{QStringLiteral("task_id"), taskId},
                      {QStringLiteral("task_start"), start},
                      {QStringLiteral("log"), Compress(text)},
                      {QStringLiteral("status"), 1},
                      {QStringLiteral("ThisBackupType"), type}};
        if (backupId > 0)
            c.insert(QStringLiteral("backup_id"), backupId);
        if (!synchResult.isEmpty())
            c.insert(QStringLiteral("SynchResult"), synchResult);
        return insert(QStringLiteral("Log"), c);
    }
    // The first column of the first row, or an invalid QVariant when no row matches. The deletion
    // checks rely on that through isValid.
    QVariant value(const QString& sql, const QVariantList& values)
    {
        QSqlQuery q;
        RunSQL(dm.db(), sql, &q, values);
        return q.next() ? q.value(0) : QVariant();
    }
    QString sourceData(int taskId)
    {
        return value(QStringLiteral("SELECT SourceData FROM Tasks WHERE id=?"), {taskId}).toString();
    }

    // One string per column of the item's tree, empty cells included. That is why expected rows
    // carry {} for blank cells.
    static QStringList rowTexts(const QTreeWidgetItem* item)
    {
        QStringList texts;
        for (int c = 0; c < item->treeWidget()->columnCount(); ++c)
            texts << item->text(c);
        return texts;
    }
    // Builds a storage list whose indexes follow the given order, 0, 1, 2, and packs it into the
    // text stored in the StoragePaths column.
    static QString packedStorages(const QStringList& paths)
    {
        TMassStoragePaths list;
        for (const QString& path : paths) {
            TStoragePath entry;
            entry.fullpath = path;
            entry.index = int(list.size());
            list << entry;
        }
        return PackStoragePathsText(list);
    }

    // Declared before dm, so the data module is destroyed before the temporary folder holding its
    // database file is removed.
    test::TempDir dir;
    DataModule dm;
};

// ---- backups page ----

TEST_F(TaskPagesTest, BackupsListShowsEveryBackupWithItsFurtherStoragesAndPassesChecksToDependants)
{
    // BackupType 2 for the task; each backup row below carries its own ThisBackupType.
    const int task = addTask(QStringLiteral("Docs"), {{QStringLiteral("BackupType"), 2}});
    const QDateTime at(QDate(2024, 3, 1), QTime(10, 0, 5));
    int made = 0;
    // Each backup is created one day after the previous one through ++made, so creation order
    // equals insertion order. Archives get 2 volumes and an ArchiveSize of 400 against a DataSize
    // of 1000.
    auto addBackup = [&](int type, int fullId, bool archive, const QStringList& paths, int failed, int logId) {
        QVariantMap c{{QStringLiteral("task_id"), task},
                      {QStringLiteral("dtCreate"), at.addDays(++made)},
                      {QStringLiteral("ThisBackupType"), type},
                      {QStringLiteral("isArchive"), archive},
                      {QStringLiteral("VolumeCount"), archive ? 2 : 1},
                      {QStringLiteral("ArchiveSize"), archive ? QStringLiteral("400") : QStringLiteral("0")},
                      {QStringLiteral("DataSize"), QStringLiteral("1000")},
                      {QStringLiteral("FilesCount"), 12345},
                      {QStringLiteral("FailedCount"), failed},
                      {QStringLiteral("StoragePaths"), packedStorages(paths)},
                      {QStringLiteral("isCuttedInfo"), false}};
        if (fullId > 0)
            c.insert(QStringLiteral("Backup_id_full"), fullId);
        if (logId > 0)
            c.insert(QStringLiteral("log_id"), logId);
        return insert(QStringLiteral("Backups"), c);
    };
    // The log is inserted first because a backup needs its id. Its backup_id is filled in
    // afterwards, once the full backup's id exists, linking the two both ways.
    const int log = addLog(task, at, QStringLiteral("made the full backup"), 1);
    // Three storages: the first is shown in the backup's own row, and the two others become child
    // rows.
    const int full = addBackup(1, 0, false, {u"/b1/Docs_full"_s, u"/b2/Docs_full"_s, u"/b3/Docs_full"_s}, 0, log);
    // The differential and the incremental point at the full backup through Backup_id_full; that
    // link is what spreads a check to them.
    const int diff = addBackup(2, full, true, {u"/b1/Docs_diff.zip"_s, u"/b2/Docs_diff.zip"_s}, 3, 0);
    const int inc = addBackup(3, full, true, {u"/b1/Docs_inc.zip"_s}, 0, 0);
    // A second, independent full backup, which must stay unchecked when the first is checked.
    const int other = addBackup(1, 0, false, {u"/b1/Docs_other"_s}, 0, 0);
    RunSQL(dm.db(), u"UPDATE Log SET backup_id=? WHERE id=?"_s, nullptr, {full, log});

    TaskPages pages(dm);
    pages.setCurrentPage(TaskPages::BackupsTab);
    pages.showRow(task);
    pages.resize(1200, 420);
    pages.show();
    QTreeWidget* list = pages.backupsPage()->list();
    ASSERT_EQ(list->topLevelItemCount(), 4);

    // Numbers are formatted with the locale's group separator, so 12345 is "12,345" under an
    // English locale.
    const QString sep = QLocale().groupSeparator();
    const QString files = u"12"_s + sep + u"345"_s;
    const QString created = listDateTimeText(at.addDays(1));
    // A plain copy leaves the ZIP cells empty; an archive shows size, ratio and volumes.
    EXPECT_EQ(rowTexts(list->topLevelItem(0)),
              (QStringList{u"/b1/Docs_full"_s, created, u"Full"_s, u"1,000 bytes"_s.replace(u',', sep), files, {},
                           {}, {}, {}}));
    // The ratio is 1000 / 400 = 2.5, formatted by the locale. FailedCount 3 shows as "objects: 3"
    // and VolumeCount as "2".
    EXPECT_EQ(rowTexts(list->topLevelItem(1)).mid(2),
              (QStringList{u"Diff"_s, u"1,000 bytes"_s.replace(u',', sep), files, u"400 bytes"_s,
                           QLocale().toString(2.5), u"objects: 3"_s, u"2"_s}));
    EXPECT_EQ(list->topLevelItem(2)->text(BackupsPage::TypeColumn), u"Inc"_s);
    EXPECT_TRUE(list->topLevelItem(0)->font(BackupsPage::TypeColumn).bold());
    EXPECT_FALSE(list->topLevelItem(1)->font(BackupsPage::TypeColumn).bold());
    // One child row per further storage.
    ASSERT_EQ(list->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->child(1)->text(0), u"/b3/Docs_full"_s);
    EXPECT_EQ(list->topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(list->topLevelItem(2)->childCount(), 0);

    // Joins the check states of a top row and its children. Qt::Checked is 2 and Qt::Unchecked 0,
    // so a full backup with two further storages, all checked, reads "2,2,2".
    auto checked = [&](int row) {
        QStringList marks;
        QTreeWidgetItem* top = list->topLevelItem(row);
        marks << QString::number(top->checkState(0));
        for (int i = 0; i < top->childCount(); ++i)
            marks << QString::number(top->child(i)->checkState(0));
        return marks.join(u',');
    };
    auto* btnDelete = pages.backupsPage()->findChild<QPushButton*>(u"btnDeleteBackups"_s);
    // Delete stays disabled while nothing is checked.
    EXPECT_FALSE(btnDelete->isEnabled());

    // Checking the full backup checks its other storages and the two backups made on top of it.
    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(checked(0), u"2,2,2"_s);
    EXPECT_EQ(checked(1), u"2,2"_s);
    EXPECT_EQ(checked(2), u"2"_s);
    EXPECT_EQ(checked(3), u"0"_s);
    EXPECT_TRUE(btnDelete->isEnabled());
    // A child row alone can be unchecked: only that storage's copy stays out of the deletion.
    list->topLevelItem(1)->child(0)->setCheckState(0, Qt::Unchecked);
    QStringList deleting;
    // The differential's child row is its second storage, /b2/Docs_diff.zip. After unchecking it,
    // only /b1/Docs_diff.zip is left for the differential among the five entries.
    for (const DeleteBackupItem& item : pages.backupsPage()->itemsToDelete())
        deleting << QString::number(item.backupId) + u':' + item.location;
    EXPECT_EQ(deleting, (QStringList{QString::number(full) + u":/b1/Docs_full"_s,
                                     QString::number(full) + u":/b2/Docs_full"_s,
                                     QString::number(full) + u":/b3/Docs_full"_s,
                                     QString::number(diff) + u":/b1/Docs_diff.zip"_s,
                                     QString::number(inc) + u":/b1/Docs_inc.zip"_s}));
    // Unchecking the full backup clears its children and its dependants together.
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(checked(0) + u'|' + checked(1) + u'|' + checked(2), u"0,0,0|0,0|0"_s);

    // Ctrl+A checks every full backup and so everything; pressed again it clears them.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(checked(0) + u'|' + checked(1) + u'|' + checked(2) + u'|' + checked(3), u"2,2,2|2,2|2|2"_s);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(checked(0) + u'|' + checked(1) + u'|' + checked(2) + u'|' + checked(3), u"0,0,0|0,0|0|0"_s);

    // "To log" needs one row whose backup has a run; it selects that run on the log page.
    auto* btnToLog = pages.backupsPage()->findChild<QPushButton*>(u"btnToLog"_s);
    // Clears the selection, then sets the current item and selects it, so the buttons see exactly
    // one selected row.
    auto selectOnly = [](QTreeWidget* tree, QTreeWidgetItem* item) {
        tree->clearSelection();
        tree->setCurrentItem(item);
        item->setSelected(true);
    };
    // The differential has no log_id, so To log stays disabled.
    selectOnly(list, list->topLevelItem(1));
    EXPECT_FALSE(btnToLog->isEnabled());
    selectOnly(list, list->topLevelItem(0));
    ASSERT_TRUE(btnToLog->isEnabled());
    test::saveScreenshot(&pages, u"pages-backups"_s);
    btnToLog->click();
    EXPECT_EQ(pages.currentPage(), TaskPages::LogTab);
    ASSERT_NE(pages.logPage()->list()->currentItem(), nullptr);
    // The selected log row carries the log id in IdRole, which proves the page chose the run
    // linked to the full backup.
    EXPECT_EQ(pages.logPage()->list()->currentItem()->data(0, LogPage::IdRole).toInt(), log);
    // ... and back.
    pages.logPage()->findChild<QPushButton*>(u"btnToBackup"_s)->click();
    EXPECT_EQ(pages.currentPage(), TaskPages::BackupsTab);
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));

    // A backup deleted by a run disappears when the run says so.
    QSqlQuery q;
    // The row is removed from the database first; the instruction only makes the page read the
    // list again.
    RunSQL(dm.db(), u"DELETE FROM Backups WHERE id=?"_s, nullptr, {other});
    // The instruction is "RefreshBackups:" followed by key=value pairs joined by "#". For a task
    // that is not shown, it returns false and leaves the list alone.
    EXPECT_FALSE(pages.handleInstruction(u"RefreshBackups:task_id=999#backup_id=0#isDeleted=1"_s));
    EXPECT_EQ(list->topLevelItemCount(), 4);
    // For the shown task it returns true and rereads the list, so four rows become three.
    EXPECT_TRUE(pages.handleInstruction(u"RefreshBackups:task_id="_s + QString::number(task) +
                                        u"#backup_id="_s + QString::number(other) + u"#isDeleted=1"_s));
    EXPECT_EQ(list->topLevelItemCount(), 3);
}

// ---- sources page ----

TEST_F(TaskPagesTest, SourceListIsRewrittenAfterEveryAddDeleteAndDrop)
{
    const QString folder = dir.file(u"data"_s);
    QDir().mkpath(folder + u"/sub"_s);
    const QString file = dir.write(u"data/a.txt"_s, "abc");
    // The leading dot makes this a hidden file, which the page must mark when it is dropped.
    const QString hidden = dir.write(u"data/.secret"_s, "x");
    // An existing folder entry with an excluding mask. Its row must read "Except: *.doc", "All
    // files" and "Without subfolders".
    TSourceData existing;
    existing.fullpath = folder + u"/sub"_s;
    existing.objectType = 1;
    existing.masks = u"*.doc"_s;
    existing.IsInclusiveMask = false;
    existing.excludedObjects = u"-1"_s;
    const int task = addTask(u"Sources"_s, {{u"SourceData"_s, PackSourceData(LocalSources, {}, {existing})}});

    TaskPages pages(dm);
    pages.setCurrentPage(TaskPages::SourcesTab);
    pages.showRow(task);
    pages.resize(1000, 360);
    pages.show();
    SourcesPage* page = pages.sourcesPage();
    QTreeWidget* list = page->list();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(rowTexts(list->topLevelItem(0)),
              (QStringList{folder + u"/sub"_s, u"Except: *.doc"_s, u"All files"_s, u"Without subfolders"_s}));
    int changed = 0;
    // Records the id reported by taskChanged, proving that each change is announced for this task.
    QObject::connect(&pages, &TaskPages::taskChanged, [&](int id) { changed = id; });

    // Added through the chooser: a folder with all files, and the same folder again with a
    // trailing "/" replaces it (the question answered Yes) instead of being listed twice.
    pages.chooseLocalObjects = [&](QWidget*) { return QStringList{folder, folder + u"/"_s}; };
    // The first action in the Add button's menu is the one that calls chooseLocalObjects.
    page->findChild<QPushButton*>(u"btnAdd"_s)->menu()->actions().front()->trigger();
    EXPECT_EQ(changed, task);
    // Read back from the database, not from the list, so the test proves the source list was
    // rewritten after the add.
    TSourceList stored = ReadSourceData(sourceData(task));
    ASSERT_EQ(stored.items.size(), 2);
    EXPECT_EQ(stored.SourceData_Type, LocalSources);
    EXPECT_EQ(stored.items[1].fullpath, folder);
    EXPECT_EQ(stored.items[1].objectType, 1);
    // A folder added by choosing gets the defaults: mask "*.*", inclusive, and no excluded
    // attributes or objects.
    EXPECT_EQ(stored.items[1].masks, u"*.*"_s);
    EXPECT_TRUE(stored.items[1].IsInclusiveMask);
    EXPECT_TRUE(stored.items[1].excludedAttr.isEmpty());
    EXPECT_TRUE(stored.items[1].excludedObjects.isEmpty());

    // Dropped from a file manager: a file, a hidden file, the root, and a path that is not there.
    QMimeData mime;
    // Four addresses, of which only three become entries: the path that does not exist is skipped,
    // giving five items in all.
    mime.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(hidden), QUrl::fromLocalFile(u"/"_s),
                  QUrl::fromLocalFile(dir.file(u"gone"_s))});
    const QPoint at = list->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    // The enter event has to be accepted before a drop is worth sending. Both events go straight
    // to the viewport, where the list takes drops.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    stored = ReadSourceData(sourceData(task));
    ASSERT_EQ(stored.items.size(), 5);
    EXPECT_EQ(stored.items[2].fullpath, file);
    // objectType 2 marks a file, against 1 for a folder; the root "/" is stored as a folder.
    EXPECT_EQ(stored.items[2].objectType, 2);
    EXPECT_FALSE(stored.items[2].isHidden);
    EXPECT_EQ(stored.items[3].fullpath, hidden);
    EXPECT_TRUE(stored.items[3].isHidden);
    EXPECT_EQ(stored.items[4].fullpath, u"/"_s);
    EXPECT_EQ(stored.items[4].objectType, 1);
    EXPECT_FALSE(stored.items[4].isHidden);
    EXPECT_EQ(list->topLevelItemCount(), 5);
    EXPECT_EQ(list->topLevelItem(2)->text(SourcesPage::MasksColumn), QString()); // a file has no filters
    test::saveScreenshot(&pages, u"pages-sources"_s);

    // Delete needs a selection; Properties exactly one.
    auto* btnDelete = page->findChild<QPushButton*>(u"btnDelete"_s);
    auto* btnProperties = page->findChild<QPushButton*>(u"btnProperties"_s);
    // Delete needs at least one selected row; Properties turns off as soon as two are selected.
    EXPECT_FALSE(btnDelete->isEnabled());
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(4)->setSelected(true);
    EXPECT_TRUE(btnDelete->isEnabled());
    EXPECT_FALSE(btnProperties->isEnabled());
    list->setFocus();
    // The Delete key removes both selected rows, the first folder and the root, without a dialog.
    // Three entries are left, in their old order.
    QTest::keyClick(list, Qt::Key_Delete);
    stored = ReadSourceData(sourceData(task));
    QStringList paths;
    for (const TSourceData& s : stored.items)
        paths << s.fullpath;
    EXPECT_EQ(paths, (QStringList{folder, file, hidden}));
}

TEST_F(TaskPagesTest, DamagedSourceListIsShownAsSuchAndNeverOverwritten)
{
    // The type is not a number, so the text cannot be read as a source list; it must come back
    // byte for byte.
    const QString damaged = u"SourceData_Type=x\r\naccessParam=\r\n"_s;
    const int task = addTask(u"Damaged"_s, {{u"SourceData"_s, damaged}});
    TaskPages pages(dm);
    pages.showRow(task);
    pages.show();
    SourcesPage* page = pages.sourcesPage();
    auto* note = page->findChild<QLabel*>(u"lblDamaged"_s);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().startsWith(u"The source list of the task is damaged"_s));
    EXPECT_FALSE(page->findChild<QPushButton*>(u"btnAdd"_s)->isEnabled());
    // addLocalPaths returns how many entries it added; a damaged list takes none.
    EXPECT_EQ(page->addLocalPaths({dir.path()}), 0);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dir.path())});
    // A drop goes through the page's own drop path, which must also refuse to write.
    QDropEvent drop(page->list()->viewport()->rect().center(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page->list()->viewport(), &drop);
    // The exact stored text proves that neither the refused add nor the drop rewrote the column.
    EXPECT_EQ(sourceData(task), damaged);
}

TEST_F(TaskPagesTest, FtpSourcesShowTheirSettingsUntilTheLastOneIsRemoved)
{
    FTPSettings ftp;
    ftp.address = u"ftp.example.org"_s;
    ftp.port = u"21"_s;
    ftp.isAnonymous = true;
    TSourceData remote;
    remote.fullpath = u"/pub/data"_s;
    remote.masks = u"*.*"_s;
    // FTP settings packed with one remote folder. BackupType 4 is the synchronisation kind, as the
    // Analyse button and the hidden backups page show.
    const int task = addTask(u"Remote"_s, {{u"SourceData"_s, PackSourceData(FtpSources, BuildFTPSettings(ftp), {remote})},
                                            {u"BackupType"_s, 4}});
    TaskPages pages(dm);
    pages.showRow(task);
    pages.resize(900, 300);
    pages.show();
    SourcesPage* page = pages.sourcesPage();
    auto* ftpLine = page->findChild<QLabel*>(u"lblFtp"_s);
    EXPECT_TRUE(ftpLine->isVisible());
    EXPECT_EQ(ftpLine->text(), u"FTP settings: Server: ftp.example.org, Port:21, User: anonymous"_s);
    // Attributes mean nothing for FTP entries, so that column is hidden.
    EXPECT_TRUE(page->list()->isColumnHidden(SourcesPage::AttrColumn));
    // A synchronisation task analyses instead of counting and has no backups page.
    EXPECT_EQ(page->findChild<QPushButton*>(u"btnCount"_s)->text(), u"Analyse"_s);
    EXPECT_FALSE(pages.tabs()->isTabVisible(TaskPages::BackupsTab));
    EXPECT_TRUE(pages.tabs()->isTabVisible(TaskPages::SourcesTab));
    // Local objects cannot join an FTP list.
    EXPECT_EQ(page->addLocalPaths({dir.path()}), 0);

    page->list()->topLevelItem(0)->setSelected(true);
    // Removing the only FTP entry clears the FTP line and brings back the attribute column.
    page->deleteSelected(false);
    EXPECT_FALSE(ftpLine->isVisible());
    EXPECT_FALSE(page->list()->isColumnHidden(SourcesPage::AttrColumn));
    // With no entry left, the stored text falls back to type 1 with an empty accessParam; the FTP
    // settings are not kept.
    EXPECT_EQ(sourceData(task), u"SourceData_Type=1\r\naccessParam=\r\n"_s);
}

// ---- schedule page ----

TEST_F(TaskPagesTest, ScheduleListShowsDaysWithTheirStartsInOrder)
{
    // Friday 14 June 2030 (past), Saturday 15 (today, 12:00), Sunday 16.
    const QDate friday(2030, 6, 14);
    // "Now" is Saturday at noon. Friday lies wholly in the past, and Sunday wholly in the future.
    const QDateTime now(friday.addDays(1), QTime(12, 0));
    // A timed start: evType 2 at an exact moment. started marks it as already run.
    auto timed = [](const QDateTime& at, bool started) {
        TTimeTable e;
        e.dt = at;
        e.weekday = at.date().dayOfWeek();
        e.isTimed = true;
        e.evType = 2;
        e.started = started;
        e.MayBeExpired = true;
        return e;
    };
    // An untimed event at midnight of its day. Its code part carries the kind, and PKon=15 is
    // shown as a 15-second pause.
    auto untimed = [](const QDate& day, int kind, const QString& part) {
        TTimeTable e;
        e.dt = QDateTime(day, QTime(0, 0));
        e.weekday = day.dayOfWeek();
        e.evType = kind;
        e.TimeCodePart_notTimed = u"evType="_s + QString::number(kind) + u' ' + part;
        return e;
    };
    // The entries are deliberately out of order: 18:00 before 08:00, and kind 5 before kind 1. The
    // page has to sort them.
    const TMassTimeTable table{
        timed(QDateTime(friday, QTime(9, 0)), true),
        timed(QDateTime(now.date(), QTime(18, 0)), false),
        timed(QDateTime(now.date(), QTime(8, 0)), true),
        untimed(now.date(), 5, u"PKoff=0#onlyOneTime=1"_s),
        untimed(now.date(), 1, u"PKon=15#onlyOneTime=1"_s),
        timed(QDateTime(friday.addDays(2), QTime(7, 30)), false),
    };
    const int task = addTask(u"Nightly"_s, {{u"IsScheduled"_s, true},
                                             {u"RaspisCode"_s, u"ScheduleType=2 NDays=1 Time=(evType=2 time=08:00)"_s},
                                             {u"RaspisString"_s, u"Every day (at 08:00)"_s},
                                             {u"TimeTable"_s, TimeTableColumn(table)}});
    TaskPages pages(dm);
    // A fixed clock, so "today", "past" and the silver colour do not depend on the real date.
    pages.schedulePage()->clock = [&] { return now; };
    pages.setCurrentPage(TaskPages::ScheduleTab);
    pages.showRow(task);
    pages.resize(900, 480);
    pages.show();
    QTreeWidget* list = pages.schedulePage()->list();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    const QLocale locale = QLocale::system();
    auto time = [](int h, int m) { return trace::longTimeText(QTime(h, m)); };

    QTreeWidgetItem* past = list->topLevelItem(0);
    // Friday's date row is silver, and its started 09:00 child shows "+" in the last column.
    EXPECT_EQ(rowTexts(past), (QStringList{locale.toString(friday, QLocale::ShortFormat), u"Friday"_s, {}}));
    EXPECT_EQ(past->foreground(0).color(), silverColour);
    EXPECT_EQ(rowTexts(past->child(0)), (QStringList{time(9, 0), {}, u"+"_s}));

    QTreeWidgetItem* today = list->topLevelItem(1);
    // Today's row gets " (today)" after the date, a bold date and a red weekday.
    EXPECT_EQ(rowTexts(today),
              (QStringList{locale.toString(now.date(), QLocale::ShortFormat) + u" (today)"_s, u"Saturday"_s, {}}));
    EXPECT_TRUE(today->font(0).bold());
    EXPECT_EQ(today->foreground(1).color(), QColor(Qt::red));
    // Events first by their kind, then the times in order; the passed time is silver.
    ASSERT_EQ(today->childCount(), 4);
    // Kind 1 comes before kind 5, whatever their order in the table. Then come 08:00, silver
    // because it is past, and 18:00, still to come.
    EXPECT_EQ(today->child(0)->text(0), u"When the computer starts (pause 15 s)"_s);
    EXPECT_EQ(today->child(1)->text(0), u"When the computer shuts down"_s);
    EXPECT_EQ(rowTexts(today->child(2)), (QStringList{time(8, 0), {}, u"+"_s}));
    EXPECT_EQ(today->child(2)->foreground(0).color(), silverColour);
    EXPECT_EQ(rowTexts(today->child(3)), (QStringList{time(18, 0), {}, {}}));
    EXPECT_NE(today->child(3)->foreground(0).color(), silverColour);
    EXPECT_EQ(list->topLevelItem(2)->text(1), u"Sunday"_s);

    auto* last = pages.schedulePage()->findChild<QLabel*>(u"lblLastTime"_s);
    EXPECT_TRUE(last->isVisible());
    // The last-time label shows the latest entry, Sunday at 07:30.
    EXPECT_TRUE(last->text().contains(listDateTimeText(QDateTime(friday.addDays(2), QTime(7, 30)))));
    EXPECT_EQ(pages.schedulePage()->findChild<QLabel*>(u"lblSchedule"_s)->text(), u"Every day (at 08:00)"_s);
    test::saveScreenshot(&pages, u"pages-schedule"_s);

    // The power-action box mirrors the main window's: set without a click, a click reported.
    auto* box = pages.schedulePage()->findChild<QCheckBox*>(u"chkActionAfterTask"_s);
    EXPECT_EQ(box->text(), u"--- Shut down the computer after the tasks"_s);
    int clicks = 0;
    bool clickedState = true;
    QObject::connect(&pages, &TaskPages::afterTaskBoxClicked, [&](bool checked) {
        ++clicks;
        clickedState = checked;
    });
    // Set from outside, the box changes its state and text without emitting afterTaskBoxClicked,
    // so nothing is echoed back to the main window.
    pages.setAfterTaskBox(true, u"--- Suspend after the task"_s);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->text(), u"--- Suspend after the task"_s);
    EXPECT_EQ(clicks, 0);
    // A real click unticks the box and emits exactly once, with false.
    box->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(clickedState);

    // A member of a scheduled group runs on the group's schedule.
    const int group = addTask(u"Weekend"_s, {{u"TaskType"_s, 0}, {u"IsScheduled"_s, true}});
    const int member = addTask(u"Photos"_s, {{u"parent_id"_s, group}});
    // The member of a scheduled group shows the group note, with both names quoted.
    pages.showRow(member);
    auto* inGroup = pages.schedulePage()->findChild<QLabel*>(u"lblInGroup"_s);
    EXPECT_TRUE(inGroup->isVisible());
    EXPECT_EQ(inGroup->text(), u"The task \"Photos\" belongs to the group \"Weekend\".\nIt runs on the schedule of that group."_s);
    // A group has neither sources nor backups.
    pages.showRow(group);
    EXPECT_FALSE(pages.tabs()->isTabVisible(TaskPages::SourcesTab));
    EXPECT_FALSE(pages.tabs()->isTabVisible(TaskPages::BackupsTab));
    // The schedule page stays current because it is still visible for a group.
    EXPECT_EQ(pages.tabs()->currentIndex(), TaskPages::ScheduleTab);
}

TEST_F(TaskPagesTest, ChangedScheduleIsStoredWithAFreshTimeTable)
{
    const int task = addTask(u"Daily"_s);
    TaskPages pages(dm);
    QString askedCode = u"not asked"_s;
    // Replaces the schedule editor: it records the code handed in and returns a fixed schedule, so
    // no dialog opens.
    pages.editSchedule = [&](QWidget*, const QString& code, const QString&) -> std::optional<ScheduleResult> {
        askedCode = code;
        return ScheduleResult{u"ScheduleType=2 NDays=1 Time=(evType=2 time=10:00)"_s, u"Every day (at 10:00)"_s};
    };
    int changed = 0;
    QObject::connect(&pages, &TaskPages::taskChanged, [&](int id) { changed = id; });
    pages.setCurrentPage(TaskPages::ScheduleTab);
    pages.showRow(task);
    pages.show();
    auto* label = pages.schedulePage()->findChild<QLabel*>(u"lblSchedule"_s);
    // A task without a schedule shows "< not set >" and hides the last-time label.
    EXPECT_EQ(label->text(), u"< not set >"_s);
    EXPECT_FALSE(pages.schedulePage()->findChild<QLabel*>(u"lblLastTime"_s)->isVisible());

    pages.schedulePage()->findChild<QPushButton*>(u"btnChangeSchedule"_s)->click();
    // The task had no schedule code, so the editor received an empty string.
    EXPECT_EQ(askedCode, QString());
    EXPECT_EQ(changed, task);
    EXPECT_EQ(value(u"SELECT RaspisCode FROM Tasks WHERE id=?"_s, {task}).toString(),
              u"ScheduleType=2 NDays=1 Time=(evType=2 time=10:00)"_s);
    EXPECT_EQ(value(u"SELECT RaspisString FROM Tasks WHERE id=?"_s, {task}).toString(), u"Every day (at 10:00)"_s);
    EXPECT_TRUE(value(u"SELECT IsScheduled FROM Tasks WHERE id=?"_s, {task}).toBool());
    // The stored time table is rebuilt from the new code; its last entry falls at 10:00, the time
    // in that code.
    const TMassTimeTable table = ParseTimeTable(value(u"SELECT TimeTable FROM Tasks WHERE id=?"_s, {task}).toByteArray());
    ASSERT_FALSE(table.isEmpty());
    EXPECT_EQ(table.back().dt.time(), QTime(10, 0));
    EXPECT_EQ(label->text(), u"Every day (at 10:00)"_s);
    EXPECT_GT(pages.schedulePage()->list()->topLevelItemCount(), 0);

    // The schedule taken away: no schedule, no table.
    pages.editSchedule = [](QWidget*, const QString&, const QString&) { return std::optional(ScheduleResult{}); };
    pages.schedulePage()->findChild<QPushButton*>(u"btnChangeSchedule"_s)->click();
    EXPECT_FALSE(value(u"SELECT IsScheduled FROM Tasks WHERE id=?"_s, {task}).toBool());
    EXPECT_TRUE(ParseTimeTable(value(u"SELECT TimeTable FROM Tasks WHERE id=?"_s, {task}).toByteArray()).isEmpty());
    EXPECT_EQ(label->text(), u"< not set >"_s);
    EXPECT_EQ(pages.schedulePage()->list()->topLevelItemCount(), 0);
}

// ---- log page ----

class LogPageTest : public TaskPagesTest {
protected:
    void SetUp() override
    {
        TaskPagesTest::SetUp();
        // The task has two runs. The first is type 1 ("Full") with an error, a warning and a web
        // address; the second is type 3 ("Inc"). The backup is linked to the first run both ways.
        task = addTask(u"Mail"_s);
        first = addLog(task, QDateTime(QDate(2024, 5, 1), QTime(9, 0)),
                       u"start\r\nError: disk full\r\nWarning: slow\r\nsee http://example.org/help for more"_s, 1);
        second = addLog(task, QDateTime(QDate(2024, 5, 2), QTime(9, 0)), u"second run\r\nall good"_s, 3);
        backup = insert(u"Backups"_s, {{u"task_id"_s, task}, {u"log_id"_s, first}, {u"ThisBackupType"_s, 1},
                                        {u"dtCreate"_s, QDateTime(QDate(2024, 5, 1), QTime(9, 1))},
                                        {u"StoragePaths"_s, packedStorages({u"/b/Mail_full"_s})}});
        RunSQL(dm.db(), u"UPDATE Log SET backup_id=? WHERE id=?"_s, nullptr, {backup, first});
    }
    // The pane's plain text split on "\n", one entry per shown block, including the added date and
    // empty lines.
    QStringList shownLines(LogPage* page) { return page->textView()->toPlainText().split(u'\n'); }
    // The pages of Tasks row `row`, shown on their log page.
    std::unique_ptr<TaskPages> logPages(int row)
    {
        // The log page is chosen before the row is shown, so the row loads straight into that
        // page.
        auto pages = std::make_unique<TaskPages>(dm);
        pages->setCurrentPage(TaskPages::LogTab);
        pages->showRow(row);
        pages->resize(1000, 400);
        pages->show();
        return pages;
    }

    int task = 0, first = 0, second = 0, backup = 0;
};

TEST_F(LogPageTest, RunListAndTextWithColouredLines)
{
    const int empty = addTask(u"New"_s);
    const std::unique_ptr<TaskPages> pages = logPages(empty);
    LogPage* page = pages->logPage();
    // A task with no runs says so in the pane's placeholder.
    EXPECT_EQ(page->placeholderText(), u"The log has no entries yet"_s);

    pages->showRow(task);
    QTreeWidget* list = page->list();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(rowTexts(list->topLevelItem(0)),
              (QStringList{listDateTimeText(QDateTime(QDate(2024, 5, 1), QTime(9, 0))), u"Full"_s}));
    EXPECT_EQ(list->topLevelItem(1)->text(1), u"Inc"_s);
    // A task with runs but none chosen asks for a choice, and Save stays off.
    EXPECT_EQ(page->placeholderText(), u"Choose a start time on the left to see its log"_s);
    EXPECT_FALSE(page->findChild<QPushButton*>(u"btnSaveLog"_s)->isEnabled());

    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_EQ(page->placeholderText(), QString());
    EXPECT_EQ(shownLines(page), (QStringList{u"start"_s, u"Error: disk full"_s, u"Warning: slow"_s,
                                             u"see http://example.org/help for more"_s}));
    const QTextDocument* doc = page->textView()->document();
    // Block 1, the "Error:" line, is red; block 2, the "Warning:" line, is (0, 0, 150).
    EXPECT_EQ(doc->findBlockByNumber(1).begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
    EXPECT_EQ(doc->findBlockByNumber(2).begin().fragment().charFormat().foreground().color(), QColor(0, 0, 150));
    EXPECT_FALSE(page->textTabs()->isTabVisible(1)); // no synchronisation result
    // The first run has a backup_id, so To backup is on; the second has none.
    EXPECT_TRUE(page->findChild<QPushButton*>(u"btnToBackup"_s)->isEnabled());
    test::saveScreenshot(pages.get(), u"pages-log"_s);

    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_FALSE(page->findChild<QPushButton*>(u"btnToBackup"_s)->isEnabled());
}

TEST_F(LogPageTest, SavingWritesTheSelectedRunsWithSeparators)
{
    TaskPages pages(dm);
    pages.setCurrentPage(TaskPages::LogTab);
    pages.showRow(task);
    LogPage* page = pages.logPage();
    // The rows are selected second run first, yet the file follows list order.
    page->list()->topLevelItem(1)->setSelected(true);
    page->list()->topLevelItem(0)->setSelected(true);
    const QString name = dir.file(u"runs"_s);
    ASSERT_TRUE(page->saveRuns(name));
    const QString written = QString::fromUtf8(test::readAll(name + u".txt"_s));
    // CRLF turns into LF. The runs are separated by an empty line, 92 equals signs and another
    // empty line, and the file ends with a newline.
    EXPECT_EQ(written, u"start\nError: disk full\nWarning: slow\nsee http://example.org/help for more\n\n"_s +
                           QString(92, u'=') + u"\n\nsecond run\nall good\n"_s);
    // A name that already ends with ".txt" is kept; a folder that is not there is reported.
    EXPECT_TRUE(page->saveRuns(dir.file(u"one.TXT"_s)));
    EXPECT_TRUE(QFile::exists(dir.file(u"one.TXT"_s)));
    // A folder that does not exist makes saveRuns return false.
    EXPECT_FALSE(page->saveRuns(dir.file(u"missing/x.txt"_s)));
}

TEST_F(LogPageTest, DeletingRunsClearsTheBackupsLinkAndRefusesTheRunningTask)
{
    TaskPages pages(dm);
    pages.setCurrentPage(TaskPages::LogTab);
    pages.showRow(task);
    LogPage* page = pages.logPage();
    page->list()->topLevelItem(0)->setSelected(true);

    // While the task runs its log stays.
    SetStatusLine(statusLine::WholeBlock, statusTemplate(task, QDateTime::currentDateTime()));
    page->deleteRuns();
    EXPECT_TRUE(value(u"SELECT id FROM Log WHERE id=?"_s, {first}).isValid());
    // The state is set to ended, so the task no longer counts as running.
    SetStatusLine(statusLine::State, stateEnded);

    page->deleteRuns();
    EXPECT_FALSE(value(u"SELECT id FROM Log WHERE id=?"_s, {first}).isValid());
    EXPECT_TRUE(value(u"SELECT id FROM Log WHERE id=?"_s, {second}).isValid());
    // The deleted run's backup survives; only its log_id becomes NULL.
    EXPECT_TRUE(value(u"SELECT log_id FROM Backups WHERE id=?"_s, {backup}).isNull());
    EXPECT_TRUE(value(u"SELECT id FROM Backups WHERE id=?"_s, {backup}).isValid());
    ASSERT_EQ(page->list()->topLevelItemCount(), 1);
    EXPECT_EQ(page->list()->topLevelItem(0)->data(0, LogPage::IdRole).toInt(), second);
}

TEST_F(LogPageTest, LiveRunRowFollowsTheStatusBlock)
{
    const std::unique_ptr<TaskPages> pages = logPages(task);
    LogPage* page = pages->logPage();
    QTreeWidget* list = page->list();

    // Another task's run leaves the list alone.
    SetStatusLine(statusLine::WholeBlock, statusTemplate(task + 100, QDateTime::currentDateTime()));
    SetStatusLine(statusLine::LogId, u"777"_s);
    pages->pollRunStatus();
    EXPECT_EQ(list->topLevelItemCount(), 2);

    // This task's run: a row keyed by its Log id, placed by its start time, with the lines so far.
    const QDateTime start(QDate(2024, 5, 1), QTime(12, 0));
    SetStatusLine(statusLine::WholeBlock, statusTemplate(task, start));
    SetStatusLine(statusLine::LogId, u"777"_s);
    SetStatusLine(statusLine::Append, u"line one"_s);
    pages->pollRunStatus();
    // The live run starts on 1 May at 12:00, between the runs on 1 May at 9:00 and 2 May at 9:00.
    // So it lands at index 1 of 3.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    QTreeWidgetItem* live = list->topLevelItem(1);
    EXPECT_EQ(live->data(0, LogPage::IdRole).toInt(), 777);
    // The type column stays empty until the status block gives ThisBackupType.
    EXPECT_EQ(rowTexts(live), (QStringList{listDateTimeText(start), QString()}));
    list->setCurrentItem(live);
    EXPECT_EQ(shownLines(page), QStringList{u"line one"_s});

    // Each Append adds one line; the pane shows every line gathered so far.
    SetStatusLine(statusLine::Append, u"Error: line two"_s);
    SetStatusLine(statusLine::BackupId, QString::number(backup));
    SetStatusLine(statusLine::ThisBackupType, u"2"_s);
    pages->pollRunStatus();
    EXPECT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(shownLines(page), (QStringList{u"line one"_s, u"Error: line two"_s}));
    // ThisBackupType 2 shows "Diff"; the BackupId turns To backup on.
    EXPECT_EQ(live->text(1), u"Diff"_s);
    EXPECT_TRUE(page->findChild<QPushButton*>(u"btnToBackup"_s)->isEnabled());
    test::saveScreenshot(pages.get(), u"pages-log-live"_s);

    // A run that ends cancelled shows so, not as one going on.
    SetStatusLine(statusLine::Cancelled, u"1"_s);
    SetStatusLine(statusLine::State, stateEnded);
    pages->pollRunStatus();
    // Cancelled plus ended gives the cancelled status and the cancel icon, not the icon of a run
    // in progress.
    EXPECT_EQ(live->data(0, LogPage::StatusRole).toInt(), logStatus::cancelled);
    EXPECT_EQ(live->icon(0).cacheKey(), styleIcon(QStyle::SP_DialogCancelButton).cacheKey());
    test::saveScreenshot(pages.get(), u"pages-log-cancelled"_s);
    // Clears the cancel flag and marks the run started again, so the group part below reads a
    // running block.
    SetStatusLine(statusLine::Cancelled, QString());
    SetStatusLine(statusLine::State, stateStarted);

    // A group follows its own run: line 7 names it, line 8 its Log row, line 20 its log.
    const int group = addTask(u"Group"_s, {{u"TaskType"_s, 0}});
    pages->showRow(group);
    // The group has no runs yet, so its list starts empty.
    EXPECT_EQ(page->list()->topLevelItemCount(), 0);
    SetStatusLine(statusLine::GroupId, QString::number(group));
    SetStatusLine(statusLine::GroupLogId, u"778"_s);
    SetStatusLine(statusLine::GroupStartTime, dateTimeToText(start));
    // The group's log travels as base64 of its UTF-8 text; its CRLF splits into two shown lines.
    SetStatusLine(statusLine::GroupLogBase64, QString::fromLatin1(u"group line\r\nnext"_s.toUtf8().toBase64()));
    pages->pollRunStatus();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_EQ(list->topLevelItem(0)->data(0, LogPage::IdRole).toInt(), 778);
    EXPECT_EQ(shownLines(page), (QStringList{u"group line"_s, u"next"_s}));
}

// A run that ends between two polls, with no run chosen, is shown at once, as one in progress is:
// the pane of a new task's first run does not keep saying that the log is empty.
TEST_F(LogPageTest, RunEndedBetweenPollsIsShownWhenNoneIsChosen)
{
    const int fresh = addTask(u"Fresh"_s);
    const std::unique_ptr<TaskPages> pages = logPages(fresh);
    LogPage* page = pages->logPage();
    EXPECT_EQ(page->placeholderText(), u"The log has no entries yet"_s);

    const QDateTime start(QDate(2024, 6, 1), QTime(10, 0));
    // The run is already in the database when the poll first sees that it has ended.
    const int run = addLog(fresh, start, u"quick run\r\nall good"_s, 1);
    SetStatusLine(statusLine::WholeBlock, statusTemplate(fresh, start));
    SetStatusLine(statusLine::LogId, QString::number(run));
    SetStatusLine(statusLine::State, stateEnded);
    // With no run chosen, the poll adds the row, makes it current and fills the pane, replacing
    // the placeholder.
    pages->pollRunStatus();
    ASSERT_EQ(page->list()->topLevelItemCount(), 1);
    ASSERT_NE(page->list()->currentItem(), nullptr);
    EXPECT_EQ(page->list()->currentItem()->data(0, LogPage::IdRole).toInt(), run);
    EXPECT_EQ(page->placeholderText(), QString());
    EXPECT_EQ(shownLines(page), (QStringList{u"quick run"_s, u"all good"_s}));
    test::saveScreenshot(pages.get(), u"pages-log-first-run"_s);

    // A run chosen by the user stays chosen when another one ends.
    const int next = addLog(fresh, start.addSecs(60), u"next run"_s, 1);
    SetStatusLine(statusLine::LogId, QString::number(next));
    pages->pollRunStatus();
    ASSERT_EQ(page->list()->topLevelItemCount(), 2);
    // The first run stays current after the second one ends.
    EXPECT_EQ(page->list()->currentItem()->data(0, LogPage::IdRole).toInt(), run);
}

// "To log" on a backup whose run came after the log page was read opens that run.
TEST_F(LogPageTest, ToLogOpensARunTheListDidNotHoldYet)
{
    const std::unique_ptr<TaskPages> pages = logPages(task);
    LogPage* page = pages->logPage();
    // A run is chosen first, so the test shows that To log switches away from it.
    ASSERT_TRUE(page->selectRun(first));
    const int later = addLog(task, QDateTime(QDate(2024, 5, 3), QTime(9, 0)), u"third run"_s, 2);
    const int made = insert(u"Backups"_s, {{u"task_id"_s, task}, {u"log_id"_s, later}, {u"ThisBackupType"_s, 2},
                                           {u"dtCreate"_s, QDateTime(QDate(2024, 5, 3), QTime(9, 1))},
                                           {u"StoragePaths"_s, packedStorages({u"/b/Mail_diff"_s})}});
    // Only the backups are reloaded. The log list still lacks the later run and must fetch it when
    // To log asks for it.
    pages->reloadBackups(task);
    pages->setCurrentPage(TaskPages::BackupsTab);
    ASSERT_TRUE(pages->backupsPage()->selectBackup(made));
    pages->backupsPage()->findChild<QPushButton*>(u"btnToLog"_s)->click();
    EXPECT_EQ(pages->tabs()->currentIndex(), TaskPages::LogTab);
    ASSERT_NE(page->list()->currentItem(), nullptr);
    EXPECT_EQ(page->list()->currentItem()->data(0, LogPage::IdRole).toInt(), later);
    // The pane shows the fetched run's text, which proves the run was loaded and not just selected
    // by id.
    EXPECT_EQ(shownLines(page), QStringList{u"third run"_s});
}

// The pane shows a run as a person reads it: the window's own fixed-width size, long lines wrapped
// at the pane's edge, the date once above the run's first timed line (again when a day begins),
// only the time on each line and nothing on a time-only line. "Save" keeps the lines as stored.
TEST_F(LogPageTest, PaneShowsTheDateOnceAndWrapsLongLines)
{
    const QString path = u"/home/user/Documents/Projects/2024/Quarterly reports/Region north/"_s
                         u"Customers and suppliers/Contracts signed in the second half of the year.xlsx"_s;
    // Stored lines as a run writes them: header lines, timed lines across midnight, a time-only
    // line with its blanks and one without, then a footer.
    const QStringList stored{u"Running task \"Mail\""_s,
                             QString(),
                             u"Start method: Manually"_s,
                             QString(),
                             u"01.05.2024  23:59:50  <<< Task run started."_s,
                             u"01.05.2024  23:59:50  "_s,
                             u"01.05.2024  23:59:51  Error: cannot read \""_s + path + u"\""_s,
                             u"01.05.2024  23:59:59"_s,
                             u"02.05.2024  00:00:01  Warning: slow"_s,
                             u"02.05.2024  00:00:02  <<< Task run finished."_s,
                             QString(20, u'-'),
                             u"Total time: 12 s"_s};
    const int run = addLog(task, QDateTime(QDate(2024, 5, 1), QTime(23, 59, 50)), stored.join(u"\r\n"_s), 1);
    const std::unique_ptr<TaskPages> pages = logPages(task);
    LogPage* page = pages->logPage();
    ASSERT_TRUE(page->selectRun(run));

    // Date lines are added above the first timed line and where the day changes. Both time-only
    // lines become empty, so shown block 7 is the long error line.
    EXPECT_EQ(shownLines(page), (QStringList{u"Running task \"Mail\""_s,
                                             QString(),
                                             u"Start method: Manually"_s,
                                             QString(),
                                             u"01.05.2024"_s,
                                             u"23:59:50  <<< Task run started."_s,
                                             QString(),
                                             u"23:59:51  Error: cannot read \""_s + path + u"\""_s,
                                             QString(),
                                             u"02.05.2024"_s,
                                             u"00:00:01  Warning: slow"_s,
                                             u"00:00:02  <<< Task run finished."_s,
                                             QString(20, u'-'),
                                             u"Total time: 12 s"_s}));
    const QTextBrowser* view = page->textView();
    const QTextDocument* doc = view->document();
    EXPECT_EQ(doc->findBlockByNumber(7).begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
    // The long line goes on below itself, its later lines starting under its text, not its time.
    QApplication::processEvents();
    // The long line wraps into several layout lines, and with no horizontal scrolling left the
    // wrap happens at the pane's edge.
    const QTextBlock longLine = doc->findBlockByNumber(7);
    ASSERT_NE(longLine.layout(), nullptr);
    ASSERT_GT(longLine.layout()->lineCount(), 1);
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    const qreal timeWidth = QFontMetricsF(view->font()).horizontalAdvance(u"23:59:51  "_s);
    // The wrapped lines start one "23:59:51  " width to the right of the first line's start,
    // within one pixel.
    EXPECT_NEAR(longLine.layout()->lineAt(1).x() - longLine.layout()->lineAt(0).x(), timeWidth, 1.0);
    // The window's size, in a fixed-width face.
    EXPECT_EQ(view->font().pointSizeF(), QApplication::font().pointSizeF());
    // The pane uses the application's point size with a fixed-pitch face.
    EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
    test::saveScreenshot(pages.get(), u"pages-log-pane"_s);

    const QString name = dir.file(u"stored.txt"_s);
    ASSERT_TRUE(page->saveRuns(name));
    // Saving writes the stored lines joined by "\n" with a trailing newline, without the added
    // dates or cut times.
    EXPECT_EQ(QString::fromUtf8(test::readAll(name)), stored.join(u'\n') + u'\n');
}

// What the pane takes for a timestamp prefix: the short date and the long time of any locale,
// two blanks after each (or the line's end after the time); anything else stands as it is.
TEST(LogPaneLines, TimestampPrefixesOfEveryLocaleAndLinesWithout)
{
    const struct {
        const char* name;
        QString line;
        QStringList shown;
    } cases[] = {
        {"dotted date", u"13.12.2026  20:46:56  text"_s, {u"13.12.2026"_s, u"20:46:56  text"_s}},
        {"date with month name", u"13 Dec 2026  20:46:56  text"_s, {u"13 Dec 2026"_s, u"20:46:56  text"_s}},
        {"twelve-hour time", u"12/13/26  8:46:56 PM  text"_s, {u"12/13/26"_s, u"8:46:56 PM  text"_s}},
        {"day-half word before the time", u"2026. 12. 13.  오후 8:46:56  text"_s,
         {u"2026. 12. 13."_s, u"오후 8:46:56  text"_s}},
        {"time-only line", u"13.12.2026  20:46:56  "_s, {u"13.12.2026"_s, QString()}},
        {"time-only line without its blanks", u"13.12.2026  20:46:56"_s, {u"13.12.2026"_s, QString()}},
        {"text with two blanks", u"Files:  12  and more"_s, {u"Files:  12  and more"_s}},
        {"a number before two blanks", u"12 files  3 folders  done"_s, {u"12 files  3 folders  done"_s}},
        {"sizes before two blanks", u"2 files  3.25 MB  copied"_s, {u"2 files  3.25 MB  copied"_s}},
        {"header", u"Start method: Manually"_s, {u"Start method: Manually"_s}},
        {"empty", QString(), {QString()}},
    };
    // A line with a timestamp prefix yields two shown lines, the date and then the rest. Any other
    // line comes back alone and unchanged.
    for (const auto& c : cases) {
        QStringList shown;
        for (const ShownLogLine& line : shownLogLines({c.line}))
            shown << line.text;
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

TEST_F(LogPageTest, SynchronisationResultIsShownWhenTheRunAsks)
{
    // Builds one synchronisation record. A path ending in "/" is a folder, and its name is the
    // last non-empty path section.
    auto record = [](const QString& path, int action, bool stored, const QString& reason = {}) {
        TSourceFile f;
        f.isFile = !path.endsWith(u'/');
        f.size = 2048;
        f.modified = 45000.5;
        f.syncAction = quint8(action);
        f.stored = stored;
        f.reason = reason;
        const QString name = path.section(u'/', -1, -1, QString::SectionSkipEmpty);
        f.setPaths(path, QString(name + (f.isFile ? QString() : u"|"_s)));
        return f;
    };
    // Actions 1, 2 and 3 land under Added, Updated and Deleted. One of the three updates, d.txt,
    // was not stored and carries "locked" as its reason.
    const TMassSourceFile records{record(u"/src/a.txt"_s, 1, true), record(u"/src/b.txt"_s, 1, true),
                                  record(u"/src/new/"_s, 1, true), record(u"/src/c.txt"_s, 2, true),
                                  record(u"/src/d.txt"_s, 2, false, u"locked"_s),
                                  record(u"/src/e.txt"_s, 2, true), record(u"/src/old.txt"_s, 3, true)};
    QString text;
    ASSERT_TRUE(PackSynchResult(records, text));
    const int sync = addTask(u"Mirror"_s, {{u"BackupType"_s, 4}, {u"StoragePaths"_s, packedStorages({u"/mirror"_s})}});
    // Type 4 run whose SynchResult column holds the packed records, compressed.
    const int run = addLog(sync, QDateTime(QDate(2024, 6, 1), QTime(8, 0)), u"synchronised"_s, 4, 0, Compress(text));

    TaskPages pages(dm);
    pages.setCurrentPage(TaskPages::LogTab);
    pages.showRow(sync);
    pages.resize(1100, 420);
    pages.show();
    // The main window hands the instruction over by name, already read.
    bool handled = false;
    // Called by name through the meta-object, as the main window does. The call succeeds only
    // while handleInstruction stays invokable with a QString, an int and a QVariantHash.
    ASSERT_TRUE(QMetaObject::invokeMethod(&pages, "handleInstruction", Q_RETURN_ARG(bool, handled),
                                          Q_ARG(QString, u"ShowTabSynchResult"_s), Q_ARG(int, sync),
                                          Q_ARG(QVariantHash, (QVariantHash{{u"task_id"_s, QString::number(sync)},
                                                                            {u"log_id"_s, QString::number(run)}}))));
    EXPECT_TRUE(handled);
    LogPage* page = pages.logPage();
    EXPECT_TRUE(page->textTabs()->isTabVisible(1));
    EXPECT_EQ(page->textTabs()->currentIndex(), 1);
    ChangesView* view = page->changesView();
    ASSERT_EQ(view->topLevelItemCount(), 3);
    EXPECT_EQ(view->topLevelItem(0)->text(0), u"Added (3)"_s);
    // "2 of 3": two updates were stored out of three.
    EXPECT_EQ(view->topLevelItem(1)->text(0), u"Updated (2 of 3)"_s);
    EXPECT_EQ(view->topLevelItem(2)->text(0), u"Deleted (1)"_s);
    EXPECT_TRUE(view->topLevelItem(0)->isExpanded());
    // The second child of Updated is d.txt, which follows c.txt in the records.
    QTreeWidgetItem* failed = view->topLevelItem(1)->child(1);
    EXPECT_EQ(failed->text(ChangesView::SourceColumn), u"/src/d.txt"_s);
    // The target is the storage folder joined with the file's name.
    EXPECT_EQ(failed->text(ChangesView::TargetColumn), u"/mirror/d.txt"_s);
    EXPECT_EQ(failed->text(ChangesView::ReasonColumn), u"locked"_s);
    // Paths cut in a narrow column can still be read whole.
    EXPECT_EQ(failed->toolTip(ChangesView::SourceColumn), u"/src/d.txt"_s);
    EXPECT_EQ(failed->toolTip(ChangesView::TargetColumn), u"/mirror/d.txt"_s);
    EXPECT_FALSE(view->isColumnHidden(ChangesView::ReasonColumn));
    test::saveScreenshot(&pages, u"pages-changes"_s);

    // A task that keeps deleted files shows no deletions; the analysis counts every entry.
    RunSQL(dm.db(), u"UPDATE Tasks SET DoNotDeleteSyncFiles=1 WHERE id=?"_s, nullptr, {sync});
    ChangesView analysis(ChangesView::Mode::Analysis);
    analysis.setRecords(records, u"/mirror"_s, false);
    ASSERT_EQ(analysis.topLevelItemCount(), 2);
    EXPECT_EQ(analysis.topLevelItem(0)->text(0), u"New (3)"_s);
    EXPECT_EQ(analysis.topLevelItem(1)->text(0), u"Changed (3)"_s);
    // Every entry done: no reason column.
    ChangesView done(ChangesView::Mode::AfterRun);
    // Both records were stored, so the reason column hides; Deleted is still listed, with a count
    // of 0.
    done.setRecords({records[0], records[3]}, u"/mirror"_s, true);
    EXPECT_TRUE(done.isColumnHidden(ChangesView::ReasonColumn));
    EXPECT_EQ(done.topLevelItem(2)->text(0), u"Deleted (0)"_s);
}

// ---- the pages together ----

TEST_F(TaskPagesTest, NoRowShowsTheNoteAndColumnWidthsComeBack)
{
    TaskPages pages(dm);
    pages.resize(800, 300);
    pages.show();
    auto* note = pages.findChild<QLabel*>(u"lblNoTask"_s);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), u"No task selected"_s);

    // Column widths are changed by hand, then carried to a second TaskPages through saveState and
    // restoreState.
    pages.sourcesPage()->list()->header()->resizeSection(0, 123);
    pages.logPage()->list()->header()->resizeSection(0, 77);
    const QByteArray state = pages.saveState();
    TaskPages again(dm);
    again.restoreState(state);
    EXPECT_EQ(again.sourcesPage()->list()->header()->sectionSize(0), 123);
    EXPECT_EQ(again.logPage()->list()->header()->sectionSize(0), 77);
    // Unreadable state leaves the widths as they were.
    again.restoreState(QByteArray("damaged")); // ignored
    EXPECT_EQ(again.sourcesPage()->list()->header()->sectionSize(0), 123);

    // The page chosen by the user is remembered for the next row.
    const int one = addTask(u"One"_s);
    const int two = addTask(u"Two"_s);
    pages.showRow(one);
    EXPECT_TRUE(pages.tabs()->isVisible());
    // The page the user picked stays current when the next row is shown.
    pages.tabs()->setCurrentIndex(TaskPages::BackupsTab);
    pages.showRow(two);
    EXPECT_EQ(pages.tabs()->currentIndex(), TaskPages::BackupsTab);
    EXPECT_EQ(pages.currentPage(), TaskPages::BackupsTab);
}

TEST_F(TaskPagesTest, RussianTexts)
{
    test::useDictionary(u"ru"_s);
    TSourceData folder;
    folder.fullpath = u"/home/user/Документы"_s;
    folder.masks = u"*.*"_s;
    // Fills the entry's display texts before it is packed into the task row.
    fillDisplayTexts(folder);
    const int task = addTask(u"Документы"_s, {{u"SourceData"_s, PackSourceData(LocalSources, {}, {folder})}});
    addLog(task, QDateTime(QDate(2024, 5, 1), QTime(9, 0)), u"Начало\r\nError: нет места"_s, 1);
    TaskPages pages(dm);
    pages.setCurrentPage(TaskPages::LogTab);
    pages.showRow(task);
    pages.resize(1000, 360);
    pages.show();
    // The Russian log tab text ends with a blank, as the dictionary gives it.
    EXPECT_EQ(pages.tabs()->tabText(TaskPages::LogTab), u"Журнал выполнения задания "_s);
    EXPECT_EQ(pages.logPage()->placeholderText(), u"Для отображения журнала выберите время слева"_s);
    test::saveScreenshot(&pages, u"pages-log-ru"_s);
    pages.setCurrentPage(TaskPages::SourcesTab);
    test::saveScreenshot(&pages, u"pages-sources-ru"_s);
}

} // namespace
} // namespace tb::ui
