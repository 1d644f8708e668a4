// The drive table: mount table parsing, kinds, labels and what is left out, read from a folder
// laid out like the system's /proc, /dev and /sys; and the real mount table of this machine.
#include "storage/Drives.h"
#include "storage/Paths.h"
#include "tests/storage/StorageTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tb {
namespace {

const char* const mountInfo = R"(22 28 0:21 / /proc rw,relatime - proc proc rw
28 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw
30 28 0:25 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
40 28 8:17 / /media/user/USB\040STICK rw,nosuid shared:20 master:3 - vfat /dev/sdb1 rw,uid=1000
41 28 8:33 / /mnt/data rw - ext4 /dev/sdc1 rw
42 28 253:0 /@home /home rw - btrfs /dev/mapper/vg-home rw
43 28 0:50 / /mnt/office rw - cifs //fileserver/Office/Docs/ rw
44 28 0:51 / /mnt/nfs rw - nfs4 nas:/export rw
45 28 0:52 / /tmp rw - tmpfs tmpfs rw
46 28 0:53 / /run/user/1000 rw - tmpfs tmpfs rw
47 28 179:1 / /run/media/user/CARD rw - exfat /dev/mmcblk0p1 rw
48 28 254:1 /etc/hosts /etc/hosts rw - ext4 /dev/vda1 rw
49 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro
50 28 8:65 / /srv rw - ext4 /dev/sde1 rw
51 28 8:81 / /srv rw - xfs /dev/sdf1 rw
52 28 0:60 / /home/user/remote rw - fuse.sshfs user@host:/home rw
this line is not a mount
53 28 0:61 / /mnt/cut rw -
54 28 0:62 / /mnt/nosep rw ext4 /dev/sdg1 rw
)";

// A folder that looks like the system's root to MountTableSource.
class FakeRoot {
public:
    // Device nodes are empty files. /dev/mapper/vg-home links to dm-0, so the Home label link
    // reaches /home through the mapper. The USB label keeps its blank escaped as \x20. The
    // removable flags mark vda as fixed and sdb and sdc as removable, and each partition gets its
    // folder under its disk. etc/hosts exists so that the bind-mounted file is present.
    FakeRoot()
    {
        m_dir.write(QStringLiteral("proc/self/mountinfo"), mountInfo);
        for (const char* device : {"vda1", "sdb1", "sdc1", "dm-0", "mmcblk0p1", "sde1", "sdf1"})
            m_dir.write(QStringLiteral("dev/") + QLatin1String(device), {});
        link(QStringLiteral("../dm-0"), QStringLiteral("dev/mapper/vg-home"));
        link(QStringLiteral("../../dm-0"), QStringLiteral("dev/disk/by-label/Home"));
        link(QStringLiteral("../../sdb1"), QStringLiteral("dev/disk/by-label/USB\\x20STICK"));
        m_dir.write(QStringLiteral("sys/block/vda/removable"), "0\n");
        m_dir.write(QStringLiteral("sys/block/sdc/removable"), "1\n");
        m_dir.write(QStringLiteral("sys/block/sdb/removable"), "1\n");
        for (const char* partition : {"vda/vda1", "sdc/sdc1", "sdb/sdb1"})
            QDir().mkpath(m_dir.file(QStringLiteral("sys/block/") + QLatin1String(partition)));
        m_dir.write(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n");
    }
    QString path() const { return m_dir.path(); }
    // Replaces the mount table so that the next refresh sees a different set of mounts.
    void setMountInfo(const QByteArray& text) const
    {
        m_dir.write(QStringLiteral("proc/self/mountinfo"), text);
    }

private:
    // Parent folders are made before the link. ASSERT_TRUE here returns only from this helper, so
    // the test goes on after a failed link.
    void link(const QString& target, const QString& name)
    {
        QDir().mkpath(QFileInfo(m_dir.file(name)).path());
        ASSERT_TRUE(QFile::link(target, m_dir.file(name)));
    }

    test::TempDir m_dir;
};

TEST(MountInfo, FieldsEscapesAndMalformedLines)
{
    const QVector<MountEntry> entries = parseMountInfo(QString::fromUtf8(mountInfo));
    // Nineteen lines minus the three malformed ones; index 3 is the USB stick line and index 5 the
    // btrfs /home line.
    ASSERT_EQ(entries.size(), 16); // the three malformed lines are left out
    EXPECT_EQ(entries[1].mountPoint, QStringLiteral("/"));
    EXPECT_EQ(entries[1].fileSystem, QStringLiteral("ext4"));
    EXPECT_EQ(entries[1].source, QStringLiteral("/dev/vda1"));
    // optional fields before "-" and an escaped blank
    EXPECT_EQ(entries[3].mountPoint, QStringLiteral("/media/user/USB STICK"));
    EXPECT_EQ(entries[3].fileSystem, QStringLiteral("vfat"));
    EXPECT_EQ(entries[5].root, QStringLiteral("/@home"));
    // The octal escapes \134 and \011 become a backslash and a tab, and a lone backslash source is
    // kept as it is.
    const QVector<MountEntry> odd =
        parseMountInfo(QStringLiteral("1 2 0:1 / /a\\134b\\011c rw - ext4 \\ rw"));
    ASSERT_EQ(odd.size(), 1);
    EXPECT_EQ(odd[0].mountPoint, QStringLiteral("/a\\b\tc"));
    EXPECT_EQ(odd[0].source, QStringLiteral("\\"));
}

TEST(DriveTable, KindsLabelsAndLeftOut)
{
    struct Expected {
        const char* mountPoint;
        DriveKind kind;
        const char* label;
        const char* fileSystem;
        const char* unc;
    };
    // Rows are in mount point order, and the loop below compares them by index. Of the 16 parsed
    // mounts, 10 remain: /proc, the cgroup mount, the tmpfs under /run/user, the bind-mounted
    // /etc/hosts, the squashfs snap and the first /srv mount are left out. A label comes from a
    // by-label link, else the last path component, else "/". The cifs source becomes the UNC path
    // without its trailing slash.
    const Expected expected[] = {
        {"/", DriveKind::Fixed, "/", "ext4", ""},
        {"/home", DriveKind::Fixed, "Home", "btrfs", ""}, // label through /dev/mapper
        {"/home/user/remote", DriveKind::Remote, "remote", "fuse.sshfs", ""},
        {"/media/user/USB STICK", DriveKind::Removable, "USB STICK", "vfat", ""},
        {"/mnt/data", DriveKind::Removable, "data", "ext4", ""}, // the disk says removable
        {"/mnt/nfs", DriveKind::Remote, "nfs", "nfs4", ""},
        {"/mnt/office", DriveKind::Remote, "office", "cifs", "//fileserver/Office/Docs"},
        {"/run/media/user/CARD", DriveKind::Removable, "CARD", "exfat", ""},
        {"/srv", DriveKind::Fixed, "srv", "xfs", ""}, // the later mount hides the first
        {"/tmp", DriveKind::RamDisk, "tmp", "tmpfs", ""},
    };
    const FakeRoot root;
    const QVector<DriveInfo> drives = readDrives(MountTableSource(root.path()));
    ASSERT_EQ(drives.size(), std::size(expected));
    for (qsizetype i = 0; i < drives.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.mountPoint);
        EXPECT_EQ(drives[i].mountPoint, QString::fromUtf8(e.mountPoint));
        EXPECT_EQ(drives[i].kind, e.kind);
        EXPECT_EQ(drives[i].label, QString::fromUtf8(e.label));
        EXPECT_EQ(drives[i].fileSystem, QString::fromUtf8(e.fileSystem));
        EXPECT_EQ(drives[i].uncPath, QString::fromUtf8(e.unc));
    }
}

TEST(DriveTable, RefreshWithoutNetworkKeepsRemoteEntries)
{
    const FakeRoot root;
    const MountTableSource source(root.path());
    DriveTable table;
    // Passing true reads network volumes as well, so the cifs share is listed.
    table.refresh(source, true);
    ASSERT_TRUE(table.find(QStringLiteral("/mnt/office")));

    root.setMountInfo("28 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                      "60 28 0:70 / /mnt/other rw - cifs //other/share rw\n"
                      "61 28 8:97 / /mnt/new rw - ext4 /dev/sdg1 rw\n");
    // With false, local mounts are taken from the new table: /mnt/new is listed even though its
    // device is not in the fake /dev, and /tmp is gone. Remote entries stay as the previous
    // refresh left them.
    table.refresh(source, false);
    EXPECT_TRUE(table.find(QStringLiteral("/mnt/new")));
    EXPECT_FALSE(table.find(QStringLiteral("/tmp")));
    EXPECT_TRUE(table.find(QStringLiteral("/mnt/office"))); // kept from before
    EXPECT_FALSE(table.find(QStringLiteral("/mnt/other"))); // network volumes were not read
    EXPECT_EQ(table.drives().front().mountPoint, QStringLiteral("/"));

    // A full refresh drops /mnt/office and lists /mnt/other, so a path below /mnt/other maps onto
    // its cifs source.
    table.refresh(source, true);
    EXPECT_FALSE(table.find(QStringLiteral("/mnt/office")));
    EXPECT_EQ(ConvertPath_to_UNC(QStringLiteral("/mnt/other/a"), table), QStringLiteral("//other/share/a"));
}

TEST(DriveTable, KindTexts)
{
    test::useDictionary(QStringLiteral("ru"));
    EXPECT_EQ(driveKindText(DriveKind::Removable), QStringLiteral("Съемный диск"));
    // An explicit language argument wins over the dictionary set just before.
    EXPECT_EQ(driveKindText(DriveKind::Remote, QStringLiteral("en")), QStringLiteral("Network drive"));
}

TEST(MountPoints, ClosestMountOfAPath)
{
    test::TempDir dir;
    // Canonical, so the mount points written into the table match the paths that are queried.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    dir.write(QStringLiteral("vol/sub/file"), "x");
    const QByteArray table = "28 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                             "40 28 8:17 / " +
                             base.toUtf8() +
                             "/vol rw - ext4 /dev/sdb1 rw\n"
                             "41 28 8:18 / " +
                             base.toUtf8() + "/vo rw - ext4 /dev/sdb2 rw\n";
    dir.write(QStringLiteral("proc/self/mountinfo"), table);
    const MountTableSource source(dir.path());
    // The longest mount point that is a whole-component prefix wins: /vol rather than /vo. A path
    // that does not exist yet still resolves, /volume matches neither and falls back to "/", and a
    // relative path gives an empty string.
    EXPECT_EQ(mountPointOf(base + QStringLiteral("/vol/sub/file"), source), base + QStringLiteral("/vol"));
    EXPECT_EQ(mountPointOf(base + QStringLiteral("/vol/not/yet/there"), source),
              base + QStringLiteral("/vol"));
    EXPECT_EQ(mountPointOf(base + QStringLiteral("/volume"), source), QStringLiteral("/"));
    EXPECT_EQ(mountPointOf(QStringLiteral("relative"), source), QString());
}

// A disk the system is set up to mount (fstab, a systemd unit) that is not mounted: a path below its
// mount point is absent; mounted, or not configured, it is not. The volume id of a device with a
// UUID is that UUID, whatever name the device got this time.
TEST(MountPoints, ConfiguredMountsThatAreAbsent)
{
    test::TempDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    const QString data = base + QStringLiteral("/mnt/data");
    const QString usb = base + QStringLiteral("/media/usb stick");
    const QString nas = base + QStringLiteral("/srv/nas");
    for (const QString& folder : QStringList{data, usb, nas, base + QStringLiteral("/mnt/other")})
        QDir().mkpath(folder);
    dir.write(QStringLiteral("proc/self/mountinfo"), "28 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                                                     "40 28 8:17 / " + data.toUtf8() + " rw - ext4 /dev/sdc1 rw\n");
    // The fstab has a comment line, a mounted data disk, a noauto stick whose blank is escaped as
    // \040, and a swap line with no mount point. The systemd unit configures /srv/nas.
    dir.write(QStringLiteral("etc/fstab"), "# comment\n"
                                           "UUID=1234 / ext4 defaults 0 1\n"
                                           "UUID=abcd " + data.toUtf8() + " ext4 defaults 0 2\n"
                                           "LABEL=usb " + QString(usb).replace(u' ', QStringLiteral("\\040")).toUtf8() +
                                           " vfat noauto,user 0 0\n"
                                           "/swapfile none swap sw 0 0\n");
    dir.write(QStringLiteral("etc/systemd/system/srv-nas.mount"), "[Mount]\nWhat=nas:/b\nWhere=" + nas.toUtf8() + "\n");
    dir.write(QStringLiteral("dev/sdc1"), {});
    QDir().mkpath(dir.file(QStringLiteral("dev/disk/by-uuid")));
    // The by-uuid link makes sdc1 carry UUID abcd. vda1 gets no such link, so its volume id falls
    // back to type and source.
    QFile::link(dir.file(QStringLiteral("dev/sdc1")), dir.file(QStringLiteral("dev/disk/by-uuid/abcd")));
    const MountTableSource source(dir.path());

    // Configured but not mounted, the stick and the nas report their mount points. The mounted
    // data disk and the unconfigured /home report nothing.
    EXPECT_EQ(unmountedMountOf(usb + QStringLiteral("/backups"), source), usb);
    EXPECT_EQ(unmountedMountOf(nas, source), nas);
    EXPECT_EQ(unmountedMountOf(data + QStringLiteral("/backups"), source), QString());
    EXPECT_EQ(unmountedMountOf(base + QStringLiteral("/home/backups"), source), QString());
    EXPECT_EQ(absentVolume(usb + QStringLiteral("/backups"), {}, source), usb);
    // The mount point recorded with the last backup decides for disks the system does not know.
    EXPECT_EQ(absentVolume(data + QStringLiteral("/backups"), data, source), QString());
    EXPECT_EQ(absentVolume(base + QStringLiteral("/mnt/other/backups"), base + QStringLiteral("/mnt/other"), source),
              base + QStringLiteral("/mnt/other"));
    // A UNC path is never reported absent, whatever mount point was recorded.
    EXPECT_EQ(absentVolume(QStringLiteral("//server/share/b"), base + QStringLiteral("/mnt/other"), source), QString());

    EXPECT_EQ(volumeOf(data + QStringLiteral("/backups"), source), (VolumeOfPath{data, QStringLiteral("uuid:abcd")}));
    EXPECT_EQ(volumeOf(base, source), (VolumeOfPath{QStringLiteral("/"), QStringLiteral("ext4:/dev/vda1")}));
}

// The desktop's places for disks and shares that come and go (/media, /run/media/<user>): a path
// there that no mount at or below its place holds is absent, whether or not any table names the
// place. Mount points elsewhere that no table names say nothing.
TEST(MountPoints, DesktopMountsThatAreAbsent)
{
    using namespace Qt::StringLiterals;
    test::TempDir dir;
    // The passwd file supplies the user names that decide how deep a desktop place goes under
    // /media.
    dir.write(QStringLiteral("etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                            "anna:x:1000:1000:Anna:/home/anna:/bin/bash\n");
    dir.write(QStringLiteral("proc/self/mountinfo"),
              "28 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
              "40 28 8:17 / /media/anna/Disk rw,nosuid shared:2 - ext4 /dev/sdb1 rw\n"
              "41 28 8:33 / /run/media/anna/Stick rw - vfat /dev/sdc1 rw\n"
              "42 28 0:60 / /media/usb0/inner rw - fuse.sshfs anna@host:/ rw\n"
              "43 28 0:61 / /home/anna/remote rw - fuse.sshfs anna@host:/srv rw\n");
    const MountTableSource source(dir.path());
    struct Case {
        const char* name;
        QString path;
        QString absent;
    } cases[] = {
        {"a user's disk that is mounted", u"/media/anna/Disk/photos"_s, QString()},
        {"a user's disk that is not", u"/media/anna/Other/photos"_s, u"/media/anna/Other"_s},
        {"the place itself", u"/media/anna/Other"_s, u"/media/anna/Other"_s},
        {"a disk of the system's own /media", u"/media/cdrom/music"_s, u"/media/cdrom"_s},
        {"a mount deeper in the place", u"/media/usb0/inner/a"_s, QString()},
        {"beside that mount", u"/media/usb0/beside"_s, u"/media/usb0"_s},
        {"/run/media mounted", u"/run/media/anna/Stick/docs"_s, QString()},
        {"/run/media not mounted", u"/run/media/anna/Gone/docs"_s, u"/run/media/anna/Gone"_s},
        {"a user mount that is mounted", u"/home/anna/remote/docs"_s, QString()},
        {"a folder no table names", u"/mnt/somewhere/docs"_s, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unmountedMountOf(c.path, source), c.absent);
        EXPECT_EQ(absentVolume(c.path, {}, source), c.absent);
    }
    // Names match whole entries of the fake passwd only, so a prefix of a user name is not a user.
    EXPECT_TRUE(source.isUserName(u"anna"_s));
    EXPECT_FALSE(source.isUserName(u"cdrom"_s));
    EXPECT_FALSE(source.isUserName(u"ann"_s));
}

TEST(MountPoints, RealMountTable)
{
    // The default source reads this machine's own tables, so only properties that should hold on
    // any system are checked.
    const QVector<DriveInfo> drives = readDrives(MountTableSource());
    ASSERT_FALSE(drives.isEmpty());
    EXPECT_EQ(drives.front().mountPoint, QStringLiteral("/"));
    for (const DriveInfo& drive : drives) {
        SCOPED_TRACE(drive.mountPoint.toStdString());
        EXPECT_FALSE(drive.mountPoint.startsWith(QStringLiteral("/proc/")));
        EXPECT_FALSE(drive.mountPoint.startsWith(QStringLiteral("/sys/")));
        EXPECT_FALSE(drive.label.isEmpty());
    }
    test::TempDir dir;
    EXPECT_TRUE(mountPointOf(dir.path()).startsWith(u'/'));
    EXPECT_GT(freeSpace(dir.path()), 0);
    // A missing path below the temporary folder still yields free space above zero.
    EXPECT_GT(freeSpace(dir.file(QStringLiteral("missing/deeper"))), 0);
}

} // namespace
} // namespace tb
