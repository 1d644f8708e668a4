#include "storage/WorkMarker.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tb {

namespace {

// The marker's whole contents: the program and the task, one line each.
QByteArray markerText(int taskId)
{
    return QByteArrayLiteral("Tarvel Backup work folder\ntask_id=") + QByteArray::number(taskId) + '\n';
}

// A descriptor of the folder itself, never of a link standing in its place; -1 on failure.
int openFolder(const QString& folder)
{
    return open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The marker's contents in the open folder `fd`, empty when there is no such regular file.
QByteArray readMarker(int fd)
{
    const int file = openat(fd, workMarkerName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return {};
    QByteArray text;
    struct stat st {};
    // A marker is a few dozen bytes: anything large is not one.
    if (fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 128) {
        char buffer[129];
        const ssize_t got = read(file, buffer, sizeof buffer);
        if (got > 0)
            text = QByteArray(buffer, got);
    }
    close(file);
    return text;
}

// The task of the marker in the open folder `fd`.
std::optional<int> taskOfMarker(int fd)
{
    const QByteArray text = readMarker(fd);
    static const QByteArray head = QByteArrayLiteral("Tarvel Backup work folder\ntask_id=");
    if (!text.startsWith(head) || !text.endsWith('\n'))
        return std::nullopt;
    bool ok = false;
    const int taskId = text.mid(head.size(), text.size() - head.size() - 1).toInt(&ok);
    if (!ok || markerText(taskId) != text)
        return std::nullopt;
    return taskId;
}

} // namespace

bool markWorkFolder(const QString& folder, int taskId, QString* error)
{
    const auto fail = [&](int code) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    const int fd = openFolder(folder);
    if (fd < 0)
        return fail(errno);
    const int file = openat(fd, workMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        const int code = errno;
        close(fd);
        return fail(code);
    }
    const QByteArray text = markerText(taskId);
    const bool written = write(file, text.constData(), size_t(text.size())) == text.size();
    const int code = errno;
    close(file);
    if (!written) {
        unlinkat(fd, workMarkerName, 0);
        close(fd);
        return fail(code == 0 ? EIO : code);
    }
    close(fd);
    return true;
}

void unmarkWorkFolder(const QString& folder)
{
    const int fd = openFolder(folder);
    if (fd < 0)
        return;
    if (taskOfMarker(fd))
        unlinkat(fd, workMarkerName, 0);
    close(fd);
}

std::optional<int> workFolderTask(const QString& folder)
{
    const int fd = openFolder(folder);
    if (fd < 0)
        return std::nullopt;
    const std::optional<int> taskId = taskOfMarker(fd);
    close(fd);
    return taskId;
}

} // namespace tb
