/*
 * Picks and implements the access for a storage entry: openStorageAccess returns the folder access
 * for every entry that is not FTP, and for FTP the injected opener when one is given. The folder
 * access reads backups in place. Its fetch methods only check that things exist and hand back
 * paths under the storage, and open connects a network share and keeps the connection list that
 * connectedPaths returns.
 */
#include "storage/restore/StorageAccess.h"

#include "storage/Paths.h"
#include "storage/restore/FtpStorageAccess.h"
#include "storage/RemoveTree.h"

namespace tb {

std::unique_ptr<StorageAccess> openStorageAccess(const TStoragePath& storage, const FtpStorageOpener& ftp)
{
    if (storage.TypePath != FtpStorage)
        return std::make_unique<FolderStorageAccess>(storage);
    return ftp ? ftp(storage) : std::make_unique<FtpStorageAccess>(storage);
}

bool FolderStorageAccess::open(const TransferChannel& channel)
{
    // The progress line is written only for a network path that carries an access record.
    if (isNetworkPath(m_storage.fullpath) && !m_storage.accessParam.isEmpty())
        channel.write(LogText::tr(QStringLiteral("[281]Получение доступа к резервной копии ...")));
    return WNetConnectIfNeeded(channel, m_storage, m_connected);
}

bool FolderStorageAccess::backupExists(const QString& location)
{
    return pathExistsNoFollow(location);
}

QString FolderStorageAccess::fetchArchive(const TransferChannel& channel, const QString& location,
                                          int volumeCount, const QString&)
{
    // A count of zero or less means none was recorded: the volumes present are counted, at least
    // one. Each volume from 1 must exist, and the first missing one is logged and ends the fetch.
    const int count = volumeCount > 0 ? volumeCount : qMax(1, countArchiveVolumes(location).count);
    for (int k = 1; k <= count; ++k) {
        const QString volume = archiveVolumePath(location, k);
        if (!pathExistsNoFollow(volume)) {
            channel.error(LogText::tr(QStringLiteral("[154]Файл \"%s\" не найден."), {volume}));
            return {};
        }
    }
    return location;
}

StorageAccess::Fetch FolderStorageAccess::fetchFile(const TransferChannel&, const QString& location,
                                                    const QString& relativePath, const QString&,
                                                    QString& localPath)
{
    // No copy is made: the local path is the in-place path, and the work folder argument is not
    // used.
    localPath = location + u'/' + relativePath;
    return pathExistsNoFollow(localPath) ? Fetch::Ok : Fetch::Missing;
}

} // namespace tb
