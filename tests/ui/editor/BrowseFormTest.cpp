// The local file chooser over real folders on a real X server, with the built dictionary's texts.
#include "ui/editor/BrowseForm.h"

#include "base/Translator.h"
#include "storage/Drives.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/AccessibleNames.h"
#include "tests/ui/ModalAnswer.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tb::ui {
namespace {

using namespace Qt::StringLiterals;

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 30000);
}

// A drive whose mount point is a temporary folder holding:
//   .hidden/          (empty)
//   alpha/inner/      alpha/a.txt
//   beta/b.txt        (files only)
//   empty/
//   file.txt
class BrowseFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The other dialog suite unsets this variable so that its messages appear as real boxes;
        // here it is set, and the tests read the messages through lastMessage() instead.
        qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
        // The expected texts below are the English dictionary's, so it is loaded before every
        // test.
        test::useDictionary(u"en"_s);
        QDir root(dir.path());
        // mkpath also creates the intermediate "alpha" for "alpha/inner". The ASSERT stops SetUp,
        // and with it the test, if a folder cannot be made.
        for (const QString& folder : {u".hidden"_s, u"alpha/inner"_s, u"beta"_s, u"empty"_s})
            ASSERT_TRUE(root.mkpath(folder));
        dir.write(u"alpha/a.txt"_s, "a");
        dir.write(u"beta/b.txt"_s, "b");
        dir.write(u"file.txt"_s, "f");
        DriveInfo drive;
        drive.mountPoint = dir.path();
        drive.kind = DriveKind::Fixed;
        drive.label = u"Fixture"_s;
        // The network drive's mount point does not exist on disk. The first test still expects it
        // to have an openable row, so the rows are listed from the drive table and not from the
        // disk.
        DriveInfo share;
        share.mountPoint = u"/mnt/share-that-is-not-there"_s;
        share.kind = DriveKind::Remote;
        share.uncPath = u"//server/share"_s;
        // The share comes first in the table, but the chooser is expected to list it last, after
        // the home folder and the fixture.
        driveTable().set({share, drive});
    }
    void TearDown() override
    {
        // Empties the drive table so that the next test does not see this fixture's drives,
        // including its temporary folder once that is gone.
        driveTable().set({});
        // Puts English back because RussianTexts switches the dictionary.
        test::useDictionary(u"en"_s);
    }

    QString path(const QString& relative) const { return dir.file(relative); }

    // Opens a folder row as the user does and waits until its sub-rows have been tested.
    static void expand(TBrowseForm& form, QTreeWidgetItem* row)
    {
        // A fatal ASSERT in a void helper only leaves the helper, so the caller goes on and fails
        // on its own checks.
        ASSERT_TRUE(row);
        form.tree()->setCurrentItem(row);
        // The Right arrow opens the current row, the same way a user's keypress does.
        QTest::keyClick(form.tree(), Qt::Key_Right);
        ASSERT_TRUE(row->isExpanded());
        // The folders below are tested off the GUI thread. pendingTests() reaching zero means
        // every test has finished.
        ASSERT_TRUE(waitFor([&] { return form.pendingTests() == 0; }));
        // The results of those tests arrive as queued events, so they reach the rows only after
        // this call.
        QApplication::processEvents(); // the queued reports of the test
    }
    // Toggles a row's check box with the keyboard.
    static void toggle(TBrowseForm& form, QTreeWidgetItem* row)
    {
        form.tree()->setCurrentItem(row);
        // Space flips the check box of the current row.
        QTest::keyClick(form.tree(), Qt::Key_Space);
    }
    static QStringList paths(const TMassSourceData& objects)
    {
        QStringList list;
        // The list keeps the order of tickedObjects(), so the comparisons also check that order.
        for (const TSourceData& object : objects)
            list << object.fullpath;
        return list;
    }
    // The count label once it reads `expected` (it follows the ticks after a short delay).
    static QString countText(TBrowseForm& form, const QString& expected)
    {
        auto* label = form.findChild<QLabel*>(u"lblCount"_s);
        // The wait's result is not checked. On a timeout the current text is returned, and the
        // caller's EXPECT_EQ shows what the label read instead.
        waitFor([&] { return label->text() == expected; });
        return label->text();
    }

    // The fixture folder. Its path is the mount point of the "Fixture" drive and the base that
    // path() resolves against.
    test::TempDir dir;
};

TEST_F(BrowseFormTest, DriveRowsComeWithTheHomeFolderFirstAndNetworkDrivesLast)
{
    // Default parameters give the drive view: the home folder, then the drive table.
    TBrowseForm form(BrowseParams{});
    QTreeWidget* tree = form.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), u"Home folder ("_s + QDir::homePath() + u')');
    EXPECT_EQ(tree->topLevelItem(1)->text(0), u"Fixture ("_s + dir.path() + u')');
    // A remote drive's row holds the mount point in parentheses, then three blanks and its
    // uncPath.
    EXPECT_EQ(tree->topLevelItem(2)->text(0), u"Network drive (/mnt/share-that-is-not-there)   //server/share"_s);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(TBrowseForm::isOpenable(tree->topLevelItem(i)));
        // Every row is openable while having no children yet. Its contents are read only when the
        // row is opened.
        EXPECT_EQ(tree->topLevelItem(i)->childCount(), 0) << "drives are read when opened";
    }
}

// Each row's expand marker as the thread leaves it, for both kinds of chooser.
struct MarkerCase {
    const char* name;
    bool showFiles;
    // The expected names of the drive's rows, top to bottom.
    QStringList rows;     // the rows of the drive, in order
    QStringList openable; // the rows that show an expand marker
};

// Each instance runs BrowseFormTest's SetUp and gets its MarkerCase from GetParam().
class ExpandMarkers : public BrowseFormTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(ExpandMarkers, AreSetOnTheThreadForFoldersWithContents)
{
    const MarkerCase& c = GetParam();
    // Atomics are used because the probe runs on the folder-testing thread while the GUI thread
    // reads the counts.
    std::atomic<int> onGuiThread{0};
    std::atomic<int> looked{0};
    BrowseParams params;
    params.showFiles = c.showFiles;
    // Wraps folderHasContents, counting each call and each call made on the GUI thread, so the
    // test can check where the probing happens.
    params.probe = [&](const QString& folder, bool withFiles) {
        onGuiThread += QThread::currentThread() == qApp->thread();
        ++looked;
        return folderHasContents(folder, withFiles);
    };
    TBrowseForm form(params);
    form.show();
    // Made after the window opened: the drive is read only when opened.
    dir.write(u"late.txt"_s, "l");
    QTreeWidgetItem* drive = form.findRow(dir.path());
    expand(form, drive);

    QStringList rows;
    QStringList openable;
    for (int i = 0; i < drive->childCount(); ++i) {
        QTreeWidgetItem* row = drive->child(i);
        rows << row->text(0);
        if (TBrowseForm::isOpenable(row))
            openable << row->text(0);
        // Sub-folders stay unread until they are opened. Only their expand marker is known, from
        // the probe.
        EXPECT_EQ(row->childCount(), 0) << "sub-folders are read only when opened";
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(openable, c.openable);
    // At least one probe call, and none of them on the GUI thread, shows that the markers come
    // from the worker thread.
    EXPECT_GT(looked.load(), 0);
    EXPECT_EQ(onGuiThread.load(), 0);
    // A hidden folder is drawn with a different foreground colour than a plain one.
    EXPECT_TRUE(form.findRow(path(u".hidden"_s))->foreground(0).color() != form.findRow(path(u"alpha"_s))->foreground(0).color());
    EXPECT_TRUE(TBrowseForm::rowObject(form.findRow(path(u".hidden"_s))).isHidden);

    // Opening a folder without entries takes its marker away.
    expand(form, form.findRow(path(u"alpha"_s)));
    QTreeWidgetItem* inner = form.findRow(path(u"alpha/inner"_s));
    ASSERT_TRUE(inner);
    EXPECT_FALSE(TBrowseForm::isOpenable(inner));
    // The screenshot is taken once, from the WithFiles case.
    if (c.showFiles)
        test::saveScreenshot(&form, u"chooser-tree"_s);
}

// With files shown, beta (only b.txt) gets a marker, and .hidden and empty do not. With folders
// only, beta's files do not count, so only alpha, which holds inner, stays openable.
INSTANTIATE_TEST_SUITE_P(
    Chooser, ExpandMarkers,
    ::testing::Values(MarkerCase{"WithFiles", true,
                                 {u".hidden"_s, u"alpha"_s, u"beta"_s, u"empty"_s, u"file.txt"_s, u"late.txt"_s},
                                 {u"alpha"_s, u"beta"_s}},
                      MarkerCase{"FoldersOnly", false, {u".hidden"_s, u"alpha"_s, u"beta"_s, u"empty"_s}, {u"alpha"_s}}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return std::string(info.param.name); });

TEST_F(BrowseFormTest, TickingInsideATickedFolderMakesItPartlyTicked)
{
    TBrowseForm form(BrowseParams{});
    form.show();
    // unnamedControls lists the controls without an accessible name; an empty list is expected.
    EXPECT_EQ(test::unnamedControls(&form), QStringList());
    QTreeWidgetItem* drive = form.findRow(dir.path());
    expand(form, drive);
    QTreeWidgetItem* alpha = form.findRow(path(u"alpha"_s));
    expand(form, alpha);
    QTreeWidgetItem* file = form.findRow(path(u"alpha/a.txt"_s));
    ASSERT_TRUE(file);

    // Ticking a folder makes it the only ticked object, and its contents are not listed.
    toggle(form, alpha);
    EXPECT_EQ(alpha->checkState(0), Qt::Checked);
    EXPECT_EQ(paths(form.tickedObjects()), QStringList{path(u"alpha"_s)});
    // The label text is HTML, so the quotes arrive as &quot; entities.
    const QString one = u"Objects selected: 1. Press &quot;OK&quot; to confirm the selection."_s;
    EXPECT_EQ(countText(form, one), one);

    // Ticking a row inside a ticked folder turns the folder partly ticked. The ticked objects
    // become just that row.
    toggle(form, file);
    EXPECT_EQ(alpha->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(paths(form.tickedObjects()), QStringList{path(u"alpha/a.txt"_s)});
    test::saveScreenshot(&form, u"chooser-ticks"_s);

    // Space on a partly ticked row does not change it. Its state comes from its children alone.
    toggle(form, alpha); // a partly ticked row follows its children only
    EXPECT_EQ(alpha->checkState(0), Qt::PartiallyChecked);

    // Unticking the last ticked child returns the folder to fully ticked, not to unticked.
    toggle(form, file);
    EXPECT_EQ(alpha->checkState(0), Qt::Checked);
    EXPECT_EQ(file->checkState(0), Qt::Unchecked);

    // Ticking the drive takes in everything below it: the ticks there give way to it.
    toggle(form, file);
    // Ticking the drive clears the ticks of alpha and a.txt below it. The ticked objects shrink to
    // the drive's path alone.
    toggle(form, drive);
    EXPECT_EQ(drive->checkState(0), Qt::Checked);
    EXPECT_EQ(alpha->checkState(0), Qt::Unchecked);
    EXPECT_EQ(file->checkState(0), Qt::Unchecked);
    EXPECT_EQ(paths(form.tickedObjects()), QStringList{dir.path()});

    toggle(form, drive);
    // With nothing ticked, the label drops the "Press OK" sentence.
    EXPECT_EQ(countText(form, u"Objects selected: 0"_s), u"Objects selected: 0"_s);
}

TEST_F(BrowseFormTest, ChooseLocalObjectsReturnsTheTickedRows)
{
    // The lambda works the chooser that chooseLocalObjects opens while it runs modally. done()
    // reports whether the lambda ran.
    test::ModalAnswer<TBrowseForm> answer([&](TBrowseForm& form) {
        QTreeWidgetItem* drive = form.findRow(dir.path());
        expand(form, drive);
        toggle(form, form.findRow(path(u".hidden"_s)));
        toggle(form, form.findRow(path(u"beta"_s)));
        toggle(form, form.findRow(path(u"file.txt"_s)));
        form.findChild<QPushButton*>(u"btnOK"_s)->click();
    });
    // chooseLocalObjects returns an optional: the ticked objects on OK, nullopt on cancel.
    const auto result = chooseLocalObjects(nullptr, {}, {});
    ASSERT_TRUE(answer.done());
    ASSERT_TRUE(result.has_value());
    // The result follows the rows' order in the tree, which here is also the order in which they
    // were ticked.
    ASSERT_EQ(paths(*result), (QStringList{path(u".hidden"_s), path(u"beta"_s), path(u"file.txt"_s)}));
    const TSourceData& hidden = (*result)[0];
    // Folders come back as objectType 1 with masks "*.*" inclusive. The file comes back as 2 with
    // no masks.
    EXPECT_EQ(hidden.objectType, 1);
    EXPECT_TRUE(hidden.isHidden);
    EXPECT_EQ(hidden.masks, u"*.*"_s);
    EXPECT_TRUE(hidden.IsInclusiveMask);
    EXPECT_TRUE(hidden.excludedObjects.isEmpty());
    EXPECT_FALSE(hidden.NeedCreateThisFolder);
    EXPECT_EQ((*result)[1].objectType, 1);
    EXPECT_FALSE((*result)[1].isHidden);
    EXPECT_EQ((*result)[2].objectType, 2);
    EXPECT_TRUE((*result)[2].masks.isEmpty());

    // Escape rejects the chooser, so the call returns no value.
    test::ModalAnswer<TBrowseForm> cancel([](TBrowseForm& form) { QTest::keyClick(&form, Qt::Key_Escape); });
    EXPECT_FALSE(chooseLocalObjects(nullptr, {}, {}).has_value());
    EXPECT_TRUE(cancel.done());
}

TEST_F(BrowseFormTest, OkWithNothingTickedTakesTheFocusedRow)
{
    TBrowseForm form(BrowseParams{});
    form.show();
    // Nothing is ticked and no row is current, so OK is refused with a message and the window
    // stays open.
    form.btnOKClick();
    EXPECT_EQ(form.lastMessage(), u"No object is selected."_s);
    EXPECT_TRUE(form.isVisible());

    // With no ticks, OK takes the current row. The drive row is accepted and returned as the
    // single ticked object.
    form.tree()->setCurrentItem(form.findRow(dir.path()));
    form.btnOKClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(paths(form.tickedObjects()), QStringList{dir.path()});
}

// Paths typed by hand: relative to the fixture unless they begin with "/".
struct ManualCase {
    const char* name;
    QString typed;
    // 1 is a folder, 2 is a file, 0 means OK must refuse the path.
    int type;        // 0: refused
    QString chosen;  // relative path of the object returned
    // %1 is replaced by the fixture path both in the typed text and in the expected message.
    QString message; // "%1" stands for the fixture folder
};

// gtest calls these to print a parameter in failure output. Only the case name is printed instead
// of the struct's bytes.
void PrintTo(const ManualCase& c, std::ostream* os)
{
    *os << c.name;
}
void PrintTo(const MarkerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManualPath : public BrowseFormTest, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualPath, IsAcceptedOnlyWhenItExists)
{
    const ManualCase& c = GetParam();
    TBrowseForm form(BrowseParams{});
    form.show();
    // The click at (4, 4) lands on the check box's indicator. It turns the manual path on and
    // enables the field.
    QTest::mouseClick(form.findChild<QCheckBox*>(u"chkManual"_s), Qt::LeftButton, {}, QPoint(4, 4));
    auto* field = form.findChild<QLineEdit*>(u"edPathManual"_s);
    ASSERT_TRUE(field->isEnabled());
    // The sample case leaves the field untouched: it stays empty and shows the sample only as a
    // placeholder.
    if (c.typed != manualPathSample()) {
        field->clear();
        QString typed = c.typed;
        // replace() changes the local copy, so c.typed keeps its %1 for the other instances.
        QTest::keyClicks(field, typed.replace(u"%1"_s, dir.path()));
    }
    form.btnOKClick();
    // A refused path keeps the dialog open with the message, reports no manual object and puts the
    // focus back into the field.
    if (c.type == 0) {
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.lastMessage(), QString(c.message).replace(u"%1"_s, dir.path()));
        EXPECT_FALSE(form.manualUsed());
        EXPECT_EQ(form.focusWidget(), field);
        return;
    }
    EXPECT_EQ(form.result(), QDialog::Accepted);
    ASSERT_TRUE(form.manualUsed());
    EXPECT_EQ(form.manualObject()->fullpath, path(c.chosen));
    EXPECT_EQ(form.manualObject()->objectType, c.type);
    // Only a chosen name starting with '.' is expected to be hidden, here ".hidden".
    EXPECT_EQ(form.manualObject()->isHidden, c.chosen.startsWith(u'.'));
}

// Leading and trailing blanks and a trailing slash are trimmed (".hidden"). "alpha" is refused
// even though it exists in the fixture, because it does not start with "/". Blanks alone count as
// nothing chosen, the same as the untouched sample.
INSTANTIATE_TEST_SUITE_P(
    Chooser, ManualPath,
    ::testing::Values(
        ManualCase{"Folder", u"%1/alpha"_s, 1, u"alpha"_s, {}},
        ManualCase{"FolderWithSlashAndBlanks", u"  %1/.hidden/ "_s, 1, u".hidden"_s, {}},
        ManualCase{"File", u"%1/beta/b.txt"_s, 2, u"beta/b.txt"_s, {}},
        ManualCase{"Missing", u"%1/nothing"_s, 0, {},
                   u"The object \"%1/nothing\" cannot be reached or does not exist.\r\nCheck that the path is typed correctly."_s},
        ManualCase{"Relative", u"alpha"_s, 0, {},
                   u"The object \"alpha\" cannot be reached or does not exist.\r\nCheck that the path is typed correctly."_s},
        ManualCase{"SampleLeftAsItWas", manualPathSample(), 0, {}, u"No object is chosen."_s},
        ManualCase{"Empty", u"   "_s, 0, {}, u"No object is chosen."_s}),
    [](const ::testing::TestParamInfo<ManualCase>& info) { return std::string(info.param.name); });

// The example of a path stands in the empty field as a placeholder: what the user types is the
// whole path, wherever the click into the field put the cursor.
TEST_F(BrowseFormTest, TheManualPathsExampleIsAPlaceholder)
{
    TBrowseForm form(BrowseParams{});
    form.show();
    auto* field = form.findChild<QLineEdit*>(u"edPathManual"_s);
    // The field really is empty; the sample lives only in placeholderText.
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->placeholderText(), manualPathSample());
    QTest::mouseClick(form.findChild<QCheckBox*>(u"chkManual"_s), Qt::LeftButton, {}, QPoint(4, 4));
    test::saveScreenshot(&form, u"chooser-manual-placeholder"_s);
    // The click lands near the right end of the field. The field is empty, so the typed text is
    // still the whole path.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 6, field->height() / 2));
    QTest::keyClicks(field, dir.file(u"alpha"_s));
    EXPECT_EQ(field->text(), dir.file(u"alpha"_s));
    test::saveScreenshot(&form, u"chooser-manual-typed"_s);
    form.btnOKClick();
    ASSERT_TRUE(form.manualUsed());
    EXPECT_EQ(form.manualObject()->fullpath, path(u"alpha"_s));
}

TEST_F(BrowseFormTest, AClickOnTheTreeLeavesTheManualPath)
{
    TBrowseForm form(BrowseParams{});
    form.show();
    auto* manual = form.findChild<QCheckBox*>(u"chkManual"_s);
    // The box is ticked in code, not by a click, so that the tree click below is the only user
    // action.
    manual->setChecked(true);
    test::saveScreenshot(&form, u"chooser-manual"_s);
    // (40, 8) lies inside the first row of the viewport. Any click in the tree turns the manual
    // path off and disables the field.
    QTest::mouseClick(form.tree()->viewport(), Qt::LeftButton, {}, QPoint(40, 8));
    EXPECT_FALSE(manual->isChecked());
    EXPECT_FALSE(form.findChild<QLineEdit*>(u"edPathManual"_s)->isEnabled());
}

TEST_F(BrowseFormTest, ClosingWhileAFolderIsBeingTestedDoesNotWaitForIt)
{
    // The probe keeps shared owners of these three objects. The semaphore and the flags therefore
    // stay alive for the thread after the form has gone.
    auto gate = std::make_shared<QSemaphore>();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto left = std::make_shared<std::atomic<bool>>(false);
    BrowseParams params;
    params.probe = [gate, entered, left](const QString&, bool) {
        *entered = true;
        gate->acquire(); // a folder that does not answer until the test lets it
        *left = true;
        return true;
    };
    // A QPointer turns null when the thread object is deleted. That lets the test see the thread
    // free itself.
    QPointer<QThread> thread;
    {
        TBrowseForm form(params);
        form.show();
        thread = form.contentsTestThread();
        QTreeWidgetItem* drive = form.findRow(dir.path());
        form.tree()->setCurrentItem(drive);
        QTest::keyClick(form.tree(), Qt::Key_Right);
        // Waits until the probe has started and is blocked in acquire().
        ASSERT_TRUE(waitFor([&] { return entered->load(); }));
        // Escape arrives while the folder test is still blocked inside the probe.
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_EQ(form.result(), QDialog::Rejected);
        EXPECT_FALSE(form.isVisible());
    } // the window is gone while its test still hangs in the folder
    // The form's destructor returned while the probe was still blocked. The thread object is still
    // alive and has not left the probe.
    ASSERT_FALSE(thread.isNull());
    EXPECT_FALSE(left->load());
    // Lets the blocked probe return true, well after its form has gone.
    gate->release();
    // The test ends on its own, reports to nobody and frees itself.
    EXPECT_TRUE(waitFor([&] { return thread.isNull(); }));
}

TEST_F(BrowseFormTest, OneFoldersContentsWithoutTheManualPath)
{
    BrowseParams params;
    // With a top folder, the top-level rows are that folder's contents instead of the drives.
    params.topFolder = dir.path();
    params.manualPath = false;
    // The start path is a file two levels down. alpha has to be opened to reach it.
    params.startPath = path(u"alpha/a.txt"_s);
    TBrowseForm form(params);
    form.show();
    EXPECT_EQ(form.windowTitle(), u"Excluded sub-folders and files"_s);
    EXPECT_FALSE(form.findChild<QCheckBox*>(u"chkManual"_s)->isVisible());
    // The five rows are .hidden, alpha, beta, empty and file.txt. Files are shown by default.
    ASSERT_EQ(form.tree()->topLevelItemCount(), 5);
    EXPECT_EQ(form.tree()->topLevelItem(0)->text(0), u".hidden"_s);
    // The start path is opened down to its row, which gets the focus.
    QTreeWidgetItem* alpha = form.findRow(path(u"alpha"_s));
    EXPECT_TRUE(alpha->isExpanded());
    ASSERT_TRUE(form.tree()->currentItem());
    EXPECT_EQ(TBrowseForm::rowObject(form.tree()->currentItem()).fullpath, path(u"alpha/a.txt"_s));
    test::saveScreenshot(&form, u"chooser-exclusions"_s);
}

TEST_F(BrowseFormTest, OneChoiceReturnsTheFocusedRow)
{
    BrowseParams params;
    // Without tick mode the chooser returns the single focused row, and folders only are shown.
    params.tickMode = false;
    params.showFiles = false;
    params.startPath = path(u"alpha"_s);
    // The fixture's mount point lies inside the root file system's: the walk takes the deeper one.
    DriveInfo root;
    root.mountPoint = u"/"_s;
    DriveInfo fixture;
    fixture.mountPoint = dir.path();
    driveTable().set({root, fixture});
    TBrowseForm form(params);
    // The row is already open right after construction, before show(). So the walk to the start
    // path runs in the constructor.
    EXPECT_TRUE(form.findRow(dir.path())->isExpanded());
    form.show();
    ASSERT_TRUE(form.tree()->currentItem());
    // With no tick mode the rows carry no check state at all, not even Unchecked.
    EXPECT_EQ(form.tree()->currentItem()->data(0, Qt::CheckStateRole), QVariant()) << "no check boxes";
    // The start folder has sub-folders: its row is left closed.
    EXPECT_FALSE(form.tree()->currentItem()->isExpanded());
    // In single-choice mode the count label shows the focused row's path instead of a count.
    EXPECT_EQ(countText(form, path(u"alpha"_s)), path(u"alpha"_s));
    form.btnOKClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    ASSERT_TRUE(form.focusedObject());
    EXPECT_EQ(form.focusedObject()->fullpath, path(u"alpha"_s));
    EXPECT_EQ(form.focusedObject()->objectType, 1);
}

TEST_F(BrowseFormTest, RussianTexts)
{
    test::useDictionary(u"ru"_s);
    BrowseParams params;
    // Translate gets the Russian source text with its bracketed number and returns the loaded
    // dictionary's text for it.
    params.title = Translate(u"[900]Отметьте галочками файлы и папки."_s);
    TBrowseForm form(params);
    form.show();
    expand(form, form.findRow(dir.path()));
    toggle(form, form.findRow(path(u"beta"_s)));
    const QString one = u"Выбрано объектов: 1. Для подтверждения выбора нажмите &quot;ОК&quot;."_s;
    EXPECT_EQ(countText(form, one), one);
    form.findChild<QCheckBox*>(u"chkManual"_s)->setChecked(true);
    test::saveScreenshot(&form, u"chooser-ru"_s);
}

} // namespace
} // namespace tb::ui
