// zlib streams of the compressed text columns, checked against Python's zlib as a second reader.
#include "codec/Compress.h"
#include "tests/codec/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::failureContext;

// Decompresses `stream` with Python's zlib; returns the bytes, or a null array when it refused.
QByteArray pythonInflate(const QByteArray& stream)
{
    // When zlib.decompress refuses the stream, Python exits with a non-zero code, and a null array
    // is returned instead of partial output.
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import sys,zlib;sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))")});
    p.write(stream);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The level is put into the script text. The exit code is not checked, so a failure gives whatever
// Python printed.
QByteArray pythonDeflate(const QByteArray& data, int level)
{
    QProcess p;
    p.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys,zlib;sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(),%1))")
             .arg(level)});
    p.write(data);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

TEST(Compress, StreamsReadByAnotherZlibReaderAndBack)
{
    QString big;
    for (int i = 0; i < 20000; ++i)
        big += QStringLiteral("/home/u/файл ") + QString::number(i) + QStringLiteral("\r\n");
    // The texts are empty, a single character, and about 20000 lines with Cyrillic, which is
    // multi-byte in UTF-8.
    for (const QString& text : {QString(), QStringLiteral("a"), big}) {
        SCOPED_TRACE(text.size());
        for (int level : {0, 6, 9}) {
            const QByteArray stream = Compress(text, level);
            ASSERT_GE(stream.size(), 8);            // header, data, Adler-32
            // Even level 0 writes a deflate stream, made of stored blocks.
            EXPECT_EQ(quint8(stream[0]) & 0x0F, 8); // deflate
            const QByteArray viaPython = pythonInflate(stream);
            EXPECT_EQ(viaPython, text.toUtf8());
            EXPECT_EQ(Decompress(stream), text);
            // The other direction: a stream written by another zlib writer at the same level must
            // read back too.
            EXPECT_EQ(Decompress(pythonDeflate(text.toUtf8(), level)), text);
        }
    }
    EXPECT_EQ(Decompress(QByteArray()), QString());
    // Level 10 lies outside zlib's range of 0 to 9 and is refused.
    EXPECT_THROW(Compress(QStringLiteral("x"), 10), ZKError);
}

TEST(Compress, DamagedStreamsFailClearly)
{
    const QByteArray good = Compress(QStringLiteral("BackupPath=\r\nnFiles=0\r\n\r\n").repeated(50));
    QByteArray badAdler = good;
    // Flipping the lowest bit of the last byte changes only the Adler-32 trailer.
    badAdler[badAdler.size() - 1] = char(badAdler[badAdler.size() - 1] ^ 1);
    QByteArray badHeader = good;
    badHeader[1] = char(badHeader[1] ^ 0x20); // sets the preset-dictionary bit
    struct Case {
        const char* name;
        QByteArray data;
    };
    const Case cases[] = {
        {"truncated", good.left(good.size() - 5)},
        {"header_only", good.left(2)},
        {"checksum", badAdler},
        {"dictionary_flag", badHeader},
        {"trailing_bytes", good + QByteArray("xyz")},
        {"not_zlib", QByteArray("BackupPath=")},
        {"raw_text_with_header_bytes", QByteArray("\x78\x9c garbage", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every kind of damage gives the same context, which names only the input length. For
        // example, not_zlib has 11 bytes and gives "Decompress: Input length=11".
        EXPECT_EQ(failureContext([&] { Decompress(c.data); }),
                  QStringLiteral("Decompress: Input length=") + QString::number(c.data.size()));
    }
}

TEST(Compress, ExpansionBeyondTheLimitIsRefused)
{
    // 10 MiB of zeros packs into under 20000 bytes, so a small input asks for a large output.
    const QByteArray bomb = CompressBytes(QByteArray(10 * 1024 * 1024, '\0'), 9);
    ASSERT_LT(bomb.size(), 20000);
    try {
        // The limit is 1 MiB, which is 1048576 bytes, the number the error must name. With a 10
        // MiB limit, the same stream decodes whole, so an output of exactly the limit's size is
        // allowed.
        DecompressBytes(bomb, 1024 * 1024);
        FAIL() << "no error";
    } catch (const ZKError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("1048576"))) << e.text().toStdString();
    }
    EXPECT_EQ(DecompressBytes(bomb, 10 * 1024 * 1024).size(), 10 * 1024 * 1024);
}

TEST(Compress, HeadOfAStream)
{
    QByteArray text;
    for (int i = 0; i < 200000; ++i)
        text += QByteArray::number(i) + "\r\n";
    const QByteArray packed = CompressBytes(text);
    for (const qint64 bytes : {qint64(1), qint64(100), qint64(4096), qint64(70000), qint64(text.size())}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(DecompressHead(packed, bytes), text.left(bytes));
    }
    EXPECT_EQ(DecompressHead(packed, text.size() + 10), text); // a shorter text comes whole
    EXPECT_TRUE(DecompressHead(QByteArray(), 10).isEmpty());
    // Damage inside the head is refused; a stream cut after the head still gives the head.
    QByteArray damaged = packed;
    // Byte 2 is the first byte of deflate data, right after the two-byte header, so damage there
    // shows inside any head.
    damaged[2] = char(0xff);
    EXPECT_FALSE(failureContext([&] { DecompressHead(damaged, 100); }).isEmpty());
    // Half the stream still yields the first 100 bytes, so only the data needed for the head is
    // decoded.
    EXPECT_EQ(DecompressHead(packed.left(packed.size() / 2), 100), text.left(100));
}

} // namespace
} // namespace tb
