// Key-value records, line splitting, scrambling and the masking of passwords in contexts.
#include "codec/KeyValue.h"
#include "codec/Scramble.h"
#include "tests/codec/CodecTestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::failureContext;

// Checks the key-value helpers. getVal finds a field in a '#'- or ';'-separated record by name
// regardless of letter case, and getValLine takes the rest of a line. FastParseString splits on a
// separator, the scramble functions encode passwords reversibly, and maskPasswords replaces
// password values with "***". The failure contexts checked here leave password text out.
TEST(GetVal, FieldForm)
{
    struct Case {
        const char* record;
        const char* name;
        const char* value;
    };
    // A match on "key=" inside a longer name counts, so "xkey=5" wins over a later "key=7", while
    // "keyX=" has no "key=" in it. A value runs to the next separator, so "a=x=y#b" gives "x=y".
    const Case cases[] = {
        {"a=1#b=2", "B", "2"},
        {"a=1#b=2", "c", ""},
        {"a=1;b=2", "b", "2"},          // older records used ";"
        {"keyX=1#key=2", "key", "2"},
        {"xkey=5#key=7", "key", "5"},   // the first "key=" wins, even inside a longer name
        {"a=1#a=2", "a", "1"},
        {"FTPpassword=AbCd#x=1", "ftppassword", "AbCd"}, // the value keeps its letter case
        {"a=", "a", ""},
        {"a=x=y#b", "a", "x=y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(getVal(QString::fromUtf8(c.record), QString::fromUtf8(c.name)), QString::fromUtf8(c.value));
    }
}

TEST(GetVal, LineFormKeepsEveryCharacter)
{
    // Unlike getVal, getValLine keeps '#' and ';' and everything up to the end of the line.
    EXPECT_EQ(getValLine(QStringLiteral("accessParam=FTPAddress=h#FTPport=21;x"), QStringLiteral("ACCESSPARAM")),
              QStringLiteral("FTPAddress=h#FTPport=21;x"));
    EXPECT_EQ(getValLine(QStringLiteral("fullpath=/a"), QStringLiteral("masks")), QString());
}

TEST(FastParseString, PiecesAndSeparatorRule)
{
    EXPECT_EQ(FastParseString(QString(), QStringLiteral(";")), QStringList());
    // An empty text gives no pieces. Adjacent separators give an empty piece, and a trailing
    // separator gives a trailing empty piece.
    EXPECT_EQ(FastParseString(QStringLiteral("a, b;;c;"), QStringLiteral(";")),
              (QStringList{QStringLiteral("a, b"), QString(), QStringLiteral("c"), QString()}));
    EXPECT_EQ(failureContext([] { FastParseString(QStringLiteral("a,b"), QStringLiteral(",")); }),
              QStringLiteral("FastParseString: st=a,b, separ=,"));
}

TEST(Scramble, KnownFormsAndRoundTrips)
{
    // ParaReverse swaps each pair of characters and leaves an odd last one: "ab" becomes "ba",
    // "cd" becomes "dc", and "e" stays. Dcd64 skips CR and LF in its input.
    EXPECT_EQ(ParaReverse(QStringLiteral("abcde")), QStringLiteral("badce"));
    EXPECT_EQ(Enc64(QStringLiteral("Man")), QStringLiteral("TWFu"));
    EXPECT_EQ(Dcd64(QStringLiteral("TW\r\nE=")), QStringLiteral("Ma"));
    EXPECT_EQ(scramblePassword(QString()), QString());
    EXPECT_EQ(unscramblePassword(QString()), QString());
    for (const QString& p : {QStringLiteral("a"), QStringLiteral("Secret#;|="), QStringLiteral("пароль ✓")}) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_EQ(unscramblePassword(scramblePassword(p)), p);
    }
}

TEST(Scramble, FailureContextGivesOnlyTheLength)
{
    // A bad character makes decoding fail with only the input length. unscramblePassword reports
    // the same "64Dcd" context, so the rejected text never appears.
    EXPECT_EQ(failureContext([] { Dcd64(QStringLiteral("ab*d")); }), QStringLiteral("64Dcd: Input length=4"));
    EXPECT_EQ(failureContext([] { unscramblePassword(QStringLiteral("s3cr*t")); }),
              QStringLiteral("64Dcd: Input length=6"));
}

TEST(MaskPasswords, HidesEveryPasswordField)
{
    struct Case {
        const char* text;
        const char* masked;
    };
    // Values are masked for password, FTPpassword, ZIPpassword, SMTPpwd and ProxyPwd in any letter
    // case, across '#', '|', ';' and line breaks. An empty value stays empty, and "passwords" is
    // not a password field.
    const Case cases[] = {
        {"login=u#password=c2VjcmV0", "login=u#password=***"},
        {"FTPAddress=h#FTPpassword=QUJD#Timeout=5", "FTPAddress=h#FTPpassword=***#Timeout=5"},
        {"login=u|PASSWORD=x|y=1", "login=u|PASSWORD=***|y=1"},
        {"ZIPpassword=abc;SMTPpwd=def;ProxyPwd=ghi", "ZIPpassword=***;SMTPpwd=***;ProxyPwd=***"},
        {"accessParam=login=a#password=b\r\nfullpath=/x", "accessParam=login=a#password=***\r\nfullpath=/x"},
        {"password=#x=1", "password=#x=1"},
        {"passwords=abc", "passwords=abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(maskPasswords(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked));
    }
}

} // namespace
} // namespace tb
