/*
 * Decides which source roots of a run are unavailable. A source is unavailable when it lies below
 * a mount point that is not mounted, or when it is a folder that is empty or missing now although
 * a reference list held objects below it. The reference is a ListedBelow test over a remembered
 * synchronisation list or over the file lists of full backups. unavailableSources first collects
 * the unmounted sources, then checks each remaining folder source while honouring user
 * confirmations, and reports whether any source is left. The confirmations are stored in
 * Tasks.ConfirmedEmptySources as one path per line.
 */
#include "engine/steps/SourceRoots.h"

#include "engine/scan/BackupType.h"
#include "storage/transfer/TransferChannel.h"
#include "store/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace tb {

namespace {

bool isFolderSource(const TSourceData& item)
{
    // Only object types 1 and 3 go through the emptiness check.
    return item.objectType == 1 || item.objectType == 3;
}

// Whether `path` (a full source path, folders ending with "/") lies below `folder`.
bool isBelow(const QString& path, const QString& folder)
{
    // At least one character must follow the separator. For "/data", "/data/a" is below, but
    // "/data/", "/data" and "/database" are not.
    return path.size() > folder.size() + 1 && path.startsWith(folder) && path.at(folder.size()) == u'/';
}

const QString textEmptiedSync = QStringLiteral(
    "[2140]Исходная папка \"%s\" пуста или отсутствует, хотя прошлая синхронизация видела в ней объекты: она "
    "считается недоступной (ее диск или сетевая папка могут быть не подключены), и из конечной папки ничего из нее "
    "не удаляется. Если папка очищена намеренно, подтвердите это в окне анализа изменений (команда \"Анализ\").");
const QString textEmptiedBackup = QStringLiteral(
    "[2141]Исходная папка \"%s\" пуста или отсутствует, хотя резервные копии задания содержат ее объекты: она "
    "считается недоступной (ее диск или сетевая папка могут быть не подключены).");

} // namespace

ListedBelow listedBelowIn(const TMassSyncSourceFile& list)
{
    // The list is captured by reference and read on every call.
    return [&list](const QString& folder) {
        return std::any_of(list.cbegin(), list.cend(),
                           [&](const TSyncSourceFile& r) { return isBelow(r.sourcePath, folder); });
    };
}

ListedBelow listedBelowIn(const TMassSourceFile& list)
{
    return [&list](const QString& folder) {
        return std::any_of(list.cbegin(), list.cend(),
                           [&](const TSourceFile& r) { return isBelow(r.sourcePath(), folder); });
    };
}

// Whether a full backup of the task still recorded holds objects below a folder. The lists are
// read only when asked (an emptied source is rare), newest first, each once.
ListedBelow listedInFullBackups(Database& db, int taskId)
{
    struct Lists {
        bool read = false;
        QVector<int> ids;
        QVector<TMassSourceFile> loaded;
    };
    // The cache is shared, so copies of the returned function load each list only once.
    auto lists = std::make_shared<Lists>();
    return [&db, taskId, lists](const QString& folder) {
        // The ids are queried on the first call only, even when none are found.
        if (!lists->read) {
            lists->read = true;
            QSqlQuery q;
            RunSQL(db, QStringLiteral("SELECT id FROM Backups WHERE task_id=? AND ThisBackupType=? ORDER BY id DESC"),
                   &q, {taskId, int(FullBackup)});
            while (q.next())
                lists->ids << q.value(0).toInt();
        }
        for (qsizetype i = 0; i < lists->ids.size(); ++i) {
            // Lists load lazily from newest to oldest. A list is loaded only when all newer ones
            // had nothing below the folder, and it stays cached for later folders.
            if (i == lists->loaded.size())
                lists->loaded << backupFileList(db, lists->ids[i]);
            if (listedBelowIn(lists->loaded[i])(folder))
                return true;
        }
        return false;
    };
}

bool isEmptyOrMissingFolder(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Any other failure to open, such as no permission or a path that is not a folder, does not
    // count as empty.
    if (fd < 0)
        return errno == ENOENT;
    DIR* folder = ::fdopendir(fd);
    // When fdopendir fails, the descriptor must be closed here. On success, closedir closes it.
    if (!folder) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    // errno is reset so that a readdir error can be told apart from the normal end of the listing,
    // where errno stays 0.
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        empty = false;
        break;
    }
    // A listing that ended in an error is no proof of emptiness.
    if (empty && errno != 0)
        empty = false;
    ::closedir(folder);
    return empty;
}

QString noSourcesText()
{
    return QStringLiteral(
        "[2142]Все исходные папки недоступны, пусты или отсутствуют: задание не выполняется, чтобы не потерять данные.");
}

QStringList unmountedSources(const TransferChannel& channel, const TSourceList& sources,
                             const MountTableSource& mounts)
{
    QStringList paths;
    for (const TSourceData& item : sources.items) {
        // A non-empty result is the mount point that is not mounted.
        const QString absent = absentVolume(item.fullpath, QString(), mounts);
        if (absent.isEmpty())
            continue;
        channel.warning(LogText::tr(QStringLiteral("[1750]Диск, который должен быть смонтирован в \"%s\", не подключен."),
                                    {absent}));
        // The clean path is the form that unavailableSources later matches against.
        paths << QDir::cleanPath(item.fullpath);
    }
    return paths;
}

UnavailableSources unavailableSources(const TransferChannel& channel, const SourceRootsInput& input,
                                      const MountTableSource& mounts)
{
    UnavailableSources out;
    // Without a source list, nothing is unavailable and `all` stays false.
    if (!input.sources)
        return out;
    out.paths = unmountedSources(channel, *input.sources, mounts);
    int left = 0;
    for (const TSourceData& item : input.sources->items) {
        const QString path = QDir::cleanPath(item.fullpath);
        if (out.paths.contains(path))
            continue;
        // Both the raw and the clean form are checked, since either may appear in scanSkipped.
        const bool toldByScan = input.scanSkipped.contains(path) || input.scanSkipped.contains(item.fullpath);
        // The root "/" is never treated as emptied. The reference test runs last because it may
        // read backup lists from the database.
        if (isFolderSource(item) && input.listedBelow && path != u"/" && isEmptyOrMissingFolder(path) &&
            input.listedBelow(path)) {
            // A confirmed folder is taken as it is and still counts as a source that is left.
            if (input.confirmed.contains(path)) {
                channel.write(LogText::tr(QStringLiteral("[2146]Очистка исходной папки \"%s\" подтверждена: она "
                                                         "берется такой, какая есть."),
                                          {path}));
                ++left;
                continue;
            }
            if (!toldByScan)
                channel.warning(LogText::tr(input.synchronisation ? textEmptiedSync : textEmptiedBackup, {path}));
            out.paths << path;
            out.emptied << path;
            continue;
        }
        // A source the scan did not find is no source of this run either.
        if (!(toldByScan && !QFileInfo::exists(path)))
            ++left;
    }
    // Example: with one unmounted source and one missing source the scan skipped, left is 0, so
    // `all` is set. An empty source list never sets it.
    out.all = left == 0 && !input.sources->items.isEmpty();
    return out;
}

QStringList readConfirmedEmptySources(const QVariant& column)
{
    // One path per line with empty lines dropped. A null column gives an empty list.
    return column.toString().split(u'\n', Qt::SkipEmptyParts);
}

void storeConfirmedEmptySources(Database& db, int taskId, const QStringList& folders)
{
    // An empty list stores NULL rather than an empty string.
    RunSQL(db, QStringLiteral("UPDATE Tasks SET ConfirmedEmptySources=? WHERE id=?"), nullptr,
           {folders.isEmpty() ? QVariant() : QVariant(folders.join(u'\n')), taskId});
}

} // namespace tb
