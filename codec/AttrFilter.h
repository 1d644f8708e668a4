#pragma once

#include <QString>

#include <sys/types.h>

namespace tb {

// The three attributes a source can exclude, in their Linux meaning.
struct FileAttributes {
    bool readOnly = false; // the owner has no write permission
    bool hidden = false;   // the name begins with "."
    bool system = false;   // neither a regular file, a folder nor a symbolic link
};

// Attributes of an entry whose name and lstat mode are known (the scanners have both).
FileAttributes fileAttributes(const QString& fileName, mode_t mode);
// Attributes of the entry at `path`, links not followed; false when it cannot be examined.
bool readFileAttributes(const QString& path, FileAttributes* attributes);

// The attribute filter of a source folder, from its `excludedAttr` text.
class AttrFilter {
public:
    explicit AttrFilter(const QString& excludedAttr);
    // Whether a file with these attributes is taken (false: skipped because of an excluded one).
    bool takes(const FileAttributes& attributes) const;

private:
    bool m_readOnly;
    bool m_hidden;
    bool m_system;
};

inline bool takesByAttributes(const FileAttributes& attributes, const QString& excludedAttr)
{
    return AttrFilter(excludedAttr).takes(attributes);
}

} // namespace tb
