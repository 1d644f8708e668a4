// The task editor on a real X server over a real task database: the wizard from an empty database,
// the page checks, saving an existing row and a new group with members.
#include "ui/editor/TaskEditor.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/AccessibleNames.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/StartedWindow.h"
#include "tests/ui/editor/FakeMounts.h"
#include "ui/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QKeySequence>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

// Every schedule stub returns this schedule code, and the saved RaspisCode must equal it as a
// whole; the text is never parsed here.
const QString kWeekly = QStringLiteral("ScheduleType=3 NWeeks=1 Days=1,3,5(evType=2 time=21:00)");

class TaskEditorTest : public test::ModelDatabaseFixture {
protected:
    // Runs the query with bound values and returns the first column of the first row. No row gives
    // an invalid QVariant, so isNull() holds both for a missing row and for a NULL column.
    QVariant value(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery q;
        RunSQL(dm.db(), sql, &q, values);
        return q.next() ? q.value(0) : QVariant();
    }
    // Inserts a row with the given parent, sort, name and TaskType, and returns its id from
    // lastInsertId. The tests pass -1 as the parent of a top-level row and 0 as the type of a
    // group.
    int addRow(const QString& name, int type, int parent, int sort, int backupType = 1)
    {
        QSqlQuery q;
        RunSQL(dm.db(),
               QStringLiteral(
                   "INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType) VALUES (?, ?, ?, ?, ?)"),
               &q, {parent, sort, name, type, backupType});
        return q.lastInsertId().toInt();
    }

    // An editor whose choosers answer at once: `sources` for Add, `storage` for the folder dialog.
    std::unique_ptr<TaskEditor> editor(int id, bool group, const QStringList& sources = {},
                                       const QString& storage = {})
    {
        // Tests pass id 0 for a new task or group (opened as a wizard) and an existing id for its
        // properties.
        auto e = std::make_unique<TaskEditor>(dm, id, group);
        // Each chosen path becomes a source with mask "*.*". An empty list still returns a value,
        // an empty choice, never a cancel.
        e->chooseSources = [sources](QWidget*) {
            TMassSourceData chosen;
            for (const QString& path : sources) {
                TSourceData s;
                s.fullpath = path;
                s.masks = QStringLiteral("*.*");
                chosen << s;
            }
            return std::optional<TMassSourceData>(chosen);
        };
        // Always answers with a local storage at `storage` and an empty access record, whatever
        // path the editor passes in.
        e->chooseStorage = [storage](QWidget*, const TStoragePath&) {
            return std::optional<TStoragePath>(TStoragePath{storage, LocalStorage, {}, 0});
        };
        // Always answers with kWeekly, so a scheduled task gets a schedule once btnSchedule is
        // clicked.
        e->editSchedule = [](QWidget*, const QString&, const QString&) {
            return std::optional<ScheduleResult>(ScheduleResult{kWeekly, QStringLiteral("Weekly")});
        };
        // Shown here so the later isVisible and isVisibleTo checks reflect real visibility.
        e->show();
        return e;
    }
    template <class T> static T* child(TaskEditor& e, const char* name)
    {
        // Looks a control up by object name; a name that is not found gives nullptr.
        return e.findChild<T*>(QLatin1String(name));
    }
    // Triggers one action of a button's drop-down menu; index 0 is what the tests use to add a
    // source or a storage.
    static void trigger(TaskEditor& e, const char* button, int action = 0)
    {
        child<QPushButton>(e, button)->menu()->actions().at(action)->trigger();
    }
    // Next on the last page finishes the wizard and saves.
    static void next(TaskEditor& e) { child<QPushButton>(e, "btnNext")->click(); }
};

TEST_F(TaskEditorTest, WizardMakesATaskFromAnEmptyDatabase)
{
    test::TempDir files;
    // Both source paths end with a separator, and the test checks that the first one is stored
    // exactly so.
    const QString a = files.file(QStringLiteral("a/")), b = files.file(QStringLiteral("b/"));
    const QString storage = files.file(QStringLiteral("backups"));
    auto e = editor(0, false, {a, b}, storage);
    // The title starts with "New" directly, with no leading blank.
    EXPECT_EQ(e->windowTitle(), QStringLiteral("New task")); // no blank in front
    // An empty database gives the first default name "Task 1".
    EXPECT_EQ(child<QLineEdit>(*e, "edName")->text(), QStringLiteral("Task 1"));
    // Blanks around the name are trimmed on save, so "Documents" is stored.
    child<QLineEdit>(*e, "edName")->setText(QStringLiteral("  Documents "));
    // The hint to click Next shows on the first page and, as checked below, not on the last one.
    EXPECT_TRUE(child<QLabel>(*e, "lblNextHint")->isVisibleTo(e.get()));
    test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-1-name"));
    next(*e);
    // The source stub adds both a and b in one go.
    trigger(*e, "btnAddSource");
    test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-2-sources"));
    next(*e);
    EXPECT_TRUE(child<QRadioButton>(*e, "rbInc")->isChecked()); // the default type
    test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-3-type"));
    next(*e);
    test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-4-zip"));
    next(*e);
    // The storage stub adds the "backups" folder.
    trigger(*e, "btnAddStorage");
    test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-5-storages"));
    next(*e);
    // The click brings in kWeekly through the stub; without it the scheduled task would be
    // refused.
    child<QPushButton>(*e, "btnSchedule")->click();
    test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-6-schedule"));
    next(*e);
    test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-7-notification"));
    // The last step is ended with Finish: nothing tells the user to click Next there.
    EXPECT_FALSE(child<QLabel>(*e, "lblNextHint")->isVisibleTo(e.get()));
    // A new task tells of failed runs on the screen and the desktop unless the user says otherwise.
    EXPECT_EQ(child<QComboBox>(*e, "cbScreenNotifyType")->currentIndex(), 2);
    next(*e);
    ASSERT_GT(e->savedId(), 0);
    const int id = e->savedId();

    auto column = [&](const char* name) {
        return value(
            QStringLiteral("SELECT ") + QLatin1String(name) + QStringLiteral(" FROM Tasks WHERE id=?"), {id});
    };
    EXPECT_EQ(column("name").toString(), QStringLiteral("Documents"));
    // A new task lands at the top level with parent -1, and as the first row it gets sort 1.
    EXPECT_EQ(column("parent_id").toInt(), -1);
    EXPECT_EQ(column("sort").toInt(), 1);
    EXPECT_EQ(column("TaskType").toInt(), 1);
    // 3 is what the default rbInc choice is stored as (rbDiff reads back from 2 in a later test).
    EXPECT_EQ(column("BackupType").toInt(), 3);
    // The remaining columns hold what the wizard fills in when none of these fields is touched.
    EXPECT_EQ(column("QuotaFull").toInt(), 10);
    EXPECT_EQ(column("QuotaSmall").toInt(), 8);
    EXPECT_EQ(column("TemplateNaming").toString(), QStringLiteral("[YYYY]-[MM]-[DD] [hh]-[mm]"));
    EXPECT_EQ(column("IsScheduled").toInt(), 1);
    EXPECT_EQ(column("RaspisCode").toString(), kWeekly);
    EXPECT_EQ(column("ExpiredAction").toInt(), 2);
    EXPECT_FALSE(column("TimeTable").isNull());
    // The disk-space warning was never switched on, so its column stays NULL.
    EXPECT_TRUE(column("DiskSpaceWarning").isNull());
    EXPECT_TRUE(column("ZIPpassword").isNull()); // packing was left off
    EXPECT_EQ(column("EmailNotifyType").toInt(), 0);
    EXPECT_EQ(column("ScreenNotifyType").toInt(), 2); // on errors
    EXPECT_EQ(column("BackupsCountFull").toInt(), 0);
    const TSourceList sources = ReadSourceData(column("SourceData").toString());
    ASSERT_EQ(sources.items.size(), 2);
    EXPECT_EQ(sources.items[0].fullpath, a);
    EXPECT_TRUE(sources.items[0].NeedCreateThisFolder);
    // The false argument is passed as it stands.
    const TMassStoragePaths storages = ParseStoragePaths(column("StoragePaths").toString(), false);
    ASSERT_EQ(storages.size(), 1);
    EXPECT_EQ(storages[0].fullpath, storage);
    // Saving records the storage as the last local folder: the value the folder dialog opens with
    // when given no path.
    EXPECT_EQ(dm.settings().read(QStringLiteral("LastLocalStoragePath")), storage);
}

// Everything that can be pressed in the editor has a letter of its own to press with Alt, among
// what is shown together: on every page of the wizard and of the properties, in both languages.
TEST_F(TaskEditorTest, ButtonsShownTogetherHaveMnemonicsOfTheirOwn)
{
    // One existing task and one existing group, so their properties editors are checked as well as
    // the wizards.
    const int task = addRow(QStringLiteral("Docs"), 1, -1, 1);
    const int group = addRow(QStringLiteral("Evening"), 0, -1, 2);
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        test::useDictionary(language);
        // Four editors: new task, existing task, new group, existing group.
        for (const auto& [id, isGroup] : {std::pair{0, false}, std::pair{task, false}, std::pair{0, true},
                                          std::pair{group, true}}) {
            auto e = editor(id, isGroup);
            for (const TaskEditor::Page page : e->pages()) {
                // Each page is shown in turn, because only buttons visible together may clash.
                e->showPage(page);
                // A new map per page: the same letter may be used again on another page.
                QMap<QString, QString> letters; // mnemonic → the text that has it
                for (QAbstractButton* b : e->findChildren<QAbstractButton*>()) {
                    // "..." and "?" have no letter to give: such buttons are reached with Tab.
                    if (!b->isVisibleTo(e.get()) ||
                        std::none_of(b->text().cbegin(), b->text().cend(), [](QChar c) { return c.isLetterOrNumber(); }))
                        continue;
                    const QString where = language + QStringLiteral(" editor ") + QString::number(id) +
                                          (isGroup ? QStringLiteral(" group") : QString()) +
                                          QStringLiteral(" page ") + QString::number(int(page)) + QStringLiteral(": ");
                    // Gives the letter after '&', or an empty string when the text has no
                    // mnemonic.
                    const QString mnemonic = QKeySequence::mnemonic(b->text()).toString();
                    EXPECT_FALSE(mnemonic.isEmpty()) << QString(where + b->text()).toStdString();
                    // A clash reports both button texts so the pair is easy to find.
                    EXPECT_FALSE(letters.contains(mnemonic))
                        << QString(where + b->text() + QStringLiteral(" and ") + letters.value(mnemonic)).toStdString();
                    letters.insert(mnemonic, b->text());
                }
            }
            // Screenshots of the Russian wizard's first page and of an existing task's storages
            // page.
            if (language == u"ru" && id == 0 && !isGroup) {
                e->showPage(TaskEditor::NamePage);
                test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-mnemonics-ru"));
            }
            if (language == u"ru" && id == task) {
                e->showPage(TaskEditor::StoragesPage);
                test::saveScreenshot(e.get(), QStringLiteral("editor-properties-mnemonics-ru"));
            }
        }
    }
}

// The wizard from the keyboard alone: Tab leaves the description box (whose text keeps no tab),
// and Alt with the buttons' letters steps forward and back.
TEST_F(TaskEditorTest, WizardIsWorkedFromTheKeyboard)
{
    auto e = editor(0, false);
    e->activateWindow();
    // Key events are sent to the window, so it must be the active one before any keys are sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(e.get()));
    QWindow* window = e->windowHandle();
    auto* description = child<QPlainTextEdit>(*e, "memComment");
    description->setFocus();
    QTest::keyClicks(description, QStringLiteral("Photos"));
    // Tab must move focus on instead of typing a tab character into the description, so the text
    // stays "Photos".
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(description->toPlainText(), QStringLiteral("Photos"));
    EXPECT_NE(QApplication::focusWidget(), description) << "Tab moves on to the next control";
    QTest::keyClick(window, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), description) << "and Shift+Tab comes back";

    // The '&' makes Alt+N the shortcut for Next.
    EXPECT_EQ(child<QPushButton>(*e, "btnNext")->text(), QStringLiteral("&Next >>"));
    test::saveScreenshot(e.get(), QStringLiteral("editor-wizard-mnemonics-en"));
    // A button pressed by its letter clicks after showing itself pressed for a moment.
    QTest::keyClick(window, Qt::Key_N, Qt::AltModifier);
    // Waits up to 5000 ms for the delayed click to change the page.
    EXPECT_TRUE(test::waitFor([&] { return e->currentPage() == TaskEditor::SourcesPage; }, 5000));
    // Alt+B steps back to the first page.
    QTest::keyClick(window, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(test::waitFor([&] { return e->currentPage() == TaskEditor::NamePage; }, 5000));
}

TEST_F(TaskEditorTest, PagesRefuseBadInput)
{
    // A group named "Photos" makes that name taken. Names clash across tasks and groups, ignoring
    // letter case and surrounding blanks.
    addRow(QStringLiteral("Photos"), 0, -1, 1);
    struct Case {
        const char* name;
        // `act` spoils one thing and `saved` tells whether save() must still succeed.
        std::function<void(TaskEditorTest&, TaskEditor&)> act;
        bool saved;
    };
    // Each case starts from a complete wizard and spoils one thing.
    const Case cases[] = {
        {"a name in use",
         [](TaskEditorTest&, TaskEditor& e) {
             child<QLineEdit>(e, "edName")->setText(QStringLiteral(" Photos"));
         },
         false},
        {"a name in another letter case",
         [](TaskEditorTest&, TaskEditor& e) {
             child<QLineEdit>(e, "edName")->setText(QStringLiteral("PHOTOS"));
         },
         false},
        {"the storage is a source folder, written without its trailing separator",
         [](TaskEditorTest&, TaskEditor& e) {
             // "/data/a" is the source "/data/a/" without its separator, and it must still count
             // as the same folder.
             e.chooseStorage = [](QWidget*, const TStoragePath&) {
                 return std::optional<TStoragePath>(
                     TStoragePath{QStringLiteral("/data/a"), LocalStorage, {}, 0});
             };
             // The first storage is selected and replaced through Edit, so the list keeps a single
             // storage.
             child<QTreeWidget>(e, "vtStorages")
                 ->setCurrentItem(child<QTreeWidget>(e, "vtStorages")->topLevelItem(0));
             child<QPushButton>(e, "btnEditStorage")->click();
         },
         false},
        {"a template with a colon",
         [](TaskEditorTest&, TaskEditor& e) {
             child<QComboBox>(e, "cbTemplateNaming")->setCurrentText(QStringLiteral("[hh]:[mm]"));
         },
         false},
        {"scheduled without a schedule",
         [](TaskEditorTest&, TaskEditor& e) {
             // The stub cancels, so the click at the end of each case leaves a scheduled task with
             // no schedule.
             e.editSchedule = [](QWidget*, const QString&, const QString&) {
                 return std::optional<ScheduleResult>();
             };
         },
         false},
        {"not scheduled needs no schedule",
         [](TaskEditorTest&, TaskEditor& e) {
             e.editSchedule = [](QWidget*, const QString&, const QString&) {
                 return std::optional<ScheduleResult>();
             };
             child<QRadioButton>(e, "rbNoSchedule")->setChecked(true);
         },
         true},
        {"a synchronisation target inside a source",
         [](TaskEditorTest&, TaskEditor& e) {
             // A synchronisation target is refused inside or above a source or with a forbidden
             // character. A target beside the sources, "/mirror", is accepted.
             child<QRadioButton>(e, "rbUpdate")->setChecked(true);
             child<QLineEdit>(e, "edTarget")->setText(QStringLiteral("/data/a/mirror"));
         },
         false},
        {"a synchronisation target above a source",
         [](TaskEditorTest&, TaskEditor& e) {
             child<QRadioButton>(e, "rbUpdate")->setChecked(true);
             child<QLineEdit>(e, "edTarget")->setText(QStringLiteral("/data"));
         },
         false},
        {"a synchronisation target with a forbidden character",
         [](TaskEditorTest&, TaskEditor& e) {
             child<QRadioButton>(e, "rbUpdate")->setChecked(true);
             child<QLineEdit>(e, "edTarget")->setText(QStringLiteral("/mirror|x"));
         },
         false},
        {"a synchronisation target beside the sources",
         [](TaskEditorTest&, TaskEditor& e) {
             child<QRadioButton>(e, "rbUpdate")->setChecked(true);
             child<QLineEdit>(e, "edTarget")->setText(QStringLiteral("/mirror"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from one source "/data/a/" and one storage "/backups".
        auto e = editor(0, false, {QStringLiteral("/data/a/")}, QStringLiteral("/backups"));
        trigger(*e, "btnAddSource");
        trigger(*e, "btnAddStorage");
        c.act(*this, *e);
        // The schedule button is clicked only if the editor has one.
        if (e->findChild<QPushButton*>(QStringLiteral("btnSchedule")))
            child<QPushButton>(*e, "btnSchedule")->click();
        // save() returns the row id on success, so anything not above 0 means refused.
        EXPECT_EQ(e->save() > 0, c.saved);
        // A saved row is deleted so its name cannot make a later case fail as "a name in use".
        if (e->savedId() > 0)
            RunSQL(dm.db(), QStringLiteral("DELETE FROM Tasks WHERE id=?"), nullptr, {e->savedId()});
    }
}

TEST_F(TaskEditorTest, EditingEmptiesWhatIsSwitchedOffAndKeepsTheRest)
{
    // A stored BackupType of 2 opens with rbDiff checked.
    const int id = addRow(QStringLiteral("Mail"), 1, -1, 1, 2);
    TSourceData source;
    source.fullpath = QStringLiteral("/home/user/Mail/");
    source.masks = QStringLiteral("*.*");
    RunSQL(
        dm.db(),
        QStringLiteral(
            "UPDATE Tasks SET QuotaFull=4, QuotaSmall=3, DiskSpaceWarning=100, TemplateNaming='Mail_[DD]', "
            "StoragePaths=?, SourceData=?, ZIPcompressionLevel=6, BackupsCountFull=7 WHERE id=?"),
        nullptr,
        {PackStoragePathsText({TStoragePath{QStringLiteral("/backups"), LocalStorage, {}, 0}}),
         PackSourceData(LocalSources, {}, {source}), id});
    // An existing id opens the properties rather than the wizard.
    auto e = editor(id, false);
    EXPECT_FALSE(e->isWizard());
    EXPECT_EQ(e->windowTitle(), QStringLiteral("Task properties"));
    EXPECT_EQ(child<QLineEdit>(*e, "edName")->text(), QStringLiteral("Mail"));
    EXPECT_TRUE(child<QRadioButton>(*e, "rbDiff")->isChecked());
    for (TaskEditor::Page page : e->pages()) {
        e->showPage(page);
        test::saveScreenshot(e.get(), QStringLiteral("editor-properties-%1").arg(int(page)));
    }
    // Switching off the full quota, the disk-space warning and the schedule must empty just those
    // columns.
    child<QCheckBox>(*e, "chkIsQuotaFull")->setChecked(false);
    child<QCheckBox>(*e, "chkDiskSpaceWarning")->setChecked(false);
    child<QRadioButton>(*e, "rbNoSchedule")->setChecked(true);
    // Saving an existing task updates its row and returns the same id.
    ASSERT_EQ(e->save(), id);
    EXPECT_TRUE(value(QStringLiteral("SELECT QuotaFull FROM Tasks WHERE id=?"), {id}).isNull());
    EXPECT_TRUE(value(QStringLiteral("SELECT DiskSpaceWarning FROM Tasks WHERE id=?"), {id}).isNull());
    // The columns left on keep their values: QuotaSmall 3, the template and BackupsCountFull 7.
    EXPECT_EQ(value(QStringLiteral("SELECT QuotaSmall FROM Tasks WHERE id=?"), {id}).toInt(), 3);
    EXPECT_EQ(value(QStringLiteral("SELECT TemplateNaming FROM Tasks WHERE id=?"), {id}).toString(),
              QStringLiteral("Mail_[DD]"));
    EXPECT_EQ(value(QStringLiteral("SELECT BackupsCountFull FROM Tasks WHERE id=?"), {id}).toInt(), 7);
    // Packing is off in this row: its columns are left empty.
    EXPECT_TRUE(value(QStringLiteral("SELECT ZIPcompressionLevel FROM Tasks WHERE id=?"), {id}).isNull());
    EXPECT_EQ(
        ReadSourceData(value(QStringLiteral("SELECT SourceData FROM Tasks WHERE id=?"), {id}).toString())
            .items.size(),
        1);
}

// The default of the screen notification is a new task's only: a task saved before keeps its own
// choice when it is edited, an empty column ("never") included.
TEST_F(TaskEditorTest, ExistingTasksKeepTheirScreenNotification)
{
    struct Case {
        const char* name;
        QVariant stored;
        int shown;
    };
    // A NULL column shows as index 0, like a stored 0, and is saved back as 0.
    const Case cases[] = {
        {"never", 0, 0}, {"never, column empty", QVariant(), 0}, {"always", 1, 1}, {"errors or warnings", 3, 3}};
    int sort = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own name and an increasing sort, so its rows never clash.
        const int id = addRow(QString::fromUtf8(c.name), 1, -1, ++sort);
        // A storage and a template are set so that save() passes its checks.
        RunSQL(dm.db(),
               QStringLiteral("UPDATE Tasks SET ScreenNotifyType=?, StoragePaths=?, TemplateNaming='Task_[DD]' WHERE id=?"),
               nullptr,
               {c.stored, PackStoragePathsText({TStoragePath{QStringLiteral("/backups"), LocalStorage, {}, 0}}), id});
        auto e = editor(id, false);
        EXPECT_EQ(child<QComboBox>(*e, "cbScreenNotifyType")->currentIndex(), c.shown);
        ASSERT_EQ(e->save(), id);
        // A NULL stored column reads back as 0 here.
        EXPECT_EQ(value(QStringLiteral("SELECT ScreenNotifyType FROM Tasks WHERE id=?"), {id}).toInt(), c.shown);
    }
}

// The storages page: a folder that does not exist yet gets a note and is kept; a folder the user
// gives on a disk that is not mounted is refused with a message naming where the disk belongs
// (in the storage list and as a synchronisation target). A task that had such a storage already
// still saves: its disk may be back at the next run.
TEST_F(TaskEditorTest, StorageFoldersNotMadeYetAndOnAbsentDisks)
{
    const test::FakeMounts mounts;
    test::TempDir files;
    const QString fresh = files.file(QStringLiteral("new/backups"));
    // This disk is not mounted in the fake table, so adding it as a storage is refused.
    const QString absent = QStringLiteral("/media/anna/USB/backups");
    const QString refusal = QStringLiteral("The disk that belongs at \"/media/anna/USB\" is not mounted: the folder "
                                           "\"/media/anna/USB/backups\" would be created on the system disk. Mount "
                                           "the disk, or choose another folder.");
    // Message boxes are suppressed while the no-dialogs variable is set. This helper unsets it so
    // the refusal shows, records its text, closes the box and sets the variable again. The inner
    // block keeps the answer active only while save() runs.
    const auto saveShowing = [](TaskEditor& e, QString* shown) {
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
        int id = 0;
        {
            test::ModalAnswer<QMessageBox> answer([shown](QMessageBox& box) {
                *shown = box.text();
                box.accept();
            });
            id = e.save();
        }
        qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
        return id;
    };

    auto e = editor(0, false, {QStringLiteral("/data/a/")}, fresh);
    // Set before the storages are added, so their notes come from the fake table.
    e->mountTable = mounts.source();
    trigger(*e, "btnAddSource");
    trigger(*e, "btnAddStorage");
    // The second Add now gives the folder on the absent disk.
    e->chooseStorage = [absent](QWidget*, const TStoragePath&) {
        return std::optional<TStoragePath>(TStoragePath{absent, LocalStorage, {}, 0});
    };
    trigger(*e, "btnAddStorage");
    e->showPage(TaskEditor::StoragesPage);
    auto* note = child<QLabel>(*e, "lblStorageNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    // One note per storage, in list order, joined by a newline: the new folder's note first, then
    // the refusal.
    EXPECT_EQ(test::shownText(note), QStringLiteral("The folder \"") + fresh +
                                QStringLiteral("\" does not exist yet: it will be created at the first run.\n") + refusal);
    test::saveScreenshot(e.get(), QStringLiteral("editor-storages-notes"));
    // A schedule is supplied so the absent disk is the only reason left to refuse.
    child<QPushButton>(*e, "btnSchedule")->click();
    QString shown;
    EXPECT_EQ(saveShowing(*e, &shown), 0);
    EXPECT_EQ(shown, refusal);
    // A refused save brings the editor back to the page that holds the problem.
    EXPECT_EQ(e->currentPage(), TaskEditor::StoragesPage);

    // Without the absent disk the task is saved; the new folder is left to the first run.
    child<QTreeWidget>(*e, "vtStorages")->setCurrentItem(child<QTreeWidget>(*e, "vtStorages")->topLevelItem(1));
    child<QPushButton>(*e, "btnDeleteStorage")->click();
    // Only the new folder's note is left once the refused storage is deleted.
    EXPECT_TRUE(test::shownText(note).endsWith(QStringLiteral("will be created at the first run.")));
    const int id = e->save();
    ASSERT_GT(id, 0);
    // Saving does not create the storage folder either.
    EXPECT_FALSE(QFileInfo::exists(fresh));

    // A synchronisation target typed by hand.
    auto sync = editor(0, false, {QStringLiteral("/data/a/")});
    sync->mountTable = mounts.source();
    trigger(*sync, "btnAddSource");
    child<QRadioButton>(*sync, "rbUpdate")->setChecked(true);
    child<QRadioButton>(*sync, "rbNoSchedule")->setChecked(true);
    // A target typed by hand is checked the same way as a chosen storage.
    child<QLineEdit>(*sync, "edTarget")->setText(absent);
    sync->showPage(TaskEditor::StoragesPage);
    auto* targetNote = child<QLabel>(*sync, "lblTargetNote");
    ASSERT_NE(targetNote, nullptr);
    EXPECT_EQ(test::shownText(targetNote), refusal);
    test::saveScreenshot(sync.get(), QStringLiteral("editor-target-absent-disk"));
    shown.clear();
    EXPECT_EQ(saveShowing(*sync, &shown), 0);
    EXPECT_EQ(shown, refusal);

    // A task stored with that storage keeps saving while the disk is away.
    RunSQL(dm.db(), QStringLiteral("UPDATE Tasks SET StoragePaths=? WHERE id=?"), nullptr,
           {PackStoragePathsText({TStoragePath{absent, LocalStorage, {}, 0}}), id});
    auto stored = editor(id, false);
    stored->mountTable = mounts.source();
    child<QRadioButton>(*stored, "rbNoSchedule")->setChecked(true);
    // The refusal applies only to a folder the user gives: a stored one still saves.
    EXPECT_EQ(stored->save(), id);
}

TEST_F(TaskEditorTest, AnotherSynchronisationTargetForgetsThePreviousRunsList)
{
    const int id = addRow(QStringLiteral("Mirror"), 1, -1, 1, 4);
    TSourceData source;
    source.fullpath = QStringLiteral("/home/user/Docs/");
    source.masks = QStringLiteral("*.*");
    // Run on each pass, because a save may empty PrevSyncSourceFiles.
    auto prepare = [&] {
        RunSQL(
            dm.db(),
            QStringLiteral("UPDATE Tasks SET StoragePaths=?, SourceData=?, PrevSyncSourceFiles=? WHERE id=?"),
            nullptr,
            {PackStoragePathsText({TStoragePath{QStringLiteral("/mirror"), LocalStorage, {}, 0}}),
             PackSourceData(LocalSources, {}, {source}), QByteArray("previous list"), id});
    };
    // First the same target the row already has, then a different one.
    for (const QString& target : {QStringLiteral("/mirror"), QStringLiteral("/elsewhere")}) {
        SCOPED_TRACE(target.toStdString());
        prepare();
        auto e = editor(id, false);
        child<QRadioButton>(*e, "rbNoSchedule")->setChecked(true);
        // Only for the new target is the chooser used to replace "/mirror".
        if (target != u"/mirror") {
            e->chooseStorage = [target](QWidget*, const TStoragePath&) {
                return std::optional<TStoragePath>(TStoragePath{target, LocalStorage, {}, 0});
            };
            child<QPushButton>(*e, "btnChooseTarget")->click();
        }
        ASSERT_EQ(e->save(), id);
        // The previous file list must be dropped only when the target changed.
        EXPECT_EQ(value(QStringLiteral("SELECT PrevSyncSourceFiles FROM Tasks WHERE id=?"), {id}).isNull(),
                  target != u"/mirror");
    }
}

// A task whose sources are on an FTP server cannot become a synchronisation: the type page says
// so and nothing is saved; the same task stays a backup.
TEST_F(TaskEditorTest, SynchronisationFromFtpSourcesIsRefused)
{
    const int id = addRow(QStringLiteral("Site"), 1, -1, 1, 3);
    TSourceData source;
    source.fullpath = QStringLiteral("/www/");
    source.masks = QStringLiteral("*.*");
    // The sources are marked as coming from an FTP server; the host text is passed as it stands.
    RunSQL(dm.db(),
           QStringLiteral(
               "UPDATE Tasks SET StoragePaths=?, SourceData=?, TemplateNaming='[YYYY]-[MM]-[DD]' WHERE id=?"),
           nullptr,
           {PackStoragePathsText({TStoragePath{QStringLiteral("/backups"), LocalStorage, {}, 0}}),
            PackSourceData(FtpSources, QStringLiteral("Host=ftp.example.com#Port=21"), {source}), id});
    // Dialogs are enabled so the refusal's text can be recorded.
    qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
    auto e = editor(id, false);
    child<QRadioButton>(*e, "rbNoSchedule")->setChecked(true);
    child<QRadioButton>(*e, "rbUpdate")->setChecked(true);
    child<QLineEdit>(*e, "edTarget")->setText(QStringLiteral("/mirror"));
    QString shown;
    {
        test::ModalAnswer<QMessageBox> answer([&shown](QMessageBox& box) {
            shown = box.text();
            box.accept();
        });
        // The refusal leaves save() at 0 and writes nothing to the row.
        EXPECT_EQ(e->save(), 0);
    }
    qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
    EXPECT_EQ(shown, QStringLiteral("Synchronisation from FTP servers is not supported."));
    // BackupType still holds its stored 3, proving the row was not written.
    EXPECT_EQ(value(QStringLiteral("SELECT BackupType FROM Tasks WHERE id=?"), {id}).toInt(), 3);
    // As a full backup the same FTP task saves, and its sources stay FTP.
    child<QRadioButton>(*e, "rbFull")->setChecked(true);
    EXPECT_EQ(e->save(), id);
    EXPECT_EQ(
        ReadSourceData(value(QStringLiteral("SELECT SourceData FROM Tasks WHERE id=?"), {id}).toString())
            .SourceData_Type,
        int(FtpSources));
}

// A screen reader names every control of every page: through its own text, or the label that
// stands for it.
TEST_F(TaskEditorTest, EveryControlHasANameForScreenReaders)
{
    const int id = addRow(QStringLiteral("Mail"), 1, -1, 1, 2);
    for (const bool group : {false, true}) {
        // The existing task, then a new group.
        auto e = editor(group ? 0 : id, group);
        QStringList unnamed;
        for (TaskEditor::Page page : e->pages()) {
            e->showPage(page);
            // Each entry is prefixed with its page number so a failure shows where the control is.
            unnamed << test::unnamedControlsOnEveryTab(e.get(), QString::number(int(page)) + u':');
        }
        EXPECT_TRUE(unnamed.isEmpty()) << (group ? "group: " : "task: ") << unnamed.join(u", ").toStdString();
    }
}

TEST_F(TaskEditorTest, NewGroupTakesTheTickedTasksAndTheTopLevelClosesUp)
{
    // Three top-level tasks sorted 1 to 3.
    const int first = addRow(QStringLiteral("First"), 1, -1, 1);
    const int second = addRow(QStringLiteral("Second"), 1, -1, 2);
    const int third = addRow(QStringLiteral("Third"), 1, -1, 3);
    auto e = editor(0, true);
    // The default name of the first group is "Task group 1".
    EXPECT_EQ(child<QLineEdit>(*e, "edGroupName")->text(), QStringLiteral("Task group 1"));
    // The tree lists the top-level tasks so they can be ticked as members.
    QTreeWidget* tasks = child<QTreeWidget>(*e, "vtTopTasks");
    ASSERT_EQ(tasks->topLevelItemCount(), 3);
    // "First" and "Third" are ticked, leaving "Second" at the top level.
    tasks->topLevelItem(0)->setCheckState(0, Qt::Checked);
    tasks->topLevelItem(2)->setCheckState(0, Qt::Checked);
    test::saveScreenshot(e.get(), QStringLiteral("editor-group-1-name"));
    // The group wizard has three pages: name and members, schedule, notification. The third Next
    // saves.
    next(*e);
    child<QRadioButton>(*e, "rbNoSchedule")->setChecked(true);
    next(*e);
    test::saveScreenshot(e.get(), QStringLiteral("editor-group-3-notification"));
    next(*e);
    const int group = e->savedId();
    ASSERT_GT(group, 0);
    // 0 marks the row as a group.
    EXPECT_EQ(value(QStringLiteral("SELECT TaskType FROM Tasks WHERE id=?"), {group}).toInt(), 0);
    // Its members tell of their own failures; the group's summary stays off unless chosen.
    EXPECT_EQ(value(QStringLiteral("SELECT ScreenNotifyType FROM Tasks WHERE id=?"), {group}).toInt(), 0);
    // A ticked task moves under the new group.
    EXPECT_EQ(value(QStringLiteral("SELECT parent_id FROM Tasks WHERE id=?"), {first}).toInt(), group);
    // Members are numbered from 1 in their former order: "First" gets 1 and "Third" gets 2.
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {first}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {third}).toInt(), 2);
    // The top level: "Second" and the new group, numbered from 1 without a gap.
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {second}).toInt(), 1);
    // The new group follows "Second", the one task left at the top level.
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {group}).toInt(), 2);
}

} // namespace
} // namespace tb::ui
