// Opening the backup browser on a large backup, for the benchmarks:
//   tb_browsebench prepare <db> <entries>
//       makes a task database with one backup whose file list holds <entries> files in folders of
//       a thousand, below one top folder;
//   tb_browsebench browse <db>
//       opens the browser on it and waits until its top folder is listed;
//   tb_browsebench decode <db>
//       only reads that backup's file list from its row and decodes it.
// Both timed ways print "seconds=" (from the start of the work) and "memory=" (the process's peak
// resident size above what it held before the work, in bytes).
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "storage/records/BackupRecord.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "ui/browser/BackupListModel.h"
#include "ui/browser/BackupViewForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSqlQuery>

#include <cstdio>
#include <unistd.h>

namespace {

// Peak and current resident sizes of the process in bytes (VmHWM, VmRSS).
qint64 statusValue(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Peak resident size counts from here on: the kernel's high-water mark is reset to the current size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

int prepare(const QString& path, int entries)
{
    QFile::remove(path);
    tb::Database db(path, QStringLiteral("prepare"));
    db.connect();
    for (const QString& sql : tb::schema::createStatements())
        tb::RunSQL(db, sql);
    tb::TMassSourceFile records;
    records.reserve(entries);
    const tb::TDateTime modified = tb::toDayNumber(QDateTime(QDate(2026, 11, 30), QTime(18, 30)));
    for (int i = 0; i < entries; ++i) {
        tb::TSourceFile r;
        r.size = 1000 + i % 70000;
        r.modified = modified + i / 86400.0;
        r.stored = true;
        const QString folder = QStringLiteral("projects/p%1/d%2/")
                                   .arg(i / 100000, 2, 10, QChar(u'0'))
                                   .arg(i / 1000 % 100, 2, 10, QChar(u'0'));
        const QString name = QStringLiteral("file%1.dat").arg(i % 1000, 3, 10, QChar(u'0'));
        const QString source = QStringLiteral("/home/user/") + folder + name;
        const QString relative = QString(folder).replace(u'/', u'|') + name;
        r.setPaths(source, relative, records.isEmpty() ? nullptr : &records.back());
        records << r;
    }
    tb::BackupFacts facts;
    facts.taskId = 1;
    facts.created = QDateTime::currentDateTime();
    facts.sourceData = tb::PackSourceData(tb::LocalSources, {}, {});
    facts.filesCount = entries;
    tb::TStoragePath storage;
    storage.fullpath = QStringLiteral("/mnt/backups/projects");
    tb::insertBackupRow(db, facts, records, tb::filesOkBackupPath(storage, false),
                        tb::PackStoragePathsText({storage}));
    return 0;
}

int browse(const QString& path)
{
    resetPeak();
    const qint64 before = statusValue("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    tb::ui::BrowserEnvironment env;
    env.databasePath = path;
    tb::ui::BackupViewForm form(env, 1, QStringLiteral("/mnt/backups/projects"));
    QEventLoop waiting;
    QObject::connect(&form, &tb::ui::BackupViewForm::loaded, &waiting, &QEventLoop::quit);
    form.show();
    waiting.exec();
    if (!form.isLoaded())
        return 1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("rows=%d entries=%lld memory=%lld seconds=%.4f\n", form.model()->rowCount(),
                static_cast<long long>(form.backup()->records.size()),
                static_cast<long long>(statusValue("VmHWM:") - before), seconds);
    std::fflush(stdout);
    _exit(0); // the clean-up at exit is not part of opening
}

int decode(const QString& path)
{
    resetPeak();
    const qint64 before = statusValue("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    tb::Database db(path, QStringLiteral("decode"));
    db.connect();
    QSqlQuery q;
    tb::RunSQL(db, QStringLiteral("SELECT FilesOK FROM Backups WHERE id=?"), &q, {1});
    q.next();
    const tb::TMassSourceFile records = tb::ParseFilesOKUtf8(tb::DecompressBytes(q.value(0).toByteArray()));
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("entries=%lld memory=%lld seconds=%.4f\n", static_cast<long long>(records.size()),
                static_cast<long long>(statusValue("VmHWM:") - before), seconds);
    std::fflush(stdout);
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"prepare")
        return prepare(args[2], args[3].toInt());
    if (args.size() == 3 && args[1] == u"browse")
        return browse(args[2]);
    if (args.size() == 3 && args[1] == u"decode")
        return decode(args[2]);
    std::fprintf(stderr, "usage: tb_browsebench prepare <db> <entries> | browse <db> | decode <db>\n");
    return 2;
}
