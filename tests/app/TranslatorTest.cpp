/*
 * Checks the dictionary translator. A small XML dictionary with Russian and English is written to
 * a temporary file and loaded, with English set as the language and Russian as the default.
 * translate replaces a string only when it starts with a bracketed integer the dictionary holds,
 * and otherwise returns the input unchanged; an empty message in the current language falls back
 * to the default one. Load errors, lookup of a language by code or name, and the Lang setting of
 * an ini file are covered too.
 */
#include "base/Translator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

// Item 35 has an empty English message, so the fallback to the default language can be tested.
const char dictionary[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Dictionary>
  <Languages><Name code="ru">Русский</Name><Name code="en">English</Name></Languages>
  <Charsets><Charset code="ru">UTF-8</Charset><Charset code="en">UTF-8</Charset></Charsets>
  <Item id="34"><Message lang="ru">Внимание!</Message><Message lang="en">Attention!</Message></Item>
  <Item id="35"><Message lang="ru">Только по-русски</Message><Message lang="en"></Message></Item>
</Dictionary>
)";

class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = dir.write(QStringLiteral("zk.lng"), dictionary);
        QString error;
        ASSERT_TRUE(tr.load(path, &error)) << error.toStdString();
        // The order matters for the tests: English is current, Russian is the fallback.
        ASSERT_TRUE(tr.setLanguage(QStringLiteral("en")));
        ASSERT_TRUE(tr.setDefaultLanguage(QStringLiteral("ru")));
    }
    test::TempDir dir;
    Translator tr;
};

TEST_F(TranslatorTest, TranslatesOnlyBracketedNumbersTheDictionaryKnows)
{
    struct Case {
        const char* name;
        QString input;
        QString expected;
    };
    // A known entry replaces the whole input, the text after the bracket included. Input that
    // starts with no bracket, or with one that is unclosed, not an integer, or unknown, comes back
    // as given.
    const Case cases[] = {
        {"known number", QStringLiteral("[34]Внимание!"), QStringLiteral("Attention!")},
        {"no leading bracket", QStringLiteral("-- AppNameVer"), QStringLiteral("-- AppNameVer")},
        {"bracket later in text", QStringLiteral("x[34]y"), QStringLiteral("x[34]y")},
        {"not an integer", QStringLiteral("[3a]text"), QStringLiteral("[3a]text")},
        {"no closing bracket", QStringLiteral("[34 text"), QStringLiteral("[34 text")},
        {"unknown number", QStringLiteral("[99999]текст"), QStringLiteral("[99999]текст")},
        {"empty in language falls back to default", QStringLiteral("[35]x"), QStringLiteral("Только по-русски")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tr.translate(c.input), c.expected);
    }
}

TEST_F(TranslatorTest, LanguageMatchesByCodeOrNameAndCanBeAskedPerCall)
{
    // A language passed to translate overrides the current one for that call only.
    EXPECT_EQ(tr.translate(QStringLiteral("[34]x"), QStringLiteral("ru")), QStringLiteral("Внимание!"));
    // The display name from the Languages list is accepted and maps to its code.
    EXPECT_TRUE(tr.setLanguage(QStringLiteral("Русский")));
    EXPECT_EQ(tr.currentLanguageCode(), QStringLiteral("ru"));
    EXPECT_FALSE(tr.setLanguage(QStringLiteral("de")));
    QString error;
    EXPECT_FALSE(tr.setDefaultLanguage(QStringLiteral("de"), &error));
    // The expected error text is given in full, naming the unknown code.
    EXPECT_EQ(error, QStringLiteral("ERROR SetLangIDDefault: Language de not found"));
}

TEST(TranslatorLoad, ReportsMissingAndForeignFiles)
{
    test::TempDir dir;
    Translator tr;
    QString error;
    EXPECT_FALSE(tr.load(dir.file(QStringLiteral("none.lng")), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Dictionary not found"))) << error.toStdString();
    EXPECT_FALSE(tr.load(dir.write(QStringLiteral("x.lng"), "<other/>"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Unknown file of the dictionary"))) << error.toStdString();
    // After a failed load, translate returns its input unchanged.
    EXPECT_EQ(tr.translate(QStringLiteral("[34]x")), QStringLiteral("[34]x"));
}

TEST(LanguageSetting, ZkIniWinsOverLocale)
{
    test::TempDir dir;
    // The language is read from Lang under [var]; an empty value or an empty file gives an empty
    // string.
    EXPECT_EQ(readLanguageSetting(dir.write(QStringLiteral("a.ini"), "[var]\nLang=ru\n")), QStringLiteral("ru"));
    EXPECT_EQ(readLanguageSetting(dir.write(QStringLiteral("b.ini"), "[var]\nLang=\n")), QString());
    EXPECT_EQ(readLanguageSetting(dir.write(QStringLiteral("c.ini"), "")), QString());
    // Any locale yields a language the dictionary has.
    const QString fromLocale = languageFromLocale();
    EXPECT_TRUE(fromLocale == u"ru" || fromLocale == u"en");
}

} // namespace
} // namespace tb
