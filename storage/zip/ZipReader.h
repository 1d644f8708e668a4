#pragma once

#include "storage/zip/ZipTypes.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

namespace tb {

// What one extraction may produce before it is refused as a zip bomb. The declared sizes are
// checked before anything is written; no entry ever produces more than its declared size.
struct ZipReaderLimits {
    quint64 maxTotalSize = 0;   // uncompressed bytes of one extraction; 0 = no fixed limit
    bool checkFreeSpace = true; // the destination's disk must hold the declared sizes
};

struct ZipExtractOptions {
    // Entry names or patterns ("*" any run of characters including "/", "?" one); empty = all.
    QStringList selection;
    // Folder that receives the entries; empty: the start hook must give each entry's full path.
    QString destination;
    bool recreateFolders = true; // off: every file lands directly in the destination
    bool overwrite = true;       // off: existing files are skipped with ZipSkipReason::Exists
    int threads = 0;             // 0 = one per processor
};

// Called on the thread that runs extract(), for each selected entry in archive order: startEntry
// (possibly a few entries ahead), then endEntry or entrySkipped (neither when the start hook
// skipped it; an unsafe name is skipped before startEntry). Symbolic links are made after all
// files, so their endEntry comes last.
struct ZipExtractHooks {
    // `path` arrives as destination + name (empty without a destination); the hook may replace it
    // by another full path or skip the entry.
    std::function<void(const ZipEntry& entry, QString& path, bool& skip)> startEntry;
    std::function<void(const ZipEntry& entry, const QString& path)> endEntry;
    std::function<void(const ZipEntry& entry, ZipSkipReason reason, const QString& detail)> entrySkipped;
    // Whole percent of the uncompressed bytes selected; the first call passes 0.
    std::function<void(int percent)> progress;
};

struct ZipExtractResult {
    int extracted = 0;
    int skipped = 0;
    bool cancelled = false;
};

// Reads ZIP archives: single files and split segments, Stored and Deflate, classic and WinZip
// AES encryption, ZIP64. Entries are checked against their CRC (and AES authentication code);
// an entry whose name is absolute, climbs out with "..", or would be written through a symbolic
// link is skipped. Failures of the archive as a whole throw ZipError.
class ZipReader {
public:
    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Reads the central directory (of the ".zip" segment for split archives). The password is
    // kept for extraction only.
    void open(const QString& archivePath, const QString& password = {});
    void close();
    bool isOpen() const;

    const QVector<ZipEntry>& entries() const { return m_entries; }
    QString comment() const;
    // The archive's files in disk order, the ".zip" file last.
    QStringList volumes() const;

    // Entries one extraction may hold decoded at once: written to their files, in archive order,
    // and not yet handed to endEntry.
    static constexpr int entriesInFlight = 64;

    void setLimits(const ZipReaderLimits& limits) { m_limits = limits; }
    ZipExtractResult extract(const ZipExtractOptions& options, const ZipExtractHooks& hooks = {});
    // Stops the running extraction at the next block; safe from any thread. The request is
    // cleared when extract() returns.
    void cancel() { m_cancel = true; }

    struct Archive;

private:
    std::unique_ptr<Archive> m_archive;
    QVector<ZipEntry> m_entries;
    ZipReaderLimits m_limits;
    std::atomic_bool m_cancel{false};
};

} // namespace tb
