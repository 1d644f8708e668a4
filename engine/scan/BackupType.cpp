/*
 * Decides which backup type a task's run makes and loads the file list that a differential or
 * incremental run compares against. Everything is read from the task's Backups rows.
 * chooseBackupType counts the full backups and switches to a full backup when one is forced, when
 * the full quota is exceeded, when none exists, or when the small-backup limit is reached;
 * otherwise it loads the reference through loadReferenceList. File lists are stored compressed in
 * FilesOK and parsed by backupFileList. For a full run, unchangedSinceFull compares a new scan
 * with the last full backup's list.
 */
#include "engine/scan/BackupType.h"

#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/KeyValue.h"
#include "store/Database.h"

#include <QHash>
#include <QSqlQuery>

namespace tb {

namespace {

// The fields of one Backups row that chooseBackupType needs.
struct BackupEntry {
    int id = 0;
    int type = 0;
    qint64 dataSize = 0;
};

// The task's backups in creation order.
QVector<BackupEntry> backupsOf(Database& db, int taskId)
{
    QSqlQuery q;
    RunSQL(db,
           QStringLiteral(
               "SELECT id,ThisBackupType,DataSize FROM Backups WHERE task_id=? ORDER BY dtCreate, id"),
           &q, {taskId});
    QVector<BackupEntry> list;
    while (q.next())
        list.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toLongLong()});
    return list;
}

} // namespace

QString backupTypeName(int type)
{
    switch (type) {
    case FullBackup:
        return QStringLiteral("[969]Полный (Full)");
    case DifferentialBackup:
        return QStringLiteral("[970]Разностный (Differential)");
    case IncrementalBackup:
        return QStringLiteral("[971]Добавочный (Incremental)");
    case Synchronisation:
        return QStringLiteral("[972]Синхронизация");
    }
    // An unknown type gives an empty name.
    return {};
}

TMassSourceFile backupFileList(Database& db, int backupId)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT FilesOK FROM Backups WHERE id=?"), &q, {backupId});
    // A missing row or an empty column gives an empty list.
    if (!q.next())
        return {};
    const QByteArray packed = q.value(0).toByteArray();
    if (packed.isEmpty())
        return {};
    return ParseFilesOKUtf8(DecompressBytes(packed));
}

TMassSourceFile loadReferenceList(Database& db, int taskId, int type)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT max(id) FROM Backups WHERE task_id=? AND ThisBackupType=1"), &q,
           {taskId});
    // The row with the largest id and ThisBackupType 1 is the base; if there is none, the
    // reference is empty.
    if (!q.next() || q.value(0).isNull())
        return {};
    const int fullId = q.value(0).toInt();
    TMassSourceFile reference = backupFileList(db, fullId);
    // A differential backup compares against the full backup's list alone.
    if (type != IncrementalBackup)
        return reference;

    // Each incremental backup laid over the ones before it, without what its run no longer found:
    // a file deleted and later made again as it was is then new to the next run.
    FileListOverlay overlay;
    // The full list goes in first with id 0 and no deletions; then each incremental of that full
    // follows in creation order.
    overlay.add(std::move(reference), {}, 0);
    QSqlQuery later;
    RunSQL(db,
           QStringLiteral("SELECT id, DeletedList FROM Backups WHERE task_id=? AND ThisBackupType=? AND "
                          "Backup_id_full=? ORDER BY dtCreate, id"),
           &later, {taskId, type, fullId});
    QVector<QPair<int, QByteArray>> rows;
    while (later.next())
        rows.push_back({later.value(0).toInt(), later.value(1).toByteArray()});
    // An empty DeletedList means the backup removed nothing.
    for (const auto& [id, deleted] : std::as_const(rows))
        overlay.add(backupFileList(db, id), deleted.isEmpty() ? QStringList() : ParseDeletedList(Decompress(deleted)),
                    id);
    return overlay.take();
}

TypeChoice chooseBackupType(Database& db, const TypeTask& task, bool needCreateFull)
{
    TypeChoice choice;
    const QVector<BackupEntry> backups = backupsOf(db, task.id);
    int fulls = 0;
    int lastFull = -1;
    // Counts the full backups and keeps the index of the newest.
    for (int i = 0; i < backups.size(); ++i)
        if (backups[i].type == FullBackup) {
            ++fulls;
            lastFull = i;
        }

    switch (task.configuredType) {
    case FullBackup: {
        choice.thisType = FullBackup;
        if (lastFull >= 0) {
            choice.previousFullId = backups[lastFull].id;
            choice.previousFullDataSize = backups[lastFull].dataSize;
            QSqlQuery q;
            RunSQL(db, QStringLiteral("SELECT FilesOK FROM Backups WHERE id=?"), &q, {choice.previousFullId});
            if (q.next() && !q.value(0).toByteArray().isEmpty()) {
                // Only the count of the list is needed here: it is on the text's second line.
                const QByteArray text = DecompressHead(q.value(0).toByteArray(), 65536);
                const qsizetype first = text.indexOf('\n');
                const qsizetype second = first < 0 ? -1 : text.indexOf('\n', first + 1);
                const QString line =
                    first < 0 ? QString()
                              : QString::fromUtf8(text.mid(first + 1, second - first - 1)).trimmed();
                bool ok = false;
                const qint64 n = getVal(line, QStringLiteral("nFiles")).toLongLong(&ok);
                if (ok)
                    choice.previousFullFiles = n;
            }
        }
        break;
    }
    case DifferentialBackup:
    case IncrementalBackup: {
        choice.thisType = task.configuredType;
        if (needCreateFull) {
            choice.thisType = FullBackup;
            choice.reason = QStringLiteral("[874]Принудительное создание полной резервной копии.");
        } else if (!task.quotaFull.isNull() && fulls > task.quotaFull.toInt()) {
            choice.thisType = FullBackup;
        } else if (lastFull < 0) {
            choice.thisType = FullBackup;
            choice.reason = QStringLiteral("[455]Нет созданных копий.");
        } else {
            int since = 0;
            // Counts backups of the configured type made after the newest full. For example, with
            // quotaSmall 5, four such backups allow a small backup and five force a full one.
            for (int i = backups.size() - 1; i > lastFull; --i)
                if (backups[i].type == task.configuredType)
                    ++since;
            // A null quotaSmall counts as 0, and then `since < 0` never holds, so every run
            // becomes full.
            const int quotaSmall = task.quotaSmall.isNull() ? 0 : task.quotaSmall.toInt();
            if (since < quotaSmall) {
                choice.reference = loadReferenceList(db, task.id, choice.thisType);
            } else {
                choice.thisType = FullBackup;
                choice.reason =
                    task.configuredType == DifferentialBackup
                        ? QStringLiteral(
                              "[246]Достигнуто ограничение по количеству разностных копий между полными.")
                        : QStringLiteral(
                              "[736]Достигнуто ограничение по количеству добавочных копий между полными.");
            }
        }
        break;
    }
    case Synchronisation:
        choice.thisType = Synchronisation;
        // The type stays Synchronisation; only `failure` marks the run as impossible.
        if (task.doArchive)
            choice.failure = QStringLiteral("[430]Обновление ZIP-архивов не поддерживается.");
        else if (task.sourceData.contains(QStringLiteral("SourceData_Type=2")))
            choice.failure = QStringLiteral("[671]Программа не поддерживает обновление c FTP-серверов.");
        break;
    default:
        // `thisType` keeps its default, and `failure` carries the reason.
        choice.failure = QStringLiteral("[1052]Неизвестный тип резервной копии.");
        break;
    }
    return choice;
}

bool unchangedSinceFull(Database& db, const TypeChoice& choice, const ScanResult& scan)
{
    // Cheap checks come first: no previous full backup, a different total size or a different file
    // count means the sources have changed.
    if (choice.previousFullId == 0 || scan.totalBytes != choice.previousFullDataSize ||
        scan.count != choice.previousFullFiles)
        return false;
    const TMassSourceFile previous = backupFileList(db, choice.previousFullId);
    if (previous.size() != scan.files.size())
        return false;
    // Paths are mapped to indexes so the files can match in any order.
    QHash<QString, qsizetype> byPath;
    byPath.reserve(previous.size());
    for (qsizetype i = 0; i < previous.size(); ++i)
        byPath.insert(previous[i].sourcePath(), i);
    for (const TSourceFile& f : scan.files) {
        const auto it = byPath.constFind(f.sourcePath());
        if (it == byPath.constEnd())
            return false;
        const TSourceFile& p = previous[*it];
        // The time is compared exactly as written: a touched file makes the sources changed.
        if (p.isFile != f.isFile || p.size != f.size || !sameWrittenTime(p.modified, f.modified))
            return false;
    }
    return true;
}

} // namespace tb
