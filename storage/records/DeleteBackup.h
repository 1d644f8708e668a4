#pragma once

#include "codec/StoragePaths.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace tb {

class Database;

// The FTP side of one deletion; the session ends (QUIT) when the object goes.
class FtpBackupSession {
public:
    virtual ~FtpBackupSession() = default;
    // Connects with the FTP settings of `entry`. False with the error texts (in the interface
    // language and in English, each with its "Error: " tag) when the server cannot be reached.
    virtual bool connect(const TStoragePath& entry, QString& error, QString& errorEn) = 0;
    // Removes the backup at `entry.fullpath` on the server: its volumes (archive) or its remote
    // folder tree (plain copy), asking `cancelled` before each file and reporting the number gone so
    // far. Returns the number of volumes or files that are gone afterwards (missing ones count).
    virtual qint64 remove(const TStoragePath& entry, bool isArchive, int volumeCount,
                          const std::function<bool()>& cancelled,
                          const std::function<void(qint64 removed)>& progress) = 0;
    // Why remove() could not even begin (the folder holding the backup cannot be listed), with its
    // "Error: " tag, in the interface language or in English; "" when it could.
    virtual QString removalError(bool english) const
    {
        (void)english;
        return {};
    }
};

// Services of other parts that the deletion uses when they exist.
struct DeletionServices {
    // Opens the connection to the network share of a folder storage whose location begins with
    // "//" and whose entry has an access text, adding what it connected to `connected`. Returns
    // the error text ("" on success). Absent: the path is used as it is (mounted shares).
    std::function<QString(const TStoragePath& entry, QStringList& connected)> connectShare;
    // Cancels the connections opened by connectShare.
    std::function<void(const QStringList& connected)> disconnectShares;

    // Opens a session with an FTP server for one deletion. Absent: the FTP wrapper's session
    // (openFtpBackupSession).
    std::function<std::unique_ptr<FtpBackupSession>()> openFtp;

    // Where a deletion that is neither silent nor given a progress window shows its percent (a
    // run's percent line). Absent: nowhere.
    std::function<void(int percent)> percent;
};

// Deletes one backup at one of its storages: the row first loses that storage (and goes away with
// its last one), then the files go.
//
// Order and crash safety: nothing is changed while the storage cannot be reached (a folder storage
// whose backup and the folder holding it are both missing, a refused network connection, an FTP
// server that does not answer): the row keeps claiming a backup that is still there. Otherwise the row and the task's counters change in one transaction before any file
// is touched, so at no moment does a row claim a location whose files are being removed; a kill
// after the commit leaves at most files that no row lists (a failing or cancelled removal reports
// them as a warning). A backup folder is first marked as its task's work (WorkMarker.h) and
// renamed to "<name>.deleting" in its own folder, so that a removal that stops half way never
// leaves a folder under the backup's name that looks complete, and the next run of the task
// finishes it. Nothing outside the backup's own folder or volumes is removed, and symbolic links are
// never followed.
class TDeleteBackupClass {
public:
    enum Result : int { Failed = 0, Done = 1, Partly = 2 };

    struct Options {
        bool silent = false;                       // no status lines
        std::function<void(int percent)> progress; // a progress window; else DeletionServices::percent
        bool listOnly = false;                     // only the list: the files stay on disk
    };

    // `cancelled`: the run's cancel test; absent, the object's own flag (cancel()) is used.
    explicit TDeleteBackupClass(Database& db, std::function<bool()> cancelled = {},
                                DeletionServices services = {});

    // Deletes the backup `backupId` at `location`, one full path of its StoragePaths, compared
    // exactly. Returns Failed (the error texts say why; a location the row does not list, or a row
    // that is gone, fail without a text), Done, or Partly (some files stayed: a warning). The row is
    // read afresh from the database, so a list changed by an earlier deletion counts.
    Result deleteBackup(int backupId, const QString& location, const Options& options);

    // The error text of the last deletion in the interface language and in English.
    const QString& errorText() const { return m_error; }
    const QString& errorTextEn() const { return m_errorEn; }

    void cancel() { m_ownCancel = true; }

private:
    bool cancelled() const;
    void setError(const QString& text, const QString& textEn);
    Result removeFolderBackup(int taskId, const QString& location, int filesCount, bool isArchive,
                              int volumeCount, const Options& options);
    void reportPercent(qint64 done, qint64 total, const Options& options);

    Database& m_db;
    std::function<bool()> m_cancelled;
    DeletionServices m_services;
    std::atomic<bool> m_ownCancel{false};
    QString m_error;
    QString m_errorEn;
    int m_lastPercent = -1;
};

} // namespace tb
