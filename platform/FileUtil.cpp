/*
 * File helpers on POSIX calls: the errno text, flushing a path, a durable rename and an atomic
 * copy. The copy writes "<target>.part" with copy_file_range, falling back to read and write,
 * flushes it and hands it to the rename helper, which also flushes the parent folder.
 */
#include "platform/FileUtil.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb::fileutil {

namespace {
// Owns one descriptor and closes it on leaving scope, so every early return releases what was
// opened; copying is deleted to prevent a double close.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Always returns false, so a failing step can end with return setError(...).
bool setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}
} // namespace

QString lastSystemError()
{
    // Reads errno at once; callers take the text before another call, such as unlink, can
    // overwrite it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool syncPath(const QString& path)
{
    Fd f(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0)
        return false;
    return ::fsync(f.fd) == 0;
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return setError(error, lastSystemError());
    // Flushing the parent folder makes the renamed entry durable; its failure is ignored because
    // the rename has already happened.
    syncPath(QFileInfo(to).absolutePath());
    return true;
}

bool copyFileAtomic(const QString& source, const QString& target, QString* error)
{
    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return setError(error, lastSystemError());
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return setError(error, lastSystemError());

    const QString part = target + QStringLiteral(".part");
    const QByteArray partName = QFile::encodeName(part);
    {
        Fd out(::open(partName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
        if (out.fd < 0)
            return setError(error, lastSystemError());
        bool useRange = true;
        for (;;) {
            ssize_t n = 0;
            if (useRange) {
                n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, 1 << 24, 0);
                // These errors mean no in-kernel copy is possible here, for example across file
                // systems; nothing was copied, so the same chunk is retried with read and write.
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    useRange = false;
                    continue;
                }
            } else {
                char buffer[1 << 16];
                n = ::read(in.fd, buffer, sizeof buffer);
                // write may take less than asked; the loop sends the rest of the chunk.
                for (ssize_t done = 0; n > 0 && done < n;) {
                    const ssize_t w = ::write(out.fd, buffer + done, size_t(n - done));
                    if (w < 0) {
                        n = -1;
                        break;
                    }
                    done += w;
                }
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const QString text = lastSystemError();
                ::unlink(partName.constData());
                return setError(error, text);
            }
            if (n == 0)
                break;
        }
        ::fchmod(out.fd, st.st_mode & 07777);
        // The times are set after the last write, since writing changes the modification time.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.fd, times);
        // The data is flushed before the rename, so the target never names content that exists
        // only in memory.
        if (::fsync(out.fd) != 0) {
            const QString text = lastSystemError();
            ::unlink(partName.constData());
            return setError(error, text);
        }
    }
    if (!replaceFile(part, target, error)) {
        ::unlink(partName.constData());
        return false;
    }
    return true;
}

} // namespace tb::fileutil
