// Large files are compressed in pieces on several threads and joined into one Deflate stream:
// the joined stream must be what any inflater reads back, in every mode the writer offers.
#include "storage/zip/ZipDeflate.h"
#include "storage/zip/ZipReader.h"
#include "storage/zip/ZipWriter.h"
#include "tests/storage/zip/ZipTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace tb {
namespace {

using namespace ziptest;

// Piece boundaries in this file's comments are whole multiples of this.
constexpr qsizetype kMiB = 1024 * 1024;

// Text with incompressible stretches: one at the start of the second 4 MiB piece, one inside the
// last, shorter piece.
QByteArray mixedData()
{
    // With 4 MiB pieces, the random stretches fall at 4 to 5 MiB and at 9 to 9.5 MiB. The total is
    // 11 MiB + 1234 bytes, which makes the last piece 3 MiB + 1234 bytes long.
    return textLines(4 * kMiB, 11) + pseudoRandom(kMiB, 12) + textLines(4 * kMiB, 13) + pseudoRandom(kMiB / 2, 14) +
           textLines(3 * kMiB / 2 + 1234, 15);
}

// Inflates a raw Deflate stream in one call. It returns the bytes only if exactly one complete
// stream was read and no input is left over.
QByteArray inflateRaw(const QByteArray& stream, qsizetype expected)
{
    // The buffer is one byte larger than expected, so a stream that decodes to too much produces a
    // longer result instead of being cut at a full buffer.
    QByteArray out(expected + 1, '\0');
    z_stream z{};
    // A negative window size selects raw Deflate with no zlib header or trailer, which is what a
    // ZIP entry holds.
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    // Both conditions are needed. Z_STREAM_END alone would accept bytes left after the final
    // block, such as a second stream placed right behind the first.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    // On failure a marker text is returned, so the comparison with the data fails and shows why.
    return whole ? out : QByteArrayLiteral("<not one complete stream>");
}

// pieces are compressed in order as parts of one stream. stored may be shorter than pieces; any
// missing flag counts as false.
struct PiecesCase {
    const char* name;
    int level;
    std::vector<qsizetype> pieces; // sizes, in order
    std::vector<bool> stored;      // pieces written as stored blocks
};

void PrintTo(const PiecesCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeflatePieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(DeflatePieces, JoinIntoOneStreamThatInflatesToTheData)
{
    const PiecesCase& c = GetParam();
    qsizetype total = 0;
    for (const qsizetype n : c.pieces)
        total += n;
    // About a quarter of the data is incompressible. For total = 300000 the parts are 150000,
    // 75000 and 300000 bytes, and left(total) cuts their sum of 525000 back to 300000.
    const QByteArray data = QByteArray(textLines(total / 2, 1) + pseudoRandom(total / 4, 2) + textLines(total, 3)).left(total);
    zipdeflate::Compressor compressor(c.level);
    QByteArray joined;
    qsizetype at = 0;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        const qsizetype n = c.pieces[i];
        // bound(n) sizes the buffer for n input bytes; the ASSERT below checks that compress
        // stayed within it.
        std::vector<uint8_t> out(zipdeflate::Compressor::bound(size_t(n)));
        // Only the last piece is marked final. The outputs are joined by plain appending, so each
        // earlier piece must end on a byte boundary, with no end-of-stream marker.
        const size_t written = compressor.compress(reinterpret_cast<const uint8_t*>(data.constData() + at), size_t(n),
                                                   i + 1 == c.pieces.size(), i < c.stored.size() && c.stored[i], out.data());
        ASSERT_LE(written, out.size());
        joined.append(reinterpret_cast<const char*>(out.data()), qsizetype(written));
        at += n;
    }
    // Decoding the joined bytes must give back exactly the input. Padding or a premature final
    // block would fail inflateRaw.
    EXPECT_TRUE(inflateRaw(joined, total) == data);
    // The ratio is checked only without stored pieces and for large inputs, where the text
    // majority must bring the result under half. In tiny inputs the block overhead dominates.
    if (c.stored.empty() && total > 100000) {
        EXPECT_LT(joined.size(), total / 2);
    }
}

// emptyPiecesBetweenAndLast ends on an empty piece that must still close the stream. tinyPieces
// totals only 32 bytes, so it skips the ratio check.
INSTANTIATE_TEST_SUITE_P(
    Zip, DeflatePieces,
    ::testing::Values(PiecesCase{"onePiece", 6, {300000}, {}},
                      PiecesCase{"threePieces", 6, {1 << 20, 1 << 20, 123457}, {}},
                      PiecesCase{"emptyPiecesBetweenAndLast", 6, {200000, 0, 200000, 0}, {}},
                      PiecesCase{"tinyPieces", 6, {1, 2, 3, 5, 8, 13}, {}},
                      PiecesCase{"storedMiddle", 6, {500000, 500000, 500000}, {false, true, false}},
                      PiecesCase{"storedLast", 6, {500000, 70000}, {false, true}},
                      PiecesCase{"fastest", 1, {700000, 700000}, {}},
                      PiecesCase{"best", 9, {700000, 700000}, {}}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) { return std::string(info.param.name); });

TEST(DeflatePieces, BlockWalkerRejectsCutAndForeignDataWithoutReadingPastIt)
{
    const QByteArray data = textLines(100000, 5) + pseudoRandom(70000, 6) + textLines(30000, 7);
    for (const int level : {1, 6}) {
        zipdeflate::Compressor compressor(level);
        std::vector<uint8_t> out(zipdeflate::Compressor::bound(size_t(data.size())));
        const size_t written =
            compressor.compress(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()), true, false, out.data());
        zipdeflate::FinalBlock block;
        ASSERT_TRUE(zipdeflate::findFinalBlock(out.data(), written, block));
        // endBit is the bit just past the final block, so rounding up to bytes gives the stream's
        // length. For example, endBit 8001 gives 1001 bytes.
        EXPECT_EQ((block.endBit + 7) / 8, written);
        // The step 1 + cut / 50 tries every cut below 50, then ever sparser ones: 50, 52, 54 and
        // so on. Every prefix lacks the end of the stream and must be rejected.
        for (size_t cut = 0; cut < written; cut += 1 + cut / 50) {
            // A copy of exactly `cut` bytes, so that a read past it would be a read past the buffer.
            const std::vector<uint8_t> part(out.begin(), out.begin() + qsizetype(cut));
            EXPECT_FALSE(zipdeflate::findFinalBlock(part.data(), part.size(), block)) << "cut at " << cut;
        }
    }
    // Random data may happen to parse as a block. The only demand is that any block found ends
    // inside the buffer, tried from 64 starting offsets.
    const QByteArray noise = pseudoRandom(4096, 8);
    for (int from = 0; from < 64; ++from) {
        const std::vector<uint8_t> part(noise.begin() + from, noise.end());
        zipdeflate::FinalBlock block;
        if (zipdeflate::findFinalBlock(part.data(), part.size(), block)) {
            EXPECT_LE(block.endBit, quint64(part.size()) * 8);
        }
    }
}

struct PiecedEntryCase {
    const char* name;
    ZipEncryption encryption = ZipEncryption::None;
    quint64 volumeSize = 0;
    bool zip64 = false;
};

void PrintTo(const PiecedEntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class PiecedEntry : public ::testing::TestWithParam<PiecedEntryCase> {};

TEST_P(PiecedEntry, PeersAndOurReaderCheckItsCrc)
{
    const PiecedEntryCase& c = GetParam();
    const bool encrypted = c.encryption != ZipEncryption::None;
    const QString password = QStringLiteral("pieces pw");
    test::TempDir work;
    // 11 MiB + 1234 bytes, which makes three pieces at 4 MiB each.
    const QByteArray data = mixedData();
    const QString src = work.file(QStringLiteral("src"));
    writeFile(src + QStringLiteral("/big.log"), data);
    writeFile(src + QStringLiteral("/after.txt"), textLines(5000, 16));
    ZipWriterSettings s;
    s.archivePath = work.file(QStringLiteral("out.zip"));
    s.sources = {src};
    s.relativePaths = true;
    s.rootFolder = work.path();
    s.encryption = c.encryption;
    s.password = encrypted ? password : QString();
    s.volumeSize = c.volumeSize;
    s.forceZip64 = c.zip64;
    // Two threads, so the pieces of big.log are compressed concurrently.
    s.threads = 2;
    const ZipBuildResult built = ZipWriter().build(s);
    ASSERT_FALSE(built.cancelled);

    ZipReader reader;
    reader.open(s.archivePath, s.password);
    bool seen = false;
    for (const ZipEntry& e : reader.entries()) {
        if (e.name != QStringLiteral("src/big.log"))
            continue;
        seen = true;
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.size, quint64(data.size()));
        // The CRC must be the one for the whole file, computed here in a single zlib pass, not the
        // CRC of any one piece.
        EXPECT_EQ(e.crc, quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))));
        // The joined entry must still compress well, as a single stream would.
        EXPECT_LT(e.compressedSize, e.size / 2);
    }
    EXPECT_TRUE(seen);
    ZipExtractOptions options;
    options.destination = work.file(QStringLiteral("ours"));
    // 3 counts the src folder entry plus its two files.
    EXPECT_EQ(reader.extract(options).extracted, 3);
    // Compared at ours/src, because names are relative to work and so begin with src.
    EXPECT_EQ(compareTrees(src, work.file(QStringLiteral("ours/src"))), QString());

    const QStringList pw7 = encrypted ? QStringList{QStringLiteral("-p") + password} : QStringList();
    // Concatenating lists leaves out the password argument entirely for unencrypted cases.
    const ToolRun t7 = runTool(QStringLiteral("7z"), QStringList{QStringLiteral("t"), QStringLiteral("-y")} + pw7 + QStringList{s.archivePath});
    EXPECT_EQ(t7.exitCode, 0) << t7.output.toStdString();

    // Info-ZIP unzip and Python know neither AES nor split archives.
    if (c.volumeSize > 0 || (encrypted && c.encryption != ZipEncryption::Classic))
        return;
    const QStringList pwUnzip = encrypted ? QStringList{QStringLiteral("-P"), password} : QStringList();
    const ToolRun tu = runTool(QStringLiteral("unzip"), QStringList{QStringLiteral("-t")} + pwUnzip + QStringList{s.archivePath});
    EXPECT_EQ(tu.exitCode, 0) << tu.output.toStdString();
    const QStringList pwPython = encrypted ? QStringList{password} : QStringList();
    const ToolRun tp = runTool(QStringLiteral("python3"), QStringList{zipcheckScript(), QStringLiteral("test"), s.archivePath} + pwPython);
    EXPECT_EQ(tp.exitCode, 0) << tp.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Zip, PiecedEntry,
                         ::testing::Values(PiecedEntryCase{"plain"}, PiecedEntryCase{"classic", ZipEncryption::Classic},
                                           PiecedEntryCase{"aes256", ZipEncryption::Aes256},
                                           PiecedEntryCase{"splitAes128Zip64", ZipEncryption::Aes128, 3 * 1024 * 1024, true}),
                         [](const ::testing::TestParamInfo<PiecedEntryCase>& info) { return std::string(info.param.name); });

TEST(PiecedEntry, FileThatShrinksOrGrowsAfterListingIsArchivedAsRead)
{
    // The start-of-entry hook runs before any piece is read: the file changes between the listing
    // (which decides the pieces) and the reading. Pieces read nothing past the listed size, and
    // pieces past a shrunken end are empty.
    struct Change {
        // name labels the trace. newSize is the file's size after the hook runs, and archived is
        // the size the entry must end up with.
        const char* name;
        qsizetype newSize;
        qsizetype archived;
    };
    const QByteArray data = mixedData();
    // Shrinking keeps the new size: 5 MiB + 77 ends 77 bytes past the first MiB of the second
    // piece. Growing keeps the listed size, since no piece reads past it.
    const Change changes[] = {
        {"shrinks into the second piece", 5 * kMiB + 77, 5 * kMiB + 77},
        {"shrinks to one piece exactly", 4 * kMiB, 4 * kMiB},
        {"grows", data.size() + kMiB, data.size()},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        test::TempDir work;
        const QString big = work.file(QStringLiteral("src/big.log"));
        writeFile(big, data);
        // A shrunken file is a prefix of the data; a grown one is the data followed by more text.
        const QByteArray changed = data.size() >= c.newSize ? data.left(c.newSize) : data + textLines(c.newSize - data.size(), 17);
        ZipWriterSettings s;
        s.archivePath = work.file(QStringLiteral("out.zip"));
        // Without relativePaths the entry keeps big's full path, so it is extracted below back at
        // that path.
        s.sources = {big};
        ZipWriterHooks hooks;
        // Rewrites the file after it has been listed but before any piece is read.
        hooks.startEntry = [&](const QString&, QString&, bool&) { writeFile(big, changed); };
        ZipWriter().build(s, hooks);

        ZipReader reader;
        reader.open(s.archivePath);
        ASSERT_EQ(reader.entries().size(), 1);
        EXPECT_EQ(reader.entries().front().size, quint64(c.archived));
        ZipExtractOptions options;
        options.destination = work.file(QStringLiteral("back"));
        reader.extract(options);
        // The extracted bytes must equal the first archived bytes of what was on disk while it was
        // being read.
        EXPECT_TRUE(test::readAll(work.file(QStringLiteral("back")) + big) == changed.left(c.archived));
        // unzip checks the entry's size and CRC independently of our reader.
        const ToolRun tu = runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), s.archivePath});
        EXPECT_EQ(tu.exitCode, 0) << tu.output.toStdString();
    }
}

} // namespace
} // namespace tb
