#pragma once

#include <QByteArray>
#include <QString>

namespace tb {

// Compressed text columns hold a zlib stream (RFC 1950: header, Deflate data, Adler-32 trailer)
// of the text's UTF-8 bytes.

// Largest text a decompression produces by default (1 GiB); more is taken for a damaged or
// hostile stream, not a file list.
inline constexpr qint64 maxUnpackedBytes = qint64(1) << 30;

// Compresses at `level` 0 to 9 (6 unless an archive task set another). An empty text gives a
// valid stream. Throws ZKError for a level out of range.
QByteArray Compress(const QString& text, int level = 6);
QByteArray CompressBytes(const QByteArray& data, int level = 6);

// The inverse. An empty input (an empty column) gives an empty text. A damaged or truncated
// stream, bytes after its end, or more than `maxBytes` of output throw ZKError with the context
// "Decompress: Input length=" + the input's size.
QString Decompress(const QByteArray& data, qint64 maxBytes = maxUnpackedBytes);
QByteArray DecompressBytes(const QByteArray& data, qint64 maxBytes = maxUnpackedBytes);
// The first `bytes` bytes of the text (all of a shorter one) without unpacking the rest: for the
// head lines of a large list. A damaged stream before that point throws as above.
QByteArray DecompressHead(const QByteArray& data, qint64 bytes);

} // namespace tb
