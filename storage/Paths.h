#pragma once

#include <QString>

namespace tb {

class DriveTable;

// Trailing separators. Local and network folders ("/dir", "//computer/share/dir") and folders on
// an FTP server both use "/"; the two pairs are kept apart because callers treat the two kinds of
// storage differently, and the rules for the edge cases are the same on this platform:
// adding leaves an empty text empty, removing leaves the root "/" alone, and each removes one.
QString addTrailingSeparator(const QString& path);
QString removeTrailingSeparator(const QString& path);
QString addTrailingSlash(const QString& ftpPath);
QString removeTrailingSlash(const QString& ftpPath);

// Where a backup goes. A backslash of the backup name nests folders like "/" (names of templates
// written with backslashes).
// Folder of a plain-copy backup in a local or network storage (or the temporary folder).
QString backupFolderPath(const QString& storagePath, const QString& backupName);
// Folder of a plain-copy backup on an FTP server, without a trailing slash.
QString ftpBackupFolderPath(const QString& storagePath, const QString& backupName);
// The ".zip" file of an archive backup.
QString archivePath(const QString& folder, const QString& backupName);

// Volume `number` of an archive: 1 is the ".zip" file itself, k >= 2 is the archive path with
// ".zip" replaced by ".z" and k - 1 in at least two digits (".z01", ..., ".z99", ".z100").
QString archiveVolumePath(const QString& archivePath, int number);
// The number of the volume of `archivePath` that `path` names exactly as archiveVolumePath names
// it (1 for the ".zip" file), or 0 when `path` is no volume of that archive.
int archiveVolumeNumber(const QString& archivePath, const QString& path);
struct ArchiveVolumes {
    int count = 0;
    qint64 size = 0; // bytes of all volumes found
};
// The volumes of an existing archive: the ".zip" file counts as volume 1 (its size is added when
// it exists), then ".z01", ".z02", ..., ".z999", ".z1000", ... while each exists, with no upper
// bound; the first missing number ends the count even when later ones exist.
ArchiveVolumes countArchiveVolumes(const QString& archivePath);

// The URL of a path on the FTP server of a settings record, for logs, dialogs and file lists
// (never for connecting): "ftp://" + FTPAddress (in brackets when it is an IPv6 address)
// + ":" + FTPport with `withPort` + the path, which gets a leading "/" when it lacks one.
QString GetFTPpath(const QString& ftpSettings, const QString& path, bool withPort);

// Computer and share of a network path "//computer/share/...". Any other path, including one
// with three leading slashes or a "//" further in, gives two empty texts.
struct ComputerShare {
    QString computer;
    QString share;
};
ComputerShare CompAndShare(const QString& path);

// A well-formed network path: "//", a computer name, "/" and a share name, and not "///".
bool isNetworkPath(const QString& path);

// The network form of a path: a network path comes back as it is; a path on a mounted SMB share
// becomes the share's "//server/share" followed by the rest of the path below the mount point;
// anything else (local file systems, NFS and other mounts without a share name, relative paths)
// gives "". The drive table tells which volume holds the path.
QString ConvertPath_to_UNC(const QString& path);
QString ConvertPath_to_UNC(const QString& path, const DriveTable& drives);

// The platform's path limits, counted in bytes of the file-name encoding: a whole path may have
// PATH_MAX - 1 bytes (PATH_MAX counts the closing zero), one name NAME_MAX bytes.
int maxPathBytes();
int maxNameBytes();

// Why a file with this destination path (local or network storage) or source path (copy to an
// FTP storage) cannot be copied: the formatted "[181]" text for a path that is too long, or
// "[1500]" for a name within it that is too long; "" when the path fits. The run log adds
// pathLengthAdvice() directly after it.
QString pathLengthReason(const QString& path, const QString& language = {});
QString pathLengthAdvice(const QString& language = {});

// The prefix of messages about one storage of a task: "(" + "[259]место" + " " + position
// (from 1) + ") " when the task has two or more storages, else "".
QString storageLabel(int position, int storageCount, const QString& language = {});

} // namespace tb
