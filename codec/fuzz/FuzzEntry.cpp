// libFuzzer entry of one target: TB_FUZZ_TARGET names its body in tb::fuzz (those of
// FuzzTargets.h, or the bodies of a layer above, such as the FTP listing readers').
#include <cstddef>
#include <cstdint>

namespace tb::fuzz {
void TB_FUZZ_TARGET(const uint8_t* data, size_t size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tb::fuzz::TB_FUZZ_TARGET(data, size);
    return 0;
}
