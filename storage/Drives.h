#pragma once

#include <QMutex>
#include <QString>
#include <QVector>

#include <optional>

namespace tb {

// One line of the kernel's mount table (/proc/self/mountinfo), escapes decoded.
struct MountEntry {
    QString root; // folder of the mounted file system that appears at the mount point
    QString mountPoint;
    QString fileSystem; // type, e.g. "ext4", "cifs", "fuse.sshfs"
    QString source;     // device ("/dev/sdb1"), share ("//server/share") or a free text
};

// Lines that do not have the documented fields are left out.
QVector<MountEntry> parseMountInfo(const QString& text);

// Where the drive table learns about the system: the mount table, volume labels
// (dev/disk/by-label) and the removable flags of block devices (sys/block), all read from the
// files below `root`. The program uses "/"; tests give a folder with fixture copies.
class MountTableSource {
public:
    explicit MountTableSource(QString root = QStringLiteral("/"));

    QString mountInfo() const;
    // The volume label of a device path such as "/dev/sdb1" (symbolic links followed); "" if none.
    QString deviceLabel(const QString& device) const;
    // The device, or the disk that holds the partition, reports itself removable.
    bool isRemovableDevice(const QString& device) const;
    // False only for a mount point that exists and is not a folder (a file mounted over a file).
    bool isFolder(const QString& mountPoint) const;

private:
    QString deviceName(const QString& device) const;

    QString m_root;
};

// Kinds keep the numbers of the stored drive-type codes.
enum class DriveKind { Removable = 2, Fixed = 3, Remote = 4, RamDisk = 6 };

// The translated kind text ("[865]Съемный диск", "[864]Локальный диск", "[866]Сетевой диск",
// "[868]RAM Disk").
QString driveKindText(DriveKind kind, const QString& language = {});

// A mounted volume the user may choose storages and sources on. The mount point takes the
// place of a drive letter.
struct DriveInfo {
    QString mountPoint;
    DriveKind kind = DriveKind::Fixed;
    QString label; // volume label, else the mount point's last component ("/" for the root)
    QString fileSystem;
    QString uncPath; // "//server/share" of a mounted SMB share; "" for every other volume
    QString device;  // the mount source
};

// The volumes of a mount table that the program shows: pseudo and system file systems (proc,
// sysfs, cgroups, devpts, ..., anything below /proc, /sys, /dev, /run except /run/media, and
// /snap) and files mounted over files are left out; a mount point mounted twice shows the later
// mount. Removable: below /media or /run/media, or a removable block device. Remote: network file
// systems (SMB, NFS, sshfs, ...). RAM disk: tmpfs and ramfs. Everything else is fixed.
// Sorted by mount point.
QVector<DriveInfo> readDrives(const MountTableSource& source);

// The process-wide drive table, refreshed in the background by the main window. Thread-safe.
class DriveTable {
public:
    // Reads the volumes again. Without `withNetwork` remote volumes are not read, and the remote
    // entries already present are kept.
    void refresh(const MountTableSource& source, bool withNetwork);
    void set(QVector<DriveInfo> drives);
    QVector<DriveInfo> drives() const;
    std::optional<DriveInfo> find(const QString& mountPoint) const;
    // The volume that holds an absolute path: the entry with the longest mount point that
    // contains it (whole components only).
    std::optional<DriveInfo> driveOf(const QString& path) const;

private:
    mutable QMutex m_mutex;
    QVector<DriveInfo> m_drives;
};

DriveTable& driveTable();

// The mount point of the file system that holds `path` (or its nearest existing parent), taken
// from the full mount table; "" for a relative path or when the table cannot be read.
QString mountPointOf(const QString& path, const MountTableSource& source = MountTableSource());

// Bytes available to this user on the file system that holds `path` (or its nearest existing
// parent): f_bavail * f_frsize of statvfs. -1 when unknown.
qint64 freeSpace(const QString& path);

} // namespace tb
