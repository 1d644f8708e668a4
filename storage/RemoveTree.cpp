#include "storage/RemoveTree.h"

#include "storage/WorkMarker.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <cerrno>
#include <cstring>

namespace tb {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString systemText(const QByteArray& path, int error)
{
    return QFile::decodeName(path) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Gives the owner read, write and search rights on the folder `fd` refers to (an O_PATH descriptor
// too: the kernel's descriptor link names exactly the folder that was opened, never a link).
void openUpForOwner(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_mode & S_IRWXU) == S_IRWXU)
        return;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    (void)chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU);
}

class Remover {
public:
    Remover(const std::function<bool()>& cancelled, const std::function<void(qint64)>& progress,
            RemoveOutcome& out)
        : m_cancelled(cancelled), m_progress(progress), m_out(out)
    {
    }

    // Removes the entry `name` of the open folder `parent`; false when the work was cancelled.
    bool removeEntry(int parent, const QByteArray& parentPath, const char* name)
    {
        const QByteArray path = parentPath + '/' + name;
        struct stat st {};
        if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                fail(path, errno);
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            const int fd = openFolder(parent, name);
            if (fd >= 0) {
                const bool goOn = emptyFolder(fd, path);
                close(fd);
                if (!goOn)
                    return false;
                if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
                    fail(path, errno);
                return true;
            }
            // Replaced by something else since it was looked at: removed below as what it is now.
            if (errno != ENOTDIR && errno != ELOOP) {
                fail(path, errno);
                return true;
            }
        }
        if (unlinkat(parent, name, 0) == 0) {
            ++m_out.filesRemoved;
            if (m_progress)
                m_progress(m_out.filesRemoved);
        } else if (errno != ENOENT) {
            fail(path, errno);
        }
        return true;
    }

    // Opens the folder `name` of `parent` without following a link, opening it up for the owner
    // when its rights keep the owner from listing or emptying it. -1 with errno on failure.
    static int openFolder(int parent, const char* name)
    {
        int fd = openat(parent, name, folderFlags);
        if (fd < 0 && errno == EACCES) {
            const int pathFd = openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (pathFd >= 0) {
                openUpForOwner(pathFd);
                close(pathFd);
                fd = openat(parent, name, folderFlags);
            } else {
                errno = EACCES;
            }
        }
        if (fd >= 0)
            openUpForOwner(fd);
        return fd;
    }

private:
    // Removes everything inside the open folder `fd`; false when cancelled.
    bool emptyFolder(int fd, const QByteArray& path)
    {
        // The names are read first: removing entries while a listing is being read may skip others.
        std::vector<std::string> names;
        {
            const int listFd = dup(fd);
            DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
            if (!dir) {
                if (listFd >= 0)
                    close(listFd);
                fail(path, errno);
                return true;
            }
            for (;;) {
                errno = 0;
                const dirent* entry = readdir(dir);
                if (!entry) {
                    // A listing that broke off: what it showed still goes, and the folder that
                    // stays is told by the listing's own error rather than as "not empty".
                    if (errno != 0)
                        fail(path, errno);
                    break;
                }
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            }
            closedir(dir);
        }
        // A work folder's marker goes last: a removal that stops half way leaves the rest marked,
        // for the next run of its task to finish.
        std::stable_partition(names.begin(), names.end(),
                              [](const std::string& name) { return name != workMarkerName; });
        for (const std::string& name : names) {
            if (m_cancelled && m_cancelled()) {
                m_out.cancelled = true;
                return false;
            }
            if (!removeEntry(fd, path, name.c_str()))
                return false;
        }
        return true;
    }

    void fail(const QByteArray& path, int error)
    {
        if (m_out.firstError.isEmpty())
            m_out.firstError = systemText(path, error);
    }

    const std::function<bool()>& m_cancelled;
    const std::function<void(qint64)>& m_progress;
    RemoveOutcome& m_out;
};

// The folder holding `path` and the last component's name.
void splitPath(const QByteArray& path, QByteArray& folder, QByteArray& name)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    if (slash < 0) {
        folder = ".";
        name = trimmed;
    } else {
        folder = slash == 0 ? QByteArray("/") : trimmed.left(slash);
        name = trimmed.mid(slash + 1);
    }
}

} // namespace

RemoveOutcome removeTreeNoFollow(const QString& path, const std::function<bool()>& cancelled,
                                 const std::function<void(qint64 removed)>& progress)
{
    RemoveOutcome out;
    QByteArray folder;
    QByteArray name;
    splitPath(QFile::encodeName(path), folder, name);
    if (name.isEmpty() || name == "." || name == "..") {
        out.firstError = systemText(QFile::encodeName(path), EINVAL);
        return out;
    }
    const int parent = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        // Nothing can be below a folder that is not there.
        if (errno == ENOENT)
            out.complete = true;
        else
            out.firstError = systemText(folder, errno);
        return out;
    }
    if (cancelled && cancelled()) {
        out.cancelled = true;
    } else {
        Remover remover(cancelled, progress, out);
        remover.removeEntry(parent, folder == "/" ? QByteArray() : folder, name.constData());
    }
    struct stat st {};
    out.complete = fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    close(parent);
    return out;
}

bool removeFileNoFollow(const QString& path, QString* error)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (unlink(bytes.constData()) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = systemText(bytes, errno);
    return false;
}

bool pathExistsNoFollow(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

namespace {

QMutex& inProgressMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QString>& inProgressPaths()
{
    static QSet<QString> paths;
    return paths;
}

} // namespace

RemovalInProgress::RemovalInProgress(QString path) : m_path(QDir::cleanPath(path))
{
    QMutexLocker lock(&inProgressMutex());
    inProgressPaths().insert(m_path);
}

RemovalInProgress::~RemovalInProgress()
{
    QMutexLocker lock(&inProgressMutex());
    inProgressPaths().remove(m_path);
}

bool RemovalInProgress::contains(const QString& path)
{
    QMutexLocker lock(&inProgressMutex());
    return inProgressPaths().contains(QDir::cleanPath(path));
}

Leftovers removeWorkLeftovers(const QString& folder, int taskId)
{
    Leftovers out;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.part"), QStringLiteral("*.deleting")},
                      QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (RemovalInProgress::contains(path))
            continue;
        const std::optional<int> owner = workFolderTask(path);
        if (!owner)
            out.unmarked << path;
        else if (*owner != taskId)
            continue;
        else if (removeTreeNoFollow(path).complete)
            out.removed << path;
        else
            out.failed << path;
    }
    return out;
}

} // namespace tb
