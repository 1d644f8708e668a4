#pragma once

// FTP transfers of a run (run thread): connecting with attempts, making remote folders, uploads
// and downloads that survive a broken connection (reconnect, resume where the server allows it),
// and the upload of an archive with all its volumes. Every line goes to the run log through the
// TransferChannel, in the user's language and in English.
//
// The broken-transfer rule, for a file (upload or download) or a folder step that failed while the
// run was not cancelled:
// - the connection is still up:
//   - the local folder of the file is gone: "Error: [463]" with that folder; Abandoned;
//   - the server answered "invalid REST": the file starts again from 0, once; after that such an
//     answer is an ordinary failure;
//   - anything else: Failed (the caller reports the file and goes on with the next);
// - the connection broke: "Warning: [829]" with the file (a folder step: "[833]" with the folder's
//   URL), "[830]", then up to TryCount connection attempts with 5 s between them:
//   - reconnected: "[485]" (a folder step: "[485] [836]"); a file resumes at the size the other
//     side already holds (the server's SIZE for uploads, the local file's for downloads) with
//     "[826]" when the server announces REST, else starts again from 0 with "[841]"; the step is
//     tried again. A file whose attempts broke TryCount times without getting further is Failed;
//   - not reconnected: "Error: [312]" with the address, TryCount and the client's message;
//     Abandoned.
// A file counts as transferred only when the server confirmed it and both sides hold the same
// number of bytes (when the server can tell a size). A download that fails for good removes its
// partial local file.

#include "storage/ftp/FtpClient.h"
#include "storage/transfer/TransferChannel.h"

#include <QSet>
#include <QString>

#include <functional>

namespace tb {

// How one step of a run-thread transfer ended.
enum class FtpStep {
    Done,
    Failed,    // this file or folder failed, the connection is up: the caller reports errorText()
    Abandoned, // the storage (or the download) is given up; the reason is already in the log
    Cancelled, // the run was cancelled; nothing logged
};

class TFtpTransfer {
public:
    // Told the bytes of the current file that are at the receiving side (resume offset included)
    // as the transfer goes on.
    using Progress = std::function<void(qint64 bytes)>;

    // `settingsRecord`: the FTP settings record of the storage or of the source list. The
    // channel's cancel flag aborts a transfer under way.
    TFtpTransfer(TransferChannel channel, const QString& settingsRecord);
    ~TFtpTransfer(); // disconnect()
    TFtpTransfer(const TFtpTransfer&) = delete;
    TFtpTransfer& operator=(const TFtpTransfer&) = delete;

    // Detail line "[309]" + " ..", TryCount attempts; on failure "Error: [312]" with the address,
    // TryCount and the client's message, and false. A record that cannot be read or used gives
    // the [312] line with the reason.
    bool connect();
    // QUIT (errors ignored).
    void disconnect();
    bool connected() const;

    // Makes the remote folder `folder` exist (CWD, MKD where missing, by absolute paths). With
    // `fromBackupRoot` (a file already went to this storage) the walk starts at `backupRoot`,
    // which then exists, else at "/". Folders known to exist are not asked again.
    FtpStep makeFolder(const QString& folder, const QString& backupRoot, bool fromBackupRoot);
    // Uploads `localFile` to the absolute `remotePath` with the broken-transfer rule.
    FtpStep upload(const QString& localFile, const QString& remotePath, const Progress& progress = {});
    // Downloads the absolute `remotePath` into `localFile` (whose folder exists) with the rule.
    FtpStep download(const QString& remotePath, const QString& localFile, const Progress& progress = {});

    // The archive upload of a storage: connect, enter `storagePath` (it must exist: "Error: [15]"),
    // upload every volume 1..volumeCount of `archivePath` (archiveVolumePath naming) to
    // `storagePath` + "/" + its file name, QUIT. A volume missing locally: "Error: [289]"; a volume
    // that fails: "Error: [639]" with the server's message. Every failure ends with "Error: [534]"
    // and false. `progress` is told the bytes of the whole archive uploaded so far.
    bool uploadArchive(const QString& archivePath, int volumeCount, const QString& storagePath,
                       const Progress& progress = {});

    // The server's (or client's) message of the last Failed step, in the user's language, and as
    // a run-log text in both languages.
    QString errorText() const { return m_error; }
    LogText errorLine() const;
    // The settings read from the record (empty when it could not be read).
    const FTPSettings& settings() const { return m_settings; }
    // The server's URL of a path, with the port, as the log shows it.
    QString urlOf(const QString& path) const;
    FtpClient& client() { return m_client; }

private:
    enum class Direction { Up, Down };
    FtpStep transfer(Direction direction, const QString& localFile, const QString& remotePath,
                     const Progress& progress);
    FtpStep walk(const QString& folder, const QString& start, const QStringList& parts);
    FtpStep reconnect(const LogText& brokenLine, const LogText& afterLine);
    void setError(const LogText& text);
    void takeClientError();
    LogText clientMessage() const;
    bool waitCancelled(int milliseconds) const;

    TransferChannel m_c;
    QString m_record;
    FTPSettings m_settings;
    QString m_settingsError;
    FtpClient m_client;
    QString m_error;
    QString m_errorEn;
    QSet<QString> m_knownFolders;
};

} // namespace tb
