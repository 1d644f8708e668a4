#include "codec/Compress.h"

#include "codec/Context.h"
#include "codec/Messages.h"

#include <libdeflate.h>
#include <zlib.h>

#include <limits>

namespace tb {

namespace {

// zlib counts in 32-bit units: larger buffers are fed in pieces of this size.
constexpr qint64 chunk = std::numeric_limits<uInt>::max() / 2;

QString zlibDetail(int code, const z_stream& zs)
{
    if (zs.msg)
        return QString::fromLatin1(zs.msg);
    switch (code) {
    case Z_BUF_ERROR:
        return QStringLiteral("unexpected end of stream");
    case Z_NEED_DICT:
        return QStringLiteral("preset dictionary required");
    case Z_MEM_ERROR:
        return QStringLiteral("out of memory");
    default:
        return QStringLiteral("zlib error ") + QString::number(code);
    }
}

} // namespace

QByteArray CompressBytes(const QByteArray& data, int level)
{
    return withContext(
        [&]() -> QString {
            return QStringLiteral("Compress: Input length=") + QString::number(data.size()) +
                   QStringLiteral(", level=") + QString::number(level);
        },
        [&] {
            if (level < 0 || level > 9)
                throw ZKError(msg::invalidCompressionLevel(level));
            // libdeflate writes the same zlib stream as zlib at about twice its speed; one
            // compressor per level and thread is kept, as they take a while to set up.
            struct Compressors {
                libdeflate_compressor* byLevel[10] = {};
                ~Compressors()
                {
                    for (libdeflate_compressor* c : byLevel)
                        libdeflate_free_compressor(c);
                }
            };
            thread_local Compressors compressors;
            libdeflate_compressor*& c = compressors.byLevel[level];
            if (!c)
                c = libdeflate_alloc_compressor(level);
            if (!c)
                throw ZKError(msg::damagedCompressed(QStringLiteral("out of memory")));
            QByteArray out;
            out.resize(qsizetype(libdeflate_zlib_compress_bound(c, size_t(data.size()))));
            const size_t written = libdeflate_zlib_compress(c, data.constData(), size_t(data.size()), out.data(),
                                                           size_t(out.size()));
            if (written == 0) // only when the bound was not enough, which it always is
                throw ZKError(msg::damagedCompressed(QStringLiteral("output buffer too small")));
            out.resize(qsizetype(written));
            return out;
        });
}

QByteArray Compress(const QString& text, int level)
{
    return CompressBytes(text.toUtf8(), level);
}

namespace {

// Inflates `data`: all of it (more than `limit` bytes of output is an error), or with `headOnly`
// only its first `limit` bytes (the rest of the stream is left unread).
QByteArray inflateText(const QByteArray& data, qint64 limit, bool headOnly)
{
    return withContext(
        [&]() -> QString {
            return QStringLiteral("Decompress: Input length=") + QString::number(data.size());
        },
        [&] {
            QByteArray out;
            if (data.isEmpty())
                return out;
            z_stream zs{};
            if (inflateInit(&zs) != Z_OK)
                throw ZKError(msg::damagedCompressed(zlibDetail(Z_MEM_ERROR, zs)));
            // A file list shrinks about tenfold; start there and double as needed.
            out.resize(qsizetype(qMax<qint64>(qMin<qint64>(qint64(data.size()) * 8, limit + 1),
                                              qMin<qint64>(4096, limit + 1))));
            qint64 inPos = 0;
            qint64 outPos = 0;
            int rc = Z_OK;
            for (;;) {
                if (outPos == out.size()) {
                    if (outPos > limit)
                        break;
                    out.resize(qsizetype(qMin<qint64>(qint64(out.size()) * 2, limit + 1)));
                }
                zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData() + inPos));
                zs.avail_in = uInt(qMin<qint64>(data.size() - inPos, chunk));
                zs.next_out = reinterpret_cast<Bytef*>(out.data() + outPos);
                zs.avail_out = uInt(qMin<qint64>(out.size() - outPos, chunk));
                const uInt inBefore = zs.avail_in;
                const uInt outBefore = zs.avail_out;
                rc = inflate(&zs, Z_NO_FLUSH);
                inPos += inBefore - zs.avail_in;
                outPos += outBefore - zs.avail_out;
                if (rc == Z_STREAM_END)
                    break;
                if (rc == Z_OK)
                    continue;
                if (rc == Z_BUF_ERROR && zs.avail_out == 0)
                    continue; // output full: grow and go on
                break;        // damaged, truncated (no input left), or needs a dictionary
            }
            const QString detail = rc == Z_STREAM_END ? QString() : zlibDetail(rc, zs);
            inflateEnd(&zs);
            if (headOnly && outPos >= limit) {
                out.resize(qsizetype(limit));
                return out;
            }
            if (outPos > limit)
                throw ZKError(msg::unpackedTooLarge(limit));
            if (rc != Z_STREAM_END)
                throw ZKError(msg::damagedCompressed(detail));
            if (inPos != data.size())
                throw ZKError(msg::damagedCompressed(QStringLiteral("data after the end of the stream")));
            out.resize(qsizetype(outPos));
            return out;
        });
}

} // namespace

QByteArray DecompressBytes(const QByteArray& data, qint64 maxBytes)
{
    return inflateText(data, maxBytes, false);
}

QByteArray DecompressHead(const QByteArray& data, qint64 bytes)
{
    return inflateText(data, bytes, true);
}

QString Decompress(const QByteArray& data, qint64 maxBytes)
{
    return QString::fromUtf8(DecompressBytes(data, maxBytes));
}

} // namespace tb
