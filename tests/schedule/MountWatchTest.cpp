/*
 * Checks the mount-table side of device detection. parseMountInfo turns the kernel's mountinfo
 * text into MountEntry records. mountedDeviceName picks a display name for a mount, either from a
 * by-label link directory or from its mount point. MountWatcher compares successive readings of a
 * mountinfo file and reports only devices that newly appear. Each test builds its files in a
 * temporary directory and points the parser, name lookup and watcher at those paths instead of the
 * system's.
 */
#include "schedule/MountWatch.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(MountWatch, ReadsTheKernelsMountTableForm)
{
    // The lines cover optional fields (shared:, master:) before the " - " separator and octal
    // escapes for a space and a backslash in mount points. A malformed line and a blank line must
    // yield no entry at all.
    const QByteArray text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
                            "40 22 8:33 / /media/me/My\\040Disk rw,nosuid shared:2 master:1 - vfat /dev/sdb1 rw\n"
                            "41 22 0:50 / /mnt/no\\134slash rw - cifs //server/share rw\n"
                            "broken line\n"
                            "\n";
    const QString root = QStringLiteral("/");
    const QVector<MountEntry> expected = {
        {root, QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/sda1")},
        {root, QStringLiteral("/media/me/My Disk"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1")},
        {root, QStringLiteral("/mnt/no\\slash"), QStringLiteral("cifs"), QStringLiteral("//server/share")},
    };
    EXPECT_EQ(parseMountInfo(QString::fromUtf8(text)), expected);
}

TEST(MountWatch, ADeviceIsNamedByItsLabelElseByItsMountPoint)
{
    test::TempDir dir;
    const QString labelled = dir.write(QStringLiteral("dev/sdb1"), QByteArray());
    const QString unlabelled = dir.write(QStringLiteral("dev/sdc1"), QByteArray());
    const QString labels = dir.file(QStringLiteral("by-label"));
    QDir().mkpath(labels);
    // The link name holds an escaped space, which the expected name shows decoded. The link points
    // at the device file, so the lookup can match it to a mount's source.
    ASSERT_TRUE(QFile::link(labelled, labels + QStringLiteral("/BACKUP\\x20DISK")));
    struct Case {
        const char* name;
        MountEntry mount;
        QString expected;
    };
    const Case cases[] = {
        {"label found through its link", {{}, QStringLiteral("/media/me/whatever"), QStringLiteral("vfat"), labelled},
         QStringLiteral("BACKUP DISK")},
        {"no label: last part of the mount point", {{}, QStringLiteral("/media/me/STICK/"), QStringLiteral("vfat"), unlabelled},
         QStringLiteral("STICK")},
        {"source that is no file", {{}, QStringLiteral("/mnt/share"), QStringLiteral("cifs"), QStringLiteral("//server/share")},
         QStringLiteral("share")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mountedDeviceName(c.mount, labels), c.expected);
    }
}

TEST(MountWatch, ReportsOnlyMountsThatAppearAfterTheFirstReading)
{
    test::TempDir dir;
    const QByteArray root = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const QByteArray stick = "40 22 8:33 / /media/me/STICK rw - vfat /dev/sdb1 rw\n";
    const QString path = dir.write(QStringLiteral("mountinfo"), root + stick);
    // "none" is a by-label directory that does not exist, so names fall back to the mount point's
    // last part. The constructor's reading is the baseline, so the stick already mounted is never
    // reported.
    MountWatcher watcher(path, dir.file(QStringLiteral("none")));
    EXPECT_TRUE(watcher.newDevices().isEmpty());
    EXPECT_TRUE(watcher.newDevices().isEmpty());
    // Unmounting reports nothing; the stick counts as new again only after it is absent from one
    // reading and then comes back, as the next step shows.
    dir.write(QStringLiteral("mountinfo"), root);
    EXPECT_TRUE(watcher.newDevices().isEmpty());
    dir.write(QStringLiteral("mountinfo"), root + stick);
    EXPECT_EQ(watcher.newDevices(), QStringList{QStringLiteral("STICK")});
    // With the table file gone the watcher reports nothing rather than treating every mount as
    // removed.
    QFile::remove(path);
    EXPECT_TRUE(watcher.newDevices().isEmpty());
    dir.write(QStringLiteral("mountinfo"), root + stick);
    EXPECT_TRUE(watcher.newDevices().isEmpty()); // an unreadable table kept the last reading
}

} // namespace
} // namespace tb
