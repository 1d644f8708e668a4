// The restore of a whole archive backup, for the benchmarks:
//   tb_restorebench prepare <base> <work>
//       archives the folder <base>/tree (names "tree/...", level 6, as a task stores them) into
//       <work>/backup.zip and records it with its file list in <work>/backup.tid;
//   tb_restorebench prepare-plain <base> <work>
//       records the folder <work>/backup (a copy of <base>/tree as "backup/tree") as a plain-copy
//       backup with its file list in <work>/backup.tid;
//   tb_restorebench restore <work> <target>
//       reads the backup as the browser does, ticks everything and restores it into <target> with
//       the browser's restore code; prints the restore's time ("seconds=").
#include "codec/DayNumber.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "storage/records/BackupRecord.h"
#include "storage/restore/Restore.h"
#include "storage/zip/ZipWriter.h"
#include "store/Database.h"
#include "store/Schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// Writes <work>/backup.tid: the backup stored at `location` with the file list of <base>/tree.
void recordBackup(const QString& base, const QString& work, const QString& location, bool archive)
{
    // The file list names every entry as the run would: the relative path with "|".
    tb::TMassSourceFile records;
    QDirIterator it(base + QStringLiteral("/tree"),
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isDir() && !QDir(path).isEmpty())
            continue;
        tb::TSourceFile r;
        r.isFile = !info.isDir();
        r.size = r.isFile ? info.size() : 0;
        r.modified = tb::toDayNumber(info.lastModified());
        r.stored = true;
        QString relative = path.mid(base.size() + 1).replace(u'/', u'|');
        r.setPaths(r.isFile ? path : path + u'/', r.isFile ? relative : relative + u'|');
        records << r;
    }

    tb::Database db(work + QStringLiteral("/backup.tid"), QStringLiteral("prepare"));
    db.connect();
    for (const QString& sql : tb::schema::createStatements())
        tb::RunSQL(db, sql);
    tb::BackupFacts facts;
    facts.taskId = 1;
    facts.isArchive = archive;
    facts.volumeCount = archive ? 1 : 0;
    facts.archiveSize = archive ? QFileInfo(location).size() : 0;
    facts.created = QDateTime::currentDateTime();
    facts.sourceData = tb::PackSourceData(tb::LocalSources, {}, {});
    for (const tb::TSourceFile& r : std::as_const(records))
        if (r.isFile) {
            ++facts.filesCount;
            facts.dataSize += r.size;
        }
    tb::TStoragePath storage;
    storage.fullpath = location;
    tb::insertBackupRow(db, facts, records, {}, tb::PackStoragePathsText({storage}));
    std::printf("files=%d\n", facts.filesCount);
}

int prepare(const QString& base, const QString& work)
{
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    const QString archive = work + QStringLiteral("/backup.zip");
    tb::ZipWriterSettings ws;
    ws.archivePath = archive;
    ws.sources = {base + QStringLiteral("/tree")};
    ws.relativePaths = true;
    ws.rootFolder = base;
    ws.level = 6;
    tb::ZipWriter writer;
    const tb::ZipBuildResult built = writer.build(ws);
    std::printf("entries=%d\n", built.entries);
    recordBackup(base, work, archive, true);
    return 0;
}

int preparePlain(const QString& base, const QString& work)
{
    const QString location = work + QStringLiteral("/backup");
    if (!QFileInfo::exists(location + QStringLiteral("/tree"))) {
        std::fprintf(stderr, "copy %s/tree to %s/tree first\n", qPrintable(base), qPrintable(location));
        return 1;
    }
    QFile::remove(work + QStringLiteral("/backup.tid"));
    recordBackup(base, work, location, false);
    return 0;
}

int restore(const QString& work, const QString& target)
{
    tb::Database db(work + QStringLiteral("/backup.tid"), QStringLiteral("restore"));
    db.connect();
    tb::RestoreRequest request;
    const QString archive = work + QStringLiteral("/backup.zip");
    request.backup =
        tb::loadBackup(db, 1, QFileInfo::exists(archive) ? archive : work + QStringLiteral("/backup"));
    request.backup->tree.collect(tb::BackupTree::top, request.records);
    request.target = tb::RestoreTarget::ChosenFolder;
    request.folder = target;
    request.tempFolder = work + QStringLiteral("/temp");
    tb::TransferChannel channel;
    qint64 lines = 0;
    channel.log = [&lines](const QString&) { ++lines; };
    QElapsedTimer timer;
    timer.start();
    tb::RestoreJob job(request, channel);
    const tb::RestoreResult result = job.run();
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("restored=%lld errors=%lld lines=%lld seconds=%.4f\n",
                static_cast<long long>(result.restored), static_cast<long long>(result.errors),
                static_cast<long long>(lines), seconds);
    return result.errors == 0 && result.outcome == tb::RestoreResult::Outcome::Done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"prepare")
        return prepare(args[2], args[3]);
    if (args.size() == 4 && args[1] == u"prepare-plain")
        return preparePlain(args[2], args[3]);
    if (args.size() == 4 && args[1] == u"restore")
        return restore(args[2], args[3]);
    std::fprintf(stderr,
                 "usage: tb_restorebench prepare|prepare-plain <base> <work> | restore <work> <target>\n");
    return 2;
}
