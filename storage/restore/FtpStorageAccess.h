#pragma once

// A backup kept on an FTP (or SFTP) server, read by downloading what a restore or a verification
// needs into its private folder: the volumes of an archive, or the files of a plain copy one by one.
// Every name is looked up in the listing of its folder first: only the folders and files that the
// backup's own folder holds are fetched, never a link or anything outside that folder.

#include "storage/ftp/FtpListing.h"
#include "storage/restore/StorageAccess.h"

#include <QHash>

#include <memory>
#include <optional>

namespace tb {

class TFtpTransfer;

class FtpStorageAccess : public StorageAccess {
public:
    explicit FtpStorageAccess(TStoragePath storage);
    ~FtpStorageAccess() override; // closes the connection

    // Connects with the storage's FTP settings record (TryCount attempts): "[309]" before,
    // "[485]" after; a refusal is logged as "Error: [312]". Downloads then wait up to 120 s of
    // silence.
    bool open(const TransferChannel& channel) override;
    // The backup folder of a plain copy is listed in its parent as a folder (not a link).
    bool backupExists(const QString& location) override;
    // Checks that every volume is in the archive's folder ("[154]" for the first that is not) and
    // that `workFolder` has room for them, then downloads them there ("[349]", "[359]" per volume,
    // "[746]" at the end).
    QString fetchArchive(const TransferChannel& channel, const QString& location, int volumeCount,
                         const QString& workFolder) override;
    // Downloads one file of a plain copy into `workFolder` + `relativePath`; a folder is made
    // there. Missing when a component is not in its folder's listing as the kind it must be.
    Fetch fetchFile(const TransferChannel& channel, const QString& location, const QString& relativePath,
                    const QString& workFolder, QString& localPath) override;
    bool keepsTimes() const override { return false; }
    LogText failure() const override { return m_failure; }

private:
    // The entry `name` of the remote folder `folder`, from its (cached) listing; nothing when it is
    // not there. `lost` is set when the server could not be reached any more.
    std::optional<TFTPFile> entry(const QString& folder, const QString& name, bool& lost);
    // "[535]": the server cannot be reached any more.
    void lostConnection(const TransferChannel& channel);

    TStoragePath m_storage;
    std::unique_ptr<TFtpTransfer> m_ftp;
    QHash<QString, std::optional<TFTPList>> m_listings; // folder -> listing (none: unreadable)
    LogText m_failure;
};

} // namespace tb
