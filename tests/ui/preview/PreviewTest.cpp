// The scan and analysis windows on a private X server over a real task database and real folders:
// what they find, what they compare with, and closing them while their workers run.
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/scan/Scanner.h"
#include "storage/SizeText.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/ftp/FtpPeers.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/StartedWindow.h"
#include "ui/MainWindow.h"
#include "ui/pages/ChangesView.h"
#include "ui/pages/TaskPages.h"
#include "ui/preview/AnalyzeForm.h"
#include "ui/preview/FoundFilesModel.h"
#include "ui/preview/Preview.h"
#include "ui/preview/PreviewThreads.h"
#include "ui/preview/ScanForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tb::ui {
namespace {

using namespace Qt::StringLiterals;
using test::waitFor;

// Looks up a child widget by object name; the expectation message carries that name, so a renamed
// widget in a form shows up as the one that was not found.
template <class T>
T* find(QWidget& window, const char* name)
{
    T* child = window.findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Splits the log browser's plain text at newlines, one entry per shown line, so tests can check
// its first and last entries or filter it by pattern.
QStringList logLines(QWidget& window)
{
    return find<QTextBrowser>(window, "reLog")->toPlainText().split(u'\n');
}

// Relative paths of the rows the scan window lists, "/"-separated.
QStringList listed(ScanForm& form)
{
    QStringList rows;
    FoundFilesModel* model = form.model();
    // Walks the model's current rows in order, so after a filter only the kept rows are read.
    for (int r = 0; r < model->rowCount(); ++r)
        rows << model->index(r, FoundFilesModel::RelativeColumn).data().toString();
    return rows;
}

// The captions of the changes view's top rows.
QStringList topRows(AnalyzeForm& form)
{
    QStringList rows;
    ChangesView* view = form.changesView();
    // Column 0 holds the caption with its count, for example "New (5)".
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        rows << view->topLevelItem(i)->text(0);
    return rows;
}

// Returns one column's text for each child of top row `top`; a top row that does not exist gives
// an empty list because the loop checks `row` before `childCount()`.
QStringList childTexts(AnalyzeForm& form, int top, int column)
{
    QStringList texts;
    QTreeWidgetItem* row = form.changesView()->topLevelItem(top);
    for (int i = 0; row && i < row->childCount(); ++i)
        texts << row->child(i)->text(column);
    return texts;
}

// One source entry for a local folder taking every file. With `ownName` true the folder's own name
// leads each listed path (src/a.txt); with false paths start inside it (a.txt, docs/c.txt), as the
// tests' expected lists show.
TSourceData folderSource(const QString& path, bool ownName)
{
    TSourceData source;
    source.fullpath = path;
    source.objectType = 1;
    source.NeedCreateThisFolder = ownName;
    source.masks = u"*.*"_s;
    return source;
}

// The settings of a login as `user` to `peer` on loopback.
FTPSettings loopbackLogin(const test::FtpPeer& peer, const QString& password)
{
    FTPSettings server;
    server.address = u"127.0.0.1"_s;
    // The port comes from the started peer, so it changes from run to run.
    server.port = QString::number(peer.port());
    server.login = u"user"_s;
    server.password = password;
    server.isPassiveMode = true;
    server.timeout = 10;
    return server;
}

// Packs a single local storage path into the text form that both the Tasks and the Backups
// StoragePaths columns hold.
QString storageList(const QString& folder)
{
    return PackStoragePathsText({TStoragePath{folder, LocalStorage, {}, 0}});
}

// Gives each test the fixture's task database plus a temporary folder src holding four files and
// one empty folder. The files' bytes add up as 5 + 5 + 7 + 6 = 23, which is the "Data size: 23
// bytes" and "Files: 4" the scan tests expect.
class PreviewTest : public test::ModelDatabaseFixture {
protected:
    void SetUp() override
    {
        ModelDatabaseFixture::SetUp();
        // Absolute path of the source folder, kept for building task sources and for comparing
        // logged paths.
        src = files.file(u"src"_s);
        files.write(u"src/a.txt"_s, "alpha");
        files.write(u"src/b.txt"_s, "bravo");
        files.write(u"src/docs/c.txt"_s, "charlie");
        files.write(u"src/.hidden"_s, "secret");
        // An empty folder only counts under "Empty folders", never as a file.
        QDir().mkpath(files.file(u"src/empty"_s));
    }
    void TearDown() override
    {
        // Whatever a test left running has ended before the next one starts.
        EXPECT_TRUE(waitFor([] { return PreviewThread::alive() == 0; }));
        // The workers are waited for first, because the base teardown runs only after they have
        // ended.
        ModelDatabaseFixture::TearDown();
    }

    int addTask(std::initializer_list<std::pair<const char*, QVariant>> columns)
    {
        // Defaults for a top-level backup task. The caller's columns go in afterwards and replace
        // any default of the same key, because QVariantMap::insert overwrites.
        QVariantMap row{{u"parent_id"_s, -1}, {u"TaskType"_s, 1}, {u"sort"_s, 1}, {u"BackupType"_s, 1},
                        {u"isEmptyFoldersEnabled"_s, 1}};
        for (const auto& [column, value] : columns)
            row.insert(QString::fromUtf8(column), value);
        // One placeholder per column. keys() and values() both come in the map's key order, so
        // each value meets its own column.
        const QStringList marks(row.size(), u"?"_s);
        QSqlQuery q;
        RunSQL(dm.db(), u"INSERT INTO Tasks ("_s + row.keys().join(u',') + u") VALUES ("_s + marks.join(u',') + u')',
               &q, row.values());
        // The new task's id, used to read scan or analysis input for that task.
        return q.lastInsertId().toInt();
    }

    // A backup of `task` whose file list holds the records of `records` (from a real scan).
    int addBackup(int task, int type, const char* created, const TMassSourceFile& records, int fullId = 0)
    {
        QSqlQuery q;
        // The storage folder is store/ plus the first ten characters of `created`, so "2026-12-01
        // 10:00:00" gives store/2026-12-01. A `fullId` of 0 stores NULL as the full backup
        // reference, and FilesCount is the number of records.
        RunSQL(dm.db(),
               u"INSERT INTO Backups (task_id, ThisBackupType, dtCreate, Backup_id_full, StoragePaths, FilesOK, "
               "isArchive, DataSize, FilesCount) VALUES (?, ?, ?, ?, ?, ?, 0, 0, ?)"_s,
               &q,
               {task, type, QString::fromUtf8(created), fullId ? QVariant(fullId) : QVariant(),
                storageList(files.file(u"store/"_s + QString::fromUtf8(created).left(10))),
                Compress(PackFilesOK(u"backup"_s, records, false)), records.size()});
        return q.lastInsertId().toInt();
    }

    // Runs the scan window's scan to its end.
    static void scan(ScanForm& form)
    {
        QTest::mouseClick(find<QPushButton>(form, "btnStart"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !form.isRunning() && !form.isPreparing(); }));
    }

    test::TempDir files;
    QString src;
};

TEST_F(PreviewTest, FullScanListsWhatARunWouldTakeAndFiltersIt)
{
    const int task = addTask({{"name", u"Documents"_s},
                              {"SourceData", PackSourceData(LocalSources, {}, {folderSource(src, true)})}});
    // With no backups in the database, the scan input offers only the full scan.
    ScanForm form(readScanInput(dm.db(), task));
    form.resize(1100, 600);
    form.show();
    // No backups: only the full scan, without the choice.
    EXPECT_FALSE(find<QGroupBox>(form, "gbChoice")->isVisible());
    EXPECT_TRUE(find<QRadioButton>(form, "rbFull")->isChecked());
    auto* pages = find<QTabWidget>(form, "pgPages");
    // The "Files found" tab stays hidden until a scan has found something.
    EXPECT_FALSE(pages->isTabVisible(1));

    scan(form);
    EXPECT_TRUE(pages->isTabVisible(1));
    // The rows are sorted with the hidden file first and the empty folder last, marked by a
    // trailing "/".
    EXPECT_EQ(listed(form), (QStringList{u"src/.hidden"_s, u"src/a.txt"_s, u"src/b.txt"_s, u"src/docs/c.txt"_s,
                                         u"src/empty/"_s}));
    const QStringList log = logLines(form);
    EXPECT_TRUE(log.contains(u"SCAN COMPLETED"_s)) << log.join(u'\n').toStdString();
    EXPECT_EQ(log.last(), u"To see the files found, open the \"Files found\" tab"_s);
    auto* count = find<QLabel>(form, "lblCount");
    // The empty folder is counted on its own and not among the four files.
    EXPECT_EQ(count->text(), u"Files: 4      Empty folders: 1"_s);
    EXPECT_EQ(find<QLabel>(form, "lblStatus")->text(), u"Files: 4,  Data size: 23 bytes"_s);
    // Hidden objects in silver; sizes as counts.
    FoundFilesModel* model = form.model();
    // Row 0 is src/.hidden, drawn in silver. Row 1 (src/a.txt) has no foreground colour, and its 5
    // bytes show as "5 ".
    EXPECT_EQ(model->index(0, FoundFilesModel::SourceColumn).data(Qt::ForegroundRole).value<QColor>(),
              QColor(192, 192, 192));
    EXPECT_FALSE(model->index(1, FoundFilesModel::SourceColumn).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(model->index(1, FoundFilesModel::SizeColumn).data().toString(), u"5 "_s);
    pages->setCurrentIndex(1);
    test::saveScreenshot(&form, u"preview-scan-list"_s);
    pages->setCurrentIndex(0);
    test::saveScreenshot(&form, u"preview-scan-log"_s);

    // The filter keeps the rows whose source path holds the text, in any case.
    auto* filter = find<QLineEdit>(form, "edFilter");
    struct Case {
        const char* text;
        QStringList rows;
        const char* count;
    };
    // `listed(form)` in the last case is evaluated when the list is built, before any filter is
    // typed, so it holds all five rows. Clearing the text must bring them back. "/EMPTY" matches
    // only the empty folder's path, which leaves zero files and one empty folder.
    for (const Case& c : {Case{"B.TXT", {u"src/b.txt"_s}, "Files: 1"},
                          Case{"/EMPTY", {u"src/empty/"_s}, "Files: 0      Empty folders: 1"},
                          Case{"nothing", {}, "Files: 0"},
                          Case{"", listed(form), "Files: 4      Empty folders: 1"}}) {
        filter->setText(QString::fromUtf8(c.text));
        // Return applies the filter; the check after the loop shows it does not also close the
        // form.
        QTest::keyClick(filter, Qt::Key_Return);
        EXPECT_EQ(listed(form), c.rows) << c.text;
        EXPECT_EQ(count->text(), QString::fromUtf8(c.count)) << c.text;
    }
    EXPECT_TRUE(form.isVisible()); // Enter in the filter does not close the window
}

// The count window counts as soon as it opens; its log gives each source folder its own size and
// files before the totals of all.
TEST_F(PreviewTest, CountingStartsOnOpeningWithTotalsPerFolder)
{
    // The second folder holds 3000 + 2000 = 5000 bytes in 2 files.
    files.write(u"big/one.bin"_s, QByteArray(3000, 'x'));
    files.write(u"big/two.bin"_s, QByteArray(2000, 'y'));
    const int task = addTask({{"name", u"Two folders"_s},
                              {"SourceData", PackSourceData(LocalSources, {},
                                                            {folderSource(src, true),
                                                             folderSource(files.file(u"big"_s), true)})}});
    ScanForm form(readScanInput(dm.db(), task));
    form.resize(1100, 600);
    form.show();
    // No Start click here: the wait only ends once the count that begins on showing has finished
    // and produced rows.
    ASSERT_TRUE(waitFor([&] { return !form.isRunning() && !form.isPreparing() && form.model()->rowCount() > 0; }));
    const auto total = [](qint64 bytes, int count) -> QString {
        return u"Data size: "_s + sizeWithBytes(bytes) + u",  Files: "_s + QString::number(count);
    };
    // One "Data size" line per source folder in source order: 23 bytes and 4 files for src, then
    // 5000 bytes and 2 files for big.
    EXPECT_EQ(logLines(form).filter(QRegularExpression(u"^Data size: "_s)),
              (QStringList{total(23, 4), total(5000, 2)}))
        << logLines(form).join(u'\n').toStdString();
    // The indented total line joins both folders, 23 + 5000 = 5023 bytes and 4 + 2 = 6 files, and
    // formats its size differently from the per-folder lines.
    EXPECT_TRUE(logLines(form).contains(u"    Data size: "_s + FormatSize(SizeUnit::Auto, false, 2, 5023) +
                                        u", Files: 6"_s));
    test::saveScreenshot(&form, u"preview-scan-per-folder"_s);
}

// A changes scan compares with the latest full backup; an incremental task also with the
// incremental backups made on it. Each list holds what that backup took.
TEST_F(PreviewTest, ChangesScanComparesWithTheBackupsOfTheTasksType)
{
    ScanRequest request;
    // The folder's own name is left out, so the records' names start inside src, as in
    // "docs/c.txt".
    request.sourceList = PackSourceData(LocalSources, {}, {folderSource(src, false)});
    const TMassSourceFile all = scanLocal(request).files;
    // Picks the real scan records whose name() is in `names`; the cases pass bare file names such
    // as "c.txt".
    const auto only = [&all](QStringList names) {
        TMassSourceFile records;
        for (const TSourceFile& r : all)
            if (names.contains(r.name()))
                records << r;
        return records;
    };
    struct Case {
        const char* name;
        int type;
        QString caption;
        QStringList found;
    };
    const QString fullCaption = u"Look for files that are new or changed since the latest full backup:"_s;
    const QString incCaption = u"Look for files that are new or changed since the latest incremental backup:"_s;
    // Type 2 compares with the latest full backup, which knew a.txt, b.txt and .hidden, so only
    // docs/c.txt is new. Type 3 also counts the incremental backup that took c.txt, so nothing is
    // found. Had the older full backup, which knew only a.txt, been used, three files would show.
    // The empty folder never shows because the task turns empty folders off.
    for (const Case& c : {Case{"differential", 2, fullCaption, {u"docs/c.txt"_s}},
                          Case{"incremental", 3, incCaption, {}},
                          Case{"full", 1, fullCaption, {u"docs/c.txt"_s}}}) {
        SCOPED_TRACE(c.name);
        const int task = addTask({{"name", QString::fromUtf8(c.name)},
                                  {"BackupType", c.type},
                                  {"isEmptyFoldersEnabled", 0},
                                  {"SourceData", request.sourceList}});
        // An older full backup knew only a.txt; the latest one a.txt, b.txt and the hidden file;
        // the backup made after it took c.txt.
        addBackup(task, 1, "2026-11-01 10:00:00", only({u"a.txt"_s}));
        const int full = addBackup(task, 1, "2026-12-01 10:00:00", only({u"a.txt"_s, u"b.txt"_s, u".hidden"_s}));
        // The later backup points at the latest full backup through `fullId`.
        if (c.type != 1)
            addBackup(task, c.type, "2026-12-02 10:00:00", only({u"c.txt"_s}), full);
        ScanForm form(readScanInput(dm.db(), task));
        form.resize(1100, 600);
        form.show();
        EXPECT_TRUE(find<QGroupBox>(form, "gbChoice")->isVisible());
        auto* changes = find<QRadioButton>(form, "rbChanges");
        EXPECT_TRUE(changes->isChecked());
        EXPECT_EQ(changes->text(), c.caption);
        // The label names the storage of the backup compared with: the incremental one's
        // store/2026-12-02 for type 3, the full one's store/2026-12-01 otherwise.
        EXPECT_TRUE(find<QLabel>(form, "lblBackup")->text().endsWith(
            files.file(c.type == 3 ? u"store/2026-12-02"_s : u"store/2026-12-01"_s)));
        scan(form);
        EXPECT_EQ(listed(form), c.found);
        // Nothing found: no list to look at.
        EXPECT_EQ(find<QTabWidget>(form, "pgPages")->isTabVisible(1), !c.found.isEmpty());
        if (c.type == 3)
            test::saveScreenshot(&form, u"preview-scan-changes"_s);

        // The full scan is still there to choose.
        find<QRadioButton>(form, "rbFull")->setChecked(true);
        scan(form);
        EXPECT_EQ(listed(form).size(), 4);
    }
}

TEST_F(PreviewTest, EscapeStopsTheListPreparationAndThenCloses)
{
    const int task = addTask({{"SourceData", PackSourceData(LocalSources, {}, {folderSource(src, true)})}});
    ScanForm form(readScanInput(dm.db(), task));
    form.show();
    auto* gauge = find<QProgressBar>(form, "pbProgress");
    bool pressed = false;
    // Fires on progress updates. The flag makes sure Escape is sent only once, and only while the
    // list is still being prepared.
    QObject::connect(gauge, &QProgressBar::valueChanged, &form, [&] {
        if (!pressed && form.isPreparing()) {
            pressed = true;
            QTest::keyClick(&form, Qt::Key_Escape);
        }
    });
    scan(form);
    ASSERT_TRUE(pressed);
    // The first Escape only cancels the preparation; the window stays open.
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(find<QTabWidget>(form, "pgPages")->isTabVisible(1));
    EXPECT_EQ(form.model()->rowCount(), 0);
    EXPECT_EQ(logLines(form).last(), u"The operation was cancelled."_s);
    // The cancellation line is drawn in red, read from the first fragment of the log's last block.
    EXPECT_EQ(find<QTextBrowser>(form, "reLog")->document()->lastBlock().begin().fragment().charFormat().foreground().color(),
              QColor(Qt::red));
    // With nothing running, a second Escape closes the window.
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
}

// The analysis decides as a run: a missing target gets everything; an existing one gets what it
// lacks, what differs, and loses what the sources no longer have (unless the task keeps it).
TEST_F(PreviewTest, AnalysisShowsWhatASynchronisationWouldDo)
{
    const QString target = files.file(u"target"_s);
    struct Case {
        const char* name;
        bool targetExists;
        bool keepDeleted;
        QStringList tops;
        QStringList added;
    };
    // Expected new entries relative to the target. The folder's own name is not used (`ownName`
    // false), so they match the source tree directly.
    const QStringList allNew = {u".hidden"_s, u"a.txt"_s, u"b.txt"_s, u"docs/c.txt"_s, u"empty/"_s};
    // The existing target gets new .hidden, docs/c.txt and empty/, a changed b.txt and a deleted
    // old.txt. With deletions kept, no "Deleted" row appears at all.
    for (const Case& c :
         {Case{"missing target", false, false, {u"New (5)"_s, u"Changed (0)"_s, u"Deleted (0)"_s}, allNew},
          Case{"existing target", true, false, {u"New (3)"_s, u"Changed (1)"_s, u"Deleted (1)"_s},
               {u".hidden"_s, u"docs/c.txt"_s, u"empty/"_s}},
          Case{"deletions off", true, true, {u"New (3)"_s, u"Changed (1)"_s},
               {u".hidden"_s, u"docs/c.txt"_s, u"empty/"_s}}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from no target, so files from the previous case cannot leak into it.
        QDir(target).removeRecursively();
        if (c.targetExists) {
            // a.txt as in the sources, b.txt of another size, old.txt only in the target.
            QDir().mkpath(target);
            ASSERT_TRUE(QFile::copy(files.file(u"src/a.txt"_s), target + u"/a.txt"_s));
            // The copy gets the source's modification time, so a.txt matches on both size and time
            // and falls in no group.
            QFile copy(target + u"/a.txt"_s);
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            ASSERT_TRUE(copy.setFileTime(QFileInfo(files.file(u"src/a.txt"_s)).lastModified(),
                                         QFileDevice::FileModificationTime));
            files.write(u"target/b.txt"_s, "bravo, longer");
            files.write(u"target/old.txt"_s, "old");
        }
        const int task = addTask({{"name", QString::fromUtf8(c.name)},
                                  {"BackupType", 4},
                                  {"SourceData", PackSourceData(LocalSources, {}, {folderSource(src, false)})},
                                  {"StoragePaths", storageList(target)},
                                  {"DoNotDeleteSyncFiles", c.keepDeleted}});
        AnalyzeForm form(readAnalyzeInput(dm.db(), task));
        form.resize(1100, 600);
        form.show(); // starts the analysis
        ASSERT_TRUE(waitFor([&] { return !form.isRunning(); }));
        EXPECT_EQ(topRows(form), c.tops);
        QStringList added;
        // Drops the target path and its separator, so "<target>/docs/c.txt" becomes "docs/c.txt".
        for (const QString& path : childTexts(form, 0, ChangesView::TargetColumn))
            added << path.mid(target.size() + 1);
        EXPECT_EQ(added, c.added);
        if (c.targetExists) {
            EXPECT_EQ(childTexts(form, 1, ChangesView::SourceColumn), QStringList{files.file(u"src/b.txt"_s)});
            if (!c.keepDeleted) {
                EXPECT_EQ(childTexts(form, 2, ChangesView::TargetColumn), QStringList{target + u"/old.txt"_s});
            }
        }
        const QStringList log = logLines(form);
        EXPECT_EQ(log.first(), u"Scanning the source folders ..."_s);
        EXPECT_EQ(log.last(), u"Done"_s) << log.join(u'\n').toStdString();
        // The label is padded to 24 characters before the count or "(Disabled)".
        EXPECT_TRUE(log.contains(u"Files to delete:"_s.leftJustified(24) +
                                 (c.keepDeleted ? u"(Disabled)"_s : c.targetExists ? u"1"_s : u"0"_s)));
        EXPECT_EQ(log.contains(u"The target folder does not exist. It will be created and all source data will be "
                               "synchronised into it."_s),
                  !c.targetExists);
        // The analysis only reports; a missing target is still missing afterwards.
        EXPECT_EQ(QFileInfo::exists(target), c.targetExists); // nothing was changed
        if (c.targetExists && !c.keepDeleted)
            test::saveScreenshot(&form, u"preview-analysis"_s);
    }
}

// A source folder emptied since the last synchronisation (a disk gone, its mount point left): the
// analysis deletes nothing of it, names it, and offers the confirmation. Confirmed, the task's
// next run takes the folder as it is, and the analysis, repeated, shows what that run deletes.
TEST_F(PreviewTest, AnEmptiedSourceIsConfirmedInTheAnalysis)
{
    const QString target = files.file(u"target"_s);
    for (const char* name : {"a.txt", "b.txt", "docs/c.txt"})
        files.write(u"target/"_s + QLatin1String(name), "old");
    TMassSyncSourceFile remembered;
    // What the last synchronisation saw in src: three files and the folder docs/. The second value
    // is true for names without a trailing "/".
    for (const char* name : {"a.txt", "b.txt", "docs/", "docs/c.txt"})
        remembered.push_back({src + u'/' + QLatin1String(name), !QByteArray(name).endsWith('/'), 45000.0});
    const int task = addTask({{"name", u"Mirror"_s},
                              {"BackupType", 4},
                              {"SourceData", PackSourceData(LocalSources, {}, {folderSource(src, false)})},
                              {"StoragePaths", storageList(target)},
                              {"PrevSyncSourceFiles", Compress(PackSyncSourceFiles(remembered))}});
    // src still exists but is now empty, like a mount point left behind by a disk that is gone.
    QDir(src).removeRecursively();
    QDir().mkpath(src);

    AnalyzeForm form(readAnalyzeInput(dm.db(), task));
    form.resize(1100, 600);
    form.show();
    ASSERT_TRUE(waitFor([&] { return !form.isRunning(); }));
    const QString log = logLines(form).join(u'\n');
    EXPECT_TRUE(log.contains(u"Warning: The source folder \""_s + src + u"\" is empty or missing"_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"Error: Every source folder is unavailable, empty or missing"_s)) << log.toStdString();
    auto* confirm = find<QPushButton>(form, "btnConfirmEmpty");
    ASSERT_TRUE(confirm && confirm->isVisible());
    EXPECT_EQ(find<QLabel>(form, "lblEmptied")->text(), u"Empty source folders: "_s + src);
    // With nothing decided there is no changes list to show.
    EXPECT_FALSE(find<QTabWidget>(form, "pgPages")->isTabVisible(1));
    test::saveScreenshot(&form, u"preview-analysis-emptied"_s);

    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form.isRunning(); }));
    QSqlQuery q;
    // Confirming writes the emptied folder's path into the task's ConfirmedEmptySources column.
    RunSQL(dm.db(), u"SELECT ConfirmedEmptySources FROM Tasks WHERE id=?"_s, &q, {task});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), src);
    EXPECT_FALSE(confirm->isVisible());
    // After confirming, the analysis runs again and takes the empty folder as it is, so the three
    // target files written with "old" become deletions.
    EXPECT_EQ(topRows(form), (QStringList{u"New (0)"_s, u"Changed (0)"_s, u"Deleted (3)"_s}));
    const QStringList lines = logLines(form);
    EXPECT_TRUE(lines.first().startsWith(u"Confirmed: the next run of the task takes these folders as they are"_s)) << lines.first().toStdString();
    EXPECT_TRUE(lines.join(u'\n').contains(u"Emptying the source folder \""_s + src + u"\" was confirmed"_s));
    test::saveScreenshot(&form, u"preview-analysis-confirmed"_s);
    find<QTabWidget>(form, "pgPages")->setCurrentIndex(0);
    test::saveScreenshot(&form, u"preview-analysis-confirmed-log"_s);

    // Opened again before the run: the confirmation stands, and nothing is offered.
    AnalyzeForm again(readAnalyzeInput(dm.db(), task));
    again.show();
    ASSERT_TRUE(waitFor([&] { return !again.isRunning(); }));
    EXPECT_FALSE(find<QPushButton>(again, "btnConfirmEmpty")->isVisible());
    EXPECT_EQ(topRows(again), (QStringList{u"New (0)"_s, u"Changed (0)"_s, u"Deleted (3)"_s}));
}

// The scan window of a backup task checks the sources as a run does: a folder emptied while the
// task's full backups hold objects of it is named, and the user may confirm it there for the
// task's next run.
TEST_F(PreviewTest, TheScanOfABackupTaskOffersToConfirmAnEmptiedSource)
{
    const QString sources = PackSourceData(LocalSources, {}, {folderSource(src, true)});
    const int task = addTask({{"name", u"Photos"_s}, {"SourceData", sources}});
    ScanRequest request;
    request.sourceList = sources;
    // A full backup holding every object of src, taken from a real scan before the folder is
    // emptied.
    addBackup(task, 1, "2026-12-01 10:00:00", scanLocal(request).files);
    QDir(src).removeRecursively();
    QDir().mkpath(src);

    ScanForm form(readScanInput(dm.db(), task));
    form.resize(1100, 600);
    form.show();
    scan(form);
    const QString log = logLines(form).join(u'\n');
    EXPECT_TRUE(log.contains(u"Warning: The source folder \""_s + src + u"\" is empty or missing although the task's "
                             "backups hold objects of it"_s))
        << log.toStdString();
    auto* confirm = find<QPushButton>(form, "btnConfirmEmpty");
    ASSERT_TRUE(confirm && confirm->isVisible());
    test::saveScreenshot(&form, u"preview-scan-emptied"_s);

    QTest::mouseClick(confirm, Qt::LeftButton);
    // Confirming starts work again, so the test waits for both phases to end.
    ASSERT_TRUE(waitFor([&] { return !form.isRunning() && !form.isPreparing(); }));
    QSqlQuery q;
    RunSQL(dm.db(), u"SELECT ConfirmedEmptySources FROM Tasks WHERE id=?"_s, &q, {task});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), src);
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_TRUE(logLines(form).join(u'\n').contains(u"Emptying the source folder \""_s + src + u"\" was confirmed"_s));
}

// A target folder on an FTP server is scanned as a run scans it, and decided as a run decides:
// with the server's times where the server can keep them, by size alone where it cannot.
TEST_F(PreviewTest, AnalysisOfAnFtpTargetDecidesAsARun)
{
    if (test::ftpPython().isEmpty())
        GTEST_SKIP() << "no Python with pyftpdlib";
    const QString home = files.file(u"home"_s);
    const QString target = home + u"/backups/mirror"_s;
    // Log text expected only when the server cannot set file times.
    const QString sizeOnly = u"cannot set the modification time of files"_s;
    struct Case {
        const char* name;
        QStringList options;
        qint64 aTimeShift; // seconds between a.txt on the server and in the sources
    };
    // a.txt on the server has the same size as the source but different content. With times kept,
    // the times match; without MFMT, the times differ by 3600 seconds, but sizes alone decide and
    // they agree. Either way only b.txt counts as changed.
    for (const Case& c : {Case{"server keeps times", {}, 0}, Case{"server without MFMT", {u"--no-mfmt"_s}, 3600}}) {
        SCOPED_TRACE(c.name);
        QDir(home).removeRecursively();
        // a.txt of the same size, b.txt of another size, old.txt only on the server.
        files.write(u"home/backups/mirror/a.txt"_s, "ALPHA");
        files.write(u"home/backups/mirror/b.txt"_s, "bravo, longer");
        files.write(u"home/backups/mirror/old.txt"_s, "old");
        {
            QFile copy(target + u"/a.txt"_s);
            ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
            ASSERT_TRUE(copy.setFileTime(QFileInfo(files.file(u"src/a.txt"_s)).lastModified().addSecs(c.aTimeShift),
                                         QFileDevice::FileModificationTime));
        }
        // The peer serves `home` to user "user" with password "pw"; extra options such as
        // --no-mfmt are appended.
        test::FtpPeer peer(QStringList{u"ftp"_s, home, u"user"_s, u"pw"_s} + c.options);
        ASSERT_TRUE(peer.started()) << peer.startError().toStdString();
        const FTPSettings server = loopbackLogin(peer, u"pw"_s);
        const int task = addTask({{"name", QString::fromUtf8(c.name)},
                                  {"BackupType", 4},
                                  {"SourceData", PackSourceData(LocalSources, {}, {folderSource(src, false)})},
                                  {"StoragePaths", PackStoragePathsText({TStoragePath{u"/backups/mirror"_s, FtpStorage,
                                                                                      BuildFTPSettings(server), 0}})}});
        AnalyzeForm form(readAnalyzeInput(dm.db(), task));
        form.resize(1100, 600);
        form.show();
        ASSERT_TRUE(waitFor([&] { return !form.isRunning(); }));
        const QStringList log = logLines(form);
        EXPECT_EQ(log.last(), u"Done"_s) << log.join(u'\n').toStdString();
        EXPECT_EQ(topRows(form), (QStringList{u"New (3)"_s, u"Changed (1)"_s, u"Deleted (1)"_s}));
        // FTP targets are shown as URLs with host, port and path.
        const QString shown = u"ftp://127.0.0.1:"_s + server.port + u"/backups/mirror/"_s;
        EXPECT_EQ(childTexts(form, 0, ChangesView::TargetColumn),
                  (QStringList{shown + u".hidden"_s, shown + u"docs/c.txt"_s, shown + u"empty/"_s}));
        EXPECT_EQ(childTexts(form, 1, ChangesView::SourceColumn), QStringList{files.file(u"src/b.txt"_s)});
        EXPECT_EQ(childTexts(form, 2, ChangesView::TargetColumn), QStringList{shown + u"old.txt"_s});
        EXPECT_EQ(!log.filter(sizeOnly).isEmpty(), !c.options.isEmpty()) << log.join(u'\n').toStdString();
        // The server copy is read straight from disk to check that nothing was uploaded.
        EXPECT_EQ(test::readAll(target + u"/a.txt"_s), "ALPHA"); // nothing was changed
        if (!c.options.isEmpty())
            test::saveScreenshot(&form, u"preview-analysis-ftp"_s);
    }
}

TEST_F(PreviewTest, AnalysisRefusesWhatARunRefuses)
{
    struct Case {
        const char* name;
        QString storages;
        const char* error;
    };
    // Each case ends in an error line: a target inside a source folder, or a task with an empty
    // storage list.
    for (const Case& c : {Case{"inside the sources", storageList(src + u"/docs"_s), "cannot lie inside the source"},
                          Case{"no storage", QString(), "has no storage"}}) {
        SCOPED_TRACE(c.name);
        const int task = addTask({{"BackupType", 4},
                                  {"SourceData", PackSourceData(LocalSources, {}, {folderSource(src, false)})},
                                  {"StoragePaths", c.storages}});
        AnalyzeForm form(readAnalyzeInput(dm.db(), task));
        form.show();
        ASSERT_TRUE(waitFor([&] { return !form.isRunning(); }));
        const QString last = logLines(form).last();
        // The reason is compared without regard to case, anywhere inside the "Error: " line.
        EXPECT_TRUE(last.startsWith(u"Error: "_s) && last.contains(QString::fromUtf8(c.error), Qt::CaseInsensitive))
            << last.toStdString();
        EXPECT_FALSE(find<QTabWidget>(form, "pgPages")->isTabVisible(1));
    }
}

// Closing a window whose worker runs returns at once: the worker stops at its next check, reports a
// cancelled result to nobody and frees itself. The scan waits for an FTP server that never
// answers; the analysis walks a large tree.
TEST_F(PreviewTest, ClosingWhileTheWorkerRunsLeavesNothingBehind)
{
    if (test::ftpPython().isEmpty())
        GTEST_SKIP() << "no Python with pyftpdlib";
    // A peer started in stall mode, so the scan is still waiting on the connection when the form
    // is closed.
    test::FtpPeer stalled({u"stall"_s});
    ASSERT_TRUE(stalled.started()) << stalled.startError().toStdString();
    FTPSettings server;
    server.address = u"127.0.0.1"_s;
    server.port = QString::number(stalled.port());
    server.isAnonymous = true;
    server.timeout = 120;
    // One try only, so a failed connection is not retried.
    server.tryCount = 1;
    const int scanTask =
        addTask({{"SourceData", PackSourceData(FtpSources, BuildFTPSettings(server), {folderSource(u"/data"_s, true)})}});

    // 100 000 names made quickly: 40 folders of hard links to one file each.
    const QString big = files.file(u"big"_s);
    // 40 folders times 2500 links gives 100 000 names. Every link in a folder points at that
    // folder's one-byte file, so no data is copied.
    for (int d = 0; d < 40; ++d) {
        const QString folder = big + u"/d"_s + QString::number(d);
        const QByteArray one = QFile::encodeName(files.write(u"big/d%1/one"_s.arg(d), "x"));
        for (int f = 0; f < 2500; ++f)
            ASSERT_EQ(::link(one.constData(), QFile::encodeName(folder + u"/f"_s + QString::number(f)).constData()), 0);
    }
    const int syncTask = addTask({{"BackupType", 4},
                                  {"SourceData", PackSourceData(LocalSources, {}, {folderSource(big, false)})},
                                  {"StoragePaths", storageList(files.file(u"mirror"_s))}});

    for (const int task : {scanTask, syncTask}) {
        // Picks the form from the task, a scan window for the FTP task and an analysis window for
        // the sync task.
        PreviewForm* form = openPreview(nullptr, dm.db(), task, {});
        ASSERT_NE(form, nullptr);
        // QPointer turns null once the form is deleted, which is how the wait below sees it freed.
        QPointer<PreviewForm> window = form;
        auto* status = find<QLabel>(*form, "lblStatus");
        // The scan needs a Start click; the analysis began when the form was shown.
        if (auto* scanForm = qobject_cast<ScanForm*>(form)) {
            QTest::mouseClick(find<QPushButton>(*scanForm, "btnStart"), Qt::LeftButton);
            // Connecting to the server that does not answer.
            ASSERT_TRUE(waitFor([&] { return !logLines(*form).filter(u"Connecting to the FTP server"_s).isEmpty(); }));
        } else {
            // Walking the tree.
            ASSERT_TRUE(waitFor([&] { return !status->text().isEmpty(); }));
        }
        QPointer<PreviewThread> worker = form->worker();
        ASSERT_FALSE(worker.isNull());
        bool cancelled = false;
        // Connections made with `context` end with it at the end of each iteration, so no lambda
        // outlives the captured locals.
        QObject context;
        if (auto* scanWorker = qobject_cast<TScanThread*>(worker.data()))
            QObject::connect(scanWorker, &TScanThread::finished, &context,
                             [&](const std::shared_ptr<ScanResult>& r) { cancelled = r->cancelled; });
        if (auto* analysis = qobject_cast<TAnalyzeThread*>(worker.data()))
            QObject::connect(analysis, &TAnalyzeThread::finished, &context,
                             [&](const std::shared_ptr<AnalysisOutcome>& o) { cancelled = o->cancelled; });

        // close() returns at once while the worker is still running.
        form->close();
        EXPECT_FALSE(form->isVisible());
        // Both pointers turn null only after the form and the worker have deleted themselves.
        ASSERT_TRUE(waitFor([&] { return window.isNull() && worker.isNull(); }));
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(PreviewThread::alive(), 0);
    }
    // The cancelled analysis never created the mirror folder.
    EXPECT_FALSE(QFileInfo::exists(files.file(u"mirror"_s)));
}

TEST_F(PreviewTest, ScanOfFtpSourcesListsTheServersFiles)
{
    if (test::ftpPython().isEmpty())
        GTEST_SKIP() << "no Python with pyftpdlib";
    files.write(u"home/data/a.txt"_s, "alpha");
    files.write(u"home/data/sub/b.txt"_s, "bravo!");
    // The password contains a space, and the login must still succeed.
    test::FtpPeer peer({u"ftp"_s, files.file(u"home"_s), u"user"_s, u"pass word"_s});
    ASSERT_TRUE(peer.started()) << peer.startError().toStdString();
    const FTPSettings server = loopbackLogin(peer, u"pass word"_s);
    const int task = addTask(
        {{"SourceData", PackSourceData(FtpSources, BuildFTPSettings(server), {folderSource(u"/data"_s, true)})}});
    ScanForm form(readScanInput(dm.db(), task));
    form.show();
    scan(form);
    EXPECT_EQ(listed(form), (QStringList{u"data/a.txt"_s, u"data/sub/b.txt"_s}));
    // The list shows "data/sub/b.txt", while the record keeps the server path "/data/sub/b.txt".
    EXPECT_EQ(form.model()->record(1).sourcePath(), u"/data/sub/b.txt"_s);
    EXPECT_TRUE(logLines(form).contains(u"Connected to the FTP server."_s));
}

TEST_F(PreviewTest, RussianScreenshots)
{
    test::useDictionary(u"ru"_s);
    const int scanTask = addTask({{"name", u"Документы"_s},
                                  {"SourceData", PackSourceData(LocalSources, {}, {folderSource(src, true)})}});
    ScanRequest request;
    request.sourceList = PackSourceData(LocalSources, {}, {folderSource(src, true)});
    // The backup holds only the first two scan records, so the changes scan has something to list.
    addBackup(scanTask, 1, "2026-12-01 10:00:00", scanLocal(request).files.mid(0, 2));
    ScanForm scanForm(readScanInput(dm.db(), scanTask));
    scanForm.resize(1100, 600);
    scanForm.show();
    scan(scanForm);
    test::saveScreenshot(&scanForm, u"preview-scan-log-ru"_s);
    find<QTabWidget>(scanForm, "pgPages")->setCurrentIndex(1);
    test::saveScreenshot(&scanForm, u"preview-scan-list-ru"_s);

    // The target holds only old.txt, so the analysis shows every source object as new and old.txt
    // as deleted.
    files.write(u"target/old.txt"_s, "old");
    const int syncTask = addTask({{"name", u"Зеркало"_s},
                                  {"BackupType", 4},
                                  {"SourceData", PackSourceData(LocalSources, {}, {folderSource(src, false)})},
                                  {"StoragePaths", storageList(files.file(u"target"_s))}});
    AnalyzeForm analyzeForm(readAnalyzeInput(dm.db(), syncTask));
    analyzeForm.resize(1100, 600);
    analyzeForm.show();
    ASSERT_TRUE(waitFor([&] { return !analyzeForm.isRunning(); }));
    EXPECT_EQ(topRows(analyzeForm), (QStringList{u"Новых (5)"_s, u"Измененных (0)"_s, u"Удаленных (1)"_s}));
    test::saveScreenshot(&analyzeForm, u"preview-analysis-ru"_s);
    find<QTabWidget>(analyzeForm, "pgPages")->setCurrentIndex(0);
    test::saveScreenshot(&analyzeForm, u"preview-analysis-log-ru"_s);
}

// The Count command of the sources page opens the scan window of an ordinary task and the
// analysis window of a synchronisation task; "Run task" runs the task as the Run command does.
class PreviewMainWindowTest : public test::StartedWindowFixture {
protected:
    void SetUp() override
    {
        StartedWindowFixture::SetUp();
        // The database copy goes into the program's data folder under its usual file name.
        QDir().mkpath(dataFolder());
        const QString database = dataFolder() + QLatin1String(databaseFileName);
        ASSERT_TRUE(QFile::copy(test::programDir() + u"/model.spp"_s, database));
        // The copy is made writable by its owner so the seed connection and the window can store
        // to it.
        QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner);
        seed = std::make_unique<Database>(database, u"seed"_s);
        seed->connect();
        // Tooltips are turned off in the stored settings before the window reads them.
        Settings(*seed).write(u"ShowToolTip"_s, u"0"_s);
        files.write(u"src/a.txt"_s, "alpha");
        QDir().mkpath(files.file(u"store"_s));
        const QString sources = PackSourceData(LocalSources, {}, {folderSource(files.file(u"src"_s), false)});
        // The ordinary task backs up into an existing store. The sync task's mirror folder is
        // never created here.
        task = add(1, u"Plain"_s, sources, files.file(u"store"_s));
        sync = add(4, u"Mirror"_s, sources, files.file(u"mirror"_s));
    }
    void TearDown() override
    {
        // The window is destroyed first, then the seed connection, and only then are the workers
        // waited for.
        window.reset();
        seed.reset();
        EXPECT_TRUE(waitFor([] { return PreviewThread::alive() == 0; }));
        StartedWindowFixture::TearDown();
    }
    // The type goes into both sort and BackupType. The naming template adds a day, month and year
    // pattern to the task name, and the count and schedule columns start at 0.
    int add(int type, const QString& name, const QString& sources, const QString& storage)
    {
        QSqlQuery q;
        RunSQL(*seed,
               u"INSERT INTO Tasks (parent_id, TaskType, sort, name, BackupType, SourceData, StoragePaths, "
               "TemplateNaming, BackupsCountFull, BackupsCountSmall, IsScheduled) VALUES (-1, 1, ?, ?, ?, ?, ?, ?, 0, 0, 0)"_s,
               &q, {type, name, type, sources, storageList(storage), QString(name + u"_[DD].[MM].[YYYY]"_s)});
        return q.lastInsertId().toInt();
    }
    // The preview window shown now, of class `Form`.
    template <class Form>
    Form* shown()
    {
        // Only a visible form counts, so a form that was closed but not yet deleted is skipped.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<Form*>(w); form && form->isVisible())
                return form;
        return nullptr;
    }

    test::TempDir files;
    std::unique_ptr<Database> seed;
    std::unique_ptr<MainWindow> window;
    int task = 0;
    int sync = 0;
};

TEST_F(PreviewMainWindowTest, CountOpensThePreviewWhoseRunTaskRunsTheTask)
{
    // English captions are compared below.
    test::useDictionary(u"en"_s);
    window = std::make_unique<MainWindow>(dm, std::make_unique<test::RecordingPower>());
    ASSERT_TRUE(window->startUp(StartFlags{}));
    window->showInitially();
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    auto* count = window->pages()->findChild<QPushButton*>(u"btnCount"_s);
    ASSERT_NE(count, nullptr);

    window->selectTask(sync);
    // For a synchronisation task the same button reads "Analyse" and opens the analysis.
    ASSERT_TRUE(waitFor([&] { return count->isEnabled() && count->text() == u"Analyse"_s; }));
    count->click();
    AnalyzeForm* analysis = nullptr;
    ASSERT_TRUE(waitFor([&] { return (analysis = shown<AnalyzeForm>()) && !analysis->isRunning(); }));
    EXPECT_EQ(analysis->taskId(), sync);
    // The analysis window is nine tenths of the main window's width and modal.
    EXPECT_EQ(analysis->width(), window->width() * 9 / 10);
    EXPECT_TRUE(analysis->isModal());
    analysis->close();

    window->selectTask(task);
    ASSERT_TRUE(waitFor([&] { return count->isEnabled() && count->text() == u"Count"_s; }));
    count->click();
    ScanForm* form = nullptr;
    ASSERT_TRUE(waitFor([&] { return (form = shown<ScanForm>()); }));
    const QPointer<ScanForm> alive = form;
    // Answers the confirmation box with Yes after checking that it names the task.
    const test::ModalAnswer<QMessageBox> user([](QMessageBox& box) {
        EXPECT_EQ(box.text(), u"Run the task \"Plain\" now?"_s);
        box.button(QMessageBox::Yes)->click();
    });
    find<QPushButton>(*form, "btnRun")->click();
    // The scan window is deleted once the run is accepted.
    ASSERT_TRUE(waitFor([&] { return user.done() && alive.isNull(); }));
    // The run makes its backup.
    ASSERT_TRUE(waitFor([&] {
        QSqlQuery q;
        RunSQL(*seed, u"SELECT COUNT(*) FROM Backups WHERE task_id=?"_s, &q, {task});
        return q.next() && q.value(0).toInt() == 1;
    }));
}

} // namespace
} // namespace tb::ui
