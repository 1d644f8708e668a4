// Times backups placed on an FTP storage as a run places them, against a server on loopback:
//   ftpbench copy TREE PORT HOME NAME     scan of TREE and its plain copy to "/ours/NAME"
//   ftpbench archive ZIP PORT HOME        the archive ZIP with its volumes to "/ours"
//   ftpbench make-archive DATA ZIP MB     (set-up) a stored archive of DATA in volumes of MB
// HOME is the server's folder on this machine: an earlier upload is removed from it first (not
// timed). The server's user and password are "bench". Prints seconds and the bytes sent.
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/scan/Scanner.h"
#include "storage/transfer/BackupTransfer.h"
#include "storage/transfer/FileCopy.h"
#include "storage/zip/ZipWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

tb::TransferChannel quietChannel()
{
    tb::TransferChannel channel;
    channel.log = [](const QString& line) {
        if (line.contains(QStringLiteral("Error: ")) || line.contains(QStringLiteral("Warning: ")))
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    };
    channel.status = [](int, const QString&) {};
    return channel;
}

tb::TStoragePath ftpStorage(const QString& port, const QString& path)
{
    tb::FTPSettings s;
    s.address = QStringLiteral("127.0.0.1");
    s.port = port;
    s.login = QStringLiteral("bench");
    s.password = QStringLiteral("bench");
    s.isPassiveMode = true;
    s.timeout = 30;
    s.tryCount = 1;
    tb::TStoragePath storage;
    storage.fullpath = path;
    storage.TypePath = tb::FtpStorage;
    storage.accessParam = tb::BuildFTPSettings(s);
    return storage;
}

int usage(const char* program)
{
    std::fprintf(stderr, "usage: %s copy TREE PORT HOME NAME | archive ZIP PORT HOME | make-archive DATA ZIP MB\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 4 && args[0] == u"make-archive") {
        tb::ZipWriterSettings s;
        s.archivePath = args[2];
        s.sources = {args[1]};
        s.level = 0;
        s.volumeSize = args[3].toULongLong() * 1048576u;
        tb::ZipWriter().build(s);
        return 0;
    }
    const bool copy = args.size() == 5 && args[0] == u"copy";
    const bool archive = args.size() == 4 && args[0] == u"archive";
    if (!copy && !archive)
        return usage(argv[0]);
    const QString home = args[3];
    tb::filecopy::removeTree(home + QStringLiteral("/ours"));

    QElapsedTimer timer;
    timer.start();
    tb::BackupJob job;
    job.storages << ftpStorage(args[2], QStringLiteral("/ours"));
    tb::ScanResult scan;
    tb::TransferOutcome outcome = tb::TransferOutcome::Failed;
    qint64 bytes = 0;
    if (copy) {
        tb::TSourceData item;
        item.fullpath = args[1];
        item.objectType = 1;
        item.masks = QStringLiteral("*.*");
        tb::ScanRequest request;
        request.sourceList = tb::PackSourceData(tb::LocalSources, QString(), {item});
        scan = tb::scanLocal(request);
        job.backupName = args[4];
        job.files = &scan.files;
        job.totalDataSize = scan.totalBytes;
        tb::TBackupTransfer transfer(quietChannel(), job);
        outcome = transfer.run();
        bytes = transfer.dataSize();
    } else {
        job.backupName = QStringLiteral("bench");
        tb::TBackupTransfer transfer(quietChannel(), job);
        outcome = transfer.placeArchive(args[1]);
        bytes = transfer.archiveSize();
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("seconds=%.4f bytes=%lld\n", seconds, static_cast<long long>(bytes));
    return outcome == tb::TransferOutcome::Done ? 0 : 1;
}
