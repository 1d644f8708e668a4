#pragma once

// The copy loop of backups: one object at a time, with progress and cancel between chunks, and the
// folder steps that make a backup appear in a storage only when it is complete.

#include <QString>

#include <functional>

namespace tb::filecopy {

// Bytes copied per step: progress is reported and the cancel flag read after each of them.
inline constexpr qint64 chunkSize = 8 << 20;

struct CopyResult {
    enum Outcome { Copied, Cancelled, Failed };
    Outcome outcome = Copied;
    qint64 bytes = 0; // data bytes written (the link text's length for a symbolic link)
    int error = 0;    // errno of a failure
};

// Called after every chunk with the bytes of this object copied so far; false cancels the copy.
using Progress = std::function<bool(qint64 bytes)>;

// Copies one object of a backup: a regular file with its data, permission bits and modification
// time (copy_file_range, falling back to read and write where the file systems cannot), or a
// symbolic link as a link (never followed). `target` is replaced when it exists, but never written
// through a symbolic link. A copy that fails or is cancelled removes its partial target, so that
// no half file looks like a copied one.
CopyResult copyObject(const QString& source, const QString& target, const Progress& progress = {});

// Creates `path` with every missing parent. With a `base`, only folders below it are made: a base
// that vanished (an unmounted storage) is reported, never made again. 0 on success, else the errno.
int makeFolders(const QString& path, const QString& base = {});

// Gives a folder the permission bits and modification time of `source` (an empty-folder entry of
// a backup). Failures are ignored: the folder itself is what counts.
void copyFolderAttributes(const QString& source, const QString& target);

// Flushes the file system that holds `path` to the disk (syncfs). 0 or the errno.
int syncFileSystem(const QString& path);

// Renames `from` to `to` without ever replacing an existing `to` (renameat2 RENAME_NOREPLACE; on
// file systems without it, a check before a plain rename). 0 or the errno (EEXIST when `to` exists).
int renameNoReplace(const QString& from, const QString& to);

// Removes a folder with everything in it without following symbolic links (a link is removed as
// the link). True when nothing of it is left.
bool removeTree(const QString& path);

// True when something (also a dangling symbolic link) exists at `path`.
bool exists(const QString& path);
bool isFolder(const QString& path);

} // namespace tb::filecopy
