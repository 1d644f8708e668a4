/*
 * Compiles a ';'-separated mask string once into a list of masks and tests names against it
 * without regard to case. The constructor gives each mask the cheapest test that fits it: an exact
 * name, a fixed suffix after a leading '*', a fixed prefix before a trailing '*', or a general
 * pattern. matches then tries the masks in order and stops at the first hit. Only the pattern case
 * runs the backtracking matcher, which calls matchSet at each '['.
 */
#include "engine/scan/FileMask.h"

namespace tb {

namespace {
// Every comparison folds both sides one character at a time, so a folded mask text and a raw name
// compare equal whatever their case.
inline char16_t fold(QChar c)
{
    return c.toCaseFolded().unicode();
}

QString folded(QStringView s)
{
    return s.toString().toCaseFolded();
}

bool hasWildcards(QStringView s)
{
    for (QChar c : s)
        if (c == u'*' || c == u'?' || c == u'[')
            return true;
    return false;
}

// `suffix` must already be folded; only the name's characters are folded here. For example,
// "Report.DOC" against ".doc" compares the last four characters.
bool endsWithFolded(QStringView name, const QString& suffix)
{
    if (name.size() < suffix.size())
        return false;
    const qsizetype offset = name.size() - suffix.size();
    for (qsizetype i = 0; i < suffix.size(); ++i)
        if (fold(name[offset + i]) != suffix[i].unicode())
            return false;
    return true;
}

bool startsWithFolded(QStringView name, const QString& prefix)
{
    if (name.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (fold(name[i]) != prefix[i].unicode())
            return false;
    return true;
}

// Matches one character against the set starting at pattern[p] == '['. Returns the index after
// the set, or -1 when the set is not closed (then '[' is an ordinary character).
qsizetype matchSet(QStringView pattern, qsizetype p, char16_t c, bool& matched)
{
    qsizetype i = p + 1;
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == u'!' || pattern[i] == u'^')) {
        negate = true;
        ++i;
    }
    bool any = false;
    bool first = true;
    // A ']' right after '[' (or after the negation) counts as a member, so "[]a]" holds ']' and
    // 'a'.
    while (i < pattern.size() && (pattern[i] != u']' || first)) {
        first = false;
        char16_t lo = fold(pattern[i]);
        char16_t hi = lo;
        // A '-' between two characters makes a range: for "[a-z]" this moves i from 'a' to 'z'. A
        // '-' just before ']' stays a plain member.
        if (i + 2 < pattern.size() && pattern[i + 1] == u'-' && pattern[i + 2] != u']') {
            hi = fold(pattern[i + 2]);
            i += 2;
        }
        if (c >= lo && c <= hi)
            any = true;
        ++i;
    }
    if (i >= pattern.size())
        return -1;
    matched = any != negate;
    return i + 1;
}
} // namespace

FileMaskList::FileMaskList(const QString& masks)
{
    for (const QString& raw : masks.split(u';', Qt::SkipEmptyParts)) {
        const QString m = raw.trimmed();
        if (m.isEmpty())
            continue;
        // A catch-all mask sets m_all, and then matches accepts every name whatever other masks
        // follow.
        if (m == u"*.*" || m == u"*") {
            m_all = true;
            continue;
        }
        Mask mask;
        const QStringView rest = QStringView(m).mid(1);
        const QStringView head = QStringView(m).left(m.size() - 1);
        // For example, "readme.txt" becomes Exact, "*.doc" a Suffix ".doc" and "tmp*" a Prefix
        // "tmp". "a?c*" stays a Pattern, kept unfolded because matchPattern folds as it compares.
        if (!hasWildcards(m)) {
            mask.kind = Mask::Exact;
            mask.text = folded(m);
        } else if (m.startsWith(u'*') && !hasWildcards(rest)) {
            mask.kind = Mask::Suffix;
            mask.text = folded(rest);
        } else if (m.endsWith(u'*') && !hasWildcards(head)) {
            mask.kind = Mask::Prefix;
            mask.text = folded(head);
        } else {
            mask.kind = Mask::Pattern;
            mask.text = m;
        }
        m_masks.push_back(std::move(mask));
    }
}

bool FileMaskList::matches(QStringView name) const
{
    if (m_all)
        return true;
    for (const Mask& m : m_masks) {
        switch (m.kind) {
        case Mask::Exact:
            // Equal length plus an equal folded prefix makes an exact, case-insensitive match.
            if (name.size() == m.text.size() && startsWithFolded(name, m.text))
                return true;
            break;
        case Mask::Suffix:
            if (endsWithFolded(name, m.text))
                return true;
            break;
        case Mask::Prefix:
            if (startsWithFolded(name, m.text))
                return true;
            break;
        case Mask::Pattern:
            if (matchPattern(m.text, name))
                return true;
            break;
        }
    }
    return false;
}

// Iterative wildcard match with one backtrack point for the last "*": linear in practice.
bool FileMaskList::matchPattern(QStringView pattern, QStringView name)
{
    // starP and starN mark where to resume after the last '*'. On a mismatch, that '*' takes one
    // more name character and matching restarts just after it. For example, "a*c" against "abc"
    // fails 'c' against 'b', then retries from n = 2 and succeeds.
    qsizetype p = 0, n = 0;
    qsizetype starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            const QChar pc = pattern[p];
            if (pc == u'*') {
                starP = ++p;
                starN = n;
                continue;
            }
            if (pc == u'?') {
                ++p;
                ++n;
                continue;
            }
            if (pc == u'[') {
                bool matched = false;
                const qsizetype next = matchSet(pattern, p, fold(name[n]), matched);
                if (next >= 0) {
                    if (matched) {
                        p = next;
                        ++n;
                        continue;
                    }
                } else if (fold(name[n]) == u'[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else if (fold(pc) == fold(name[n])) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starP < 0)
            return false;
        p = starP;
        n = ++starN;
    }
    // Trailing '*'s match an empty rest, so "ab*" accepts "ab".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace tb
