// Recipient lists, encoded header words, the notification rule and transliteration.
#include "mail/Mail.h"
#include "mail/Translit.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tb::mail {
namespace {

using namespace Qt::StringLiterals;

TEST(MailText, RecipientLists)
{
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {u"a@x.com, b@y.org;c@z.net"_s, {u"a@x.com"_s, u"b@y.org"_s, u"c@z.net"_s}},
        {u"  a@x.com  "_s, {u"a@x.com"_s}},
        {u"a @x.com"_s, {u"a@x.com"_s}},
        {u"a@x.com,,b@y.org;"_s, {u"a@x.com"_s, u"b@y.org"_s}},
        {u""_s, {}},
        {u" ; , "_s, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseRecipients(c.text), c.expected) << c.text.toStdString();
}

TEST(MailText, EncodedWordsHoldWholeCharacters)
{
    EXPECT_EQ(encodedWords(u"Hi"_s), u"=?UTF-8?B?SGk=?="_s);
    // 42 bytes fit one word; the 43rd starts the next.
    EXPECT_FALSE(encodedWords(QString(42, u'a')).contains(u'\n'));
    EXPECT_EQ(encodedWords(QString(43, u'a')).count(u"=?UTF-8?B?"_s), 2);
    // 20 two-byte letters and a four-byte emoji: 44 bytes, the emoji goes whole into the second word.
    const QString text = QString(20, u'ж') + u"😀"_s;
    const QStringList words = encodedWords(text).split(u"\r\n "_s);
    ASSERT_EQ(words.size(), 2);
    QByteArray joined;
    for (const QString& w : words) {
        ASSERT_TRUE(w.startsWith(u"=?UTF-8?B?"_s) && w.endsWith(u"?="_s)) << w.toStdString();
        const QByteArray bytes = QByteArray::fromBase64(w.mid(10, w.size() - 12).toLatin1());
        EXPECT_TRUE(QString::fromUtf8(bytes).toUtf8() == bytes) << "a word splits a character";
        joined += bytes;
    }
    EXPECT_EQ(QString::fromUtf8(joined), text);
}

TEST(MailText, Translit)
{
    EXPECT_EQ(translit(u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя"_s), u"abvgdeyojziiklmnoprstufhcchshsch'y'eyuya"_s);
    EXPECT_EQ(translit(u"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"_s), u"ABVGDEYoJZIIKLMNOPRSTUFHCChShSch'Y'EYuYa"_s);
    // Kept: line ends, printable ASCII but the apostrophe and the backslash, and "№"; dropped:
    // tabs, other letters and symbols.
    EXPECT_EQ(translit(u"Задание №5 \"Почта\": 3 ошибки!\r\nC:\\Temp\t'ok' ~ café € ї"_s),
              u"Zadanie №5 \"Pochta\": 3 oshibki!\r\nC:Tempok ~ caf  "_s);
    EXPECT_EQ(translit(u" !#$%&()*+,-./0123456789:;<=>?@AZ[]^_`az{|}~"_s),
              u" !#$%&()*+,-./0123456789:;<=>?@AZ[]^_`az{|}~"_s);
    EXPECT_EQ(translit(QString()), QString());
}

} // namespace
} // namespace tb::mail
