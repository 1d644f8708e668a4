#pragma once

// The copy loop of backups: one object at a time, with progress and cancel between chunks, and the
// folder steps that make a backup appear in a storage only when it is complete.

#include "platform/HeldFolders.h"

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

// The folders of the last object copied, held open so that the next object of the same folders is
// opened by its name alone rather than by a walk along its whole path: a backup is copied folder by
// folder, and with many small files the walks cost more than the data. A folder is known by its
// path: another path opens its folder anew. Hold one only while the folders stay where they are
// (close it before a folder it holds is renamed or removed).
class FolderHandles {
public:
    FolderHandles() = default;
    FolderHandles(const FolderHandles&) = delete;
    FolderHandles& operator=(const FolderHandles&) = delete;
    ~FolderHandles() { close(); }

    // Descriptors of the folders (-1 with errno when one cannot be opened).
    int source(const QString& folder) { return hold(m_source, folder); }
    int target(const QString& folder) { return hold(m_target, folder); }
    void close();

private:
    struct Held {
        QString path;
        int fd = -1;
    };
    static int hold(Held& held, const QString& folder);

    Held m_source;
    Held m_target;
};

// Copies one object of a backup: a regular file with its data, permission bits and modification
// time (copy_file_range, falling back to read and write where the file systems cannot), or a
// symbolic link as a link (never followed). `target` is replaced when it exists, but never written
// through a symbolic link. A copy that fails or is cancelled removes its partial target, so that
// no half file looks like a copied one. With `folders`, the folders of both paths are held there
// for the next copy.
//
// The data is not known to be on the disk when this returns: writeback of a larger file is started
// at once, small files are left to the flush (syncFileSystem) that comes before the backup takes
// its name, which writes them together.
CopyResult copyObject(const QString& source, const QString& target, const Progress& progress = {},
                      FolderHandles* folders = nullptr);

// Copies the regular file or symbolic link `source` as the entry `name` of `folder` (a folder of a
// HeldFolders walk, so nothing is written through a link): under a temporary name beside it,
// renamed over the entry only when complete, so that a cancelled or failed copy leaves an existing
// file as it was. Keeps the modification time and the permission bits without set-user-id and
// set-group-id. Starts no writeback: the system writes the data when it sees fit.
CopyResult copyInto(const QString& source, const HeldFolders::Ref& folder, const QString& name,
                    const Progress& progress = {});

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
