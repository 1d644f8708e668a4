#pragma once

// The check that recorded backup locations still exist, the search for missing ones in another
// folder and the rewrite of their storage entries. No windows: the backups page and the search
// window drive these functions and show what they return.

#include "codec/StoragePaths.h"
#include "storage/records/DeleteBackup.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace tb {

class Database;
class TFTP;

// What a check tells of one location.
enum LocationResult : int {
    LocationMissing = 0,
    LocationFound = 1,
    LocationUndecided = 2, // share access refused, FTP connection or listing failed, check cancelled
};

struct CheckedLocation {
    int backupId = 0;
    bool isArchive = false;
    TStoragePath entry; // the recorded storage entry; its fullpath is the location
    int result = LocationUndecided;
    // A missing archive: the path of its first recorded volume that is not there (the ".zip" file
    // itself when that is missing). An archive is found only with every volume its row counts.
    QString missingVolume;
};

struct CheckOutcome {
    QVector<CheckedLocation> locations; // in the order checked (backups by creation, entries in order)
    bool cancelled = false;
    bool allFound() const;
    // Locations the check found missing (not those it could not tell).
    int missing() const;
};

// The folder holding `path`: the text up to its last "/", and "/" for an entry right below the root.
QString parentFolder(const QString& path);
// The last component of a location: trailing separators removed, "\" read as "/".
QString locationName(const QString& location);

// Checks every storage entry of every backup of the task. Share connections go through
// `services.connectShare` when it is set, each access text opened once in a row and all closed at the
// end; FTP entries are listed through `ftp` (one connection per settings record in a row).
// `cancelled` is asked before each location; a cancel marks the current one undecided and stops.
// `checked` is told each result as it is known.
CheckOutcome checkBackupLocations(Database& db, int taskId, const DeletionServices& services, TFTP& ftp,
                                  const std::function<bool()>& cancelled = {},
                                  const std::function<void(const CheckedLocation&)>& checked = {});

// One missing location handed to the search.
struct SearchItem {
    int backupId = 0;
    QString oldLocation;
    QString oldShown;
    bool isArchive = false;
    bool ticked = true;
    bool found = false;
    TStoragePath newEntry; // the search folder's entry with the name appended; empty when not found
    QString newShown;
};

// The missing locations of a check as search items, shown as they are listed (FTP as URLs).
QVector<SearchItem> searchItemsOf(const CheckOutcome& outcome);
// How a location is shown: its path, or for FTP the URL with the port.
QString shownLocation(const TStoragePath& entry);

struct SearchOutcome {
    QString error; // the folder could not be reached: nothing was searched
    int found = 0; // items found in all (also by earlier searches)
    int total = 0;
    bool allTickedFound = false;
};

// Looks for every ticked item not yet found in `folder`: an archive only as a file, a plain copy
// only as a folder, on FTP by the names of one listing (case ignored). Found items get their new
// entry; items already found keep theirs.
SearchOutcome searchBackups(QVector<SearchItem>& items, const TStoragePath& folder,
                            const DeletionServices& services, TFTP& ftp);

// Removes every location the check found missing from the records only, through the deletion
// operation in its "list only" form: the entry leaves its row's StoragePaths and the row goes with
// its last entry (differential and incremental backups of a full backup that goes stay, as the
// deletion leaves them). Nothing on disk or on a server is touched; locations the check could not
// tell are kept.
struct RemovalOutcome {
    int removed = 0;
    QStringList errors; // the deletion's texts of locations that stayed listed
};
RemovalOutcome removeMissingLocations(Database& db, const CheckOutcome& outcome);

// Rewrites, for every found item, the entry of its row whose full path is the old location (its
// position kept). Rows that are gone are skipped. Returns the number of entries rewritten.
int applySearchResult(Database& db, int taskId, const QVector<SearchItem>& items);

} // namespace tb
