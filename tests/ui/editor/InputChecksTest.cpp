// The shared input checks of the task editor, as tables of named cases.
#include "ui/editor/InputChecks.h"

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

// expected is 1 for valid, 0 for empty or blank input, and -1 for invalid.
struct TextCase {
    const char* name;
    const char16_t* text;
    int expected;
};

TEST(InputChecks, Email)
{
    // Blanks around the address are trimmed before the check, so "   " counts as empty (0) and not
    // as invalid. Dots may not start, end or touch the @ sign, and only ASCII is accepted.
    const TextCase cases[] = {
        {"plain", u"user@example.com", 1},
        {"blanks around are trimmed", u"  a.b+c-d_e@mail.example.org ", 1},
        {"empty", u"", 0},
        {"blanks only", u"   ", 0},
        {"no at sign", u"user.example.com", -1},
        {"two at signs", u"a@b@example.com", -1},
        {"no dot", u"user@localhost", -1},
        {"double dot", u"user@example..com", -1},
        {"dot before at", u"user.@example.com", -1},
        {"dot after at", u"user@.example.com", -1},
        {"leading dot", u".user@example.com", -1},
        {"trailing dot", u"user@example.com.", -1},
        {"leading at", u"@example.com", -1},
        {"trailing at", u"user.name@", -1},
        {"blank inside", u"us er@example.com", -1},
        {"non-ASCII letter", u"пользователь@example.com", -1},
        {"comma", u"a@example.com,", -1},
        {"semicolon", u"a@b.c;d@e.f", -1},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(isValidEmail(QString::fromUtf16(c.text)), c.expected) << c.name;
}

TEST(InputChecks, ServerName)
{
    // A host name or IPv4 address passes. A port, any colon (so IPv6 too), doubled or edge dots,
    // blanks and '#' are refused.
    const TextCase cases[] = {
        {"name", u"smtp.example.com", 1},
        {"address", u"192.168.0.1", 1},
        {"single label with - and _", u"mail-host_2", 1},
        {"empty", u" ", 0},
        {"double dot", u"smtp..example.com", -1},
        {"leading dot", u".example.com", -1},
        {"trailing dot", u"example.com.", -1},
        {"port inside", u"smtp.example.com:25", -1},
        {"blank inside", u"smtp example", -1},
        {"IPv6 colon", u"::1", -1},
        {"record separator", u"host#1", -1},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(isValidServerName(QString::fromUtf16(c.text)), c.expected) << c.name;
}

TEST(InputChecks, PathsAndVolumeNames)
{
    struct PathCase {
        const char* name;
        const char16_t* text;
        bool ftp;
        int expected;
    };
    // The last field is the FTP flag. Quote, star, question mark, angle brackets and pipe are
    // refused. Backslash and colon are accepted in local paths.
    const PathCase paths[] = {
        {"local path with slashes", u"/home/user/Backups", false, 1},
        {"backslash is a file-name character here", u"/home/user/a\\b", false, 1},
        {"colon", u"/mnt/d:/x", false, 1},
        {"FTP path", u"/pub/backups", true, 1},
        {"empty", u"", false, 0},
        {"quote", u"/home/\"x\"", false, -1},
        {"star", u"/home/*", true, -1},
        {"question mark", u"/home/a?", false, -1},
        {"angle brackets", u"/home/<a>", false, -1},
        {"pipe", u"/home/a|b", true, -1},
    };
    for (const PathCase& c : paths)
        EXPECT_EQ(isValidPath(QString::fromUtf16(c.text), c.ftp), c.expected) << c.name;

    // Volume names refuse slashes, colon, semicolon and quotes. Blanks alone give 0, the same as
    // empty.
    const TextCase volumes[] = {
        {"label", u"BACKUP 1", 1},
        {"empty", u"  ", 0},
        {"slash", u"a/b", -1},
        {"backslash", u"a\\b", -1},
        {"colon", u"C:", -1},
        {"semicolon", u"a;b", -1},
        {"quote", u"\"a\"", -1},
    };
    for (const TextCase& c : volumes)
        EXPECT_EQ(isValidVolumeName(QString::fromUtf16(c.text)), c.expected) << c.name;
}

TEST(InputChecks, FileNameCharactersAndRecordSeparators)
{
    // The loop walks the literal's characters, tab included. The literal's terminating NUL is not
    // part of the QString.
    for (QChar c : QStringLiteral("\"*/:<>?\\|\t"))
        EXPECT_FALSE(isValidFileNameChar(c)) << int(c.unicode());
    // Blank, brackets, '#', ';' and a Cyrillic letter all count as file-name characters.
    for (QChar c : QStringLiteral("aZ09 .,-_[]()#;ё"))
        EXPECT_TRUE(isValidFileNameChar(c)) << int(c.unicode());
    // The scan goes left to right: "mp?" comes before "a*", so '?' is reported. With no bad
    // character a null QChar is returned.
    EXPECT_EQ(firstInvalidFileNameChar(QStringLiteral("avi,mp?,a*")), u'?');
    EXPECT_TRUE(firstInvalidFileNameChar(QStringLiteral("avi,mpg")).isNull());

    // '#' and ';' count as record separators; '@' and '=' do not.
    EXPECT_TRUE(hasRecordSeparator(QStringLiteral("log#in")));
    EXPECT_TRUE(hasRecordSeparator(QStringLiteral("pass;word")));
    EXPECT_FALSE(hasRecordSeparator(QStringLiteral("user@domain=x")));
}

TEST(InputChecks, Port)
{
    // Valid ports run from 1 to 65535 after trimming blanks. Signs, letters, fractions and empty
    // text are refused, and the out value is checked only for valid input.
    const struct {
        const char* name;
        const char* text;
        bool valid;
        int port;
    } cases[] = {
        {"smallest", "1", true, 1},       {"largest", "65535", true, 65535}, {"blanks", " 587 ", true, 587},
        {"zero", "0", false, 0},          {"too large", "70000", false, 0},  {"negative", "-25", false, 0},
        {"letters", "25a", false, 0},     {"empty", "", false, 0},           {"fraction", "25.5", false, 0},
    };
    for (const auto& c : cases) {
        int port = 0;
        EXPECT_EQ(isValidPort(QString::fromLatin1(c.text), &port), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
}

} // namespace
} // namespace tb::ui
