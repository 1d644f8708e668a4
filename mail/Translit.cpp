/*
 * Transliterates Cyrillic text to Latin letters one character at a time, keeping line breaks, the
 * numero sign and most printable ASCII, and dropping whatever has no mapping.
 */
#include "mail/Translit.h"

namespace tb::mail {

namespace {

// Latin forms of the lower-case letters а..я (U+0430..U+044F); upper-case forms capitalise the
// first letter.
constexpr const char* kLower[32] = {
    "a", "b", "v", "g", "d", "e",  "j",  "z",   "i", "i", "k", "l",  "m", "n",  "o",  "p",
    "r", "s", "t", "u", "f", "h", "c", "ch", "sh", "sch", "'", "y", "'", "e", "yu", "ya"};

void appendLatin(QString& out, const char* latin, bool upper)
{
    for (int i = 0; latin[i]; ++i) {
        const char c = latin[i];
        // Only the first Latin letter is raised for an upper-case source, so "Щ" gives "Sch" and
        // "Ъ" keeps its apostrophe.
        out += QLatin1Char(upper && i == 0 && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
}

} // namespace

QString translit(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (const QChar ch : text) {
        // The table is indexed by offset within the range: "ш" is U+0448, 24 places after "а",
        // giving "sh"; "ё" and "Ё" lie outside both ranges and get their own branches.
        const char16_t c = ch.unicode();
        if (c == u'\n' || c == u'\r' || c == u'№' || (c >= u' ' && c <= u'~' && c != u'\'' && c != u'\\'))
            out += ch;
        else if (c >= u'а' && c <= u'я')
            appendLatin(out, kLower[c - u'а'], false);
        else if (c >= u'А' && c <= u'Я')
            appendLatin(out, kLower[c - u'А'], true);
        else if (c == u'ё')
            out += QLatin1String("yo");
        else if (c == u'Ё')
            out += QLatin1String("Yo");
    }
    return out;
}

} // namespace tb::mail
