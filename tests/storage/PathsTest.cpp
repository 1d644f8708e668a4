// Path helpers: trailing separators.
#include "storage/Paths.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(Separators, AddAndRemove)
{
    struct Case {
        const char* path;
        const char* added;
        const char* removed;
    };
    const Case cases[] = {
        {"", "", ""},
        {"/", "/", "/"},
        {"/data", "/data/", "/data"},
        {"/data/", "/data/", "/data"},
        {"/data//", "/data//", "/data/"}, // one separator at a time
        {"//server/share", "//server/share/", "//server/share"},
        {"//server/share/", "//server/share/", "//server/share"},
        {"backup", "backup/", "backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        // Local and FTP folders follow the same rules here.
        EXPECT_EQ(addTrailingSeparator(path), QString::fromUtf8(c.added));
        EXPECT_EQ(addTrailingSlash(path), QString::fromUtf8(c.added));
        EXPECT_EQ(removeTrailingSeparator(path), QString::fromUtf8(c.removed));
        EXPECT_EQ(removeTrailingSlash(path), QString::fromUtf8(c.removed));
    }
}

} // namespace
} // namespace tb
