#include "storage/transfer/FileCopy.h"

#include "storage/RemoveTree.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tb::filecopy {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Closes a descriptor once; keeps errno of an earlier failure.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
        fd = -1;
    }
};

CopyResult failed(int error)
{
    CopyResult r;
    r.outcome = CopyResult::Failed;
    r.error = error ? error : EIO;
    return r;
}

// Moves the data of `in` to `out`. Returns 0, -1 when cancelled, or the errno.
int copyData(int in, int out, const Progress& progress, qint64& done)
{
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = 0;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(chunkSize), 0);
            if (n < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                // File systems (or pairs of them) the kernel cannot copy between: plain reads and
                // writes from the same positions on. Only before anything was copied do EINVAL
                // and EIO mean that; later they are real failures.
                if (error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
                    ((error == EINVAL || error == EIO) && done == 0)) {
                    kernelCopy = false;
                    continue;
                }
                return error;
            }
            // Files of pseudo file systems (/proc, /sys) report no size and give nothing to the
            // kernel copy; reading them tells whether they are really empty.
            if (n == 0 && done == 0) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(1 << 20);
            qint64 chunk = 0;
            while (chunk < chunkSize) {
                const ssize_t got = ::read(in, buffer.data(), buffer.size());
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    return errno;
                }
                if (got == 0)
                    break;
                for (ssize_t put = 0; put < got;) {
                    const ssize_t w = ::write(out, buffer.data() + put, size_t(got - put));
                    if (w < 0) {
                        if (errno == EINTR)
                            continue;
                        return errno;
                    }
                    put += w;
                }
                chunk += got;
            }
            n = ssize_t(chunk);
        }
        if (n == 0)
            return 0;
        done += n;
        if (progress && !progress(done))
            return -1;
    }
}

CopyResult copyLink(const QByteArray& source, const QByteArray& target, const struct stat& st)
{
    std::vector<char> text(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlink(source.constData(), text.data(), text.size());
    if (n < 0)
        return failed(errno);
    if (size_t(n) >= text.size())
        return failed(ENAMETOOLONG); // the link changed while it was read
    text[size_t(n)] = '\0';
    if (::symlink(text.data(), target.constData()) != 0) {
        if (errno != EEXIST)
            return failed(errno);
        struct stat old {};
        if (::lstat(target.constData(), &old) == 0 && S_ISDIR(old.st_mode))
            return failed(EEXIST);
        if (::unlink(target.constData()) != 0 || ::symlink(text.data(), target.constData()) != 0)
            return failed(errno);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW);
    CopyResult r;
    r.bytes = n;
    return r;
}

// Opens the target for writing without following a link at its place: an existing link is
// replaced by the new file.
int openTarget(const QByteArray& target)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(target.constData(), flags, 0600);
    if (fd < 0 && errno == ELOOP && ::unlink(target.constData()) == 0)
        fd = ::open(target.constData(), flags, 0600);
    return fd;
}

} // namespace

CopyResult copyObject(const QString& sourcePath, const QString& targetPath, const Progress& progress)
{
    const QByteArray source = native(sourcePath);
    const QByteArray target = native(targetPath);
    struct stat st {};
    if (::lstat(source.constData(), &st) != 0)
        return failed(errno);
    if (S_ISLNK(st.st_mode))
        return copyLink(source, target, st);
    if (!S_ISREG(st.st_mode))
        return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

    Fd in;
    in.fd = ::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in.fd < 0)
        return failed(errno);
    if (::fstat(in.fd, &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return failed(EINVAL); // replaced by something else since the look above
    Fd out;
    out.fd = openTarget(target);
    if (out.fd < 0)
        return failed(errno);

    qint64 done = 0;
    int error = copyData(in.fd, out.fd, progress, done);
    if (error == 0) {
        // The backup is flushed before it takes its name; starting each file's writeback now lets
        // the disk work while the next files are copied. Not every file system can (ignored).
        ::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out.fd, st.st_mode & 07777) != 0 || ::futimens(out.fd, times) != 0)
            error = errno;
    }
    if (error == 0 && ::close(out.fd) != 0)
        error = errno; // a network file system may report a failed write only here
    out.fd = -1;
    if (error != 0) {
        out.reset();
        ::unlink(target.constData());
        if (error < 0) {
            CopyResult r;
            r.outcome = CopyResult::Cancelled;
            r.bytes = done;
            return r;
        }
        return failed(error);
    }
    CopyResult r;
    r.bytes = done;
    return r;
}

int makeFolders(const QString& path, const QString& base)
{
    const QByteArray p = native(path);
    if (p.isEmpty())
        return ENOENT;
    if (!base.isEmpty() && (path.size() <= base.size() || !path.startsWith(base))) {
        struct stat st {};
        if (::stat(p.constData(), &st) != 0)
            return errno;
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    if (::mkdir(p.constData(), 0777) == 0)
        return 0;
    int error = errno;
    if (error == EEXIST) {
        struct stat st {};
        // A link to a folder is accepted as that folder (storage paths often are such links).
        if (::stat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        return EEXIST;
    }
    if (error != ENOENT)
        return error;
    qsizetype slash = path.size() - 1;
    while (slash > 0 && path[slash] == u'/')
        --slash;
    slash = path.lastIndexOf(u'/', slash);
    if (slash <= 0)
        return ENOENT;
    error = makeFolders(path.left(slash), base);
    if (error != 0)
        return error;
    if (::mkdir(p.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

void copyFolderAttributes(const QString& source, const QString& target)
{
    struct stat st {};
    const QByteArray s = native(source);
    if (::lstat(s.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const QByteArray t = native(target);
    ::chmod(t.constData(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, t.constData(), times, AT_SYMLINK_NOFOLLOW);
}

int syncFileSystem(const QString& path)
{
    Fd fd;
    fd.fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0)
        return errno;
    return ::syncfs(fd.fd) == 0 ? 0 : errno;
}

int renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray f = native(from);
    const QByteArray t = native(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat st {};
    if (::lstat(t.constData(), &st) == 0)
        return EEXIST;
    return ::rename(f.constData(), t.constData()) == 0 ? 0 : errno;
}

bool removeTree(const QString& path)
{
    return removeTreeNoFollow(path).complete;
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

bool isFolder(const QString& path)
{
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace tb::filecopy
