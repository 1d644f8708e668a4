#include "storage/Paths.h"

namespace tb {

QString addTrailingSlash(const QString& ftpPath)
{
    if (ftpPath.isEmpty() || ftpPath.endsWith(u'/'))
        return ftpPath;
    return ftpPath + u'/';
}

QString removeTrailingSlash(const QString& ftpPath)
{
    if (ftpPath.size() > 1 && ftpPath.endsWith(u'/'))
        return ftpPath.chopped(1);
    return ftpPath;
}

QString addTrailingSeparator(const QString& path)
{
    return addTrailingSlash(path);
}

QString removeTrailingSeparator(const QString& path)
{
    return removeTrailingSlash(path);
}

} // namespace tb
