#pragma once

#include <QString>

#include <optional>

namespace tb {

// Folders this program makes in a storage for work in progress ("<backup>.part") and for backups
// being removed ("<backup>.deleting") carry a marker file, written before anything else goes in,
// that names the program and the task. What a killed run leaves is removed by the next run of that
// task only when it carries that task's marker: a user's folder that merely has such a name, or one
// an older version left, is never touched.
inline constexpr char workMarkerName[] = ".tarvel-work";

// Writes the marker of task `taskId` into the folder `folder` (created new, never through a link).
// False with `error` (system text) when it cannot be written.
bool markWorkFolder(const QString& folder, int taskId, QString* error = nullptr);

// Removes the marker from `folder` before the folder takes a backup's name, so that no backup ever
// holds it; a file of that name with other contents (an entry of the backup) stays.
void unmarkWorkFolder(const QString& folder);

// The task whose marker the folder `folder` holds; nothing when the folder is unmarked, is a link,
// or holds a file of that name that is not a marker.
std::optional<int> workFolderTask(const QString& folder);

} // namespace tb
