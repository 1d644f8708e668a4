#pragma once

#include "storage/zip/ZipTypes.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace tb {

struct ZipWriterSettings {
    QString archivePath;
    // Folder for spill files of compressed entries and pieces waiting to be written; empty: the
    // system's temporary folder. Spill files are 0600 and have no name.
    QString tempFolder;
    // Creates the archive and every volume 0600 from the start (an archive built in a temporary
    // folder before it goes to its storages); otherwise as the umask allows.
    bool privateFiles = false;
    // Full paths of files, folders and symbolic links, or a folder followed by a name pattern
    // ("/data/*.*", "/data/*.txt"); patterns select files, folders below are always entered.
    QStringList sources;
    bool storePaths = true;
    bool relativePaths = false; // names below `rootFolder` instead of full paths
    QString rootFolder;
    bool recurse = true;
    bool addFolderEntries = true;
    bool includeHidden = true;
    bool includeSystem = true; // sockets, FIFOs and devices are reported as skipped, never read
    int level = 6;             // 0 stores every entry; 1..9 Deflate levels
    // File-name patterns stored without compression: "*.jpg", ".jpg" and "jpg" all mean the
    // extension; matching ignores case.
    QStringList storedPatterns;
    QString comment;
    quint64 volumeSize = 0; // bytes per segment of a split archive; 0 = one file
    ZipEncryption encryption = ZipEncryption::None;
    QString password;
    // Writes ZIP64 records for every entry and for the directory even when sizes do not need them.
    bool forceZip64 = false;
    int threads = 0;           // compressing threads (about 9 MiB of buffers each); 0 = one per processor
    // Bytes held by entries and pieces compressed ahead of the one being written; 0 = 256 MiB.
    // Compressed data of one entry or piece larger than a quarter of it (at most 64 MiB) waits in
    // a spill file in tempFolder instead.
    quint64 memoryBudget = 0;
};

// Called on the thread that runs build(), for each entry in archive order: startEntry first
// (possibly a few entries ahead of the one being written), then exactly one of endEntry,
// sourceMissing or entrySkipped (none for an entry the start hook skipped; a missing source gets
// no startEntry); progress in between.
struct ZipWriterHooks {
    // May set the folder the entry is stored under ("/" or "\" between folders, empty = none) or
    // skip the entry. `storedFolder` arrives with the default folder.
    std::function<void(const QString& path, QString& storedFolder, bool& skip)> startEntry;
    std::function<void(const QString& path)> endEntry;
    std::function<void(const QString& path)> sourceMissing;
    std::function<void(const QString& path, ZipSkipReason reason, const QString& detail)> entrySkipped;
    // Whole percent of all bytes to process; the first call passes 0.
    std::function<void(int percent)> progress;
};

struct ZipBuildResult {
    bool cancelled = false;
    QStringList files; // the archive's files in disk order, the ".zip" file last
    quint64 archiveSize = 0;
    int entries = 0;
};

// Builds a ZIP archive: Deflate through libdeflate on several threads (files up to 4 MiB whole,
// larger ones in pieces of 4 MiB that all threads share, written as one stream), split segments, classic or
// WinZip AES encryption (AE-1, or AE-2 for entries under 20 bytes), ZIP64 where sizes or counts
// need it, UTF-8 names, Unix permissions and times, symbolic links as links, incompressible data
// stored. Failures throw ZipError (ZipFailure::DiskFull when space ran out); a failed or
// cancelled build removes the files it created.
class ZipWriter {
public:
    ZipBuildResult build(const ZipWriterSettings& settings, const ZipWriterHooks& hooks = {});
    // Stops the running build at the next block; safe from any thread. The request is cleared
    // when build() returns.
    void cancel() { m_cancel = true; }
    bool cancelled() const { return m_cancel; }

private:
    std::atomic_bool m_cancel{false};
};

// True when `fileName` matches one of `patterns` in the sense of ZipWriterSettings::storedPatterns.
bool zipNameMatches(const QString& fileName, const QStringList& patterns);

} // namespace tb
