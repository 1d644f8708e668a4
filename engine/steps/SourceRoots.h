#pragma once

// Source folders a run cannot take as they look now. A disk, share or remote folder that is gone
// leaves its mount point behind as an empty folder (or nothing at all): a synchronisation would
// delete the whole mirror and a backup would hold nothing. Such a folder is unavailable, unless
// the user confirmed that it really was emptied.

#include "codec/SourceData.h"
#include "codec/SourceFile.h"
#include "storage/Drives.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tb {

class Database;
struct TransferChannel;

// Whether the reference (what an earlier run saw) holds an object below a folder, given as its
// clean path without a trailing "/". The folder itself does not count.
using ListedBelow = std::function<bool(const QString& folder)>;
// Over a remembered synchronisation list or a backup's file list; the list must outlive the test.
ListedBelow listedBelowIn(const TMassSyncSourceFile& list);
ListedBelow listedBelowIn(const TMassSourceFile& list);
// Over the file lists of the full backups of task `taskId` still recorded: read only when asked
// (an emptied source is rare), newest first, each once. `db` must outlive the test.
ListedBelow listedInFullBackups(Database& db, int taskId);

// The folder does not exist or holds no entry at all. A folder that cannot be read is neither:
// the scan tells why.
bool isEmptyOrMissingFolder(const QString& path);

struct SourceRootsInput {
    const TSourceList* sources = nullptr;
    // Asked only for folder sources that are empty or missing now; null: nothing is known.
    ListedBelow listedBelow;
    // Paths the scan left out and has told about already (no second warning for them).
    QStringList scanSkipped;
    // Folders the user confirmed as really emptied: taken as they are, with a line saying so.
    QStringList confirmed;
    // The reference is the remembered list of a synchronisation (its warning tells where to
    // confirm), else the file lists of the task's backups.
    bool synchronisation = false;
};

struct UnavailableSources {
    // Clean paths of the sources whose objects cannot be seen now: below a mount point that is not
    // mounted, or emptied while the reference had objects below them.
    QStringList paths;
    // Of those, the emptied folders (the user may confirm them); confirmed ones are not here.
    QStringList emptied;
    // No source is left: each one is unavailable or left out whole by the scan.
    bool all = false;
};

// Finds the unavailable sources and writes a warning for each: "[1750]" with the mount point of a
// disk that is not mounted, "[2140]" (synchronisation) or "[2141]" for an emptied folder the scan
// did not tell about; a confirmed folder gets "[2146]".
UnavailableSources unavailableSources(const TransferChannel& channel, const SourceRootsInput& input,
                                      const MountTableSource& mounts = MountTableSource());

// "[2142]...": why a run whose every source is unavailable does nothing (untranslated).
QString noSourcesText();

// The sources below a mount point that is not mounted (each told with a warning): their clean
// paths, whose objects the scan could not see.
QStringList unmountedSources(const TransferChannel& channel, const TSourceList& sources,
                             const MountTableSource& mounts = MountTableSource());

// The folders the user confirmed as really emptied (`Tasks.ConfirmedEmptySources`, one path a
// line). A confirmation holds for the next run of the task only: the run clears it when it reads it.
QStringList readConfirmedEmptySources(const QVariant& column);
void storeConfirmedEmptySources(Database& db, int taskId, const QStringList& folders);

} // namespace tb
