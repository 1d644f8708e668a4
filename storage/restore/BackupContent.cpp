/*
 * Loads backup rows from the Backups table into BackupInfo and BackupContent, and indexes their
 * file records as a folder tree. loadBackup decodes one row's compressed file lists.
 * loadBackupState stacks a differential or incremental backup on its full backup, and on earlier
 * incrementals, through FileListOverlay. Both finish by building the BackupTree, whose folder
 * paths are "|"-separated with a trailing "|", the root being the empty path.
 */
#include "storage/restore/BackupContent.h"

#include "base/CriticalError.h"
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "store/Database.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace tb {

// Leaves a single root folder at index 0, registered under the empty path; that entry ends every
// ensure recursion.
void BackupTree::clear()
{
    m_folders.clear();
    m_byPath.clear();
    m_folders.push_back(Folder{});
    m_byPath.insert(QString(), top);
}

// Creates missing ancestors first, so a parent's index is always lower than its children's.
// Example: ensure("a|b|") with only the root known strips the mark to "a|b" and finds bar at 1. It
// ensures "a|", which finds "" as the root and adds "a", then adds "b" under "a". Non-empty keys
// must end with "|".
int BackupTree::ensure(const QString& relativeFolder)
{
    const auto found = m_byPath.constFind(relativeFolder);
    if (found != m_byPath.cend())
        return *found;
    const QStringView withoutMark = QStringView(relativeFolder).chopped(1);
    const qsizetype bar = withoutMark.lastIndexOf(u'|');
    const int parent = ensure(relativeFolder.left(bar + 1));
    Folder folder;
    folder.name = withoutMark.mid(bar + 1).toString();
    folder.parent = parent;
    m_folders.push_back(std::move(folder));
    const int index = int(m_folders.size() - 1);
    m_folders[parent].folders.push_back(index);
    m_byPath.insert(relativeFolder, index);
    return index;
}

void BackupTree::build(const TMassSourceFile& records)
{
    clear();
    // Records of one folder share their folder text, so most records find their folder by the
    // identity of that text alone; only the first record of each run of a folder is looked up.
    QString lastKey;
    int lastFolder = top;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const TSourceFile& r = records[i];
        const QString& key = r.relativeFolder();
        int folder = -1;
        // The reuse test compares the data pointer and length of the folder text, not its
        // characters.
        if (r.isFile && !lastKey.isNull() && key.constData() == lastKey.constData() &&
            key.size() == lastKey.size()) {
            folder = lastFolder;
        } else {
            const QString relative = r.relativePath();
            if (r.isFile) {
                // A file's folder is its relative path up to and including the last "|"; a
                // top-level file gives "" and so the root.
                const QString parent = relative.left(relative.lastIndexOf(u'|') + 1);
                folder = ensure(parent);
                // A record whose folder text is its folder's path may lend that text to the next.
                lastKey = parent == key ? key : QString();
                lastFolder = folder;
            } else if (relative.endsWith(u'|') && relative.size() > 1) {
                folder = ensure(relative);
                m_folders[folder].record = int(i);
            } else {
                continue; // a folder record without a name: nothing to show or restore
            }
        }
        // Here each folder counts only its direct files; subtree totals come from the pass after
        // the loop.
        if (r.isFile) {
            Folder& f = m_folders[folder];
            f.files.push_back(int(i));
            ++f.fileCount;
            f.size += r.size;
        }
        // Climbs only until an ancestor already has a firstRecord. Every earlier climb reached the
        // root, so that ancestor's own ancestors are set too.
        for (int up = folder; up >= 0 && m_folders[up].firstRecord < 0; up = m_folders[up].parent)
            m_folders[up].firstRecord = int(i);
    }
    // Children come after their parents, so one backward pass sums every subtree.
    for (qsizetype i = m_folders.size() - 1; i > 0; --i) {
        Folder& parent = m_folders[m_folders[i].parent];
        parent.fileCount += m_folders[i].fileCount;
        parent.size += m_folders[i].size;
    }
}

QString BackupTree::path(int folder) const
{
    QString out;
    for (int f = folder; f > top; f = m_folders[f].parent)
        out.prepend(m_folders[f].name + u'|');
    return out;
}

// Cuts the levels of the first record's relative path below this folder off that record's source
// path. Example: folder "a|" with first record "a|b|c.txt" and source "/s/a/b/c.txt" gives tail
// "b|c.txt", 2 levels and "/s/a". Returns empty when the folder has no record or the source runs
// out of slashes.
QString BackupTree::sourceLocation(int folder, const TMassSourceFile& records) const
{
    const int first = m_folders[folder].firstRecord;
    if (first < 0)
        return {};
    const TSourceFile& r = records[first];
    const QString tail = r.relativePath().mid(path(folder).size());
    qsizetype levels = tail.count(u'|');
    if (!tail.isEmpty() && !tail.endsWith(u'|'))
        ++levels;
    QString source = r.sourcePath();
    if (source.size() > 1 && source.endsWith(u'/'))
        source.chop(1);
    for (; levels > 0; --levels) {
        const qsizetype slash = source.lastIndexOf(u'/');
        if (slash < 0)
            return {};
        source.truncate(slash == 0 ? 1 : slash);
    }
    return source;
}

// Appends in pre-order: the folder's own record if any, then its direct files in record order,
// then each subfolder in the same way.
void BackupTree::collect(int folder, QVector<int>& out) const
{
    const Folder& f = m_folders[folder];
    if (f.record >= 0)
        out.push_back(f.record);
    out += f.files;
    for (int child : f.folders)
        collect(child, out);
}

namespace {

// The columns readInfo reads: a row without its file lists, which can be large.
const QString infoColumns = QStringLiteral("id, task_id, log_id, ThisBackupType, dtCreate, isArchive, VolumeCount, "
                                           "ArchiveSize, DataSize, FilesCount, FailedCount, ZIPpassword, "
                                           "StoragePaths, SourceData");

// Picks the storage whose full path equals location exactly and keeps its 1-based position. With
// no match the first storage is used; with no storages, storagePosition stays 0 and only fullpath
// takes location.
BackupInfo readInfo(const QSqlRecord& row, const QString& location)
{
    BackupInfo info;
    info.id = row.value(QStringLiteral("id")).toInt();
    info.taskId = row.value(QStringLiteral("task_id")).toInt();
    info.logId = row.value(QStringLiteral("log_id")).toInt();
    info.type = row.value(QStringLiteral("ThisBackupType")).toInt();
    info.created = row.value(QStringLiteral("dtCreate")).toDateTime(); // ISO text in local time
    info.isArchive = row.value(QStringLiteral("isArchive")).toBool();
    info.volumeCount = row.value(QStringLiteral("VolumeCount")).toInt();
    info.archiveSize = row.value(QStringLiteral("ArchiveSize")).toLongLong();
    info.dataSize = row.value(QStringLiteral("DataSize")).toLongLong();
    info.filesCount = row.value(QStringLiteral("FilesCount")).toLongLong();
    info.failedCount = row.value(QStringLiteral("FailedCount")).toInt();
    info.scrambledPassword = row.value(QStringLiteral("ZIPpassword")).toString();
    info.storages = ParseStoragePaths(row.value(QStringLiteral("StoragePaths")).toString(), false);
    for (qsizetype i = 0; i < info.storages.size(); ++i) {
        if (info.storages[i].fullpath == location) {
            info.storage = info.storages[i];
            info.storagePosition = int(i + 1);
            break;
        }
    }
    if (info.storagePosition == 0 && !info.storages.isEmpty()) {
        info.storage = info.storages.front();
        info.storagePosition = 1;
    }
    if (info.storagePosition == 0)
        info.storage.fullpath = location;
    try {
        const TSourceList sources = ReadSourceData(row.value(QStringLiteral("SourceData")).toString());
        if (sources.SourceData_Type == FtpSources) {
            info.sourceKind = FtpSources;
            info.sourceAccess = sources.accessParam;
        }
    } catch (const ZKError&) {
        // A source list that cannot be read only matters for FTP sources, which name their server.
    }
    return info;
}

// `columns` of the row of backup `backupId`.
QSqlRecord readRow(Database& db, int backupId, QSqlQuery& q, const QString& columns = QStringLiteral("*"))
{
    // A missing row records a critical error naming the id and throws ZKError. The default "*"
    // reads every column, the large file lists included.
    RunSQL(db, QStringLiteral("select ") + columns + QStringLiteral(" from Backups where id=?"), &q, {backupId});
    if (!q.next()) {
        const QString context = QStringLiteral("loadBackup: id=") + QString::number(backupId);
        setCriticalError(context);
        throw ZKError(context);
    }
    return q.record();
}

} // namespace

namespace {

// The folder index and the source check of loaded records.
void indexContent(BackupContent& content)
{
    content.tree.build(content.records);
    // True when some record has both an empty source folder and an empty name.
    content.anyEmptySource = std::any_of(content.records.cbegin(), content.records.cend(), [](const TSourceFile& r) {
        return r.sourceFolder().isEmpty() && r.name().isEmpty();
    });
}

} // namespace

BackupInfo loadBackupInfo(Database& db, int backupId, const QString& location)
{
    QSqlQuery q;
    return readInfo(readRow(db, backupId, q, infoColumns), location);
}

std::shared_ptr<BackupContent> loadBackup(Database& db, int backupId, const QString& location)
{
    auto content = std::make_shared<BackupContent>();
    QByteArray filesOk;
    QByteArray failedList;
    QByteArray deletedList;
    {
        QSqlQuery q;
        const QSqlRecord row = readRow(db, backupId, q);
        try {
            content->info = readInfo(row, location);
        } catch (const ZKError&) {
            setCriticalError(QStringLiteral("loadBackup: id=") + QString::number(backupId) +
                             QStringLiteral(". ") + criticalError());
            throw;
        }
        filesOk = row.value(QStringLiteral("FilesOK")).toByteArray();
        failedList = row.value(QStringLiteral("FailedList")).toByteArray();
        deletedList = row.value(QStringLiteral("DeletedList")).toByteArray();
    }
    try {
        content->records = ParseFilesOKUtf8(DecompressBytes(filesOk));
        // The compressed FilesOK bytes are dropped right after parsing. Failed lines are split on
        // CRLF, skipping empty ones.
        filesOk.clear();
        if (!failedList.isEmpty())
            content->failed = Decompress(failedList).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (!deletedList.isEmpty())
            content->deleted = ParseDeletedList(Decompress(deletedList));
    } catch (const ZKError&) {
        // Decoding errors get the backup id put before the critical error and are then rethrown.
        setCriticalError(QStringLiteral("loadBackup: id=") + QString::number(backupId) +
                         QStringLiteral(". ") + criticalError());
        throw;
    }
    indexContent(*content);
    return content;
}

// Types other than 2 and 3 are loaded as they are. A differential's chain is its full backup then
// itself. An incremental's chain is the full, each incremental of that full ordered before it by
// dtCreate and id, then itself. Without a type 1 full behind it, the backup is loaded alone.
std::shared_ptr<BackupContent> loadBackupState(Database& db, int backupId, const QString& location)
{
    const BackupInfo chosen = loadBackupInfo(db, backupId, location);
    if (chosen.type != 2 && chosen.type != 3)
        return loadBackup(db, backupId, location);
    QVector<int> ids;
    {
        QSqlQuery q;
        RunSQL(db,
               QStringLiteral("SELECT f.id FROM Backups b JOIN Backups f ON f.id=b.Backup_id_full "
                              "AND f.ThisBackupType=1 WHERE b.id=?"),
               &q, {backupId});
        if (!q.next())
            return loadBackup(db, backupId, location);
        ids << q.value(0).toInt();
        if (chosen.type == 3) {
            RunSQL(db,
                   QStringLiteral("SELECT id FROM Backups WHERE task_id=? AND ThisBackupType=3 AND "
                                  "Backup_id_full=? ORDER BY dtCreate, id"),
                   &q, {chosen.taskId, ids.front()});
            while (q.next() && q.value(0).toInt() != backupId)
                ids << q.value(0).toInt();
        }
        ids << backupId;
    }
    auto state = std::make_shared<BackupContent>();
    FileListOverlay overlay;
    for (int i = 0; i < ids.size(); ++i) {
        QString at = location;
        if (ids[i] != backupId) {
            const TMassStoragePaths storages = loadBackupInfo(db, ids[i], QString()).storages;
            // Other members are loaded at the storage in the chosen backup's position, clamped to
            // their own storage count. Example: position 2 on a member with one storage uses that
            // member's first storage.
            at = storages.value(qMin(chosen.storagePosition, int(storages.size())) - 1).fullpath;
        }
        std::shared_ptr<BackupContent> member = loadBackup(db, ids[i], at);
        // Records are layered in chain order. The full backup's deleted list is never applied;
        // each later member's list is.
        overlay.add(std::move(member->records), i == 0 ? QStringList() : member->deleted, i);
        state->chain << member->info;
        // The chain keeps every member's info, but info, failed and deleted come only from the
        // chosen backup.
        if (ids[i] == backupId) {
            state->info = member->info;
            state->failed = member->failed;
            state->deleted = member->deleted;
        }
    }
    state->records = overlay.take(&state->origins);
    indexContent(*state);
    return state;
}

QString recordedArchivePassword(const BackupInfo& info)
{
    if (!info.hasPassword())
        return {};
    try {
        return unscramblePassword(info.scrambledPassword);
    } catch (const ZKError&) {
        return {};
    }
}

// Returns the recorded password first, then the typed one when it is non-empty and differs.
// Example: recorded "x" and typed "x" give just ["x"].
QStringList archivePasswordsFor(const BackupInfo& info, const QString& typed)
{
    if (!info.hasPassword())
        return {};
    QStringList passwords;
    const QString recorded = recordedArchivePassword(info);
    if (!recorded.isEmpty())
        passwords << recorded;
    if (!typed.isEmpty() && typed != recorded)
        passwords << typed;
    return passwords;
}

// Example: "2|a|b.txt|denied" gives a file with path "a|b.txt" and reason "denied". "1|" marks a
// folder; without either prefix, isFile keeps its default. A line without "|" is all path, with an
// empty reason.
FailedObject parseFailedLine(const QString& line)
{
    FailedObject object;
    QString rest = line;
    if (rest.startsWith(QStringLiteral("1|")) || rest.startsWith(QStringLiteral("2|"))) {
        object.isFile = rest[0] == u'2';
        rest = rest.mid(2);
    }
    // The reason is the text after the last "|": paths on this platform may hold "|" themselves.
    const qsizetype bar = rest.lastIndexOf(u'|');
    object.path = bar < 0 ? rest : rest.left(bar);
    object.reason = bar < 0 ? QString() : rest.mid(bar + 1);
    return object;
}

} // namespace tb
