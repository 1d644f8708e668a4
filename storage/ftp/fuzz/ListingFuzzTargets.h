#pragma once

// Fuzz bodies of the FTP listing readers: each reads one server answer and aborts when a property
// of the result does not hold. The libFuzzer entries (TB_FUZZ) and the FTP tests' replay of the
// kept inputs both call them.
#include "codec/fuzz/FuzzTargets.h"

namespace tb::fuzz {

// LIST answers (Unix style, also what SFTP listings give).
void unixListing(const uint8_t* data, size_t size);
// MLSD answers.
void mlsdListing(const uint8_t* data, size_t size);

inline constexpr Target listingTargets[] = {
    {"unixListing", unixListing},
    {"mlsdListing", mlsdListing},
};

} // namespace tb::fuzz
