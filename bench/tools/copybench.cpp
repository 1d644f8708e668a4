// Times one full plain-copy backup of a folder into a storage: the scan of the folder and the copy
// of every entry as a run makes it (work folder, flush, rename). Removes an earlier copy first
// (not timed). Prints seconds and the bytes copied; with --phases also the seconds of the scan and
// of the copy (with its flush) apart.
#include "codec/SourceData.h"
#include "engine/scan/Scanner.h"
#include "storage/transfer/BackupTransfer.h"
#include "storage/transfer/FileCopy.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool phases = argc == 5 && QByteArray(argv[4]) == "--phases";
    if (argc != 4 && !phases) {
        std::fprintf(stderr, "usage: %s <source folder> <storage folder> <backup name> [--phases]\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString storage = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    tb::filecopy::removeTree(storage + u'/' + name);
    tb::filecopy::makeFolders(storage);
    tb::filecopy::syncFileSystem(storage); // the removal is not part of what is timed

    QElapsedTimer timer;
    timer.start();
    tb::TSourceData item;
    item.fullpath = source;
    item.objectType = 1;
    item.masks = QStringLiteral("*.*");
    tb::ScanRequest request;
    request.sourceList = tb::PackSourceData(tb::LocalSources, QString(), {item});
    request.emptyFolders = true;
    request.threadMode = true;
    request.status = [](int, const QString&) {};
    tb::ScanResult scan = tb::scanLocal(request);
    const double scanSeconds = double(timer.nsecsElapsed()) / 1e9;

    tb::TransferChannel channel;
    channel.log = [](const QString& line) {
        if (line.startsWith(QStringLiteral("Error: ")) || line.startsWith(QStringLiteral("Warning: ")))
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    };
    channel.status = [](int, const QString&) {};
    tb::BackupJob job;
    job.backupName = name;
    tb::TStoragePath target;
    target.fullpath = storage;
    job.storages << target;
    job.files = &scan.files;
    job.totalDataSize = scan.totalBytes;
    tb::TBackupTransfer transfer(channel, job);
    const tb::TransferOutcome outcome = transfer.run();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("seconds=%.4f files=%d bytes=%lld\n", seconds, transfer.filesCount(),
                static_cast<long long>(transfer.dataSize()));
    if (phases)
        std::printf("scan=%.4f copy=%.4f\n", scanSeconds, seconds - scanSeconds);
    return outcome == tb::TransferOutcome::Done ? 0 : 1;
}
