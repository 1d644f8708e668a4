// Writing into a folder tree another process may change at the same time: nothing is ever written
// through a link that stands (or is swapped in) where a folder belongs, a file replaces its old
// version only when complete, and the walk holds a bounded number of descriptors.
#include "platform/HeldFolders.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb {
namespace {

// Converts a path to the local 8-bit file name encoding for POSIX calls; each temporary array
// lives to the end of its full expression, so the constData pointer taken from it stays valid for
// the call.
QByteArray nat(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat so a symlink reports itself rather than its target; the result of lstat is ignored,
// so a missing path leaves st_mode 0, which S_ISLNK and S_ISDIR both read as false.
struct stat lstatOf(const QString& path)
{
    struct stat st {};
    st.st_mode = 0;
    ::lstat(nat(path).constData(), &st);
    return st;
}

// Writes `data` as the file `name` of `folder` through an AtomicFile. 0 or the errno.
int writeFile(const HeldFolders::Ref& folder, const QString& name, const QByteArray& data, mode_t mode = 0644,
              const struct timespec* times = nullptr)
{
    AtomicFile file;
    if (const int error = file.begin(folder, name))
        return error;
    // Any count other than the full size ends the helper before commit, so the AtomicFile is
    // dropped without being committed.
    if (::write(file.fd(), data.constData(), size_t(data.size())) != data.size())
        return errno;
    // The commit result, 0 or an errno, becomes the helper's result, so callers compare it with 0
    // or with an expected errno such as EISDIR.
    return file.commit(mode, times);
}

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    // Hidden and System make dot-named and special entries visible too, so any leftover entry
    // shows up in the comparisons below.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    files.sort();
    return files;
}

// The listing itself may hold a descriptor while it reads, so the tests only compare two readings
// or check a difference against a bound.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// One parameter set: what stands at a/b, the link policy to walk with, and the errno that folder()
// must report, or 0 when a real folder replaces it.
struct InTheWay {
    const char* name;
    HeldFolders::LinkPolicy policy;
    bool link; // a link to an outside folder; otherwise a regular file
    int error; // 0: a real folder takes the place
};

class HeldFoldersInTheWay : public testing::TestWithParam<InTheWay> {};

// Builds target/a with b as either a symlink to outside or a regular file, then asks for a/b/c
// with creation. Under Refuse the walk must fail with the listed errno and leave b as it was;
// under Replace a real folder must stand at b. In every case outside must stay empty with its mode
// unchanged.
TEST_P(HeldFoldersInTheWay, NothingIsWrittenThroughIt)
{
    const InTheWay& c = GetParam();
    test::TempDir dir;
    const QString root = dir.file(QStringLiteral("target"));
    const QString outside = dir.file(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/a")));
    ASSERT_TRUE(QDir().mkpath(outside));
    ::chmod(nat(outside).constData(), 0700);
    if (c.link)
        ASSERT_EQ(::symlink(nat(outside).constData(), nat(root + QStringLiteral("/a/b")).constData()), 0);
    else
        dir.write(QStringLiteral("target/a/b"), "a file");

    HeldFolders folders(c.policy);
    ASSERT_EQ(folders.open(root, false), 0);
    int error = 0;
    // The true flag asks for missing folders to be made, as the later check of a/b/c/x shows;
    // error receives the errno when the returned Ref is empty.
    const HeldFolders::Ref folder = folders.folder(QStringLiteral("a/b/c"), true, &error);
    if (c.error) {
        EXPECT_FALSE(folder);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(S_ISLNK(lstatOf(root + QStringLiteral("/a/b")).st_mode), c.link); // left as it was
    } else {
        ASSERT_TRUE(folder) << strerror(error);
        EXPECT_EQ(writeFile(folder, QStringLiteral("x"), "data"), 0);
        EXPECT_TRUE(S_ISDIR(lstatOf(root + QStringLiteral("/a/b")).st_mode));
        EXPECT_EQ(test::readAll(root + QStringLiteral("/a/b/c/x")), "data");
        // keepFolderAttributes only records mode and times, and setFolderAttributes applies them
        // later; the mtime check then proves they landed on the real folder now at a/b.
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        folders.keepFolderAttributes(QStringLiteral("a/b"), 0777, times);
        folders.setFolderAttributes();
        EXPECT_EQ(lstatOf(root + QStringLiteral("/a/b")).st_mtim.tv_sec, 1000000000);
    }
    // Checked after both branches: neither a refused nor a replaced link may have put anything
    // into outside.
    EXPECT_EQ(filesBelow(outside), QStringList());
    EXPECT_EQ(lstatOf(outside).st_mode & 07777, 0700u);
}

// Each test takes its name from the name field through the lambda, so those names must stay unique
// and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeldFoldersInTheWay,
    testing::Values(InTheWay{"RestoreRefusesALink", HeldFolders::LinkPolicy::Refuse, true, ELOOP},
                    InTheWay{"RestoreRefusesAFile", HeldFolders::LinkPolicy::Refuse, false, ENOTDIR},
                    InTheWay{"SynchronisationReplacesALink", HeldFolders::LinkPolicy::Replace, true, 0},
                    InTheWay{"SynchronisationReplacesAFile", HeldFolders::LinkPolicy::Replace, false, 0}),
    [](const testing::TestParamInfo<InTheWay>& info) { return std::string(info.param.name); });

// Another process keeps swapping a folder of the target for a link to an outside folder while files
// are written into it, each through a walk of its own.
TEST(HeldFolders, AFolderSwappedForALinkNeverLeadsOutside)
{
    for (const HeldFolders::LinkPolicy policy :
         {HeldFolders::LinkPolicy::Refuse, HeldFolders::LinkPolicy::Replace}) {
        test::TempDir dir;
        const QString root = dir.file(QStringLiteral("target"));
        const QString outside = dir.file(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/d")));
        ASSERT_TRUE(QDir().mkpath(outside));
        ::chmod(nat(outside).constData(), 0700);
        const QByteArray d = nat(root + QStringLiteral("/d"));
        std::atomic_bool stop{false};
        std::atomic_int swaps{0};
        // Each round renames d aside, which keeps files already written there below root, puts a
        // symlink to outside at d for about 100 µs, removes it and makes d again; ENOENT means d
        // was already gone, and the swap still goes ahead.
        std::thread racer([&] {
            for (int n = 0; !stop; ++n) {
                const QByteArray aside = nat(root + QStringLiteral("/aside-") + QString::number(n));
                if (::rename(d.constData(), aside.constData()) == 0 || errno == ENOENT) {
                    ::unlink(d.constData());
                    if (::symlink(nat(outside).constData(), d.constData()) == 0)
                        ++swaps;
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                    ::unlink(d.constData());
                }
                ::mkdir(d.constData(), 0777);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        int written = 0;
        // At least 300 walks, and more on a busy machine until some of them found a folder.
        for (int i = 0; i < 300 || (written < 10 && i < 5000); ++i) {
            // A new HeldFolders per walk holds nothing from earlier walks, so every walk meets the
            // racer's current state of d.
            HeldFolders folders(policy);
            ASSERT_EQ(folders.open(root, false), 0);
            int error = 0;
            const HeldFolders::Ref folder = folders.folder(QStringLiteral("d/e"), true, &error);
            // An empty Ref is acceptable: under Refuse, meeting the link is the expected outcome,
            // and only writing through it would be wrong.
            if (!folder)
                continue;
            if (writeFile(folder, QStringLiteral("f%1").arg(i), "data") == 0)
                ++written;
            // UTIME_OMIT in both entries leaves the times alone, so only the mode 0777 is applied,
            // and the 0700 check below shows it never reached outside.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
            folders.keepFolderAttributes(QStringLiteral("d"), 0777, times);
            folders.setFolderAttributes();
        }
        stop = true;
        racer.join();
        // At least one swap proves the race really happened during the walks.
        EXPECT_GT(swaps.load(), 0);
        EXPECT_GT(written, 0);
        EXPECT_EQ(filesBelow(outside), QStringList());
        EXPECT_EQ(lstatOf(outside).st_mode & 07777, 0700u);
        // Folders renamed aside stay below root, so each committed file is counted once; equality
        // also rules out extra copies or leftover entries.
        EXPECT_EQ(filesBelow(root).size(), written); // every file written is inside, under its own name
        for (const QString& file : filesBelow(root))
            EXPECT_FALSE(QFileInfo(file).fileName().startsWith(u'.')) << file.toStdString();
    }
}

TEST(HeldFolders, TheOldFileStaysUntilTheNewOneIsCommitted)
{
    test::TempDir dir;
    const QString old = dir.write(QStringLiteral("a/report.txt"), "old version");
    HeldFolders folders;
    ASSERT_EQ(folders.open(dir.path(), false), 0);
    int error = 0;
    const HeldFolders::Ref a = folders.folder(QStringLiteral("a"), false, &error);
    ASSERT_TRUE(a);

    {
        AtomicFile file;
        ASSERT_EQ(file.begin(a, QStringLiteral("report.txt")), 0);
        ASSERT_EQ(::write(file.fd(), "new, half", 9), 9);
        // While the new content is only half written, the old file keeps its old content.
        EXPECT_EQ(test::readAll(old), "old version");
        file.abort();
    }
    {
        AtomicFile file; // dropped without a commit: a cancelled or failed copy
        ASSERT_EQ(file.begin(a, QStringLiteral("report.txt")), 0);
        ASSERT_EQ(::write(file.fd(), "new, half", 9), 9);
    }
    EXPECT_EQ(test::readAll(old), "old version");
    // Because filesBelow includes hidden entries, this also shows that neither attempt left its
    // temporary entry behind.
    EXPECT_EQ(filesBelow(dir.path()), QStringList{QStringLiteral("a/report.txt")});

    {
        AtomicFile file; // a commit that may not replace fails and keeps the old file
        ASSERT_EQ(file.begin(a, QStringLiteral("report.txt")), 0);
        ASSERT_EQ(::write(file.fd(), "new", 3), 3);
        // The third argument false forbids replacing an existing name, so the commit reports
        // EEXIST and the old file stays.
        EXPECT_EQ(file.commit(0644, nullptr, false), EEXIST);
    }
    EXPECT_EQ(test::readAll(old), "old version");
    EXPECT_EQ(filesBelow(dir.path()), QStringList{QStringLiteral("a/report.txt")});

    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("a/folder"))));
    EXPECT_EQ(writeFile(a, QStringLiteral("folder"), "x"), EISDIR); // a folder is never replaced

    const struct timespec times[2] = {{1200000000, 0}, {1200000000, 0}};
    // Asks for 06755 and a fixed mtime in one commit; the checks below expect only 0755 to remain
    // and the mtime to be set.
    EXPECT_EQ(writeFile(a, QStringLiteral("report.txt"), "new version", 06755, times), 0);
    EXPECT_EQ(test::readAll(old), "new version");
    const struct stat st = lstatOf(old);
    EXPECT_EQ(st.st_mode & 07777, 0755u); // set-user-id and set-group-id dropped
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(filesBelow(dir.path()), QStringList{QStringLiteral("a/report.txt")});
}

// What a killed job leaves under construction is known by its name, and only that is.
TEST(HeldFolders, EntriesUnderConstructionAreKnownByTheirNames)
{
    test::TempDir dir;
    HeldFolders folders;
    ASSERT_EQ(folders.open(dir.path(), false), 0);
    AtomicFile file;
    // begin alone, with no write and no commit, is enough to create the one entry checked below.
    ASSERT_EQ(file.begin(folders.root(), QStringLiteral("report.txt")), 0);
    const QStringList made = filesBelow(dir.path());
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(isTemporaryName(nat(made[0]))) << made[0].toStdString();

    // Only the first name is accepted; each of the others changes one part of that form: a
    // trailing suffix, a word or an empty field where the numbers go, a third number, a letter
    // among the digits, a prefix before the dot, or a plain name.
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {".tb-12-3.tmp", true},       {".tb-1-2.tmp.bak", false}, {".tb-notes.tmp", false},
        {".tb--2.tmp", false},        {".tb-1-.tmp", false},      {"x.tb-1-2.tmp", false},
        {".tb-1-2-3.tmp", false},     {".tb-1a-2.tmp", false},    {"report.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTemporaryName(QByteArrayView(c.name)), c.ours) << c.name;
}

TEST(HeldFolders, LinksAreMadeBesideAndRenamedIntoPlace)
{
    test::TempDir dir;
    dir.write(QStringLiteral("file"), "x");
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("folder"))));
    HeldFolders folders;
    ASSERT_EQ(folders.open(dir.path(), false), 0);
    const HeldFolders::Folder& root = *folders.root();
    // With replacing not allowed, an existing file gives EEXIST and stays a regular file.
    EXPECT_EQ(HeldFolders::makeLink(root, QStringLiteral("file"), "elsewhere", false, nullptr), EEXIST);
    EXPECT_TRUE(S_ISREG(lstatOf(dir.file(QStringLiteral("file"))).st_mode));
    const struct timespec times[2] = {{1100000000, 0}, {1100000000, 0}};
    // With replacing allowed, the link takes the file's place, and lstat below sees the link's own
    // mtime set from times.
    EXPECT_EQ(HeldFolders::makeLink(root, QStringLiteral("file"), "elsewhere", true, times), 0);
    // The relative target "elsewhere" resolves against the link's folder, giving the path beside
    // it.
    EXPECT_EQ(QFile::symLinkTarget(dir.file(QStringLiteral("file"))), dir.file(QStringLiteral("elsewhere")));
    EXPECT_EQ(lstatOf(dir.file(QStringLiteral("file"))).st_mtim.tv_sec, 1100000000);
    // A folder is never replaced by a link, even with replacing allowed; it reports EISDIR and
    // stays a folder.
    EXPECT_EQ(HeldFolders::makeLink(root, QStringLiteral("folder"), "elsewhere", true, nullptr), EISDIR);
    EXPECT_TRUE(S_ISDIR(lstatOf(dir.file(QStringLiteral("folder"))).st_mode));
    // The hidden-inclusive listing shows that no entry made beside the final name remains.
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        (QStringList{QStringLiteral("file"), QStringLiteral("folder")}));
}

// Each folder is opened once per walker while it stays held, and the walker keeps at most its
// bound of descriptors however many folders a job visits.
TEST(HeldFolders, HoldsABoundedNumberOfDescriptors)
{
    test::TempDir dir;
    const int before = openDescriptors();
    {
        HeldFolders folders(HeldFolders::LinkPolicy::Refuse, 8);
        ASSERT_EQ(folders.open(dir.path(), false), 0);
        int error = 0;
        HeldFolders::Ref first = folders.folder(QStringLiteral("f0/deep"), true, &error);
        ASSERT_TRUE(first);
        // While the path stays held, asking again returns the same Ref rather than opening the
        // folder a second time.
        EXPECT_EQ(folders.folder(QStringLiteral("f0/deep"), true, &error), first);
        for (int i = 0; i < 300; ++i) {
            const HeldFolders::Ref folder = folders.folder(QStringLiteral("f%1/deep").arg(i), true, &error);
            ASSERT_TRUE(folder) << i << ": " << strerror(error);
            ASSERT_LE(openDescriptors() - before, 8 + 2) << i; // the bound, the root, the one kept above
        }
        EXPECT_EQ(writeFile(first, QStringLiteral("x"), "kept"), 0); // still usable after it left the cache
        const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        // 300 recorded folders, far more than the bound of 8, so the check below expects
        // setFolderAttributes to apply them without holding all of them open at once.
        for (int i = 0; i < 300; ++i)
            folders.keepFolderAttributes(QStringLiteral("f%1/deep").arg(i), 0700, times);
        folders.setFolderAttributes();
        EXPECT_LE(openDescriptors() - before, 8 + 2);
        // f299 is the last one recorded, and 0700 shows the recorded mode was applied.
        EXPECT_EQ(lstatOf(dir.file(QStringLiteral("f299/deep"))).st_mode & 0777, 0700u);
    }
    // Once the walker and the Ref kept in first go out of scope, every descriptor they held must
    // be closed again.
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(test::readAll(dir.file(QStringLiteral("f0/deep/x"))), "kept");
    int error = 0;
    HeldFolders folders;
    ASSERT_EQ(folders.open(dir.path(), false), 0);
    // A path climbing out with ".." is refused with EINVAL.
    EXPECT_FALSE(folders.folder(QStringLiteral("f0/../.."), true, &error));
    EXPECT_EQ(error, EINVAL);
    // Without creation, a missing folder gives ENOENT, and the check below shows nothing was made
    // along the way.
    EXPECT_FALSE(folders.folder(QStringLiteral("missing/one"), false, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("missing"))));
}

} // namespace
} // namespace tb
