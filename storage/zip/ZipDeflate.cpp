#include "storage/zip/ZipDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace tb::zipdeflate {

namespace {

constexpr int kMaxBits = 15;

class HuffmanTable;

// Reads the stream's bits from the lowest bit of each byte up, through a 64-bit buffer; bits past
// the end read as zero and are caught by overrun().
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_start(data), m_next(data), m_end(data + size) {}

    // At least 56 bits in the buffer: enough for a length and a distance with their extra bits.
    void refill()
    {
        if (refillFast(m_next, m_buffer, m_count))
            return;
        while (m_count <= 56) {
            if (m_next < m_end)
                m_buffer |= quint64(*m_next++) << m_count;
            else
                ++m_beyond;
            m_count += 8;
        }
    }
    // refill() for the symbol loop: false once the stream has run far past its end.
    bool refillWithin()
    {
        refill();
        return m_beyond <= 16;
    }
    bool skipSymbols(const HuffmanTable& literals, const HuffmanTable& distances);
    // The refill while 8 bytes are left, on the given state; false when fewer are.
    bool refillFast(const uint8_t*& next, quint64& buffer, int& count) const
    {
        if (m_end - next < 8)
            return false;
        quint64 word;
        std::memcpy(&word, next, 8);
        buffer |= word << count;
        next += (63 - count) >> 3;
        count |= 56;
        return true;
    }
    quint32 peek(int count) const { return quint32(m_buffer & ((quint64(1) << count) - 1)); }
    void skip(int count)
    {
        m_buffer >>= count;
        m_count -= count;
    }
    quint32 take(int count)
    {
        refill();
        const quint32 v = peek(count);
        skip(count);
        return v;
    }
    void alignToByte() { skip(m_count & 7); }
    void skipBytes(quint64 count)
    {
        // Whole bytes still in the buffer first, then the rest straight from the data (the
        // position is on a byte boundary).
        while (count > 0 && m_count >= 8) {
            skip(8);
            --count;
        }
        if (count == 0)
            return;
        m_buffer = 0; // it may hold bits of the bytes skipped now
        const quint64 left = quint64(m_end - m_next);
        if (count > left) {
            m_beyond += count - left;
            count = left;
        }
        m_next += count;
    }
    // The stream has asked for more bits than it holds.
    bool overrun() const { return position() > quint64(m_end - m_start) * 8; }
    quint64 position() const { return (quint64(m_next - m_start) + m_beyond) * 8 - quint64(m_count); }

private:
    const uint8_t* m_start;
    const uint8_t* m_next;
    const uint8_t* m_end;
    quint64 m_buffer = 0;
    int m_count = 0;       // bits in m_buffer
    quint64 m_beyond = 0;  // zero bytes fed in past the end
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum class Extra { None, Length, Distance };

// A canonical Huffman code as lookup tables: a first table indexed by the next kFirstBits stream
// bits, and for codes longer than that a second table per first-table entry, indexed by the bits
// that follow. Each entry holds symbol << 5 | the bits to skip (the code's length, plus the extra
// bits that follow a length or distance symbol); a link to a second table holds kLink << 5 | its
// index bits, and its offset << 16. Bit patterns no code starts with hold kInvalid. The first
// table stays small enough for the processor's fastest cache.
class HuffmanTable {
public:
    static constexpr int kInvalid = 511;
    static constexpr int kLink = 510;
    static constexpr int kFirstBits = 10;

    bool build(const uint8_t* lengths, int count, Extra extra)
    {
        int perLength[kMaxBits + 1] = {};
        for (int i = 0; i < count; ++i)
            ++perLength[lengths[i]];
        perLength[0] = 0;
        int left = 1;
        int longest = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - perLength[len];
            if (left < 0)
                return false; // over-subscribed
            if (perLength[len])
                longest = len;
        }
        m_firstBits = qMin(longest, kFirstBits);
        m_mask = (quint64(1) << m_firstBits) - 1;
        int next[kMaxBits + 2] = {};
        for (int len = 1; len <= kMaxBits; ++len)
            next[len + 1] = (next[len] + perLength[len]) << 1;
        // Codes (bit-reversed, as they appear in the stream) and the second tables' sizes.
        quint32 codes[288] = {};
        int secondBits[1 << kFirstBits] = {};
        for (int symbol = 0; symbol < count; ++symbol) {
            const int len = lengths[symbol];
            if (len == 0)
                continue;
            const quint32 code = quint32(next[len]++);
            quint32 reversed = 0;
            for (int b = 0; b < len; ++b)
                reversed |= ((code >> b) & 1) << (len - 1 - b);
            codes[symbol] = reversed;
            if (len > m_firstBits) {
                int& bits = secondBits[reversed & m_mask];
                bits = qMax(bits, len - m_firstBits);
            }
        }
        m_table.assign(size_t(1) << m_firstBits, quint32(kInvalid << 5));
        for (size_t first = 0; first <= m_mask; ++first) {
            if (secondBits[first] == 0)
                continue;
            m_table[first] = quint32(m_table.size()) << 16 | quint32(kLink << 5 | secondBits[first]);
            m_table.resize(m_table.size() + (size_t(1) << secondBits[first]), quint32(kInvalid << 5));
        }
        for (int symbol = 0; symbol < count; ++symbol) {
            const int len = lengths[symbol];
            if (len == 0)
                continue;
            int value = symbol;
            int skip = len;
            if (extra == Extra::Length && symbol > 285)
                value = kInvalid;
            else if (extra == Extra::Length && symbol > 256)
                skip += kLengthExtra[symbol - 257];
            else if (extra == Extra::Distance && symbol >= 30)
                value = kInvalid;
            else if (extra == Extra::Distance)
                skip += kDistanceExtra[symbol];
            const quint32 entry = quint32(value << 5 | skip);
            const quint32 reversed = codes[symbol];
            if (len <= m_firstBits) {
                for (size_t i = reversed; i <= m_mask; i += size_t(1) << len)
                    m_table[i] = entry;
                continue;
            }
            const quint32 link = m_table[reversed & m_mask];
            const size_t offset = link >> 16;
            const size_t size = size_t(1) << (link & 31);
            for (size_t i = reversed >> m_firstBits; i < size; i += size_t(1) << (len - m_firstBits))
                m_table[offset + i] = entry;
        }
        return true;
    }

    // The entry for the next bits of `buffer` (which holds at least the longest code).
    quint32 lookup(quint64 buffer) const
    {
        const quint32 entry = m_table[size_t(buffer & m_mask)];
        if ((entry >> 5 & 511) != kLink)
            return entry & 0xFFFF;
        const quint64 second = (buffer >> m_firstBits) & ((quint64(1) << (entry & 31)) - 1);
        return m_table[(entry >> 16) + size_t(second)];
    }

    // The next symbol (consuming its extra bits too), or -1 when the bits start no code. The
    // reader must hold the bits.
    int decode(BitReader& in) const
    {
        const quint32 entry = lookup(in.peek(kMaxBits));
        if (entry >> 5 == kInvalid)
            return -1;
        in.skip(int(entry & 31));
        return int(entry >> 5);
    }

private:
    std::vector<quint32> m_table;
    quint64 m_mask = 0;
    int m_firstBits = 0;
};

bool readDynamicTables(BitReader& in, HuffmanTable& literals, HuffmanTable& distances)
{
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int literalCount = int(in.take(5)) + 257;
    const int distanceCount = int(in.take(5)) + 1;
    const int lengthCodes = int(in.take(4)) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < lengthCodes; ++i)
        codeLengths[order[i]] = uint8_t(in.take(3));
    HuffmanTable lengthCode;
    if (!lengthCode.build(codeLengths, 19, Extra::None))
        return false;
    uint8_t lengths[286 + 30] = {};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        if (in.overrun())
            return false;
        in.refill();
        const int symbol = lengthCode.decode(in);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + int(in.take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(in.take(3));
        } else {
            repeat = 11 + int(in.take(7));
        }
        if (i + repeat > total)
            return false;
        std::fill_n(lengths + i, repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0)
        return false; // no end-of-block code
    return literals.build(lengths, literalCount, Extra::Length) &&
           distances.build(lengths + literalCount, distanceCount, Extra::Distance);
}

// Skips the symbols of one Huffman-coded block up to and including its end-of-block code.
bool BitReader::skipSymbols(const HuffmanTable& literals, const HuffmanTable& distances)
{
    // The reader's state in locals, for the one loop where walking a piece spends its time.
    quint64 buffer = m_buffer;
    int count = m_count;
    const uint8_t* next = m_next;
    const auto save = [&] {
        m_buffer = buffer;
        m_count = count;
        m_next = next;
    };
    for (;;) {
        if (!refillFast(next, buffer, count)) {
            save();
            if (!refillWithin())
                return false;
            buffer = m_buffer;
            count = m_count;
            next = m_next;
        }
        // 56 bits hold three literal codes, or a literal code and a length code with its extra
        // bits, or a length and a distance with theirs.
        quint32 entry = literals.lookup(buffer);
        int symbol = entry >> 5;
        buffer >>= entry & 31;
        count -= entry & 31;
        if (symbol < 256) {
            entry = literals.lookup(buffer);
            symbol = entry >> 5;
            buffer >>= entry & 31;
            count -= entry & 31;
            if (symbol < 256)
                continue;
            if (symbol != 256) {
                save();
                refill();
                buffer = m_buffer;
                count = m_count;
                next = m_next;
            }
        }
        if (symbol == 256) {
            save();
            return true;
        }
        if (symbol > 285)
            return false;
        entry = distances.lookup(buffer);
        if (entry >> 5 == HuffmanTable::kInvalid)
            return false;
        buffer >>= entry & 31;
        count -= entry & 31;
    }
}

const HuffmanTable* fixedTables()
{
    static const HuffmanTable* const tables = [] {
        static HuffmanTable t[2];
        uint8_t lengths[288];
        std::fill_n(lengths, 144, uint8_t(8));
        std::fill_n(lengths + 144, 112, uint8_t(9));
        std::fill_n(lengths + 256, 24, uint8_t(7));
        std::fill_n(lengths + 280, 8, uint8_t(8));
        t[0].build(lengths, 288, Extra::Length);
        std::fill_n(lengths, 32, uint8_t(5));
        t[1].build(lengths, 32, Extra::Distance);
        return t;
    }();
    return tables;
}

} // namespace

bool findFinalBlock(const uint8_t* data, size_t size, FinalBlock& found)
{
    BitReader in(data, size);
    HuffmanTable literals;
    HuffmanTable distances;
    for (;;) {
        const quint64 header = in.position();
        const bool final = in.take(1) != 0;
        const quint32 type = in.take(2);
        if (type == 0) {
            in.alignToByte();
            const quint32 length = in.take(16);
            const quint32 check = in.take(16);
            if ((length ^ check) != 0xFFFF)
                return false;
            in.skipBytes(length);
        } else if (type == 1) {
            const HuffmanTable* fixed = fixedTables();
            if (!in.skipSymbols(fixed[0], fixed[1]))
                return false;
        } else if (type == 2) {
            if (!readDynamicTables(in, literals, distances) || !in.skipSymbols(literals, distances))
                return false;
        } else {
            return false;
        }
        if (in.overrun())
            return false;
        if (final) {
            found.headerBit = header;
            found.endBit = in.position();
            return true;
        }
    }
}

Compressor::Compressor(int level) : m_level(qBound(1, level, 9))
{
    m_main = libdeflate_alloc_compressor(m_level);
    m_probe = libdeflate_alloc_compressor(1);
    m_store = libdeflate_alloc_compressor(0);
    m_probeOut = new uint8_t[libdeflate_deflate_compress_bound(nullptr, kProbeSize)];
    if (!m_main || !m_probe || !m_store) {
        release();
        throw std::bad_alloc();
    }
}

Compressor::~Compressor()
{
    release();
}

void Compressor::release()
{
    libdeflate_free_compressor(m_main);
    libdeflate_free_compressor(m_probe);
    libdeflate_free_compressor(m_store);
    m_main = m_probe = m_store = nullptr;
    delete[] m_probeOut;
    m_probeOut = nullptr;
    if (m_zlib) {
        deflateEnd(m_zlib);
        delete m_zlib;
        m_zlib = nullptr;
    }
}

size_t Compressor::bound(size_t size)
{
    // The empty stored block that ends a piece, and the zlib stream that may stand in for it.
    return std::max(libdeflate_deflate_compress_bound(nullptr, size), size_t(compressBound(uLong(size)))) + 16;
}

bool Compressor::incompressible(const uint8_t* data, size_t size)
{
    size = std::min(size, kProbeSize);
    const size_t out =
        libdeflate_deflate_compress(m_probe, data, size, m_probeOut, libdeflate_deflate_compress_bound(nullptr, size));
    return out == 0 || quint64(out) * 100 >= quint64(size) * 99;
}

size_t Compressor::compress(const uint8_t* in, size_t size, bool last, bool store, uint8_t* out)
{
    const size_t written =
        libdeflate_deflate_compress(store ? m_store : m_main, in, size, out, libdeflate_deflate_compress_bound(nullptr, size));
    if (written == 0)
        throw std::bad_alloc(); // cannot happen with a buffer of the bound's size
    if (last)
        return written;
    // Turn the final block into an ordinary one and follow it with an empty stored block, which
    // brings the stream to a byte boundary where the next piece starts.
    FinalBlock block;
    if (!findFinalBlock(out, written, block) || (block.endBit + 7) / 8 != written)
        return zlibPiece(in, size, out);
    out[block.headerBit >> 3] &= uint8_t(~(1u << (block.headerBit & 7)));
    const size_t at = size_t(block.endBit >> 3);
    const unsigned keep = unsigned(block.endBit & 7);
    if (keep)
        out[at] &= uint8_t((1u << keep) - 1);
    const size_t end = size_t((block.endBit + 3 + 7) / 8); // the 3 header bits (not final, stored), padded
    for (size_t i = keep ? at + 1 : at; i < end; ++i)
        out[i] = 0;
    static constexpr uint8_t emptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out + end, emptyStored, sizeof emptyStored);
    return end + sizeof emptyStored;
}

// The same piece through zlib, ended by a sync flush.
size_t Compressor::zlibPiece(const uint8_t* in, size_t size, uint8_t* out)
{
    if (!m_zlib) {
        m_zlib = new z_stream{};
        if (deflateInit2(m_zlib, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            delete m_zlib;
            m_zlib = nullptr;
            throw std::bad_alloc();
        }
    }
    deflateReset(m_zlib);
    m_zlib->next_in = const_cast<Bytef*>(in);
    m_zlib->avail_in = uInt(size);
    m_zlib->next_out = out;
    m_zlib->avail_out = uInt(bound(size));
    if (deflate(m_zlib, Z_SYNC_FLUSH) != Z_OK || m_zlib->avail_in != 0)
        throw std::bad_alloc();
    return size_t(m_zlib->total_out);
}

} // namespace tb::zipdeflate
