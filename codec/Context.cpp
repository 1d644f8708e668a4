/*
 * Substitutes arguments into message patterns in a single left-to-right copy.
 */
#include "codec/Context.h"

namespace tb {

QString formatMessage(const QString& pattern, std::initializer_list<QString> args)
{
    QString out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // A "%" at the end, before another letter, or after the arguments run out is copied
        // unchanged.
        if (c == u'%' && i + 1 < pattern.size() && (pattern[i + 1] == u's' || pattern[i + 1] == u'd') &&
            next != args.end()) {
            out += *next++;
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace tb
