/*
 * Checks whether the stored locations of a task's backups still exist, and helps point missing
 * ones at a folder where they now lie. checkBackupLocations walks the task's backup rows oldest
 * first and checks each storage entry, either on FTP by listing its parent folder or locally
 * through file lookups, opening network shares through the deletion services. searchItemsOf turns
 * every location not found into a search item, searchBackups looks for those items by name in one
 * chosen folder, and applySearchResult writes the new locations back into the rows.
 * removeMissingLocations passes the missing locations to the backup deletion class with silent,
 * list-only options.
 */
#include "ui/search/BackupLocations.h"

#include "storage/Paths.h"
#include "storage/ftp/TFTP.h"
#include "store/Database.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlQuery>

namespace tb {

namespace {

bool listingHolds(const TFTPList& listing, const QString& name, bool isArchive)
{
    // Names compare case-insensitively, and the listed kind must match as well: a file kind for an
    // archive, a folder kind otherwise.
    for (const TFTPFile& f : listing)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0 &&
            (isArchive ? isFtpFileKind(f.kind) : isFtpFolderKind(f.kind)))
            return true;
    return false;
}

bool existsLocally(const QString& path, bool isArchive)
{
    const QFileInfo info(path);
    return isArchive ? info.isFile() : info.isDir();
}

// Decides an archive location by each of its `volumeCount` volumes (at least the ".zip" file):
// found only when `exists` holds for all, else missing with the first absent volume named.
void checkVolumes(CheckedLocation& l, int volumeCount, const std::function<bool(const QString&)>& exists)
{
    // qMax makes a count of 0 or less check volume 1 alone; a count of 3 checks volumes 1, 2 and
    // 3, stopping at the first one absent.
    for (int number = 1; number <= qMax(1, volumeCount); ++number) {
        const QString volume = archiveVolumePath(l.entry.fullpath, number);
        if (!exists(volume)) {
            l.result = LocationMissing;
            l.missingVolume = volume;
            return;
        }
    }
    l.result = LocationFound;
}

// Opens the share of a network folder entry once per access text in a row; true when it may be used.
class ShareAccess {
public:
    explicit ShareAccess(const DeletionServices& services) : m_services(services) {}
    ~ShareAccess()
    {
        // All shares connected during the object's life are disconnected together when it goes out
        // of scope.
        if (!m_connected.isEmpty() && m_services.disconnectShares)
            m_services.disconnectShares(m_connected);
    }
    QString open(const TStoragePath& entry)
    {
        // A local path, an entry without access text, or a missing connect service needs no
        // opening and counts as usable, which is the empty result.
        if (!isNetworkPath(entry.fullpath) || entry.accessParam.isEmpty() || !m_services.connectShare)
            return {};
        // Repeating the last access text returns the earlier result without connecting again, a
        // failure included; only a different access text triggers a new attempt.
        if (m_tried && entry.accessParam == m_lastAccess)
            return m_lastError;
        m_tried = true;
        m_lastAccess = entry.accessParam;
        m_lastError = m_services.connectShare(entry, m_connected);
        return m_lastError;
    }

private:
    const DeletionServices& m_services;
    QStringList m_connected;
    bool m_tried = false;
    QString m_lastAccess;
    QString m_lastError;
};

} // namespace

// Undecided locations count as not found here, while missing() counts only LocationMissing. An
// empty list counts as all found.
bool CheckOutcome::allFound() const
{
    for (const CheckedLocation& l : locations)
        if (l.result != LocationFound)
            return false;
    return true;
}

int CheckOutcome::missing() const
{
    int count = 0;
    for (const CheckedLocation& l : locations)
        count += l.result == LocationMissing ? 1 : 0;
    return count;
}

RemovalOutcome removeMissingLocations(Database& db, const CheckOutcome& outcome)
{
    TDeleteBackupClass deletion(db);
    TDeleteBackupClass::Options options;
    options.silent = true;
    options.listOnly = true;
    RemovalOutcome out;
    for (const CheckedLocation& l : outcome.locations) {
        // Only Missing results are removed. Undecided ones, left by cancellation or unreachable
        // storage, stay in the catalogue.
        if (l.result != LocationMissing)
            continue;
        if (deletion.deleteBackup(l.backupId, l.entry.fullpath, options) == TDeleteBackupClass::Done)
            ++out.removed;
        else if (!deletion.errorText().isEmpty())
            out.errors << deletion.errorText(); // a row already gone has no text: nothing to tell
    }
    return out;
}

QString parentFolder(const QString& path)
{
    // Examples: "/a/b.zip" gives "/a", "/b.zip" gives "/", and "b.zip", which has no slash, also
    // gives "/".
    const qsizetype slash = path.lastIndexOf(u'/');
    // A backup right below the root lies in "/", not in an empty folder.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString locationName(const QString& location)
{
    // Backslashes count as separators and trailing ones are dropped, so "C:\Backup\Set1\" gives
    // "Set1". A path without any separator comes back whole.
    QString path = location;
    path.replace(u'\\', u'/');
    while (path.endsWith(u'/'))
        path.chop(1);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString shownLocation(const TStoragePath& entry)
{
    // FTP entries are shown through GetFTPpath, built from the access text and the path; other
    // entries show their path as stored.
    return entry.TypePath == FtpStorage ? GetFTPpath(entry.accessParam, entry.fullpath, true) : entry.fullpath;
}

CheckOutcome checkBackupLocations(Database& db, int taskId, const DeletionServices& services, TFTP& ftp,
                                  const std::function<bool()>& cancelled,
                                  const std::function<void(const CheckedLocation&)>& checked)
{
    CheckOutcome outcome;
    QSqlQuery q;
    // Rows come ordered by creation time, so the results run from the oldest backup to the newest.
    RunSQL(db,
           QStringLiteral(
               "SELECT id,isArchive,StoragePaths,VolumeCount FROM Backups WHERE task_id=? ORDER BY dtCreate"),
           &q, {taskId});
    ShareAccess shares(services);
    // One FTP connection serves consecutive entries that share the same access text. A different
    // text reconnects, and a failed connect is not retried while the text stays the same.
    bool ftpTried = false;
    bool ftpConnected = false;
    QString ftpAccess;
    while (q.next() && !outcome.cancelled) {
        TMassStoragePaths entries;
        try {
            entries = ParseStoragePaths(q.value(2).toString(), false);
        } catch (const std::exception&) {
            continue; // a damaged list has no location to look at
        }
        const int volumeCount = q.value(3).toInt();
        for (const TStoragePath& entry : entries) {
            // Each location starts Undecided and stays that way when the check is cancelled, when
            // the FTP connect or listing fails, or when its share cannot be opened. It is still
            // appended and reported.
            CheckedLocation l{q.value(0).toInt(), q.value(1).toBool(), entry, LocationUndecided, {}};
            if (cancelled && cancelled()) {
                outcome.cancelled = true;
            } else if (entry.TypePath == FtpStorage) {
                if (!ftpTried || entry.accessParam != ftpAccess) {
                    ftp.disconnect();
                    ftpTried = true;
                    ftpAccess = entry.accessParam;
                    ftpConnected = ftp.connect(entry.accessParam);
                }
                TFTPList listing;
                // The parent folder is listed again for every FTP entry; no listing is kept
                // between entries.
                if (ftpConnected && ftp.listFolder(parentFolder(entry.fullpath), listing)) {
                    if (l.isArchive)
                        checkVolumes(l, volumeCount, [&listing](const QString& volume) {
                            return listingHolds(listing, locationName(volume), true);
                        });
                    else
                        l.result = listingHolds(listing, locationName(entry.fullpath), false) ? LocationFound
                                                                                              : LocationMissing;
                }
            } else if (shares.open(entry).isEmpty()) {
                if (l.isArchive)
                    checkVolumes(l, volumeCount, [](const QString& volume) { return existsLocally(volume, true); });
                else
                    l.result = existsLocally(entry.fullpath, false) ? LocationFound : LocationMissing;
            }
            outcome.locations << l;
            if (checked)
                checked(l);
            // The entry that noticed the cancellation is appended and reported before the loop
            // breaks, and the while condition then stops reading further rows.
            if (outcome.cancelled)
                break;
        }
    }
    // The FTP session is closed before returning, also after a cancellation.
    ftp.disconnect();
    return outcome;
}

QVector<SearchItem> searchItemsOf(const CheckOutcome& outcome)
{
    QVector<SearchItem> items;
    for (const CheckedLocation& l : outcome.locations) {
        // Both Missing and Undecided locations become items, so locations that could not be
        // reached can be searched for as well.
        if (l.result == LocationFound)
            continue;
        SearchItem item;
        item.backupId = l.backupId;
        item.oldLocation = l.entry.fullpath;
        item.oldShown = shownLocation(l.entry);
        item.isArchive = l.isArchive;
        items << item;
    }
    return items;
}

SearchOutcome searchBackups(QVector<SearchItem>& items, const TStoragePath& folder, const DeletionServices& services,
                            TFTP& ftp)
{
    SearchOutcome outcome;
    const bool onFtp = folder.TypePath == FtpStorage;
    TFTPList listing;
    ShareAccess shares(services);
    // An FTP folder is listed once up front and then matched in memory, with the connection closed
    // before any matching starts.
    if (onFtp) {
        if (!ftp.connect(folder.accessParam) || !ftp.listFolder(folder.fullpath, listing)) {
            outcome.error = ftp.lastError();
            ftp.disconnect();
            return outcome;
        }
        ftp.disconnect();
    } else if (const QString refusal = shares.open(folder); !refusal.isEmpty()) {
        outcome.error = refusal;
        return outcome;
    }
    for (SearchItem& item : items) {
        // Unticked items, and items found by an earlier search, are left as they are, so searches
        // in several folders add up.
        if (!item.ticked || item.found)
            continue;
        const QString name = locationName(item.oldLocation);
        TStoragePath entry = folder;
        // FTP paths are joined with a slash, local paths with the local separator helper.
        entry.fullpath = onFtp ? addTrailingSlash(folder.fullpath) + name : addTrailingSeparator(folder.fullpath) + name;
        // An empty name never counts as found.
        item.found = !name.isEmpty() && (onFtp ? listingHolds(listing, name, item.isArchive)
                                               : existsLocally(entry.fullpath, item.isArchive));
        item.newEntry = item.found ? entry : TStoragePath{};
        // An item that is not found has its new entry and shown text cleared.
        item.newShown = item.found ? shownLocation(entry) : QString();
    }
    // total counts every item, and found counts every found item, including those found by earlier
    // calls. allTickedFound stays true when no ticked item is left unfound, which is also the case
    // when nothing is ticked.
    outcome.total = int(items.size());
    outcome.allTickedFound = true;
    for (const SearchItem& item : items) {
        outcome.found += item.found ? 1 : 0;
        if (item.ticked && !item.found)
            outcome.allTickedFound = false;
    }
    return outcome;
}

int applySearchResult(Database& db, int taskId, const QVector<SearchItem>& items)
{
    QHash<int, TMassStoragePaths> rows;
    {
        QSqlQuery q;
        // Every row of the task is parsed first; only the id and StoragePaths columns are read
        // from the result.
        RunSQL(db,
               QStringLiteral("SELECT id,ThisBackupType,backup_id_full,isArchive,StoragePaths FROM Backups "
                              "WHERE task_id=? ORDER BY dtCreate"),
               &q, {taskId});
        while (q.next())
            rows.insert(q.value(0).toInt(), ParseStoragePaths(q.value(4).toString(), false));
    }
    QHash<int, bool> changed;
    int rewritten = 0;
    for (const SearchItem& item : items) {
        if (!item.found)
            continue;
        const auto row = rows.find(item.backupId);
        if (row == rows.end())
            continue; // the backup went away meanwhile
        // Only the first entry whose path equals the old location exactly is rewritten, taking the
        // new path, type and access text.
        for (TStoragePath& entry : *row) {
            if (entry.fullpath != item.oldLocation)
                continue;
            entry.fullpath = item.newEntry.fullpath;
            entry.TypePath = item.newEntry.TypePath;
            entry.accessParam = item.newEntry.accessParam;
            changed[item.backupId] = true;
            ++rewritten;
            break;
        }
    }
    // Each changed row gets a single UPDATE that packs its whole entry list again. The returned
    // count is of rewritten entries, not of rows.
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        RunSQL(db, QStringLiteral("UPDATE Backups SET StoragePaths=? WHERE id=?"), nullptr,
               {PackStoragePathsText(rows.value(it.key())), it.key()});
    return rewritten;
}

} // namespace tb
