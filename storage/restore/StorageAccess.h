#pragma once

// How a restore or a verification reaches a backup in its storage. A folder storage (local, or a
// network share mounted by the system or opened with the storage's access record) is read in place;
// an FTP storage hands out local copies downloaded into the restore's private folder.

#include "codec/StoragePaths.h"
#include "storage/transfer/TransferChannel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tb {

class StorageAccess {
public:
    virtual ~StorageAccess() = default;

    // Makes the storage reachable (connects a network share with the entry's access record). False
    // when it cannot be reached; the reason is in the log.
    virtual bool open(const TransferChannel& channel) = 0;
    // Whether the backup at `location` (its folder, or its ".zip" file) is there at all.
    virtual bool backupExists(const QString& location) = 0;
    // The archive at `location` with every one of its `volumeCount` volumes as local files, fetched
    // into `workFolder` when they are remote. Returns the local path of its ".zip" file, or "" when
    // a volume is missing or cannot be fetched: "[154]" names the first missing volume in the log.
    virtual QString fetchArchive(const TransferChannel& channel, const QString& location, int volumeCount,
                                 const QString& workFolder) = 0;

    // Missing: `localPath` names what is not there. Failed: this file could not be fetched
    // (failure() says why), the next one may. Abandoned: the storage cannot be read any more (the
    // reason is in the log).
    enum class Fetch { Ok, Missing, Failed, Abandoned };
    // One file or folder of a plain copy, `relativePath` below the backup folder `location`
    // ("/"-separated): its local path (in place, or fetched into `workFolder`).
    virtual Fetch fetchFile(const TransferChannel& channel, const QString& location,
                            const QString& relativePath, const QString& workFolder, QString& localPath) = 0;
    // The reason of the last Failed fetch.
    virtual LogText failure() const { return {}; }
    // Whether the local files keep the modification times of the backup (fetched copies do not).
    virtual bool keepsTimes() const { return true; }
    // Told the bytes fetched so far while a fetch downloads (an archive: all its volumes so far).
    std::function<void(qint64 bytes)> progress;

    // Network connections opened by open(), for the caller to close.
    virtual QStringList connectedPaths() const { return {}; }
};

// Opens FTP storages (tests put their own in place of the program's).
using FtpStorageOpener = std::function<std::unique_ptr<StorageAccess>(const TStoragePath& storage)>;

// The access for a storage entry: a folder storage is read in place; an FTP storage through
// `ftp`, or through the program's FtpStorageAccess when `ftp` is absent.
std::unique_ptr<StorageAccess> openStorageAccess(const TStoragePath& storage,
                                                 const FtpStorageOpener& ftp = {});

// A folder storage: local folders and network shares.
class FolderStorageAccess : public StorageAccess {
public:
    explicit FolderStorageAccess(TStoragePath storage) : m_storage(std::move(storage)) {}
    bool open(const TransferChannel& channel) override;
    bool backupExists(const QString& location) override;
    QString fetchArchive(const TransferChannel& channel, const QString& location, int volumeCount,
                         const QString& workFolder) override;
    Fetch fetchFile(const TransferChannel& channel, const QString& location, const QString& relativePath,
                    const QString& workFolder, QString& localPath) override;
    QStringList connectedPaths() const override { return m_connected; }

private:
    TStoragePath m_storage;
    QStringList m_connected;
};

} // namespace tb
