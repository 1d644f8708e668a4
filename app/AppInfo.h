#pragma once

#include <QString>
#include <QStringList>

namespace tb {

// Identity of the running program and the places it keeps its files. Read once; every value is
// derived from the build's version and the user's XDG folders.
struct AppInfo {
    QString productName;  // "Tarvel Backup"
    int major = 0, minor = 0, release = 0, build = 0;
    QString version;      // major "." minor
    QString title;        // product name, blank, version
    QString buildDate;    // day.month.year

    static const AppInfo& current();
    // Versions whose data folder may hold a database to take over on first start, newest first.
    static QStringList earlierVersions();
};

// Folder of the executable, with a trailing "/".
QString programFolder();
// Overrides the program folder (tests that run library code outside the program folder).
void setProgramFolder(const QString& folder);

// Per-user data folder "<XDG data>/<title>/" (trailing "/"); the folder is not created here.
QString dataFolder();
// Data folder of another version of the program ("<XDG data>/<product> <version>/").
QString dataFolderOfVersion(const QString& version);

inline constexpr char databaseFileName[] = "TarvelBackup.tid";

} // namespace tb
