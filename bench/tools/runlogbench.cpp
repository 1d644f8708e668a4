// Benchmark driver: one run that writes many run-log lines, with the Log row saved as the run goes
// on ("save") or only at its end ("nosave"). Prints "seconds=<x>" for the run alone.
//   tb_runlogbench save|nosave LINES
#include "engine/BSThread.h"
#include "engine/StatusChannel.h"
#include "store/Database.h"
#include "store/Schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || (args[1] != u"save" && args[1] != u"nosave")) {
        std::fprintf(stderr, "usage: tb_runlogbench save|nosave LINES\n");
        return 2;
    }
    // A LINES value that is not a number gives 0, so the run then writes no lines.
    const int lines = args[2].toInt();
    // The database lives in a temporary folder, which is removed when dir goes out of scope at
    // exit.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TarvelBackup.tid"));
    int taskId = 0;
    {
        tb::Database db(path, QStringLiteral("setup"));
        db.connect();
        for (const QString& sql : tb::schema::createStatements())
            tb::RunSQL(db, sql);
        QSqlQuery q;
        tb::RunSQL(db,
                   QStringLiteral("INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType, SourceData) "
                                  "VALUES (-1, 1, 'Документы', 1, 1, 'SourceData_Type=1')"),
                   &q);
        // The new task's id is read back from the insert and handed to the thread.
        taskId = q.lastInsertId().toInt();
    }
    tb::createSharedBlocks();

    tb::RunSteps steps;
    // The chosen type is set to 1 and the run goes on to the scan step.
    steps.chooseType = [](tb::TBSThread& run) {
        run.state().thisType = 1;
        return tb::StepResult::Done;
    };
    // A scan that cannot read most of its files.
    steps.scan = [lines](tb::TBSThread& run) {
        for (int i = 0; i < lines; ++i)
            run.AddTimedLog(QStringLiteral("Warning: Файл \"/home/user/Документы/архив/file_") + QString::number(i) +
                            QStringLiteral(".txt\" пропущен: Permission denied"));
        // After its log lines the scan reports nothing to back up, which is expected to leave task
        // status "3", as checked below.
        return tb::StepResult::NothingToBackUp;
    };
    tb::TBSThread thread(steps, path);
    thread.setTaskId(taskId);
    thread.setStartInfo(QStringLiteral("[StartType=4#NeedCreateFull=0]bench"));
    thread.setLogSaving(args[1] == u"save");
    QElapsedTimer timer;
    timer.start();
    thread.start();
    thread.wait();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Any other status counts as a failed benchmark, and no time is printed.
    if (tb::readStatusLine(tb::statusLine::TaskStatus) != u"3") {
        std::fprintf(stderr, "unexpected run result\n");
        return 1;
    }
    std::printf("seconds=%.4f\n", seconds);
    return 0;
}
