/*
 * Test helpers: RunSide records what a transfer reports through its TransferChannel, and the free
 * functions turn a local folder into scanned entries, storages and a plain backup job. plainJob
 * keeps a pointer to the caller's file list, so that list must outlive the job.
 */
#include "tests/storage/transfer/TransferTestSupport.h"

#include "base/Translator.h"
#include "codec/SourceData.h"
#include "engine/scan/Scanner.h"
#include "schedule/ScheduleText.h"
#include "storage/transfer/FileCopy.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tb::test {

TransferChannel RunSide::channel()
{
    TransferChannel c;
    // Every callback captures this, so the channel must not be used after its RunSide is gone.
    c.log = [this](const QString& line) { log << line; };
    c.logEn = [this](const QString& line) { logEn << line; };
    c.status = [this](int line, const QString& value) {
        status[line] = value;
        if (line == 3)
            captions << value;
        if (onStatus)
            onStatus(line, value);
    };
    c.cancelled = [this] { return cancel; };
    if (freeSpace)
        c.freeSpace = freeSpace;
    return c;
}

QString text(const QString& numbered, const QStringList& args)
{
    const QString translated = Translate(numbered);
    return args.isEmpty() ? translated : formatText(translated, args);
}

TMassSourceFile scanFolder(const QString& folder)
{
    TSourceData source;
    source.fullpath = folder;
    source.objectType = 1;
    source.masks = QStringLiteral("*.*");
    ScanRequest request;
    request.sourceList = PackSourceData(LocalSources, QString(), {source});
    request.emptyFolders = true;
    return scanLocal(request).files;
}

qint64 fileBytes(const TMassSourceFile& files)
{
    qint64 total = 0;
    for (const TSourceFile& f : files)
        if (f.isFile)
            total += f.size;
    return total;
}

TStoragePath localStorage(const QString& path, int index)
{
    TStoragePath s;
    s.fullpath = path;
    s.TypePath = LocalStorage;
    s.index = index;
    return s;
}

BackupJob plainJob(TMassSourceFile& files, const QStringList& storages, const QString& name)
{
    BackupJob job;
    job.backupName = name;
    for (const QString& path : storages)
        job.storages << localStorage(path, int(job.storages.size()));
    job.files = &files;
    job.totalDataSize = fileBytes(files);
    return job;
}

void removeTempItems(const QStringList& items)
{
    for (const QString& item : items)
        filecopy::removeTree(item.mid(2));
}

bool mountSmallDisk(const QString& folder, const char* size)
{
    // Needs root; unshare gives this thread its own mount namespace, so the tmpfs is not seen by
    // the rest of the system.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
        return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const QByteArray options = QByteArray("size=") + size;
    return ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

void unmountSmallDisk(const QString& folder)
{
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

} // namespace tb::test
