// The backup browser and the verification window on a real X server, over a real task database
// and backups on disk: large lists, restores with their log, opened files, closing during a
// restore, and the verification's result in the run log.
#include "codec/Compress.h"
#include "codec/DayNumber.h"
#include "codec/FileLists.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "storage/records/BackupRecord.h"
#include "storage/zip/ZipWriter.h"
#include "tests/storage/restore/RestoreTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/StartedWindow.h"
#include "ui/browser/BackupListModel.h"
#include "ui/browser/BackupViewForm.h"
#include "ui/browser/BrowserDialogs.h"
#include "ui/browser/VerifyForm.h"
#include "ui/pages/PageTexts.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using test::waitFor;

// Adds one task, "Docs", and one run-log entry for it to the template database; every backup row
// the helpers add belongs to that task and that entry. The helpers put a plain copy or an
// encrypted archive on disk under the temporary home, record it in Backups, and open the browser
// on it once its list has loaded.
class BrowserTest : public test::ModelDatabaseFixture {
protected:
    void SetUp() override
    {
        ModelDatabaseFixture::SetUp();
        // The browser's temporary folder, handed over through environment(); only its path is set
        // here.
        temp = home.file(QStringLiteral("temp"));
        QSqlQuery q;
        RunSQL(dm.db(),
               QStringLiteral("INSERT INTO Tasks (name, TaskType, parent_id, sort, BackupType) VALUES "
                              "('Docs', 1, -1, 1, 1)"),
               &q);
        task = q.lastInsertId().toInt();
        // A finished run-log entry (status 1) whose compressed text has one line. Its id ties the
        // backups to this run, and the verification test reads its result back from this row.
        RunSQL(dm.db(),
               QStringLiteral("INSERT INTO Log (task_id, task_start, log, status) VALUES (?, ?, ?, 1)"), &q,
               {task, QStringLiteral("2026-12-01 21:00:05"),
                Compress(QStringLiteral("01.12.2026  21:00:05  >>> started"))});
        logId = q.lastInsertId().toInt();
    }

    // The lambda reads `temp` when the browser asks for it, not when the environment is built.
    BrowserEnvironment environment()
    {
        BrowserEnvironment env;
        env.databasePath = dm.db().path();
        env.tempFolder = [this] { return temp; };
        return env;
    }

    // A Backups row for `records` at `storage` (its fullpath the backup's location).
    int addRow(const TMassSourceFile& records, const TStoragePath& storage, bool isArchive = false,
               const QString& password = {}, const QStringList& failed = {})
    {
        BackupFacts facts;
        facts.taskId = task;
        facts.logId = logId;
        facts.created = QDateTime(QDate(2026, 12, 1), QTime(21, 0, 9));
        facts.isArchive = isArchive;
        // An archive counts as one volume; a plain copy has none.
        facts.volumeCount = isArchive ? 1 : 0;
        facts.sourceData = PackSourceData(LocalSources, {}, {});
        // A non-empty password is stored scrambled, as in a protected archive's row; an empty one
        // leaves both password fields at their defaults.
        if (!password.isEmpty()) {
            facts.zipPassword = scramblePassword(password);
            facts.zipEncryptMethod = 3;
        }
        // Only file records count, so folders in `records` do not raise filesCount.
        for (const TSourceFile& r : records)
            if (r.isFile)
                ++facts.filesCount;
        const int id = insertBackupRow(dm.db(), facts, records, filesOkBackupPath(storage, isArchive),
                                       PackStoragePathsText({storage}));
        // Failed entries are joined with CRLF and compressed, with their count stored beside them.
        // The two entries of the large-list test give FailedCount 2, shown as "Skipped: 2".
        if (!failed.isEmpty())
            RunSQL(dm.db(), QStringLiteral("UPDATE Backups SET FailedCount=?, FailedList=? WHERE id=?"),
                   nullptr, {failed.size(), Compress(failed.join(QStringLiteral("\r\n"))), id});
        return id;
    }

    // A plain copy of `files` (relative path written with "/" → content) made from the folder "src",
    // in the storage's folder `name`.
    int addPlainCopy(const QMap<QString, QByteArray>& files, const QString& name = QStringLiteral("2026-12-01 21-00"))
    {
        // Each call overwrites `location`, and openBrowser() opens that place, so a test that adds
        // two copies opens the browser at the second.
        location = home.file(QStringLiteral("storage/") + name);
        TMassSourceFile records;
        // Every file is written twice: into src/ as the source and into the storage folder as the
        // copy. The record's name uses "|" for "/", so "sub/b.txt" is recorded as "sub|b.txt".
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            home.write(QStringLiteral("src/") + it.key(), it.value());
            const QString copy = home.write(QStringLiteral("storage/") + name + u'/' + it.key(), it.value());
            TSourceFile r = test::listRecord(home.file(QStringLiteral("src/") + it.key()),
                                             QString(it.key()).replace(u'/', u'|'), it.value().size());
            // The record's modified day is taken from the copy as written, so the copy matches its
            // record.
            r.modified = toDayNumber(QFileInfo(copy).lastModified());
            records << r;
        }
        TStoragePath storage;
        storage.fullpath = location;
        return addRow(records, storage);
    }

    // An AES-256 archive of "src/notes/readme.txt" ("read me") with the password "p4ss", and its row.
    int addEncryptedArchive()
    {
        // The archive is built from src/notes with paths relative to src, so its entry is
        // notes/readme.txt, matching the record "notes|readme.txt"; 7 is the length of "read me".
        home.write(QStringLiteral("src/notes/readme.txt"), "read me");
        location = home.file(QStringLiteral("storage/docs.zip"));
        QDir().mkpath(home.file(QStringLiteral("storage")));
        ZipWriterSettings ws;
        ws.archivePath = location;
        ws.sources = {home.file(QStringLiteral("src/notes"))};
        ws.relativePaths = true;
        ws.rootFolder = home.file(QStringLiteral("src"));
        ws.password = QStringLiteral("p4ss");
        ws.encryption = ZipEncryption::Aes256;
        ZipWriter writer;
        writer.build(ws);
        TStoragePath storage;
        storage.fullpath = location;
        return addRow({test::listRecord(home.file(QStringLiteral("src/notes/readme.txt")),
                                        QStringLiteral("notes|readme.txt"), 7)},
                      storage, true, QStringLiteral("p4ss"));
    }

    // Shows the browser at `location` and waits until the window is exposed and its list has
    // loaded. Failures are EXPECTs, so the form is returned even when a wait failed.
    std::unique_ptr<BackupViewForm> openBrowser(int id)
    {
        auto form = std::make_unique<BackupViewForm>(environment(), id, location);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        EXPECT_TRUE(waitFor([&] { return form->isLoaded(); }));
        return form;
    }

    // The row of the first entry in the current folder whose first column is `name`, or -1. Inside
    // a folder row 0 is "..", so a found file or folder has a row above 0.
    int rowNamed(BackupViewForm& form, const QString& name)
    {
        for (int row = 0; row < form.model()->rowCount(); ++row)
            if (form.model()->index(row, 0).data().toString() == name)
                return row;
        return -1;
    }

    // Selects the whole row alone and makes it current, as a click would.
    void select(BackupViewForm& form, int row)
    {
        form.list()->selectionModel()->select(
            form.model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        form.list()->setCurrentIndex(form.model()->index(row, 0));
    }

    QString temp;
    QString location;
    int task = 0;
    int logId = 0;
};

// 100000 records in 200 folders of 500 files are listed one folder at a time. The root shows ".."
// and data, data shows its 200 folders plus "..", and each folder shows 500 files plus "..".
TEST_F(BrowserTest, LargeListIsListedFolderByFolder)
{
    TMassSourceFile records;
    records.reserve(100000);
    // Names are zero-padded (f007, file0042) and sizes are 1000 + i, so file0499 is the largest at
    // 1499 bytes.
    for (int f = 0; f < 200; ++f)
        for (int i = 0; i < 500; ++i)
            records << test::listRecord(
                QStringLiteral("/home/u/data/f%1/file%2.txt")
                    .arg(f, 3, 10, QChar(u'0'))
                    .arg(i, 4, 10, QChar(u'0')),
                QStringLiteral("data|f%1|file%2.txt").arg(f, 3, 10, QChar(u'0')).arg(i, 4, 10, QChar(u'0')),
                1000 + i);
    location = QStringLiteral("/mnt/backups/large");
    TStoragePath storage;
    storage.fullpath = location;
    // Two failed entries make the skipped button and its count appear.
    const int id = addRow(records, storage, false, {},
                          {QStringLiteral("2|/home/u/data/locked.db|The file is in use"),
                           QStringLiteral("1|/home/u/data/private/|Access denied")});
    auto form = openBrowser(id);
    BackupListModel& model = *form->model();

    EXPECT_EQ(model.rowCount(), 2); // ".." and "data"
    const int data = rowNamed(*form, QStringLiteral("data"));
    ASSERT_GT(data, 0);
    EXPECT_EQ(model.index(data, BackupListModel::SizeColumn).data().toString(), QStringLiteral("< Folder >"));
    EXPECT_EQ(model.index(data, BackupListModel::SourceColumn).data().toString(),
              QStringLiteral("/home/u/data"));
    // A click and then a double-click on the centre of the data row enter it by mouse.
    const QPoint at = form->list()->visualRect(model.index(data, 0)).center();
    QTest::mouseClick(form->list()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(form->list()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(model.rowCount(), 201);
    // Return enters the selected folder from the keyboard: f007 holds 500 files, and with ".."
    // that is 501 rows.
    select(*form, rowNamed(*form, QStringLiteral("f007")));
    QTest::keyClick(form->list(), Qt::Key_Return);
    EXPECT_EQ(model.rowCount(), 501);
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lblFolder"))->text(), QStringLiteral("/data/f007"));
    // Sorted by size, largest first: ".." stays on top and file0499 (1499 bytes) comes next.
    form->list()->sortByColumn(BackupListModel::SizeColumn, Qt::DescendingOrder);
    EXPECT_EQ(model.index(1, 0).data().toString(), QStringLiteral("file0499.txt"));
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral(".."));

    // Backspace goes back up to data's 200 folders.
    QTest::keyClick(form->list(), Qt::Key_Backspace);
    ASSERT_EQ(model.rowCount(), 201);
    EXPECT_EQ(form->list()->currentIndex().data().toString(), QStringLiteral("f007"))
        << "going up selects where it came from";
    QString files;
    // The properties dialog is modal; this script reads its file count and closes it. The count is
    // f007's 500, the folder selected after going up, not data's 100000.
    test::ModalAnswer<FolderPropertiesForm> properties([&](FolderPropertiesForm& w) {
        files = w.findChild<QLabel*>(QStringLiteral("lblFiles"))->text();
        w.reject();
    });
    form->showFolderProperties();
    EXPECT_EQ(files, QStringLiteral("500"));

    ASSERT_TRUE(form->findChild<QPushButton*>(QStringLiteral("btnSkipped"))->isVisible());
    EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("lblSkipped"))->text(), QStringLiteral("Skipped: 2"));
    int failedRows = 0;
    QString firstFailed;
    // The failed list's first row shows the path alone, without the number and the reason that
    // surround it in the stored entry.
    test::ModalAnswer<FailedListForm> failed([&](FailedListForm& w) {
        failedRows = w.list()->topLevelItemCount();
        firstFailed = w.list()->topLevelItem(0)->text(0);
        test::saveScreenshot(&w, QStringLiteral("browser-failed-list"));
        w.reject();
    });
    form->findChild<QPushButton*>(QStringLiteral("btnSkipped"))->click();
    EXPECT_EQ(failedRows, 2);
    EXPECT_EQ(firstFailed, QStringLiteral("/home/u/data/locked.db"));
    EXPECT_FALSE(test::saveScreenshot(form.get(), QStringLiteral("browser-large-list")).isEmpty());
}

// The browser is worked from the keyboard as the file list of a file manager: it opens with the
// focus in the list, typing a name's beginning goes to it, Space ticks the current item whichever
// column was clicked, and the ticks are what a restore takes.
TEST_F(BrowserTest, KeyboardFindsNamesByTypingAndTicksWithSpace)
{
    const int id = addPlainCopy({{QStringLiteral("alpha.txt"), "a"},
                                 {QStringLiteral("beta.txt"), "b"},
                                 {QStringLiteral("delta.txt"), "d"},
                                 {QStringLiteral("gamma/one.txt"), "g"}});
    auto form = openBrowser(id);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QWindow* window = form->windowHandle();
    BackupListModel& model = *form->model();
    // The name of the current row, whichever column holds the current index.
    const auto current = [&] { return form->list()->currentIndex().siblingAtColumn(0).data().toString(); };
    const auto ticked = [&](const char* name) { return model.isTicked(rowNamed(*form, QString::fromUtf8(name))); };

    EXPECT_EQ(QApplication::focusWidget(), form->list()) << "the list has the focus when the browser opens";
    // Two quick keys form the search "de", and only delta.txt begins with it.
    QTest::keyClick(window, 'd');
    QTest::keyClick(window, 'e');
    EXPECT_EQ(current(), QStringLiteral("delta.txt"));
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(ticked("delta.txt"));
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(ticked("delta.txt")) << "Space again takes the tick off";
    EXPECT_EQ(current(), QStringLiteral("delta.txt")) << "Space ticks and never searches";

    // A row clicked on its size: Space ticks it all the same, and typing searches the names.
    const int beta = rowNamed(*form, QStringLiteral("beta.txt"));
    QTest::mouseClick(form->list()->viewport(), Qt::LeftButton, {},
                      form->list()->visualRect(model.index(beta, BackupListModel::SizeColumn)).center());
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(ticked("beta.txt"));
    // Waiting longer than the keyboard input interval ends the "de" search, so G starts a new
    // search and finds the folder gamma instead of searching for "deg".
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QTest::keyClick(window, Qt::Key_G);
    EXPECT_EQ(current(), QStringLiteral("gamma"));
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(ticked("gamma"));
    EXPECT_TRUE(ticked("delta.txt") == false && ticked("alpha.txt") == false);
    EXPECT_EQ(model.tickedFiles(), 2) << "beta.txt and gamma/one.txt";

    // Several rows selected: Space gives them all the current row's new tick.
    const auto click = [&](const char* name, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(form->list()->viewport(), Qt::LeftButton, modifiers,
                          form->list()->visualRect(model.index(rowNamed(*form, QString::fromUtf8(name)), 0)).center());
    };
    // Folders come first, so a click on alpha.txt and a shift-click on delta.txt select alpha,
    // beta and delta: three rows.
    click("alpha.txt", {});
    click("delta.txt", Qt::ShiftModifier);
    ASSERT_EQ(form->list()->selectionModel()->selectedRows().size(), 3);
    // The current row, delta.txt, was unticked, so all three become ticked: three files plus
    // gamma's one.txt make 4.
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(ticked("alpha.txt") && ticked("beta.txt") && ticked("delta.txt"));
    EXPECT_EQ(model.tickedFiles(), 4);
    // Now delta.txt is ticked, so all three lose their ticks and only gamma's single file is left.
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_EQ(model.tickedFiles(), 1) << "gamma stays ticked";
    // Clicking beta.txt selects it alone, so Space now ticks only that row.
    click("beta.txt", {});
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(test::saveScreenshot(form.get(), QStringLiteral("browser-keyboard-ticks")).isEmpty());
}

// File sizes are in KB, but a file under 1 KB reads in bytes, not "0 KB".
TEST_F(BrowserTest, SizesUnderAKilobyteAreInBytes)
{
    // Three sizes around the threshold: 0 and 100 bytes stay in bytes, and 3000 bytes reads as 3
    // KB.
    const int id = addPlainCopy({{QStringLiteral("empty.txt"), QByteArray()},
                                 {QStringLiteral("tiny.txt"), QByteArray(100, 't')},
                                 {QStringLiteral("large.bin"), QByteArray(3000, 'b')}});
    auto form = openBrowser(id);
    const auto size = [&](const QString& name) {
        return form->model()->index(rowNamed(*form, name), BackupListModel::SizeColumn).data().toString();
    };
    EXPECT_EQ(size(QStringLiteral("empty.txt")), QStringLiteral("0 bytes"));
    EXPECT_EQ(size(QStringLiteral("tiny.txt")), QStringLiteral("100 bytes"));
    EXPECT_EQ(size(QStringLiteral("large.bin")), QStringLiteral("3 KB"));
    EXPECT_FALSE(test::saveScreenshot(form.get(), QStringLiteral("browser-small-sizes")).isEmpty());
}

TEST_F(BrowserTest, RestoreLogShowsErrorsInRedAndRestoresTheRest)
{
    // c.txt is removed from the storage before the browser opens, so it is listed but its restore
    // fails; b.txt is 70000 bytes.
    const int id = addPlainCopy({{QStringLiteral("a.txt"), "alpha"},
                                 {QStringLiteral("sub/b.txt"), QByteArray(70000, 'b')},
                                 {QStringLiteral("sub/c.txt"), "gamma"}});
    ASSERT_TRUE(QFile::remove(location + QStringLiteral("/sub/c.txt")));
    auto form = openBrowser(id);
    const QString target = home.file(QStringLiteral("restored"));
    int asked = 0;
    // The folder question is replaced; `asked` counts how often the restore asks it.
    form->chooseFolder = [&](QWidget*) {
        ++asked;
        return target;
    };

    // Nothing ticked and nothing selected: nothing to restore, nothing asked.
    form->restoreTo(RestoreTarget::ChosenFolder);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(form->isRestoring());

    // Row 0 is ".."; ticking every other row ticks a.txt and the sub folder with its files.
    for (int row = 1; row < form->model()->rowCount(); ++row)
        form->model()->setTicked(row, true);
    RestoreResult result;
    QObject::connect(form.get(), &BackupViewForm::restoreFinished,
                     [&](const RestoreResult& r) { result = r; });
    // Triggering the menu action takes the user's path: one folder question, then the restore job,
    // which runs until isRestoring() turns false.
    form->findChild<QAction*>(QStringLiteral("actRestoreToFolder"))->trigger();
    ASSERT_TRUE(waitFor([&] { return !form->isRestoring(); }));
    EXPECT_EQ(asked, 1);
    // a.txt and sub/b.txt come back. The missing sub/c.txt is the one error and leaves no file
    // behind.
    EXPECT_EQ(result.restored, 2);
    EXPECT_EQ(result.errors, 1);
    EXPECT_EQ(test::readAll(target + QStringLiteral("/a.txt")), QByteArray("alpha"));
    EXPECT_EQ(test::readAll(target + QStringLiteral("/sub/b.txt")), QByteArray(70000, 'b'));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/sub/c.txt")));

    // Error lines are red, the others in the text colour; the panel is shown with Stop disabled.
    const QTextDocument* log = form->logView()->document();
    int errorLines = 0;
    // Each log line's colour is taken from its first text fragment.
    for (QTextBlock block = log->begin(); block.isValid(); block = block.next()) {
        const QColor colour = block.begin().fragment().charFormat().foreground().color();
        if (block.text().contains(QStringLiteral("Error:"))) {
            ++errorLines;
            EXPECT_EQ(colour, QColor(Qt::red)) << block.text().toStdString();
        } else {
            EXPECT_NE(colour, QColor(Qt::red)) << block.text().toStdString();
        }
    }
    EXPECT_EQ(errorLines, 1) << log->toPlainText().toStdString();
    EXPECT_TRUE(log->toPlainText().contains(QStringLiteral("Files restored: 2 of 3")));
    EXPECT_TRUE(form->findChild<QWidget*>(QStringLiteral("pnlLog"))->isVisible());
    // Once the restore is over the log panel stays up, but Stop is disabled.
    EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("btnStop"))->isEnabled());
    EXPECT_FALSE(test::saveScreenshot(form.get(), QStringLiteral("browser-restore-log")).isEmpty());
}

// A restore to the source location asks once, before anything is written, when files in the way
// are newer than the backup's copies; the answer decides for all of them. A restore into an empty
// folder asks nothing.
struct NewerAnswer {
    const char* name;
    int button;          // of the question: 0 replace, 1 keep the newer ones, 2 cancel
    QByteArray aAfter;   // src/a.txt (edited after the backup) once the restore is over
    bool restoreStarted; // b.txt (older in the way) is restored whenever the restore runs
};

class NewerFilesTest : public BrowserTest, public ::testing::WithParamInterface<NewerAnswer> {};

// The source folder is set up so one file in the way is newer (a.txt, dated an hour ahead), one is
// older (b.txt, 2020) and one is missing (c.txt). The question therefore counts 1. The answer
// decides a.txt, while b.txt and c.txt depend only on whether the restore runs at all.
TEST_P(NewerFilesTest, AreAskedAboutOnce)
{
    const NewerAnswer& c = GetParam();
    qunsetenv("TARVEL_BACKUP_NO_DIALOGS"); // the question is a real box, answered below
    const int id = addPlainCopy({{QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("sub/b.txt"), "beta"},
                                 {QStringLiteral("sub/c.txt"), "gamma"}});
    const QString src = home.file(QStringLiteral("src"));
    home.write(QStringLiteral("src/a.txt"), "alpha, edited after the backup");
    ASSERT_TRUE(test::setModifiedTime(src + QStringLiteral("/a.txt"), QDateTime::currentDateTime().addSecs(3600)));
    home.write(QStringLiteral("src/sub/b.txt"), "beta, older than the backup");
    ASSERT_TRUE(test::setModifiedTime(src + QStringLiteral("/sub/b.txt"), QDateTime(QDate(2020, 1, 1), QTime(8, 0))));
    QFile::remove(src + QStringLiteral("/sub/c.txt"));
    auto form = openBrowser(id);
    for (int row = 1; row < form->model()->rowCount(); ++row)
        form->model()->setTicked(row, true);
    bool finished = false;
    RestoreResult result;
    QObject::connect(form.get(), &BackupViewForm::restoreFinished, [&](const RestoreResult& r) {
        result = r;
        finished = true;
    });
    QString question;
    // Reads the question box's text, then answers it by clicking btnChoice0, 1 or 2.
    test::ModalAnswer<RequestForm> answer([&](RequestForm& box) {
        question = box.findChild<QLabel*>(QStringLiteral("lblText"))->text();
        if (c.button == 1) {
            EXPECT_FALSE(test::saveScreenshot(&box, QStringLiteral("browser-newer-files-question")).isEmpty());
        }
        box.findChild<QPushButton*>(QStringLiteral("btnChoice%1").arg(c.button))->click();
    });
    QAction* toSource = form->findChild<QAction*>(QStringLiteral("actRestoreToSource"));
    // Restoring to the source needs this action enabled for the backup.
    ASSERT_TRUE(toSource->isEnabled());
    toSource->trigger();
    // The question comes before anything is written, so waiting for both the answer and the end of
    // the restore also covers a cancelled restore.
    ASSERT_TRUE(waitFor([&] { return answer.done() && !form->isRestoring(); }));
    // After Cancel, restoreFinished is never sent, so this wait holds only for answers that start
    // a restore.
    ASSERT_TRUE(waitFor([&] { return finished || !c.restoreStarted; }));
    EXPECT_EQ(question, QStringLiteral("Files in the way that are newer than their copies in the backup: 1."));
    // Replace writes alpha over the edit; KeepNewer and Cancel leave the edit in place.
    EXPECT_EQ(test::readAll(src + QStringLiteral("/a.txt")), c.aAfter);
    EXPECT_EQ(test::readAll(src + QStringLiteral("/sub/b.txt")),
              c.restoreStarted ? QByteArray("beta") : QByteArray("beta, older than the backup"));
    EXPECT_EQ(QFileInfo::exists(src + QStringLiteral("/sub/c.txt")), c.restoreStarted);
    EXPECT_EQ(finished, c.restoreStarted);
    // Keeping newer files counts them in the result and names each one in the log.
    if (c.button == 1) {
        EXPECT_EQ(result.keptNewer, 1);
        EXPECT_TRUE(form->logView()->toPlainText().contains(QStringLiteral("Newer file kept: ") + src +
                                                            QStringLiteral("/a.txt")));
        EXPECT_FALSE(test::saveScreenshot(form.get(), QStringLiteral("browser-newer-files-kept")).isEmpty());
    }

    // Into an empty folder nothing is in the way: no question.
    finished = false;
    // If a question came, this script would reject it; done() staying false shows that none was
    // asked.
    test::ModalAnswer<RequestForm> none([&](RequestForm& box) { box.reject(); });
    form->chooseFolder = [&](QWidget*) { return home.file(QStringLiteral("empty")); };
    form->findChild<QAction*>(QStringLiteral("actRestoreToFolder"))->trigger();
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_FALSE(none.done());
    // All three files are restored there, c.txt included.
    EXPECT_EQ(result.restored, 3);
}

// Each answer's name becomes the suffix of its test instance's name.
INSTANTIATE_TEST_SUITE_P(Answers, NewerFilesTest,
                         ::testing::Values(NewerAnswer{"Replace", 0, "alpha", true},
                                           NewerAnswer{"KeepNewer", 1, "alpha, edited after the backup", true},
                                           NewerAnswer{"Cancel", 2, "alpha, edited after the backup", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A differential backup is shown as the state of the sources at its run: the full backup's files
// with the differential's laid over them, without the file deleted by then, each file naming the
// backup it comes from; restored, that state comes back. "Changes only" shows the differential's
// own files.
TEST_F(BrowserTest, DifferentialShowsAndRestoresTheStateOfItsRun)
{
    // The full backup has four files; keep.txt is never changed later.
    const int full = addPlainCopy({{QStringLiteral("a.txt"), "alpha"},
                                   {QStringLiteral("keep.txt"), "kept as it was"},
                                   {QStringLiteral("sub/b.txt"), "beta"},
                                   {QStringLiteral("sub/c.txt"), "gamma"}});
    // The differential's own folder holds a new a.txt, a new file and sub/d.txt. Adding it second
    // leaves `location` at its folder, where openBrowser() opens.
    const int diff = addPlainCopy({{QStringLiteral("a.txt"), "alpha, second version"},
                                   {QStringLiteral("new.txt"), "new"},
                                   {QStringLiteral("sub/d.txt"), "delta"}},
                                  QStringLiteral("2026-12-02 21-00"));
    // Makes the second row a differential (ThisBackupType 2) of the first, made a day later at
    // 21:00:07, with src/sub/c.txt recorded as deleted by then.
    RunSQL(dm.db(),
           QStringLiteral("UPDATE Backups SET ThisBackupType=2, Backup_id_full=?, dtCreate=?, DeletedList=? "
                          "WHERE id=?"),
           nullptr,
           {full, QDateTime(QDate(2026, 12, 2), QTime(21, 0, 7)),
            Compress(PackDeletedList({home.file(QStringLiteral("src/sub/c.txt"))})), diff});
    auto form = openBrowser(diff);
    const auto names = [&] {
        QStringList out;
        for (int row = 0; row < form->model()->rowCount(); ++row)
            out << form->model()->index(row, 0).data().toString();
        return out;
    };
    const auto fromBackup = [&](const QString& name) {
        return form->model()->index(rowNamed(*form, name), BackupListModel::BackupColumn).data().toString();
    };
    // Folders come first, then files by name: keep.txt from the full backup, a.txt and new.txt
    // from the differential; c.txt would be inside sub.
    EXPECT_EQ(names(), (QStringList{QStringLiteral(".."), QStringLiteral("sub"), QStringLiteral("a.txt"),
                                    QStringLiteral("keep.txt"), QStringLiteral("new.txt")}));
    EXPECT_FALSE(form->list()->isColumnHidden(BackupListModel::BackupColumn));
    // The Backup column gives the type and creation moment of the backup a file comes from:
    // a.txt's newer version from the differential, keep.txt from the full backup at its 21:00:09.
    EXPECT_EQ(fromBackup(QStringLiteral("a.txt")),
              QStringLiteral("Diff, ") + listDateTimeText(QDateTime(QDate(2026, 12, 2), QTime(21, 0, 7))));
    auto* changesOnly = form->findChild<QCheckBox*>(QStringLiteral("chkChangesOnly"));
    ASSERT_TRUE(changesOnly);
    EXPECT_TRUE(changesOnly->isVisible());
    EXPECT_FALSE(changesOnly->isChecked());
    EXPECT_EQ(fromBackup(QStringLiteral("keep.txt")),
              QStringLiteral("Full, ") + listDateTimeText(QDateTime(QDate(2026, 12, 1), QTime(21, 0, 9))));
    EXPECT_FALSE(test::saveScreenshot(form.get(), QStringLiteral("browser-differential-state")).isEmpty());
    // Folder keys end with "|". Inside sub, b.txt from the full backup and d.txt from the
    // differential remain, and the deleted c.txt is gone.
    form->enterFolder(form->backup()->tree.find(QStringLiteral("sub|")));
    EXPECT_EQ(names(), (QStringList{QStringLiteral(".."), QStringLiteral("b.txt"), QStringLiteral("d.txt")}));
    EXPECT_EQ(fromBackup(QStringLiteral("b.txt")),
              QStringLiteral("Full, ") + listDateTimeText(QDateTime(QDate(2026, 12, 1), QTime(21, 0, 9))));
    form->goUp();

    // Every row but ".." is ticked, so the whole merged state is restored.
    for (int row = 1; row < form->model()->rowCount(); ++row)
        form->model()->setTicked(row, true);
    const QString target = home.file(QStringLiteral("restored"));
    form->chooseFolder = [&](QWidget*) { return target; };
    form->restoreTo(RestoreTarget::ChosenFolder);
    ASSERT_TRUE(waitFor([&] { return !form->isRestoring(); }));
    // Each file comes from the backup that holds its latest version; c.txt, deleted by the
    // differential's run, is not restored.
    EXPECT_EQ(test::readAll(target + QStringLiteral("/a.txt")), QByteArray("alpha, second version"));
    EXPECT_EQ(test::readAll(target + QStringLiteral("/new.txt")), QByteArray("new"));
    EXPECT_EQ(test::readAll(target + QStringLiteral("/keep.txt")), QByteArray("kept as it was"));
    EXPECT_EQ(test::readAll(target + QStringLiteral("/sub/b.txt")), QByteArray("beta"));
    EXPECT_EQ(test::readAll(target + QStringLiteral("/sub/d.txt")), QByteArray("delta"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/sub/c.txt")));
    // The log names each backup read, and the target once.
    const QString log = form->logView()->toPlainText();
    // The full backup and the differential were both read, so there are two such lines, while the
    // target is named once.
    EXPECT_EQ(log.count(QStringLiteral("From the backup \"")), 2) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Restoring to the folder: ")), 1) << log.toStdString();
    EXPECT_FALSE(test::saveScreenshot(form.get(), QStringLiteral("browser-differential-restore-log")).isEmpty());
    // The log panel is hidden before the view is switched.
    form->findChild<QPushButton*>(QStringLiteral("btnHide"))->click();

    // Switching to changes only reloads the list, and `loaded` marks the end of that load.
    bool reloaded = false;
    QObject::connect(form.get(), &BackupViewForm::loaded, [&] { reloaded = true; });
    changesOnly->click();
    ASSERT_TRUE(waitFor([&] { return reloaded; }));
    // Only the differential's own files are shown: keep.txt, unchanged since the full backup, is
    // gone.
    EXPECT_EQ(names(), (QStringList{QStringLiteral(".."), QStringLiteral("sub"), QStringLiteral("a.txt"),
                                    QStringLiteral("new.txt")}));
    // Every row now comes from one backup, so the Backup column is hidden.
    EXPECT_TRUE(form->list()->isColumnHidden(BackupListModel::BackupColumn));
    EXPECT_FALSE(test::saveScreenshot(form.get(), QStringLiteral("browser-differential-changes")).isEmpty());
    // The switch keeps the folder the user is in.
    form->enterFolder(form->backup()->tree.find(QStringLiteral("sub|")));
    EXPECT_EQ(names(), (QStringList{QStringLiteral(".."), QStringLiteral("d.txt")}));
    // Switching back reloads in the same folder, sub|, and shows its full state again: b.txt and
    // d.txt.
    reloaded = false;
    changesOnly->click();
    ASSERT_TRUE(waitFor([&] { return reloaded; }));
    EXPECT_EQ(form->model()->folderPath(), QStringLiteral("sub|"));
    EXPECT_EQ(names(), (QStringList{QStringLiteral(".."), QStringLiteral("b.txt"), QStringLiteral("d.txt")}));
}

// A file of an encrypted archive opened from the browser with the recorded password: nothing is
// asked, the file is written into the browser's own folder and handed to the desktop, and the
// folder goes with the window.
TEST_F(BrowserTest, OpenedFilesGoWhenTheBrowserCloses)
{
    // An archive whose row records "p4ss" in scrambled form.
    const int id = addEncryptedArchive();
    auto form = openBrowser(id);
    QStringList opened;
    // Opening is replaced by a recorder of each opened path, with " as text" added when the file
    // is opened as text.
    form->openFile = [&](const QString& file, bool asText) {
        opened << file + (asText ? QStringLiteral(" as text") : QString());
        return true;
    };
    int asked = 0;
    // Any password question is counted and answered with no password; the test expects none.
    form->askPassword = [&](QWidget*) {
        ++asked;
        return std::optional<QString>();
    };
    form->enterFolder(form->backup()->tree.find(QStringLiteral("notes|")));
    // Files of a protected archive are listed with " *" after the name; row 0 is "..".
    const int row = rowNamed(*form, QStringLiteral("readme.txt *"));
    ASSERT_GT(row, 0) << "files of a protected archive are marked";
    select(*form, row);

    // Opening runs as a job, like a restore, so the test waits on isRestoring().
    form->findChild<QAction*>(QStringLiteral("actOpenText"))->trigger();
    ASSERT_TRUE(waitFor([&] { return !form->isRestoring(); }));
    EXPECT_EQ(asked, 0);
    // The file lands under its own name in the browser's opened-files folder, with the archive's
    // content.
    const QString folder = form->openedFilesFolder();
    ASSERT_EQ(opened, QStringList{folder + QStringLiteral("/readme.txt as text")});
    EXPECT_EQ(test::readAll(folder + QStringLiteral("/readme.txt")), QByteArray("read me"));
    // Opening a file does not show the restore log panel.
    EXPECT_FALSE(form->findChild<QWidget*>(QStringLiteral("pnlLog"))->isVisible());

    // Destroying the browser removes its opened-files folder and leaves the temporary folder
    // empty.
    form.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(temp).isEmpty()) << "nothing of the browser is left in the temporary folder";
}

// A restore of an encrypted archive takes the password its row records; the user is asked only
// when that record cannot be read or the archive refuses it, and a wrong answer restores nothing.
struct StoredPassword {
    const char* name;
    const char* recorded; // Backups.ZIPpassword put in place of the scrambled "p4ss" ("3boRXZ=I" is
                          // "other"); null keeps it
    QStringList answers;  // typed at each question, in order
    // The number of password questions the restore is expected to ask.
    int asked;
    // Whether notes/readme.txt is expected in the target with its content.
    bool restored;
};

class StoredPasswordTest : public BrowserTest, public ::testing::WithParamInterface<StoredPassword> {};

// The recorded password is replaced when the case gives one; the browser then restores the ticked
// notes folder into a chosen folder.
TEST_P(StoredPasswordTest, IsUsedWithoutAsking)
{
    const StoredPassword& c = GetParam();
    const int id = addEncryptedArchive();
    if (c.recorded)
        RunSQL(dm.db(), QStringLiteral("UPDATE Backups SET ZIPpassword=? WHERE id=?"), nullptr,
               {QString::fromUtf8(c.recorded), id});
    auto form = openBrowser(id);
    const QString target = home.file(QStringLiteral("restored"));
    form->chooseFolder = [&](QWidget*) { return target; };
    int asked = 0;
    // Each question takes the next answer. Past the end of `answers`, QStringList::value() gives
    // an empty string, so the question is still answered, with an empty password.
    form->askPassword = [&](QWidget*) {
        return std::optional<QString>(c.answers.value(asked++));
    };
    // Ticking the folder ticks the archive's single file.
    form->model()->setTicked(rowNamed(*form, QStringLiteral("notes")), true);
    RestoreResult result;
    QObject::connect(form.get(), &BackupViewForm::restoreFinished,
                     [&](const RestoreResult& r) { result = r; });
    form->restoreTo(RestoreTarget::ChosenFolder);
    ASSERT_TRUE(waitFor([&] { return !form->isRestoring(); }));
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(test::readAll(target + QStringLiteral("/notes/readme.txt")),
              c.restored ? QByteArray("read me") : QByteArray());
    // Whatever the outcome, the password never appears in the log.
    EXPECT_FALSE(form->logView()->toPlainText().contains(QStringLiteral("p4ss")));
}

// A readable record asks nothing. An unreadable or refused record asks once, and the file is
// restored only when the answer is "p4ss"; a wrong or empty answer is not asked again.
INSTANTIATE_TEST_SUITE_P(
    Records, StoredPasswordTest,
    ::testing::Values(StoredPassword{"Readable", nullptr, {}, 0, true},
                      StoredPassword{"UnreadableAnsweredRight", "%%%", {QStringLiteral("p4ss")}, 1, true},
                      StoredPassword{"UnreadableAnsweredWrong", "%%%", {QStringLiteral("wrong")}, 1, false},
                      StoredPassword{"RefusedAnsweredRight", "3boRXZ=I", {QStringLiteral("p4ss")}, 1, true},
                      StoredPassword{"RefusedAnsweredWrong", "3boRXZ=I", {QStringLiteral("wrong")}, 1, false},
                      StoredPassword{"RefusedNotAnswered", "3boRXZ=I", {}, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An FTP storage whose download does not end until the restore is cancelled, and then only when the
// test lets it: the window must be gone while the job still runs.
class HeldFtpAccess : public StorageAccess {
public:
    // Set by fetchFile() once the job is inside the download.
    std::atomic_bool* entered;
    // Set by the test when the held download may end.
    std::atomic_bool* release;
    // Connecting, finding the backup and fetching an archive all return at once; only fetchFile()
    // holds.
    bool open(const TransferChannel&) override { return true; }
    bool backupExists(const QString&) override { return true; }
    QString fetchArchive(const TransferChannel&, const QString&, int, const QString&) override { return {}; }
    Fetch fetchFile(const TransferChannel& channel, const QString&, const QString&, const QString&,
                    QString&) override
    {
        *entered = true;
        // Ends only when both the channel is cancelled and the test has released it, whichever
        // comes last; the download then fails.
        while (!channel.isCancelled() || !*release)
            QThread::msleep(5);
        return Fetch::Failed;
    }
};

// First, a real FTP access against a port where nothing listens shows the connection error. Then a
// held download shows that closing the window deletes it at once, while the job keeps running
// until it is released.
TEST_F(BrowserTest, ClosingDuringARestoreStopsItWithoutWaiting)
{
    FTPSettings ftp = newFTPSettings();
    ftp.address = QStringLiteral("127.0.0.1");
    ftp.port = QStringLiteral("1"); // nothing listens there
    // One attempt, which the error text reports as "(1 attempts)".
    ftp.tryCount = 1;
    TStoragePath storage{QStringLiteral("/backups/2026-12-01"), FtpStorage, BuildFTPSettings(ftp), 0};
    location = storage.fullpath;
    const int id =
        addRow({test::listRecord(QStringLiteral("/home/u/a.txt"), QStringLiteral("a.txt"), 5)}, storage);

    // A server that cannot be reached is told in the log and nothing is written.
    {
        auto form = openBrowser(id);
        form->chooseFolder = [&](QWidget*) { return home.file(QStringLiteral("target")); };
        form->model()->setTicked(1, true);
        form->restoreTo(RestoreTarget::ChosenFolder);
        ASSERT_TRUE(waitFor([&] { return !form->isRestoring(); }));
        EXPECT_TRUE(form->logView()->toPlainText().contains(
            QStringLiteral("Error: Could not connect to the server 127.0.0.1 (1 attempts)")))
            << form->logView()->toPlainText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("target"))));
    }

    std::atomic_bool entered{false};
    std::atomic_bool release{false};
    BrowserEnvironment env = environment();
    // The browser builds its FTP access through this factory, which here returns the held access
    // sharing the test's two flags.
    env.ftpStorage = [&](const TStoragePath&) {
        auto access = std::make_unique<HeldFtpAccess>();
        access->entered = &entered;
        access->release = &release;
        return access;
    };
    // Created on the heap and deleted by Qt on close; the QPointer turns null once that happens.
    auto* form = new BackupViewForm(env, id, location);
    form->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<BackupViewForm> alive(form);
    form->show();
    ASSERT_TRUE(waitFor([&] { return form->isLoaded(); }));
    form->chooseFolder = [&](QWidget*) { return home.file(QStringLiteral("target")); };
    form->model()->setTicked(1, true);
    form->restoreTo(RestoreTarget::ChosenFolder);
    // The job is now inside fetchFile(), waiting.
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));

    form->close();
    EXPECT_TRUE(waitFor([&] { return alive.isNull(); }, 5000)) << "the window goes at once";
    // The job has outlived its window.
    EXPECT_EQ(JobRunner::running(), 1) << "the restore was still running when the window went";
    // The download can end only if closing the window cancelled its channel; releasing it lets the
    // job finish, and the runner's count drops to 0.
    release = true;
    EXPECT_TRUE(waitFor([&] { return JobRunner::running() == 0; }));
}

// Runs a verification twice on a plain copy: first intact, then with one copied file removed. Each
// result is shown in the form and appended to the backup's run log, whose status becomes 2 when
// errors are found.
TEST_F(BrowserTest, VerificationResultIsShownAndRecordedInTheRunLog)
{
    const int id = addPlainCopy({{QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("sub/b.txt"), "beta"}});
    // Opens a verification window on the backup, ticks the comparison with the sources, starts it
    // and waits for the end, then returns the result with the result label's text.
    const auto verify = [&](const QString& screenshot) {
        VerifyForm form(environment(), id, location);
        form.show();
        EXPECT_TRUE(waitFor([&] { return form.isReady(); }));
        EXPECT_TRUE(form.compareBox()->isVisible()) << "a plain copy can be compared with its sources";
        form.compareBox()->setChecked(true);
        VerifyResult result;
        QObject::connect(&form, &VerifyForm::verified, [&](const VerifyResult& r) { result = r; });
        form.findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
        EXPECT_TRUE(waitFor([&] { return !form.isRunning(); }));
        if (!screenshot.isEmpty())
            test::saveScreenshot(&form, screenshot);
        return std::make_pair(result, form.resultLabel()->text());
    };
    // The last line of the run's log and the run's status; the log is decompressed and split at
    // CRLF.
    const auto lastLogLine = [&] {
        QSqlQuery q;
        RunSQL(dm.db(), QStringLiteral("SELECT log, status FROM Log WHERE id=?"), &q, {logId});
        q.next();
        return std::make_pair(Decompress(q.value(0).toByteArray()).split(QStringLiteral("\r\n")).last(),
                              q.value(1).toInt());
    };

    auto [sound, soundText] = verify(QStringLiteral("verify-sound"));
    EXPECT_EQ(sound.outcome, VerifyResult::Outcome::Sound);
    EXPECT_EQ(sound.compared, 2);
    EXPECT_EQ(soundText, QStringLiteral("Backup verified: no errors found. Files checked: 2."));
    // The line ends with the result after two spaces, the separator the log's lines use, as in
    // "01.12.2026  21:00:05  >>> started".
    auto [line, status] = lastLogLine();
    EXPECT_TRUE(line.endsWith(QStringLiteral("  Backup verified: no errors found. Files checked: 2.")))
        << line.toStdString();
    EXPECT_EQ(status, 1);

    // Removing one copied file makes the verification find one error.
    ASSERT_TRUE(QFile::remove(location + QStringLiteral("/sub/b.txt")));
    auto [damaged, damagedText] = verify(QStringLiteral("verify-result"));
    EXPECT_EQ(damaged.outcome, VerifyResult::Outcome::Damaged);
    std::tie(line, status) = lastLogLine();
    EXPECT_TRUE(line.contains(QStringLiteral("  Error: The backup verification found errors: 1.")))
        << line.toStdString();
    EXPECT_EQ(status, 2) << "a failed verification is an error of the run";
}

} // namespace
} // namespace tb::ui
