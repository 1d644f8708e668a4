// Listing answers kept from fuzzing the readers (real-looking seeds, and every answer that once
// broke a reader), replayed through the fuzz bodies: each must read with all their properties.
#include "storage/ftp/fuzz/ListingFuzzTargets.h"
#include "tests/support/KeptInputs.h"

namespace tb {
namespace {

TEST(FtpListingFuzzRegressions, KeptAnswersReadCleanly)
{
    const QString root = test::sourceDir() + QStringLiteral("/tests/ftp/fuzz-regressions");
    EXPECT_GT(test::replayKeptInputs(root, fuzz::listingTargets), 0) << "no kept answers under " << root.toStdString();
}

} // namespace
} // namespace tb
