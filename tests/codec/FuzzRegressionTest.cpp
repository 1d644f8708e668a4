// Inputs kept from fuzzing (seeds and every input that once broke a decoder), replayed through the
// fuzz bodies: each must end cleanly or with the decoder's ZKError.
#include "codec/fuzz/FuzzTargets.h"
#include "tests/support/KeptInputs.h"

namespace tb {
namespace {

TEST(FuzzRegressions, KeptInputsRunCleanly)
{
    const QString root = test::sourceDir() + QStringLiteral("/tests/codec/fuzz-regressions");
    EXPECT_GT(test::replayKeptInputs(root, fuzz::targets), 0) << "no kept inputs under " << root.toStdString();
}

} // namespace
} // namespace tb
