#pragma once

// The files an archive lives in: one ".zip" file, or split segments ".z01", ".z02", ... followed
// by the ".zip" segment that carries the central directory.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

namespace tb::zipvol {

// Smallest volume size of a split archive (headers must fit into one segment).
constexpr quint64 kMinVolumeSize = 64 * 1024;

// Path of segment `number` (1-based) of a split archive: ".zip" replaced by ".z" and at least two
// digits; a path without the ".zip" ending gets ".z01" appended after its last dot.
QString segmentPath(const QString& archivePath, quint32 number);

// Sequential writer over the segments of one archive. Every failure throws ZipError; a full disk
// has its own kind. Until finish() succeeds the files are partial and abandon() (also run by the
// destructor) removes every file this writer created.
class VolumeWriter {
public:
    struct Pos {
        quint32 disk = 0;
        quint64 offset = 0;
    };

    // `volumeSize` 0 writes one file. `privateFiles` creates every segment 0600 instead of 0666
    // (both as far as the umask lets through).
    VolumeWriter(const QString& archivePath, quint64 volumeSize, bool privateFiles = false);
    ~VolumeWriter();
    VolumeWriter(const VolumeWriter&) = delete;
    VolumeWriter& operator=(const VolumeWriter&) = delete;

    void open();
    void write(const void* data, size_t size);
    // Makes the next `size` bytes land in one segment (APPNOTE forbids headers across segments).
    void keepTogether(size_t size);
    Pos position() const { return {m_disk, m_flushed + m_buffer.size()}; }
    // Bytes written so far over all segments.
    quint64 total() const { return m_previous + m_flushed + m_buffer.size(); }
    // Overwrites bytes written earlier; the range lies within one segment.
    void patch(Pos at, const void* data, size_t size);
    // Drops everything written from `at` on.
    void truncate(Pos at);
    bool split() const { return m_volumeSize > 0; }
    // Closes the archive; returns its files in disk order, the ".zip" file last.
    QStringList finish();
    void abandon();

private:
    void flush();
    void nextVolume();
    void openVolume(quint32 disk, bool create);
    QString pathOf(quint32 disk) const;
    [[noreturn]] void fail(int error, const QString& path);

    QString m_archive;
    quint64 m_volumeSize;
    mode_t m_mode;
    int m_fd = -1;
    quint32 m_disk = 0;
    quint64 m_flushed = 0;  // bytes of the current segment already in the file
    quint64 m_previous = 0; // bytes of the finished segments
    std::vector<quint64> m_sizes;
    QByteArray m_buffer;
    QStringList m_created;
    bool m_finished = false;
};

// Read access to the segments of an archive. Thread-safe after setup (positioned reads only).
class VolumeSet {
public:
    VolumeSet() = default;
    ~VolumeSet();
    VolumeSet(const VolumeSet&) = delete;
    VolumeSet& operator=(const VolumeSet&) = delete;

    // Opens the ".zip" file; throws ZipError when it cannot be opened.
    void openLast(const QString& archivePath);
    // Opens the segments before it so that the set has `count` disks; throws when one is missing.
    void setDiskCount(quint32 count);
    quint32 diskCount() const { return quint32(m_files.size()); }
    quint64 size(quint32 disk) const { return disk < m_files.size() ? m_files[disk].size : 0; }
    // Position of (disk, offset) counted from the start of the first segment.
    quint64 linear(quint32 disk, quint64 offset) const;
    quint64 totalSize() const;
    // Reads up to `size` bytes at a position, continuing into the next segments; returns the number
    // read (fewer only at the end of the set). Throws ZipError on a read error.
    size_t read(quint32 disk, quint64 offset, void* out, size_t size) const;
    // Same, at a position counted from the start of the first segment.
    size_t readLinear(quint64 position, void* out, size_t size) const;
    QString lastPath() const { return m_archive; }

private:
    struct File {
        int fd = -1;
        quint64 size = 0;
        quint64 start = 0; // linear position of its first byte
        QString path;
    };
    File openFile(const QString& path, bool missingIsVolume) const;

    QString m_archive;
    std::vector<File> m_files; // in disk order; the ".zip" file is the last
};

} // namespace tb::zipvol
