// Hostile and damaged archives: nothing is ever written outside the destination, damage is a
// clear error or a reported skip (never a silent success), and zip bombs are refused.
#include "storage/zip/ZipReader.h"
#include "storage/zip/ZipWriter.h"
#include "tests/storage/zip/ZipTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace tb {
namespace {

using namespace ziptest;

// Unix mode words including the type bits: a regular file with permissions 0644, and a symbolic
// link with 0777.
constexpr quint32 kFile = 0100644;
constexpr quint32 kLink = 0120777;

// The outcome of one extraction: the skip reason for each entry name, and the names that reached
// endEntry.
struct Extracted {
    std::map<QString, ZipSkipReason> skipped;
    QStringList written;
};

// A ZipError from open or extract is not caught here and reaches the calling test.
Extracted extractAll(const QString& archive, const QString& destination, const QString& password = {},
                     bool overwrite = true, const ZipReaderLimits& limits = {})
{
    ZipReader reader;
    reader.setLimits(limits);
    reader.open(archive, password);
    Extracted x;
    ZipExtractHooks hooks;
    // If the same name is skipped again, the later reason replaces the earlier one.
    hooks.entrySkipped = [&](const ZipEntry& e, ZipSkipReason reason, const QString&) { x.skipped[e.name] = reason; };
    hooks.endEntry = [&](const ZipEntry& e, const QString&) { x.written << e.name; };
    ZipExtractOptions options;
    options.destination = destination;
    options.overwrite = overwrite;
    reader.extract(options, hooks);
    return x;
}

// Relative paths of everything below `folder` (only what is not a folder when filesOnly).
QStringList filesBelow(const QString& folder, bool filesOnly = false)
{
    QStringList all;
    QDir dir(folder);
    // Hidden and System also list dot files and broken links, so nothing written outside can be
    // missed by the listing.
    for (const QFileInfo& fi : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Links to folders are listed but not followed, so a link pointing outside does not pull
        // outside contents into the result.
        const bool folderItself = fi.isDir() && !fi.isSymLink();
        if (!folderItself || !filesOnly)
            all << fi.fileName();
        if (folderItself)
            for (const QString& sub : filesBelow(fi.filePath(), filesOnly))
                all << fi.fileName() + u'/' + sub;
    }
    return all;
}

// fromUnix decides whether the entry carries a Unix mode. For entries without one, the reported
// name has its backslashes turned into slashes, as the lookup below expects.
struct NameCase {
    const char* name;
    bool fromUnix;
    bool safe;
    const char* lands; // where a safe entry lands below the destination
};

TEST(ZipSafety, EntryNamesNeverLeaveTheDestination)
{
    // Each name here with a .. part is refused, even a/../inside.txt, which would stay inside. A
    // leading ./ is dropped. Drive letters, a leading backslash and a bare . are refused.
    const NameCase cases[] = {
        {"../up.txt", true, false, ""},
        {"a/../../up2.txt", true, false, ""},
        {"a/b/../../../up3.txt", true, false, ""},
        {"..\\back.txt", false, false, ""},
        {"x\\..\\..\\back2.txt", true, false, ""},
        {"C:/drive.txt", false, false, ""},
        {"C:\\drive2.txt", false, false, ""},
        {"\\rooted.txt", false, false, ""},
        {"safe/ok.txt", true, true, "safe/ok.txt"},
        {"./dot/ok2.txt", true, true, "dot/ok2.txt"},
        {"win\\style\\ok3.txt", false, true, "win/style/ok3.txt"},
        {"a/../inside.txt", true, false, ""},
        {".", true, false, ""},
    };
    test::TempDir work;
    const QString absolute = work.file(QStringLiteral("absolute.txt"));
    std::vector<RawEntry> entries;
    // Entries without a Unix mode get mode 0.
    for (const NameCase& c : cases)
        entries.push_back({QByteArray(c.name), QByteArray("payload"), false, c.fromUnix ? kFile : 0});
    // The absolute path of a file in the work folder, where it would be written if the reader
    // followed the name.
    entries.push_back({QFile::encodeName(absolute), QByteArray("payload"), false, kFile});
    const QString archive = work.file(QStringLiteral("names.zip"));
    writeFile(archive, buildRawZip(entries));

    // The destination is nested two folders deep, so escapes still land inside work and the
    // listing catches them. For example, a/b/../../../up3.txt would resolve to work/a/b/up3.txt.
    const QString dest = work.file(QStringLiteral("a/b/dest"));
    const Extracted x = extractAll(archive, dest);
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString name = QString::fromLatin1(c.name);
        if (!c.fromUnix)
            name.replace(u'\\', u'/');
        if (c.safe) {
            EXPECT_EQ(x.skipped.count(name), 0u);
            EXPECT_EQ(test::readAll(dest + u'/' + QLatin1String(c.lands)), QByteArray("payload"));
        } else {
            ASSERT_EQ(x.skipped.count(name), 1u);
            EXPECT_EQ(x.skipped.at(name), ZipSkipReason::UnsafeName);
        }
    }
    // The key is the absolute path after a round trip through the local 8-bit encoding, matching
    // the bytes stored as the entry's name.
    EXPECT_EQ(x.skipped.at(QFile::decodeName(QFile::encodeName(absolute))), ZipSkipReason::UnsafeName);
    EXPECT_FALSE(QFileInfo::exists(absolute));
    // Only the destination and what lies below it.
    QStringList outside = filesBelow(work.path());
    // Whatever remains after removing the archive, the folders leading to the destination and the
    // destination's contents was written outside.
    outside.removeIf([](const QString& p) { return p == QStringLiteral("names.zip") || p == QStringLiteral("a") ||
                                                   p == QStringLiteral("a/b") || p.startsWith(QStringLiteral("a/b/dest")); });
    EXPECT_EQ(outside, QStringList());
}

// An entry that carries no Unix mode gets the mode the process's mask allows, and the mask is
// read without being changed (another thread may create files at that moment).
TEST(ZipSafety, EntriesWithoutAModeFollowTheUmask)
{
    test::TempDir work;
    const QString archive = work.file(QStringLiteral("dos.zip"));
    writeFile(archive, buildRawZip({{QByteArray("plain.txt"), QByteArray("payload"), false, 0}}));
    // Keeps the process mask so it can be restored after the loop.
    const mode_t before = ::umask(027);
    for (const mode_t mask : {mode_t(027), mode_t(022)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        // arg prints the mask in decimal, so the folders are named dest23 and dest18.
        const QString dest = work.file(QStringLiteral("dest%1").arg(mask));
        extractAll(archive, dest);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dest + QStringLiteral("/plain.txt")).constData(), &st), 0);
        // For example, mask 027 gives 0640 and mask 022 gives 0644.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        // umask returns the mask it replaces, so getting mask back shows that extraction left it
        // unchanged.
        EXPECT_EQ(::umask(mask), mask); // left as it was
    }
    ::umask(before);
}

TEST(ZipSafety, SymbolicLinksNeverCarryWritesOutside)
{
    test::TempDir work;
    const QString outside = work.file(QStringLiteral("outside"));
    QDir().mkpath(outside);
    const QString dest = work.file(QStringLiteral("dest"));
    QDir().mkpath(dest);
    // A link the user already had in the destination, pointing elsewhere.
    ASSERT_TRUE(QFile::link(outside, dest + QStringLiteral("/existing")));

    const QString archive = work.file(QStringLiteral("links.zip"));
    // escape is a link to the outside folder, and escape/pwned.txt would write through it.
    // existing/pwned2.txt aims through the user's own link. fine is a link whose relative target
    // stays inside.
    writeFile(archive, buildRawZip({
                           {"escape", QFile::encodeName(outside), false, kLink},
                           {"escape/pwned.txt", "owned", false, kFile},
                           {"existing/pwned2.txt", "owned", false, kFile},
                           {"fine", "escape", false, kLink},
                       }));
    const Extracted x = extractAll(archive, dest);
    // Neither the archived link nor the existing one may carry a write into outside.
    EXPECT_EQ(filesBelow(outside), QStringList());
    EXPECT_EQ(x.skipped.at(QStringLiteral("existing/pwned2.txt")), ZipSkipReason::UnsafeName);
    // "escape" became a real folder for the file inside it, so the link of that name is refused.
    EXPECT_EQ(test::readAll(dest + QStringLiteral("/escape/pwned.txt")), QByteArray("owned"));
    EXPECT_EQ(x.skipped.count(QStringLiteral("escape")), 1u);
    // A link whose target stays inside the destination is created as given.
    EXPECT_EQ(QFileInfo(dest + QStringLiteral("/fine")).symLinkTarget(), dest + QStringLiteral("/escape"));
}

// Another process that may write in the destination keeps swapping a folder of it for a link to an
// outside folder while 300 files are extracted: nothing lands outside, and the outside folder keeps
// its mode although the archive gives its folders 0777.
TEST(ZipSafety, AFolderSwappedForALinkDuringExtractionNeverLeadsOutside)
{
    test::TempDir work;
    const QString outside = work.file(QStringLiteral("outside"));
    QDir().mkpath(outside);
    ::chmod(QFile::encodeName(outside).constData(), 0700);
    const QString dest = work.file(QStringLiteral("dest"));
    QDir().mkpath(dest);
    // One top folder d and three subfolders, all declaring 0777. The 300 files of 64 KiB are
    // spread over the subfolders by i % 3.
    std::vector<RawEntry> entries{{"d/", {}, false, 040777}};
    for (int k = 0; k < 3; ++k)
        entries.push_back({QStringLiteral("d/s%1/").arg(k).toUtf8(), {}, false, 040777});
    for (int i = 0; i < 300; ++i)
        entries.push_back({QStringLiteral("d/s%1/f%2").arg(i % 3).arg(i).toUtf8(),
                           pseudoRandom(64 * 1024, quint32(i)), false, kFile});
    const QString archive = work.file(QStringLiteral("many.zip"));
    writeFile(archive, buildRawZip(entries));

    // Keeps replacing dest/d with a link to outside until stop is called.
    test::LinkSwapper racer(dest + QStringLiteral("/d"), outside);
    ZipReader reader;
    reader.open(archive);
    int written = 0;
    int skipped = 0;
    ZipExtractHooks hooks;
    hooks.endEntry = [&](const ZipEntry& e, const QString&) { written += e.isFolder ? 0 : 1; };
    hooks.entrySkipped = [&](const ZipEntry&, ZipSkipReason, const QString&) { ++skipped; };
    // Yielding at each entry start lets the swapping thread run between entries.
    hooks.startEntry = [&](const ZipEntry&, QString&, bool&) { std::this_thread::yield(); };
    ZipExtractOptions options;
    options.destination = dest;
    options.threads = 2;
    reader.extract(options, hooks);
    // stop returns how many swaps happened; at least one shows the race really took place.
    EXPECT_GT(racer.stop(), 0);
    EXPECT_EQ(filesBelow(outside), QStringList());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &st), 0);
    // The 07777 mask includes the set-id and sticky bits, so any mode change at all is caught.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Every file reported by endEntry must exist as a real file below the destination; the paths
    // containing /f are exactly those files.
    EXPECT_EQ(filesBelow(dest, true).filter(QStringLiteral("/f")).size(), written);
    // Each of the 300 files is either written or reported as skipped; none may vanish silently.
    EXPECT_GE(written + skipped, 300);
}

struct DamageCase {
    const char* name;
    std::function<QByteArray(QByteArray)> damage;
    // Damage that only affects entry data leaves the archive openable, and the damaged entry is
    // then skipped.
    bool openFails; // else: every file entry is a reported skip
};

TEST(ZipSafety, DamagedArchivesFailClearlyAndLoseNothing)
{
    test::TempDir work;
    const QByteArray text = textLines(300 * 1024, 9);
    const QByteArray good = buildRawZip({{"a.txt", text, true, kFile}, {"b.bin", pseudoRandom(4096, 5), false, kFile}});
    // The 30-byte fixed local header plus the 5-byte name a.txt reaches the entry's data.
    const qsizetype dataStart = 30 + 5 + 200; // inside a.txt's Deflate stream
    // endRecordOnly keeps the last 22 bytes: the end record alone, without its central directory.
    // directoryCountTooHigh sets the low bytes of both entry counts in that record, 14 and 12
    // bytes from the end, to 9, while the directory holds 2 entries.
    const DamageCase cases[] = {
        {"empty", [](QByteArray) { return QByteArray(); }, true},
        {"notZip", [](QByteArray) { return pseudoRandom(5000, 1); }, true},
        {"truncated", [](QByteArray b) { return b.left(b.size() / 2); }, true},
        {"endRecordOnly", [](QByteArray b) { return b.right(22); }, true},
        {"directoryCountTooHigh", [](QByteArray b) { b[b.size() - 12] = char(9); b[b.size() - 14] = char(9); return b; }, true},
        {"flippedDeflate", [&](QByteArray b) { b[dataStart] = char(b[dataStart] ^ 0x55); b[dataStart + 1000] = char(b[dataStart + 1000] ^ 0x12); return b; }, false},
        {"flippedStored", [&](QByteArray b) { const qsizetype at = b.indexOf("b.bin") + 100; b[at] = char(b[at] ^ 1); return b; }, false},
        {"localHeaderGone", [](QByteArray b) { b[0] = 'X'; return b; }, false},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = work.file(QLatin1String(c.name) + QStringLiteral(".zip"));
        writeFile(archive, c.damage(good));
        const QString dest = work.file(QLatin1String(c.name));
        // What was there before stays when the archive's copy is bad.
        writeFile(dest + QStringLiteral("/a.txt"), "previous a");
        writeFile(dest + QStringLiteral("/b.bin"), "previous b");
        // Open failures must be of kind Damaged and must name the archive in their text.
        if (c.openFails) {
            ZipReader reader;
            try {
                reader.open(archive);
                ADD_FAILURE() << "opened";
            } catch (const ZipError& e) {
                EXPECT_EQ(e.kind(), ZipFailure::Damaged);
                EXPECT_TRUE(e.text().contains(archive)) << e.what();
            }
            continue;
        }
        const Extracted x = extractAll(archive, dest);
        // Only flippedStored hits b.bin. Its first "b.bin" is the local header name, and 100 bytes
        // further lies inside the 4096 stored bytes. Every other case damages a.txt, whose header
        // starts the file.
        const bool aBad = QByteArray(c.name) != "flippedStored";
        const bool bBad = QByteArray(c.name) == "flippedStored";
        EXPECT_EQ(x.skipped.count(QStringLiteral("a.txt")), aBad ? 1u : 0u);
        EXPECT_EQ(x.skipped.count(QStringLiteral("b.bin")), bBad ? 1u : 0u);
        if (bBad) {
            // A stored entry goes through no Deflate checks, so the CRC is what catches the
            // flipped bit. The old b.bin must survive.
            EXPECT_EQ(x.skipped.at(QStringLiteral("b.bin")), ZipSkipReason::CrcMismatch);
            EXPECT_EQ(test::readAll(dest + QStringLiteral("/b.bin")), QByteArray("previous b"));
        }
        EXPECT_EQ(test::readAll(dest + QStringLiteral("/a.txt")), aBad ? QByteArray("previous a") : text);
        // Exactly two files: a failed entry leaves no temporary or partial file behind.
        EXPECT_EQ(filesBelow(dest).size(), 2) << filesBelow(dest).join(u' ').toStdString();
    }
}

TEST(ZipSafety, ZipBombsAreRefused)
{
    test::TempDir work;
    const QByteArray zeros(4 * 1024 * 1024, '\0');

    // Entries sharing their data multiply a small archive's output; no honest writer does that.
    const QString overlap = work.file(QStringLiteral("overlap.zip"));
    writeFile(overlap, buildRawZip({{"one", zeros, true, kFile}, {"two", zeros, true, kFile, -1, 0}, {"three", zeros, true, kFile, -1, 0}}));
    ZipReader reader;
    try {
        reader.open(overlap);
        ADD_FAILURE() << "overlapping entries opened";
    } catch (const ZipError& e) {
        EXPECT_EQ(e.kind(), ZipFailure::Damaged);
    }

    // An entry that inflates to more than it declares stops at its declared size and is skipped;
    // one that declares more than Deflate can produce is skipped at once.
    const QString lying = work.file(QStringLiteral("lying.zip"));
    // under declares 1000 bytes for 4 MiB of zeros. impossible declares 3000000000 bytes for 1
    // KiB, beyond Deflate's largest ratio of about 1032 to 1.
    writeFile(lying, buildRawZip({{"under", zeros, true, kFile, 1000},
                                  {"impossible", QByteArray(1024, '\0'), true, kFile, qint64(3000000000)}}));
    const QString dest = work.file(QStringLiteral("dest"));
    const Extracted x = extractAll(lying, dest, {}, true, {0, false});
    EXPECT_EQ(x.skipped.at(QStringLiteral("under")), ZipSkipReason::Damaged);
    EXPECT_EQ(x.skipped.at(QStringLiteral("impossible")), ZipSkipReason::Damaged);
    // Neither entry leaves anything behind, not even the 1000 declared bytes of under.
    EXPECT_EQ(filesBelow(dest), QStringList());

    // An honest archive whose declared total passes the caller's limit is refused before anything
    // is written.
    const QString big = work.file(QStringLiteral("big.zip"));
    std::vector<RawEntry> many;
    for (int i = 0; i < 8; ++i)
        many.push_back({"z" + QByteArray::number(i), zeros, true, kFile});
    // 8 entries of 4 MiB each declare 32 MiB in total.
    writeFile(big, buildRawZip(many));
    ZipReaderLimits limits;
    // 16 MiB is below the 32 MiB declared, so extraction must throw TooLarge.
    limits.maxTotalSize = 16 * 1024 * 1024;
    try {
        extractAll(big, dest, {}, true, limits);
        ADD_FAILURE() << "limit not applied";
    } catch (const ZipError& e) {
        EXPECT_EQ(e.kind(), ZipFailure::TooLarge);
    }
    EXPECT_EQ(filesBelow(dest), QStringList());
    // At 64 MiB the same archive passes, and all 8 files are written.
    limits.maxTotalSize = 64 * 1024 * 1024;
    EXPECT_EQ(extractAll(big, dest, {}, true, limits).written.size(), 8);
}

TEST(ZipSafety, FullDiskIsItsOwnFailureAndLeavesNoPartialFiles)
{
    test::TempDir work;
    // A 1 MiB file system mounted inside the work folder.
    test::SmallDisk disk(work.file(QStringLiteral("small")), "1m");
    if (!disk.mounted())
        GTEST_SKIP() << "no permission to mount a small file system";
    // 3 MiB of incompressible data cannot fit in 1 MiB, whether compressed or not.
    writeFile(work.file(QStringLiteral("src/data.bin")), pseudoRandom(3 * 1024 * 1024, 7));

    ZipWriterSettings s;
    s.archivePath = work.file(QStringLiteral("small/out.zip"));
    s.sources = {work.file(QStringLiteral("src"))};
    ZipWriter writer;
    try {
        writer.build(s);
        ADD_FAILURE() << "built on a full disk";
    } catch (const ZipError& e) {
        EXPECT_EQ(e.kind(), ZipFailure::DiskFull);
        EXPECT_TRUE(e.text().contains(s.archivePath)) << e.what();
    }
    // The archive that failed part-way must not remain on the small disk.
    EXPECT_EQ(filesBelow(work.file(QStringLiteral("small"))), QStringList());

    s.archivePath = work.file(QStringLiteral("data.zip"));
    s.relativePaths = true;
    s.rootFolder = work.path();
    // Built outside the small disk, as the source for the extractions below.
    writer.build(s);
    // Refused up front by default; with that check off, the write itself runs out of space.
    for (const bool checkFirst : {true, false}) {
        SCOPED_TRACE(checkFirst);
        ZipReaderLimits limits;
        limits.checkFreeSpace = checkFirst;
        try {
            extractAll(s.archivePath, work.file(QStringLiteral("small/x")), {}, true, limits);
            ADD_FAILURE() << "extracted onto a full disk";
        } catch (const ZipError& e) {
            EXPECT_EQ(e.kind(), checkFirst ? ZipFailure::TooLarge : ZipFailure::DiskFull);
        }
        // filesOnly lets an empty folder x remain but allows no partial file.
        EXPECT_EQ(filesBelow(work.file(QStringLiteral("small")), true), QStringList());
    }
}

TEST(ZipSafety, RegressionInputsNeverCrashTheReader)
{
    // Damaged inputs found by fuzzing, and any input that ever broke the reader, stay harmless.
    const QDir corpus(test::sourceDir() + QStringLiteral("/tests/storage/zip/regress"));
    test::TempDir work;
    int seen = 0;
    for (const QFileInfo& fi : corpus.entryInfoList(QDir::Files)) {
        SCOPED_TRACE(fi.fileName().toStdString());
        ++seen;
        ZipReader reader;
        ZipReaderLimits limits;
        // Limits how much any corpus file can make the reader write.
        limits.maxTotalSize = 64 * 1024 * 1024;
        reader.setLimits(limits);
        try {
            // A password is supplied so that encrypted samples also reach the decryption code.
            reader.open(fi.filePath(), QStringLiteral("password"));
            ZipExtractOptions options;
            options.destination = work.file(fi.fileName());
            reader.extract(options);
        } catch (const ZipError&) {
        }
    }
    // Makes sure the corpus folder was found and not empty, so the test cannot pass without
    // checking anything.
    EXPECT_GT(seen, 0);
}

} // namespace
} // namespace tb
