#include "storage/zip/ZipWriter.h"

#include "storage/zip/ZipCrypto.h"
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
#include <zlib.h>

namespace tb {

using namespace zipfmt;
using zipvol::VolumeWriter;

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kProbeSize = 128 * 1024;
// Files above this size get ZIP64 fields in their local header before their final size is known.
constexpr quint64 kLocalZip64Threshold = 0xF0000000ull;
// An entry written without ZIP64 fields never grows past this, even when its file grows meanwhile.
constexpr quint64 kPlainEntryCap = 0xFFFFFFFFull - 64;
constexpr quint64 kBlobMemoryCap = 64ull << 20;
constexpr quint64 kDefaultBudget = 256ull << 20;
constexpr size_t kWindow = 64;
constexpr quint64 kAe2Below = 20; // WinZip writes AE-2 for tiny entries, whose CRC would reveal them

QByteArray nativePath(const QString& p)
{
    return QFile::encodeName(p);
}

enum class Kind { File, Folder, Link, Missing, Special };

struct Planned {
    QString path;
    QString name; // default stored name without a trailing "/"
    Kind kind = Kind::File;
    qint64 mtime = 0;
    quint32 mode = 0;
    quint64 size = 0;
};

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
    explicit Planner(const ZipWriterSettings& s) : m_s(s)
    {
        m_root = QDir::cleanPath(s.rootFolder);
        if (m_root.endsWith(u'/'))
            m_root.chop(1);
    }

    void addSource(const QString& source)
    {
        QString path = source;
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString last = path.mid(slash + 1);
        if (last.contains(u'*') || last.contains(u'?')) {
            const QString folder = slash > 0 ? path.left(slash) : QStringLiteral("/");
            struct stat st {};
            if (::stat(nativePath(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                Planned p;
                p.path = folder;
                p.kind = Kind::Missing;
                items.push_back(std::move(p));
                return;
            }
            walk(folder, last == QStringLiteral("*.*") ? QStringLiteral("*") : last);
            return;
        }
        addPath(path, true);
    }

    std::vector<Planned> items;
    quint64 total = 0;

private:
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
        if (!isRoot && (p.kind != Kind::Folder || explicitSource || m_s.addFolderEntries)) {
            total += p.size;
            items.push_back(p);
        }
        if (p.kind == Kind::Folder && (explicitSource ? m_s.recurse : true))
            walk(path, QStringLiteral("*"));
    }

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
            if (!m_s.includeHidden && name.startsWith(u'.'))
                continue;
            names << name;
        }
        ::closedir(dir);
        names.sort();
        const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
        for (const QString& name : std::as_const(names)) {
            const QString path = prefix + name;
            struct stat st {};
            if (::lstat(nativePath(path).constData(), &st) != 0)
                continue; // vanished while listing
            if (S_ISDIR(st.st_mode)) {
                if (!m_s.recurse)
                    continue;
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
            if (pattern != QStringLiteral("*") && !wildcardMatch(pattern, name, Qt::CaseInsensitive))
                continue;
            Planned p;
            p.path = path;
            p.name = defaultName(path);
            fill(p, st);
            if (p.kind == Kind::Special && !m_s.includeSystem)
                continue;
            total += p.size;
            items.push_back(p);
        }
    }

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
    quint32 crc = 0;
    quint64 compressed = 0; // including encryption overhead
    quint64 size = 0;
    quint32 externalAttr = 0;
    bool zip64Local = false;
    VolumeWriter::Pos local;
    int zip64At = 0; // offset of the ZIP64 extra's data inside the local header
    bool folder = false;
};

// The extended timestamp (modification time) and the AES field, the same in both headers.
bool hasUnixTime(const EntryMeta& m)
{
    return m.mtime >= 0 && m.mtime <= 0x7FFFFFFF;
}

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
    return (hasUnixTime(m) ? 9 : 0) + (m.aesStrength > 0 ? 11 : 0);
}

void appendTimeAndAes(Out& o, const EntryMeta& m)
{
    if (hasUnixTime(m)) {
        o.u16(kExtraTime);
        o.u16(5);
        o.u8(1);
        o.u32(quint32(m.mtime));
    }
    if (m.aesStrength > 0) {
        o.u16(kExtraAes);
        o.u16(7);
        o.u16(quint16(m.aesVersion));
        o.u8('A');
        o.u8('E');
        o.u8(quint8(m.aesStrength));
        o.u16(m.method);
    }
}

struct Job : zippipe::PooledJob {
    const Planned* item = nullptr;
    quint64 seq = 0;
    QByteArray name;
    bool utf8 = false;
    bool storeOnly = false;
    bool needsWorker = false;
    bool skippedByHook = false;

    enum class Outcome { Pending, Blob, FromSource, Failed, Missing } outcome = Outcome::Pending;
    ZipSkipReason reason = ZipSkipReason::CannotOpen;
    QString detail;
    int fd = -1;
    quint32 crc = 0;
    quint64 inSize = 0;
    quint64 outSize = 0;
    std::vector<QByteArray> chunks; // compressed data after what was spilled; last chunk partly used
    size_t lastUsed = 0;
    int spillFd = -1;
    quint64 spillSize = 0;
    quint64 memory = 0;
    quint64 counted = 0; // bytes this job added to the progress count while compressing
    zipcrypto::AesKeys keys;
    bool haveKeys = false;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { release(); }
    void dropData()
    {
        chunks.clear();
        lastUsed = 0;
        if (spillFd >= 0)
            ::close(spillFd);
        spillFd = -1;
        spillSize = 0;
    }
    void release()
    {
        dropData();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Per-thread compression state, reused from entry to entry.
struct WorkerState {
    z_stream deflater{};
    z_stream probe{};
    std::vector<unsigned char> in;
    std::vector<unsigned char> probeOut;
    bool ready = false;

    ~WorkerState()
    {
        if (ready) {
            deflateEnd(&deflater);
            deflateEnd(&probe);
        }
    }
};

class Build {
public:
    Build(const ZipWriterSettings& s, const ZipWriterHooks& h, std::atomic_bool& cancel)
        : m_s(s), m_h(h), m_cancel(cancel), m_out(s.archivePath, s.volumeSize, s.privateFiles), m_progress(h.progress)
    {
        m_password = s.password.toUtf8();
        m_budget = s.memoryBudget ? s.memoryBudget : kDefaultBudget;
        m_blobCap = qMin(kBlobMemoryCap, m_budget / 4);
        m_aesStrength = int(s.encryption) >= 1 ? int(s.encryption) : 0;
    }

    ~Build() { m_pool.stop(); }

    ZipBuildResult run();

private:
    void process(Job& job, WorkerState& ws);
    void compress(Job& job, WorkerState& ws);
    bool incompressible(WorkerState& ws, const unsigned char* data, size_t size);
    void spill(Job& job, const QByteArray& chunk, size_t used);

    std::unique_ptr<Job> dispatch(const Planned& item);
    void deliver(Job& job);
    void emitFolder(Job& job);
    void emitLink(Job& job);
    void emitBlob(Job& job);
    bool emitFromSource(Job& job);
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
    zippipe::Progress m_progress;
    quint64 m_memory = 0;  // held by compressed entries not yet written; under the pool's lock
    quint64 m_headSeq = 0; // the entry to be written next; under the pool's lock

    // Entries dispatched and not yet written, in archive order. Destroyed only after the workers
    // have stopped (the destructor's body runs first).
    std::deque<std::unique_ptr<Job>> m_window;
    zippipe::OrderedPool<Job, WorkerState> m_pool;

    QByteArray m_central;
    std::vector<qsizetype> m_centralEnds;
    int m_entries = 0;
    std::vector<unsigned char> m_copyBuffer;
};

void Build::process(Job& job, WorkerState& ws)
{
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
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        job.outcome = Job::Outcome::Failed;
        job.reason = ZipSkipReason::NotRegular;
        return;
    }
    job.inSize = quint64(st.st_size);
    if (m_aesStrength) {
        job.keys = zipcrypto::newAesKeys(m_password, m_aesStrength);
        job.haveKeys = true;
    }
    if (job.storeOnly || st.st_size == 0) {
        job.outcome = Job::Outcome::FromSource;
        return;
    }
    if (!ws.ready) {
        const int level = qBound(1, m_s.level, 9);
        if (deflateInit2(&ws.deflater, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK ||
            deflateInit2(&ws.probe, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        ws.in.resize(kChunk);
        ws.probeOut.resize(deflateBound(&ws.probe, kProbeSize));
        ws.ready = true;
    }
    compress(job, ws);
}

bool Build::incompressible(WorkerState& ws, const unsigned char* data, size_t size)
{
    deflateReset(&ws.probe);
    ws.probe.next_in = const_cast<Bytef*>(data);
    ws.probe.avail_in = uInt(size);
    ws.probe.next_out = ws.probeOut.data();
    ws.probe.avail_out = uInt(ws.probeOut.size());
    deflate(&ws.probe, Z_FINISH);
    return ws.probe.total_out * 100 >= quint64(size) * 99;
}

void Build::spill(Job& job, const QByteArray& chunk, size_t used)
{
    if (job.spillFd < 0) {
        const QString folder = m_s.tempFolder.isEmpty() ? QDir::tempPath() : m_s.tempFolder;
        const QByteArray native = nativePath(folder);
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
    while (done < used) {
        const ssize_t n = ::write(job.spillFd, chunk.constData() + done, used - done);
        if (n < 0 && errno == EINTR)
            continue;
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
    job.spillSize += used;
}

void Build::compress(Job& job, WorkerState& ws)
{
    z_stream& z = ws.deflater;
    deflateReset(&z);
    quint32 crc = quint32(::crc32_z(0, nullptr, 0));
    quint64 offset = 0;
    bool probed = job.inSize <= 2 * kProbeSize;
    const auto newChunk = [&](size_t hint) {
        if (job.memory > m_blobCap && !job.chunks.empty()) {
            for (const QByteArray& c : job.chunks)
                spill(job, c, size_t(c.size()));
            job.chunks.clear();
            job.memory = 0;
        }
        const size_t size = std::clamp<size_t>(hint, 64, kChunk);
        job.chunks.emplace_back(qsizetype(size), Qt::Uninitialized);
        job.memory += size;
        job.lastUsed = 0;
        z.next_out = reinterpret_cast<Bytef*>(job.chunks.back().data());
        z.avail_out = uInt(size);
    };
    newChunk(deflateBound(&z, uLong(qMin<quint64>(job.inSize, kChunk))));
    // The file as it was when opened: a file that keeps growing meanwhile must not keep the
    // build busy, and its size is what the progress counts with.
    const quint64 limit = job.inSize;
    for (;;) {
        if (cancelled())
            return;
        const size_t want = size_t(qMin<quint64>(ws.in.size(), limit - offset));
        ssize_t n = want == 0 ? 0 : ::pread(job.fd, ws.in.data(), want, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            job.outcome = Job::Outcome::Failed;
            job.reason = ZipSkipReason::ReadFailed;
            job.detail = ziptext::systemError(errno);
            m_progress.done -= job.counted;
            job.counted = 0;
            job.dropData();
            job.memory = 0;
            return;
        }
        if (!probed) {
            probed = true;
            if (size_t(n) >= kProbeSize && incompressible(ws, ws.in.data(), kProbeSize)) {
                job.dropData();
                job.memory = 0;
                job.outcome = Job::Outcome::FromSource;
                return;
            }
        }
        offset += quint64(n);
        job.counted += quint64(n);
        m_progress.done += quint64(n);
        crc = quint32(::crc32_z(crc, ws.in.data(), size_t(n)));
        z.next_in = ws.in.data();
        z.avail_in = uInt(n);
        const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            if (z.avail_out == 0)
                newChunk(kChunk);
            const uInt before = z.avail_out;
            const int rc = deflate(&z, flush);
            job.lastUsed += before - z.avail_out;
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_STREAM_ERROR)
                throw std::bad_alloc();
            if (flush == Z_NO_FLUSH && z.avail_in == 0 && z.avail_out != 0)
                break;
        }
        if (n == 0)
            break;
    }
    job.crc = crc;
    job.inSize = offset;
    job.outSize = quint64(z.total_out);
    if (job.outSize >= job.inSize) {
        // Deflate did not pay off: the data is copied as it is when the entry is written.
        job.dropData();
        job.memory = 0;
        m_progress.done -= job.counted;
        job.counted = 0;
        job.outcome = Job::Outcome::FromSource;
        return;
    }
    QByteArray& last = job.chunks.back();
    if (job.chunks.size() == 1 && job.spillFd < 0 && last.size() > qsizetype(job.lastUsed) + 4096) {
        last.truncate(qsizetype(job.lastUsed));
        last.squeeze();
        job.memory = quint64(last.capacity());
    }
    ::close(job.fd);
    job.fd = -1;
    job.outcome = Job::Outcome::Blob;
}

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
        m_h.startEntry(item.path, folder, skip);
        if (skip) {
            job->skippedByHook = true;
            return job;
        }
    }
    folder = cleanFolder(folder);
    const QString name = folder.isEmpty() ? fileName : folder + u'/' + fileName;
    job->name = encodeName(item.kind == Kind::Folder ? name + u'/' : name, &job->utf8);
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
    quint32 mode = job.item->mode & 0xFFFF;
    m.externalAttr = mode << 16;
    if (S_ISDIR(mode))
        m.externalAttr |= 0x10;
    if (!(mode & S_IWUSR))
        m.externalAttr |= 0x01;
    return m;
}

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
        m.zip64At = int(h.size());
        o.u64(descriptor ? 0 : m.size);
        o.u64(descriptor ? 0 : m.compressed);
    }
    appendTimeAndAes(o, m);
    m_out.keepTogether(size_t(h.size()));
    m.local = m_out.position();
    m_out.write(h.constData(), size_t(h.size()));
}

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
    m_centralEnds.push_back(m_central.size());
    ++m_entries;
}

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

void Build::writeData(unsigned char* data, size_t size, zipcrypto::ClassicCipher* classic, zipcrypto::AesStream* aes)
{
    if (classic)
        classic->encrypt(data, size);
    else if (aes)
        aes->encrypt(data, size);
    m_out.write(data, size);
}

namespace {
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

void Build::emitFolder(Job& job)
{
    EntryMeta m = baseMeta(job);
    m.folder = true;
    m.zip64Local = m_s.forceZip64;
    writeLocal(m);
    addCentral(m);
}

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

void Build::emitBlob(Job& job)
{
    EntryMeta m = baseMeta(job);
    m.method = kDeflated;
    m.size = job.inSize;
    m.crc = job.crc;
    m.compressed = job.outSize + encryptionOverhead(m_s.encryption);
    m.zip64Local = m_s.forceZip64 || m.size >= kMax32 || m.compressed >= kMax32;
    if (m_s.level >= 8)
        m.flags |= 0x0002;
    else if (m_s.level == 1)
        m.flags |= 0x0006;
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
                setCriticalError(QStringLiteral("ZipWriter::emitBlob: ") + folder);
                throw ZipError(ZipFailure::Other,
                               ziptext::readFailed(folder, ziptext::systemError(n < 0 ? errno : EIO)));
            }
            writeData(m_copyBuffer.data(), size_t(n), classic.get(), aes.get());
            at += quint64(n);
            if (cancelled())
                return;
        }
    }
    for (size_t i = 0; i < job.chunks.size(); ++i) {
        QByteArray& c = job.chunks[i];
        const size_t used = i + 1 == job.chunks.size() ? job.lastUsed : size_t(c.size());
        writeData(reinterpret_cast<unsigned char*>(c.data()), used, classic.get(), aes.get());
    }
    if (aes) {
        unsigned char code[zipcrypto::kAesMacSize];
        aes->authCode(code);
        m_out.write(code, sizeof code);
    }
    addCentral(m);
    if (m_h.endEntry)
        m_h.endEntry(job.item->path);
}

// Copies a file as it is. Its CRC is known only afterwards: the local header is patched, or,
// for classic encryption whose header needs the CRC up front, followed by a data descriptor.
// Returns false when cancelled.
bool Build::emitFromSource(Job& job)
{
    struct stat st {};
    ::fstat(job.fd, &st);
    const quint64 expected = quint64(st.st_size);
    EntryMeta m = baseMeta(job);
    m.method = kStored;
    m.size = expected;
    m.compressed = expected + encryptionOverhead(m_s.encryption);
    m.zip64Local = m_s.forceZip64 || expected >= kLocalZip64Threshold;
    const quint64 cap = qMin(expected, m.zip64Local ? ~0ull : kPlainEntryCap - encryptionOverhead(m_s.encryption));
    if (m_s.encryption != ZipEncryption::None)
        m.flags |= kFlagEncrypted;
    if (m_s.encryption == ZipEncryption::Classic)
        m.flags |= kFlagDescriptor;
    if (m_aesStrength) {
        m.aesStrength = m_aesStrength;
        m.aesVersion = expected < kAe2Below ? 2 : 1;
    }
    writeLocal(m);
    std::unique_ptr<zipcrypto::ClassicCipher> classic;
    std::unique_ptr<zipcrypto::AesStream> aes;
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
        if (n < 0) {
            const int error = errno;
            m_out.truncate(m.local);
            m_progress.done -= copied;
            if (m_h.entrySkipped)
                m_h.entrySkipped(job.item->path, ZipSkipReason::ReadFailed, ziptext::systemError(error));
            return true;
        }
        if (n == 0)
            break;
        crc = crc32(crc, m_copyBuffer.data(), size_t(n));
        writeData(m_copyBuffer.data(), size_t(n), classic.get(), aes.get());
        copied += quint64(n);
        m_progress.done += quint64(n);
        m_progress.report();
    }
    if (aes) {
        unsigned char code[zipcrypto::kAesMacSize];
        aes->authCode(code);
        m_out.write(code, sizeof code);
    }
    m.size = copied;
    m.compressed = copied + encryptionOverhead(m_s.encryption);
    m.crc = m.aesVersion == 2 ? 0 : crc;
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
    } else {
        patchLocal(m);
    }
    addCentral(m);
    if (m_h.endEntry)
        m_h.endEntry(job.item->path);
    return true;
}

void Build::deliver(Job& job)
{
    if (job.error)
        std::rethrow_exception(job.error);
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
        emitBlob(job);
        return;
    case Job::Outcome::FromSource:
        emitFromSource(job);
        return;
    case Job::Outcome::Pending: // cancelled while compressing
        return;
    }
}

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
        if (i == 0)
            start = at;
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

    const bool zip64 = m_s.forceZip64 || total >= kMax16 || centralSize >= kMax32 || start.offset >= kMax32 ||
                       m_out.position().disk >= kMax16;
    const size_t tail = size_t((zip64 ? kEnd64Size + kLocator64Size : 0) + kEndSize + comment.size());
    m_out.keepTogether(tail);
    const VolumeWriter::Pos end = m_out.position();
    if (end.disk != lastDisk)
        entriesOnLast = 0;

    QByteArray t;
    Out o(t);
    if (zip64) {
        o.u32(kEnd64Sig);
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
    size_t next = 0;
    quint64 seq = 0;
    const auto isCancelled = [this] { return cancelled(); };
    const auto tick = [this] { m_progress.report(); };
    while (next < m_items.size() || !window.empty()) {
        if (cancelled())
            break;
        while (next < m_items.size() && window.size() < kWindow) {
            std::unique_ptr<Job> job = dispatch(m_items[next++]);
            job->seq = seq++;
            if (job->needsWorker && !job->skippedByHook)
                m_pool.submit(job.get());
            else
                job->ready = true;
            window.push_back(std::move(job));
        }
        Job& head = *window.front();
        m_pool.locked([&] { m_headSeq = head.seq; });
        if (!m_pool.wait(head, isCancelled, tick))
            break;
        deliver(head);
        m_progress.report();
        m_pool.locked([&] { m_memory -= head.memory; });
        head.release();
        window.pop_front();
    }
    m_pool.stop();
    if (cancelled()) {
        window.clear();
        m_out.abandon();
        result.cancelled = true;
        return result;
    }
    finishCentral();
    result.files = m_out.finish();
    result.archiveSize = m_out.total();
    result.entries = m_entries;
    m_progress.end();
    return result;
}

} // namespace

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
