/*
 * Converts between Unix seconds and DOS date-time fields, turns entry names to and from their
 * stored bytes, matches names against shell patterns and continues CRC-32 sums through zlib. Both
 * time conversions go through the local time zone, and only even seconds survive a round trip,
 * because DOS time stores seconds halved.
 */
#include "storage/zip/ZipFormat.h"

#include <QStringDecoder>

#include <ctime>
#include <zlib.h>

namespace tb::zipfmt {

DosTime toDosTime(qint64 unixSeconds)
{
    const time_t t = time_t(unixSeconds);
    struct tm tm {};
    // A failed localtime_r or a tm_year below 80 (tm_year counts from 1900) gives the earliest DOS
    // date: year field 0, month 1, day 1.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80)
        return {0, quint16(1 << 5 | 1)}; // 1980-01-01 00:00:00
    // A tm_year above 207 is past 2107, so the fields clamp to hour 23, minute 59, second 58 (29
    // halves), year 127, month 12, day 31.
    if (tm.tm_year > 207)
        return {quint16(23 << 11 | 59 << 5 | 29), quint16(127 << 9 | 12 << 5 | 31)};
    DosTime d;
    // Seconds are stored halved, so 13:45:07 packs as 13<<11 | 45<<5 | 3 and reads back as
    // 13:45:06.
    d.time = quint16(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    d.date = quint16((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return d;
}

qint64 fromDosTime(quint16 time, quint16 date)
{
    struct tm tm {};
    // The DOS year counts from 1980, hence +80; its 7 bits cannot leave range, so only the other
    // fields are clamped.
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = qBound(1, (date >> 5) & 0x0F, 12) - 1;
    tm.tm_mday = qBound(1, date & 0x1F, 31);
    tm.tm_hour = qMin((time >> 11) & 0x1F, 23);
    tm.tm_min = qMin((time >> 5) & 0x3F, 59);
    tm.tm_sec = qMin((time & 0x1F) * 2, 59);
    // -1 lets mktime decide whether daylight saving applied at that local time.
    tm.tm_isdst = -1;
    return qint64(mktime(&tm));
}

QByteArray encodeName(const QString& name, bool* needsUtf8Flag)
{
    // The bytes are always UTF-8; the scan only decides whether the flag is needed.
    QByteArray raw = name.toUtf8();
    bool ascii = true;
    for (char c : raw)
        ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
    if (needsUtf8Flag)
        *needsUtf8Flag = !ascii;
    return raw;
}

namespace {
// Upper half of code page 437, the names' character set when the UTF-8 flag is off.
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
} // namespace

QString decodeName(const QByteArray& raw, bool utf8Flag)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(raw);
    // A flagged name is returned even when invalid bytes were replaced; an unflagged one falls
    // back to code page 437 only when decoding failed.
    if (utf8Flag || !utf8.hasError())
        return text;
    text.clear();
    text.reserve(raw.size());
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b < 0x80 ? QChar(char16_t(b)) : QChar(kCp437[b - 0x80]));
    }
    return text;
}

bool wildcardMatch(QStringView pattern, QStringView text, Qt::CaseSensitivity cs)
{
    // Greedy matching with one backtrack point: linear for patterns with a single "*" and never
    // worse than quadratic.
    qsizetype p = 0, t = 0, star = -1, mark = 0;
    const auto same = [cs](QChar a, QChar b) {
        return cs == Qt::CaseSensitive ? a == b : a.toCaseFolded() == b.toCaseFolded();
    };
    // star remembers the last "*" and mark where it was tried; on a mismatch the star takes one
    // more character. For "a*c" against "abbc", 'c' fails at positions 1 and 2, mark moves to 3,
    // then 'c' matches.
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && (pattern[p] == u'?' || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "ab*" matches "ab".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

quint32 crc32(quint32 crc, const void* data, size_t size)
{
    // crc32_z takes a size_t length, so large buffers need no splitting.
    return quint32(::crc32_z(crc, static_cast<const Bytef*>(data), size));
}

} // namespace tb::zipfmt
