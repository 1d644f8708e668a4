#pragma once

// Record layouts and field codes of the ZIP container shared by the writer and the reader.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

namespace tb::zipfmt {

constexpr quint32 kLocalSig = 0x04034b50;
constexpr quint32 kCentralSig = 0x02014b50;
constexpr quint32 kEndSig = 0x06054b50;
constexpr quint32 kEnd64Sig = 0x06064b50;
constexpr quint32 kLocator64Sig = 0x07064b50;
constexpr quint32 kDescriptorSig = 0x08074b50;
constexpr quint32 kSpanSig = 0x08074b50;     // first bytes of a split archive's first segment
constexpr quint32 kTempSpanSig = 0x30304b50; // "PK00": a split archive that ended up in one piece

constexpr int kLocalSize = 30;
constexpr int kCentralSize = 46;
constexpr int kEndSize = 22;
constexpr int kEnd64Size = 56;
constexpr int kLocator64Size = 20;

constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
constexpr quint16 kAesMethod = 99;

constexpr quint16 kFlagEncrypted = 0x0001;
constexpr quint16 kFlagDescriptor = 0x0008;
constexpr quint16 kFlagStrong = 0x0040;
constexpr quint16 kFlagUtf8 = 0x0800;
constexpr quint16 kFlagMaskedDirectory = 0x2000;

constexpr quint16 kExtraZip64 = 0x0001;
constexpr quint16 kExtraTime = 0x5455;
constexpr quint16 kExtraUnicodePath = 0x7075;
constexpr quint16 kExtraAes = 0x9901;

// "Version made by" host systems.
constexpr int kHostFat = 0;
constexpr int kHostHpfs = 6;
constexpr int kHostUnix = 3;
constexpr int kHostNtfs = 10;
constexpr int kHostVfat = 14;

constexpr quint16 kMadeBy = (kHostUnix << 8) | 63;
constexpr quint16 kNeedStored = 10;
constexpr quint16 kNeedDeflate = 20;
constexpr quint16 kNeedZip64 = 45;
constexpr quint16 kNeedAes = 51;

constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr quint16 kMax16 = 0xFFFFu;

// Little-endian field writer appending to a byte array.
class Out {
public:
    explicit Out(QByteArray& target) : m_b(target) {}
    void u8(quint8 v) { m_b.append(char(v)); }
    void u16(quint16 v)
    {
        u8(quint8(v));
        u8(quint8(v >> 8));
    }
    void u32(quint32 v)
    {
        u16(quint16(v));
        u16(quint16(v >> 16));
    }
    void u64(quint64 v)
    {
        u32(quint32(v));
        u32(quint32(v >> 32));
    }
    void bytes(const QByteArray& v) { m_b.append(v); }

private:
    QByteArray& m_b;
};

// Little-endian field reader over a bounded buffer. Reading past the end yields zeros and clears
// ok(), so callers check once after a group of fields.
class In {
public:
    In(const void* data, size_t size) : m_p(static_cast<const unsigned char*>(data)), m_n(size) {}
    bool ok() const { return m_ok; }
    size_t pos() const { return m_pos; }
    size_t left() const { return m_n - m_pos; }
    quint8 u8() { return quint8(take(1)); }
    quint16 u16() { return quint16(take(2)); }
    quint32 u32() { return quint32(take(4)); }
    quint64 u64() { return take(8); }
    const unsigned char* ptr() const { return m_p + m_pos; }
    void skip(size_t n)
    {
        if (n > left()) {
            m_ok = false;
            m_pos = m_n;
        } else {
            m_pos += n;
        }
    }

private:
    quint64 take(size_t n)
    {
        if (n > left()) {
            m_ok = false;
            m_pos = m_n;
            return 0;
        }
        quint64 v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= quint64(m_p[m_pos + i]) << (8 * i);
        m_pos += n;
        return v;
    }

    const unsigned char* m_p;
    size_t m_n;
    size_t m_pos = 0;
    bool m_ok = true;
};

inline void put16(unsigned char* p, quint16 v)
{
    p[0] = quint8(v);
    p[1] = quint8(v >> 8);
}
inline void put32(unsigned char* p, quint32 v)
{
    put16(p, quint16(v));
    put16(p + 2, quint16(v >> 16));
}
inline void put64(unsigned char* p, quint64 v)
{
    put32(p, quint32(v));
    put32(p + 4, quint32(v >> 32));
}

// MS-DOS date and time in local time; moments before 1980 become 1 January 1980, after 2107 the
// last moment of 2107.
struct DosTime {
    quint16 time = 0;
    quint16 date = 0;
};
DosTime toDosTime(qint64 unixSeconds);
// Seconds since the epoch of a DOS date and time read as local time; invalid fields are clamped.
qint64 fromDosTime(quint16 time, quint16 date);

// Stored name bytes: UTF-8, with the flag bit when any byte is outside ASCII.
QByteArray encodeName(const QString& name, bool* needsUtf8Flag);
// Name as text: UTF-8 when flagged or when the bytes are valid UTF-8, else code page 437.
QString decodeName(const QByteArray& raw, bool utf8Flag);

// Shell-style match of a whole text: "*" any run of characters (including "/"), "?" one character.
bool wildcardMatch(QStringView pattern, QStringView text, Qt::CaseSensitivity cs);

// CRC-32 (the ZIP and zlib polynomial) continued from `crc`.
quint32 crc32(quint32 crc, const void* data, size_t size);

} // namespace tb::zipfmt
