/*
 * Checks FileMaskList against a table of mask lists and file names. The rows cover
 * semicolon-separated masks with spaces around them, and matching that ignores case, including
 * Cyrillic letters. They also cover the ? and * wildcards, bracket sets and negated ranges, an
 * unclosed bracket matched as literal text, "*.*" matching a name with no dot, and an empty list
 * matching nothing. Each row builds a fresh list from UTF-8 text and tests one name against it.
 */
#include "engine/scan/FileMask.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(FileMask, Table)
{
    struct Case {
        const char* masks;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "README", true},
        {"*.doc;*.xls", "Report.DOC", true},
        {"*.doc;*.xls", "sheet.xls", true},
        {"*.doc;*.xls", "notes.txt", false},
        {"*.doc", "a.docx", false},
        {"report*", "REPORT-2012.pdf", true},
        {"report*", "my report", false},
        {"a?c.txt", "abc.txt", true},
        {"a?c.txt", "ac.txt", false},
        {"*a*b*c", "xxaxxbxxc", true},
        {"*a*b*c", "xxaxxcxxb", false},
        {"[abc]*.log", "b1.log", true},
        {"[abc]*.log", "d1.log", false},
        {"[a-c]x", "Bx", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[unclosed", "[unclosed", true},
        {"файл*.txt", "ФАЙЛ1.TXT", true},
        {" *.doc ; *.pdf ", "x.pdf", true},
        {"exact.txt", "EXACT.TXT", true},
        {"exact.txt", "exact.txt.bak", false},
        {"", "anything", false},
    };
    for (const Case& c : cases) {
        // The trace carries both the mask text and the name, so a failing row can be found in the
        // output.
        SCOPED_TRACE(std::string(c.masks) + " / " + c.name);
        EXPECT_EQ(FileMaskList(QString::fromUtf8(c.masks)).matches(QString::fromUtf8(c.name)), c.match);
    }
}

} // namespace
} // namespace tb
