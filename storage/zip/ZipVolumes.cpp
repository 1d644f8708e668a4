/*
 * Writes an archive either to one file or to numbered segments of a fixed size, and reads such a
 * set back as one continuous byte range. VolumeWriter buffers output in 1 MiB blocks and expects
 * open(), then writes, keepTogether, patch and truncate calls, then finish(). Destroying it
 * unfinished, as during an exception, deletes every file it created. When split, the last segment
 * gets the archive name only at finish. VolumeSet opens the final file first and the earlier
 * segments once the disk count is known, mapping (disk, offset) onto linear positions.
 */
#include "storage/zip/ZipVolumes.h"

#include "storage/zip/ZipFormat.h"
#include "storage/zip/ZipText.h"
#include "storage/zip/ZipTypes.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb::zipvol {

namespace {
constexpr qsizetype kBufferSize = 1 << 20;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}
} // namespace

// "backup.zip" with 3 gives "backup.z03", since the "ip" is cut off. "backup" with 3 also gives
// "backup.z03". Numbers from 100 up get three digits.
QString segmentPath(const QString& archivePath, quint32 number)
{
    const QString digits = QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
    if (archivePath.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive))
        return archivePath.chopped(2) + digits;
    return archivePath + QStringLiteral(".z") + digits;
}

VolumeWriter::VolumeWriter(const QString& archivePath, quint64 volumeSize, bool privateFiles)
    : m_archive(archivePath), m_volumeSize(volumeSize), m_mode(privateFiles ? 0600 : 0666)
{
}

VolumeWriter::~VolumeWriter()
{
    if (!m_finished)
        abandon();
}

// Disk 0 is segment 1, so for "a.zip" disk 0 writes "a.z01". Unsplit, every disk is the archive
// itself.
QString VolumeWriter::pathOf(quint32 disk) const
{
    return split() ? segmentPath(m_archive, disk + 1) : m_archive;
}

// Every path throws. A full disk or an exhausted quota becomes DiskFull, and an existing target
// gets its own message.
void VolumeWriter::fail(int error, const QString& path)
{
    setCriticalError(QStringLiteral("VolumeWriter: ") + path);
    if (isDiskFull(error))
        throw ZipError(ZipFailure::DiskFull, ziptext::diskFull(path));
    if (error == EEXIST)
        throw ZipError(ZipFailure::Other, ziptext::archiveExists(path));
    throw ZipError(ZipFailure::Other, ziptext::writeFailed(path, ziptext::systemError(error)));
}

void VolumeWriter::openVolume(quint32 disk, bool create)
{
    const QString path = pathOf(disk);
    // New volumes use O_EXCL, so an existing file is never overwritten. Reopening for truncate
    // requires the file to exist.
    const int flags = create ? (O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC) : (O_WRONLY | O_CLOEXEC);
    m_fd = ::open(nativePath(path).constData(), flags, m_mode);
    if (m_fd < 0)
        fail(errno, path);
    if (create)
        m_created << path;
    m_disk = disk;
}

void VolumeWriter::open()
{
    // When split, the archive name appears only through the rename in finish. An existing file of
    // that name is therefore refused before any segment is written.
    if (split() && QFile::exists(m_archive))
        fail(EEXIST, m_archive);
    m_buffer.reserve(kBufferSize);
    openVolume(0, true);
    if (split()) {
        unsigned char sig[4];
        zipfmt::put32(sig, zipfmt::kSpanSig);
        write(sig, 4);
    }
}

void VolumeWriter::flush()
{
    const char* p = m_buffer.constData();
    qsizetype left = m_buffer.size();
    // The loop runs until the whole buffer is on disk, retrying after EINTR and after short
    // writes. m_flushed counts the bytes already in the current volume's file.
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, pathOf(m_disk));
        }
        p += n;
        left -= n;
        m_flushed += quint64(n);
    }
    m_buffer.clear();
}

void VolumeWriter::nextVolume()
{
    flush();
    if (::close(m_fd) != 0) {
        m_fd = -1;
        fail(errno, pathOf(m_disk));
    }
    m_fd = -1;
    m_sizes.resize(m_disk + 1);
    m_sizes[m_disk] = m_flushed;
    m_previous += m_flushed;
    m_flushed = 0;
    openVolume(m_disk + 1, true);
}

void VolumeWriter::write(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        size_t room = size;
        if (split()) {
            // Room is what is left of the current volume, counting buffered bytes. With 65536-byte
            // volumes, 65000 used and 1000 to write, 536 bytes go here and the other 464 open the
            // next volume.
            const quint64 used = m_flushed + quint64(m_buffer.size());
            if (used >= m_volumeSize) {
                nextVolume();
                continue;
            }
            room = size_t(qMin<quint64>(size, m_volumeSize - used));
        }
        if (m_buffer.size() + qsizetype(room) > kBufferSize)
            flush();
        if (room >= size_t(kBufferSize)) {
            // Large blocks go straight to the file.
            m_buffer = QByteArray::fromRawData(p, qsizetype(room));
            flush();
            m_buffer = QByteArray();
            m_buffer.reserve(kBufferSize);
        } else {
            m_buffer.append(p, qsizetype(room));
        }
        p += room;
        size -= room;
    }
}

void VolumeWriter::keepTogether(size_t size)
{
    if (!split())
        return;
    const quint64 used = m_flushed + quint64(m_buffer.size());
    const quint64 start = m_disk == 0 ? 4 : 0;
    // A block that would cross the volume end starts a new volume. The exception is a volume
    // holding nothing yet (only the 4-byte signature on disk 0), so a block larger than a volume
    // is split rather than moved forever.
    if (used > start && used + size > m_volumeSize)
        nextVolume();
}

void VolumeWriter::patch(Pos at, const void* data, size_t size)
{
    // Bytes still in the buffer are changed in memory. Flushed bytes are rewritten in place with
    // pwrite, and an earlier volume is opened just for this.
    if (at.disk == m_disk && at.offset >= m_flushed) {
        std::memcpy(m_buffer.data() + (at.offset - m_flushed), data, size);
        return;
    }
    flush();
    int fd = m_fd;
    const QString path = pathOf(at.disk);
    if (at.disk != m_disk) {
        fd = ::open(nativePath(path).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            fail(errno, path);
    }
    // pwrite leaves the file offset alone, so later appends still go to the end. A short write is
    // reported as EIO.
    const ssize_t n = ::pwrite(fd, data, size, off_t(at.offset));
    const int error = errno;
    if (fd != m_fd)
        ::close(fd);
    if (n != ssize_t(size))
        fail(n < 0 ? error : EIO, path);
}

void VolumeWriter::truncate(Pos at)
{
    if (at.disk == m_disk && at.offset >= m_flushed) {
        m_buffer.truncate(qsizetype(at.offset - m_flushed));
        return;
    }
    flush();
    if (at.disk != m_disk) {
        ::close(m_fd);
        m_fd = -1;
        // Cutting back to an earlier disk deletes every later segment, counting down from the
        // current one, and then reopens the target disk without O_CREAT.
        for (quint32 d = m_disk; d > at.disk; --d) {
            const QString path = pathOf(d);
            ::unlink(nativePath(path).constData());
            m_created.removeAll(path);
        }
        openVolume(at.disk, false);
        // Sizes of the target disk and later disks are dropped, and m_previous is summed again
        // from the volumes that remain complete.
        m_sizes.resize(at.disk);
        m_previous = 0;
        for (quint64 s : m_sizes)
            m_previous += s;
    }
    if (::ftruncate(m_fd, off_t(at.offset)) != 0 || ::lseek(m_fd, off_t(at.offset), SEEK_SET) < 0)
        fail(errno, pathOf(m_disk));
    m_flushed = at.offset;
}

QStringList VolumeWriter::finish()
{
    flush();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        fail(errno, pathOf(m_disk));
    QStringList files;
    if (split()) {
        const QString last = pathOf(m_disk);
        if (QFile::exists(m_archive))
            fail(EEXIST, m_archive);
        if (::rename(nativePath(last).constData(), nativePath(m_archive).constData()) != 0)
            fail(errno, m_archive);
        m_created.removeAll(last);
        m_created << m_archive;
        // The list holds segments 0 to m_disk - 1 and then the archive, which is the renamed last
        // segment.
        for (quint32 d = 0; d < m_disk; ++d)
            files << pathOf(d);
    }
    files << m_archive;
    m_finished = true;
    return files;
}

// Removes every file this writer created, the renamed archive included. Setting m_finished keeps
// the destructor from doing this again.
void VolumeWriter::abandon()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    for (const QString& path : std::as_const(m_created))
        ::unlink(nativePath(path).constData());
    m_created.clear();
    m_buffer.clear();
    m_finished = true;
}

VolumeSet::~VolumeSet()
{
    for (const File& f : m_files)
        if (f.fd >= 0)
            ::close(f.fd);
}

// Only regular files are accepted; any other file type reports EINVAL. A missing segment makes the
// archive Damaged, while other failures, including a missing final file, are Other.
VolumeSet::File VolumeSet::openFile(const QString& path, bool missingIsVolume) const
{
    File f;
    f.path = path;
    f.fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = f.fd < 0 ? errno : EINVAL;
        if (f.fd >= 0)
            ::close(f.fd);
        setCriticalError(QStringLiteral("VolumeSet::open: ") + path);
        if (missingIsVolume && error == ENOENT)
            throw ZipError(ZipFailure::Damaged, ziptext::volumeMissing(path));
        throw ZipError(ZipFailure::Other, ziptext::cannotOpenArchive(path, ziptext::systemError(error)));
    }
    f.size = quint64(st.st_size);
    return f;
}

void VolumeSet::openLast(const QString& archivePath)
{
    m_archive = archivePath;
    m_files.push_back(openFile(archivePath, false));
}

void VolumeSet::setDiskCount(quint32 count)
{
    // Does nothing for a single disk or once segments are open, so a second call cannot add them
    // twice.
    if (count <= 1 || m_files.size() != 1)
        return;
    std::vector<File> files;
    files.reserve(count);
    try {
        for (quint32 n = 1; n < count; ++n)
            files.push_back(openFile(segmentPath(m_archive, n), true));
    } catch (...) {
        for (const File& f : files)
            ::close(f.fd);
        throw;
    }
    files.push_back(m_files.back());
    // Each start is the sum of the sizes before it. Sizes 100, 100 and 50 give starts 0, 100 and
    // 200 and a total of 250.
    quint64 start = 0;
    for (File& f : files) {
        f.start = start;
        start += f.size;
    }
    m_files.swap(files);
}

quint64 VolumeSet::linear(quint32 disk, quint64 offset) const
{
    // A disk past the last file maps beyond the end, so reading it yields no bytes.
    if (disk >= m_files.size())
        return totalSize() + offset;
    return m_files[disk].start + offset;
}

quint64 VolumeSet::totalSize() const
{
    return m_files.empty() ? 0 : m_files.back().start + m_files.back().size;
}

size_t VolumeSet::read(quint32 disk, quint64 offset, void* out, size_t size) const
{
    if (disk >= m_files.size())
        return 0;
    return readLinear(linear(disk, offset), out, size);
}

size_t VolumeSet::readLinear(quint64 position, void* out, size_t size) const
{
    auto* p = static_cast<char*>(out);
    size_t done = 0;
    size_t i = 0;
    // Skips files that end at or before the position. Position 150 in the example above lands in
    // the second file at offset 50.
    while (i < m_files.size() && position >= m_files[i].start + m_files[i].size)
        ++i;
    while (done < size && i < m_files.size()) {
        const File& f = m_files[i];
        const quint64 inFile = position - f.start;
        // One call never crosses a file end. Reading 80 bytes from position 150 takes 50 from the
        // second file, then 30 from the start of the third.
        const size_t want = size_t(qMin<quint64>(size - done, f.size - inFile));
        const ssize_t n = ::pread(f.fd, p + done, want, off_t(inFile));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            setCriticalError(QStringLiteral("VolumeSet::read: ") + f.path);
            throw ZipError(ZipFailure::Other, ziptext::readFailed(f.path, ziptext::systemError(error)));
        }
        if (n == 0) // the file shrank since it was opened
            break;
        done += size_t(n);
        position += quint64(n);
        if (position >= f.start + f.size)
            ++i;
    }
    // Fewer bytes than asked means the range ran past the last file or a file shrank.
    return done;
}

} // namespace tb::zipvol
