#pragma once

// Folder listings of FTP and SFTP servers: the entries as the program sees them, and the readers
// of the answers servers give (Unix-style LIST lines, MLSD facts).

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace tb {

// Kinds of a listing entry.
enum FtpKind : quint8 {
    FtpFolder = 1,
    FtpFile = 2,
    FtpFolderLink = 3, // a symbolic link that leads to a folder
    FtpFileLink = 4,   // a symbolic link that leads to a file (or nowhere)
    FtpOther = 255,    // anything else (devices, unknown types)
};

// One entry of a folder listing.
struct TFTPFile {
    QString name;           // the entry's own name, never "." or "..", never holding "/" or "\"
    quint8 kind = FtpOther; // FtpKind
    qint64 size = 0;        // bytes, as the server tells
    QDateTime modified;     // local time; invalid when the server gave none

    bool operator==(const TFTPFile&) const = default;
};
using TFTPList = QVector<TFTPFile>;

// Folders and links to folders (kinds 1 and 3) can be listed; links are never walked into by
// deletions.
inline bool isFtpFolderKind(quint8 kind)
{
    return kind == FtpFolder || kind == FtpFolderLink;
}
inline bool isFtpFileKind(quint8 kind)
{
    return kind == FtpFile || kind == FtpFileLink;
}

// Tells what a symbolic link named `name` (in the listed folder) leads to: FtpFolderLink or
// FtpFileLink. A link whose name has no "." is asked for its size (a size means a file); one with a
// "." is entered by its absolute path (success means a folder).
using FtpLinkProbe = std::function<quint8(const QString& name)>;

// Why a listing line gave no entry although it named one.
struct FtpSkippedName {
    QString name;   // as the server wrote it (control characters shown as "?")
    QString reason; // English, for the protocol log and warnings
};

// Reads the lines of a Unix-style LIST answer, in order:
// - empty lines and lines beginning with "total" are skipped;
// - a line of fewer than nine fields is a wrapped one and is joined with its neighbour;
// - kinds from the permission string ("-" file, "d" folder, "l" link, "p"/"s" skipped, else 255);
// - size in field 5, month name in 6 ("Jan".."Dec"), day in 7, and in 8 either "hh:mm" (this year,
//   or the year before when that moment is more than a day ahead of `now`: servers further east
//   are ahead) or a four-digit year; a time the local clock skips counts from the day's start;
// - names keep their inner and trailing blanks; a link's name ends at the blank before its first
//   "->" field, and its kind comes from `probe` (FtpFileLink without a probe).
// Names that are "." or "..", or hold "/", "\" or control characters, are left out and told in
// `skipped` (when given). `now` is the local moment that decides the year of "hh:mm" dates.
TFTPList parseUnixListing(const QString& text, const QDateTime& now, const FtpLinkProbe& probe = {},
                          QVector<FtpSkippedName>* skipped = nullptr);

// Reads an MLSD answer (RFC 3659): "fact=value;...; name" lines. type=dir gives folders, file
// files, OS.unix=symlink / OS.unix=slink links (probed as above); cdir and pdir are left out; size
// from "size" (or "sizd"), the moment from "modify" (UTC). The same names are left out as above.
TFTPList parseMlsdListing(const QString& text, const FtpLinkProbe& probe = {},
                          QVector<FtpSkippedName>* skipped = nullptr);

// A name as the listing gives it is unusable as a path component: "." or "..", "/" or "\" inside,
// control characters, bytes that are not UTF-8 (no command could name the entry again), or empty.
// Returns the English reason, or "" for a usable name.
QString unusableFtpName(const QString& name);

} // namespace tb
