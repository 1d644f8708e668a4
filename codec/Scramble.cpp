/*
 * Turns passwords into their stored form and back: Base64 of the UTF-8 bytes, then the characters
 * swapped in pairs. A hand-written Base64 decoder handles the way back. The public routines run
 * inside withContext, whose context text holds only the input's length, so a password never
 * appears in an error.
 */
#include "codec/Scramble.h"

#include "codec/Context.h"

namespace tb {

namespace {
// Maps a Base64 character to its 6-bit value in the standard alphabet, or to -1 for anything else.
int sextet(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

// The input of these routines is usually a password: their contexts give only its length.
QString inputLength(const char* routine, const char* label, const QString& text)
{
    return QLatin1String(routine) + QStringLiteral(": ") + QLatin1String(label) + QStringLiteral(" length=") +
           QString::number(text.size());
}

QString decode64(const QString& text)
{
    QByteArray out;
    int group[4];
    int n = 0;
    // Emits the bytes that a partial or full group yields: 2 sextets give 1 byte, 3 give 2 and 4
    // give 3, while a lone sextet gives none. For "QQ" the values 16 and 16 give (16<<2)|(16>>4) =
    // 65.
    auto flush = [&] {
        if (n >= 2)
            out.append(char((group[0] << 2) | (group[1] >> 4)));
        if (n >= 3)
            out.append(char(((group[1] & 0xF) << 4) | (group[2] >> 2)));
        if (n >= 4)
            out.append(char(((group[2] & 0x3) << 6) | group[3]));
        n = 0;
    };
    bool padded = false;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\r' || c == u'\n')
            continue;
        // Padding is not stored in the group; it only marks that the current group is finished.
        if (c == u'=') {
            padded = true;
            continue;
        }
        const int v = sextet(c);
        if (v < 0)
            throw ZKError(QStringLiteral("Invalid Base64 text"));
        if (padded) {
            // "=" ended the previous group early; a new group starts here.
            flush();
            padded = false;
        }
        group[n++] = v;
        if (n == 4)
            flush();
    }
    flush();
    // The bytes are read back as UTF-8, which matches the input form of Enc64.
    return QString::fromUtf8(out);
}
} // namespace

QString Enc64(const QString& text)
{
    return withContext([&]() -> QString { return inputLength("64Enc", "Input", text); },
                       [&] { return QString::fromLatin1(text.toUtf8().toBase64()); });
}

QString Dcd64(const QString& text)
{
    return withContext([&]() -> QString { return inputLength("64Dcd", "Input", text); }, [&] { return decode64(text); });
}

QString ParaReverse(const QString& text)
{
    return withContext([&]() -> QString { return inputLength("ParaReverse", "st", text); },
                       [&] {
                           QString out = text;
                           // The loop stops before a final odd character: "abcde" becomes "badce".
                           for (qsizetype i = 0; i + 1 < out.size(); i += 2)
                               std::swap(out[i], out[i + 1]);
                           return out;
                       });
}

QString scramblePassword(const QString& text)
{
    // Empty input is answered directly, without running the routines or their contexts.
    return text.isEmpty() ? QString() : ParaReverse(Enc64(text));
}

QString unscramblePassword(const QString& scrambled)
{
    return scrambled.isEmpty() ? QString() : Dcd64(ParaReverse(scrambled));
}

} // namespace tb
