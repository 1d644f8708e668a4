// Whole runs of one task for the benchmarks:
//   tb_runbench prepare <work> <sources>  makes <work>/bench.tid with a differential folder-copy
//                                         task into <work>/storage and runs it once (a full backup);
//   tb_runbench prepare-sync <work> <sources> <target>
//                                         the same with a task that keeps <target> equal to
//                                         <sources> (a synchronisation, empty folders kept);
//   tb_runbench run <work>                runs the task again and prints its time.
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/BSThread.h"
#include "engine/RunQueue.h"
#include "engine/StatusChannel.h"
#include "engine/steps/TaskSteps.h"
#include "store/Database.h"
#include "store/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <cstdio>

namespace {

// Runs task 1 of <work>/bench.tid once on a thread and waits for it to finish, then reads the
// status of the newest Log row through a fresh connection named "check". It returns 0 only when
// that status is 1, and 1 when the status differs or when no Log row exists.
int runOnce(const QString& work)
{
    tb::createSharedBlocks();
    tb::TBSThread thread(tb::makeRunSteps(), work + QStringLiteral("/bench.tid"));
    thread.setTaskId(1);
    thread.setTempFolder(work + QStringLiteral("/temp"));
    thread.setStartInfo(tb::taskStartInfo(tb::startTypeByHand, false, QStringLiteral("bench")));
    thread.start();
    thread.wait();
    // This connection is opened only after wait() returns, so the status it reads is the one the
    // finished run left.
    tb::Database db(work + QStringLiteral("/bench.tid"), QStringLiteral("check"));
    db.connect();
    QSqlQuery q;
    tb::RunSQL(db, QStringLiteral("SELECT status FROM Log ORDER BY id DESC LIMIT 1"), &q);
    return q.next() && q.value(0).toInt() == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // prepare-sync needs a fifth argument, the target in args[4]; plain prepare needs only the
    // work folder and the sources.
    const bool sync = args.size() >= 5 && args[1] == u"prepare-sync";
    if (sync || (args.size() >= 4 && args[1] == u"prepare")) {
        const QString work = args[2];
        // The work folder, and for a sync also its target, are wiped so that the run made by
        // prepare starts from nothing.
        QDir(work).removeRecursively();
        if (sync)
            QDir(args[4]).removeRecursively();
        // The temp folder must exist because runOnce hands it to the thread.
        QDir().mkpath(work + QStringLiteral("/temp"));
        tb::Database db(work + QStringLiteral("/bench.tid"), QStringLiteral("prepare"));
        db.connect();
        for (const QString& sql : tb::schema::createStatements())
            tb::RunSQL(db, sql);
        tb::TSourceData s;
        s.fullpath = args[3];
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        tb::TStoragePath storage;
        storage.fullpath = sync ? args[4] : work + QStringLiteral("/storage");
        // The bound values follow the question marks: BackupType is 4 for a sync and 2 otherwise,
        // then the packed source and storage, then the sync flag as isEmptyFoldersEnabled.
        tb::RunSQL(db,
                   QStringLiteral("INSERT INTO Tasks (id, parent_id, sort, name, TaskType, BackupType, DoArchive, "
                                  "SourceData, StoragePaths, TemplateNaming, QuotaSmall, isEmptyFoldersEnabled) "
                                  "VALUES (1, -1, 1, 'bench', 1, ?, 0, ?, ?, '[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]', 1000, ?)"),
                   nullptr, {sync ? 4 : 2, tb::PackSourceData(tb::LocalSources, QString(), {s}),
                             tb::PackStoragePathsText({storage}), sync});
        // The prepare connection is closed before the run, which opens the same file through its
        // own connections.
        db.disconnect();
        return runOnce(work);
    }
    if (args.size() >= 3 && args[1] == u"run") {
        // The timed span covers all of runOnce, including createSharedBlocks and the final status
        // query.
        QElapsedTimer timer;
        timer.start();
        const int rc = runOnce(args[2]);
        std::printf("seconds=%.4f\n", timer.nsecsElapsed() / 1e9);
        return rc;
    }
    std::fprintf(stderr,
                 "usage: tb_runbench prepare <work> <sources> | prepare-sync <work> <sources> <target> | run <work>\n");
    return 2;
}
