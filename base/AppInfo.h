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

// Per-user folder for temporary work, the default of setting `TempFolder`:
// "<XDG cache>/<title>/temp" (no trailing "/"); not created here.
QString defaultTempFolder();
// The default `TempFolder` of earlier versions, one folder shared by every user of the computer:
// "<system temporary folder>/<product>". A setting holding it is moved to defaultTempFolder().
QString sharedTempFolderOfEarlierVersions();

// Makes `path` 0700 when it is missing and checks that it is private to this user (a folder of
// its own, not a link, owned by the user, no rights for the group or others). Empty when it is,
// else the translated reason.
QString checkPrivateFolder(const QString& path);

} // namespace tb
