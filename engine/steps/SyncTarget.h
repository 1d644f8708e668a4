#pragma once

// The target of a synchronisation as the synchronisation step uses it. Objects are named by their
// path below the target ("/"-separated, no leading "/"; folders without a trailing "/"), so that
// one set of rules serves every kind of target. The folder target is here; a target on an FTP
// server implements the same operations with the FTP client.

#include "codec/StoragePaths.h"
#include "engine/scan/Scanner.h"
#include "storage/transfer/FileCopy.h"
#include "storage/transfer/TransferChannel.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tb {

// The outcome of one operation on the target.
struct SyncOp {
    bool ok = true;
    bool cancelled = false;
    QString error; // the system's (or server's) text of a failure
    qint64 bytes = 0;
    // The target is gone for good (a server connection that could not be restored) and the
    // target has logged it: the work stops without another line.
    bool targetLost = false;
};

class SyncTarget {
public:
    virtual ~SyncTarget() = default;

    // The target itself (empty `relative`) or an object below it, as messages show it.
    virtual QString shownPath(const QString& relative = {}) const = 0;
    // Opens the target (network share, server). False fails the run; the target logged why.
    virtual bool open() = 0;
    // Scans the target in target mode; `request` brings everything but the source list. It runs
    // on a thread of its own, beside the scan of the sources: it reports only through `request`.
    virtual ScanResult scan(ScanRequest request) = 0;
    // Before anything is copied: room for `addBytes` and the target folder made. False fails the
    // run; the target logged why.
    virtual bool prepare(qint64 addBytes) = 0;
    // The target folder is (still) there.
    virtual bool present() const = 0;
    // Modification times of copied files are kept, so that the target's times can be compared
    // with the sources'. Known after scan().
    virtual bool keepsTimes() const { return true; }
    // Why a file at `relative` cannot be written (a path or name over the platform's limits),
    // with the advice to shorten it; "" when it can. `language` as for Translate.
    virtual QString pathProblem(const QString& relative, const QString& language) const = 0;

    // Makes folder `relative` with its missing parents (never the target itself again).
    virtual SyncOp makeFolder(const QString& relative) = 0;
    // Copies `source` over the object at `relative` (also a read-only file), keeping its
    // modification time where the target can (keepsTimes()). The object there is replaced only by
    // a complete copy: a copy that fails leaves it as it was.
    virtual SyncOp copyFile(const QString& source, const QString& relative, const filecopy::Progress& progress) = 0;
    // Removes the file (or link) at `relative`; ok when it is already gone.
    virtual SyncOp removeFile(const QString& relative) = 0;
    // Removes folder `relative` when it holds nothing; ok when it is already gone. Not ok (with
    // no text) when it holds something.
    virtual SyncOp removeEmptyFolder(const QString& relative) = 0;
    // After the work: the low free-space warning when `thresholdMB` is not negative.
    virtual void finish(qint64 thresholdMB) = 0;
};

// pathProblem() of a target whose object has the full path `path`.
QString syncPathProblem(const QString& path, const QString& language);

// The folder target of `storage` (a local folder or a network folder). Lines go to (a copy of)
// `channel`; connected network paths are added to `connectedPaths` (disconnected at the end of
// the run), which must outlive the target.
std::unique_ptr<SyncTarget> makeFolderTarget(const TransferChannel& channel, const TStoragePath& storage,
                                             QStringList& connectedPaths);

} // namespace tb
