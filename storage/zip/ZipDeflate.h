#pragma once

// Deflate for archive entries on libdeflate. An entry is compressed whole, or as a run of pieces
// compressed independently on several threads whose outputs, written one after another, form one
// valid raw Deflate stream: every piece but the last ends on a byte boundary with an empty stored
// block and no final block, the last one ends the stream. A piece references no data before its
// start, which costs a few hundred bytes per piece of a few MiB.

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

struct libdeflate_compressor;
struct z_stream_s;

namespace tb::zipdeflate {

// Where the last block of a complete raw Deflate stream starts (the bit holding its final flag)
// and the bit just after its end-of-block code; bits count from the first byte's lowest bit.
struct FinalBlock {
    quint64 headerBit = 0;
    quint64 endBit = 0;
};

// Walks the blocks of a complete raw Deflate stream (decoding the symbols, writing nothing).
// False when `data` is not such a stream or is cut short; never reads outside `data`.
bool findFinalBlock(const uint8_t* data, size_t size, FinalBlock& found);

// One per thread: libdeflate at the archive's level, with a quick probe for incompressible data.
class Compressor {
public:
    explicit Compressor(int level); // 1..9; throws std::bad_alloc when libdeflate cannot start
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // The most bytes compress() can write for `size` input bytes.
    static size_t bound(size_t size);

    // Bytes a probe looks at.
    static constexpr size_t kProbeSize = 128 * 1024;
    // True when the first kProbeSize bytes (or all `size` when fewer) do not shrink by at least 1%
    // at the fastest level.
    bool incompressible(const uint8_t* data, size_t size);

    // Compresses `in` into `out` (at least bound(size) bytes) and returns the bytes written.
    // `last` ends the stream; otherwise the output ends on a byte boundary with the stream open.
    // `store` writes stored blocks (for data found incompressible).
    size_t compress(const uint8_t* in, size_t size, bool last, bool store, uint8_t* out);

private:
    void release();
    size_t zlibPiece(const uint8_t* in, size_t size, uint8_t* out);

    int m_level;
    libdeflate_compressor* m_main = nullptr;
    libdeflate_compressor* m_probe = nullptr;
    libdeflate_compressor* m_store = nullptr;
    z_stream_s* m_zlib = nullptr; // only when a piece's end cannot be found (never expected)
    uint8_t* m_probeOut = nullptr;
};

} // namespace tb::zipdeflate
