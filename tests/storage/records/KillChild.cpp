// Deletes one backup and dies by SIGKILL on the way: after the `kill-at`-th progress report, or
// whenever the parent kills it. Arguments: database, backup id, location, kill-at (0: never).
#include "storage/records/DeleteBackup.h"
#include "store/Database.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 64;
    tb::Database db(args[1], QStringLiteral("kill-child"));
    db.connect();
    const int killAt = args[4].toInt();
    int reports = 0;
    tb::TDeleteBackupClass deleter(db);
    tb::TDeleteBackupClass::Options options;
    options.progress = [&](int) {
        if (killAt > 0 && ++reports == killAt)
            std::raise(SIGKILL);
    };
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return int(deleter.deleteBackup(args[2].toInt(), args[3], options));
}
