#pragma once

#include <QString>

namespace tb {

// Trailing separators. Local and network folders ("/dir", "//computer/share/dir") and folders on
// an FTP server both use "/"; the two pairs are kept apart because callers treat the two kinds of
// storage differently, and the rules for the edge cases are the same on this platform:
// adding leaves an empty text empty, removing leaves the root "/" alone, and each removes one.
QString addTrailingSeparator(const QString& path);
QString removeTrailingSeparator(const QString& path);
QString addTrailingSlash(const QString& ftpPath);
QString removeTrailingSlash(const QString& ftpPath);

} // namespace tb
