#pragma once

#include "codec/HostName.h"

#include <QChar>
#include <QString>

namespace tb {
class MountTableSource;
}

namespace tb::ui {

// Checks of typed-in values shared by the task editor and its dialogs. The checks that return
// an int give 0 when the text is empty after trimming, -1 when it is invalid, 1 when it is valid;
// they judge the trimmed text.

// An e-mail address (shared with the mail delivery).
using tb::isValidEmail;

// A host name or address: only ASCII letters, digits, "-", "." and "_"; no ".."; neither begins
// nor ends with "." (shared with the layers below the windows).
using tb::isValidServerName;

// A local or FTP path: none of the characters '"', "*", "<", ">", "?", "|". "/" is the separator
// of both kinds here, and "\" is an ordinary file-name character on this system, so neither is
// refused; `isFtp` is kept for the callers that know the kind.
int isValidPath(const QString& path, bool isFtp);

// A volume label: none of '"', "*", "/", ":", ";", "<", ">", "?", "\", "|".
int isValidVolumeName(const QString& name);

// One character of a backup name or of a list of file types: false for '"', "*", "/", ":", "<",
// ">", "?", "\", "|" (the names must also be valid on the FTP servers and in the archives other
// systems open), and for control characters.
bool isValidFileNameChar(QChar c);
// The first character of `text` that fails isValidFileNameChar, or a null QChar.
QChar firstInvalidFileNameChar(const QString& text);

// Values stored inside "#"- or ";"-joined records cannot hold either separator: a "#" or ";"
// would cut the value short and start a field of its own when the record is read back.
bool hasRecordSeparator(const QString& text);

// What the editor tells about a local storage folder the user gave. A folder below the place of a
// disk that is not mounted now (a mount point the system is set up for, or the desktop's
// "/media/<user>/<name>", "/run/media/<user>/<name>", "/media/<name>") is refused: a run would
// create it on the system disk, where nobody looks for the backups. A folder that does not exist
// yet is only noted: the first run creates it. For a path with date variables the part before the
// first variable is the folder that must exist. Network paths ("//...") get no note.
struct StorageFolderNote {
    QString text; // translated; "" when there is nothing to say
    bool refused = false;
};
StorageFolderNote storageFolderNote(const QString& path, const MountTableSource& mounts);

// A TCP port typed in a field: an integer from 1 to 65535, blanks around it allowed.
bool isValidPort(const QString& text, int* port = nullptr);

} // namespace tb::ui
