// FTP sources and storages chosen in the real FTP browser against pyftpdlib on loopback: the task
// editor saves them with their records, the FTP source properties pick exclusions and a location,
// the main window's sources page adds FTP objects and changes their settings. Screenshots of every
// FTP window in English and Russian.
#include "base/Translator.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "store/Database.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/AccessibleNames.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/ftp/FtpUiFixture.h"
#include "ui/editor/TaskEditor.h"
#include "ui/ftp/FtpBrowseForm.h"
#include "ui/ftp/FtpObjectPropertiesForm.h"
#include "ui/ftp/FtpSettingsForm.h"
#include "ui/pages/SourcesPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using test::ModalAnswer;

// Fixture helpers shared by the tests below: serveTree gives every test the same server tree,
// answer drives the FTP browser as a user would, column and addTask read and write rows of Tasks,
// and child and trigger reach widgets by object name.
class FtpSourcesTest : public test::FtpUiFixture {
protected:
    // Writes four files before serve() starts the server, so the browser sees the folders Docs,
    // Docs/Sub and zeta plus the root file c.txt.
    void serveTree()
    {
        put(QStringLiteral("Docs/a.txt"));
        put(QStringLiteral("Docs/Sub/deep.txt"));
        put(QStringLiteral("zeta/z.txt"));
        put(QStringLiteral("c.txt"));
        serve();
    }

    // Answers the browser as a user: settings typed in the settings dialog when it offers none,
    // the first offered ones when none is chosen, Connect unless it connected by itself; then opens
    // `open`, ticks (tick mode) or selects `choose`, and presses OK.
    void answer(TFTPBrowseForm& b, const QStringList& open, const QStringList& choose)
    {
        // With no settings offered, the answer for the settings dialog must exist before
        // settingsClick opens it; it fills the form from record() and accepts, and it goes out of
        // scope once the click returns.
        if (b.settingsList()->count() == 0) {
            ModalAnswer<TFTPSettingsForm> typed([this](TFTPSettingsForm& f) {
                f.load(record());
                f.accept();
            });
            b.settingsClick();
        } else if (b.settingsList()->currentIndex() < 0) {
            b.settingsList()->setCurrentIndex(0);
        }
        // An offered setting may start a connection by itself, so the tree is only judged once the
        // browser is idle.
        test::waitFor([&] { return !b.busy(); });
        // An empty tree means no connection was made yet; a browser that connected on its own
        // already has rows and is not sent Connect again.
        if (b.tree()->topLevelItemCount() == 0)
            b.connectClick();
        // On failure the browser's work log is printed, so a refused login or a timeout shows in
        // the test output.
        ASSERT_TRUE(test::waitFor([&] { return b.tree()->topLevelItemCount() > 0 && !b.busy(); }))
            << b.workLog().toStdString();
        // Paths are opened in the given order, and each waits until its children are loaded, so a
        // deeper row can only be found after its parent appears earlier in `open`.
        for (const QString& path : open) {
            QTreeWidgetItem* row = b.findRow(path);
            ASSERT_TRUE(row) << path.toStdString();
            row->setExpanded(true);
            ASSERT_TRUE(test::waitFor([&] { return TFTPBrowseForm::isFilled(row) && !b.busy(); }));
        }
        // Checkable rows mean the browser is in tick mode and are ticked; otherwise the row
        // becomes the current item, which is what select mode reads on OK.
        for (const QString& path : choose) {
            QTreeWidgetItem* row = b.findRow(path);
            ASSERT_TRUE(row) << path.toStdString();
            if (row->flags() & Qt::ItemIsUserCheckable)
                row->setCheckState(0, Qt::Checked);
            else
                b.tree()->setCurrentItem(row);
        }
        b.btnOKClick();
    }

    // Column names cannot be bound as parameters, so `name` is pasted into the SQL text and only
    // the id is bound; a missing row gives a null QVariant.
    QVariant column(int id, const char* name)
    {
        QSqlQuery q;
        RunSQL(dm.db(), QStringLiteral("SELECT ") + QLatin1String(name) + QStringLiteral(" FROM Tasks WHERE id=?"), &q,
               {id});
        return q.next() ? q.value(0) : QVariant();
    }
    // Inserts a top-level task (parent_id -1) with the given source and storage texts and returns
    // the new row's id, which the editors and pages are then opened on.
    int addTask(const QString& name, const QString& sourceData, const QString& storagePaths)
    {
        QSqlQuery q;
        RunSQL(dm.db(),
               QStringLiteral("INSERT INTO Tasks (parent_id, sort, TaskType, name, BackupType, TemplateNaming, "
                              "SourceData, StoragePaths) VALUES (-1, 1, 1, ?, 1, '[YYYY]', ?, ?)"),
               &q, {name, sourceData, storagePaths});
        return q.lastInsertId().toInt();
    }
    // Uses EXPECT rather than ASSERT so it can return a value; the failure names the widget that
    // was not found.
    template <class T> static T* child(QWidget& w, const char* name)
    {
        T* found = w.findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // Fires entry `action` of the button's drop-down menu; in these tests entry 0 leads to the
    // local chooser and entry 1 to the FTP browser.
    static void trigger(QWidget& w, const char* button, int action)
    {
        child<QPushButton>(w, button)->menu()->actions().at(action)->trigger();
    }
};

TEST_F(FtpSourcesTest, WizardSavesAnFtpSourceFolderChosenInTheBrowser)
{
    serveTree();
    // Opened with id 0; the id it saves under is read back through savedId() once the wizard is
    // finished.
    TaskEditor e(dm, 0, false);
    const QString storage = dir().file(QStringLiteral("backups"));
    // Replaces the storage chooser, so adding a local storage on page 2 of the loop below needs no
    // dialog.
    e.chooseStorage = [storage](QWidget*, const TStoragePath&) {
        return std::optional<TStoragePath>(TStoragePath{storage, LocalStorage, {}, 0});
    };
    e.show();
    child<QPushButton>(e, "btnNext")->click();

    // One folder ticked: its properties open at once.
    QString caption;
    // Both answers are registered before the menu is triggered, because the browser and then the
    // properties form open as modal dialogs inside trigger().
    ModalAnswer<TFTPBrowseForm> browser([this](TFTPBrowseForm& b) { answer(b, {}, {QStringLiteral("/Docs")}); });
    ModalAnswer<TFTPObjectPropertiesForm> properties([&](TFTPObjectPropertiesForm& f) {
        caption = f.findChild<QLabel*>(QStringLiteral("lblCaption"))->text();
        f.accept();
    });
    trigger(e, "btnAddSource", 1);
    ASSERT_TRUE(browser.done());
    EXPECT_TRUE(properties.done());
    EXPECT_EQ(caption, QStringLiteral("Properties of the selected folder \"Docs\""));
    EXPECT_TRUE(child<QWidget>(e, "pnlFtp")->isVisible());
    EXPECT_TRUE(child<QLabel>(e, "lblFtp")->text().contains(QStringLiteral("Server: 127.0.0.1")));
    // Once an FTP object is in the list, the sources panel shows the server and hides column 2.
    EXPECT_TRUE(child<QTreeWidget>(e, "vtSources")->isColumnHidden(2)); // no attributes on FTP
    // A local object cannot join an FTP list.
    bool localChooser = false;
    // The hook only records whether it is called; triggering the local entry on an FTP list must
    // not reach it.
    e.chooseSources = [&](QWidget*) {
        localChooser = true;
        return std::optional<TMassSourceData>();
    };
    trigger(e, "btnAddSource", 0);
    EXPECT_FALSE(localChooser);

    // Four Next clicks move through the wizard, with the local storage added on page 2 through the
    // chooseStorage hook; the schedule page then needs rbNoSchedule before the last two clicks
    // save the task.
    for (int page = 0; page < 4; ++page) {
        if (page == 2)
            trigger(e, "btnAddStorage", 0);
        child<QPushButton>(e, "btnNext")->click();
    }
    child<QRadioButton>(e, "rbNoSchedule")->setChecked(true);
    child<QPushButton>(e, "btnNext")->click();
    child<QPushButton>(e, "btnNext")->click();
    ASSERT_GT(e.savedId(), 0);

    const QString text = column(e.savedId(), "SourceData").toString();
    EXPECT_FALSE(text.contains(test::ftpUiPassword)); // scrambled in the record
    const TSourceList sources = ReadSourceData(text);
    EXPECT_EQ(sources.SourceData_Type, FtpSources);
    // Reading the settings back from the record must give exactly the fixture's settings, password
    // included, even though the password does not appear in the stored text.
    EXPECT_EQ(ReadFTPSettings(sources.accessParam), settings());
    ASSERT_EQ(sources.items.size(), 1);
    EXPECT_EQ(sources.items[0].fullpath, QStringLiteral("/Docs"));
    // A folder chosen in the browser is stored with objectType 1, mask "*.*" and
    // NeedCreateThisFolder set.
    EXPECT_EQ(sources.items[0].objectType, 1);
    EXPECT_EQ(sources.items[0].masks, QStringLiteral("*.*"));
    EXPECT_TRUE(sources.items[0].NeedCreateThisFolder);
    // The trace file is checked as well, so the password must not reach the log either.
    EXPECT_FALSE(traceText().contains(test::ftpUiPassword));
}

TEST_F(FtpSourcesTest, EditorSavesAnFtpStorageChosenWithTheKnownSettings)
{
    serveTree();
    // The local source folder is created so that the task being edited has a source that exists.
    const QString local = dir().file(QStringLiteral("data"));
    QDir().mkpath(local);
    TSourceData source;
    source.fullpath = local;
    source.masks = QStringLiteral("*.*");
    const QString sourceData = PackSourceData(LocalSources, {}, {source});
    const QString backups = dir().file(QStringLiteral("backups"));
    // Another task's FTP storage gives the settings the browser offers.
    addTask(QStringLiteral("other"), sourceData,
            PackStoragePathsText({TStoragePath{QStringLiteral("/zeta"), FtpStorage, record(), 0}}));
    const int id = addTask(QStringLiteral("mine"), sourceData,
                           PackStoragePathsText({TStoragePath{backups, LocalStorage, {}, 0}}));

    TaskEditor e(dm, id, false);
    e.show();
    e.showPage(TaskEditor::StoragesPage);
    // /Docs is opened first because the /Docs/Sub row only exists once its parent has been
    // expanded.
    ModalAnswer<TFTPBrowseForm> browser(
        [this](TFTPBrowseForm& b) { answer(b, {QStringLiteral("/Docs")}, {QStringLiteral("/Docs/Sub")}); });
    trigger(e, "btnAddStorage", 1);
    ASSERT_TRUE(browser.done());
    e.accept();
    ASSERT_EQ(e.savedId(), id);

    const QString text = column(id, "StoragePaths").toString();
    EXPECT_FALSE(text.contains(test::ftpUiPassword));
    const TMassStoragePaths storages = ParseStoragePaths(text, false);
    // The existing local storage keeps first place and the FTP one is appended after it, carrying
    // the other task's settings record.
    ASSERT_EQ(storages.size(), 2);
    EXPECT_EQ(storages[0].fullpath, backups);
    EXPECT_EQ(storages[1].fullpath, QStringLiteral("/Docs/Sub"));
    EXPECT_EQ(storages[1].TypePath, FtpStorage);
    EXPECT_EQ(storages[1].accessParam, record());
}

TEST_F(FtpSourcesTest, PropertiesTakeExclusionsAndALocationFromTheBrowser)
{
    serveTree();
    TSourceData docs;
    docs.name = QStringLiteral("Docs");
    docs.fullpath = QStringLiteral("/Docs");
    docs.masks = QStringLiteral("*.*");
    // The form gets the settings record, so its own browsers connect with it; the empty first
    // argument is passed as it stands.
    TFTPObjectPropertiesForm form({}, record());
    form.load(docs);
    form.show();
    EXPECT_FALSE(child<QWidget>(form, "rbAttr1")->isVisible()); // no attributes on a server
    EXPECT_TRUE(child<QWidget>(form, "chkNeedCreateThisFolder")->isVisible());

    // The browser opens on the folder itself; what is ticked below it is excluded.
    child<QRadioButton>(form, "rbSub2")->click();
    QString start;
    // Ticks a file and a folder under /Docs, then reads the top-level row, which shows where the
    // browser was opened.
    ModalAnswer<TFTPBrowseForm> exclusions([&](TFTPBrowseForm& b) {
        answer(b, {}, {QStringLiteral("/Docs/a.txt"), QStringLiteral("/Docs/Sub")});
        start = b.tree()->topLevelItem(0)->text(0);
    });
    child<QPushButton>(form, "btnAddSubFolder")->click();
    ASSERT_TRUE(exclusions.done());
    EXPECT_EQ(start, QStringLiteral("/Docs"));
    form.accept();
    ASSERT_EQ(form.result(), QDialog::Accepted);
    // Each exclusion is a type prefix and a name relative to the folder; the prefixes 1 and 2
    // match the objectType values used for folders and files elsewhere in this file.
    EXPECT_EQ(form.editedObject().excludedObjects, QStringLiteral("1:Sub;2:a.txt;"));
    EXPECT_TRUE(form.editedObject().excludedAttr.isEmpty());
    // Browsing for exclusions leaves the form's settings record as it was given.
    EXPECT_EQ(form.settingsRecord(), record());

    // A file's new location must be a file.
    TSourceData file;
    file.name = QStringLiteral("a.txt");
    file.fullpath = QStringLiteral("/Docs/a.txt");
    // objectType 2 marks the object as a file, so its location has to be a file too.
    file.objectType = 2;
    TFTPObjectPropertiesForm fileForm({}, record());
    fileForm.load(file);
    fileForm.show();
    {
        // Choosing the folder /zeta for a file is ignored, and edPath keeps /Docs/a.txt.
        ModalAnswer<TFTPBrowseForm> folder([this](TFTPBrowseForm& b) { answer(b, {}, {QStringLiteral("/zeta")}); });
        child<QPushButton>(fileForm, "btnLocation")->click();
        ASSERT_TRUE(folder.done());
    }
    EXPECT_EQ(child<QLineEdit>(fileForm, "edPath")->text(), QStringLiteral("/Docs/a.txt"));
    {
        // Choosing a file takes effect: both the path and the caption switch to c.txt.
        ModalAnswer<TFTPBrowseForm> other([this](TFTPBrowseForm& b) { answer(b, {}, {QStringLiteral("/c.txt")}); });
        child<QPushButton>(fileForm, "btnLocation")->click();
        ASSERT_TRUE(other.done());
    }
    EXPECT_EQ(child<QLineEdit>(fileForm, "edPath")->text(), QStringLiteral("/c.txt"));
    EXPECT_EQ(child<QLabel>(fileForm, "lblCaption")->text(), QStringLiteral("Properties of the selected file \"c.txt\""));
    fileForm.accept();
    ASSERT_EQ(fileForm.result(), QDialog::Accepted);
    EXPECT_EQ(fileForm.editedObject().fullpath, QStringLiteral("/c.txt"));
    // After the change the file has no masks.
    EXPECT_TRUE(fileForm.editedObject().masks.isEmpty());
}

TEST_F(FtpSourcesTest, SourcesPageAddsFtpObjectsAndChangesTheirSettings)
{
    serveTree();
    // Starts with empty SourceData, so the first FTP addition decides the list's type and
    // settings.
    const int id = addTask(QStringLiteral("t"), QString(), QString());
    SourcesPage page(dm);
    page.load(id);
    page.show();
    // Two objects are ticked at once, so no properties form follows, unlike the single folder
    // added later.
    ModalAnswer<TFTPBrowseForm> first(
        [this](TFTPBrowseForm& b) { answer(b, {}, {QStringLiteral("/Docs"), QStringLiteral("/c.txt")}); });
    trigger(page, "btnAdd", 1);
    ASSERT_TRUE(first.done());
    // The page writes the record itself: the row is read straight after the browser closes, with
    // nothing saved in between.
    TSourceList stored = ReadSourceData(column(id, "SourceData").toString());
    EXPECT_EQ(stored.SourceData_Type, FtpSources);
    EXPECT_EQ(stored.accessParam, record());
    ASSERT_EQ(stored.items.size(), 2);
    EXPECT_EQ(stored.items[1].fullpath, QStringLiteral("/c.txt"));
    EXPECT_EQ(stored.items[1].objectType, 2);
    EXPECT_TRUE(child<QWidget>(page, "pnlFtp")->isVisible());

    // The list's own settings: the browser connects with them by itself and keeps them.
    bool fixed = true;
    int emitted = -1;
    // Index 2 is the third item, /zeta after /Docs and /c.txt, and shows that a single new folder
    // leads on to editing its properties.
    QObject::connect(&page, &SourcesPage::editSourceRequested, &page, [&](int, int index) { emitted = index; });
    ModalAnswer<TFTPBrowseForm> second([&](TFTPBrowseForm& b) {
        fixed = !b.settingsList()->isEnabled();
        answer(b, {}, {QStringLiteral("/zeta")});
    });
    trigger(page, "btnAdd", 1);
    ASSERT_TRUE(second.done());
    EXPECT_TRUE(fixed);
    EXPECT_EQ(emitted, 2); // a single new folder goes on to its properties

    // Changing only the timeout through btnFtpChange must rewrite the record's settings and keep
    // all three items.
    ModalAnswer<TFTPSettingsForm> settingsForm([](TFTPSettingsForm& f) {
        f.findChild<QSpinBox*>(QStringLiteral("spnTimeout"))->setValue(30);
        f.accept();
    });
    child<QPushButton>(page, "btnFtpChange")->click();
    ASSERT_TRUE(settingsForm.done());
    stored = ReadSourceData(column(id, "SourceData").toString());
    EXPECT_EQ(ReadFTPSettings(stored.accessParam).timeout, 30);
    EXPECT_EQ(stored.items.size(), 3);
}

// Buttons, check boxes and one-line labels narrower than their text.
QStringList clippedControls(QWidget* window)
{
    QStringList clipped;
    // Every visible descendant is checked; hidden ones are skipped because their width says
    // nothing about what the user sees.
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        const auto* label = qobject_cast<QLabel*>(w);
        // Wrapping labels and empty labels cannot be cut off on one line, so they are not
        // measured.
        if (label && (label->wordWrap() || label->text().isEmpty()))
            continue;
        // A push button needs its text's advance width; labels, check boxes and radio buttons need
        // their size hint; any other widget keeps 0 and is never reported.
        int needed = 0;
        if (const auto* button = qobject_cast<QPushButton*>(w))
            needed = button->fontMetrics().horizontalAdvance(button->text()) + 8; // styles add a minimum width
        else if (label || qobject_cast<QAbstractButton*>(w))
            needed = w->sizeHint().width();
        // Each entry is the class name and object name, e.g. "QCheckBox chkNeedCreateThisFolder",
        // so a failure shows which control to widen.
        if (w->width() < needed)
            clipped << QLatin1String(w->metaObject()->className()) + u' ' + w->objectName();
    }
    return clipped;
}

TEST_F(FtpSourcesTest, EveryWindowNamesItsControlsAndFitsItsTextsInBothLanguages)
{
    serveTree();
    // Each window is built again for each language after useDictionary, so its texts come from
    // that language.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        SCOPED_TRACE(language.toStdString());
        test::useDictionary(language);
        // Pending events are processed first so that layouts settle before widths are measured;
        // each window is then checked for unnamed controls and clipped texts, and a screenshot is
        // saved as name-language.
        auto check = [&](QWidget* window, const QString& name) {
            QApplication::processEvents();
            EXPECT_EQ(test::unnamedControls(window), QStringList()) << name.toStdString();
            EXPECT_EQ(clippedControls(window), QStringList()) << name.toStdString();
            test::saveScreenshot(window, name + u'-' + language);
        };

        // TLS and a proxy are switched on so that the settings form also shows and measures those
        // controls.
        FTPSettings tls = settings();
        tls.tls = FtpTls::WhenOffered;
        tls.useProxy = true;
        tls.proxyHost = QStringLiteral("gate.example.com");
        tls.proxyPort = QStringLiteral("8021");
        TFTPSettingsForm settingsForm;
        settingsForm.load(BuildFTPSettings(tls));
        settingsForm.show();
        check(&settingsForm, QStringLiteral("ftp-settings-ftp"));
        auto* protocol = settingsForm.findChild<QComboBox*>(QStringLiteral("cbProtocol"));
        protocol->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, so the signal is sent by hand to make the form
        // switch to its SFTP layout before the second check.
        emit protocol->activated(1);
        check(&settingsForm, QStringLiteral("ftp-settings-sftp"));

        FtpBrowseParams params;
        params.givenSettings = record();
        // Given settings that cannot be changed make the browser connect by itself, which the wait
        // below relies on.
        params.settingsChangeable = false;
        params.title = Translate("[924]Укажите настройки для доступа к FTP серверу и нажмите \"Соединиться\".");
        TFTPBrowseForm browser(params);
        browser.show();
        ASSERT_TRUE(test::waitFor([&] { return browser.tree()->topLevelItemCount() > 0 && !browser.busy(); }));
        QTreeWidgetItem* docsRow = browser.findRow(QStringLiteral("/Docs"));
        // /Docs is expanded and loaded before its file row can be found and ticked for the
        // screenshot.
        docsRow->setExpanded(true);
        ASSERT_TRUE(test::waitFor([&] { return TFTPBrowseForm::isFilled(docsRow) && !browser.busy(); }));
        docsRow->setCheckState(0, Qt::Checked);
        browser.findRow(QStringLiteral("/Docs/a.txt"))->setCheckState(0, Qt::Checked);
        QTest::qWait(20);
        check(&browser, QStringLiteral("ftp-browser"));

        TSourceData docs;
        docs.fullpath = QStringLiteral("/Docs");
        // Masks and exclusions are filled so the properties screenshot shows those fields with
        // content.
        docs.masks = QStringLiteral("*.doc;*.txt");
        docs.excludedObjects = QStringLiteral("1:Sub;2:a.txt;");
        TFTPObjectPropertiesForm properties({}, record());
        properties.load(docs);
        properties.show();
        check(&properties, QStringLiteral("ftp-properties"));
    }
    // Switches back to English, which the fixture and later tests expect.
    test::useDictionary(QStringLiteral("en"));
}

} // namespace
} // namespace tb::ui
