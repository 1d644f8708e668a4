#pragma once

#include "codec/SourceFile.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tb {

// Result codes of a scan.
enum ScanCode : int {
    ScanCompleted = 1,
    ScanNothingReachable = 2,
    ScanServerUnreachable = 3, // FTP sources
    ScanTargetMissing = 5,     // target mode: the synchronisation target folder does not exist
};

// Kinds of the messages a scan window receives.
enum class ScanMessage { Plain = 0, Warning = 1, Error = 2, Heading = 3 };

// Inputs of one scan of a task's sources (local folders and files, mounted network shares).
struct ScanRequest {
    QString sourceList;               // the task's `SourceData` text
    const TMassSourceFile* reference = nullptr; // earlier backups' files: only new or changed ones are taken
    bool emptyFolders = false;        // record empty folders too
    bool storeFullPath = false;       // keep the path from the root inside the backup
    bool targetMode = false;          // the scanned folder is a synchronisation target
    bool threadMode = false;          // a run: progress goes to status line 4
    // Folders left out wherever they lie inside a source, each with its trailing "/": the task's
    // own storages, so that a storage inside the sources never takes earlier backups into new ones.
    QStringList skipFolders;

    // Run-log writers (timestamped); null when that log is off.
    std::function<void(const QString&)> log;
    std::function<void(const QString&)> logEn;
    // Status line writer of the run (thread mode).
    std::function<void(int line, const QString& text)> status;
    // Scan window (window mode): messages and progress.
    std::function<void(ScanMessage kind, const QString& text)> message;
    std::function<void(qint64 entries, qint64 bytes, const QString& folder)> progress;

    // Asked before each source and entry; true stops the scan (a run's check also waits while the
    // run is suspended).
    std::function<bool()> cancelled;
};

struct ScanResult {
    TMassSourceFile files;
    qint64 count = 0;        // entries (files and folders)
    qint64 folderCount = 0;  // empty-folder entries
    qint64 totalBytes = 0;   // bytes of the file entries
    QString message;         // the last message reported
    // Source paths left out with a warning (folders that could not be listed, entries that could
    // not be read, sources that were not found): what lies there is unknown, not gone.
    QStringList skippedPaths;
    // The folders among them whose listing broke off part-way (an I/O error, a lost connection):
    // they held something the scan could not see, so an older backup may be the only whole copy.
    QStringList incompletePaths;
    // Target mode: files that a broken run left under construction (their full paths); they are
    // no objects of the target and are not among `files`.
    QStringList leftTemporaries;
    // With a reference list: the source paths of its records that the scan did not meet (deleted
    // since, or no longer selected); none below a skipped place, where what lies is unknown.
    QStringList gone;
    int code = ScanCompleted;
    bool cancelled = false;
};

// Walks the sources and returns the selected files and empty folders. Symbolic links are recorded
// as links and never entered; FIFOs, sockets and devices are never opened; names that the file
// lists cannot hold ("|", CR, LF, or bytes that are not UTF-8) are skipped with a warning.
// Throws ZKError for a malformed source list.
ScanResult scanLocal(const ScanRequest& request);

// For the scanners: a message to the scan window when the request has one, else to the run logs
// with its tag ("Warning: ", "Error: "); `textEn` empty gives the same text in English. The result
// keeps it as its message.
void reportScanMessage(const ScanRequest& request, ScanResult& result, ScanMessage kind, const QString& text,
                       const QString& textEn = {});
// "[95]: size, [226]: files" of what a scan has found so far, in the user's language or English.
QString scanSizeLine(const ScanResult& result, bool english = false);
// The end of a scan: the size in status line 4 (thread mode); a cancelled scan is emptied; the
// window gets the summary; a scan that reached no source reports `unreachableText` as an error
// and gets ScanNothingReachable, any other ScanCompleted.
ScanResult finishScan(const ScanRequest& request, ScanResult&& result, bool cancelled, bool reached, qint64 elapsedMs,
                      const QString& unreachableText);

// The source paths of the records of `reference` that a scan did not meet (`met` per record),
// leaving out those at or below `skippedPaths`: what lies there is unknown, not gone.
QStringList goneFromReference(const TMassSourceFile& reference, const std::vector<bool>& met,
                              const QStringList& skippedPaths);
// Leaves out of `paths` those at or below one of `places` (paths with or without a trailing "/").
void removeAtOrBelow(QStringList& paths, const QStringList& places);

// Whether two day numbers are written alike in a file list (15 significant digits): a time read
// back from a list is compared with one taken from the disk.
bool sameWrittenTime(TDateTime a, TDateTime b);

// Root prefix of a path: "/" for local paths, "//computer/share/" for network paths.
QString rootPrefix(const QString& path);

} // namespace tb
