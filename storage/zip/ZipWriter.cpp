/*
 * Builds a ZIP archive, possibly split into volumes, from a list of source paths. Planner first
 * expands the sources into ordered Planned items (wildcards, recursion, hidden and special-file
 * filters). Build::run then dispatches them as Jobs into a window of at most kWindow entries: file
 * jobs are compressed on the OrderedPool's worker threads, while the calling thread takes the head
 * job in archive order and writes it to the VolumeWriter. Each entry gets a local header, an
 * optional encryption prefix, its data, then sizes and CRC (patched in or in a data descriptor),
 * and a central record kept in m_central. Files above kPiece are compressed in 4 MiB pieces that
 * share one verdict. Files that do not compress, or that grew, are copied straight from the
 * source. A memory budget limits how far workers run ahead, and cancelling abandons every file
 * written.
 */
#include "storage/zip/ZipWriter.h"

#include "storage/zip/ZipCrypto.h"
#include "storage/zip/ZipDeflate.h"
#include "storage/zip/ZipFormat.h"
#include "storage/zip/ZipPipeline.h"
#include "storage/zip/ZipText.h"
#include "storage/zip/ZipVolumes.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <libdeflate.h>
#include <zlib.h>

namespace tb {

using namespace zipfmt;
using zipvol::VolumeWriter;

namespace {

// Size of the copy buffer used for spilled data and for files copied from source: 1 MiB per read
// and write.
constexpr size_t kChunk = 1 << 20;
// Entries up to this size are compressed whole; larger ones in pieces of this size on all threads.
// Smaller pieces share the work out more evenly, larger ones lose less at their borders.
constexpr quint64 kPiece = 4ull << 20;
// Probe length for the incompressibility test. compress() probes a piece of at least this size,
// and a whole entry only when it is more than twice this size.
constexpr size_t kProbeSize = zipdeflate::Compressor::kProbeSize;
// Files above this size get ZIP64 fields in their local header before their final size is known.
constexpr quint64 kLocalZip64Threshold = 0xF0000000ull;
// An entry written without ZIP64 fields never grows past this, even when its file grows meanwhile.
constexpr quint64 kPlainEntryCap = 0xFFFFFFFFull - 64;
// Upper limit for m_blobCap, which is min(64 MiB, budget / 4). With a 100 MiB budget the cap is 25
// MiB.
constexpr quint64 kBlobMemoryCap = 64ull << 20;
// Used when memoryBudget is 0. It gives m_blobCap = 64 MiB.
constexpr quint64 kDefaultBudget = 256ull << 20;
// Most jobs dispatched and not yet written; run() refills the window up to this count before it
// waits for the head.
constexpr size_t kWindow = 64;
// Entries under 20 bytes get AE version 2 and a CRC of 0 in both headers; larger ones get AE-1
// with the real CRC.
constexpr quint64 kAe2Below = 20; // WinZip writes AE-2 for tiny entries, whose CRC would reveal them

// Converts to the filesystem's 8-bit encoding for the POSIX calls below.
QByteArray nativePath(const QString& p)
{
    return QFile::encodeName(p);
}

// Missing is a path lstat (or stat for a wildcard folder) failed on; Special is anything not a
// regular file, folder or symlink.
enum class Kind { File, Folder, Link, Missing, Special };

// One candidate entry from lstat. Its size feeds the progress total and decides how many pieces a
// file is compressed in.
struct Planned {
    QString path;
    QString name; // default stored name without a trailing "/"
    Kind kind = Kind::File;
    qint64 mtime = 0;
    // Raw st_mode; baseMeta derives the external attributes from it.
    quint32 mode = 0;
    quint64 size = 0;
};

// Turns backslashes into slashes and drops empty, "." and ".." parts, so the result has no leading
// slash. For example "/home/u/../x/" becomes "home/u/x".
QString cleanFolder(const QString& folder)
{
    QStringList parts;
    for (const QString& part : QString(folder).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts))
        if (part != QStringLiteral(".") && part != QStringLiteral(".."))
            parts << part;
    return parts.join(u'/');
}

// Expands the sources into the list of entries in archive order.
class Planner {
public:
    // The root is normalised with QDir::cleanPath and loses a trailing slash; defaultName compares
    // paths against it.
    explicit Planner(const ZipWriterSettings& s) : m_s(s)
    {
        m_root = QDir::cleanPath(s.rootFolder);
        if (m_root.endsWith(u'/'))
            m_root.chop(1);
    }

    // Trailing slashes are stripped unless the path is a single character. A "*" or "?" in the
    // last component turns the source into a scan of its parent folder with that pattern. Any
    // other source is added as an explicit path.
    void addSource(const QString& source)
    {
        QString path = source;
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString last = path.mid(slash + 1);
        if (last.contains(u'*') || last.contains(u'?')) {
            // A pattern with no slash, or whose only slash is at index 0, is searched in "/". A
            // folder that cannot be stat'ed or is not a folder becomes one Missing item with an
            // empty name.
            const QString folder = slash > 0 ? path.left(slash) : QStringLiteral("/");
            struct stat st {};
            if (::stat(nativePath(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                Planned p;
                p.path = folder;
                p.kind = Kind::Missing;
                items.push_back(std::move(p));
                return;
            }
            // "*.*" is widened to "*" so files without an extension match too.
            walk(folder, last == QStringLiteral("*.*") ? QStringLiteral("*") : last);
            return;
        }
        addPath(path, true);
    }

    // Entries in archive order; Build keeps pointers into this vector after it is moved, so it is
    // not resized once planning ends.
    std::vector<Planned> items;
    // Sum of file and link sizes, used as the progress total.
    quint64 total = 0;

private:
    // lstat does not follow symlinks, so a link source becomes a Link entry. A special file that
    // was named explicitly is kept and later reported as skipped, not silently dropped.
    void addPath(const QString& path, bool explicitSource)
    {
        struct stat st {};
        Planned p;
        p.path = path;
        p.name = defaultName(path);
        if (::lstat(nativePath(path).constData(), &st) != 0) {
            p.kind = Kind::Missing;
            items.push_back(std::move(p));
            return;
        }
        fill(p, st);
        if (p.kind == Kind::Special && !explicitSource && !m_s.includeSystem)
            return;
        // The root itself has no name below itself: only its contents become entries.
        const bool isRoot = m_s.relativePaths && p.kind == Kind::Folder && QDir::cleanPath(path) == m_root;
        // Folders get an entry of their own only when named explicitly or when addFolderEntries is
        // set. Files, links and missing paths always get one.
        if (!isRoot && (p.kind != Kind::Folder || explicitSource || m_s.addFolderEntries)) {
            total += p.size;
            items.push_back(p);
        }
        // An explicitly named folder is expanded only when recurse is set.
        if (p.kind == Kind::Folder && (explicitSource ? m_s.recurse : true))
            walk(path, QStringLiteral("*"));
    }

    // For a symlink, lstat's st_size is the length of the target path, which is what emitLink
    // stores.
    void fill(Planned& p, const struct stat& st)
    {
        p.mtime = st.st_mtime;
        p.mode = st.st_mode;
        if (S_ISREG(st.st_mode)) {
            p.kind = Kind::File;
            p.size = quint64(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            p.kind = Kind::Folder;
        } else if (S_ISLNK(st.st_mode)) {
            p.kind = Kind::Link;
            p.size = quint64(st.st_size);
        } else {
            p.kind = Kind::Special;
        }
    }

    // Lists the folder, then sorts the names so archive order does not depend on readdir order. A
    // folder that cannot be opened adds nothing.
    void walk(const QString& folder, const QString& pattern)
    {
        DIR* dir = ::opendir(nativePath(folder).constData());
        if (!dir)
            return;
        QStringList names;
        while (const dirent* e = ::readdir(dir)) {
            const QString name = QFile::decodeName(e->d_name);
            if (name == QStringLiteral(".") || name == QStringLiteral(".."))
                continue;
            // Hidden names are skipped for folders as well as files, so a hidden folder's contents
            // are skipped too.
            if (!m_s.includeHidden && name.startsWith(u'.'))
                continue;
            names << name;
        }
        ::closedir(dir);
        // Sorted with QStringList's default, case-sensitive ordering.
        names.sort();
        const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
        for (const QString& name : std::as_const(names)) {
            const QString path = prefix + name;
            struct stat st {};
            if (::lstat(nativePath(path).constData(), &st) != 0)
                continue; // vanished while listing
            // Subfolders are entered whatever the pattern, because the pattern applies only to
            // non-folders. With recurse off they are skipped entirely.
            if (S_ISDIR(st.st_mode)) {
                if (!m_s.recurse)
                    continue;
                // The folder's entry is placed before its contents.
                if (m_s.addFolderEntries) {
                    Planned p;
                    p.path = path;
                    p.name = defaultName(path);
                    fill(p, st);
                    items.push_back(p);
                }
                walk(path, pattern);
                continue;
            }
            // The pattern is matched case-insensitively against the bare name only.
            if (pattern != QStringLiteral("*") && !wildcardMatch(pattern, name, Qt::CaseInsensitive))
                continue;
            Planned p;
            p.path = path;
            p.name = defaultName(path);
            fill(p, st);
            // Special files found while walking are dropped unless includeSystem is set; no skip
            // is reported for them.
            if (p.kind == Kind::Special && !m_s.includeSystem)
                continue;
            total += p.size;
            items.push_back(p);
        }
    }

    // Rules are tried in order. A path below the root becomes relative to it, keeping subfolders
    // even when storePaths is off. Otherwise, without storePaths, only the last component is kept;
    // with storePaths the whole path goes through cleanFolder. Example: root "/data" and
    // "/data/a/b.txt" give "a/b.txt"; outside the root, "/x/y.txt" gives "y.txt" or "x/y.txt".
    QString defaultName(const QString& path) const
    {
        if (m_s.relativePaths && !m_root.isEmpty()) {
            const QString prefix = m_root == QStringLiteral("/") ? m_root : m_root + u'/';
            if (path.startsWith(prefix) && path.size() > prefix.size())
                return path.mid(prefix.size());
        }
        if (!m_s.storePaths)
            return path.mid(path.lastIndexOf(u'/') + 1);
        return cleanFolder(path);
    }

    // Reference: the settings must outlive the Planner.
    const ZipWriterSettings& m_s;
    QString m_root;
};

// Everything known about one entry when its headers are written.
struct EntryMeta {
    QByteArray name;
    quint16 flags = 0;
    quint16 method = kStored; // the real compression method (inside AES when encrypted)
    int aesStrength = 0;      // 0 = no AES
    int aesVersion = 0;
    DosTime dos;
    qint64 mtime = 0;
    // Stored as 0 for AE-2 entries.
    quint32 crc = 0;
    quint64 compressed = 0; // including encryption overhead
    quint64 size = 0;
    quint32 externalAttr = 0;
    // The local header carries a ZIP64 extra, and 0xFFFFFFFF in its 32-bit size fields.
    bool zip64Local = false;
    // Where the local header begins; used for patching, for truncating a failed entry and as the
    // central record's offset.
    VolumeWriter::Pos local;
    int zip64At = 0; // offset of the ZIP64 extra's data inside the local header
    bool folder = false;
};

// The extended timestamp (modification time) and the AES field, the same in both headers.
bool hasUnixTime(const EntryMeta& m)
{
    // The extended-time field is written only when mtime fits in an unsigned 32-bit field taken
    // from 0 to 0x7FFFFFFF. Times before 1970 or after that limit get no such field.
    return m.mtime >= 0 && m.mtime <= 0x7FFFFFFF;
}

// AES wins over ZIP64, which wins over the plain stored or deflate versions. Folders count as
// stored.
quint16 versionNeeded(const EntryMeta& m, bool zip64)
{
    if (m.aesStrength > 0)
        return kNeedAes;
    if (zip64)
        return kNeedZip64;
    return m.folder ? kNeedStored : kNeedDeflate;
}

int timeAndAesSize(const EntryMeta& m)
{
    // 9 bytes = 4 of extra header + 1 flag byte + 4 of time; 11 bytes = 4 of extra header + 7 of
    // AES data.
    return (hasUnixTime(m) ? 9 : 0) + (m.aesStrength > 0 ? 11 : 0);
}

void appendTimeAndAes(Out& o, const EntryMeta& m)
{
    if (hasUnixTime(m)) {
        o.u16(kExtraTime);
        o.u16(5);
        // Flag 1: only the modification time follows.
        o.u8(1);
        o.u32(quint32(m.mtime));
    }
    if (m.aesStrength > 0) {
        o.u16(kExtraAes);
        o.u16(7);
        // AES extra: vendor version (1 or 2), vendor "AE", key strength, then the real method
        // hidden behind kAesMethod.
        o.u16(quint16(m.aesVersion));
        o.u8('A');
        o.u8('E');
        o.u8(quint8(m.aesStrength));
        o.u16(m.method);
    }
}

// One unit of work in archive order: an entry, or one piece of a large file compressed in pieces
// (the first piece carries what belongs to the entry).
struct Job : zippipe::PooledJob {
    // Points into Build::m_items, which stays unchanged during the build.
    const Planned* item = nullptr;
    // Dispatch number; the pool admits the job whose seq equals m_headSeq even when the memory
    // budget is used up.
    quint64 seq = 0;
    QByteArray name;
    bool utf8 = false;
    bool storeOnly = false;
    // Only File jobs are submitted to the pool; all others are marked ready at once and handled
    // entirely on the writer thread.
    bool needsWorker = false;
    bool skippedByHook = false;
    int piece = 0;  // index of this piece
    int pieces = 1; // pieces of the entry; 1 = compressed whole
    // Byte offset of this piece in the file: piece * kPiece.
    quint64 offset = 0;
    // Of an entry in pieces, shared by them: set by the first piece once it knows whether the
    // entry is written from its pieces; later pieces not yet started are then left alone.
    static constexpr int kEntryUndecided = 0, kEntryPieced = 1, kEntryNotPieced = 2;
    std::shared_ptr<std::atomic_int> verdict;

    // Pending until a worker finishes. Blob means compressed bytes are in data or the spill file.
    // FromSource means the file is copied at delivery. Dropped means a later piece of an entry
    // that was not pieced.
    enum class Outcome { Pending, Blob, FromSource, Failed, Missing, Dropped } outcome = Outcome::Pending;
    ZipSkipReason reason = ZipSkipReason::CannotOpen;
    QString detail;
    // Kept open for FromSource copying; closed once a Blob is produced.
    int fd = -1;
    quint32 crc = 0;
    // For piece 0, first the size at open; after readRange, the bytes actually read.
    quint64 inSize = 0;
    quint64 outSize = 0;
    QByteArray data; // the compressed bytes, unless they went to the spill file
    int spillFd = -1;
    quint64 spillSize = 0;
    // In-memory compressed bytes counted against the budget; spilled bytes are not counted.
    quint64 memory = 0;
    quint64 counted = 0; // bytes this job added to the progress count while compressing
    // Derived on the worker for piece 0 when AES is on, so writeEncryptionPrefix only reuses them.
    zipcrypto::AesKeys keys;
    bool haveKeys = false;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { release(); }
    bool lastPiece() const { return piece + 1 == pieces; }
    void dropData()
    {
        data = QByteArray();
        if (spillFd >= 0)
            ::close(spillFd);
        spillFd = -1;
        spillSize = 0;
    }
    // Run after delivery and by the destructor, so descriptors never outlive the job.
    void release()
    {
        dropData();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Per-thread compression state, reused from job to job.
struct WorkerState {
    // Created on the first job this thread compresses, together with the 4 MiB input buffer.
    std::unique_ptr<zipdeflate::Compressor> compressor;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
};

// The entry being written from its pieces.
struct Stream {
    bool active = false; // its next piece is written; otherwise the rest of its pieces is dropped
    EntryMeta m;
    std::unique_ptr<zipcrypto::ClassicCipher> classic;
    std::unique_ptr<zipcrypto::AesStream> aes;
    quint32 crc = 0;
    quint64 size = 0;
    quint64 compressed = 0;
    // Progress bytes of the pieces already written; subtracted again if the entry is truncated.
    quint64 counted = 0;
};

class Build {
public:
    // The VolumeWriter is constructed here but opened only in run(), after validation and
    // planning.
    Build(const ZipWriterSettings& s, const ZipWriterHooks& h, std::atomic_bool& cancel)
        : m_s(s), m_h(h), m_cancel(cancel), m_out(s.archivePath, s.volumeSize, s.privateFiles), m_progress(h.progress)
    {
        m_password = s.password.toUtf8();
        m_budget = s.memoryBudget ? s.memoryBudget : kDefaultBudget;
        m_blobCap = qMin(kBlobMemoryCap, m_budget / 4);
        // Values of the encryption setting of 1 or more are taken as the AES strength; smaller
        // ones leave AES off.
        m_aesStrength = int(s.encryption) >= 1 ? int(s.encryption) : 0;
    }

    // Stops the workers before the window's jobs and other members are destroyed.
    ~Build() { m_pool.stop(); }

    ZipBuildResult run();

private:
    void process(Job& job, WorkerState& ws);
    void compress(Job& job, WorkerState& ws);
    bool readRange(Job& job, unsigned char* to, quint64 size);
    void keep(Job& job, const unsigned char* data, size_t size);
    void spill(Job& job, const unsigned char* data, size_t size);

    std::unique_ptr<Job> dispatchNext();
    std::unique_ptr<Job> dispatch(const Planned& item);
    void deliver(Job& job);
    void deliverPiece(Job& job);
    void emitFolder(Job& job);
    void emitLink(Job& job);
    void emitBlob(Job& job);
    bool emitFromSource(Job& job);
    void beginStream(Job& job);
    bool writeJobData(Job& job, zipcrypto::ClassicCipher* classic, zipcrypto::AesStream* aes);
    void closeEntry(EntryMeta& m, zipcrypto::AesStream* aes, const QString& path, bool patch);
    void setLevelFlags(EntryMeta& m) const;
    EntryMeta trailingMeta(const Job& job, quint16 method, quint64 expected) const;
    EntryMeta baseMeta(const Job& job) const;
    void writeLocal(EntryMeta& m);
    void patchLocal(const EntryMeta& m);
    void addCentral(const EntryMeta& m);
    void writeEncryptionPrefix(Job& job, std::unique_ptr<zipcrypto::ClassicCipher>& classic,
                               std::unique_ptr<zipcrypto::AesStream>& aes, unsigned char check);
    void writeData(unsigned char* data, size_t size, zipcrypto::ClassicCipher* classic, zipcrypto::AesStream* aes);
    void finishCentral();
    bool cancelled() const { return m_cancel.load(std::memory_order_relaxed); }

    const ZipWriterSettings& m_s;
    const ZipWriterHooks& m_h;
    std::atomic_bool& m_cancel;
    VolumeWriter m_out;
    QByteArray m_password;
    int m_aesStrength = 0;
    quint64 m_budget = 0;
    quint64 m_blobCap = 0; // compressed bytes one entry keeps in memory before it spills to a file

    std::vector<Planned> m_items;
    size_t m_next = 0;    // the item dispatched next
    int m_nextPiece = 0;  // and its piece
    int m_itemPieces = 1; // pieces of that item
    std::shared_ptr<std::atomic_int> m_verdict; // shared by its pieces
    Stream m_stream;
    zippipe::Progress m_progress;
    quint64 m_memory = 0;  // held by compressed entries not yet written; under the pool's lock
    quint64 m_headSeq = 0; // the entry to be written next; under the pool's lock

    // Entries dispatched and not yet written, in archive order. Destroyed only after the workers
    // have stopped (the destructor's body runs first).
    std::deque<std::unique_ptr<Job>> m_window;
    zippipe::OrderedPool<Job, WorkerState> m_pool;

    // Central directory records concatenated in entry order. m_centralEnds holds each record's end
    // offset so finishCentral can keep each record within one segment.
    QByteArray m_central;
    std::vector<qsizetype> m_centralEnds;
    int m_entries = 0;
    // Shared copy buffer; used only on the writer thread.
    std::vector<unsigned char> m_copyBuffer;
};

// Runs on a worker thread. Opens the file, stats it, and for piece 0 decides whether the entry is
// compressed or copied from source.
void Build::process(Job& job, WorkerState& ws)
{
    // A later piece of an entry whose first piece chose copying is not read at all.
    if (job.piece > 0 && *job.verdict == Job::kEntryNotPieced) {
        job.outcome = Job::Outcome::Dropped;
        return;
    }
    // Whatever the first piece finds, unless it compresses, the entry is not written from pieces.
    struct Verdict {
        Job& job;
        ~Verdict()
        {
            if (job.verdict && job.piece == 0 && *job.verdict == Job::kEntryUndecided)
                *job.verdict = Job::kEntryNotPieced;
        }
    } verdict{job};
    // O_NOFOLLOW makes a path that has become a symlink fail to open, and it is then reported as
    // Failed. O_NOATIME is retried without when the kernel refuses it with EPERM.
    const QByteArray path = nativePath(job.item->path);
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        job.outcome = error == ENOENT ? Job::Outcome::Missing : Job::Outcome::Failed;
        job.reason = ZipSkipReason::CannotOpen;
        job.detail = ziptext::systemError(error);
        return;
    }
    job.fd = fd;
    struct stat st {};
    // The open file must still be regular, in case the path changed type after listing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        job.outcome = Job::Outcome::Failed;
        job.reason = ZipSkipReason::NotRegular;
        return;
    }
    if (job.piece == 0) {
        job.inSize = quint64(st.st_size);
        if (m_aesStrength) {
            job.keys = zipcrypto::newAesKeys(m_password, m_aesStrength);
            job.haveKeys = true;
        }
        // A file planned whole that has grown past one piece since is copied as it is, rather
        // than held in memory.
        if (job.storeOnly || st.st_size == 0 || (job.pieces == 1 && job.inSize > kPiece)) {
            job.outcome = Job::Outcome::FromSource;
            return;
        }
    }
    if (!ws.compressor) {
        ws.compressor = std::make_unique<zipdeflate::Compressor>(m_s.level);
        ws.in.resize(kPiece);
        // Room for a stored part and a compressed part.
        ws.out.resize(zipdeflate::Compressor::bound(kPiece) + zipdeflate::Compressor::bound(0));
    }
    compress(job, ws);
}

// Reads `size` bytes from the job's offset (fewer when the file has shrunk since it was listed)
// and counts them as done. False, with the job failed, on a read error.
bool Build::readRange(Job& job, unsigned char* to, quint64 size)
{
    quint64 got = 0;
    while (got < size) {
        // EINTR is retried. A read of 0 ends early, so a file that shrank yields fewer bytes and
        // inSize records that.
        const ssize_t n = ::pread(job.fd, to + got, size_t(size - got), off_t(job.offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            job.outcome = Job::Outcome::Failed;
            job.reason = ZipSkipReason::ReadFailed;
            job.detail = ziptext::systemError(errno);
            // Bytes already counted for this job are taken back out of the progress.
            m_progress.done -= job.counted;
            job.counted = 0;
            return false;
        }
        if (n == 0)
            break;
        got += quint64(n);
        job.counted += quint64(n);
        m_progress.done += quint64(n);
    }
    job.inSize = got;
    return true;
}

// Compressed output above m_blobCap goes to a spill file and does not count against the budget.
// Example: with an 8 MiB budget the cap is 2 MiB, so a piece that compresses to 3 MiB is spilled.
void Build::keep(Job& job, const unsigned char* data, size_t size)
{
    job.outSize = size;
    if (size > m_blobCap) {
        spill(job, data, size);
        return;
    }
    job.data = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    job.memory = size;
}

// Runs on a worker thread; throws ZipError, with DiskFull for ENOSPC or EDQUOT.
void Build::spill(Job& job, const unsigned char* data, size_t size)
{
    if (job.spillFd < 0) {
        const QString folder = m_s.tempFolder.isEmpty() ? QDir::tempPath() : m_s.tempFolder;
        const QByteArray native = nativePath(folder);
        // O_TMPFILE creates an unnamed file. Where that fails, a named temporary file is created
        // and unlinked at once, so in both cases the data disappears when the descriptor closes.
        job.spillFd = ::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (job.spillFd < 0) {
            QByteArray pattern = nativePath(folder + QStringLiteral("/tb-zip-XXXXXX"));
            job.spillFd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (job.spillFd >= 0)
                ::unlink(pattern.constData());
        }
        if (job.spillFd < 0) {
            const int error = errno;
            setCriticalError(QStringLiteral("ZipWriter::spill: ") + folder);
            throw ZipError(error == ENOSPC || error == EDQUOT ? ZipFailure::DiskFull : ZipFailure::Other,
                           ziptext::writeFailed(folder, ziptext::systemError(error)));
        }
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(job.spillFd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is treated as EIO, so the loop cannot spin forever.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            const QString folder = m_s.tempFolder.isEmpty() ? QDir::tempPath() : m_s.tempFolder;
            setCriticalError(QStringLiteral("ZipWriter::spill: ") + folder);
            if (error == ENOSPC || error == EDQUOT)
                throw ZipError(ZipFailure::DiskFull, ziptext::diskFull(folder));
            throw ZipError(ZipFailure::Other, ziptext::writeFailed(folder, ziptext::systemError(error)));
        }
        done += size_t(n);
    }
    job.spillSize += size;
}

void Build::compress(Job& job, WorkerState& ws)
{
    // A file compressed whole as it was when opened, one in pieces as it was listed: a file that
    // keeps growing meanwhile must not keep the build busy.
    const quint64 want = job.pieces == 1 ? job.inSize : qMin(kPiece, job.item->size - job.offset);
    if (!readRange(job, ws.in.data(), want) || cancelled())
        return;
    const size_t size = size_t(job.inSize);
    const unsigned char* in = ws.in.data();
    // Pieces are probed from one probe length on, whole entries only above two.
    const bool probe = job.pieces > 1 ? size >= kProbeSize : size > 2 * kProbeSize;
    // An incompressible stretch at the start of a later piece is stored up to where data
    // compresses again (Deflate would spend its time on it for nothing).
    size_t stored = 0;
    if (probe && ws.compressor->incompressible(in, size)) {
        // The first piece decides for the whole entry. Its bytes come back off the progress
        // because copying from source counts them again.
        if (job.piece == 0) {
            // Like photos and packed files: the whole entry is copied as it is.
            if (job.verdict)
                *job.verdict = Job::kEntryNotPieced;
            m_progress.done -= job.counted;
            job.counted = 0;
            job.outcome = Job::Outcome::FromSource;
            return;
        }
        // Example with probe length P: if the stretch from P on compresses, stored stays P. Each
        // further probe that fails adds one more P, and the result is clipped to the piece size.
        stored = kProbeSize;
        while (stored < size && ws.compressor->incompressible(in + stored, size - stored))
            stored += kProbeSize;
        stored = qMin(stored, size);
    }
    if (job.verdict && job.piece == 0)
        *job.verdict = Job::kEntryPieced;
    // CRC of this piece's raw bytes; deliverPiece chains the pieces' CRCs with crc32_combine.
    job.crc = libdeflate_crc32(0, in, size);
    size_t out = 0;
    if (stored > 0)
        out = ws.compressor->compress(in, stored, job.lastPiece() && stored == size, true, ws.out.data());
    // Also runs for an empty read, so an empty last piece still closes the Deflate stream.
    if (stored < size || size == 0)
        out += ws.compressor->compress(in + stored, size - stored, job.lastPiece(), false, ws.out.data() + out);
    // Only whole entries fall back to copying. A pieced entry is already committed to its pieces,
    // so each piece keeps its output even when larger.
    if (job.pieces == 1 && out >= size) {
        // Deflate did not pay off: the data is copied as it is when the entry is written.
        m_progress.done -= job.counted;
        job.counted = 0;
        job.outcome = Job::Outcome::FromSource;
        return;
    }
    // The data is now held, so the source descriptor is no longer needed.
    keep(job, ws.out.data(), out);
    ::close(job.fd);
    job.fd = -1;
    job.outcome = Job::Outcome::Blob;
}

// The next unit in archive order: the next entry, or the next piece of a large file.
std::unique_ptr<Job> Build::dispatchNext()
{
    const Planned& item = m_items[m_next];
    std::unique_ptr<Job> job;
    if (m_nextPiece == 0) {
        job = dispatch(item);
        m_itemPieces = 1;
        if (item.kind == Kind::File && !job->skippedByHook && !job->storeOnly && item.size > kPiece) {
            // Number of pieces = ceil(size / kPiece); 10 MiB gives 3 pieces of 4, 4 and 2 MiB.
            // Only files that are not skipped or store-only and are larger than kPiece are pieced.
            m_itemPieces = int((item.size + kPiece - 1) / kPiece);
            job->verdict = std::make_shared<std::atomic_int>(Job::kEntryUndecided);
            m_verdict = job->verdict;
        }
    } else {
        // Later pieces get no name or hook call; everything about the entry comes from piece 0.
        job = std::make_unique<Job>();
        job->item = &item;
        job->needsWorker = true;
        job->offset = quint64(m_nextPiece) * kPiece;
        job->verdict = m_verdict;
    }
    job->piece = m_nextPiece;
    job->pieces = m_itemPieces;
    // After the last piece the next item is taken.
    if (++m_nextPiece == m_itemPieces) {
        m_nextPiece = 0;
        ++m_next;
    }
    return job;
}

// Runs on the writer thread at dispatch time, before the entry's data is ready. Missing and
// special items bypass the startEntry hook.
std::unique_ptr<Job> Build::dispatch(const Planned& item)
{
    auto job = std::make_unique<Job>();
    job->item = &item;
    if (item.kind == Kind::Missing || item.kind == Kind::Special)
        return job;
    const qsizetype slash = item.name.lastIndexOf(u'/');
    const QString fileName = item.name.mid(slash + 1);
    QString folder = slash >= 0 ? item.name.left(slash) : QString();
    if (m_h.startEntry) {
        bool skip = false;
        // The folder part of the stored name is passed to the hook and cleaned afterwards, before
        // the final name is built.
        m_h.startEntry(item.path, folder, skip);
        if (skip) {
            job->skippedByHook = true;
            return job;
        }
    }
    folder = cleanFolder(folder);
    const QString name = folder.isEmpty() ? fileName : folder + u'/' + fileName;
    // Folder entries end in "/". encodeName reports whether the UTF-8 flag is needed.
    job->name = encodeName(item.kind == Kind::Folder ? name + u'/' : name, &job->utf8);
    // Stored without compression at level 0 or below, for symlinks, and for names matching
    // storedPatterns.
    job->storeOnly = m_s.level <= 0 || item.kind == Kind::Link || zipNameMatches(fileName, m_s.storedPatterns);
    job->needsWorker = item.kind == Kind::File;
    return job;
}

EntryMeta Build::baseMeta(const Job& job) const
{
    EntryMeta m;
    m.name = job.name;
    if (job.utf8)
        m.flags |= kFlagUtf8;
    m.mtime = job.item->mtime;
    m.dos = toDosTime(m.mtime);
    // The high 16 bits hold the Unix mode. The low byte holds DOS bits: 0x10 for a folder, 0x01
    // (read-only) when the owner has no write permission.
    quint32 mode = job.item->mode & 0xFFFF;
    m.externalAttr = mode << 16;
    if (S_ISDIR(mode))
        m.externalAttr |= 0x10;
    if (!(mode & S_IWUSR))
        m.externalAttr |= 0x01;
    return m;
}

// Writes the 30-byte fixed part, name and extras. Entries with a data descriptor carry CRC and
// sizes of 0. ZIP64 entries carry 0xFFFFFFFF and a 20-byte extra (4 header + two 8-byte sizes).
void Build::writeLocal(EntryMeta& m)
{
    QByteArray h;
    Out o(h);
    const bool aes = m.aesStrength > 0;
    const quint16 need = versionNeeded(m, m.zip64Local);
    const bool descriptor = m.flags & kFlagDescriptor;
    o.u32(kLocalSig);
    o.u16(need);
    o.u16(m.flags);
    o.u16(aes ? kAesMethod : m.method);
    o.u16(m.dos.time);
    o.u16(m.dos.date);
    o.u32(descriptor ? 0 : m.crc);
    o.u32(m.zip64Local ? kMax32 : descriptor ? 0 : quint32(m.compressed));
    o.u32(m.zip64Local ? kMax32 : descriptor ? 0 : quint32(m.size));
    o.u16(quint16(m.name.size()));
    o.u16(quint16((m.zip64Local ? 20 : 0) + timeAndAesSize(m)));
    o.bytes(m.name);
    if (m.zip64Local) {
        o.u16(kExtraZip64);
        o.u16(16);
        // Recorded relative to the header's start; patchLocal adds it to m.local.
        m.zip64At = int(h.size());
        o.u64(descriptor ? 0 : m.size);
        o.u64(descriptor ? 0 : m.compressed);
    }
    appendTimeAndAes(o, m);
    // The header goes into one segment, and m.local is taken after the move so it points at where
    // the header really starts.
    m_out.keepTogether(size_t(h.size()));
    m.local = m_out.position();
    m_out.write(h.constData(), size_t(h.size()));
}

// Offset 14 is the CRC field: signature 4 + version 2 + flags 2 + method 2 + time 2 + date 2. CRC,
// compressed size and size follow back to back in 12 bytes. Patching relies on writeLocal having
// kept the header in one segment.
void Build::patchLocal(const EntryMeta& m)
{
    unsigned char fields[12];
    put32(fields, m.crc);
    put32(fields + 4, m.zip64Local ? kMax32 : quint32(m.compressed));
    put32(fields + 8, m.zip64Local ? kMax32 : quint32(m.size));
    m_out.patch({m.local.disk, m.local.offset + 14}, fields, sizeof fields);
    if (m.zip64Local) {
        unsigned char sizes[16];
        put64(sizes, m.size);
        put64(sizes + 8, m.compressed);
        m_out.patch({m.local.disk, m.local.offset + quint64(m.zip64At)}, sizes, sizeof sizes);
    }
}

void Build::addCentral(const EntryMeta& m)
{
    const bool aes = m.aesStrength > 0;
    const bool bigSize = m_s.forceZip64 || m.size >= kMax32;
    const bool bigCompressed = m_s.forceZip64 || m.compressed >= kMax32;
    const bool bigOffset = m_s.forceZip64 || m.local.offset >= kMax32;
    const bool bigDisk = m.local.disk >= kMax16;
    const int zip64Size = 8 * (int(bigSize) + int(bigCompressed) + int(bigOffset)) + 4 * int(bigDisk);
    const bool zip64 = zip64Size > 0;
    // The version needed also rises when only the local header used ZIP64.
    const quint16 need = versionNeeded(m, zip64 || m.zip64Local);

    Out o(m_central);
    o.u32(kCentralSig);
    o.u16(kMadeBy);
    o.u16(need);
    o.u16(m.flags);
    o.u16(aes ? kAesMethod : m.method);
    o.u16(m.dos.time);
    o.u16(m.dos.date);
    o.u32(m.crc);
    o.u32(bigCompressed ? kMax32 : quint32(m.compressed));
    o.u32(bigSize ? kMax32 : quint32(m.size));
    o.u16(quint16(m.name.size()));
    o.u16(quint16((zip64 ? 4 + zip64Size : 0) + timeAndAesSize(m)));
    o.u16(0); // comment
    o.u16(bigDisk ? kMax16 : quint16(m.local.disk));
    o.u16(0); // internal attributes
    o.u32(m.externalAttr);
    o.u32(bigOffset ? kMax32 : quint32(m.local.offset));
    o.bytes(m.name);
    if (zip64) {
        o.u16(kExtraZip64);
        o.u16(quint16(zip64Size));
        if (bigSize)
            o.u64(m.size);
        if (bigCompressed)
            o.u64(m.compressed);
        if (bigOffset)
            o.u64(m.local.offset);
        if (bigDisk)
            o.u32(m.local.disk);
    }
    appendTimeAndAes(o, m);
    // The end offset lets finishCentral write this record as one unit.
    m_centralEnds.push_back(m_central.size());
    ++m_entries;
}

// Classic encryption writes its 12-byte header with the given check byte. AES writes salt and
// verifier and reuses keys a worker derived, deriving them here otherwise.
void Build::writeEncryptionPrefix(Job& job, std::unique_ptr<zipcrypto::ClassicCipher>& classic,
                                  std::unique_ptr<zipcrypto::AesStream>& aes, unsigned char check)
{
    if (m_s.encryption == ZipEncryption::Classic) {
        classic = std::make_unique<zipcrypto::ClassicCipher>(m_password);
        const QByteArray header = zipcrypto::classicHeader(*classic, check);
        m_out.write(header.constData(), size_t(header.size()));
    } else if (m_aesStrength) {
        if (!job.haveKeys) {
            job.keys = zipcrypto::newAesKeys(m_password, m_aesStrength);
            job.haveKeys = true;
        }
        m_out.write(job.keys.salt, size_t(zipcrypto::aesSaltSize(m_aesStrength)));
        m_out.write(job.keys.verifier, zipcrypto::kAesVerifierSize);
        aes = std::make_unique<zipcrypto::AesStream>(job.keys);
    }
}

// Encrypts the buffer in place before writing, so callers must not reuse its contents as
// plaintext.
void Build::writeData(unsigned char* data, size_t size, zipcrypto::ClassicCipher* classic, zipcrypto::AesStream* aes)
{
    if (classic)
        classic->encrypt(data, size);
    else if (aes)
        aes->encrypt(data, size);
    m_out.write(data, size);
}

namespace {
// Bytes encryption adds to the compressed size: the classic header, or AES salt + verifier +
// authentication code.
quint64 encryptionOverhead(ZipEncryption e)
{
    switch (e) {
    case ZipEncryption::None:
        return 0;
    case ZipEncryption::Classic:
        return zipcrypto::kClassicHeaderSize;
    default:
        return quint64(zipcrypto::aesSaltSize(int(e))) + zipcrypto::kAesVerifierSize + zipcrypto::kAesMacSize;
    }
}
} // namespace

// No data and size 0. deliver calls the endEntry hook afterwards.
void Build::emitFolder(Job& job)
{
    EntryMeta m = baseMeta(job);
    m.folder = true;
    m.zip64Local = m_s.forceZip64;
    writeLocal(m);
    addCentral(m);
}

// Stores the link's target text uncompressed. On a readlink error the entry is reported skipped
// and nothing is written.
void Build::emitLink(Job& job)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(nativePath(job.item->path).constData(), target.data(), size_t(target.size()));
    if (n < 0) {
        const int error = errno;
        if (m_h.entrySkipped)
            m_h.entrySkipped(job.item->path, error == ENOENT ? ZipSkipReason::CannotOpen : ZipSkipReason::ReadFailed,
                             ziptext::systemError(error));
        return;
    }
    target.truncate(n);
    EntryMeta m = baseMeta(job);
    // The file's own mode is replaced by a symlink mode with all permissions.
    m.externalAttr = quint32(S_IFLNK | 0777) << 16;
    m.size = quint64(n);
    m.crc = crc32(0, target.constData(), size_t(n));
    m.compressed = m.size + encryptionOverhead(m_s.encryption);
    m.zip64Local = m_s.forceZip64;
    if (m_s.encryption != ZipEncryption::None)
        m.flags |= kFlagEncrypted;
    if (m_aesStrength) {
        m.aesStrength = m_aesStrength;
        m.aesVersion = m.size < kAe2Below ? 2 : 1;
    }
    // The real CRC is still needed for the classic check byte after AE-2 has zeroed it.
    const quint32 realCrc = m.crc;
    if (m.aesVersion == 2)
        m.crc = 0;
    writeLocal(m);
    std::unique_ptr<zipcrypto::ClassicCipher> classic;
    std::unique_ptr<zipcrypto::AesStream> aes;
    writeEncryptionPrefix(job, classic, aes, quint8(realCrc >> 24));
    writeData(reinterpret_cast<unsigned char*>(target.data()), size_t(n), classic.get(), aes.get());
    if (aes) {
        unsigned char code[zipcrypto::kAesMacSize];
        aes->authCode(code);
        m_out.write(code, sizeof code);
    }
    m_progress.done += quint64(n);
    addCentral(m);
    if (m_h.endEntry)
        m_h.endEntry(job.item->path);
}

// General-purpose flag bits 1-2: 0x0002 marks maximum compression (level 8 and up) and 0x0006
// super-fast (level 1). Other levels leave both clear, meaning normal.
void Build::setLevelFlags(EntryMeta& m) const
{
    if (m_s.level >= 8)
        m.flags |= 0x0002;
    else if (m_s.level == 1)
        m.flags |= 0x0006;
}

// Writes the job's compressed bytes (spilled ones first). False when cancelled.
bool Build::writeJobData(Job& job, zipcrypto::ClassicCipher* classic, zipcrypto::AesStream* aes)
{
    // The spilled part is copied in kChunk steps, and cancellation is checked only between these
    // steps. The in-memory part, which may be empty, follows.
    if (job.spillFd >= 0) {
        m_copyBuffer.resize(kChunk);
        quint64 at = 0;
        while (at < job.spillSize) {
            const size_t want = size_t(qMin<quint64>(kChunk, job.spillSize - at));
            const ssize_t n = ::pread(job.spillFd, m_copyBuffer.data(), want, off_t(at));
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                const QString folder = m_s.tempFolder.isEmpty() ? QDir::tempPath() : m_s.tempFolder;
                setCriticalError(QStringLiteral("ZipWriter::writeJobData: ") + folder);
                throw ZipError(ZipFailure::Other,
                               ziptext::readFailed(folder, ziptext::systemError(n < 0 ? errno : EIO)));
            }
            writeData(m_copyBuffer.data(), size_t(n), classic, aes);
            at += quint64(n);
            if (cancelled())
                return false;
        }
    }
    writeData(reinterpret_cast<unsigned char*>(job.data.data()), size_t(job.data.size()), classic, aes);
    return true;
}

// Ends an entry whose data has been written: the AES authentication code, the sizes and CRC (a
// data descriptor for entries flagged so, else patched into the local header when `patch`), the
// directory record and the end-of-entry hook.
void Build::closeEntry(EntryMeta& m, zipcrypto::AesStream* aes, const QString& path, bool patch)
{
    if (aes) {
        unsigned char code[zipcrypto::kAesMacSize];
        aes->authCode(code);
        m_out.write(code, sizeof code);
    }
    // The descriptor uses 8-byte sizes when the local header was ZIP64, and is kept within one
    // segment.
    if (m.flags & kFlagDescriptor) {
        QByteArray d;
        Out o(d);
        o.u32(kDescriptorSig);
        o.u32(m.crc);
        if (m.zip64Local) {
            o.u64(m.compressed);
            o.u64(m.size);
        } else {
            o.u32(quint32(m.compressed));
            o.u32(quint32(m.size));
        }
        m_out.keepTogether(size_t(d.size()));
        m_out.write(d.constData(), size_t(d.size()));
    } else if (patch) {
        patchLocal(m);
    }
    addCentral(m);
    if (m_h.endEntry)
        m_h.endEntry(path);
}

// Sizes and CRC are known before writing, so the local header carries them and needs no patch.
// When cancelled mid-copy, the entry is left open and run() abandons the archive.
void Build::emitBlob(Job& job)
{
    EntryMeta m = baseMeta(job);
    m.method = kDeflated;
    m.size = job.inSize;
    m.crc = job.crc;
    m.compressed = job.outSize + encryptionOverhead(m_s.encryption);
    // The local header turns ZIP64 when either size reaches 0xFFFFFFFF, or when forced.
    m.zip64Local = m_s.forceZip64 || m.size >= kMax32 || m.compressed >= kMax32;
    setLevelFlags(m);
    if (m_s.encryption != ZipEncryption::None)
        m.flags |= kFlagEncrypted;
    if (m_aesStrength) {
        m.aesStrength = m_aesStrength;
        m.aesVersion = m.size < kAe2Below ? 2 : 1;
        if (m.aesVersion == 2)
            m.crc = 0;
    }
    writeLocal(m);
    std::unique_ptr<zipcrypto::ClassicCipher> classic;
    std::unique_ptr<zipcrypto::AesStream> aes;
    writeEncryptionPrefix(job, classic, aes, quint8(job.crc >> 24));
    if (!writeJobData(job, classic.get(), aes.get()))
        return;
    closeEntry(m, aes.get(), job.item->path, false);
}

// The headers of an entry of about `expected` bytes whose sizes and CRC follow its data.
EntryMeta Build::trailingMeta(const Job& job, quint16 method, quint64 expected) const
{
    EntryMeta m = baseMeta(job);
    m.method = method;
    m.size = expected;
    m.compressed = expected + encryptionOverhead(m_s.encryption);
    // From 0xF0000000 on the local header gets ZIP64 fields, leaving room for the file to grow
    // before its size is final.
    m.zip64Local = m_s.forceZip64 || expected >= kLocalZip64Threshold;
    if (m_s.encryption != ZipEncryption::None)
        m.flags |= kFlagEncrypted;
    // The classic header's check byte cannot use the CRC here, so these entries need a data
    // descriptor.
    if (m_s.encryption == ZipEncryption::Classic)
        m.flags |= kFlagDescriptor;
    if (m_aesStrength) {
        m.aesStrength = m_aesStrength;
        m.aesVersion = expected < kAe2Below ? 2 : 1;
    }
    return m;
}

// Starts an entry compressed in pieces: its sizes and CRC are known only after the last piece, so
// the local header is patched then, or, for classic encryption whose header needs the CRC up
// front, followed by a data descriptor.
void Build::beginStream(Job& job)
{
    Stream& st = m_stream;
    st = Stream();
    st.active = true;
    // Pieces never read past the listed size, and Deflate adds a few bytes per 64 KiB at most.
    st.m = trailingMeta(job, kDeflated, job.item->size);
    EntryMeta& m = st.m;
    setLevelFlags(m);
    writeLocal(m);
    // Check byte from the high byte of the DOS time, as the CRC is not known yet.
    writeEncryptionPrefix(job, st.classic, st.aes, quint8(m.dos.time >> 8));
}

// Adds one piece to the open stream; the last piece closes the entry with patched sizes.
void Build::deliverPiece(Job& job)
{
    Stream& st = m_stream;
    // The stream is inactive when piece 0 chose copying, or an earlier piece failed.
    if (!st.active) {
        m_progress.done -= job.counted; // the entry went another way; its bytes were counted there
        return;
    }
    if (job.outcome != Job::Outcome::Blob) {
        // The file could not be read to its end: what was written of it goes.
        m_out.truncate(st.m.local);
        m_progress.done -= st.counted + job.counted;
        st.active = false;
        if (m_h.entrySkipped)
            m_h.entrySkipped(job.item->path, job.reason, job.detail);
        return;
    }
    if (!writeJobData(job, st.classic.get(), st.aes.get()))
        return;
    // Example: a 4 MiB piece with CRC B following a running CRC A gives crc32_combine(A, B, 4
    // MiB), the CRC of both pieces together.
    st.crc = job.piece == 0 ? job.crc : quint32(crc32_combine(st.crc, job.crc, z_off_t(job.inSize)));
    st.size += job.inSize;
    st.compressed += job.outSize;
    st.counted += job.counted;
    if (!job.lastPiece())
        return;
    st.active = false;
    EntryMeta& m = st.m;
    m.size = st.size;
    m.compressed = st.compressed + encryptionOverhead(m_s.encryption);
    m.crc = st.crc;
    closeEntry(m, st.aes.get(), job.item->path, true);
}

// Copies a file as it is. Its CRC is known only afterwards: the local header is patched, or,
// for classic encryption whose header needs the CRC up front, followed by a data descriptor.
// Returns false when cancelled.
bool Build::emitFromSource(Job& job)
{
    struct stat st {};
    ::fstat(job.fd, &st);
    const quint64 expected = quint64(st.st_size);
    EntryMeta m = trailingMeta(job, kStored, expected);
    // Copies at most the size fstat reports now, so growth during the copy is not read. Without
    // ZIP64 the copy also stays under kPlainEntryCap minus the encryption overhead.
    const quint64 cap = qMin(expected, m.zip64Local ? ~0ull : kPlainEntryCap - encryptionOverhead(m_s.encryption));
    writeLocal(m);
    std::unique_ptr<zipcrypto::ClassicCipher> classic;
    std::unique_ptr<zipcrypto::AesStream> aes;
    // The check byte is the high byte of the DOS time, matching beginStream.
    writeEncryptionPrefix(job, classic, aes, quint8(m.dos.time >> 8));

    m_copyBuffer.resize(kChunk);
    quint32 crc = crc32(0, nullptr, 0);
    quint64 copied = 0;
    while (copied < cap) {
        if (cancelled())
            return false;
        const size_t want = size_t(qMin<quint64>(kChunk, cap - copied));
        const ssize_t n = ::pread(job.fd, m_copyBuffer.data(), want, off_t(copied));
        if (n < 0 && errno == EINTR)
            continue;
        // A read error drops the entry, including its header, and reports it skipped. The return
        // value of true lets the build go on.
        if (n < 0) {
            const int error = errno;
            m_out.truncate(m.local);
            m_progress.done -= copied;
            if (m_h.entrySkipped)
                m_h.entrySkipped(job.item->path, ZipSkipReason::ReadFailed, ziptext::systemError(error));
            return true;
        }
        // A file that shrank ends early; its recorded size is what was copied.
        if (n == 0)
            break;
        crc = crc32(crc, m_copyBuffer.data(), size_t(n));
        writeData(m_copyBuffer.data(), size_t(n), classic.get(), aes.get());
        copied += quint64(n);
        m_progress.done += quint64(n);
        m_progress.report();
    }
    m.size = copied;
    m.compressed = copied + encryptionOverhead(m_s.encryption);
    m.crc = m.aesVersion == 2 ? 0 : crc;
    closeEntry(m, aes.get(), job.item->path, true);
    return true;
}

void Build::deliver(Job& job)
{
    // An exception a worker raised for this job is thrown again here on the writer thread.
    if (job.error)
        std::rethrow_exception(job.error);
    if (job.piece > 0) {
        deliverPiece(job);
        return;
    }
    // A first piece always starts with no stream active; only a pieced Blob turns it on again in
    // beginStream.
    m_stream.active = false;
    const Planned& item = *job.item;
    if (job.skippedByHook)
        return;
    switch (item.kind) {
    case Kind::Missing:
        if (m_h.sourceMissing)
            m_h.sourceMissing(item.path);
        return;
    case Kind::Special:
        if (m_h.entrySkipped)
            m_h.entrySkipped(item.path, ZipSkipReason::NotRegular, QString());
        return;
    case Kind::Folder:
        emitFolder(job);
        if (m_h.endEntry)
            m_h.endEntry(item.path);
        return;
    case Kind::Link:
        // emitLink calls the endEntry hook itself, and only when it wrote the entry.
        emitLink(job);
        return;
    case Kind::File:
        break;
    }
    switch (job.outcome) {
    case Job::Outcome::Missing:
        if (m_h.sourceMissing)
            m_h.sourceMissing(item.path);
        return;
    case Job::Outcome::Failed:
        if (m_h.entrySkipped)
            m_h.entrySkipped(item.path, job.reason, job.detail);
        return;
    case Job::Outcome::Blob:
        // Piece 0 of a pieced entry opens the stream and is then written like the later pieces.
        if (job.pieces > 1) {
            beginStream(job);
            deliverPiece(job);
        } else {
            emitBlob(job);
        }
        return;
    case Job::Outcome::FromSource:
        emitFromSource(job);
        return;
    case Job::Outcome::Pending: // cancelled while compressing
    case Job::Outcome::Dropped:
        return;
    }
}

// Writes the central directory, keeping each record within one segment, then the end records.
void Build::finishCentral()
{
    const qsizetype count = qsizetype(m_centralEnds.size());
    VolumeWriter::Pos start = m_out.position();
    quint64 entriesOnLast = 0;
    quint32 lastDisk = start.disk;
    qsizetype from = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype len = m_centralEnds[size_t(i)] - from;
        m_out.keepTogether(size_t(len));
        const VolumeWriter::Pos at = m_out.position();
        // The directory's start is where the first record lands after keepTogether. With no
        // entries it is the current position.
        if (i == 0)
            start = at;
        // Counts only records on the segment being written, as the end record asks for entries on
        // its own disk.
        if (at.disk != lastDisk) {
            lastDisk = at.disk;
            entriesOnLast = 0;
        }
        ++entriesOnLast;
        m_out.write(m_central.constData() + from, size_t(len));
        from = m_centralEnds[size_t(i)];
    }
    const quint64 centralSize = quint64(m_central.size());
    const QByteArray comment = m_s.comment.toUtf8();
    const quint64 total = quint64(count);

    // ZIP64 end records are needed when forced, or when any end-record field reaches its 16- or
    // 32-bit maximum.
    const bool zip64 = m_s.forceZip64 || total >= kMax16 || centralSize >= kMax32 || start.offset >= kMax32 ||
                       m_out.position().disk >= kMax16;
    const size_t tail = size_t((zip64 ? kEnd64Size + kLocator64Size : 0) + kEndSize + comment.size());
    // The end records and comment are kept together. If they start a new segment, no directory
    // records lie on that disk, hence the reset just below.
    m_out.keepTogether(tail);
    const VolumeWriter::Pos end = m_out.position();
    if (end.disk != lastDisk)
        entriesOnLast = 0;

    QByteArray t;
    Out o(t);
    if (zip64) {
        o.u32(kEnd64Sig);
        // The ZIP64 end record's size excludes its signature and this 8-byte field.
        o.u64(kEnd64Size - 12);
        o.u16(kMadeBy);
        o.u16(kNeedZip64);
        o.u32(end.disk);
        o.u32(start.disk);
        o.u64(entriesOnLast);
        o.u64(total);
        o.u64(centralSize);
        o.u64(start.offset);
        o.u32(kLocator64Sig);
        o.u32(end.disk);
        o.u64(end.offset);
        // Total number of disks: the index of the last one plus one.
        o.u32(end.disk + 1);
    }
    o.u32(kEndSig);
    o.u16(end.disk >= kMax16 ? kMax16 : quint16(end.disk));
    o.u16(start.disk >= kMax16 ? kMax16 : quint16(start.disk));
    o.u16(entriesOnLast >= kMax16 ? kMax16 : quint16(entriesOnLast));
    o.u16(total >= kMax16 ? kMax16 : quint16(total));
    o.u32(centralSize >= kMax32 ? kMax32 : quint32(centralSize));
    o.u32(start.offset >= kMax32 ? kMax32 : quint32(start.offset));
    o.u16(quint16(comment.size()));
    o.bytes(comment);
    m_out.write(t.constData(), size_t(t.size()));
}

// Rejects a too-small volume size and a comment over 65535 bytes before anything is planned or
// created. Planning then runs here before the output is opened.
ZipBuildResult Build::run()
{
    ZipBuildResult result;
    if (m_s.volumeSize > 0 && m_s.volumeSize < zipvol::kMinVolumeSize)
        throw ZipError(ZipFailure::Other, ziptext::volumeTooSmall());
    if (m_s.comment.toUtf8().size() > 0xFFFF)
        throw ZipError(ZipFailure::Other, ziptext::commentTooLong());

    Planner planner(m_s);
    for (const QString& source : m_s.sources)
        planner.addSource(source);
    m_items = std::move(planner.items);
    m_progress.setTotal(planner.total);

    m_out.open();
    m_progress.begin();
    // A worker starts the next entry while the memory held ahead is under the budget; the entry to
    // be written next may always start, so the writer never waits on itself.
    m_pool.start(
        zippipe::threadCount(m_s.threads), [this](Job& job, WorkerState& ws) { process(job, ws); },
        [this](const Job& job) { return m_memory < m_budget || job.seq == m_headSeq; },
        [this](Job& job) { m_memory += job.memory; });

    std::deque<std::unique_ptr<Job>>& window = m_window;
    quint64 seq = 0;
    const auto isCancelled = [this] { return cancelled(); };
    const auto tick = [this] { m_progress.report(); };
    while (m_next < m_items.size() || !window.empty()) {
        if (cancelled())
            break;
        while (m_next < m_items.size() && window.size() < kWindow) {
            std::unique_ptr<Job> job = dispatchNext();
            job->seq = seq++;
            if (job->needsWorker && !job->skippedByHook)
                m_pool.submit(job.get());
            else
                job->ready = true;
            window.push_back(std::move(job));
        }
        Job& head = *window.front();
        // Set under the pool's lock so the admission rule reads a consistent head.
        m_pool.locked([&] { m_headSeq = head.seq; });
        // Waits for the head job, checking for cancellation and ticking the progress; the loop
        // stops when this returns false.
        if (!m_pool.wait(head, isCancelled, tick))
            break;
        deliver(head);
        m_progress.report();
        // The head's memory is released only after its data is written.
        m_pool.locked([&] { m_memory -= head.memory; });
        head.release();
        window.pop_front();
    }
    m_pool.stop();
    // On cancellation the queued jobs are freed, with the workers already stopped, and every file
    // written so far is removed.
    if (cancelled()) {
        window.clear();
        m_out.abandon();
        result.cancelled = true;
        return result;
    }
    // Only after every entry is delivered: the directory goes last, then finish closes the files.
    finishCentral();
    result.files = m_out.finish();
    result.archiveSize = m_out.total();
    result.entries = m_entries;
    m_progress.end();
    return result;
}

} // namespace

// Patterns are trimmed, and empty ones ignored. A pattern with "*" or "?" must match the whole
// name case-insensitively. Any other pattern matches the exact name, or a name ending in it as an
// extension, with or without a dot. Example: "gz" matches "a.tar.gz" but not a name that is just
// ".gz".
bool zipNameMatches(const QString& fileName, const QStringList& patterns)
{
    for (QString p : patterns) {
        p = p.trimmed();
        if (p.isEmpty())
            continue;
        if (p.contains(u'*') || p.contains(u'?')) {
            if (wildcardMatch(p, fileName, Qt::CaseInsensitive))
                return true;
            continue;
        }
        if (fileName.compare(p, Qt::CaseInsensitive) == 0)
            return true;
        const QString extension = p.startsWith(u'.') ? p : u'.' + p;
        if (fileName.endsWith(extension, Qt::CaseInsensitive) && fileName.size() > extension.size())
            return true;
    }
    return false;
}

ZipBuildResult ZipWriter::build(const ZipWriterSettings& settings, const ZipWriterHooks& hooks)
{
    // The cancel flag is cleared on every exit, including exceptions, so the next build starts
    // uncancelled.
    struct ClearCancel {
        std::atomic_bool& flag;
        ~ClearCancel() { flag = false; }
    } clear{m_cancel};
    try {
        Build b(settings, hooks, m_cancel);
        return b.run();
    } catch (const ZipError&) {
        setCriticalError(QStringLiteral("ZipWriter::build: ") + settings.archivePath);
        throw;
    }
}

} // namespace tb
