#pragma once

#include <QString>

namespace tb {

// What keeps a folder from being private to the user running the program.
enum class PrivateFolderFault {
    None,
    CannotCreate, // the folder was missing and could not be made (errno in `error`)
    NotAFolder,   // a symbolic link, or not a folder at all
    ForeignOwner, // another user owns it
    OpenToOthers, // the group or others have rights on it
};

// Creates `path` with its missing parents, each 0700, whatever the process's umask lets through.
// Existing folders are left as they are. False with errno set when a folder cannot be made.
bool makePrivatePath(const QString& path);

// Makes `path` when it is missing (as makePrivatePath does) and tells whether it is private: a
// folder itself (a link is never followed), owned by this user, without rights for the group or
// others. `error` gets errno when the folder cannot be made.
PrivateFolderFault preparePrivateFolder(const QString& path, int* error = nullptr);

} // namespace tb
