#pragma once

#include "codec/SourceFile.h"
#include "codec/StoragePaths.h"
#include "storage/transfer/BackupTransfer.h"
#include "tests/storage/zip/ZipTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

namespace tb::test {

// The run's side of a transfer as the tests see it: every log line (both languages), the status
// lines, the cancel flag, and an optional free-space answer.
class RunSide {
public:
    QStringList log;
    QStringList logEn;
    QMap<int, QString> status;
    QStringList captions; // every caption (status line 3) in order
    bool cancel = false;
    // Called for every status change; tests use it to cancel at a chosen moment.
    std::function<void(int line, const QString& text)> onStatus;
    // Free space to report; unset: the file system's.
    std::function<qint64(const QString&)> freeSpace;

    TransferChannel channel();
    // True when a log line (after its timestamp-free text) equals `line`.
    bool has(const QString& line) const { return log.contains(line); }
    QString dump() const { return log.join(u'\n'); }
};

// The translated text "[N]..." with its places filled (user's language).
QString text(const QString& numbered, const QStringList& args = {});

// The entries of a scan of `folder` (every file, empty folders too), as a run hands them on.
TMassSourceFile scanFolder(const QString& folder);
qint64 fileBytes(const TMassSourceFile& files);

TStoragePath localStorage(const QString& path, int index);

// Job of a plain copy of `files` named `name` into `storages`.
BackupJob plainJob(TMassSourceFile& files, const QStringList& storages,
                   const QString& name = QStringLiteral("B1"));

// Removes what a run's temporary items name, as the run's end does.
void removeTempItems(const QStringList& items);

// Mounts a tmpfs of `size` ("1m") over `folder` in a mount namespace of this thread only; false
// when the system does not allow it (not root, no namespaces).
bool mountSmallDisk(const QString& folder, const char* size);
void unmountSmallDisk(const QString& folder);

} // namespace tb::test
