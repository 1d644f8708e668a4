// Path helpers: separators, where backups go, archive volumes, FTP addresses, network paths,
// the path-length rule and the storage label.
#include "storage/Paths.h"
#include "storage/Drives.h"
#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(Separators, AddAndRemove)
{
    struct Case {
        const char* path;
        const char* added;
        const char* removed;
    };
    // Adding a separator does nothing when one is already there. Removing strips exactly one, so
    // "/data//" keeps a slash, and the root "/" is never emptied. Network roots like
    // "//server/share" follow the same rule.
    const Case cases[] = {
        {"", "", ""},
        {"/", "/", "/"},
        {"/data", "/data/", "/data"},
        {"/data/", "/data/", "/data"},
        {"/data//", "/data//", "/data/"}, // one separator at a time
        {"//server/share", "//server/share/", "//server/share"},
        {"//server/share/", "//server/share/", "//server/share"},
        {"backup", "backup/", "backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        // Local and FTP folders follow the same rules here.
        EXPECT_EQ(addTrailingSeparator(path), QString::fromUtf8(c.added));
        // The slash variants used for FTP folders must give exactly the same results as the
        // separator ones.
        EXPECT_EQ(addTrailingSlash(path), QString::fromUtf8(c.added));
        EXPECT_EQ(removeTrailingSeparator(path), QString::fromUtf8(c.removed));
        EXPECT_EQ(removeTrailingSlash(path), QString::fromUtf8(c.removed));
    }
}

TEST(BackupPaths, FolderFtpFolderAndArchive)
{
    struct Case {
        const char* storage;
        const char* name;
        const char* folder;
        const char* ftpFolder;
        const char* archive;
    };
    // A trailing separator on the storage is not doubled, and backslashes in the name become
    // folders. For a name ending in "/", the folder path keeps that slash while the FTP folder
    // drops it, and the archive path appends ".zip" after it.
    const Case cases[] = {
        {"/backup", "2012-05-05", "/backup/2012-05-05", "/backup/2012-05-05", "/backup/2012-05-05.zip"},
        {"/backup/", "2012-05-05", "/backup/2012-05-05", "/backup/2012-05-05", "/backup/2012-05-05.zip"},
        {"/", "x", "/x", "/x", "/x.zip"},
        {"//srv/share/b", "a b", "//srv/share/b/a b", "//srv/share/b/a b", "//srv/share/b/a b.zip"},
        {"/backup", "2012\\05", "/backup/2012/05", "/backup/2012/05", "/backup/2012/05.zip"},
        {"/backup", "2012/05/", "/backup/2012/05/", "/backup/2012/05", "/backup/2012/05/.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.storage) + " + " + c.name);
        const QString storage = QString::fromUtf8(c.storage), name = QString::fromUtf8(c.name);
        EXPECT_EQ(backupFolderPath(storage, name), QString::fromUtf8(c.folder));
        EXPECT_EQ(ftpBackupFolderPath(storage, name), QString::fromUtf8(c.ftpFolder));
        EXPECT_EQ(archivePath(storage, name), QString::fromUtf8(c.archive));
    }
}

TEST(ArchiveVolumes, Names)
{
    struct Case {
        const char* archive;
        int number;
        const char* expected;
    };
    // Volume 1, and also 0, is the archive itself. Volume n from 2 up takes "z" followed by n-1,
    // padded to at least two digits: 2 → ".z01", 11 → ".z10", 101 → ".z100". An uppercase ".ZIP"
    // gives ".Z01". A name without ".zip" gets the volume extension appended.
    const Case cases[] = {
        {"/b/2012-05-05.zip", 1, "/b/2012-05-05.zip"},  {"/b/2012-05-05.zip", 0, "/b/2012-05-05.zip"},
        {"/b/2012-05-05.zip", 2, "/b/2012-05-05.z01"},  {"/b/2012-05-05.zip", 3, "/b/2012-05-05.z02"},
        {"/b/2012-05-05.zip", 11, "/b/2012-05-05.z10"}, {"/b/2012-05-05.zip", 101, "/b/2012-05-05.z100"},
        {"/b/5.3.12.ZIP", 2, "/b/5.3.12.Z01"},          {"/b/5.3.12", 2, "/b/5.3.12.z01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " #" + std::to_string(c.number));
        EXPECT_EQ(archiveVolumePath(QString::fromUtf8(c.archive), c.number), QString::fromUtf8(c.expected));
    }
}

// A name is read back as a volume only in the writer's own spelling, with any number of digits
// from two on.
TEST(ArchiveVolumes, NumberOfAName)
{
    struct Case {
        const char* path;
        int number; // 0: no volume of "/b/a.zip"
    };
    // Numbers are read relative to "/b/a.zip": ".z01" → 2, ".z99" → 100, ".z1000" → 1001. A single
    // digit, extra zero padding ("z001", "z00"), non-digits, the ten-digit "z1000000000", another
    // base name, another folder or a doubled extension all give 0.
    const Case cases[] = {
        {"/b/a.zip", 1},     {"/b/a.z01", 2},      {"/b/a.z99", 100},     {"/b/a.z999", 1000},
        {"/b/a.z1000", 1001}, {"/b/a.z3000", 3001}, {"/b/a.z1", 0},        {"/b/a.z001", 0},
        {"/b/a.z00", 0},     {"/b/a.z", 0},        {"/b/a.z0x", 0},       {"/b/a.zip.z01", 0},
        {"/b/b.z01", 0},     {"/c/a.z01", 0},      {"/b/a.z1000000000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(archiveVolumeNumber(QStringLiteral("/b/a.zip"), QString::fromUtf8(c.path)), c.number);
        // Every accepted name must round-trip through archiveVolumePath to the same spelling. This
        // is why "z001" is refused even though its digits parse.
        if (c.number > 0) {
            EXPECT_EQ(archiveVolumePath(QStringLiteral("/b/a.zip"), c.number), QString::fromUtf8(c.path));
        }
    }
}

TEST(ArchiveVolumes, CountingStopsAtTheFirstGap)
{
    struct Case {
        const char* name;
        QStringList files; // written with 10, 20, 30, ... bytes
        int count;
        qint64 size;
    };
    // Counting starts at volume 1 and stops at the first missing volume, and the size sums only
    // the counted files. For example, a.zip (10) plus a.z01 (20) gives 30, and a.z03 after the gap
    // is ignored. A missing a.zip still counts as volume 1 with 0 bytes, so a.z01 alone gives
    // count 2 and size 10.
    const Case cases[] = {
        {"single file", {QStringLiteral("a.zip")}, 1, 10},
        {"three volumes", {QStringLiteral("a.zip"), QStringLiteral("a.z01"), QStringLiteral("a.z02")}, 3, 60},
        {"a later volume after a gap is not counted",
         {QStringLiteral("a.zip"), QStringLiteral("a.z01"), QStringLiteral("a.z03")},
         2,
         30},
        {"other archives in the folder do not count",
         {QStringLiteral("a.zip"), QStringLiteral("b.z01"), QStringLiteral("a.zip.z01")},
         1,
         10},
        {"a missing .zip still counts as volume 1", {QStringLiteral("a.z01")}, 2, 10},
        {"nothing there", {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory, so files from an earlier case are never counted.
        test::TempDir dir;
        for (qsizetype i = 0; i < c.files.size(); ++i)
            dir.write(c.files[i], QByteArray((i + 1) * 10, 'x'));
        const ArchiveVolumes volumes = countArchiveVolumes(dir.file(QStringLiteral("a.zip")));
        EXPECT_EQ(volumes.count, c.count);
        EXPECT_EQ(volumes.size, c.size);
    }
}

TEST(GetFTPpath, AddressPortAndPath)
{
    // The settings are '#'-separated key=value pairs. Only FTPAddress and FTPport show up in the
    // resulting URL.
    const QString settings = QStringLiteral(
        "FTPAddress=ftp.example.com#FTPport=2121#IsAnonymous=0#FTPlogin=u#FTPpassword=c2VjcmV0#Timeout=30"
        "#IsPassiveMode=1#ProxyHost=proxy#ProxyPort=3128#TryCount=3");
    struct Case {
        const char* name;
        QString settings;
        const char* path;
        bool withPort;
        const char* expected;
    };
    // The port appears only when withPort is set. A path without a leading slash gets one, and an
    // empty path adds nothing after the host. With no FTPport, withPort still leaves a bare ':'
    // and ProxyPort is not used in its place. IPv6 hosts are put in brackets.
    const Case cases[] = {
        {"with port", settings, "/backup/2012", true, "ftp://ftp.example.com:2121/backup/2012"},
        {"without port", settings, "/backup/2012/", false, "ftp://ftp.example.com/backup/2012/"},
        {"a path without its leading slash", settings, "backup", false, "ftp://ftp.example.com/backup"},
        {"no path", settings, "", true, "ftp://ftp.example.com:2121"},
        {"the proxy port is never shown", QStringLiteral("FTPAddress=h#ProxyPort=3128"), "/x", true,
         "ftp://h:/x"},
        {"IPv6 address", QStringLiteral("FTPAddress=fd00::1#FTPport=21"), "/x", true, "ftp://[fd00::1]:21/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetFTPpath(c.settings, QString::fromUtf8(c.path), c.withPort),
                  QString::fromUtf8(c.expected));
    }
}

TEST(NetworkPaths, ComputerAndShare)
{
    struct Case {
        const char* path;
        const char* computer;
        const char* share;
        bool networkPath;
    };
    // A network path needs exactly two leading slashes, a computer name and a non-empty share.
    // "//comp/" yields the computer but no share and is not a network path. Three leading slashes,
    // or a doubled slash later in a local path, yield neither.
    const Case cases[] = {
        {"//comp/share/dir/file", "comp", "share", true},
        {"//comp/share", "comp", "share", true},
        {"//comp/share/", "comp", "share", true},
        {"//comp/", "comp", "", false},
        {"//comp", "", "", false},
        {"///comp/share/dir", "", "", false},
        {"/home//user/dir", "", "", false}, // a doubled slash inside a local path
        {"/mnt/share/dir", "", "", false},
        {"relative/dir", "", "", false},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ComputerShare cs = CompAndShare(QString::fromUtf8(c.path));
        EXPECT_EQ(cs.computer, QString::fromUtf8(c.computer));
        EXPECT_EQ(cs.share, QString::fromUtf8(c.share));
        EXPECT_EQ(isNetworkPath(QString::fromUtf8(c.path)), c.networkPath);
    }
}

TEST(NetworkPaths, ConvertPathToUnc)
{
    DriveTable drives;
    // Each entry lists a mount point, its kind, a label, the file system, a share field and the
    // device. Only the cifs mount has the share field filled.
    drives.set({
        {QStringLiteral("/"),
         DriveKind::Fixed,
         QStringLiteral("/"),
         QStringLiteral("ext4"),
         {},
         QStringLiteral("/dev/sda1")},
        {QStringLiteral("/mnt/office"), DriveKind::Remote, QStringLiteral("office"), QStringLiteral("cifs"),
         QStringLiteral("//fileserver/Office"), QStringLiteral("//fileserver/Office")},
        {QStringLiteral("/mnt/nfs"),
         DriveKind::Remote,
         QStringLiteral("nfs"),
         QStringLiteral("nfs4"),
         {},
         QStringLiteral("nas:/export")},
        {QStringLiteral("/mnt/office/usb"),
         DriveKind::Removable,
         QStringLiteral("usb"),
         QStringLiteral("vfat"),
         {},
         QStringLiteral("/dev/sdb1")},
    });
    struct Case {
        const char* path;
        const char* expected;
    };
    // A mounted path converts by matching mount points on whole path components after "." and ".."
    // are resolved, and then appending the rest to the share. The innermost mount decides the
    // result, so a removable volume inside the share gives "". Relative paths and malformed
    // network paths also give "".
    const Case cases[] = {
        {"/home/user/docs", ""},                  // a local file system
        {"//comp/share/dir", "//comp/share/dir"}, // already a network path
        {"//comp/share", "//comp/share"},
        {"///comp/share/dir", ""},
        {"//comp", ""},
        {"/mnt/office/2012/a.zip", "//fileserver/Office/2012/a.zip"},
        {"/mnt/office", "//fileserver/Office"},
        {"/mnt/office/./x/../y", "//fileserver/Office/y"},
        {"/mnt/officex/a", ""},    // whole components only
        {"/mnt/office/usb/a", ""}, // a volume mounted inside the share
        {"/mnt/nfs/a", ""},        // no share name for NFS
        {"mnt/office/a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ConvertPath_to_UNC(QString::fromUtf8(c.path), drives), QString::fromUtf8(c.expected));
    }
}

// Messages come out in Russian unless a language is passed explicitly.
class MessagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::useDictionary(QStringLiteral("ru")); }
};

TEST_F(MessagesTest, PathLengthRule)
{
    const QString longName = QString(255, u'n');
    const QString tooLongName = QString(256, u'n');
    // The limits count UTF-8 bytes, so 128 Cyrillic letters are only 128 characters but already
    // one byte over the name limit.
    const QString wideName = QString(128, u'я'); // 256 bytes in UTF-8
    // "/" + 15 * (255 + "/") + 254 = 4095 bytes
    QString longest;
    for (int i = 0; i < 15; ++i)
        longest += u'/' + longName;
    longest += u'/' + QString(254, u'n');
    ASSERT_EQ(longest.size(), 4095);
    // 4096 bytes. Its last component grows to 255 bytes, which is still allowed, so only the
    // total-length message applies.
    const QString tooLong = longest + u'n';

    struct Case {
        const char* name;
        QString path;
        QString expected;
    };
    // An empty result means the path is acceptable. The total-length message quotes the whole
    // path. The name message quotes the offending component and then the path that contains it.
    const Case cases[] = {
        {"short", QStringLiteral("/backup/a.txt"), {}},
        {"longest path", longest, {}},
        {"longest name", QStringLiteral("/b/") + longName, {}},
        {"path one byte too long", tooLong,
         QStringLiteral("Общая длина пути \"") + tooLong + QStringLiteral("\" превышает 4095 байт.")},
        {"name one byte too long", QStringLiteral("/b/") + tooLongName + QStringLiteral("/c"),
         QStringLiteral("Длина имени \"") + tooLongName + QStringLiteral("\" в пути \"/b/") + tooLongName +
             QStringLiteral("/c\" превышает 255 байт.")},
        {"names count bytes, not characters", QStringLiteral("/b/") + wideName,
         QStringLiteral("Длина имени \"") + wideName + QStringLiteral("\" в пути \"/b/") + wideName +
             QStringLiteral("\" превышает 255 байт.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathLengthReason(c.path), c.expected);
    }
    // The explicit language overrides the Russian interface for both texts.
    EXPECT_EQ(pathLengthReason(tooLong, QStringLiteral("en")),
              QStringLiteral("The total length of the path \"") + tooLong +
                  QStringLiteral("\" exceeds 4095 bytes."));
    EXPECT_EQ(pathLengthAdvice(QStringLiteral("en")),
              QStringLiteral("Shorten the name or move the file one level up."));
}

TEST_F(MessagesTest, StorageLabel)
{
    // The label is empty when the second argument is 0 or 1. Otherwise it is "(storage N) " with a
    // trailing space, so it can be put straight in front of other text.
    EXPECT_EQ(storageLabel(1, 1), QString());
    EXPECT_EQ(storageLabel(1, 0), QString());
    EXPECT_EQ(storageLabel(2, 3), QStringLiteral("(место 2) "));
    EXPECT_EQ(storageLabel(1, 2, QStringLiteral("en")), QStringLiteral("(storage 1) "));
}

} // namespace
} // namespace tb
