// libFuzzer entry of one target; TB_FUZZ_TARGET names its body in FuzzTargets.h.
#include "codec/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tb::fuzz::TB_FUZZ_TARGET(data, size);
    return 0;
}
