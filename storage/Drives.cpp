/*
 * Lists the mounted drives of the system and maps paths to their volumes, reading everything
 * through MountTableSource, whose optional root folder lets the same code read another file tree.
 * parseMountInfo turns the kernel mount table into entries. readDrives filters and classifies
 * those entries into drives, and DriveTable keeps the latest list behind a mutex in one
 * process-wide instance. volumeOf, unmountedMountOf and absentVolume find which mount holds a
 * path, or which configured or desktop mount point should hold it but is not mounted. freeSpace
 * measures the nearest existing folder.
 */
#include "storage/Drives.h"

#include "base/Translator.h"
#include "storage/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tb {

namespace {

// Kernel escapes in mount table fields: a backslash and three octal digits stand for one byte.
QString decodeMountField(QStringView field)
{
    // Works on UTF-8 bytes so that escaped bytes of one multibyte character join again in the
    // final decode. Example: "\040" gives 0*64 + 4*8 + 0 = 32, a space. Limiting the first digit
    // to 0..3 keeps the value within one byte (at most "\377", 255).
    const QByteArray bytes = field.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '3' &&
            bytes[i + 2] >= '0' && bytes[i + 2] <= '7' && bytes[i + 3] >= '0' && bytes[i + 3] <= '7') {
            out += char(((bytes[i + 1] - '0') << 6) | ((bytes[i + 2] - '0') << 3) | (bytes[i + 3] - '0'));
            i += 3;
        } else {
            out += bytes[i];
        }
    }
    return QString::fromUtf8(out);
}

// udev writes unsafe characters of a label as "\xHH" in the link names of dev/disk/by-label.
QString decodeUdevName(const QString& name)
{
    // Example: "My\x20Disk" has 'x', then "20" read as hex 32, a space, and skips the three
    // characters after the backslash. A backslash without valid hex digits leaves ok false and is
    // copied as it is.
    const QByteArray bytes = QFile::encodeName(name);
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bool ok = false;
        const int value = bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x'
                              ? bytes.mid(i + 2, 2).toInt(&ok, 16)
                              : 0;
        if (ok) {
            out += char(value);
            i += 3;
        } else {
            out += bytes[i];
        }
    }
    return QString::fromUtf8(out);
}

// True when `path` is `mountPoint` or lies below it, by whole components.
bool isWithin(const QString& path, const QString& mountPoint)
{
    // The root mount holds every absolute path, and the component check below would look for a
    // second slash after "/".
    if (mountPoint == u"/")
        return path.startsWith(u'/');
    // Whole components: "/mnt/data" holds "/mnt/data/x" but not "/mnt/database", because the
    // character after the prefix must be '/'. When the path is longer than the prefix, that
    // character exists.
    return path == mountPoint || (path.startsWith(mountPoint) && path.at(mountPoint.size()) == u'/');
}

bool isUnderAny(const QString& path, std::initializer_list<const char16_t*> folders)
{
    return std::any_of(folders.begin(), folders.end(),
                       [&](const char16_t* folder) { return isWithin(path, QString::fromUtf16(folder)); });
}

const QSet<QString>& pseudoFileSystems()
{
    // Types that are never shown as drives, wherever they are mounted.
    static const QSet<QString> names = {
        QStringLiteral("proc"),       QStringLiteral("sysfs"),       QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),    QStringLiteral("devpts"),      QStringLiteral("devtmpfs"),
        QStringLiteral("debugfs"),    QStringLiteral("tracefs"),     QStringLiteral("securityfs"),
        QStringLiteral("pstore"),     QStringLiteral("bpf"),         QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"),  QStringLiteral("configfs"),    QStringLiteral("fusectl"),
        QStringLiteral("autofs"),     QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"),
        QStringLiteral("rpc_pipefs"), QStringLiteral("nsfs"),        QStringLiteral("selinuxfs"),
        QStringLiteral("nfsd"),       QStringLiteral("fuse.portal"), QStringLiteral("fuse.gvfsd-fuse"),
    };
    return names;
}

const QSet<QString>& networkFileSystems()
{
    // Mounts of these types are listed as Remote without any file access at their mount point.
    static const QSet<QString> names = {
        QStringLiteral("cifs"),        QStringLiteral("smb3"),
        QStringLiteral("smbfs"),       QStringLiteral("nfs"),
        QStringLiteral("nfs4"),        QStringLiteral("ncpfs"),
        QStringLiteral("afs"),         QStringLiteral("ceph"),
        QStringLiteral("glusterfs"),   QStringLiteral("fuse.glusterfs"),
        QStringLiteral("fuse.sshfs"),  QStringLiteral("sshfs"),
        QStringLiteral("fuse.rclone"), QStringLiteral("davfs"),
        QStringLiteral("fuse.davfs2"),
    };
    return names;
}

bool isSmb(const QString& fileSystem)
{
    return fileSystem == u"cifs" || fileSystem == u"smb3" || fileSystem == u"smbfs";
}

bool isSystemMount(const MountEntry& entry)
{
    // Order matters: a pseudo type is always hidden; desktop media below /run/media is kept even
    // though /run is a system folder, while /run/media itself is not.
    if (pseudoFileSystems().contains(entry.fileSystem))
        return true;
    if (isWithin(entry.mountPoint, QStringLiteral("/run/media")) && entry.mountPoint != u"/run/media")
        return false;
    return isUnderAny(entry.mountPoint, {u"/proc", u"/sys", u"/dev", u"/run", u"/snap"});
}

// "//server/share" of an SMB mount source (older tools wrote backslashes); "" otherwise.
QString smbShare(const MountEntry& entry)
{
    if (!isSmb(entry.fileSystem))
        return {};
    QString source = entry.source;
    source.replace(u'\\', u'/');
    // Backslashes become slashes so both spellings give one form. Sources not starting with
    // exactly two slashes, such as "///x", have no server name and are rejected.
    if (!source.startsWith(u"//") || source.startsWith(u"///") || source.size() < 3)
        return {};
    return removeTrailingSlash(source);
}

// The entry of `entries` whose mount point holds `path` most closely; -1 for none.
template <class List, class MountPointOf>
qsizetype closestMount(const List& entries, const QString& path, MountPointOf mountPointOf)
{
    // The longest mount point holding the path wins. Because of ">=", a later entry of equal
    // length wins, so for stacked mounts on one point the last one listed is chosen. Example: "/",
    // "/home", "/home/a" for "/home/a/f" gives "/home/a".
    qsizetype best = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& mountPoint = mountPointOf(entries[i]);
        if (isWithin(path, mountPoint) &&
            (best < 0 || mountPoint.size() >= mountPointOf(entries[best]).size()))
            best = i;
    }
    return best;
}

// The path made absolute and clean, then cut back to its nearest existing folder or file.
QString nearestExisting(const QString& path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Climbs by parent folder and stops at "/" at worst. Example: "/mnt/x/new/file", where only
    // "/mnt/x" exists, gives "/mnt/x".
    while (!QFileInfo::exists(current) && current != u"/")
        current = QFileInfo(current).path();
    return current;
}

} // namespace

QVector<MountEntry> parseMountInfo(const QString& text)
{
    QVector<MountEntry> entries;
    // The number of optional fields varies, so the "-" separator is searched from field 6 on,
    // after the six fixed fields.
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const QList<QStringView> fields = line.split(u' ', Qt::SkipEmptyParts);
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source
        qsizetype separator = -1;
        for (qsizetype i = 6; i < fields.size(); ++i) {
            if (fields[i] == u"-") {
                separator = i;
                break;
            }
        }
        // Lines without a separator, or without both fields after it, are dropped.
        if (separator < 0 || separator + 2 >= fields.size())
            continue;
        // Takes the root, mount point, file system type and source, each with kernel escapes
        // decoded.
        entries.append({decodeMountField(fields[3]), decodeMountField(fields[4]),
                        decodeMountField(fields[separator + 1]), decodeMountField(fields[separator + 2])});
    }
    return entries;
}

// "/" is stored as empty, so each path is read as m_root plus an absolute path; an empty root
// reads the running system.
MountTableSource::MountTableSource(QString root)
    : m_root(root == u"/" ? QString() : removeTrailingSlash(root))
{
}

QString MountTableSource::mountInfo() const
{
    // The mount table of this process; unreadable gives empty text and so no entries.
    QFile file(m_root + QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString MountTableSource::deviceName(const QString& device) const
{
    // Only "/dev/" sources name device nodes; network or pseudo sources give an empty name, and
    // with it no label, UUID or removable flag.
    if (!device.startsWith(u"/dev/"))
        return {};
    const QFileInfo info(m_root + device);
    const QString canonical = info.canonicalFilePath();
    // The canonical path resolves links such as mapper names to the kernel's node name; when
    // resolution fails, the given name is used.
    return canonical.isEmpty() ? info.fileName() : QFileInfo(canonical).fileName();
}

QString MountTableSource::deviceLink(const QString& folder, const QString& device) const
{
    const QString name = deviceName(device);
    if (name.isEmpty())
        return {};
    const QDir links(m_root + QStringLiteral("/dev/disk/") + folder);
    // Compares link targets by file name, and the first match wins. The result is the link's own
    // name, the label or UUID as udev wrote it.
    for (const QFileInfo& link : links.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && QFileInfo(target).fileName() == name)
            return link.fileName();
    }
    return {};
}

QString MountTableSource::deviceLabel(const QString& device) const
{
    return decodeUdevName(deviceLink(QStringLiteral("by-label"), device));
}

bool MountTableSource::isRemovableDevice(const QString& device) const
{
    const QString name = deviceName(device);
    if (name.isEmpty())
        return false;
    // sys/block holds whole disks; a "removable" file containing "1" marks a removable one.
    const QString blocks = m_root + QStringLiteral("/sys/block/");
    QString flag = blocks + name + QStringLiteral("/removable");
    if (!QFileInfo::exists(flag)) {
        // A partition: its folder lies inside the folder of the disk that holds it.
        flag.clear();
        // Example: for "sda1" the folder "sys/block/sda/sda1" exists, so "sys/block/sda/removable"
        // is read.
        const QStringList disks = QDir(blocks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& disk : disks) {
            if (QFileInfo(blocks + disk + u'/' + name).isDir()) {
                flag = blocks + disk + QStringLiteral("/removable");
                break;
            }
        }
    }
    QFile file(flag);
    // A missing or unreadable flag counts as not removable.
    return !flag.isEmpty() && file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == "1";
}

bool MountTableSource::isFolder(const QString& mountPoint) const
{
    const QFileInfo info(m_root + mountPoint);
    // A mount point that does not exist under the root still counts as a folder; only an existing
    // non-folder, such as a file bind mount, is rejected.
    return !info.exists() || info.isDir();
}

QString MountTableSource::deviceUuid(const QString& device) const
{
    return deviceLink(QStringLiteral("by-uuid"), device);
}

QStringList MountTableSource::configuredMountPoints() const
{
    QStringList points;
    QFile fstab(m_root + QStringLiteral("/etc/fstab"));
    if (fstab.open(QIODevice::ReadOnly)) {
        for (const QString& line : QString::fromUtf8(fstab.readAll()).split(u'\n')) {
            const QString trimmed = line.trimmed();
            if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
                continue;
            // fstab fields are source, mount point and type; lines with fewer than three and swap
            // entries hold no mount point. The mount point may carry octal escapes like the mount
            // table.
            const QStringList fields = trimmed.split(QRegularExpression(QStringLiteral("\\s+")));
            if (fields.size() < 3 || fields[2] == u"swap")
                continue;
            const QString point = QDir::cleanPath(decodeMountField(fields[1]));
            // Relative entries and the root itself are left out.
            if (point.startsWith(u'/') && point != u"/")
                points << point;
        }
    }
    const QDir units(m_root + QStringLiteral("/etc/systemd/system"));
    for (const QFileInfo& unit : units.entryInfoList({QStringLiteral("*.mount")}, QDir::Files)) {
        QFile file(unit.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const QString trimmed = line.trimmed();
            if (!trimmed.startsWith(QStringLiteral("Where=")))
                continue;
            // Skips the six characters of "Where=".
            const QString point = QDir::cleanPath(trimmed.mid(6).trimmed());
            if (point.startsWith(u'/') && point != u"/")
                points << point;
        }
    }
    // A point listed both in fstab and in a unit appears once.
    points.removeDuplicates();
    return points;
}

bool MountTableSource::isUserName(const QString& name) const
{
    if (name.isEmpty() || name.contains(u':'))
        return false;
    // The system user database is asked only for the real root; its failure, or a different root,
    // falls back to reading the passwd file.
    if (m_root.isEmpty()) {
        const QByteArray encoded = QFile::encodeName(name);
        struct passwd entry {};
        struct passwd* found = nullptr;
        // A fixed buffer: if it is too small, the lookup fails and the file below is read instead.
        QByteArray buffer(16384, '\0');
        if (::getpwnam_r(encoded.constData(), &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found)
            return true;
    }
    QFile passwd(m_root + QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly))
        return false;
    // The prefix "name:" matches the whole first field, so "ann" does not match "anna:...". Names
    // containing ':' were rejected above, since they would cross that field.
    const QByteArray prefix = QFile::encodeName(name) + ':';
    for (const QByteArray& line : passwd.readAll().split('\n'))
        if (line.startsWith(prefix))
            return true;
    return false;
}

QString driveKindText(DriveKind kind, const QString& language)
{
    switch (kind) {
    case DriveKind::Removable: return Translate(QStringLiteral("[865]Съемный диск"), language);
    case DriveKind::Fixed: return Translate(QStringLiteral("[864]Локальный диск"), language);
    case DriveKind::Remote: return Translate(QStringLiteral("[866]Сетевой диск"), language);
    case DriveKind::RamDisk: return Translate(QStringLiteral("[868]RAM Disk"), language);
    }
    // A value outside the four kinds gives an empty text.
    return {};
}

QVector<DriveInfo> readDrives(const MountTableSource& source)
{
    // A later mount on the same mount point hides the earlier one; the map also sorts.
    QMap<QString, MountEntry> visible;
    for (const MountEntry& entry : parseMountInfo(source.mountInfo()))
        visible.insert(entry.mountPoint, entry);

    QVector<DriveInfo> drives;
    for (const MountEntry& entry : std::as_const(visible)) {
        // Pseudo and system mounts are never listed.
        if (isSystemMount(entry))
            continue;
        DriveInfo drive;
        drive.mountPoint = entry.mountPoint;
        drive.fileSystem = entry.fileSystem;
        drive.device = entry.source;
        if (networkFileSystems().contains(entry.fileSystem)) {
            // Never touch a network mount point here: a dead server would block the refresh.
            drive.kind = DriveKind::Remote;
            drive.uncPath = smbShare(entry);
        } else {
            // A mount on a file is skipped.
            if (!source.isFolder(entry.mountPoint))
                continue;
            // tmpfs or ramfs is a RAM disk even below /media; next, desktop media folders or a
            // removable flag make it Removable; anything else is Fixed.
            if (entry.fileSystem == u"tmpfs" || entry.fileSystem == u"ramfs")
                drive.kind = DriveKind::RamDisk;
            else if (isUnderAny(entry.mountPoint, {u"/media", u"/run/media"}) ||
                     source.isRemovableDevice(entry.source))
                drive.kind = DriveKind::Removable;
            else
                drive.kind = DriveKind::Fixed;
            drive.label = source.deviceLabel(entry.source);
        }
        // Without a label, the last component of the mount point is used, e.g. "/mnt/backup" gives
        // "backup"; the root keeps "/". Remote drives always take this path, as no label is read
        // for them.
        if (drive.label.isEmpty())
            drive.label = entry.mountPoint == u"/" ? entry.mountPoint : entry.mountPoint.section(u'/', -1);
        drives.append(drive);
    }
    return drives;
}

void DriveTable::refresh(const MountTableSource& source, bool withNetwork)
{
    // The slow reads run before locking, so readers of the table are not held up by them.
    QVector<DriveInfo> fresh = readDrives(source);
    QMutexLocker lock(&m_mutex);
    // Without network: fresh remote drives are dropped and the previous remote entries kept,
    // unless a local drive now uses that mount point. Sorting again puts the kept entries back in
    // mount point order.
    if (!withNetwork) {
        fresh.removeIf([](const DriveInfo& d) { return d.kind == DriveKind::Remote; });
        for (const DriveInfo& old : std::as_const(m_drives)) {
            const bool taken = std::any_of(fresh.cbegin(), fresh.cend(), [&](const DriveInfo& d) {
                return d.mountPoint == old.mountPoint;
            });
            if (old.kind == DriveKind::Remote && !taken)
                fresh.append(old);
        }
        std::sort(fresh.begin(), fresh.end(),
                  [](const DriveInfo& a, const DriveInfo& b) { return a.mountPoint < b.mountPoint; });
    }
    m_drives = std::move(fresh);
}

void DriveTable::set(QVector<DriveInfo> drives)
{
    QMutexLocker lock(&m_mutex);
    m_drives = std::move(drives);
}

QVector<DriveInfo> DriveTable::drives() const
{
    QMutexLocker lock(&m_mutex);
    return m_drives;
}

std::optional<DriveInfo> DriveTable::find(const QString& mountPoint) const
{
    QMutexLocker lock(&m_mutex);
    // Exact match only; a path below a mount point needs driveOf.
    for (const DriveInfo& drive : m_drives) {
        if (drive.mountPoint == mountPoint)
            return drive;
    }
    return std::nullopt;
}

std::optional<DriveInfo> DriveTable::driveOf(const QString& path) const
{
    // A relative path has no drive.
    if (!path.startsWith(u'/'))
        return std::nullopt;
    const QString clean = QDir::cleanPath(path);
    QMutexLocker lock(&m_mutex);
    const qsizetype at =
        closestMount(m_drives, clean, [](const DriveInfo& d) -> const QString& { return d.mountPoint; });
    if (at < 0)
        return std::nullopt;
    return m_drives[at];
}

DriveTable& driveTable()
{
    // One table per process, built on first use.
    static DriveTable table;
    return table;
}

namespace {

// The path's nearest existing folder or file with its links resolved.
QString resolvedExisting(const QString& path)
{
    const QString existing = nearestExisting(path);
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return canonical.isEmpty() ? existing : canonical;
}

} // namespace

QString mountPointOf(const QString& path, const MountTableSource& source)
{
    return volumeOf(path, source).mountPoint;
}

VolumeOfPath volumeOf(const QString& path, const MountTableSource& source)
{
    // Reads a fresh mount table each call rather than the DriveTable, so unlisted system mounts
    // count too; links are resolved so a path through a link lands on its real volume.
    if (!path.startsWith(u'/'))
        return {};
    const QVector<MountEntry> entries = parseMountInfo(source.mountInfo());
    const qsizetype at = closestMount(entries, resolvedExisting(path),
                                      [](const MountEntry& e) -> const QString& { return e.mountPoint; });
    if (at < 0)
        return {};
    const MountEntry& entry = entries[at];
    const QString uuid = source.deviceUuid(entry.source);
    // The id is "uuid:" plus the UUID when a by-uuid link exists, else type and source, e.g.
    // "ext4:/dev/sdb1".
    const QString id = uuid.isEmpty() ? QString(entry.fileSystem + u':' + entry.source) : QString(u"uuid:" + uuid);
    return {entry.mountPoint, id};
}

QString desktopMountPointOf(const QString& path, const MountTableSource& source)
{
    if (!path.startsWith(u'/'))
        return {};
    const QStringList parts = QDir::cleanPath(path).split(u'/', Qt::SkipEmptyParts);
    // "/run/media/<user>/<label>/..." gives its first four components.
    if (parts.size() >= 4 && parts[0] == u"run" && parts[1] == u"media")
        return u'/' + parts.mid(0, 4).join(u'/');
    if (parts.size() >= 2 && parts[0] == u"media") {
        // "/media/<user>/<label>" when the second component is a known user name; otherwise
        // "/media/<label>". Example: "/media/ann/USB/x" with user ann gives "/media/ann/USB".
        if (parts.size() >= 3 && source.isUserName(parts[1]))
            return u'/' + parts.mid(0, 3).join(u'/');
        return u'/' + parts.mid(0, 2).join(u'/');
    }
    return {};
}

QString unmountedMountOf(const QString& path, const MountTableSource& source)
{
    if (!path.startsWith(u'/'))
        return {};
    const QString clean = QDir::cleanPath(path);
    const QString resolved = resolvedExisting(path);
    const QVector<MountEntry> entries = parseMountInfo(source.mountInfo());
    QString found;
    for (const QString& point : source.configuredMountPoints()) {
        // A configured point counts when it holds the path either as written or resolved; among
        // those not mounted, the longest wins.
        if (!isWithin(clean, point) && !isWithin(resolved, point))
            continue;
        const bool mounted = std::any_of(entries.cbegin(), entries.cend(),
                                         [&](const MountEntry& e) { return e.mountPoint == point; });
        if (!mounted && point.size() > found.size())
            found = point;
    }
    const QString desktop = desktopMountPointOf(clean, source);
    if (!desktop.isEmpty() && desktop.size() > found.size()) {
        // The desktop folder is absent unless some mount holding the path lies at or inside it; a
        // longer desktop folder wins over a configured point.
        const bool mounted = std::any_of(entries.cbegin(), entries.cend(), [&](const MountEntry& e) {
            return isWithin(clean, e.mountPoint) && isWithin(e.mountPoint, desktop);
        });
        if (!mounted)
            found = desktop;
    }
    return found;
}

QString absentVolume(const QString& path, const QString& recordedMount, const MountTableSource& source)
{
    // Only local absolute paths are checked.
    if (!path.startsWith(u'/') || isNetworkPath(path))
        return {};
    const QString unmounted = unmountedMountOf(path, source);
    if (!unmounted.isEmpty())
        return unmounted;
    // A recorded mount point differing from the one that now holds the path means the volume is
    // gone. Example: recorded "/mnt/usb", path now resolves onto "/", gives "/mnt/usb".
    if (!recordedMount.isEmpty() && volumeOf(path, source).mountPoint != recordedMount)
        return recordedMount;
    return {};
}

qint64 freeSpace(const QString& path)
{
    struct statvfs info {};
    // Measures the nearest existing folder, so a target not yet created still gets a value; -1
    // when statvfs fails. The result is blocks free to unprivileged users times the fragment size.
    if (::statvfs(QFile::encodeName(nearestExisting(path)).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

} // namespace tb
