#pragma once

// Restoring files of a backup: what to write where, keeping every file inside its target, and the
// extraction or copy itself. The job never shows a window: it reports through its channel (log
// lines, cancel test, free space, network shares) and ends with one result.

#include "storage/restore/BackupContent.h"
#include "storage/restore/JobControl.h"
#include "storage/restore/StorageAccess.h"
#include "storage/transfer/TransferChannel.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QTemporaryDir;

namespace tb {

enum class RestoreTarget {
    ChosenFolder,   // below a folder the user picked
    SourceLocation, // each file back to its own source path
    Open,           // one file into the browser's folder of opened files
};

struct RestoreRequest {
    std::shared_ptr<const BackupContent> backup;
    // Records of the file list to restore (files and empty folders), as BackupTree::collect gives
    // them for the ticked items.
    QVector<int> records;
    RestoreTarget target = RestoreTarget::ChosenFolder;
    // ChosenFolder: the folder picked; Open: the folder that keeps the files opened from the backup.
    QString folder;
    // The folder shown when the items were ticked ("a|b|", "" for the top): what lies below it lands
    // directly in `folder`.
    QString currentFolder;
    // The archive's password as the user typed it: tried when the recorded one cannot be read or the
    // archive refuses it. Empty: the recorded password alone.
    QString password;
    // Files in the way that are newer than the backup's copies (newerFilesInTheWay) stay as they
    // are: the user's answer to the question asked before the restore. Otherwise every file is
    // replaced.
    bool keepNewerFiles = false;
    // Setting TempFolder: the restore's private folder for downloads is made in it when needed.
    QString tempFolder;
    FtpStorageOpener ftpStorage;
    // Closes the network connections the restore opened.
    std::function<void(const QStringList& connected)> disconnectShares;
    // Whole percent of the bytes to restore.
    std::function<void(int percent)> progress;
};

struct RestoreResult {
    enum class Outcome { Done, Failed, Cancelled };
    Outcome outcome = Outcome::Done;
    qint64 files = 0;    // files ticked
    qint64 restored = 0; // files written
    qint64 errors = 0;
    qint64 keptNewer = 0; // files in the way left as they were, being newer (keepNewerFiles)
    QString openedFile; // Open: the file written
    QString errorText;  // the error lines met (without their tags), for a message box in open mode
    // An archive refused every password known for it ("[572]"): nothing was written from it.
    bool passwordRefused = false;
};

// Where one record goes.
struct RestorePlanItem {
    int record = -1;
    QString zipName;     // its name in an archive ("/" between folders, a folder ends with "/")
    QString relative;    // "/"-separated path below the backup folder
    QString root;        // the target folder it must stay inside
    QString destination; // the full path written
    bool isFile = true;
    qint64 size = 0;
    bool outside = false; // it would leave its target: never written
};

// The destinations of the records of a request (pure: nothing is looked at on disk). A record whose
// relative path is absolute, holds "." or "..", or would leave its target otherwise is marked
// `outside`; for the source location the target of a record is the folder of its source
// object (its source path without the components of its relative path).
QVector<RestorePlanItem> planRestore(const RestoreRequest& request);

// The items of `plan` (their positions) whose destination holds a file, not a link, modified later
// than the backup's copy of it by more than file systems round times to. Looks at the disk.
QVector<int> newerFilesInTheWay(const RestoreRequest& request, const QVector<RestorePlanItem>& plan);
// How many of the request's files would replace newer ones: what the question before a restore
// tells. Looks at the disk: not for the interface thread.
qint64 countNewerFiles(const RestoreRequest& request);

// Creates the folders of `folder` below `root` (made itself when missing), refusing any existing
// part below `root` that is a symbolic link or not a folder: nothing is ever written through a
// link. 0, -1 for a link on the way, or the errno.
int makeFoldersInside(const QString& root, const QString& folder);

// A restore: cancel() (from any thread) stops it between files and an extraction at once.
class RestoreJob : public JobControl {
public:
    RestoreJob(RestoreRequest request, TransferChannel channel);
    ~RestoreJob();

    // Runs the restore (on a worker thread); returns once, with everything it made temporarily
    // removed and its network connections closed.
    RestoreResult run();

private:
    void error(const LogText& text);
    // The items of `plan` whose newest copy is in the backup `info`.
    void restoreArchive(QVector<RestorePlanItem>& plan, const BackupInfo& info, StorageAccess& access);
    void restorePlainCopy(QVector<RestorePlanItem>& plan, const BackupInfo& info, StorageAccess& access);
    QString workFolder();
    // The line that tells where the files go ("[N]text", with the chosen folder after it).
    void tellTarget(const QString& text, bool withFolder);
    void finish();

    RestoreRequest m_request;
    RestoreResult m_result;
    QString m_targetTold;
    std::unique_ptr<QTemporaryDir> m_work;
};

} // namespace tb
