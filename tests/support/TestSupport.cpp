/*
 * Shared test helpers: a temporary folder, a size-limited tmpfs mount, a thread that keeps
 * swapping a folder for a link, file helpers, build-time paths, and loopback port helpers.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb::test {

// QTemporaryDir replaces XXXXXX with random characters; throwing fails the test at construction
// instead of letting it run without a folder.
TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/tb-test-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

QString TempDir::write(const QString& relative, const QByteArray& data) const
{
    const QString path = file(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as a failure, just as an open failure does.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        throw std::runtime_error("cannot write a test file");
    return path;
}

SmallDisk::SmallDisk(const QString& path, const char* size) : m_path(path)
{
    QDir().mkpath(path);
    const QByteArray options = QByteArray("size=") + size;
    // The size string goes to tmpfs as is, e.g. "1M". Without the right to mount, m_mounted stays
    // false and the destructor unmounts nothing.
    m_mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

LinkSwapper::LinkSwapper(const QString& folder, const QString& outside)
{
    const QByteArray path = QFile::encodeName(folder);
    const QByteArray target = QFile::encodeName(outside);
    m_thread = std::thread([this, path, target, folder] {
        struct stat st {};
        // lstat, so a link at `path` does not count as the folder.
        while (!m_stop && !(::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)))
            std::this_thread::yield();
        for (int n = 0; !m_stop; ++n) {
            ::rename(path.constData(), QFile::encodeName(folder + QStringLiteral(".aside-%1").arg(n)).constData());
            if (::symlink(target.constData(), path.constData()) == 0)
                ++m_swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
}

int LinkSwapper::stop()
{
    m_stop = true;
    // The joinable check makes stop() repeatable, so the destructor after an explicit stop() only
    // reads the count.
    if (m_thread.joinable())
        m_thread.join();
    return m_swaps;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool setModifiedTime(const QString& path, const QDateTime& moment)
{
    const qint64 ms = moment.toMSecsSinceEpoch();
    // 1234567 ms splits into 1234 s and 567000000 ns; the same value is used for both the access
    // and the modification time.
    const struct timespec times[2] = {{time_t(ms / 1000), long(ms % 1000) * 1000000},
                                      {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QString programDir()
{
    return QStringLiteral(TB_PROGRAM_DIR);
}

QString sourceDir()
{
    return QStringLiteral(TB_SOURCE_DIR);
}

QString faultsLibrary()
{
    return QStringLiteral(TB_FAULTS_LIBRARY);
}

int freePort()
{
    // Binding port 0 lets the system choose; getsockname reads the choice back. Closing frees it
    // again, and a failure returns 0.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

bool waitForPort(int port)
{
    // 200 tries with 100 ms pauses make about 20 s; each try uses a new socket, because a socket
    // whose connect failed is not reused.
    for (int tries = 0; tries < 200; ++tries) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        if (up)
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace tb::test
