#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tb {

// A list of file masks ("*.doc;*.xls") compiled once and matched against many names. A mask is
// matched against the whole name, ignoring case: "*" any run of characters, "?" one character,
// "[abc]" / "[a-z]" / "[!a]" a character set. The single mask "*.*" matches every name.
class FileMaskList {
public:
    FileMaskList() = default;
    // `masks` as stored in a source object, separated by ";"; blanks around masks are ignored.
    explicit FileMaskList(const QString& masks);

    bool matchesAll() const { return m_all; }
    bool matches(QStringView name) const;

private:
    struct Mask {
        enum Kind { Exact, Suffix, Prefix, Pattern } kind = Pattern;
        QString text; // case-folded; for Suffix the part after "*", for Prefix the part before "*"
    };
    static bool matchPattern(QStringView pattern, QStringView name);

    std::vector<Mask> m_masks;
    bool m_all = false;
};

} // namespace tb
