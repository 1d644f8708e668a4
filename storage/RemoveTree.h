#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tb {

// What a removal did.
struct RemoveOutcome {
    qint64 filesRemoved = 0; // entries other than folders: files, symbolic links, others
    bool complete = false;   // the path no longer exists afterwards
    bool cancelled = false;  // stopped by the cancel test before an entry
    QString firstError;      // "path: system text" of the first entry that could not be removed
};

// Removes `path` and, when it is a folder, everything below it, without ever following a symbolic
// link: a link is removed as a link and whatever it points to survives, also when `path` itself is
// a link. Folders are reached through descriptors (openat with O_NOFOLLOW), so a folder replaced by
// a link meanwhile is not entered either. Folders that their owner may not list or write (a copy
// keeps read-only folders) are opened up for the owner first. A path that does not exist counts as
// removed. `cancelled` is asked before each entry and stops the work where it stands; `progress`
// gets the number of non-folder entries removed so far after each one. A folder's work marker
// (WorkMarker.h) goes after everything else in it. The folders leading to `path` are the caller's
// and are followed as usual.
RemoveOutcome removeTreeNoFollow(const QString& path, const std::function<bool()>& cancelled = {},
                                 const std::function<void(qint64 removed)>& progress = {});

// Removes one file or link (never its target); a path that does not exist counts as removed.
// False with `error` ("path: system text") when it stays.
bool removeFileNoFollow(const QString& path, QString* error = nullptr);

// Whether something (a link counts as itself) exists at `path`.
bool pathExistsNoFollow(const QString& path);

// Folders that a deletion of this process is emptying right now ("<backup>.deleting"): a run that
// clears what killed operations left behind passes them by. Thread-safe.
class RemovalInProgress {
public:
    explicit RemovalInProgress(QString path);
    ~RemovalInProgress();
    RemovalInProgress(const RemovalInProgress&) = delete;
    RemovalInProgress& operator=(const RemovalInProgress&) = delete;
    static bool contains(const QString& path);

private:
    QString m_path;
};

// What a killed run or deletion of task `taskId` left in `folder`: its work folders ("*.part")
// and half-deleted backups ("*.deleting") that carry its marker (WorkMarker.h). They are removed
// without entering links, passing by a deletion that is still going on.
struct Leftovers {
    QStringList removed;
    QStringList failed;   // marked ones that stayed
    QStringList unmarked; // folders with such names that no task of this program marked: left alone
};
Leftovers removeWorkLeftovers(const QString& folder, int taskId);

} // namespace tb
