// The FTP browser on a real X server against pyftpdlib on loopback: lazy folder reading, partial
// ticks, the settings it offers, the folder-choosing uses and closing while a server is silent.
#include "ui/ftp/FtpBrowseForm.h"
#include "base/Translator.h"
#include "store/Database.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/AccessibleNames.h"
#include "tests/ui/ftp/FtpUiFixture.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

// Collects the column-0 text of a row's direct children in tree order, so each comparison checks
// order as well as names; grandchildren are not included.
QStringList childNames(const QTreeWidgetItem* row)
{
    QStringList names;
    for (int i = 0; i < row->childCount(); ++i)
        names << row->child(i)->text(0);
    return names;
}

// Serves files through the fixture's put/folder/serve and waits on the form's busy flag, which
// stays set while a session works.
class FtpBrowseFormTest : public test::FtpUiFixture {
protected:
    // A server with folders and files in mixed case, an empty folder and a nested one.
    void serveTree()
    {
        put(QStringLiteral("Docs/a.txt"));
        put(QStringLiteral("Docs/Sub/deep.txt"));
        put(QStringLiteral("zeta/z.txt"));
        put(QStringLiteral("B.txt"));
        put(QStringLiteral("c.txt"));
        folder(QStringLiteral("empty"));
        serve();
    }
    // Uses the fixture's record as fixed settings. Unchangeable settings make the form connect as
    // soon as it is shown, while changeable ones wait for Connect (see
    // ChoosesOneFolderWithoutShowingFiles).
    FtpBrowseParams sourcesParams() const
    {
        FtpBrowseParams p;
        p.givenSettings = record();
        p.settingsChangeable = false;
        return p;
    }
    // Returns false if waitFor gives up before busy clears, so callers can ASSERT on it.
    static bool waitIdle(TFTPBrowseForm& form)
    {
        return test::waitFor([&] { return !form.busy(); });
    }
    // Shows the browser and waits until it has connected by itself and read the start folder.
    static QTreeWidgetItem* connected(TFTPBrowseForm& form)
    {
        // Both conditions are needed: the root row can exist before the start folder's listing has
        // finished.
        form.show();
        if (!test::waitFor([&] { return form.tree()->topLevelItemCount() > 0 && !form.busy(); }))
            return nullptr;
        return form.tree()->topLevelItem(0);
    }
    // Expanding a row starts its lazy read; null is returned when the form stays busy past the
    // wait, so an ASSERT_TRUE on the result stops the test.
    static QTreeWidgetItem* open(TFTPBrowseForm& form, QTreeWidgetItem* row)
    {
        row->setExpanded(true);
        return waitIdle(form) ? row : nullptr;
    }
};

TEST_F(FtpBrowseFormTest, ReadsFoldersOneAtATimeAndTicksPartly)
{
    serveTree();
    TFTPBrowseForm form(sourcesParams());
    QTreeWidgetItem* root = connected(form);
    // The work log is printed on failure so a refused login or listing shows up in the test
    // output.
    ASSERT_TRUE(root) << form.workLog().toStdString();
    EXPECT_FALSE(form.settingsList()->isEnabled()); // the list's settings cannot be changed here
    EXPECT_EQ(root->text(0), QStringLiteral("/"));
    // Folders first, then files, by name without regard to case.
    EXPECT_EQ(childNames(root), (QStringList{QStringLiteral("Docs"), QStringLiteral("empty"), QStringLiteral("zeta"),
                                             QStringLiteral("B.txt"), QStringLiteral("c.txt")}));
    // Rows are looked up by full server path from "/"; Docs is a child of the root row but is not
    // yet read.
    QTreeWidgetItem* docs = form.findRow(QStringLiteral("/Docs"));
    ASSERT_TRUE(docs);
    EXPECT_FALSE(TFTPBrowseForm::isFilled(docs)); // read only when opened
    EXPECT_TRUE(TFTPBrowseForm::isOpenable(docs));
    EXPECT_FALSE(TFTPBrowseForm::isOpenable(form.findRow(QStringLiteral("/B.txt"))));

    // The listing of Docs keeps the same order rule: the folder Sub comes before the file a.txt.
    ASSERT_TRUE(open(form, docs));
    EXPECT_EQ(childNames(docs), (QStringList{QStringLiteral("Sub"), QStringLiteral("a.txt")}));
    EXPECT_TRUE(form.workLog().contains(QStringLiteral("Folder \"Docs\" read.")));
    // Opening a folder that turns out empty leaves it with no children, and the row closes again.
    QTreeWidgetItem* empty = open(form, form.findRow(QStringLiteral("/empty")));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->childCount(), 0);
    EXPECT_FALSE(TFTPBrowseForm::isOpenable(empty)); // no expand button once found empty
    EXPECT_FALSE(empty->isExpanded());

    // A ticked folder with a ticked file inside stands for part of its contents.
    QTreeWidgetItem* file = form.findRow(QStringLiteral("/Docs/a.txt"));
    docs->setCheckState(0, Qt::Checked);
    file->setCheckState(0, Qt::Checked);
    EXPECT_EQ(docs->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(file->checkState(0), Qt::Checked);
    docs->setCheckState(0, Qt::Unchecked); // a partly ticked row is not the user's to change
    EXPECT_EQ(docs->checkState(0), Qt::PartiallyChecked);
    file->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(docs->checkState(0), Qt::Checked);
    // Ticking a folder unticks what lies below it.
    file->setCheckState(0, Qt::Checked);
    // Ticking the root clears both Docs and a.txt, so ticks never nest.
    root->setCheckState(0, Qt::Checked);
    EXPECT_EQ(file->checkState(0), Qt::Unchecked);
    EXPECT_EQ(docs->checkState(0), Qt::Unchecked);
    // The count becomes 2: Docs is only partly ticked and is not counted, while a.txt and c.txt
    // are. The label is updated later, hence waitFor.
    root->setCheckState(0, Qt::Unchecked);
    docs->setCheckState(0, Qt::Checked);
    file->setCheckState(0, Qt::Checked);
    form.findRow(QStringLiteral("/c.txt"))->setCheckState(0, Qt::Checked);
    auto* count = form.findChild<QLabel*>(QStringLiteral("lblCount"));
    ASSERT_TRUE(test::waitFor([&] { return count->text().startsWith(QStringLiteral("Objects selected: 2. ")); }));
    EXPECT_TRUE(count->font().bold());
    test::saveScreenshot(&form, QStringLiteral("ftp-browser-en"));

    // tickedObjects lists the two files in tree order and leaves out the partly ticked folder,
    // which matches the count of 2.
    form.btnOKClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.settingsRecord(), record());
    const TMassSourceData ticked = form.tickedObjects();
    ASSERT_EQ(ticked.size(), 2);
    EXPECT_EQ(ticked[0].fullpath, QStringLiteral("/Docs/a.txt"));
    EXPECT_EQ(ticked[0].objectType, 2);
    EXPECT_EQ(ticked[1].fullpath, QStringLiteral("/c.txt"));

    // The protocol log shows the login without the password, and so does the trace.
    const QString log = form.workLog();
    // The PASS command appears in the protocol log with its argument replaced, and neither the log
    // nor the trace text contains the real password.
    EXPECT_TRUE(log.contains(QStringLiteral("> PASS **hidden**"))) << log.toStdString();
    EXPECT_FALSE(log.contains(test::ftpUiPassword));
    EXPECT_FALSE(traceText().contains(test::ftpUiPassword));
}

TEST_F(FtpBrowseFormTest, OffersTheDistinctKnownSettingsAndAsksForOneBeforeConnecting)
{
    // No files are needed: the form is never expected to connect in this test.
    serve();
    FTPSettings other = settings();
    other.port = QStringLiteral("2121");
    // Both storage entries carry the same record, so the storages' settings appear more than once
    // in the database.
    const QString storages = QStringLiteral("fullpath=/a\r\nTypePath=2\r\naccessParam=") + record() +
                             QStringLiteral("\r\nfullpath=/b\r\nTypePath=2\r\naccessParam=") + record() + QStringLiteral("\r\n");
    const QString sources = PackSourceData(FtpSources, BuildFTPSettings(other), {});
    int n = 0;
    // Inserts three tasks (t1 storages only, t2 both, t3 sources only) with sort and name numbered
    // 1 to 3. The storages' record occurs in t1 and t2, and the port-2121 record occurs in t2 and
    // t3.
    for (const auto& [storagePaths, sourceData] : {std::pair{storages, QString()}, std::pair{storages, sources},
                                                   std::pair{QString(), sources}})
        RunSQL(dm.db(), QStringLiteral("INSERT INTO Tasks (parent_id, sort, TaskType, name, StoragePaths, SourceData) "
                                       "VALUES (-1, ?, 1, ?, ?, ?)"),
               nullptr, QVariantList{++n, QString(QStringLiteral("t") + QString::number(n)), storagePaths, sourceData});

    FtpBrowseParams params;
    params.knownSettings = KnownFtpSettings::Storages;
    params.database = &dm.db();
    params.tickMode = false;
    params.showFiles = false;
    params.choiceRequired = true;
    TFTPBrowseForm form(params);
    form.show();
    QComboBox* list = form.settingsList();
    // Four occurrences of the same storage record still give a single list entry, and the sources'
    // record does not appear here at all.
    ASSERT_EQ(list->count(), 1); // the storages' settings, once
    EXPECT_EQ(list->itemText(0), GetFTPSettings_st(record(), true));
    // When a list of known settings is offered, none is chosen in advance.
    EXPECT_EQ(list->currentIndex(), -1);
    auto* button = form.findChild<QPushButton*>(QStringLiteral("btnSettings"));
    ASSERT_TRUE(test::waitFor([&] { return button->text() == QStringLiteral("Set..."); }));
    // Because a choice is required, Connect only shows a message and starts no session.
    form.connectClick();
    EXPECT_EQ(form.lastMessage(), QStringLiteral("Choose or enter the FTP settings."));
    EXPECT_FALSE(form.busy());

    list->setCurrentIndex(0);
    EXPECT_EQ(button->text(), QStringLiteral("Edit"));
    // Pressing Delete in the list clears the choice.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(list, &del);
    EXPECT_EQ(list->currentIndex(), -1);
    // The known settings for Sources, taken from t2 and t3, come back as the single port-2121
    // record.
    EXPECT_EQ(collectKnownFtpSettings(dm.db(), KnownFtpSettings::Sources), QStringList{BuildFTPSettings(other)});
}

TEST_F(FtpBrowseFormTest, ChoosesOneFolderWithoutShowingFiles)
{
    serveTree();
    FtpBrowseParams params = sourcesParams();
    params.settingsChangeable = true;
    params.tickMode = false;
    params.showFiles = false;
    params.choiceRequired = true;
    TFTPBrowseForm form(params);
    form.show();
    // Changeable settings wait for Connect.
    QTest::qWait(100);
    EXPECT_EQ(form.tree()->topLevelItemCount(), 0);
    form.connectClick();
    ASSERT_TRUE(test::waitFor([&] { return form.tree()->topLevelItemCount() > 0 && !form.busy(); }));
    QTreeWidgetItem* root = form.tree()->topLevelItem(0);
    // With showFiles false the root lists only the three folders.
    EXPECT_EQ(childNames(root), (QStringList{QStringLiteral("Docs"), QStringLiteral("empty"), QStringLiteral("zeta")}));
    // The ticked count is hidden when the form is used to choose one folder rather than to tick
    // objects.
    EXPECT_FALSE(form.findChild<QLabel*>(QStringLiteral("lblCount"))->isVisible());

    // With no current row, OK refuses with a message and the dialog stays open.
    form.tree()->clearSelection();
    form.btnOKClick();
    EXPECT_EQ(form.lastMessage(), QStringLiteral("No object is chosen."));
    EXPECT_TRUE(form.isVisible());
    QTreeWidgetItem* docs = open(form, form.findRow(QStringLiteral("/Docs")));
    ASSERT_TRUE(docs);
    EXPECT_EQ(childNames(docs), QStringList{QStringLiteral("Sub")});
    // The chosen object is the selected row, here Sub, and not a ticked one.
    form.tree()->setCurrentItem(docs->child(0));
    form.btnOKClick();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    ASSERT_TRUE(form.selectedObject());
    EXPECT_EQ(form.selectedObject()->fullpath, QStringLiteral("/Docs/Sub"));
    EXPECT_EQ(form.settingsRecord(), record());
}

TEST_F(FtpBrowseFormTest, ConnectionFailureIsLoggedInRedAndTheWindowStaysUsable)
{
    FTPSettings s = settings();
    // A free port with nothing listening makes the automatic connection fail quickly.
    s.port = QString::number(test::freePort()); // nothing listens there
    FtpBrowseParams params;
    params.givenSettings = BuildFTPSettings(s);
    params.settingsChangeable = false;
    TFTPBrowseForm form(params);
    form.show();
    // Waits for the failure to be logged and the session to end.
    ASSERT_TRUE(test::waitFor([&] { return !form.workLog().isEmpty() && !form.busy(); }));
    EXPECT_TRUE(form.workLog().contains(QStringLiteral("127.0.0.1"))) << form.workLog().toStdString();
    // The tree stays enabled after the failure, so the user can change settings and try again.
    EXPECT_TRUE(form.findChild<QWidget*>(QStringLiteral("vtTree"))->isEnabled());
    EXPECT_EQ(form.tree()->topLevelItemCount(), 0);
    // With nothing to tick OK keeps the window open without a message.
    form.btnOKClick();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.lastMessage().isEmpty());
}

TEST_F(FtpBrowseFormTest, ClosesAtOnceWhileTheServerIsSilent)
{
    // A peer started with "stall" that does not answer like a server, so the connection attempt
    // hangs.
    test::FtpPeer stall({QStringLiteral("stall")});
    ASSERT_TRUE(stall.started());
    FTPSettings s = settings();
    s.port = QString::number(stall.port());
    // A 60-second timeout is far longer than the 20-second wait at the end, so the thread can only
    // finish through the cancel.
    s.timeout = 60;
    FtpBrowseParams params;
    params.givenSettings = BuildFTPSettings(s);
    params.settingsChangeable = false;
    // Allocated on the heap so it can be deleted while its session thread is still running.
    auto* form = new TFTPBrowseForm(params);
    form->show();
    // busy shows that the session thread has started its connection attempt.
    ASSERT_TRUE(test::waitFor([&] { return form->busy(); }));
    // The QPointer becomes null once the thread object is destroyed, which is what the last wait
    // watches for.
    QPointer<QThread> thread = form->sessionThread();
    ASSERT_TRUE(thread);
    // reject hides the window at once without waiting for the stalled connection.
    form->reject();
    EXPECT_FALSE(form->isVisible());
    delete form;
    // The connection attempt notices the cancel and the session frees itself.
    EXPECT_TRUE(test::waitFor([&] { return thread.isNull(); }, 20000));
}

} // namespace
} // namespace tb::ui
