/*
 * Turns an entry's name and lstat mode into the three excludable attributes, and decides from a
 * source's exclusion text whether the entry is kept. readFileAttributes examines a path without
 * following links and derives its name for fileAttributes. AttrFilter reads the text once so that
 * takes can be called for each entry.
 */
#include "codec/AttrFilter.h"

#include <QFile>

#include <sys/stat.h>

namespace tb {

FileAttributes fileAttributes(const QString& fileName, mode_t mode)
{
    FileAttributes a;
    a.readOnly = (mode & S_IWUSR) == 0;
    a.hidden = fileName.startsWith(u'.');
    a.system = !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode);
    return a;
}

bool readFileAttributes(const QString& path, FileAttributes* attributes)
{
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    QString name = path;
    // Trailing slashes are dropped so that "/a/.b/" yields the name ".b". The size check keeps "/"
    // whole, which then gives an empty name that is not hidden.
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    *attributes = fileAttributes(name.mid(name.lastIndexOf(u'/') + 1), st.st_mode);
    return true;
}

// Each attribute is excluded when its token appears anywhere in the text.
AttrFilter::AttrFilter(const QString& excludedAttr)
    : m_readOnly(excludedAttr.contains(QLatin1String("faReadOnly"))),
      m_hidden(excludedAttr.contains(QLatin1String("faHidden"))),
      m_system(excludedAttr.contains(QLatin1String("faSysFile")))
{
}

bool AttrFilter::takes(const FileAttributes& a) const
{
    return !((m_readOnly && a.readOnly) || (m_hidden && a.hidden) || (m_system && a.system));
}

} // namespace tb
