#pragma once

// The conversion of an older version's tasks, schedules, notifications and backup records into
// the current database. No windows: the import window drives it and shows its log lines.

#include "codec/SourceFile.h"
#include "codec/StoragePaths.h"
#include "ui/import/OldData.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace tb {

class Database;

// The older naming template with its date and time letters turned into naming variables, each
// pattern replaced at its first occurrence only, after the prefix.
QString convertOldTemplate(const QString& prefix, const QString& oldTemplate);

// An older path: backslashes become "/" and a trailing separator goes ("C:\a\" gives "C:/a",
// "\\pc\share\" gives "//pc/share"); a drive root keeps it ("C:\" gives "C:/").
QString convertOldPath(const QString& path);

// The source list of a task's TaskFiles rows (kind 1, no access line); empty without rows.
QString convertOldSources(const QVector<OldRow>& taskFiles);

// The storages of an older task: its archive folder, then the FTP folder and the upload folder
// when it used them.
TMassStoragePaths convertOldStorages(const OldRow& task);

// A schedule row turned into the schedule editor's code and text.
struct ConvertedSchedule {
    bool isScheduled = false;
    QString raspisCode;
    QString raspisString;
};
ConvertedSchedule convertOldSchedule(const OldRow& schedule, const QDate& today);

// The columns a task or group row takes from an older task row: its schedule (`schedule` may be
// empty) and notifications.
QVariantHash scheduleAndNotificationColumns(const OldRow& task, const OldRow& schedule, const QDate& today);
// Every column of a new task row but its place (parent_id, sort).
QVariantHash convertOldTask(const OldRow& task, const QVector<OldRow>& taskFiles, const OldRow& schedule,
                            const QDate& today);

// What an existing backup holds, read for its record.
struct OldBackupContents {
    TMassSourceFile files;
    qint64 dataSize = 0;
    qint64 archiveSize = 0;
    int volumeCount = 0;
};
// Reads the archive (its directory) or the plain copy's folder at `location`; false when it is not
// there or cannot be read.
bool readOldBackupContents(const QString& location, bool isArchive, const QString& password,
                           OldBackupContents& contents);

struct ImportHooks {
    std::function<void(const QString& line)> log; // one line of the import's log
    QDateTime now = QDateTime::currentDateTime();
};

// Imports everything `reader` holds; returns the number of tasks imported. A failure to read the
// older tables throws ZKError before anything is written; a failing task or backup is logged and
// skipped.
int importOldData(Database& db, OldDataReader& reader, const ImportHooks& hooks);

} // namespace tb
