/*
 * Creates folders with mode 0700 one path component at a time and checks that a folder is private
 * to the effective user. makePrivatePath walks the cleaned absolute path from the root down;
 * preparePrivateFolder calls it only when lstat reports the folder missing, then judges the
 * folder's own entry.
 */
#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tb {

bool makePrivatePath(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Every folder from the first missing one down is ours to create.
    qsizetype from = 1;
    // Each pass tries the prefix up to the next '/', e.g. "/home", then "/home/u"; EEXIST is
    // accepted only when stat, which follows links, shows a folder.
    while (from <= clean.size()) {
        qsizetype end = clean.indexOf(u'/', from);
        if (end < 0)
            end = clean.size();
        const QByteArray part = QFile::encodeName(clean.left(end));
        if (::mkdir(part.constData(), 0700) != 0) {
            if (errno != EEXIST)
                return false;
            struct stat st {};
            if (::stat(part.constData(), &st) != 0)
                return false;
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
        }
        from = end + 1;
    }
    return true;
}

PrivateFolderFault preparePrivateFolder(const QString& path, int* error)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        // lstat runs again after creation to fill st for the checks below; errno from whichever
        // step failed goes to error.
        if (errno != ENOENT || !makePrivatePath(path) || ::lstat(native.constData(), &st) != 0) {
            if (error)
                *error = errno;
            return PrivateFolderFault::CannotCreate;
        }
    }
    if (!S_ISDIR(st.st_mode))
        return PrivateFolderFault::NotAFolder;
    if (st.st_uid != ::geteuid())
        return PrivateFolderFault::ForeignOwner;
    if ((st.st_mode & 077) != 0)
        return PrivateFolderFault::OpenToOthers;
    return PrivateFolderFault::None;
}

} // namespace tb
