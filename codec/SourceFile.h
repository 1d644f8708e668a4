#pragma once

#include "codec/DayNumber.h"

#include <QString>
#include <QVector>

namespace tb {

// Synchronisation actions of a scanned object.
enum SyncAction : quint8 { SyncNone = 0, SyncAdd = 1, SyncUpdate = 2, SyncDelete = 3 };

// One file or empty folder selected by a scan. The times are day numbers (local time), so that
// the file lists read and write them without conversions and compare them in their written form.
struct TSourceFile {
    QString sourcePath;   // full path; a folder entry ends with the path separator
    bool isFile = true;   // false for an empty-folder entry
    TDateTime modified = 0;
    TDateTime created = 0;
    QString relativePath; // inside the backup, components separated by "|"; a folder ends with "|"
    qint64 size = 0;      // bytes; 0 for folder entries
    bool hidden = false;
    quint8 syncAction = SyncNone;
    bool stored = false;  // the object reached the backup
    QString reason;       // why it was not stored

    bool operator==(const TSourceFile&) const = default;
};
using TMassSourceFile = QVector<TSourceFile>;

// One object of the source list remembered by a synchronisation task.
struct TSyncSourceFile {
    QString sourcePath;
    bool isFile = true;
    TDateTime modified = 0;

    bool operator==(const TSyncSourceFile&) const = default;
};
using TMassSyncSourceFile = QVector<TSyncSourceFile>;

} // namespace tb
