// Archives travel both ways between our component and the common tools: what we write is
// tested and extracted bit-exact by 7-Zip (and, where they can, by Info-ZIP unzip and Python's
// zipfile); what Info-ZIP zip and 7-Zip write is extracted bit-exact by our reader.
#include "storage/zip/ZipReader.h"
#include "storage/zip/ZipWriter.h"
#include "tests/storage/zip/ZipTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tb {
namespace {

using namespace ziptest;

// Used by the writer settings, the peer tools' command lines and our reader, so every encrypted
// archive in this file is written and read with the same password.
const QString kPassword = QStringLiteral("s3cret pass");

// Builds the sample tree once for the whole test program. Google Test calls SetUp before the first
// test and TearDown after the last, so every case reads the same files, and root() and tree() are
// valid only between those two calls.
class SampleTree : public ::testing::Environment {
public:
    static QString root() { return s_dir->path(); }
    static QString tree() { return s_tree; }
    void SetUp() override
    {
        // The temporary folder is owned here and freed in TearDown. The tree is created inside it.
        s_dir = new test::TempDir;
        s_tree = makeSampleTree(s_dir->path());
    }
    void TearDown() override { delete s_dir; }

private:
    static inline test::TempDir* s_dir = nullptr;
    static inline QString s_tree;
};
// Registration runs during static initialization, before any test runs. Google Test takes
// ownership of the environment object, and the returned pointer is not used.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SampleTree);

// Joins flag and password into one argument, as 7-Zip takes it: "-p" directly followed by the
// password. Without encryption it returns an empty string, which withoutEmpty then drops.
QString passwordOption(const QString& flag, bool encrypted)
{
    return encrypted ? flag + kPassword : QString();
}

// Removes every empty string, so options that are switched off leave no empty argument on the
// tool's command line.
QStringList withoutEmpty(QStringList args)
{
    args.removeAll(QString());
    return args;
}

// Our reader, extracting everything into `folder`; the skip reports come back as text.
QString extractWithOurs(const QString& archive, const QString& folder, const QString& password)
{
    ZipReader reader;
    reader.open(archive, password);
    // Each skip becomes one line of the form "name: reason detail". An empty result therefore
    // means nothing was skipped, and any failure prints the reasons.
    QString skips;
    ZipExtractHooks hooks;
    hooks.entrySkipped = [&](const ZipEntry& e, ZipSkipReason reason, const QString& detail) {
        skips += e.name + QStringLiteral(": ") + zipSkipReasonText(reason) + u' ' + detail + u'\n';
    };
    ZipExtractOptions options;
    options.destination = folder;
    reader.extract(options, hooks);
    return skips;
}

// One writer configuration. stored holds semicolon-separated name patterns for entries to keep
// uncompressed. A volumeSize of 0 means a single file; any other value means a split archive whose
// volumes may not exceed it.
struct WriteCase {
    const char* name;
    int level = 6;
    const char* stored = "";
    ZipEncryption encryption = ZipEncryption::None;
    bool zip64 = false;
    quint64 volumeSize = 0;
};

// Lets Google Test print a case by its name instead of its raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class WrittenArchive : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrittenArchive, PeersTestAndExtractItBitExact)
{
    const WriteCase& c = GetParam();
    const bool encrypted = c.encryption != ZipEncryption::None;
    const bool split = c.volumeSize > 0;
    test::TempDir work;
    ZipWriterSettings s;
    s.archivePath = work.file(QStringLiteral("out.zip"));
    s.sources = {SampleTree::tree()};
    s.relativePaths = true;
    // Paths are taken relative to the tree's parent, so entry names begin with the tree's own
    // folder. This is why every extraction is compared at <destination>/tree.
    s.rootFolder = SampleTree::root();
    s.level = c.level;
    // SkipEmptyParts turns the empty default into an empty list, and "*.TXT;log" into two
    // patterns.
    s.storedPatterns = QString::fromLatin1(c.stored).split(u';', Qt::SkipEmptyParts);
    s.encryption = c.encryption;
    s.password = encrypted ? kPassword : QString();
    s.forceZip64 = c.zip64;
    s.volumeSize = c.volumeSize;
    // The Cyrillic text checks that a non-ASCII archive comment survives writing and reading
    // unchanged.
    s.comment = QStringLiteral("Архив создан тестом");
    ZipWriter writer;
    const ZipBuildResult built = writer.build(s);
    ASSERT_FALSE(built.cancelled);
    // Every volume before the last must be named out.z01, out.z02 and so on. arg(i + 1, 2, 10,
    // '0') pads to two digits, so i = 0 gives "01".
    if (split) {
        // Requires at least two numbered volumes plus the final one, so the naming check covers
        // more than one break.
        ASSERT_GT(built.files.size(), 2);
        for (int i = 0; i + 1 < built.files.size(); ++i)
            EXPECT_EQ(QFileInfo(built.files[i]).fileName(), QStringLiteral("out.z%1").arg(i + 1, 2, 10, QLatin1Char('0')));
        for (const QString& f : built.files)
            EXPECT_LE(QFileInfo(f).size(), qint64(c.volumeSize));
    }
    // Holds both with and without splitting, because an unsplit build yields only the archive
    // path.
    EXPECT_EQ(built.files.last(), s.archivePath);

    // Methods as written: what does not compress is stored, and so is every entry the level or a
    // pattern asks to store.
    ZipReader reader;
    reader.open(s.archivePath, s.password);
    EXPECT_EQ(reader.comment(), s.comment);
    for (const ZipEntry& e : reader.entries()) {
        // Folders carry no data and are never marked encrypted, even in an encrypted archive.
        EXPECT_EQ(e.encrypted, encrypted && !e.isFolder) << e.name.toStdString();
        const QString file = e.name.section(u'/', -1);
        if (file == QStringLiteral("random.bin")) {
            EXPECT_EQ(e.method, 0);
        } else if (file == QStringLiteral("text.txt") || file == QStringLiteral("big.log") || file == QStringLiteral("nested.txt")) {
            // The expectation uses the same matcher the writer is given. This checks that the
            // patterns were applied to each entry, not how matching treats case. Method 8 is
            // Deflate and 0 is stored.
            const bool stored = c.level == 0 || zipNameMatches(file, s.storedPatterns);
            EXPECT_EQ(e.method, stored ? 0 : 8) << e.name.toStdString();
        }
    }

    // "t" checks every entry without writing anything. -y answers any prompt, so the run cannot
    // stop and wait for input.
    const ToolRun t7 = runTool(QStringLiteral("7z"),
                               withoutEmpty({QStringLiteral("t"), QStringLiteral("-y"),
                                             passwordOption(QStringLiteral("-p"), encrypted), s.archivePath}));
    EXPECT_EQ(t7.exitCode, 0) << t7.output.toStdString();
    const QString by7z = work.file(QStringLiteral("7z"));
    // 7-Zip takes the output folder attached to -o, with no space between them.
    const ToolRun x7 = runTool(QStringLiteral("7z"),
                               withoutEmpty({QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + by7z,
                                             passwordOption(QStringLiteral("-p"), encrypted), s.archivePath}));
    EXPECT_EQ(x7.exitCode, 0) << x7.output.toStdString();
    // compareTrees returns an empty string when the trees match; otherwise it returns text
    // describing the difference.
    EXPECT_EQ(compareTrees(SampleTree::tree(), by7z + QStringLiteral("/tree")), QString());

    const QString byUs = work.file(QStringLiteral("ours"));
    EXPECT_EQ(extractWithOurs(s.archivePath, byUs, s.password), QString());
    EXPECT_EQ(compareTrees(SampleTree::tree(), byUs + QStringLiteral("/tree"), {false, true, true}), QString());

    // Info-ZIP unzip and Python know neither AES nor split archives.
    if (split || (encrypted && c.encryption != ZipEncryption::Classic))
        return;
    // Reached only for unencrypted or classic-encrypted single-file archives. Info-ZIP takes -P
    // and the password as two arguments, and withoutEmpty drops both when the archive is
    // unencrypted.
    const ToolRun tu = runTool(QStringLiteral("unzip"), withoutEmpty({QStringLiteral("-t"), encrypted ? QStringLiteral("-P") : QString(),
                                                                      encrypted ? kPassword : QString(), s.archivePath}));
    EXPECT_EQ(tu.exitCode, 0) << tu.output.toStdString();
    const QString byUnzip = work.file(QStringLiteral("unzip"));
    const ToolRun xu = runTool(QStringLiteral("unzip"),
                               withoutEmpty({QStringLiteral("-q"), encrypted ? QStringLiteral("-P") : QString(),
                                             encrypted ? kPassword : QString(), s.archivePath, QStringLiteral("-d"), byUnzip}));
    EXPECT_EQ(xu.exitCode, 0) << xu.output.toStdString();
    EXPECT_EQ(compareTrees(SampleTree::tree(), byUnzip + QStringLiteral("/tree"), {false, true, true}), QString());

    // The helper script receives a subcommand, the archive and, only when the archive is
    // encrypted, the password as the last argument.
    const ToolRun tp = runTool(QStringLiteral("python3"),
                               withoutEmpty({zipcheckScript(), QStringLiteral("test"), s.archivePath, encrypted ? kPassword : QString()}));
    EXPECT_EQ(tp.exitCode, 0) << tp.output.toStdString();
    const QString byPython = work.file(QStringLiteral("python"));
    const ToolRun xp = runTool(QStringLiteral("python3"), withoutEmpty({zipcheckScript(), QStringLiteral("extract"), s.archivePath,
                                                                        byPython, encrypted ? kPassword : QString()}));
    EXPECT_EQ(xp.exitCode, 0) << xp.output.toStdString();
    CompareOptions pythonWay;
    // Python's zipfile writes link entries out as regular files holding the target, so links are
    // compared that way.
    pythonWay.linksAsFiles = true;
    EXPECT_EQ(compareTrees(SampleTree::tree(), byPython + QStringLiteral("/tree"), pythonWay), QString());
}

// The name lambda turns each case's name into its test name, so names must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Zip, WrittenArchive,
    ::testing::Values(WriteCase{"level0", 0}, WriteCase{"level1", 1}, WriteCase{"level2", 2}, WriteCase{"level3", 3},
                      WriteCase{"level4", 4}, WriteCase{"level5", 5}, WriteCase{"level6", 6}, WriteCase{"level7", 7},
                      WriteCase{"level8", 8}, WriteCase{"level9", 9},
                      WriteCase{"storedPatterns", 9, "*.TXT;log"},
                      WriteCase{"classic", 6, "", ZipEncryption::Classic},
                      WriteCase{"classicStored", 6, "*.log", ZipEncryption::Classic},
                      WriteCase{"aes128", 1, "", ZipEncryption::Aes128},
                      WriteCase{"aes192", 5, "", ZipEncryption::Aes192},
                      WriteCase{"aes256", 9, "*.log", ZipEncryption::Aes256},
                      WriteCase{"zip64", 6, "", ZipEncryption::None, true},
                      WriteCase{"zip64Classic", 6, "*.log", ZipEncryption::Classic, true},
                      WriteCase{"zip64Aes256", 6, "", ZipEncryption::Aes256, true},
                      WriteCase{"split", 6, "", ZipEncryption::None, false, 64 * 1024},
                      WriteCase{"splitClassic", 0, "", ZipEncryption::Classic, false, 100 * 1024},
                      WriteCase{"splitAes256Zip64", 6, "", ZipEncryption::Aes256, true, 64 * 1024}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// 65600 is past 65535, the largest count the classic end record's 16-bit field can hold. The entry
// count therefore comes out right only if Zip64 records are written and read.
TEST(ZipEntryCount, MoreThan65535EntriesNeedZip64AndPeersReadThem)
{
    test::TempDir work;
    const int count = 65600;
    const QString folder = work.file(QStringLiteral("many"));
    QDir().mkpath(folder);
    // Names are padded to five digits, from f00000 to f65599. Odd-numbered files hold their number
    // as text and even-numbered ones are empty, so empty entries are covered as well.
    for (int i = 0; i < count; ++i)
        writeFile(folder + QStringLiteral("/f%1").arg(i, 5, 10, QLatin1Char('0')), i % 2 ? QByteArray::number(i) : QByteArray());
    ZipWriterSettings s;
    s.archivePath = work.file(QStringLiteral("many.zip"));
    s.sources = {folder};
    s.relativePaths = true;
    s.rootFolder = work.path();
    // count + 1 because the folder many is itself an entry.
    EXPECT_EQ(ZipWriter().build(s).entries, count + 1);

    ZipReader reader;
    reader.open(s.archivePath);
    EXPECT_EQ(reader.entries().size(), count + 1);
    const ToolRun t7 = runTool(QStringLiteral("7z"), {QStringLiteral("t"), s.archivePath});
    // Only the last 2000 characters are printed, since output covering 65601 entries would flood
    // the log.
    EXPECT_EQ(t7.exitCode, 0) << t7.output.right(2000).toStdString();
    const ToolRun tu = runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), s.archivePath});
    EXPECT_EQ(tu.exitCode, 0) << tu.output.right(2000).toStdString();
    const ToolRun tp = runTool(QStringLiteral("python3"), {zipcheckScript(), QStringLiteral("list"), s.archivePath});
    EXPECT_EQ(tp.exitCode, 0);
    // The list subcommand prints one line per entry, so the newline count must equal the entry
    // count.
    EXPECT_EQ(tp.output.count(u'\n'), count + 1);
}

// A peer tool's command for archiving the sample tree. encrypted tells whether our reader needs
// the password.
struct PeerCase {
    const char* name;
    const char* program;
    const char* options; // before the archive name, blank-separated; "%P" stands for the password
    bool encrypted = false;
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class PeerArchive : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerArchive, OurReaderExtractsItBitExact)
{
    const PeerCase& c = GetParam();
    test::TempDir work;
    const QString archive = work.file(QStringLiteral("peer.zip"));
    QStringList args;
    // In each blank-separated option, %P is replaced by the password, so "-p%P" stays a single
    // argument.
    for (const QString& option : QString::fromLatin1(c.options).split(u' ', Qt::SkipEmptyParts))
        args << QString(option).replace(QStringLiteral("%P"), kPassword);
    // The archive name is followed by the relative name tree. The sample root, where that folder
    // lies, is passed as runTool's third argument.
    args << archive << QStringLiteral("tree");
    const ToolRun made = runTool(QLatin1String(c.program), args, SampleTree::root());
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();

    const QString out = work.file(QStringLiteral("out"));
    // For split cases Info-ZIP writes numbered volumes next to peer.zip, and our reader is given
    // only peer.zip.
    EXPECT_EQ(extractWithOurs(archive, out, c.encrypted ? kPassword : QString()), QString());
    // Default comparison options: archives made by peers must extract exactly like the source.
    EXPECT_EQ(compareTrees(SampleTree::tree(), out + QStringLiteral("/tree")), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Zip, PeerArchive,
    ::testing::Values(PeerCase{"zip", "zip", "-q -r -y"}, PeerCase{"zipStore", "zip", "-q -r -y -0"},
                      PeerCase{"zipBest", "zip", "-q -r -y -9"}, PeerCase{"zipZip64", "zip", "-q -r -y -fz"},
                      PeerCase{"zipEncrypted", "zip", "-q -r -y -P %P", true},
                      PeerCase{"zipSplit", "zip", "-q -r -y -s 64k"},
                      PeerCase{"zipSplitEncrypted", "zip", "-q -r -y -s 100k -P %P", true},
                      PeerCase{"sevenZip", "7z", "a -tzip -bd"},
                      PeerCase{"sevenZipStore", "7z", "a -tzip -bd -mx=0"},
                      PeerCase{"sevenZipUltra", "7z", "a -tzip -bd -mx=9"},
                      PeerCase{"sevenZipZipCrypto", "7z", "a -tzip -bd -mem=ZipCrypto -p%P", true},
                      PeerCase{"sevenZipAes128", "7z", "a -tzip -bd -mem=AES128 -p%P", true},
                      PeerCase{"sevenZipAes256", "7z", "a -tzip -bd -mem=AES256 -p%P", true}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tb
