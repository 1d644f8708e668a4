// The program's start up to a filled main window, for the benchmarks:
//   tb_uibench prepare <home> <groups> <tasks per group> <log rows>
//       makes the data folder of a user whose home is <home>: the template database with that
//       many groups, tasks and runs (each task with sources, three storages and backups);
//   tb_uibench start <home>
//       starts as the program does, shows the main window with its tree, loads the pages of the
//       first task, and prints the time from the start of the process ("seconds=").
#include "base/AppInfo.h"
#include "codec/Compress.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "ui/MainWindow.h"
#include "ui/TaskTree.h"
#include "ui/startup/Startup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Points the three XDG folders at subfolders of home named after each variable (for example
// <home>/XDG_DATA_HOME), turns dialogs off and sets the program folder from the build-time
// TB_PROGRAM_DIR. It has to run before dataFolder() or programFolder() is used, which is why both
// prepare and start call it first.
void useHome(const QString& home)
{
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home + u'/' + QLatin1String(name)).toUtf8());
    qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
    tb::setProgramFolder(QStringLiteral(TB_PROGRAM_DIR "/"));
}

// A startup UI with no windows: messages go to stderr, the wait panel does nothing, and the
// start-password question is always answered yes.
struct Quiet : tb::StartupUi {
    void showMessage(const QString&, const QString& text, tb::MessageIcon) override
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    void showWaitPanel(const QString&) override {}
    void hideWaitPanel() override {}
    bool askStartPassword() override { return true; }
};

// Builds the data folder from nothing by copying the template database model.spp and then filling
// it inside one transaction. It returns 1 only when that copy fails.
int prepare(const QString& home, int groups, int perGroup, int logRows)
{
    QDir(home).removeRecursively();
    useHome(home);
    QDir().mkpath(tb::dataFolder());
    const QString path = tb::dataFolder() + QLatin1String(tb::databaseFileName);
    if (!QFile::copy(tb::programFolder() + QStringLiteral("model.spp"), path))
        return 1;
    // The copied file is given read and write for its owner, so the inserts below can write to it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    tb::Database db(path, QStringLiteral("prepare"));
    db.connect();
    tb::RunSQL(db, QStringLiteral("BEGIN"));
    tb::RunSQL(db, QStringLiteral("INSERT INTO INI (name, value) VALUES ('ShowToolTip', '0')"));
    tb::RunSQL(db, QStringLiteral("INSERT INTO INI (name, value) VALUES ('DuplicateSettingsFolder', '')"));
    QVector<int> tasks;
    QSqlQuery q;
    // Each group is a Tasks row with TaskType 0 under parent -1, and its tasks point to it through
    // parent_id.
    for (int g = 0; g < groups; ++g) {
        tb::RunSQL(db,
                   QStringLiteral("INSERT INTO Tasks (parent_id, sort, name, TaskType, IsScheduled) VALUES (-1, ?, ?, 0, 0)"),
                   &q, {g + 1, QStringLiteral("Group %1").arg(g + 1)});
        const int group = q.lastInsertId().toInt();
        for (int t = 0; t < perGroup; ++t) {
            tb::TMassSourceData sources;
            // Source and storage paths depend only on the task's index within its group, so groups
            // repeat them. With t=0 and s=1, for example, the source is /home/user/data0/folder1/.
            for (int s = 0; s < 5; ++s) {
                tb::TSourceData source;
                source.fullpath = QStringLiteral("/home/user/data%1/folder%2/").arg(t).arg(s);
                source.masks = QStringLiteral("*.*");
                sources << source;
            }
            tb::TMassStoragePaths storages;
            for (int s = 0; s < 3; ++s)
                storages << tb::TStoragePath{QStringLiteral("/mnt/backup%1/task%2").arg(s).arg(t), tb::LocalStorage, {}, s};
            // Each task is a scheduled BackupType 2 task with a daily schedule text, and it keeps
            // counts of 4 and 16.
            tb::RunSQL(db,
                       QStringLiteral("INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType, IsScheduled, "
                                      "RaspisCode, RaspisString, SourceData, StoragePaths, TemplateNaming, "
                                      "BackupsCountFull, BackupsCountSmall) VALUES (?, ?, ?, 1, 2, 1, ?, ?, ?, ?, ?, 4, 16)"),
                       &q,
                       {group, t + 1, QStringLiteral("Task %1.%2").arg(g + 1).arg(t + 1),
                        QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=21:00)"),
                        QStringLiteral("Daily at 21:00"), tb::PackSourceData(tb::LocalSources, {}, sources),
                        tb::PackStoragePathsText(storages), QStringLiteral("Task_[DD].[MM].[YYYY]")});
            // The task ids are collected so that log rows can be spread over them below.
            tasks << q.lastInsertId().toInt();
        }
    }
    // Runs spread over the tasks, each with its log; every fifth run made a backup.
    const QString logLine = QStringLiteral("13.12.2026  21:00:%1  Copying \"/home/user/data/folder/file%2.txt\"\r\n");
    const QDateTime first(QDate(2026, 1, 1), QTime(21, 0));
    for (int i = 0; i < logRows; ++i) {
        const int task = tasks[i % tasks.size()];
        QString text;
        for (int l = 0; l < 20; ++l)
            text += logLine.arg(l, 2, 10, QLatin1Char('0')).arg(i * 20 + l);
        const QString start = first.addSecs(qint64(i) * 600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        tb::RunSQL(db,
                   QStringLiteral("INSERT INTO Log (task_id, task_start, log, status, ThisBackupType) VALUES (?, ?, ?, 1, 2)"),
                   &q, {task, start, tb::Compress(text)});
        // Only rows 0, 5, 10 and so on get a Backups row; the others keep backup_id unset.
        if (i % 5 != 0)
            continue;
        // The Log id is taken here because the Backups insert below reuses q.
        const int logId = q.lastInsertId().toInt();
        tb::TMassStoragePaths places{tb::TStoragePath{QStringLiteral("/mnt/backup0/task/Task_%1.zip").arg(i), tb::LocalStorage, {}, 0}};
        tb::RunSQL(db,
                   QStringLiteral("INSERT INTO Backups (task_id, log_id, dtCreate, ThisBackupType, isArchive, VolumeCount, "
                                  "ArchiveSize, DataSize, FilesCount, FailedCount, StoragePaths) "
                                  "VALUES (?, ?, ?, 2, 1, 1, '1048576', '4194304', 1200, 0, ?)"),
                   &q, {task, logId, start, tb::PackStoragePathsText(places)});
        // At this point q.lastInsertId() is the new Backups id, which links the log row to its
        // backup.
        tb::RunSQL(db, QStringLiteral("UPDATE Log SET backup_id=? WHERE id=?"), nullptr, {q.lastInsertId(), logId});
    }
    tb::RunSQL(db, QStringLiteral("COMMIT"));
    return 0;
}

// Performs the program's start under the prepared home: it creates the data module with the quiet
// UI, starts and shows the main window, then selects the first node that is not a group so its
// pages load. It returns 1 when either creation step fails.
int start(const QElapsedTimer& sinceStart, const QString& home)
{
    useHome(home);
    tb::DataModule dm;
    Quiet quiet;
    if (!dm.create(quiet))
        return 1;
    tb::ui::MainWindow window(dm);
    if (!window.startUp(tb::StartFlags{}))
        return 1;
    window.showInitially();
    for (const tb::ui::TaskNode& node : window.nodes()) {
        if (!node.isGroup()) {
            window.selectTask(node.id);
            break;
        }
    }
    // Events are processed in 5 ms slices until the window has a native handle that is exposed, so
    // the time measured includes the first paint.
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // One more pass handles the events queued by the exposure, such as the selected task's pages.
    QApplication::processEvents();
    // The printed count includes group nodes as well as tasks.
    std::printf("tasks=%d seconds=%.4f\n", int(window.nodes().size()), sinceStart.nsecsElapsed() / 1e9);
    // stdout is flushed explicitly because _exit does not flush stdio buffers.
    std::fflush(stdout);
    // The clean-up at exit is not part of the start.
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    // The timer starts before QApplication so that building the application is counted in the
    // start time.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 6 && args[1] == u"prepare")
        return prepare(args[2], args[3].toInt(), args[4].toInt(), args[5].toInt());
    if (args.size() >= 3 && args[1] == u"start")
        return start(sinceStart, args[2]);
    std::fprintf(stderr, "usage: tb_uibench prepare <home> <groups> <tasks per group> <log rows> | start <home>\n");
    return 2;
}
