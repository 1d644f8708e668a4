#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The bodies of the fuzz targets: each feeds one input to a decoder (and, where it reads, back
// through its encoder) and aborts on anything but a clean result or a ZKError. The libFuzzer
// entries (built with TB_FUZZ) and the regression test over kept inputs both call them.
namespace tb::fuzz {

using Body = void (*)(const uint8_t* data, size_t size);

// The input as UTF-8 text (bad sequences become U+FFFD, as every reader of the program sees them).
inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A property of the reader does not hold: libFuzzer keeps the input.
[[noreturn]] inline void broken(const char* what)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what)
{
    if (!ok)
        broken(what);
}

void keyValue(const uint8_t* data, size_t size);
void sourceData(const uint8_t* data, size_t size);
void storagePaths(const uint8_t* data, size_t size);
void fileLists(const uint8_t* data, size_t size);
void compressed(const uint8_t* data, size_t size);
void timeTable(const uint8_t* data, size_t size);
void upgradeTexts(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    Body body;
};
inline constexpr Target targets[] = {
    {"keyValue", keyValue},         {"sourceData", sourceData}, {"storagePaths", storagePaths},
    {"fileLists", fileLists},       {"compressed", compressed}, {"timeTable", timeTable},
    {"upgradeTexts", upgradeTexts},
};

} // namespace tb::fuzz
