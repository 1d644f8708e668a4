#pragma once

#include "codec/DayNumber.h"

#include <QString>
#include <QVector>

namespace tb {

// One file or empty folder selected by a scan. Arrays of them carry a run's file list from the
// scan to the build, the copy, the backup's file list and the synchronisation.
struct TSourceFile {
    QString sourcePath;     // full path; a folder entry ends with "/" (FTP: the server path)
    bool isFile = true;     // false for an empty-folder entry
    TDateTime modified = 0; // last modification, local day number
    TDateTime created = 0;  // creation (birth) time where known, else the modification time
    QString relativePath;   // path inside the backup, components joined by "|"; folders end with "|"
    qint64 size = 0;        // bytes; 0 for folders
    bool hidden = false;    // the name begins with "."
    quint8 syncAction = 0;  // 0, or 1 add, 2 update, 3 delete (synchronisation)
    bool stored = false;    // the object reached the backup
    QString reason;         // why it was not stored
};
using TMassSourceFile = QVector<TSourceFile>;

} // namespace tb
