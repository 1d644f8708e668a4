#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <ostream>
#include <thread>

// Readable Qt texts in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& lines, std::ostream* os)
{
    *os << '[';
    for (qsizetype i = 0; i < lines.size(); ++i)
        *os << (i ? ",\n \"" : "\"") << lines[i].toStdString() << '"';
    *os << ']';
}

namespace tb::test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    // Absolute path of `relative` inside the folder.
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes `data` into `relative`, creating parent folders.
    QString write(const QString& relative, const QByteArray& data) const;

private:
    QTemporaryDir m_dir;
};

// A small tmpfs mounted over `path` (made when missing) while it lives, for full-disk cases; needs
// the right to mount (root in the test container): mounted() tells.
class SmallDisk {
public:
    SmallDisk(const QString& path, const char* size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_path;
    bool m_mounted = false;
};

// Another process that may write where a job writes: while it lives, a thread waits until
// `folder` is a folder and then keeps moving it aside ("aside-N" beside it) and putting a link to
// `outside` in its place.
class LinkSwapper {
public:
    LinkSwapper(const QString& folder, const QString& outside);
    ~LinkSwapper() { stop(); }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;
    // Ends the swapping; returns how many links were put in place.
    int stop();

private:
    std::atomic_bool m_stop{false};
    std::atomic_int m_swaps{0};
    std::thread m_thread;
};

QByteArray readAll(const QString& path);
// Sets the modification (and access) time of `path` to the millisecond, a link itself rather than
// what it points to. False when the system refuses.
bool setModifiedTime(const QString& path, const QDateTime& moment);

// Folder holding the built program and its files.
QString programDir();
QString sourceDir();
// The system-call fault injector (tests/support/faults) for a child's LD_PRELOAD; its faults are
// set by TB_FAULT_* variables of the child's environment.
QString faultsLibrary();

// A free TCP port on 127.0.0.1 (free when asked; the caller binds it soon after).
int freePort();
// Waits until something accepts connections on 127.0.0.1:port; false after 20 s.
bool waitForPort(int port);

} // namespace tb::test
