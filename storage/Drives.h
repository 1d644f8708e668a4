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

    bool operator==(const MountEntry&) const = default;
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
    // The file-system id of a device path such as "/dev/sdb1" from dev/disk/by-uuid; "" if none.
    QString deviceUuid(const QString& device) const;
    // Mount points the system is set up to mount: etc/fstab (swap and "/" left out) and the
    // "Where=" of the mount units an administrator put in etc/systemd/system.
    QStringList configuredMountPoints() const;
    // Whether `name` is the name of a user of the system (etc/passwd, and the system's user
    // database for the real root).
    bool isUserName(const QString& name) const;

private:
    QString deviceName(const QString& device) const;
    // The name of the link in dev/disk/<folder> that leads to the device; "" if none.
    QString deviceLink(const QString& folder, const QString& device) const;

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

// The file system a path lies on (or its nearest existing parent, links resolved): where it is
// mounted, and an id of the volume that stays the same across mounts and plug orders (the file
// system's UUID where the system knows one, else its type and mount source).
struct VolumeOfPath {
    QString mountPoint;
    QString volumeId;
    bool operator==(const VolumeOfPath&) const = default;
};
VolumeOfPath volumeOf(const QString& path, const MountTableSource& source = MountTableSource());

// The place where the desktop mounts the disk that would hold `path`: "/run/media/<user>/<name>",
// "/media/<user>/<name>" (the second part names a user) or "/media/<name>"; "" for a path elsewhere.
QString desktopMountPointOf(const QString& path, const MountTableSource& source = MountTableSource());

// A mount point that holds `path` and is not mounted now: the folder there is only the empty
// place of an absent disk. Mount points are those the system is set up to mount (fstab, systemd;
// mounted means mounted exactly there) and the desktop's places for disks and shares that come
// and go (desktopMountPointOf(); mounted means some mount at or below it holds the path). "" when
// there is none.
QString unmountedMountOf(const QString& path, const MountTableSource& source = MountTableSource());

// Why a folder storage cannot be written now, as the mount point its disk should be at; "" when
// it can. Absent: the path lies below a configured mount point that is not mounted, or it no
// longer lies on the file system mounted at `recordedMount` (the mount point its last backup was
// recorded on; "" when unknown). Network paths ("//...") are left to their connection.
QString absentVolume(const QString& path, const QString& recordedMount,
                     const MountTableSource& source = MountTableSource());

// Bytes available to this user on the file system that holds `path` (or its nearest existing
// parent): f_bavail * f_frsize of statvfs. -1 when unknown.
qint64 freeSpace(const QString& path);

} // namespace tb
