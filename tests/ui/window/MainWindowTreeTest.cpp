// The main window on a real X server over a real task database: the task tree's columns, the
// commands that move, copy and delete rows, and closing.
#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/Compress.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/RunLog.h"
#include "engine/RunQueue.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "schedule/CalcTimeTable.h"
#include "storage/Drives.h"
#include "store/Database.h"
#include "store/Savepoint.h"
#include "store/Settings.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/PrivateBus.h"
#include "tests/ui/StartedWindow.h"
#include "ui/DeleteBackupForm.h"
#include "ui/DesktopNotifier.h"
#include "ui/ExpiredTaskForm.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/PasswordForm.h"
#include "ui/ProgressPopup.h"
#include "ui/ScreenNotificationForm.h"
#include "ui/TaskTree.h"
#include "ui/ToolTipForm.h"
#include "ui/editor/BrowseForm.h"
#include "ui/editor/TaskEditor.h"
#include "ui/pages/BackupsPage.h"
#include "ui/pages/LogPage.h"
#include "ui/pages/PageTexts.h"
#include "ui/pages/TaskPages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSqlQuery>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTest>
#include <QThread>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace tb::ui {
namespace {

using test::waitFor;

QString storages(const QVector<TStoragePath>& list)
{
    TMassStoragePaths paths = list;
    for (int i = 0; i < paths.size(); ++i)
        paths[i].index = i;
    return PackStoragePathsText(paths);
}

QVariant txt(const char* text)
{
    return QString::fromUtf8(text);
}

QStringList texts(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* t : list)
        result << QString::fromUtf8(t);
    return result;
}

TStoragePath ftpStorage(const char* folder)
{
    FTPSettings ftp;
    ftp.address = QStringLiteral("ftp.example.org");
    ftp.port = QStringLiteral("21");
    ftp.isAnonymous = true;
    return TStoragePath{QString::fromUtf8(folder), FtpStorage, BuildFTPSettings(ftp), 0};
}

TStoragePath localStorage(const char* folder)
{
    return TStoragePath{QString::fromUtf8(folder), LocalStorage, {}, 0};
}

// The program started as a user starts it, its folders in a temporary place, on a database with
// groups and tasks of every kind.
class MainWindowTreeTest : public test::StartedWindowFixture {
protected:
    void SetUp() override
    {
        qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
        StartedWindowFixture::SetUp();
        // The database is seeded through a connection of its own: the window attaches the data
        // module's at its start, as in the program.
        QDir().mkpath(dataFolder());
        const QString database = dataFolder() + QLatin1String(databaseFileName);
        ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), database));
        QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner);
        seed = std::make_unique<Database>(database, QStringLiteral("seed"));
        seed->connect();
        Settings(*seed).write(QStringLiteral("ShowToolTip"), QStringLiteral("0"));

        documents = addRow({{"name", txt("Documents")},
                            {"TaskType", 0},
                            {"sort", 1},
                            {"IsScheduled", 1},
                            {"RaspisString", txt("Daily at 21:00")}});
        photos = addRow({{"name", txt("Photos")},
                         {"parent_id", documents},
                         {"sort", 1},
                         {"BackupType", 1},
                         {"StoragePaths", storages({localStorage("/mnt/backup/photos")})},
                         {"TemplateNaming", txt("Photos_[DD].[MM].[YYYY]")},
                         {"BackupsCountFull", 2}});
        mail = addRow({{"name", txt("Mail")},
                       {"parent_id", documents},
                       {"sort", 2},
                       {"BackupType", 2},
                       {"IsScheduled", 1},
                       {"RaspisString", txt("Weekly")},
                       {"StoragePaths", storages({localStorage("/mnt/backup/mail")})},
                       {"BackupsCountFull", 2},
                       {"QuotaFull", 3},
                       {"BackupsCountSmall", 4},
                       {"QuotaSmall", 5}});
        mirror = addRow({{"name", txt("Mirror")},
                         {"sort", 2},
                         {"BackupType", 4},
                         {"StoragePaths", storages({ftpStorage("/mirror")})},
                         {"PrevSyncSourceFiles", QByteArray("previous list")}});
        projects =
            addRow({{"name", txt("Projects")},
                    {"sort", 3},
                    {"BackupType", 3},
                    {"IsScheduled", 1},
                    {"RaspisString", txt("Every 2 hours")},
                    {"RaspisCode", txt("ScheduleType=2 NDays=1 Time=(evType=1 PKon=15#onlyOneTime=1;evType=3 "
                                       "timestart=08:00#timeend=18:00#interval=2h)")},
                    {"StoragePaths",
                     storages({localStorage("/srv/a"), localStorage("/srv/b"), ftpStorage("/offsite")})},
                    {"BackupsCountFull", 1},
                    {"BackupsCountSmall", 6}});
        emptyGroup = addRow({{"name", txt("Empty group")}, {"TaskType", 0}, {"sort", 4}});

        CalcTimeTableIfNeeded(db(), projects, false);
        // What the pages of "Projects" show: two sources, a run and the backup it made.
        TSourceData code, notes;
        code.fullpath = QStringLiteral("/home/user/Projects/");
        code.masks = QStringLiteral("*.*");
        notes.fullpath = QStringLiteral("/home/user/notes.txt");
        notes.objectType = 2;
        notes.masks = QStringLiteral("*.*");
        RunSQL(db(), QStringLiteral("UPDATE Tasks SET SourceData=? WHERE id=?"), nullptr,
               {PackSourceData(LocalSources, {}, {code, notes}), projects});
        QSqlQuery q;
        RunSQL(
            db(),
            QStringLiteral(
                "INSERT INTO Log (task_id, task_start, log, status, ThisBackupType) VALUES (?, ?, ?, 1, 1)"),
            &q,
            {projects, QStringLiteral("2026-12-01 21:00:05"),
             Compress(QStringLiteral("01.12.2026  21:00:05  >>> Run of the task \"Projects\" started\r\n"
                                     "01.12.2026  21:00:06  Warning: one file was skipped\r\n"
                                     "01.12.2026  21:00:09  <<< The backup was made"))});
        const int logId = q.lastInsertId().toInt();
        RunSQL(db(),
               QStringLiteral(
                   "INSERT INTO Backups (task_id, log_id, dtCreate, ThisBackupType, isArchive, VolumeCount, "
                   "ArchiveSize, DataSize, FilesCount, FailedCount, StoragePaths) VALUES (?, ?, "
                   "'2026-12-01 21:00:09', 1, 1, 1, '1048576', '4194304', 1200, 1, ?)"),
               &q,
               {projects, logId,
                storages({localStorage("/srv/a/Projects_01.12.2026.zip"),
                          localStorage("/srv/b/Projects_01.12.2026.zip")})});
        RunSQL(db(), QStringLiteral("UPDATE Log SET backup_id=? WHERE id=?"), nullptr,
               {q.lastInsertId(), logId});
    }

    void TearDown() override
    {
        window.reset();
        seed.reset();
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
        StartedWindowFixture::TearDown();
    }

    Database& db() { return dm.hasDatabase() ? dm.db() : *seed; }

    int addRow(std::initializer_list<std::pair<const char*, QVariant>> columns)
    {
        QVariantMap row{{QStringLiteral("parent_id"), -1},       {QStringLiteral("TaskType"), 1},
                        {QStringLiteral("IsScheduled"), 0},      {QStringLiteral("BackupType"), 1},
                        {QStringLiteral("BackupsCountFull"), 0}, {QStringLiteral("BackupsCountSmall"), 0}};
        for (const auto& [column, value] : columns)
            row.insert(QString::fromUtf8(column), value);
        QStringList marks(row.size(), QStringLiteral("?"));
        QSqlQuery q;
        RunSQL(db(),
               QStringLiteral("INSERT INTO Tasks (") + row.keys().join(u',') + QStringLiteral(") VALUES (") +
                   marks.join(u',') + u')',
               &q, row.values());
        return q.lastInsertId().toInt();
    }

    QVariant value(const QString& sql, const QVariantList& values = {})
    {
        QSqlQuery q;
        RunSQL(db(), sql, &q, values);
        return q.next() ? q.value(0) : QVariant();
    }

    void start(const QString& language = QStringLiteral("en"))
    {
        test::useDictionary(language);
        window = std::make_unique<MainWindow>(dm, std::make_unique<test::RecordingPower>());
        ASSERT_TRUE(window->startUp(StartFlags{}));
        window->showInitially();
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    }

    // A task "Broken" whose only source is missing from `files`, so that its runs fail.
    int addBrokenTask(test::TempDir& files)
    {
        QDir().mkpath(files.file(QStringLiteral("storage")));
        TSourceData missing;
        missing.fullpath = files.file(QStringLiteral("gone/"));
        missing.masks = QStringLiteral("*.*");
        return addRow({{"name", txt("Broken")},
                       {"sort", 5},
                       {"SourceData", PackSourceData(LocalSources, {}, {missing})},
                       {"StoragePaths", storages({TStoragePath{files.file(QStringLiteral("storage")), LocalStorage, {}, 0}})},
                       {"TemplateNaming", txt("Broken_[DD].[MM].[YYYY]")}});
    }

    // `sort` of the members of `parent`, in tree order: 1, 2, ... when there is no gap.
    QList<int> sortsOf(int parent)
    {
        QSqlQuery q;
        RunSQL(db(), QStringLiteral("SELECT sort FROM Tasks WHERE parent_id=? ORDER BY sort"), &q, {parent});
        QList<int> sorts;
        while (q.next())
            sorts << q.value(0).toInt();
        return sorts;
    }
    static QList<int> noGaps(qsizetype n)
    {
        QList<int> list;
        for (int i = 1; i <= n; ++i)
            list << i;
        return list;
    }
    void expectNoGaps()
    {
        for (int parent : {-1, documents}) {
            const QList<int> sorts = sortsOf(parent);
            EXPECT_EQ(sorts, noGaps(sorts.size())) << "members of " << parent;
        }
    }

    QStringList rowTexts(int id)
    {
        for (QTreeWidgetItemIterator it(window->taskTree()); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toInt() == id) {
                QStringList texts;
                for (int c = 0; c < TaskColumnCount; ++c)
                    texts << (*it)->text(c);
                return texts;
            }
        return {};
    }

public:
    std::unique_ptr<Database> seed;
    std::unique_ptr<MainWindow> window;
    int documents = 0, photos = 0, mail = 0, mirror = 0, projects = 0, emptyGroup = 0;
};

TEST_F(MainWindowTreeTest, ColumnsShowEveryKindOfTaskInEnglishAndRussian)
{
    struct Row {
        int MainWindowTreeTest::*id;
        QStringList en;
        QStringList ru;
    };
    const Row rows[] = {
        {&MainWindowTreeTest::documents, texts({"Documents", "", "", "", "Daily at 21:00", ""}),
         texts({"Documents", "", "", "", "Daily at 21:00", ""})},
        {&MainWindowTreeTest::photos, texts({"1. Photos", "Full", "/mnt/backup/photos", "", "< none >", "2"}),
         texts({"1. Photos", "Полный (Full)", "/mnt/backup/photos", "", "< нет >", "2"})},
        // Inside a scheduled group the task's own schedule is not used.
        {&MainWindowTreeTest::mail,
         texts({"2. Mail", "Differential", "/mnt/backup/mail", "", "< none >", "2 of 3 diff: (4 of 5)"}),
         texts({"2. Mail", "Разностный (Differential)", "/mnt/backup/mail", "", "< нет >",
                "2 из 3 разн: (4 из 5)"})},
        {&MainWindowTreeTest::mirror,
         texts({"Mirror", "Synchronisation", "FTP \"ftp.example.org\", Folder \"/mirror\"", "", "< none >",
                ""}),
         texts({"Mirror", "Синхронизация", "FTP \"ftp.example.org\", Папка \"/mirror\"", "", "< нет >", ""})},
        {&MainWindowTreeTest::projects,
         texts({"Projects", "Incremental", "/srv/a", "Yes (2)", "Every 2 hours", "1 incr: (6)"}),
         texts({"Projects", "Добавочный (Incremental)", "/srv/a", "Есть (2)", "Every 2 hours",
                "1 добав: (6)"})},
        {&MainWindowTreeTest::emptyGroup, texts({"Empty group", "", "", "", "< none >", ""}),
         texts({"Empty group", "", "", "", "< нет >", ""})},
    };
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        SCOPED_TRACE(language.toStdString());
        start(language);
        for (const Row& row : rows)
            EXPECT_EQ(rowTexts(this->*row.id), language == u"en" ? row.en : row.ru);
        QTreeWidget* tree = window->taskTree();
        EXPECT_EQ(tree->headerItem()->text(NameColumn),
                  language == u"en" ? QStringLiteral("Name") : QStringLiteral("Наименование"));
        // Members hang under their group, which is expanded; tree lines are shown.
        ASSERT_EQ(tree->topLevelItemCount(), 4);
        EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);
        EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
        EXPECT_TRUE(tree->rootIsDecorated());
        EXPECT_TRUE(tree->topLevelItem(0)->font(NameColumn).bold());
        // What a user sees with each page of a task chosen.
        window->selectTask(projects);
        const char* const pages[] = {"sources", "schedule", "backups", "log"};
        for (int page = 0; page < 4; ++page) {
            window->pages()->setCurrentPage(page);
            if (QTreeWidget* runs = window->pages()->logPage()->list(); page == TaskPages::LogTab)
                runs->setCurrentItem(runs->topLevelItem(0));
            EXPECT_FALSE(
                test::saveScreenshot(window.get(),
                                     QStringLiteral("main-%1-%2").arg(language, QLatin1String(pages[page])))
                    .isEmpty());
        }
        window->selectTask(documents);
        EXPECT_FALSE(
            test::saveScreenshot(window.get(), QStringLiteral("main-%1-group").arg(language)).isEmpty());
        window.reset();
        namedBlocks::removeAll();
        dm.db().connect();
        dm.settings().write(QStringLiteral("widths_VT_columns"), {}); // each language fits its own texts
    }
}

TEST_F(MainWindowTreeTest, CommandsAreEnabledByWhatIsSelected)
{
    start();
    struct Case {
        int MainWindowTreeTest::*id;
        bool remove, up, down, exclude;
    };
    const Case cases[] = {
        {&MainWindowTreeTest::documents, false, false, true, false}, // a group with members
        {&MainWindowTreeTest::photos, true, false, true, true},      // first member
        {&MainWindowTreeTest::mail, true, true, false, true},        // last member
        {&MainWindowTreeTest::emptyGroup, true, true, false, false}, // last at the top level
    };
    for (const Case& c : cases) {
        window->selectTask(this->*c.id);
        SCOPED_TRACE(window->selectedId());
        EXPECT_EQ(window->action(QStringLiteral("actDelete"))->isEnabled(), c.remove);
        EXPECT_EQ(window->action(QStringLiteral("actMoveUp"))->isEnabled(), c.up);
        EXPECT_EQ(window->action(QStringLiteral("actMoveDown"))->isEnabled(), c.down);
        EXPECT_EQ(window->action(QStringLiteral("actExclude"))->isEnabled(), c.exclude);
        EXPECT_TRUE(window->action(QStringLiteral("actRun"))->isEnabled());
    }
    // A group with members is never deleted, even when asked directly.
    window->selectTask(documents);
    window->deleteSelected();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Tasks WHERE id=?"), {documents}).toInt(), 1);
}

TEST_F(MainWindowTreeTest, MovesKeepSortWithoutGapsAndLandTogether)
{
    start();
    window->selectTask(mail);
    window->moveSelected(true);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {mail}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {photos}).toInt(), 2);
    EXPECT_EQ(rowTexts(mail).first(), QStringLiteral("1. Mail"));

    // Out of the group: placed just before the group.
    window->moveSelectedOutOfGroup();
    EXPECT_EQ(value(QStringLiteral("SELECT parent_id FROM Tasks WHERE id=?"), {mail}).toInt(), -1);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {mail}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {documents}).toInt(), 2);
    expectNoGaps();

    // Into a group: its first member.
    window->selectTask(projects);
    window->moveSelectedIntoGroup(documents);
    EXPECT_EQ(value(QStringLiteral("SELECT parent_id FROM Tasks WHERE id=?"), {projects}).toInt(), documents);
    EXPECT_EQ(sortsOf(documents), noGaps(2));
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {projects}).toInt(), 1);
    expectNoGaps();
    EXPECT_EQ(window->selectedId(), projects);

    // A move that fails half-way leaves every row as it was.
    RunSQL(dm.db(), QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF sort ON Tasks WHEN NEW.id=") +
                        QString::number(photos) +
                        QStringLiteral(" BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QVector<TaskNode> nodes = loadTaskNodes(dm.db());
    moveNode(nodes, projects, documents, 2); // photos moves from 2 to 1
    EXPECT_THROW(saveMovedNodes(dm.db(), nodes), ZKError);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {projects}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {photos}).toInt(), 2);
}

// The copy dialog offers a name that no task or group has yet, so OK alone makes the copy.
TEST_F(MainWindowTreeTest, CopyProposesANameNoTaskHasYet)
{
    start();
    window->setTaskEditor([](QWidget*, int, bool, int) { return 0; });
    const auto proposed = [&] {
        window->selectTask(photos);
        QString offered;
        const test::ModalAnswer<QInputDialog> user([&](QInputDialog& d) {
            offered = d.textValue();
            test::saveScreenshot(&d, QStringLiteral("main-copy-name"));
            d.accept();
        });
        window->copySelected();
        return offered;
    };
    const QString first = formatText(Translate("[2410]%s (копия)"), {QStringLiteral("Photos")});
    EXPECT_EQ(proposed(), first);
    // The first copy took that name (letter case aside, as names are compared): the next is numbered.
    EXPECT_GT(value(QStringLiteral("SELECT id FROM Tasks WHERE name=?"), {first}).toInt(), 0);
    addRow({{"name", QVariant(formatText(Translate("[2411]%s (копия %s)"), {QStringLiteral("PHOTOS"), QStringLiteral("2")}))},
            {"sort", 9}});
    EXPECT_EQ(proposed(), formatText(Translate("[2411]%s (копия %s)"), {QStringLiteral("Photos"), QStringLiteral("3")}));
}

TEST_F(MainWindowTreeTest, CopyChecksTheNameAndStartsTheCopyAfresh)
{
    start();
    struct Opened {
        int id;
        bool group;
        int page;
    };
    QVector<Opened> opened;
    window->setTaskEditor([&](QWidget*, int id, bool group, int page) {
        opened.push_back({id, group, page});
        return 0;
    });
    auto copyAs = [&](int id, const QString& name) {
        window->selectTask(id);
        const test::ModalAnswer<QInputDialog> user([&](QInputDialog& d) {
            d.setTextValue(name);
            d.accept();
        });
        window->copySelected();
    };
    addRow({{"name", txt("Bob's files")}, {"sort", 5}});
    const int before = value(QStringLiteral("SELECT COUNT(*) FROM Tasks")).toInt();
    // Names already used (compared as typed, apostrophe and all) are refused.
    for (const QString& used : {QStringLiteral("Bob's files"), QStringLiteral("  Mirror ")}) {
        copyAs(photos, used);
        EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Tasks")).toInt(), before) << used.toStdString();
    }
    EXPECT_TRUE(opened.isEmpty());

    copyAs(photos, QStringLiteral(" My/new photos "));
    const int copy = value(QStringLiteral("SELECT id FROM Tasks WHERE name='My/new photos'")).toInt();
    ASSERT_GT(copy, 0);
    EXPECT_EQ(value(QStringLiteral("SELECT parent_id FROM Tasks WHERE id=?"), {copy}).toInt(), documents);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {copy}).toInt(), 3);
    EXPECT_EQ(value(QStringLiteral("SELECT BackupsCountFull FROM Tasks WHERE id=?"), {copy}).toInt(), 0);
    // The name's blanks and its "/" would change the backup's path: both become "_".
    EXPECT_EQ(value(QStringLiteral("SELECT TemplateNaming FROM Tasks WHERE id=?"), {copy}).toString(),
              QStringLiteral("My_new_photos[DD].[MM].[YYYY]"));
    EXPECT_EQ(value(QStringLiteral("SELECT StoragePaths FROM Tasks WHERE id=?"), {copy}),
              value(QStringLiteral("SELECT StoragePaths FROM Tasks WHERE id=?"), {photos}));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].id, copy);
    EXPECT_EQ(opened[0].page, kStoragePage);
    EXPECT_EQ(window->selectedId(), copy);

    // A synchronisation copy starts with no list of the previous run.
    copyAs(mirror, QStringLiteral("Mirror 2"));
    const int syncCopy = value(QStringLiteral("SELECT id FROM Tasks WHERE name='Mirror 2'")).toInt();
    EXPECT_TRUE(
        value(QStringLiteral("SELECT PrevSyncSourceFiles FROM Tasks WHERE id=?"), {syncCopy}).isNull());
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {syncCopy}).toInt(), 6);
    expectNoGaps();
}

TEST_F(MainWindowTreeTest, DeleteRefusesQueuedTasksAndKeepsBackupsItCannotReach)
{
    start();
    // In the queue: kept.
    TQueueBuffer queued;
    queued.taskId = projects;
    PackQueue({queued});
    ASSERT_TRUE(IsInQueue(projects));
    window->selectTask(projects);
    window->deleteSelected();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Tasks WHERE id=?"), {projects}).toInt(), 1);
    ClearQueue();

    // Without backups: the row and its runs go, the group closes the gap, the next row is selected.
    RunSQL(
        dm.db(),
        QStringLiteral("INSERT INTO Log (task_id, task_start, status) VALUES (?, '2026-01-01 10:00:00', 1)"),
        nullptr, {photos});
    window->selectTask(photos);
    window->deleteSelected();
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Tasks WHERE id=?"), {photos}).toInt(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Log WHERE task_id=?"), {photos}).toInt(), 0);
    EXPECT_EQ(value(QStringLiteral("SELECT sort FROM Tasks WHERE id=?"), {mail}).toInt(), 1);
    EXPECT_EQ(window->selectedId(), mail);

    // With backups, their files deleted too: one that is reachable goes, one on a storage that is
    // out of reach keeps its record, and so the task stays.
    test::TempDir storage;
    const QString reachable = storage.file(QStringLiteral("Mail_1"));
    storage.write(QStringLiteral("Mail_1/file.txt"), "data");
    const QString unreachable = storage.file(QStringLiteral("gone/disk/Mail_2"));
    for (const QString& location : {reachable, unreachable})
        RunSQL(
            dm.db(),
            QStringLiteral("INSERT INTO Backups (task_id, dtCreate, ThisBackupType, isArchive, StoragePaths) "
                           "VALUES (?, '2026-01-02 10:00:00', 1, 0, ?)"),
            nullptr, {mail, storages({TStoragePath{location, LocalStorage, {}, 0}})});
    window->selectTask(mail);
    const test::ModalAnswer<DeleteBackupForm> closer([&](DeleteBackupForm& form) {
        waitFor([&] { return !form.isRunning(); });
        form.reject();
    });
    window->deleteSelected();
    EXPECT_TRUE(closer.done());
    EXPECT_FALSE(QFileInfo::exists(reachable));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Backups WHERE task_id=?"), {mail}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Tasks WHERE id=?"), {mail}).toInt(), 1);
    expectNoGaps();
}

// A run started from the window: its live row on the log page, its progress in the notification
// area's pop-up, the power-action box switching the run's own action, and a cancel from the tray.
TEST_F(MainWindowTreeTest, ARunShowsItsProgressAndIsCancelledFromTheTray)
{
    qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
    test::TempDir files;
    files.write(QStringLiteral("source/a.txt"), "data");
    QDir().mkpath(files.file(QStringLiteral("storage")));
    TSourceData source;
    source.fullpath = files.file(QStringLiteral("source/"));
    source.masks = QStringLiteral("*.*");
    // The program before the backup keeps the run going until it is cancelled.
    const int slow =
        addRow({{"name", txt("Slow")},
                {"sort", 5},
                {"NeedExecute_1", 1},
                {"ExecuteCommand_1", txt("sleep 60")},
                {"LimitExecute_1", 0},
                {"BreakIfNoExecute_1", 0},
                {"PauseAfterExecute_1", 0},
                {"SourceData", PackSourceData(LocalSources, {}, {source})},
                {"StoragePaths",
                 storages({TStoragePath{files.file(QStringLiteral("storage")), LocalStorage, {}, 0}})},
                {"TemplateNaming", txt("Slow_[DD].[MM].[YYYY]")}});
    start();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "no notification area on this display";
    window->selectTask(slow);
    window->pages()->setCurrentPage(TaskPages::LogTab);
    {
        const test::ModalAnswer<QMessageBox> user(
            [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        window->runSelected();
        ASSERT_TRUE(waitFor([&] { return user.done(); }, 10000));
    }
    QTreeWidget* runs = window->pages()->logPage()->list();
    ASSERT_TRUE(waitFor([&] {
        return window->scheduler()->isRunInProgress() && window->progressPopup()->isVisible() &&
               runs->topLevelItemCount() == 1;
    }));
    EXPECT_TRUE(
        window->progressPopup()->findChild<QLabel*>(QStringLiteral("lblTask"))->text().contains(u"Slow"));
    test::saveScreenshot(window.get(), QStringLiteral("main-run"));
    test::saveScreenshot(window->progressPopup(), QStringLiteral("main-run-popup"));

    // The run's own after-run action is switched off and on through the command buffer; the box
    // follows the run's state.
    SetStatusLine(statusLine::ActionAfterTask, QStringLiteral("shutdown=1"));
    QCheckBox* box = window->progressPopup()->afterTaskBox();
    ASSERT_TRUE(waitFor([&] { return box->isChecked(); }, 10000));
    box->click();
    EXPECT_TRUE(waitFor([] { return readStatusLine(statusLine::ActionAfterTask).endsWith(u"=0"); }, 10000));
    ASSERT_TRUE(waitFor([&] { return !box->isChecked(); }, 10000));
    box->click();
    EXPECT_TRUE(waitFor([] { return readStatusLine(statusLine::ActionAfterTask).endsWith(u"=1"); }, 10000));
    SetStatusLine(statusLine::ActionAfterTask, {}); // no power action when the run ends

    QElapsedTimer cancelled;
    cancelled.start();
    {
        const test::ModalAnswer<QMessageBox> user(
            [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        QAction* cancel = window->findChild<QAction*>(QStringLiteral("actTrayCancel"));
        ASSERT_NE(cancel, nullptr);
        ASSERT_TRUE(cancel->isEnabled());
        cancel->trigger();
    }
    ASSERT_TRUE(waitFor([&] { return !window->scheduler()->isRunInProgress(); }));
    EXPECT_LT(cancelled.elapsed(), 30000);
    EXPECT_FALSE(window->progressPopup()->isVisible());
    EXPECT_EQ(runs->topLevelItemCount(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Backups WHERE task_id=?"), {slow}).toInt(), 0);

    // A run that asks for the on-screen notification shows it in the program's one window, and on
    // the desktop's notification service.
    test::PrivateBus bus;
    ASSERT_TRUE(bus.started());
    test::RecordingNotifications desktop(bus.connect(QStringLiteral("desktop")));
    window->setDesktopNotifier(new DesktopNotifier(bus.connect(QStringLiteral("program"))));
    RunEnd end;
    end.taskId = slow;
    end.taskNotification = QStringLiteral("successfully");
    end.taskStatus = QStringLiteral("1");
    end.logLines =
        QStringList{QStringLiteral("12.12.2026  10:00:00  >>> started"), QStringLiteral("Error: one")};
    window->runEnded(end);
    ScreenNotificationForm* notification = window->notificationForm();
    EXPECT_TRUE(notification->isVisible());
    ASSERT_EQ(notification->pages()->count(), 1);
    EXPECT_TRUE(notification->pages()->tabText(0).contains(u"Slow"));
    ASSERT_TRUE(waitFor([&] { return desktop.calls.size() == 1; }));
    EXPECT_EQ(desktop.calls[0].summary, QStringLiteral("Task \"Slow\" run finished"));
    EXPECT_EQ(desktop.calls[0].body, QStringLiteral("Result: successfully"));
    test::saveScreenshot(notification, QStringLiteral("main-notification"));
}

// A run missed while the program was closed is offered at the start in the missed-runs window,
// titled in the program's language with its time as the lists show times; the tips window of
// the start waits until that window is closed and then comes in front.
TEST_F(MainWindowTreeTest, MissedRunsWindowComesBeforeTheTips)
{
    qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
    Settings(db()).write(QStringLiteral("ShowToolTip"), QStringLiteral("1"));
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime moment = now.addSecs(-3600);
    const QString once = QStringLiteral("ScheduleType=1 Day=") + moment.date().toString(QStringLiteral("dd.MM.yyyy")) +
                         QStringLiteral(" Time=") + moment.time().toString(QStringLiteral("HH:mm"));
    const int nightly = addRow({{"name", txt("Nightly")},
                                {"sort", 5},
                                {"IsScheduled", 1},
                                {"ExpiredAction", 2},
                                {"RaspisCode", once},
                                {"RaspisString", txt("Once")}});
    CalcTimeTableIfNeeded(db(), nightly, false, now.addSecs(-7200));

    auto visibleTips = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            count += qobject_cast<ToolTipForm*>(w) && w->isVisible() ? 1 : 0;
        return count;
    };
    QString title, missedAt;
    int tipsMeanwhile = -1;
    const test::ModalAnswer<ExpiredTaskForm> user([&](ExpiredTaskForm& form) {
        QApplication::processEvents();
        title = form.windowTitle();
        auto* rows = form.findChild<QTreeWidget*>(QStringLiteral("vtExpired"));
        for (int i = 0; i < rows->topLevelItemCount(); ++i)
            if (rows->topLevelItem(i)->text(0) == u"Nightly")
                missedAt = rows->topLevelItem(i)->text(1);
        tipsMeanwhile = visibleTips();
        test::saveScreenshot(&form, QStringLiteral("main-missed-runs"));
        test::saveScreenScreenshot(QStringLiteral("main-missed-runs-screen"));
        form.findChild<QPushButton*>(QStringLiteral("btnSkipAll"))->click();
        form.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    start();
    ASSERT_TRUE(waitFor([&] { return user.done(); }, 20000));
    EXPECT_EQ(title, QStringLiteral("Missed tasks"));
    const QDateTime missed(moment.date(), QTime(moment.time().hour(), moment.time().minute()));
    EXPECT_EQ(missedAt, listDateTimeText(missed));
    EXPECT_EQ(tipsMeanwhile, 0);
    // Closed: the tips follow, in front and with the keyboard.
    ASSERT_TRUE(waitFor([&] { return visibleTips() == 1; }, 10000));
    auto* tips = qobject_cast<ToolTipForm*>(QApplication::activeModalWidget());
    ASSERT_NE(tips, nullptr);
    test::saveScreenScreenshot(QStringLiteral("main-missed-runs-then-tips"));
    tips->reject();
}

// The log page of the selected task follows its runs: the row of a run in progress with its lines
// so far, then the run's final state, without choosing another task; "To log" on the newest backup
// opens that backup's own run.
TEST_F(MainWindowTreeTest, LogPageFollowsTheRunsOfTheSelectedTask)
{
    test::TempDir files;
    files.write(QStringLiteral("source/a.txt"), "first");
    // A storage folder with a long name makes long lines in the log.
    const QString storage = files.file(
        QStringLiteral("storage/Backups of the quarterly reports of the northern region, its customers, suppliers "
                       "and contracts"));
    QDir().mkpath(storage);
    // The program before the second run's backup waits until the test lets it go on.
    const QString gate = files.file(QStringLiteral("go"));
    const QString waiter = files.write(QStringLiteral("wait.sh"),
                                       "#!/bin/sh\nwhile [ ! -e '" + gate.toUtf8() + "' ]; do sleep 0.1; done\n");
    QFile::setPermissions(waiter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TSourceData source;
    source.fullpath = files.file(QStringLiteral("source/"));
    source.masks = QStringLiteral("*.*");
    const int diary =
        addRow({{"name", txt("Diary")},
                {"sort", 5},
                {"BackupType", 2},
                {"QuotaSmall", 5},
                {"SourceData", PackSourceData(LocalSources, {}, {source})},
                {"StoragePaths",
                 storages({TStoragePath{storage, LocalStorage, {}, 0}})},
                {"TemplateNaming", txt("Diary_[YYYY][MM][DD]_[HH][mm][SS]")}});
    start();
    window->resize(1366, 768);
    window->selectTask(diary);
    window->pages()->setCurrentPage(TaskPages::LogTab);
    LogPage* log = window->pages()->logPage();
    QTreeWidget* runs = log->list();
    ASSERT_EQ(runs->topLevelItemCount(), 0);
    auto status = [&](int row) { return runs->topLevelItem(row)->data(0, LogPage::StatusRole).toInt(); };
    auto idOf = [&](int row) { return runs->topLevelItem(row)->data(0, LogPage::IdRole).toInt(); };
    // The run is over and has made the task's n-th backup (the events of its end handled).
    auto endedWithBackups = [&](int n) {
        const bool ended = waitFor([&] {
            return !window->scheduler()->isRunInProgress() &&
                   value(QStringLiteral("SELECT COUNT(*) FROM Backups WHERE task_id=?"), {diary}).toInt() == n;
        });
        QApplication::processEvents();
        return ended;
    };

    // A quick run, over between two looks of the window at the run (the window is kept busy from
    // the run's start to its end): its row stands in the list with its final state at once.
    window->requestRun(diary, false);
    ASSERT_TRUE(waitFor([&] { return window->scheduler()->isRunInProgress(); }));
    QElapsedTimer busy;
    busy.start();
    while (readStatusLine(statusLine::State) != stateEnded && busy.elapsed() < 60000)
        QThread::msleep(20);
    ASSERT_TRUE(endedWithBackups(1));
    ASSERT_EQ(runs->topLevelItemCount(), 1);
    EXPECT_EQ(status(0), logStatus::success);
    EXPECT_EQ(runs->topLevelItem(0)->text(LogPage::TypeColumn), QStringLiteral("Full"));
    EXPECT_EQ(idOf(0), value(QStringLiteral("SELECT id FROM Log WHERE task_id=?"), {diary}).toInt());

    // A run that waits: its row shows while it goes on, then how it ended.
    files.write(QStringLiteral("source/b.txt"), "second");
    QTest::qWait(1100); // the next backup's name differs by its second
    RunSQL(db(),
           QStringLiteral("UPDATE Tasks SET NeedExecute_1=1, ExecuteCommand_1=?, LimitExecute_1=0, "
                          "BreakIfNoExecute_1=0, PauseAfterExecute_1=0 WHERE id=?"),
           nullptr, {waiter, diary});
    runs->setCurrentItem(runs->topLevelItem(0));
    window->requestRun(diary, false);
    ASSERT_TRUE(waitFor([&] { return runs->topLevelItemCount() == 2 && status(1) == logStatus::running; }));
    runs->setCurrentItem(runs->topLevelItem(1));
    EXPECT_TRUE(waitFor([&] { return log->textView()->toPlainText().contains(waiter); }, 10000));
    test::saveScreenshot(window.get(), QStringLiteral("main-log-running"));
    files.write(QStringLiteral("go"), "");
    ASSERT_TRUE(endedWithBackups(2));
    ASSERT_EQ(runs->topLevelItemCount(), 2);
    EXPECT_EQ(status(1), logStatus::success);
    EXPECT_EQ(runs->topLevelItem(1)->text(LogPage::TypeColumn), QStringLiteral("Diff"));
    // The pane: the date once above the run's timed lines, only the time on each of them, the
    // long lines wrapped.
    const QStringList shown = log->textView()->toPlainText().split(u'\n');
    const QString day = QLocale::system().toString(
        runs->topLevelItem(1)->data(0, LogPage::StartRole).toDateTime().date(), QLocale::ShortFormat);
    EXPECT_EQ(shown.count(day), 1) << shown.join(u'\n').toStdString();
    EXPECT_FALSE(std::any_of(shown.cbegin(), shown.cend(),
                             [&](const QString& line) { return line.startsWith(day + QStringLiteral("  ")); }));
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [](const QString& line) { return line.contains(u"<<<"); }));
    EXPECT_TRUE(std::any_of(shown.cbegin(), shown.cend(), [&](const QString& line) { return line.contains(storage); }));
    EXPECT_EQ(log->textView()->horizontalScrollBar()->maximum(), 0);
    test::saveScreenshot(window.get(), QStringLiteral("main-log-after-runs"));

    // "To log" on the newest backup, while the log page shows the first run: the newest run.
    const int newest = value(QStringLiteral("SELECT max(id) FROM Backups WHERE task_id=?"), {diary}).toInt();
    const int newestRun = value(QStringLiteral("SELECT log_id FROM Backups WHERE id=?"), {newest}).toInt();
    EXPECT_EQ(newestRun, idOf(1));
    runs->setCurrentItem(runs->topLevelItem(0));
    window->pages()->setCurrentPage(TaskPages::BackupsTab);
    // The backups page reads the new backup a few seconds after the run, as the run asks.
    ASSERT_TRUE(waitFor([&] { return window->pages()->backupsPage()->selectBackup(newest); }, 20000));
    auto* toLog = window->pages()->backupsPage()->findChild<QPushButton*>(QStringLiteral("btnToLog"));
    ASSERT_TRUE(toLog->isEnabled());
    toLog->click();
    EXPECT_EQ(window->pages()->tabs()->currentIndex(), TaskPages::LogTab);
    ASSERT_NE(runs->currentItem(), nullptr);
    EXPECT_EQ(runs->currentItem()->data(0, LogPage::IdRole).toInt(), newestRun);
}

// The badge `icon` carries in its lower right corner: 2 red (errors), 3 amber (warnings), 0 none.
int problemBadge(const QIcon& icon, int size)
{
    const QImage image = icon.pixmap(size, size).toImage();
    const QColor corner = image.pixelColor(image.width() * 4 / 5, image.height() * 4 / 5);
    if (corner.red() < 180 || corner.blue() > 90)
        return 0;
    return corner.green() < 90 ? 2 : corner.green() < 200 ? 3 : 0;
}

QTreeWidgetItem* treeRow(QTreeWidget* tree, int id)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == id)
            return *it;
    return nullptr;
}

// The hint a user gets resting the mouse on the name of row `id`.
QString hintOf(QTreeWidget* tree, int id)
{
    QTreeWidgetItem* item = treeRow(tree, id);
    if (!item)
        return {};
    tree->scrollToItem(item);
    QToolTip::hideText();
    waitFor([] { return !QToolTip::isVisible(); }, 3000);
    const QPoint at = tree->visualItemRect(item).topLeft() + QPoint(40, 4);
    QHelpEvent event(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// A task or group whose latest finished run had errors or warnings is marked in the tree: an icon
// with a badge, a tinted row and a hint with the run's start and its first error or warning line.
// A later successful run clears the mark; a cancelled one leaves it.
TEST_F(MainWindowTreeTest, RowsOfTasksWhoseLastRunFailedAreMarked)
{
    auto addRun = [&](int task, const char* start, int status, const QStringList& lines) {
        RunSQL(db(), QStringLiteral("INSERT INTO Log (task_id, task_start, log, status) VALUES (?, ?, ?, ?)"), nullptr,
               {task, QString::fromUtf8(start), Compress(lines.join(QStringLiteral("\r\n"))), status});
    };
    auto line = [](const char* start, const char* text) -> QString {
        return trace::timestampPrefix(QDateTime::fromString(QString::fromUtf8(start), Qt::ISODate)) + QString::fromUtf8(text);
    };
    addRun(photos, "2026-12-10T03:00:00", 2,
           {line("2026-12-10T03:00:00", ">>> Run of the task \"Photos\" started"),
            line("2026-12-10T03:00:01", "Warning: one file was skipped"),
            line("2026-12-10T03:00:02", "Error: The folder \"/home/user/Photos\" was not found"),
            line("2026-12-10T03:00:03", "Error: a second error")});
    addRun(mail, "2026-12-11T04:00:00", 3,
           {line("2026-12-11T04:00:00", ">>> Run of the task \"Mail\" started"),
            line("2026-12-11T04:00:05", "Warning: 2 files are in use and were skipped")});
    addRun(mirror, "2026-12-09T05:00:00", 2, {line("2026-12-09T05:00:00", "Error: the server did not answer")});
    addRun(mirror, "2026-12-10T05:00:00", 1, {line("2026-12-10T05:00:00", "<<< done")});
    addRun(projects, "2026-12-05T06:00:00", 2, {line("2026-12-05T06:00:00", "Error: disk full")});
    addRun(projects, "2026-12-06T06:00:00", 4, {line("2026-12-06T06:00:00", "Command: cancel")});
    addRun(documents, "2026-12-10T03:00:00", 2,
           {line("2026-12-10T03:00:00", ">>> Run of the group \"Documents\""),
            line("2026-12-10T03:05:00", "Error: The folder \"/home/user/Photos\" was not found")});
    start();
    QTreeWidget* tree = window->taskTree();
    const QColor plain = tree->palette().color(QPalette::Base);
    struct Row {
        const char* name;
        int MainWindowTreeTest::*id;
        int marked; // 0 no, 2 errors, 3 warnings
        const char* start;
        const char* problem;
    };
    const Row rows[] = {
        {"the first error of the last run", &MainWindowTreeTest::photos, 2, "2026-12-10T03:00:00",
         "Error: The folder \"/home/user/Photos\" was not found"},
        {"warnings only", &MainWindowTreeTest::mail, 3, "2026-12-11T04:00:00",
         "Warning: 2 files are in use and were skipped"},
        {"a later success clears the mark", &MainWindowTreeTest::mirror, 0, nullptr, nullptr},
        {"a later cancelled run leaves it", &MainWindowTreeTest::projects, 2, "2026-12-05T06:00:00", "Error: disk full"},
        {"a group's own run", &MainWindowTreeTest::documents, 2, "2026-12-10T03:00:00",
         "Error: The folder \"/home/user/Photos\" was not found"},
        {"never run", &MainWindowTreeTest::emptyGroup, 0, nullptr, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QTreeWidgetItem* item = treeRow(tree, this->*r.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(problemBadge(item->icon(NameColumn), 16), r.marked);
        const QBrush tint = item->background(StorageColumn);
        if (r.marked == 0) {
            EXPECT_TRUE(tint.style() == Qt::NoBrush || tint.color() == plain);
            EXPECT_EQ(hintOf(tree, this->*r.id), QString());
            continue;
        }
        ASSERT_NE(tint.style(), Qt::NoBrush);
        EXPECT_GT(tint.color().red(), tint.color().blue() + 20); // warm: red for errors, amber for warnings
        if (r.marked == 2) {
            EXPECT_GT(tint.color().red(), tint.color().green() + 10);
        }
        const QString hint = hintOf(tree, this->*r.id);
        EXPECT_TRUE(hint.contains(listDateTimeText(QDateTime::fromString(QString::fromUtf8(r.start), Qt::ISODate))))
            << hint.toStdString();
        EXPECT_TRUE(hint.contains(QString::fromUtf8(r.problem))) << hint.toStdString();
        EXPECT_TRUE(hint.contains(r.marked == 2 ? u"errors" : u"warnings")) << hint.toStdString();
        EXPECT_FALSE(hint.contains(u"a second error")) << hint.toStdString();
    }
    window->selectTask(mirror);
    hintOf(tree, photos);
    test::saveScreenshot(window.get(), QStringLiteral("main-tree-failed-tasks"));
    test::saveScreenScreenshot(QStringLiteral("main-tree-failed-tasks-hint"));
    QToolTip::hideText();
}

// The log of a failed last run cannot be read (a damaged row): the window starts, and the row is
// marked with the run's start and outcome, without a problem line.
TEST_F(MainWindowTreeTest, AFailedRunWithAnUnreadableLogIsStillMarked)
{
    RunSQL(db(), QStringLiteral("INSERT INTO Log (task_id, task_start, log, status) VALUES (?, ?, ?, ?)"), nullptr,
           {photos, QStringLiteral("2026-12-10T03:00:00"), QByteArray("\x78\x9c not a compressed text"), 2});
    start();
    QTreeWidgetItem* item = treeRow(window->taskTree(), photos);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(problemBadge(item->icon(NameColumn), 16), 2);
    const QString hint = hintOf(window->taskTree(), photos);
    EXPECT_TRUE(hint.contains(listDateTimeText(QDateTime::fromString(QStringLiteral("2026-12-10T03:00:00"), Qt::ISODate))))
        << hint.toStdString();
    EXPECT_FALSE(hint.contains(u'\n')) << hint.toStdString();
    QToolTip::hideText();
}

// The window started with the task "Broken" of addBrokenTask(), on a display with a notification
// area (skipped elsewhere).
class TrayBadgeTest : public MainWindowTreeTest {
protected:
    void SetUp() override
    {
        MainWindowTreeTest::SetUp();
        broken = addBrokenTask(files);
        start();
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            GTEST_SKIP() << "no notification area on this display";
        tray = window->findChild<QSystemTrayIcon*>();
        ASSERT_NE(tray, nullptr);
    }

    // Runs "Broken" now; true once its run has ended with errors.
    bool brokenRunFails()
    {
        window->requestRun(broken, false);
        return waitFor([&] {
            return !window->scheduler()->isRunInProgress() &&
                   value(QStringLiteral("SELECT status FROM Log WHERE task_id=?"), {broken}).toInt() == 2;
        });
    }

    test::TempDir files;
    int broken = 0;
    QSystemTrayIcon* tray = nullptr;
};

// A run that fails puts a badge on the tray icon, kept over a restart of the program, until the
// user opens the task; its row is marked as soon as the run ends.
TEST_F(TrayBadgeTest, AFailedRunBadgesTheTrayUntilItsTaskIsOpened)
{
    EXPECT_EQ(problemBadge(tray->icon(), 32), 0);
    window->selectTask(mirror);
    ASSERT_TRUE(brokenRunFails());
    ASSERT_TRUE(waitFor([&] { return problemBadge(tray->icon(), 32) == 2; }, 10000));
    EXPECT_TRUE(tray->toolTip().contains(u"Broken")) << tray->toolTip().toStdString();
    QTest::qWait(300); // the notification area paints the new icon
    test::saveScreenScreenshot(QStringLiteral("main-tray-badge"));
    EXPECT_EQ(problemBadge(treeRow(window->taskTree(), broken)->icon(NameColumn), 16), 2);
    const QString hint = hintOf(window->taskTree(), broken);
    EXPECT_TRUE(hint.contains(u"Error:")) << hint.toStdString();
    const QDateTime started = columnDateTime(value(QStringLiteral("SELECT task_start FROM Log WHERE task_id=?"), {broken}));
    ASSERT_TRUE(started.isValid());
    EXPECT_TRUE(hint.contains(listDateTimeText(started))) << hint.toStdString();
    QToolTip::hideText();
    // The badge of the tray icon after the program was closed and started again.
    auto badgeAfterRestart = [&] {
        window.reset();
        namedBlocks::removeAll();
        db().connect();
        start();
        QSystemTrayIcon* again = window->findChild<QSystemTrayIcon*>();
        return again ? problemBadge(again->icon(), 32) : -1;
    };
    // Another task opened: the badge stays, also over a restart.
    window->selectTask(projects);
    EXPECT_EQ(problemBadge(tray->icon(), 32), 2);
    EXPECT_EQ(badgeAfterRestart(), 2);
    // The failed task opened: the badge goes, and does not come back at the next start.
    tray = window->findChild<QSystemTrayIcon*>();
    window->selectTask(broken);
    EXPECT_EQ(problemBadge(tray->icon(), 32), 0);
    EXPECT_FALSE(tray->toolTip().contains(u"Broken"));
    EXPECT_EQ(problemBadge(treeRow(window->taskTree(), broken)->icon(NameColumn), 16), 2); // the row keeps its mark
    EXPECT_EQ(badgeAfterRestart(), 0);
}

// A run of the task on show fails while the user is in another window: the tray carries the badge
// until the user comes back to the main window, where that task is open.
TEST_F(TrayBadgeTest, TheTrayBadgeGoesWhenTheUserComesBackToTheOpenTask)
{
    window->selectTask(broken);
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("Another program"));
    elsewhere.resize(200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    if (!waitFor([&] { return elsewhere.isActiveWindow() && !window->isActiveWindow(); }))
        GTEST_SKIP() << "the display does not move the activation between windows";
    ASSERT_TRUE(brokenRunFails());
    ASSERT_TRUE(waitFor([&] { return problemBadge(tray->icon(), 32) == 2; }, 10000));
    // The run's notification may have come to the front meanwhile; the user closes it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != window.get() && top != &elsewhere && top->isVisible() && top->isWindow())
            top->close();
    elsewhere.hide();
    window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); }));
    EXPECT_TRUE(waitFor([&] { return problemBadge(tray->icon(), 32) == 0; }, 3000));
    EXPECT_EQ(problemBadge(treeRow(window->taskTree(), broken)->icon(NameColumn), 16), 2); // the row keeps its mark
}

// Create opens the wizard; the task it makes packs into an AES-256 archive in 1 MB volumes, which
// the program makes when the task is run and 7-Zip opens with the password.
TEST_F(MainWindowTreeTest, CreateRunsTheWizardAndItsTaskMakesAnEncryptedSplitArchive)
{
    test::TempDir files;
    files.write(QStringLiteral("docs/a.txt"), "alpha");
    QByteArray noise(2500000, Qt::Uninitialized);
    quint32 seed = 12345;
    for (char& c : noise) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    files.write(QStringLiteral("docs/noise.bin"), noise);
    files.write(QStringLiteral("photos/keep/p.jpg"), "jpeg");
    files.write(QStringLiteral("photos/skip/q.jpg"), "jpeg");
    QDir().mkpath(files.file(QStringLiteral("storage")));
    // The chooser's drive rows: the home folder and the test's folder as a fixed disk.
    DriveInfo drive;
    drive.mountPoint = files.path();
    drive.kind = DriveKind::Fixed;
    driveTable().set({drive});
    start();
    int made = 0;
    // The user ticks "docs" and "photos", then "keep" inside "photos": "photos" turns partly
    // ticked and only "keep" is taken from it.
    Qt::CheckState photosTick = Qt::Unchecked;
    test::ModalAnswer<TBrowseForm> chooser([&](TBrowseForm& form) {
        auto open = [&](const QString& path) {
            QTreeWidgetItem* row = form.findRow(path);
            ASSERT_NE(row, nullptr) << path.toStdString();
            form.tree()->setCurrentItem(row);
            QTest::keyClick(form.tree(), Qt::Key_Right);
            ASSERT_TRUE(waitFor([&] { return form.pendingTests() == 0; }));
            QApplication::processEvents();
        };
        auto tick = [&](const QString& path) {
            form.tree()->setCurrentItem(form.findRow(path));
            QTest::keyClick(form.tree(), Qt::Key_Space);
        };
        open(files.path());
        open(files.file(QStringLiteral("photos")));
        tick(files.file(QStringLiteral("docs")));
        tick(files.file(QStringLiteral("photos")));
        tick(files.file(QStringLiteral("photos/keep")));
        photosTick = form.findRow(files.file(QStringLiteral("photos")))->checkState(0);
        QTest::qWait(50); // the count label follows the ticks a moment later
        test::saveScreenshot(&form, QStringLiteral("main-create-chooser"));
        form.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    window->setTaskEditor([&](QWidget* parent, int id, bool group, int) {
        TaskEditor e(dm, id, group, parent);
        e.chooseStorage = [&](QWidget*, const TStoragePath&) {
            return std::optional<TStoragePath>(
                TStoragePath{files.file(QStringLiteral("storage")), LocalStorage, {}, 0});
        };
        e.editSchedule = [](QWidget*, const QString&, const QString&) {
            return std::optional<ScheduleResult>(
                ScheduleResult{QStringLiteral("ScheduleType=3 NWeeks=1 Days=6(evType=2 time=23:00)"),
                               QStringLiteral("Weekly")});
        };
        e.show();
        auto next = [&] { e.findChild<QPushButton*>(QStringLiteral("btnNext"))->click(); };
        e.findChild<QLineEdit*>(QStringLiteral("edName"))->setText(QStringLiteral("Archive"));
        next();
        e.findChild<QPushButton*>(QStringLiteral("btnAddSource"))->menu()->actions().at(0)->trigger();
        next();
        next(); // incremental, the default
        e.findChild<QRadioButton*>(QStringLiteral("rbDoArchive"))->setChecked(true);
        e.findChild<QCheckBox*>(QStringLiteral("chkEncrypt"))->setChecked(true);
        e.findChild<QComboBox*>(QStringLiteral("cbEncrypt"))->setCurrentIndex(3);
        e.findChild<QLineEdit*>(QStringLiteral("edPwdZip"))->setText(QStringLiteral("s3cret"));
        e.findChild<QLineEdit*>(QStringLiteral("edPwdZip2"))->setText(QStringLiteral("s3cret"));
        e.findChild<QRadioButton*>(QStringLiteral("rbSplitArch"))->setChecked(true);
        e.findChild<QSpinBox*>(QStringLiteral("spnTomSizeCustomArch"))->setValue(1);
        next();
        e.findChild<QPushButton*>(QStringLiteral("btnAddStorage"))->menu()->actions().at(0)->trigger();
        next();
        e.findChild<QPushButton*>(QStringLiteral("btnSchedule"))->click();
        next();
        e.findChild<QComboBox*>(QStringLiteral("cbScreenNotifyType"))->setCurrentIndex(1); // always on screen
        next();
        made = e.savedId();
        return made;
    });
    window->createTask(false);
    driveTable().set({});
    EXPECT_TRUE(chooser.done());
    EXPECT_EQ(photosTick, Qt::PartiallyChecked);
    ASSERT_GT(made, 0);
    const TSourceList sources =
        ReadSourceData(value(QStringLiteral("SELECT SourceData FROM Tasks WHERE id=?"), {made}).toString());
    ASSERT_EQ(sources.items.size(), 2);
    EXPECT_EQ(sources.items[0].fullpath, files.file(QStringLiteral("docs")));
    EXPECT_EQ(sources.items[1].fullpath, files.file(QStringLiteral("photos/keep")));
    EXPECT_NE(findNode(window->nodes(), made), nullptr);
    // The new task is the selected one: Run works at once.
    EXPECT_EQ(window->selectedId(), made);
    EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("actRun"))->isEnabled());
    EXPECT_EQ(value(QStringLiteral("SELECT DoArchive FROM Tasks WHERE id=?"), {made}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT ZIPSplit FROM Tasks WHERE id=?"), {made}).toInt(), 1);
    EXPECT_EQ(value(QStringLiteral("SELECT ZIPVolumeSize FROM Tasks WHERE id=?"), {made}).toInt(), 1);
    const QString stored =
        value(QStringLiteral("SELECT ZIPpassword FROM Tasks WHERE id=?"), {made}).toString();
    EXPECT_NE(stored, QStringLiteral("s3cret")); // kept scrambled
    EXPECT_EQ(unscramblePassword(stored), QStringLiteral("s3cret"));

    window->requestRun(made, false);
    ASSERT_TRUE(waitFor([&] {
        return !window->scheduler()->isRunInProgress() &&
               value(QStringLiteral("SELECT COUNT(*) FROM Backups WHERE task_id=?"), {made}).toInt() == 1;
    }));
    EXPECT_EQ(value(QStringLiteral("SELECT isArchive FROM Backups WHERE task_id=?"), {made}).toInt(), 1);
    // The run asked for its on-screen notification: the window shows it with the task's name.
    ASSERT_TRUE(waitFor([&] { return window->notificationForm()->isVisible(); }));
    ASSERT_EQ(window->notificationForm()->pages()->count(), 1);
    EXPECT_TRUE(window->notificationForm()->pages()->tabText(0).contains(u"Archive"));
    test::saveScreenshot(window->notificationForm(), QStringLiteral("main-notification-after-run"));
    EXPECT_GE(value(QStringLiteral("SELECT VolumeCount FROM Backups WHERE task_id=?"), {made}).toInt(), 3);
    const TMassStoragePaths where = ParseStoragePaths(
        value(QStringLiteral("SELECT StoragePaths FROM Backups WHERE task_id=?"), {made}).toString(), false);
    ASSERT_EQ(where.size(), 1);
    QProcess sevenZip;
    sevenZip.start(QStringLiteral("7z"),
                   {QStringLiteral("t"), QStringLiteral("-ps3cret"), where[0].fullpath});
    ASSERT_TRUE(sevenZip.waitForFinished(60000));
    EXPECT_EQ(sevenZip.exitCode(), 0) << sevenZip.readAllStandardOutput().toStdString();
    // What the partly ticked folder gave: "keep" and nothing of its sibling.
    sevenZip.start(QStringLiteral("7z"), {QStringLiteral("l"), QStringLiteral("-ba"),
                                          QStringLiteral("-ps3cret"), where[0].fullpath});
    ASSERT_TRUE(sevenZip.waitForFinished(60000));
    const QString listing = QString::fromLocal8Bit(sevenZip.readAllStandardOutput());
    EXPECT_TRUE(listing.contains(u"p.jpg")) << listing.toStdString();
    EXPECT_TRUE(listing.contains(u"noise.bin")) << listing.toStdString();
    EXPECT_FALSE(listing.contains(u"q.jpg")) << listing.toStdString();
}

// The start password dialog stores the password scrambled with its question, or clears all three.
TEST_F(MainWindowTreeTest, PasswordDialogChecksItsFieldsBeforeStoring)
{
    struct Case {
        const char* name;
        bool on;
        const char *password, *repeat;
        bool question;
        const char *q, *a;
        bool accepted;
        const char *storedQ, *storedA;
    };
    const Case cases[] = {
        {"switched off clears everything", false, "", "", false, "", "", true, "", ""},
        {"no password", true, "", "", false, "", "", false, "old q", "old a"},
        {"repetition differs", true, "secret", "Secret", false, "", "", false, "old q", "old a"},
        {"question without answer", true, "secret", "secret", true, "Pet?", "", false, "old q", "old a"},
        {"password alone", true, "secret", "secret", false, "", "", true, "", ""},
        {"with question", true, "secret", "secret", true, "  Pet? ", " Rex ", true, "Pet?", " Rex "},
    };
    Settings settings(db());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.write(QStringLiteral("p"), scramblePassword(QStringLiteral("old")));
        settings.write(QStringLiteral("q"), QStringLiteral("old q"));
        settings.write(QStringLiteral("a"), QStringLiteral("old a"));
        PasswordForm form(settings);
        form.show();
        form.findChild<QCheckBox*>(QStringLiteral("chkPassword"))->setChecked(c.on);
        form.findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(QString::fromUtf8(c.password));
        form.findChild<QLineEdit*>(QStringLiteral("edRepeat"))->setText(QString::fromUtf8(c.repeat));
        form.findChild<QCheckBox*>(QStringLiteral("chkQuestion"))->setChecked(c.question);
        form.findChild<QLineEdit*>(QStringLiteral("edQuestion"))->setText(QString::fromUtf8(c.q));
        form.findChild<QLineEdit*>(QStringLiteral("edAnswer"))->setText(QString::fromUtf8(c.a));
        form.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
        EXPECT_EQ(form.result() == QDialog::Accepted, c.accepted);
        const QString expectedPassword = !c.accepted ? QStringLiteral("old") : QString::fromUtf8(c.password);
        EXPECT_EQ(unscramblePassword(settings.read(QStringLiteral("p"))), expectedPassword);
        EXPECT_EQ(settings.read(QStringLiteral("q")), QString::fromUtf8(c.storedQ));
        EXPECT_EQ(settings.read(QStringLiteral("a")), QString::fromUtf8(c.storedA));
    }
}

// Column widths, the chosen page and the window's size come back at the next start.
TEST_F(MainWindowTreeTest, LayoutIsRememberedBetweenStarts)
{
    start();
    window->resize(1000, 650);
    window->taskTree()->setColumnWidth(StorageColumn, 333);
    window->selectTask(projects);
    window->pages()->setCurrentPage(TaskPages::LogTab);
    window->pages()->logPage()->list()->setColumnWidth(0, 222);
    window.reset(); // the clean-up stores the layout
    namedBlocks::removeAll();
    db().connect();
    start();
    EXPECT_EQ(window->size(), QSize(1000, 650));
    EXPECT_EQ(window->taskTree()->columnWidth(StorageColumn), 333);
    EXPECT_EQ(window->pages()->logPage()->list()->columnWidth(0), 222);
    window->selectTask(projects);
    EXPECT_EQ(window->pages()->currentPage(), int(TaskPages::LogTab));
}

TEST_F(MainWindowTreeTest, ClosingFollowsTheRememberedAction)
{
    qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
    struct Case {
        const char* name;
        QString remembered;
        int choice; // button of the exit question, -1: not asked
        bool remember;
        bool closed;
        QString stored;
    };
    const Case cases[] = {
        {"2 hides the window", QStringLiteral("2"), -1, false, false, QStringLiteral("2")},
        {"1 exits", QStringLiteral("1"), -1, false, true, QStringLiteral("1")},
        {"0 asks; minimizing remembered", QStringLiteral("0"), 1, true, false, QStringLiteral("2")},
        {"0 asks; exit remembered", QStringLiteral("0"), 0, true, true, QStringLiteral("1")},
        {"0 asks; cancelled", QStringLiteral("0"), 2, true, false, QStringLiteral("0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!db().isConnected()) // the previous window's clean-up closed it
            db().connect();
        Settings(db()).write(QStringLiteral("RememberedActionOnClose"), c.remembered);
        start();
        bool asked = false;
        const test::ModalAnswer<RequestForm> user([&](RequestForm& form) {
            asked = true;
            if (c.remember)
                form.findChild<QCheckBox*>()->setChecked(true);
            form.findChild<QPushButton*>(QStringLiteral("btnChoice%1").arg(c.choice))->click();
        });
        window->close();
        QApplication::processEvents();
        EXPECT_EQ(asked, c.choice >= 0);
        EXPECT_EQ(window->cleanedUp(), c.closed);
        if (!c.closed && c.choice != 2) { // to the notification area, or the task bar without one
            EXPECT_TRUE(!window->isVisible() || window->isMinimized());
        } else if (!c.closed) {
            EXPECT_TRUE(window->isVisible());
        }
        if (!db().isConnected())
            db().connect();
        EXPECT_EQ(Settings(db()).read(QStringLiteral("RememberedActionOnClose")), c.stored);
        window.reset();
        namedBlocks::removeAll();
    }
}

} // namespace
} // namespace tb::ui
