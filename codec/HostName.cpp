/*
 * Checks text typed into server, e-mail and address fields. The two name checks judge the trimmed
 * text and answer with three states (0 empty, -1 invalid, 1 valid), while the IPv6 check answers
 * yes or no by asking inet_pton.
 */
#include "codec/HostName.h"

#include <arpa/inet.h>

namespace tb {

namespace {

// These are plain range checks, so letters and digits outside ASCII fail.
bool isAsciiAlnum(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

} // namespace

int isValidServerName(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    for (QChar c : t) {
        if (!isAsciiAlnum(c) && !QStringView(u"-._").contains(c))
            return -1;
    }
    // This runs after the character scan, so "a..b" or ".host" pass the scan and fail here.
    if (t.contains(QLatin1String("..")) || t.startsWith(u'.') || t.endsWith(u'.'))
        return -1;
    return 1;
}

int isValidEmail(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    for (QChar c : t) {
        if (!isAsciiAlnum(c) && !QStringView(u"@+-._").contains(c))
            return -1;
    }
    if (t.count(u'@') != 1 || !t.contains(u'.') || t.contains(QLatin1String("..")))
        return -1;
    if (t.contains(QLatin1String(".@")) || t.contains(QLatin1String("@.")))
        return -1;
    if (t.startsWith(u'.') || t.startsWith(u'@') || t.endsWith(u'.') || t.endsWith(u'@'))
        return -1;
    return 1;
}

bool isIPv6Literal(const QString& text)
{
    QString t = text.trimmed();
    if (t.startsWith(u'[') && t.endsWith(u']'))
        t = t.mid(1, t.size() - 2);
    in6_addr address{};
    // inet_pton returns 1 only for a complete IPv6 address. Characters outside Latin-1 become "?"
    // in toLatin1, so such text fails here too.
    return !t.isEmpty() && inet_pton(AF_INET6, t.toLatin1().constData(), &address) == 1;
}

} // namespace tb
