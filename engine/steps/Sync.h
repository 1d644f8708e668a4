#pragma once

// The synchronisation of a task of type 4: its target (the first storage) is brought in line with
// its sources. The change analysis is a plain function of its inputs, so that the preview of a
// synchronisation decides exactly as a run does.

#include "codec/SourceData.h"
#include "codec/SourceFile.h"
#include "engine/RunSteps.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace tb {

struct RunContext;
struct ScanResult;
class SyncTarget;
struct TransferChannel;

// What the change analysis works on. Relative paths are those of the scans ("|"-separated); the
// target scan's relative paths lie below the target folder itself.
struct SyncAnalysisInput {
    const TMassSourceFile* sources = nullptr; // the scan of the sources (no reference list)
    const TMassSourceFile* target = nullptr;  // the scan of the target folder in target mode
    bool targetMissing = false;               // the target does not exist yet: everything is added
    // The source list remembered by the last synchronisation that changed anything; null or empty
    // when there is none (times are then compared with the target's).
    const TMassSyncSourceFile* previous = nullptr;
    bool doNotDelete = false; // `DoNotDeleteSyncFiles`: no deletion is planned
    // The target cannot keep modification times (an FTP server without MFMT): the times of its
    // files are those of their uploads and say nothing about the sources. Files of equal size are
    // then updated only when the remembered source list has the file with another time; without
    // a remembered entry they count as unchanged.
    bool sizeOnly = false;
    // Places below the target (relative paths without a trailing "|"; "" is the whole target)
    // whose sources were not scanned completely: nothing in them is deleted.
    QStringList keepPlaces;
};

struct SyncPlan {
    // The change list: the source records to add (action 1) and update (action 2) in scan order,
    // then the target records to delete (action 3, their source path is the path in the target).
    TMassSourceFile changes;
    int adds = 0;
    int updates = 0;
    int deletes = 0;
    qint64 bytesToCopy = 0; // sizes of the adds and updates
    qint64 addBytes = 0;    // sizes of the adds
    // Folders of the target that the sources need (relative, ending with "|"): emptied folders
    // are removed only up to them.
    QSet<QString> neededFolders;
    int keptDeletes = 0;    // target objects not deleted because of `keepPlaces`
    QStringList keptPlaces; // the entries of `keepPlaces` that kept something
    // Pairs of source paths: a source file left out, and the one before it that lands on the same
    // place in the target (sources that overlap there); the first one is synchronised.
    QStringList clashes;
};

// Decides for every object whether it is added, updated or deleted:
// - a source folder is added when the target holds no folder at its place;
// - a source file is added when the target holds no file at its place, updated when the sizes
//   differ or, with equal sizes, when its modification time (to the second) differs from the
//   remembered one (no remembered entry: updated) or, without a remembered list, from the
//   target file's;
// - a target file is deleted when no source file has its place, a target folder when no source
//   object lies at or below it.
// Folders are matched by whole path components. Lists in scan order are matched in one walk;
// any other order is accepted too (at the cost of a lookup table).
SyncPlan analyseSync(const SyncAnalysisInput& input);

// The analysis after both scans, with the lines a run writes (a preview window shows them from
// its channel; time-only lines are the channel's to drop): the target's summary (unless it is
// missing), "[374]", the size-only warning when `input.sizeOnly`, the decision of analyseSync(),
// "[376]", the places kept and the sources that clash, then "[710]" or the plan lines. Captions
// and status lines go to the channel's status writer.
SyncPlan planSync(const TransferChannel& channel, const SyncTarget& target, const ScanResult& targetScan,
                  const SyncAnalysisInput& input);

// The source list that the last synchronisation remembered, from `PrevSyncSourceFiles` as stored.
// One that cannot be read is left aside with a warning: the target's times decide instead.
TMassSyncSourceFile readRememberedSources(const TransferChannel& channel, const QByteArray& packed);

// "[226]Файлов" + ": " + the count.
QString filesText(qint64 files, bool english = false);

// The places below the target (relative, "|"-separated, no trailing "|") where the objects of
// `sourcePaths` (folders or files of the sources) land, as the scan forms relative paths.
QStringList targetPlacesOf(const TSourceList& sources, bool storeFullPath, const QStringList& sourcePaths);

// Why `target` cannot be synchronised with `sources`: the formatted text when the target lies
// inside one of the sources, is one of them, or holds one (symbolic links resolved); "" when it
// can. `language` as for Translate.
QString nestedTargetProblem(const QString& target, const TSourceList& sources, const QString& language = {});

// Puts the synchronisation into the program's run steps sharing `context` (all of them set):
// - after the type choice: the target is checked (a folder target nested with a source is
//   refused), its disk, share or server opened, and its scan started beside the scan of the
//   sources;
// - no backup preparation;
// - step 10: the plan made from both scans and the remembered source list, carried out, the
//   result list and the remembered source list stored;
// - at the release of the run: the target scan is over.
void addSyncSteps(RunSteps& steps, const std::shared_ptr<RunContext>& context);

} // namespace tb
