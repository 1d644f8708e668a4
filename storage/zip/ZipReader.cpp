/*
 * Opens a zip archive, possibly spread over several volume files, by finding the end record near
 * the tail of the given file and following a Zip64 locator when one is present. It then parses the
 * central directory into public ZipEntry values and index-aligned internal Record values, both
 * kept in an Archive. Extraction selects entries, checks declared totals and free space, and feeds
 * files and links through an ordered worker pool in a bounded window. decodeEntry streams each
 * entry through optional classic or AES decryption and raw Deflate while checking sizes,
 * authentication code and CRC. The calling thread delivers results in archive order, creates links
 * after all other entries, and sets folder modes and times last.
 */
#include "storage/zip/ZipReader.h"

#include "base/Translator.h"
#include "platform/HeldFolders.h"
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
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace tb {

using namespace zipfmt;

namespace {

// The process's file-creation mask, read without changing it: setting it to 0 for a moment, the
// usual way, would let a file that another thread creates meanwhile escape the mask.
mode_t processUmask()
{
    // Reads the Umask line of the process status file; if the file cannot be opened or the line is
    // absent or does not parse, it falls back to the default below.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // Files in /proc say they are empty: read to the end rather than to the size.
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // mid(6) drops the six characters of "Umask:" and the value is parsed as octal, so
                // "Umask:\t0027" gives 027; masking with 0777 keeps only permission bits.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022; // what most sessions run with
}

// Size of each worker's read and inflate buffers, and the smallest chunk of central directory
// fetched at once.
constexpr size_t kBlock = 256 * 1024;
// How many entries may be dispatched ahead of the one being delivered.
constexpr size_t kWindow = ZipReader::entriesInFlight;
// A link entry declaring a larger size is skipped as damaged before any of it is decoded.
constexpr quint64 kMaxLinkTarget = 4096;
// Deflate cannot expand beyond 1032:1; a declared size above this is a lie.
constexpr quint64 kMaxDeflateRatio = 1032;

QByteArray nativePath(const QString& p)
{
    // Converts to the local 8-bit file name encoding that the POSIX calls below expect.
    return QFile::encodeName(p);
}

} // namespace

// Internal per-entry data next to the public ZipEntry.
struct Record {
    // Volume number of the entry's local header, from the 16-bit field or the Zip64 extra field.
    quint32 disk = 0;
    quint64 offset = 0; // of the local header within its disk, corrected for leading data
    quint16 flags = 0;
    // After readExtras an AES entry holds the method named inside the AES field here, not the AES
    // placeholder method.
    quint16 method = 0; // real compression method (inside AES)
    // 1 to 3 when taken from a well-formed AES extra field, 0 for entries that are not AES.
    int aesStrength = 0;
    // Version 2 entries skip the CRC check in decodeEntry and rely on the authentication code
    // alone.
    int aesVersion = 0;
    quint16 dosTime = 0;
    qint64 mtime = 0; // seconds since the epoch: the extended timestamp, else the DOS time read as local
    // Used only to bound each entry's data span in the overlap check.
    int nameLength = 0;
    // Set when the AES extra field is malformed or absent on an AES entry; such entries are
    // refused as unsupported.
    bool badAesField = false;
};

// Read-only during extraction and shared by all workers; records[i] belongs to the entry whose
// index is i.
struct ZipReader::Archive {
    zipvol::VolumeSet volumes;
    std::vector<Record> records;
    QString comment;
    // UTF-8 bytes of the password; empty means none was given, and encrypted entries are then
    // skipped.
    QByteArray password;
    QString path;
};

namespace {

// Records a critical error and throws, so every structural inconsistency found by open leaves no
// Archive installed.
[[noreturn]] void damaged(const QString& path)
{
    setCriticalError(QStringLiteral("ZipReader::open: ") + path);
    throw ZipError(ZipFailure::Damaged, ziptext::notAnArchive(path));
}

// Hosts whose writers use backslash as the path separator; their names are rewritten with '/'.
bool isWindowsHost(int host)
{
    return host == kHostFat || host == kHostHpfs || host == kHostNtfs || host == kHostVfat;
}

// Parsed extra fields of a central directory record.
void readExtras(const unsigned char* p, size_t n, ZipEntry& e, Record& r, quint32 size32, quint32 compressed32,
                quint32 offset32, quint16 disk16, const QByteArray& rawName, bool* zip64Missing)
{
    // A 32-bit field of all ones, or a 16-bit disk field of all ones, means the real value lives
    // in the Zip64 extra field. Values there appear in this fixed order and only for the fields
    // that were saturated, so each flag both selects and consumes one value.
    bool needSize = size32 == kMax32, needCompressed = compressed32 == kMax32, needOffset = offset32 == kMax32,
         needDisk = disk16 == kMax16;
    In in(p, n);
    // Each field is an id, a length and its data; a length running past the block stops parsing,
    // leaving later fields unread.
    while (in.left() >= 4) {
        const quint16 id = in.u16();
        const quint16 len = in.u16();
        if (len > in.left())
            break;
        // A sub-reader bounded by the field's own length keeps a short field from reading into the
        // next one.
        In f(in.ptr(), len);
        in.skip(len);
        switch (id) {
        case kExtraZip64:
            if (needSize && f.left() >= 8) {
                e.size = f.u64();
                needSize = false;
            }
            if (needCompressed && f.left() >= 8) {
                e.compressedSize = f.u64();
                needCompressed = false;
            }
            if (needOffset && f.left() >= 8) {
                r.offset = f.u64();
                needOffset = false;
            }
            if (needDisk && f.left() >= 4) {
                r.disk = f.u32();
                needDisk = false;
            }
            break;
        case kExtraTime:
            // Bit 0 of the flags means a modification time follows. It is read as a signed 32-bit
            // count so times before the epoch stay negative, and it overrides the DOS time set by
            // the caller.
            if (f.left() >= 5 && (f.u8() & 1)) {
                r.mtime = qint64(qint32(f.u32()));
                e.modified = QDateTime::fromSecsSinceEpoch(r.mtime);
            }
            break;
        case kExtraAes:
            // Layout: version, two marker bytes, strength, then the real compression method. A
            // marker other than "AE", or a strength or version out of range, marks the field bad.
            if (len >= 7) {
                r.aesVersion = f.u16();
                const quint8 a = f.u8(), b = f.u8();
                r.aesStrength = f.u8();
                r.method = f.u16();
                r.badAesField = a != 'A' || b != 'E' || r.aesStrength < 1 || r.aesStrength > 3 ||
                                r.aesVersion < 1 || r.aesVersion > 2;
            }
            break;
        case kExtraUnicodePath:
            // Accepted only for version 1 when its stored CRC-32 matches the raw name. A name
            // changed by a tool that left this field stale therefore keeps its decoded raw form.
            // Requiring more than 5 bytes means at least one name byte follows.
            if (len > 5 && f.u8() == 1 && f.u32() == crc32(0, rawName.constData(), size_t(rawName.size())))
                e.name = QString::fromUtf8(reinterpret_cast<const char*>(f.ptr()), qsizetype(f.left()));
            break;
        default:
            break;
        }
    }
    // A saturated field with no Zip64 value behind it makes the caller reject the whole archive.
    if (needSize || needCompressed || needOffset || needDisk)
        *zip64Missing = true;
}

} // namespace

ZipReader::ZipReader() = default;
ZipReader::~ZipReader() = default;

bool ZipReader::isOpen() const
{
    return m_archive != nullptr;
}

void ZipReader::close()
{
    // Releases the archive state and the entry list; isOpen then reports false.
    m_archive.reset();
    m_entries.clear();
}

QString ZipReader::comment() const
{
    return m_archive ? m_archive->comment : QString();
}

QStringList ZipReader::volumes() const
{
    QStringList files;
    if (!m_archive)
        return files;
    // Segments numbered 1 to count-1 come first, then the given file, which is the last volume;
    // with 3 disks that is segment 1, segment 2, path.
    const quint32 count = m_archive->volumes.diskCount();
    for (quint32 d = 0; d + 1 < count; ++d)
        files << zipvol::segmentPath(m_archive->path, d + 1);
    files << m_archive->path;
    return files;
}

void ZipReader::open(const QString& archivePath, const QString& password)
{
    // Closing first means an open that throws leaves the reader closed rather than holding the
    // previous archive, because m_archive is assigned only at the end.
    close();
    auto a = std::make_unique<Archive>();
    a->path = archivePath;
    a->password = password.toUtf8();
    zipvol::VolumeSet& v = a->volumes;
    // Until the disk count is known, the given file is the only volume open and is addressed as
    // disk 0.
    v.openLast(archivePath);
    const quint64 lastSize = v.size(0);

    // The end record lies within the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
    const quint64 tailSize = qMin<quint64>(lastSize, kEndSize + 0xFFFF + kLocator64Size);
    // A file shorter than a bare end record cannot be an archive.
    if (tailSize < quint64(kEndSize))
        damaged(archivePath);
    QByteArray tail(qsizetype(tailSize), Qt::Uninitialized);
    if (v.read(0, lastSize - tailSize, tail.data(), size_t(tailSize)) != tailSize)
        damaged(archivePath);
    const auto* t = reinterpret_cast<const unsigned char*>(tail.constData());
    qsizetype endAt = -1;
    // Scans backwards from the last position where a whole end record fits, so the signature
    // nearest the end is tried first. A candidate counts only if its declared comment fits in the
    // rest of the tail. With a 1000-byte tail and a 22-byte record, scanning starts at 978.
    for (qsizetype i = qsizetype(tailSize) - kEndSize; i >= 0; --i) {
        if (t[i] == 'P' && t[i + 1] == 'K' && t[i + 2] == 5 && t[i + 3] == 6) {
            // Comment length sits at byte 20 of the end record, little-endian.
            const quint16 commentLength = quint16(t[i + 20] | t[i + 21] << 8);
            if (i + kEndSize + commentLength <= qsizetype(tailSize)) {
                endAt = i;
                break;
            }
        }
    }
    if (endAt < 0)
        damaged(archivePath);
    In end(t + endAt, size_t(tailSize) - size_t(endAt));
    // The signature, already matched by the scan.
    end.u32();
    quint64 thisDisk = end.u16();
    quint64 centralDisk = end.u16();
    end.u16(); // entries on this disk
    quint64 total = end.u16();
    quint64 centralSize = end.u32();
    quint64 centralOffset = end.u32();
    const quint16 commentLength = end.u16();
    a->comment = QString::fromUtf8(reinterpret_cast<const char*>(end.ptr()), commentLength);
    // Offset of the end record within the last file, used to place it in the linear space once the
    // disk count is known.
    const quint64 endPos = lastSize - tailSize + quint64(endAt); // within the last file

    bool zip64 = false;
    quint64 diskCount = thisDisk + 1;
    quint64 zip64Disk = 0, zip64Offset = 0;
    // The Zip64 locator has a fixed size and sits immediately before the end record. It gives the
    // disk and offset of the Zip64 end record and the total disk count; without it the count is
    // the end record's disk number plus one.
    if (endAt >= kLocator64Size) {
        In loc(t + endAt - kLocator64Size, kLocator64Size);
        if (loc.u32() == kLocator64Sig) {
            zip64 = true;
            zip64Disk = loc.u32();
            zip64Offset = loc.u64();
            diskCount = loc.u32();
        }
    }
    // A zero or absurdly large disk count is treated as damage before any volume is looked up.
    if (diskCount == 0 || diskCount > 0xFFFFFF)
        damaged(archivePath);
    v.setDiskCount(quint32(diskCount));
    const quint32 lastDisk = quint32(diskCount - 1);
    // Maps a disk and an offset within it to a position in the concatenation of all volumes.
    const quint64 endLinear = v.linear(lastDisk, endPos);

    quint64 centralEndLinear = endLinear;
    if (zip64) {
        unsigned char rec[kEnd64Size];
        if (zip64Disk > lastDisk || v.read(quint32(zip64Disk), zip64Offset, rec, sizeof rec) != sizeof rec)
            damaged(archivePath);
        In z(rec, sizeof rec);
        bool found = z.u32() == kEnd64Sig;
        quint64 z64Linear = v.linear(quint32(zip64Disk), zip64Offset);
        // Only for a single volume: if nothing is found at the recorded offset, the record is
        // looked for at the fixed distance before the locator.
        if (!found && diskCount == 1 && endLinear >= quint64(kLocator64Size + kEnd64Size)) {
            // Data in front of the archive shifted every offset; the record sits right before the locator.
            z64Linear = endLinear - kLocator64Size - kEnd64Size;
            if (v.readLinear(z64Linear, rec, sizeof rec) != sizeof rec)
                damaged(archivePath);
            z = In(rec, sizeof rec);
            found = z.u32() == kEnd64Sig;
        }
        if (!found)
            damaged(archivePath);
        // Skips the record size and the two version fields; later skips the entries-on-this-disk
        // count.
        z.u64();
        z.u16();
        z.u16();
        thisDisk = z.u32();
        centralDisk = z.u32();
        z.u64();
        total = z.u64();
        centralSize = z.u64();
        centralOffset = z.u64();
        // The central directory ends where the Zip64 end record begins, so the bias below is
        // measured from there.
        centralEndLinear = z64Linear;
    }
    if (centralDisk > lastDisk || centralSize > v.totalSize())
        damaged(archivePath);

    // Leading data (a self-extractor stub, or a copy that lost its first bytes) shows as a
    // difference between where the directory is and where the end record says it is.
    qint64 bias = 0;
    // Example: the directory should end at linear 5100, its size is 1000, and its recorded offset
    // is 3000. It therefore really starts at 4100, the bias is 1100, and every entry offset below
    // gets 1100 added. The bias can be negative when leading bytes were lost.
    if (diskCount == 1) {
        // A directory larger than everything before its end cannot fit.
        if (centralEndLinear < centralSize)
            damaged(archivePath);
        bias = qint64(centralEndLinear - centralSize) - qint64(centralOffset);
        centralOffset = quint64(qint64(centralOffset) + bias);
    }
    const quint64 centralLinear = v.linear(quint32(centralDisk), centralOffset);
    // Each central record takes at least kCentralSize bytes, so a larger entry count is
    // impossible; this rejects huge counts before anything is read.
    if (centralLinear + centralSize > v.totalSize() || total > centralSize / kCentralSize + 1)
        damaged(archivePath);

    // Central directory, read in blocks so that hostile sizes cost no memory up front.
    std::vector<Record> records;
    QVector<ZipEntry> entries;
    QByteArray buf;
    quint64 bufStart = centralLinear;
    const quint64 centralEnd = centralLinear + centralSize;
    quint64 pos = centralLinear;
    // Returns a pointer into buf for n bytes at `at`, refilling buf with at least kBlock bytes
    // (capped at the directory end) when the range is not already held. Returns nullptr past the
    // directory or on a short read. The pointer is valid only until the next call.
    const auto fetch = [&](quint64 at, size_t n) -> const unsigned char* {
        if (at + n > centralEnd)
            return nullptr;
        if (at < bufStart || at + n > bufStart + quint64(buf.size())) {
            const size_t want = size_t(qMin<quint64>(qMax<quint64>(n, kBlock), centralEnd - at));
            buf.resize(qsizetype(want));
            if (v.readLinear(at, buf.data(), want) != want)
                return nullptr;
            bufStart = at;
        }
        return reinterpret_cast<const unsigned char*>(buf.constData()) + (at - bufStart);
    };
    // A record without the central signature ends the loop rather than failing; the entry count
    // check after the loop catches a directory that stops early.
    while (pos + kCentralSize <= centralEnd) {
        const unsigned char* h = fetch(pos, kCentralSize);
        if (!h)
            damaged(archivePath);
        In c(h, kCentralSize);
        if (c.u32() != kCentralSig)
            break;
        ZipEntry e;
        Record r;
        const quint16 madeBy = c.u16();
        c.u16(); // version needed
        r.flags = c.u16();
        const quint16 method = c.u16();
        r.dosTime = c.u16();
        const quint16 dosDate = c.u16();
        e.crc = c.u32();
        const quint32 compressed32 = c.u32();
        const quint32 size32 = c.u32();
        const quint16 nameLength = c.u16();
        const quint16 extraLength = c.u16();
        const quint16 commentLen = c.u16();
        const quint16 disk16 = c.u16();
        c.u16(); // internal attributes
        const quint32 external = c.u32();
        const quint32 offset32 = c.u32();
        // The name, extra field and comment follow the fixed part in that order.
        const size_t variable = size_t(nameLength) + extraLength + commentLen;
        // This fetch may refill the buffer and invalidate h, which is why every fixed field was
        // read into locals first.
        const unsigned char* var = fetch(pos + kCentralSize, variable);
        if (!var)
            damaged(archivePath);
        const QByteArray rawName(reinterpret_cast<const char*>(var), nameLength);
        // The position in entries, which matches the position of the Record pushed alongside it.
        e.index = int(entries.size());
        // The UTF-8 flag in the general-purpose flags selects how the raw name bytes are decoded.
        e.name = decodeName(rawName, r.flags & kFlagUtf8);
        e.size = size32;
        e.compressedSize = compressed32;
        r.disk = disk16;
        r.offset = offset32;
        r.method = method;
        r.nameLength = nameLength;
        r.mtime = fromDosTime(r.dosTime, dosDate);
        e.modified = QDateTime::fromSecsSinceEpoch(r.mtime);
        bool zip64Missing = false;
        readExtras(var + nameLength, extraLength, e, r, size32, compressed32, offset32, disk16, rawName,
                   &zip64Missing);
        if (zip64Missing)
            damaged(archivePath);
        // For any method other than AES, leftover AES field data is discarded. An AES method with
        // no AES field read leaves strength 0 and is marked bad.
        if (method != kAesMethod) {
            r.method = method;
            r.aesStrength = 0;
            r.badAesField = false;
        } else if (r.aesStrength == 0) {
            r.badAesField = true;
        }
        e.method = r.method;
        // The upper byte of "version made by" names the host system.
        const int host = madeBy >> 8;
        if (isWindowsHost(host))
            e.name.replace(u'\\', u'/');
        // Unix hosts keep the file mode in the upper 16 bits of the external attributes.
        if (host == kHostUnix || host == 19) // 19: OS X
            e.unixMode = external >> 16;
        e.encrypted = r.flags & kFlagEncrypted;
        e.isSymlink = e.unixMode && S_ISLNK(e.unixMode);
        // A folder is an entry with a trailing slash or a Unix directory mode; without a Unix
        // mode, it is one with the DOS directory attribute 0x10 and size 0.
        e.isFolder = e.name.endsWith(u'/') || (e.unixMode && S_ISDIR(e.unixMode)) ||
                     (!e.unixMode && (external & 0x10) && e.size == 0);
        if (e.isFolder && !e.name.endsWith(u'/'))
            e.name += u'/';
        if (r.disk > lastDisk)
            damaged(archivePath);
        // Local header offsets are shifted by the same bias as the directory.
        if (diskCount == 1)
            r.offset = quint64(qint64(r.offset) + bias);
        records.push_back(r);
        entries.push_back(std::move(e));
        pos += kCentralSize + variable;
    }
    // Without Zip64 the end record count is 16 bits, so only the low 16 bits are compared: 70000
    // entries are recorded as 4464.
    if (zip64 ? quint64(entries.size()) != total : (quint64(entries.size()) & 0xFFFF) != total)
        damaged(archivePath);

    // Entries whose data ranges overlap are how non-recursive zip bombs multiply their output;
    // no legitimate writer produces them. The bound used is the smallest possible extent.
    std::vector<std::pair<quint64, quint64>> spans;
    // Each span runs from the local header to its smallest possible end: header, name and
    // compressed data, with no extra field. After sorting by start, every span must end at or
    // before the next start, and the last one before the directory. An end below its start means
    // the addition wrapped.
    spans.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const quint64 start = v.linear(records[i].disk, records[i].offset);
        spans.emplace_back(start, start + kLocalSize + quint64(records[i].nameLength) + entries[int(i)].compressedSize);
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size(); ++i) {
        const quint64 limit = i + 1 < spans.size() ? spans[i + 1].first : centralLinear;
        if (spans[i].second > limit || spans[i].second < spans[i].first) {
            setCriticalError(QStringLiteral("ZipReader::open: ") + archivePath);
            throw ZipError(ZipFailure::Damaged, ziptext::entriesOverlap(archivePath));
        }
    }

    // Installed only after every check has passed.
    a->records = std::move(records);
    m_entries = std::move(entries);
    m_archive = std::move(a);
}

namespace {

enum class Decoded { Ok, Skip, Cancelled };

// Per-thread buffers and inflater, reused from entry to entry.
struct DecodeState {
    std::vector<unsigned char> in = std::vector<unsigned char>(kBlock);
    std::vector<unsigned char> out = std::vector<unsigned char>(kBlock);
    z_stream inflater{};
    bool ready = false;
    ~DecodeState()
    {
        if (ready)
            inflateEnd(&inflater);
    }
};

struct Skip {
    ZipSkipReason reason = ZipSkipReason::Damaged;
    QString detail;
};

// Streams the plain data of one entry into `sink`, which returns false when it cannot take it.
// Every check that concerns the entry (password, sizes, Deflate stream, authentication code,
// CRC) ends in a Skip; the output never exceeds the entry's declared size.
template <typename Sink>
Decoded decodeEntry(const ZipReader::Archive& a, const ZipEntry& e, const Record& r, DecodeState& st,
                    const std::atomic_bool& stop, std::atomic<quint64>& progress, Sink&& sink, Skip& skip)
{
    // Stores the reason in the caller's Skip and returns Skip, so each early exit is one line.
    const auto fail = [&](ZipSkipReason reason) {
        skip.reason = reason;
        return Decoded::Skip;
    };
    const bool aes = r.aesStrength > 0 || r.badAesField;
    // Refuses strong encryption, a bad AES field, and any method other than stored or deflated.
    if ((r.flags & kFlagStrong) || r.badAesField || (r.method != kStored && r.method != kDeflated))
        return fail(ZipSkipReason::Unsupported);
    if (e.encrypted && a.password.isEmpty())
        return fail(ZipSkipReason::PasswordNeeded);
    // AES data without the encryption flag is inconsistent.
    if (aes && !e.encrypted)
        return fail(ZipSkipReason::Damaged);

    const zipvol::VolumeSet& v = a.volumes;
    unsigned char lh[kLocalSize];
    // The local header is read for its own name and extra lengths, which can differ from the
    // central record's, because the data starts after them.
    quint64 pos = v.linear(r.disk, r.offset);
    if (v.readLinear(pos, lh, kLocalSize) != size_t(kLocalSize))
        return fail(ZipSkipReason::Damaged);
    In h(lh, kLocalSize);
    if (h.u32() != kLocalSig)
        return fail(ZipSkipReason::Damaged);
    // Skips the 22 bytes from version to uncompressed size, reaching the name length at offset 26.
    h.skip(22);
    const quint16 nameLength = h.u16();
    const quint16 extraLength = h.u16();
    pos += kLocalSize + quint64(nameLength) + extraLength;
    // Counts the stored bytes still to read, including any encryption header or authentication
    // code; each part is subtracted as it is accounted for.
    quint64 remaining = e.compressedSize;
    // The second test catches wrap-around of the addition.
    if (pos + remaining > v.totalSize() || pos + remaining < pos)
        return fail(ZipSkipReason::Damaged);

    const auto readExact = [&](unsigned char* to, size_t n) {
        if (v.readLinear(pos, to, n) != n)
            return false;
        pos += n;
        return true;
    };

    std::unique_ptr<zipcrypto::ClassicCipher> classic;
    std::unique_ptr<zipcrypto::AesStream> aesStream;
    // The decrypted header's last byte must match the high byte of the CRC, or, when the
    // data-descriptor flag is set, the high byte of the DOS time.
    if (e.encrypted && !aes) {
        unsigned char header[zipcrypto::kClassicHeaderSize];
        if (remaining < sizeof header || !readExact(header, sizeof header))
            return fail(ZipSkipReason::Damaged);
        remaining -= sizeof header;
        classic = std::make_unique<zipcrypto::ClassicCipher>(a.password);
        classic->decrypt(header, sizeof header);
        const unsigned char check = header[sizeof header - 1];
        const bool byCrc = check == quint8(e.crc >> 24);
        const bool byTime = (r.flags & kFlagDescriptor) && check == quint8(r.dosTime >> 8);
        if (!byCrc && !byTime)
            return fail(ZipSkipReason::WrongPassword);
    } else if (aes) {
        // Salt and password verifier precede the ciphertext and the authentication code follows
        // it. All are taken out of remaining, so the loop below handles ciphertext only. The salt
        // size depends on the strength.
        const size_t saltSize = size_t(zipcrypto::aesSaltSize(r.aesStrength));
        const quint64 overhead = saltSize + zipcrypto::kAesVerifierSize + zipcrypto::kAesMacSize;
        unsigned char salt[zipcrypto::kAesMaxSalt + zipcrypto::kAesVerifierSize];
        if (remaining < overhead || !readExact(salt, saltSize + zipcrypto::kAesVerifierSize))
            return fail(ZipSkipReason::Damaged);
        remaining -= overhead;
        const zipcrypto::AesKeys keys = zipcrypto::deriveAesKeys(a.password, r.aesStrength, salt);
        if (std::memcmp(keys.verifier, salt + saltSize, zipcrypto::kAesVerifierSize) != 0)
            return fail(ZipSkipReason::WrongPassword);
        aesStream = std::make_unique<zipcrypto::AesStream>(keys);
    }

    const bool deflated = r.method == kDeflated;
    // Stored data must match its declared size exactly. For Deflate, 1000 remaining bytes allow a
    // declared size up to 1,034,063: that divided by 1032 is 1001, which is not above 1001.
    if (deflated ? e.size / kMaxDeflateRatio > remaining + 1 : e.size != remaining)
        return fail(ZipSkipReason::Damaged);
    if (deflated) {
        if (!st.ready) {
            // Negative window bits select raw Deflate with no zlib header; an initialisation
            // failure is reported as an allocation failure.
            if (inflateInit2(&st.inflater, -MAX_WBITS) != Z_OK)
                throw std::bad_alloc();
            st.ready = true;
        } else {
            inflateReset(&st.inflater);
        }
    }

    quint32 crc = crc32(0, nullptr, 0);
    quint64 produced = 0;
    // Stored data has no stream end to wait for.
    bool streamEnd = !deflated;
    // Refuses output that would pass the declared size, folds the bytes into the CRC and progress,
    // and passes the sink's answer back.
    const auto emitOut = [&](const unsigned char* data, size_t n) {
        if (n == 0)
            return true;
        if (produced + n > e.size)
            return false;
        crc = crc32(crc, data, n);
        produced += n;
        progress += n;
        return sink(data, n);
    };
    bool sinkFailed = false;
    while (remaining > 0) {
        // Checked once per block, so a cancel or a failure elsewhere stops the entry within one
        // buffer's worth of work.
        if (stop.load(std::memory_order_relaxed))
            return Decoded::Cancelled;
        const size_t n = size_t(qMin<quint64>(remaining, st.in.size()));
        if (!readExact(st.in.data(), n))
            return fail(ZipSkipReason::Damaged);
        remaining -= n;
        // Decrypted in place before inflating, since both ciphers work on a stream of bytes.
        if (classic)
            classic->decrypt(st.in.data(), n);
        else if (aesStream)
            aesStream->decrypt(st.in.data(), n);
        if (!deflated) {
            if (!emitOut(st.in.data(), n)) {
                sinkFailed = true;
                break;
            }
            continue;
        }
        if (streamEnd)
            continue; // bytes after the end of the Deflate stream still count for the authentication code
        z_stream& z = st.inflater;
        z.next_in = st.in.data();
        z.avail_in = uInt(n);
        // Inflates until the block's input is used up and the last output chunk did not fill the
        // buffer; Z_BUF_ERROR with no input left means the next block is needed.
        do {
            z.next_out = st.out.data();
            z.avail_out = uInt(st.out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(ZipSkipReason::Damaged);
            const size_t got = st.out.size() - z.avail_out;
            // Tested before emitOut so an over-long stream is reported as damage rather than as a
            // sink failure.
            if (produced + got > e.size)
                return fail(ZipSkipReason::Damaged); // expands beyond its declared size
            if (!emitOut(st.out.data(), got)) {
                sinkFailed = true;
                break;
            }
            if (rc == Z_STREAM_END) {
                streamEnd = true;
                break;
            }
            if (rc == Z_BUF_ERROR && z.avail_in == 0)
                break;
        } while (z.avail_in > 0 || z.avail_out == 0);
        if (sinkFailed)
            break;
    }
    // Only a sink refusal lands here, so it is reported as a failure to create the output.
    if (sinkFailed) {
        skip.reason = ZipSkipReason::CannotCreate;
        return Decoded::Skip;
    }
    // A Deflate stream that never ended, or output shorter than declared, means truncated data.
    if (!streamEnd || produced != e.size)
        return fail(ZipSkipReason::Damaged);
    // The authentication code follows the ciphertext and is compared only after all of the
    // ciphertext has been fed through the stream.
    if (aesStream) {
        unsigned char stored[zipcrypto::kAesMacSize];
        unsigned char computed[zipcrypto::kAesMacSize];
        if (!readExact(stored, sizeof stored))
            return fail(ZipSkipReason::Damaged);
        aesStream->authCode(computed);
        if (std::memcmp(stored, computed, sizeof stored) != 0)
            return fail(ZipSkipReason::Damaged);
    }
    // AES version 2 entries carry no usable CRC and are checked by their authentication code
    // alone.
    const bool crcKnown = !(r.aesStrength > 0 && r.aesVersion == 2);
    if (crcKnown && crc != e.crc)
        return fail(ZipSkipReason::CrcMismatch);
    return Decoded::Ok;
}

bool unsafeName(const QString& name)
{
    // Empty names, embedded NUL and names starting with either slash are refused.
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith(u'/') || name.startsWith(u'\\'))
        return true;
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter())
        return true; // "C:..." is absolute on the systems that wrote it
    // Backslashes count as separators here, so "a\..\b" is refused like "a/../b", while "a..b"
    // passes.
    for (const QString& part : QString(name).replace(u'\\', u'/').split(u'/'))
        if (part == QStringLiteral(".."))
            return true;
    return false;
}

// Parts of a name that make a path: "." and empty parts dropped.
QStringList nameParts(const QString& name)
{
    QStringList parts;
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts))
        if (part != QStringLiteral("."))
            parts << part;
    return parts;
}

// A folder entry whose path the start hook placed outside the destination: the caller's own
// folder, reached by its path.
struct FolderDone {
    QString path;
    quint32 mode = 0;
    qint64 mtime = 0;
};

// Where an entry is written: its folder, held open, and its name there.
struct Place {
    HeldFolders::Ref folder;
    QString name;
};

// One per dispatched entry. ready means it can be delivered with no worker, and needsWorker means
// it was submitted to the pool. Ignored jobs are delivered without any report.
struct XJob : zippipe::PooledJob {
    int index = 0;
    enum class Kind { File, Link, Folder, Ignored } kind = Kind::File;
    QString path;
    bool checked = false; // path lies below the destination: reached by descriptor, never through links
    bool failed = false;
    bool cancelled = false;
    Skip skip;
    QByteArray linkTarget;
    bool needsWorker = false;
};

// Serves one extract call: dispatch and delivery run on the calling thread in archive order, while
// decoding of files and link targets runs on pool workers.
class Extraction {
public:
    Extraction(const ZipReader::Archive& a, const QVector<ZipEntry>& entries, const ZipExtractOptions& o,
               const ZipExtractHooks& h, const ZipReaderLimits& limits, std::atomic_bool& cancel)
        : m_a(a), m_entries(entries), m_o(o), m_h(h), m_limits(limits), m_cancel(cancel), m_progress(h.progress)
    {
    }
    ~Extraction()
    {
        // Setting the stop flag first makes running workers return Cancelled from decodeEntry
        // instead of finishing their entries before the pool stops.
        m_stopAll = true;
        m_pool.stop();
    }

    ZipExtractResult run();

private:
    enum class PathState { Ok, Unsafe, CannotCreate };
    struct Placed {
        PathState state = PathState::Ok;
        Skip skip; // why, when the state is not Ok
    };

    bool selected(const ZipEntry& e) const;
    void checkLimits(const std::vector<int>& chosen);
    Placed place(const QString& path, bool checked, Place& where);
    Placed folderOf(const QString& path, bool checked, HeldFolders::Ref& folder);
    std::unique_ptr<XJob> dispatch(int index);
    void work(XJob& job, DecodeState& st);
    void extractFile(XJob& job, DecodeState& st);
    void readLink(XJob& job, DecodeState& st);
    void deliver(XJob& job);
    void makeLinks();
    void finishFolders();
    void skipped(const ZipEntry& e, const Skip& s)
    {
        ++m_result.skipped;
        if (m_h.entrySkipped)
            m_h.entrySkipped(e, s.reason, s.detail);
    }
    void done(const ZipEntry& e, const QString& path)
    {
        ++m_result.extracted;
        if (m_h.endEntry)
            m_h.endEntry(e, path);
    }

    const ZipReader::Archive& m_a;
    const QVector<ZipEntry>& m_entries;
    const ZipExtractOptions& m_o;
    const ZipExtractHooks& m_h;
    const ZipReaderLimits& m_limits;
    std::atomic_bool& m_cancel;
    std::atomic_bool m_stopAll{false}; // cancel, or a fatal failure of another entry
    QString m_root;
    HeldFolders m_held{HeldFolders::LinkPolicy::Refuse}; // the destination's folders
    // Set from the process once in run, before any worker starts.
    mode_t m_umask = 022;
    ZipExtractResult m_result;

    zippipe::Progress m_progress;

    // Jobs in archive order; the front is the next one delivered.
    std::deque<std::unique_ptr<XJob>> m_window;
    zippipe::OrderedPool<XJob, DecodeState> m_pool; // stopped before the window goes
    // Link jobs whose targets have been read, held until every other entry is written.
    std::vector<std::unique_ptr<XJob>> m_links;
    std::vector<FolderDone> m_looseFolders;
};

// An empty selection takes every entry. Otherwise a match can be exact, by wildcard, or by folder
// prefix: "docs" selects "docs/a.txt" but not "docsx/a".
bool Extraction::selected(const ZipEntry& e) const
{
    if (m_o.selection.isEmpty())
        return true;
    for (const QString& s : m_o.selection) {
        if (s == e.name || wildcardMatch(s, e.name, Qt::CaseSensitive))
            return true;
        const QString folder = s.endsWith(u'/') ? s : s + u'/';
        if (e.name.startsWith(folder))
            return true;
    }
    return false;
}

void Extraction::checkLimits(const std::vector<int>& chosen)
{
    // Declared sizes of non-folder entries. With overwrite on, sizes of regular files that would
    // be replaced are subtracted from the space needed: 10 GB declared and 3 GB existing needs 7
    // GB.
    quint64 declared = 0;
    quint64 existing = 0;
    for (int i : chosen) {
        const ZipEntry& e = m_entries[i];
        if (e.isFolder)
            continue;
        declared += e.size;
        if (m_limits.checkFreeSpace && m_o.overwrite && !m_root.isEmpty() && !unsafeName(e.name)) {
            const QStringList parts = nameParts(e.name);
            // Uses the same relative path rule as dispatch; a path changed by the start hook is
            // not seen here.
            const QString rel = m_o.recreateFolders ? parts.join(u'/') : parts.value(parts.size() - 1);
            struct stat st {};
            // lstat keeps a link from counting as the file it points to.
            if (!rel.isEmpty() && ::lstat(nativePath(m_root + u'/' + rel).constData(), &st) == 0 && S_ISREG(st.st_mode))
                existing += quint64(st.st_size);
        }
    }
    m_progress.setTotal(declared);
    // A zero limit means no limit; the check runs before anything is written.
    if (m_limits.maxTotalSize && declared > m_limits.maxTotalSize) {
        setCriticalError(QStringLiteral("ZipReader::extract: ") + m_a.path);
        throw ZipError(ZipFailure::TooLarge, ziptext::declaredTooLarge(declared, m_limits.maxTotalSize));
    }
    if (!m_limits.checkFreeSpace || m_root.isEmpty())
        return;
    QString probe = m_root;
    struct statvfs fs {};
    // The destination may not exist yet, so it walks up to the nearest ancestor statvfs accepts,
    // then tries "/", and skips the space check if even that fails.
    while (::statvfs(nativePath(probe).constData(), &fs) != 0) {
        const qsizetype slash = probe.lastIndexOf(u'/');
        if (slash <= 0) {
            probe = QStringLiteral("/");
            if (::statvfs("/", &fs) != 0)
                return;
            break;
        }
        probe.truncate(slash);
    }
    // Blocks available to unprivileged users times the fragment size.
    const quint64 available = quint64(fs.f_bavail) * quint64(fs.f_frsize);
    // Saturating subtraction, so existing files larger than the declared total give zero.
    const quint64 needed = declared - qMin(declared, existing);
    if (needed > available) {
        setCriticalError(QStringLiteral("ZipReader::extract: ") + m_a.path);
        throw ZipError(ZipFailure::TooLarge, ziptext::notEnoughSpace(needed, available));
    }
}

// The folder `path` (made when missing). Below the destination it is reached from the
// destination's descriptor one component at a time, never through a link: a folder that another
// process swaps for a link meanwhile cannot lead outside. A link on the way makes the path unsafe.
// A path the start hook placed elsewhere is the caller's own and is reached by its name.
Extraction::Placed Extraction::folderOf(const QString& path, bool checked, HeldFolders::Ref& folder)
{
    Placed placed;
    int error = 0;
    if (checked) {
        // Drops the root and its slash to get the path relative to the held destination.
        folder = m_held.folder(path.mid(m_root.size() + 1), true, &error);
    } else if (!QDir().mkpath(path)) {
        // mkpath may fail without setting errno; EACCES is reported then.
        error = errno ? errno : EACCES;
    } else {
        const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            folder = std::make_shared<const HeldFolders::Folder>(fd, QString());
        else
            error = errno;
    }
    if (folder)
        return placed;
    // ELOOP means a link stood in the way, so it is reported as an unsafe name without a system
    // message.
    placed.state = error == ELOOP ? PathState::Unsafe : PathState::CannotCreate;
    placed.skip.reason = error == ELOOP ? ZipSkipReason::UnsafeName : ZipSkipReason::CannotCreate;
    if (error != ELOOP)
        placed.skip.detail = ziptext::systemError(error);
    return placed;
}

// The folder of the entry at `path` and its name there.
Extraction::Placed Extraction::place(const QString& path, bool checked, Place& where)
{
    // Splits at the last slash; a file directly under "/" gets "/" as its folder.
    const qsizetype slash = path.lastIndexOf(u'/');
    where.name = path.mid(slash + 1);
    return folderOf(slash > 0 ? path.left(slash) : QStringLiteral("/"), checked, where.folder);
}

// Runs on the calling thread in archive order. It resolves the path, lets the start hook change or
// skip it, and creates folders at once so later files find them. Only files and links go to
// workers.
std::unique_ptr<XJob> Extraction::dispatch(int index)
{
    auto job = std::make_unique<XJob>();
    job->index = index;
    job->ready = true;
    const ZipEntry& e = m_entries[index];
    job->kind = e.isFolder ? XJob::Kind::Folder : e.isSymlink ? XJob::Kind::Link : XJob::Kind::File;
    // Folder entries are dropped when the folder structure is flattened.
    if (job->kind == XJob::Kind::Folder && !m_o.recreateFolders) {
        job->kind = XJob::Kind::Ignored;
        return job;
    }
    if (unsafeName(e.name)) {
        job->failed = true;
        job->skip.reason = ZipSkipReason::UnsafeName;
        return job;
    }
    const QStringList parts = nameParts(e.name);
    if (parts.isEmpty()) { // "./" and the like: a folder that is the destination itself
        // A folder resolving to the destination itself is ignored without a report, while a file
        // or link name like that is skipped as unsafe.
        job->kind = job->kind == XJob::Kind::Folder ? XJob::Kind::Ignored : job->kind;
        job->failed = job->kind != XJob::Kind::Ignored;
        job->skip.reason = ZipSkipReason::UnsafeName;
        return job;
    }
    const QString rel = m_o.recreateFolders ? parts.join(u'/') : parts.last();
    QString path = m_root.isEmpty() ? QString() : m_root + u'/' + rel;
    // The hook may change the path or skip the entry; an empty path left after it means no
    // destination.
    if (m_h.startEntry) {
        bool skip = false;
        m_h.startEntry(e, path, skip);
        if (skip) {
            job->kind = XJob::Kind::Ignored;
            return job;
        }
    }
    if (path.isEmpty()) {
        job->failed = true;
        job->skip.reason = ZipSkipReason::NoDestination;
        return job;
    }
    path = QDir::cleanPath(path);
    job->path = path;
    // Only a path still below the destination after the hook and cleanPath is reached through held
    // descriptors.
    job->checked = !m_root.isEmpty() && path.startsWith(m_root + u'/');
    if (job->kind == XJob::Kind::Folder) {
        HeldFolders::Ref folder;
        const Placed placed = folderOf(path, job->checked, folder);
        const qint64 mtime = m_a.records[size_t(index)].mtime;
        if (placed.state != PathState::Ok) {
            job->failed = true;
            job->skip = placed.skip;
        } else if (job->checked) {
            // Access and modification time both take the entry's time; they are stored now and
            // applied in finishFolders.
            const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
            m_held.keepFolderAttributes(path.mid(m_root.size() + 1),
                                        e.unixMode ? mode_t(e.unixMode & 0777) : HeldFolders::kKeepMode,
                                        times);
        } else {
            m_looseFolders.push_back({path, e.unixMode, mtime});
        }
        return job;
    }
    job->needsWorker = true;
    job->ready = false;
    return job;
}

// The target is decoded into memory and the link itself is made later in makeLinks; an empty
// target or one containing NUL fails.
void Extraction::readLink(XJob& job, DecodeState& st)
{
    const ZipEntry& e = m_entries[job.index];
    if (e.size > kMaxLinkTarget) {
        job.failed = true;
        job.skip.reason = ZipSkipReason::Damaged;
        return;
    }
    QByteArray target;
    const Decoded d = decodeEntry(m_a, e, m_a.records[size_t(e.index)], st, m_stopAll, m_progress.done,
                                  [&](const unsigned char* p, size_t n) {
                                      target.append(reinterpret_cast<const char*>(p), qsizetype(n));
                                      return true;
                                  },
                                  job.skip);
    if (d == Decoded::Cancelled)
        job.cancelled = true;
    else if (d == Decoded::Skip || target.isEmpty() || target.contains('\0'))
        job.failed = true;
    else
        job.linkTarget = target;
}

void Extraction::extractFile(XJob& job, DecodeState& st)
{
    const ZipEntry& e = m_entries[job.index];
    Place where;
    const Placed placed = place(job.path, job.checked, where);
    if (placed.state != PathState::Ok) {
        job.failed = true;
        job.skip = placed.skip;
        return;
    }
    // Without overwrite, any existing name, including a dangling link, is reported as existing.
    if (!m_o.overwrite) {
        struct stat existing {};
        if (::fstatat(where.folder->fd(), nativePath(where.name).constData(), &existing,
                      AT_SYMLINK_NOFOLLOW) == 0) {
            job.failed = true;
            job.skip.reason = ZipSkipReason::Exists;
            return;
        }
    }
    // The entry is written beside its place and renamed over it when complete and checked: an old
    // file stays until then, and a link in its place is replaced, never followed.
    AtomicFile file;
    if (const int error = file.begin(where.folder, where.name)) {
        job.failed = true;
        job.skip.reason = ZipSkipReason::CannotCreate;
        job.skip.detail = ziptext::systemError(error);
        return;
    }
    const int fd = file.fd();
    int writeError = 0;
    // Retries after EINTR and continues after partial writes; a write returning 0 is reported as
    // EIO.
    const auto sink = [&](const unsigned char* p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                writeError = w < 0 ? errno : EIO;
                return false;
            }
            p += w;
            n -= size_t(w);
        }
        return true;
    };
    Decoded d =
        decodeEntry(m_a, e, m_a.records[size_t(e.index)], st, m_stopAll, m_progress.done, sink, job.skip);
    if (d == Decoded::Ok && (m_cancel || m_stopAll))
        d = Decoded::Cancelled; // complete, but a cancelled extraction replaces nothing more
    if (d == Decoded::Ok) {
        // The entry's Unix permission bits, else 0666 filtered by the umask: umask 022 gives 0644.
        const mode_t mode = e.unixMode ? mode_t(e.unixMode & 0777) : mode_t(0666 & ~m_umask);
        const qint64 mtime = m_a.records[size_t(e.index)].mtime; // no time-zone work on workers
        const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        // A nonzero result is an errno value; EEXIST without overwrite means the name appeared
        // while the entry was being written.
        if (const int error = file.commit(mode, times, m_o.overwrite)) {
            d = Decoded::Skip;
            if (error == EEXIST && !m_o.overwrite) {
                job.skip.reason = ZipSkipReason::Exists;
            } else {
                writeError = error;
                job.skip.reason = ZipSkipReason::CannotCreate;
            }
        }
        if (d == Decoded::Ok)
            return;
    }
    // Discards the partial file, so an existing file at that place is left as it was.
    file.abort();
    if (d == Decoded::Cancelled) {
        job.cancelled = true;
        return;
    }
    job.failed = true;
    if (writeError) {
        job.skip.detail = ziptext::systemError(writeError);
        // A full disk or quota throws, ending the whole extraction rather than skipping one entry.
        if (writeError == ENOSPC || writeError == EDQUOT) {
            setCriticalError(QStringLiteral("ZipReader::extract: ") + job.path);
            throw ZipError(ZipFailure::DiskFull, ziptext::diskFull(job.path));
        }
    }
}

void Extraction::work(XJob& job, DecodeState& st)
{
    // Folders and ignored entries never reach a worker, so everything else here is a file.
    if (job.kind == XJob::Kind::Link)
        readLink(job, st);
    else
        extractFile(job, st);
}

void Extraction::deliver(XJob& job)
{
    // A stored worker exception is rethrown on the calling thread, in archive order.
    if (job.error)
        std::rethrow_exception(job.error);
    const ZipEntry& e = m_entries[job.index];
    // Cancelled and ignored jobs produce no report.
    if (job.kind == XJob::Kind::Ignored || job.cancelled)
        return;
    if (job.failed) {
        skipped(e, job.skip);
        return;
    }
    if (job.kind == XJob::Kind::Link) {
        // The window still owns job, so its contents are swapped into a fresh XJob kept for
        // makeLinks.
        m_links.push_back(std::make_unique<XJob>());
        std::swap(*m_links.back(), job);
        return;
    }
    done(e, job.path);
}

// Links are made last so that no entry of this archive can be written through one of them.
void Extraction::makeLinks()
{
    for (const auto& job : m_links) {
        // Cancel is checked before each link, leaving the rest unmade.
        if (m_cancel)
            return;
        const ZipEntry& e = m_entries[job->index];
        Place where;
        const Placed placed = place(job->path, job->checked, where);
        if (placed.state != PathState::Ok) {
            skipped(e, placed.skip);
            continue;
        }
        const qint64 mtime = m_a.records[size_t(e.index)].mtime;
        const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
        // Passes the overwrite option on; EEXIST is reported as existing with no system message.
        if (const int error =
                HeldFolders::makeLink(*where.folder, where.name, job->linkTarget, m_o.overwrite, times)) {
            Skip s;
            s.reason = error == EEXIST ? ZipSkipReason::Exists : ZipSkipReason::CannotCreate;
            if (error != EEXIST)
                s.detail = ziptext::systemError(error);
            skipped(e, s);
            continue;
        }
        done(e, job->path);
    }
}

// Folder times and permissions last: writing into a folder changes its time, and a read-only
// folder would refuse its files. Each is set on the folder opened, never through a link.
void Extraction::finishFolders()
{
    // Held folders first. Loose folders are then sorted longest path first, so a child is handled
    // before a parent whose new mode could deny search permission on the way to it.
    m_held.setFolderAttributes();
    std::sort(m_looseFolders.begin(), m_looseFolders.end(),
              [](const FolderDone& a, const FolderDone& b) { return a.path.size() > b.path.size(); });
    for (const FolderDone& f : m_looseFolders) {
        // O_NOFOLLOW refuses a link in the last component; folders that cannot be opened are
        // passed over and attribute errors are ignored.
        const int fd =
            ::open(nativePath(f.path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (f.mode)
            ::fchmod(fd, mode_t(f.mode & 0777));
        const struct timespec times[2] = {{time_t(f.mtime), 0}, {time_t(f.mtime), 0}};
        ::futimens(fd, times);
        ::close(fd);
    }
}

ZipExtractResult Extraction::run()
{
    // Read once on the calling thread, before any worker needs it.
    m_umask = processUmask();
    if (!m_o.destination.isEmpty()) {
        // Absolute and cleaned, with no trailing slash, so root + '/' + rel forms paths and prefix
        // tests.
        m_root = QDir::cleanPath(QDir(m_o.destination).absolutePath());
        if (m_root.endsWith(u'/'))
            m_root.chop(1);
    }
    std::vector<int> chosen;
    for (const ZipEntry& e : m_entries)
        if (selected(e))
            chosen.push_back(e.index);
    checkLimits(chosen);
    // Failing to hold the destination open is fatal for the whole extraction.
    if (!m_root.isEmpty() && m_held.open(m_root, true) != 0) {
        setCriticalError(QStringLiteral("ZipReader::extract: ") + m_root);
        throw ZipError(ZipFailure::Other,
                       ziptext::format(Translate(QStringLiteral("[759]Ошибка создания папки \"%s\".")), {m_root}));
    }
    m_progress.begin();
    // The completion hook raises the stop flag when a job ends with an exception, so other workers
    // stop early.
    m_pool.start(
        zippipe::threadCount(m_o.threads), [this](XJob& job, DecodeState& st) { work(job, st); }, {},
        [this](XJob& job) {
            if (job.error)
                m_stopAll = true; // the others stop too: the whole extraction fails
        });
    const auto isCancelled = [this] { return m_cancel.load(); };
    // Called while waiting: turns the caller's cancel into the workers' stop flag and reports
    // progress.
    const auto tick = [this] {
        if (m_cancel)
            m_stopAll = true;
        m_progress.report();
    };
    size_t next = 0;
    // Fills the window up to kWindow jobs, then waits on the front one. Workers may finish out of
    // order, but results are delivered in archive order.
    while (next < chosen.size() || !m_window.empty()) {
        if (m_cancel)
            break;
        while (next < chosen.size() && m_window.size() < kWindow) {
            std::unique_ptr<XJob> job = dispatch(chosen[next++]);
            if (job->needsWorker)
                m_pool.submit(job.get());
            m_window.push_back(std::move(job));
        }
        XJob& head = *m_window.front();
        // A false result means the wait ended on cancel.
        if (!m_pool.wait(head, isCancelled, tick))
            break;
        deliver(head);
        m_progress.report();
        m_window.pop_front();
    }
    m_stopAll = m_cancel.load();
    m_pool.stop();
    // A cancelled run skips links and folder attributes and returns the counts reached so far.
    if (m_cancel) {
        m_result.cancelled = true;
        return m_result;
    }
    makeLinks();
    finishFolders();
    m_progress.end();
    return m_result;
}

} // namespace

ZipExtractResult ZipReader::extract(const ZipExtractOptions& options, const ZipExtractHooks& hooks)
{
    // Extraction needs a prior successful open.
    if (!m_archive) {
        setCriticalError(QStringLiteral("ZipReader::extract"));
        throw ZipError(ZipFailure::Other, ziptext::notOpen());
    }
    // Resets the shared cancel flag on every exit, including exceptions, so a cancel never carries
    // into the next extract.
    struct ClearCancel {
        std::atomic_bool& flag;
        ~ClearCancel() { flag = false; }
    } clear{m_cancel};
    Extraction x(*m_archive, m_entries, options, hooks, m_limits, m_cancel);
    return x.run();
}

} // namespace tb
