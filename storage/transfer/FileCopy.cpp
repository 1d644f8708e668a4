#include "storage/transfer/FileCopy.h"

#include "platform/HeldFolders.h"
#include "storage/RemoveTree.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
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

// Files below this size are read whole in one step; a file that is smaller is rarely worth an I/O
// request of its own, so its writeback is left to the flush of the whole backup.
constexpr qint64 smallFile = 64 << 10;
// A file of at least this many bytes has its writeback started as soon as it is written, so that
// the disk works while the next files are copied.
constexpr qint64 writebackFrom = smallFile;

// The buffer of the read-and-write copies of this thread (never shrinks; 1 MB at most).
char* copyBuffer(size_t size)
{
    thread_local std::unique_ptr<char[]> buffer;
    thread_local size_t capacity = 0;
    if (capacity < size) {
        buffer.reset(new char[size]);
        capacity = size;
    }
    return buffer.get();
}

int writeAll(int out, const char* data, size_t size)
{
    for (size_t put = 0; put < size;) {
        const ssize_t w = ::write(out, data + put, size - put);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        put += size_t(w);
    }
    return 0;
}

// Moves the data of `in` (at its current position, `done` bytes already copied) to `out`.
// Returns 0, -1 when cancelled, or the errno.
int copyData(int in, int out, const Progress& progress, qint64& done)
{
    bool kernelCopy = true;
    qint64 byKernel = 0;
    constexpr size_t bufferSize = 1 << 20;
    for (;;) {
        ssize_t n = 0;
        if (kernelCopy) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(chunkSize), 0);
            if (n < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                // File systems (or pairs of them) the kernel cannot copy between: plain reads and
                // writes from the same positions on. Only before the kernel copied anything do
                // EINVAL and EIO mean that; later they are real failures.
                if (error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
                    ((error == EINVAL || error == EIO) && byKernel == 0)) {
                    kernelCopy = false;
                    continue;
                }
                return error;
            }
            // Files of pseudo file systems (/proc, /sys) report no size and give nothing to the
            // kernel copy; reading them tells whether they are really empty.
            if (n == 0 && byKernel == 0) {
                kernelCopy = false;
                continue;
            }
            byKernel += n;
        } else {
            char* buffer = copyBuffer(bufferSize);
            qint64 chunk = 0;
            while (chunk < chunkSize) {
                const ssize_t got = ::read(in, buffer, bufferSize);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    return errno;
                }
                if (got == 0)
                    break;
                if (const int error = writeAll(out, buffer, size_t(got)))
                    return error;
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

// Copies a small file with one read and one write. A read that stops at the size the file had
// when it was opened is its end; a file that turned out larger goes on in copyData.
int copySmall(int in, int out, qint64 size, const Progress& progress, qint64& done)
{
    char* buffer = copyBuffer(size_t(smallFile) + 1);
    ssize_t got;
    do
        got = ::read(in, buffer, size_t(size) + 1);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return errno;
    if (const int error = writeAll(out, buffer, size_t(got)))
        return error;
    done = got;
    if (got > 0 && progress && !progress(done))
        return -1;
    if (got == size)
        return 0;
    return copyData(in, out, progress, done);
}

// The result of a data copy that ended with `error` (0, -1 when cancelled, or the errno).
CopyResult endOfCopy(int error, qint64 done)
{
    if (error > 0)
        return failed(error);
    CopyResult r;
    r.outcome = error < 0 ? CopyResult::Cancelled : CopyResult::Copied;
    r.bytes = done;
    return r;
}

// Copies the data of `in` (`size` bytes when it was opened) to `out`. 0, -1 when cancelled, or the
// errno.
int copyContents(int in, int out, qint64 size, const Progress& progress, qint64& done)
{
    return size < smallFile ? copySmall(in, out, size, progress, done) : copyData(in, out, progress, done);
}

// Where an object of a copy is: its folder's descriptor (or AT_FDCWD) and the name to use with it
// (the whole path without a held folder).
struct Place {
    int dir = AT_FDCWD;
    QByteArray name;
};

// `folderFd` is called with the folder part of `path` when the path has one.
template <class Open>
int placeOf(const QString& path, Open folderFd, Place& place)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0 || slash == path.size() - 1) {
        place.name = native(path);
        return 0;
    }
    const int fd = folderFd(path.left(slash));
    if (fd < 0)
        return errno ? errno : EIO;
    place.dir = fd;
    place.name = native(path.mid(slash + 1));
    return 0;
}

// The text of the link `source` whose lstat is `st`. 0 or the errno.
int readLinkText(const Place& source, const struct stat& st, std::vector<char>& text)
{
    text.resize(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlinkat(source.dir, source.name.constData(), text.data(), text.size());
    if (n < 0)
        return errno;
    if (size_t(n) >= text.size())
        return ENAMETOOLONG; // the link changed while it was read
    text.resize(size_t(n) + 1);
    text[size_t(n)] = '\0';
    return 0;
}

CopyResult copyLink(const Place& source, const Place& target, const struct stat& st)
{
    std::vector<char> text;
    if (const int error = readLinkText(source, st, text))
        return failed(error);
    const ssize_t n = ssize_t(text.size() - 1);
    if (::symlinkat(text.data(), target.dir, target.name.constData()) != 0) {
        if (errno != EEXIST)
            return failed(errno);
        struct stat old {};
        if (::fstatat(target.dir, target.name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(old.st_mode))
            return failed(EEXIST);
        if (::unlinkat(target.dir, target.name.constData(), 0) != 0 ||
            ::symlinkat(text.data(), target.dir, target.name.constData()) != 0)
            return failed(errno);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(target.dir, target.name.constData(), times, AT_SYMLINK_NOFOLLOW);
    CopyResult r;
    r.bytes = n;
    return r;
}

// Opens the target for writing without following a link at its place: an existing link is
// replaced by the new file.
int openTarget(const Place& target)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(target.dir, target.name.constData(), flags, 0600);
    if (fd < 0 && errno == ELOOP && ::unlinkat(target.dir, target.name.constData(), 0) == 0)
        fd = ::openat(target.dir, target.name.constData(), flags, 0600);
    return fd;
}

} // namespace

void FolderHandles::close()
{
    for (Held* held : {&m_source, &m_target}) {
        if (held->fd >= 0)
            ::close(held->fd);
        held->fd = -1;
        held->path.clear();
    }
}

int FolderHandles::hold(Held& held, const QString& folder)
{
    if (held.fd >= 0 && held.path == folder)
        return held.fd;
    if (held.fd >= 0)
        ::close(held.fd);
    // O_PATH: the folder only serves as the start of lookups, it is never read itself. One that
    // cannot be opened is tried again with the next object (it may have been made since).
    held.path = folder;
    held.fd = ::open(native(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return held.fd;
}

CopyResult copyObject(const QString& sourcePath, const QString& targetPath, const Progress& progress,
                      FolderHandles* folders)
{
    Place source;
    Place target;
    if (folders) {
        if (const int error = placeOf(sourcePath, [&](const QString& f) { return folders->source(f); }, source))
            return failed(error);
        if (const int error = placeOf(targetPath, [&](const QString& f) { return folders->target(f); }, target))
            return failed(error);
    } else {
        source.name = native(sourcePath);
        target.name = native(targetPath);
    }
    struct stat st {};
    if (::fstatat(source.dir, source.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno);
    if (S_ISLNK(st.st_mode))
        return copyLink(source, target, st);
    if (!S_ISREG(st.st_mode))
        return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

    Fd in;
    in.fd = ::openat(source.dir, source.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
    int error = copyContents(in.fd, out.fd, st.st_size, progress, done);
    if (error == 0) {
        if (done >= writebackFrom)
            ::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE); // not every file system can
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::fchmod(out.fd, st.st_mode & 07777) != 0 || ::futimens(out.fd, times) != 0)
            error = errno;
    }
    if (error == 0 && ::close(out.fd) != 0)
        error = errno; // a network file system may report a failed write only here
    out.fd = -1;
    if (error != 0) {
        out.reset();
        ::unlinkat(target.dir, target.name.constData(), 0);
    }
    return endOfCopy(error, done);
}

CopyResult copyInto(const QString& sourcePath, const HeldFolders::Ref& folder, const QString& name,
                    const Progress& progress)
{
    Place source;
    source.name = native(sourcePath);
    Fd in;
    in.fd = ::open(source.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (in.fd < 0) {
        if (errno != ELOOP || ::lstat(source.name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return failed(errno ? errno : ELOOP);
        std::vector<char> text;
        if (const int error = readLinkText(source, st, text))
            return failed(error);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (const int error = HeldFolders::makeLink(*folder, name, text.data(), true, times))
            return failed(error);
        CopyResult r;
        r.bytes = qint64(text.size() - 1);
        return r;
    }
    if (::fstat(in.fd, &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    AtomicFile out;
    if (const int error = out.begin(folder, name))
        return failed(error);
    qint64 done = 0;
    int error = copyContents(in.fd, out.fd(), st.st_size, progress, done);
    if (error == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        error = out.commit(st.st_mode, times);
    }
    if (error != 0)
        out.abort();
    return endOfCopy(error, done);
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
