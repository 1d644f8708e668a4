/*
 * Walks and writes a folder tree by descriptors instead of paths. HeldFolders opens the root and
 * reaches each folder one component at a time with openat, keeping recently used folders in a
 * mutex-guarded cache ordered by use and evicting the least recent beyond the limit. Folder modes
 * and times are recorded during a job and applied at its end, deepest first. AtomicFile and
 * makeLink create an entry under a temporary name from a process-wide counter and rename it into
 * place, removing the temporary on failure; isTemporaryName recognises those names.
 */
#include "platform/HeldFolders.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tb {

namespace {

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

// The components of a relative path; false for one that would climb out ("..").
bool splitRelative(const QString& relative, QStringList& parts)
{
    // Empty parts are skipped, so "a//b/" and "a/./b" both give a, b; one ".." rejects the whole
    // path.
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"..")
            return false;
        if (part != u".")
            parts << part;
    }
    return true;
}

// A folder the user may not read is still a folder to walk through: it is held as a path
// (O_PATH), and its mode and times are then set through the process's link to the descriptor,
// which names the opened folder itself, not a path that could be swapped.
QByteArray descriptorPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

int setModeAndTimes(int fd, mode_t mode, const struct timespec* times)
{
    // fchmod and futimens fail with EBADF on an O_PATH descriptor; only then is the change made
    // through the descriptor's /proc link.
    if (mode != HeldFolders::kKeepMode && ::fchmod(fd, mode) != 0) {
        if (errno != EBADF || ::chmod(descriptorPath(fd).constData(), mode) != 0)
            return errno;
    }
    if (times && ::futimens(fd, times) != 0) {
        if (errno != EBADF || ::utimensat(AT_FDCWD, descriptorPath(fd).constData(), times, 0) != 0)
            return errno;
    }
    return 0;
}

// Hidden names for entries under construction: short (the real name may already be as long as a
// name can be) and unique within the process; O_EXCL keeps other processes' names apart.
QByteArray temporaryName()
{
    // The atomic counter keeps names apart between threads; a process's first name is like
    // ".tb-4711-1.tmp".
    static std::atomic<unsigned long> counter{0};
    static const long process = long(::getpid()); // a forked child may repeat it: O_EXCL tells
    char name[48];
    std::snprintf(name, sizeof name, ".tb-%ld-%lu.tmp", process, counter.fetch_add(1) + 1);
    return name;
}

// Renames `from` over `to` in one folder; without `replace`, never over an existing entry.
int renameInto(int dir, const QByteArray& from, const QByteArray& to, bool replace)
{
    if (replace)
        return ::renameat(dir, from.constData(), dir, to.constData()) == 0 ? 0 : errno;
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the kernel or file system lacks RENAME_NOREPLACE; an lstat of `to`
    // then takes its place before a plain rename.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat st {};
    if (::fstatat(dir, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(dir, from.constData(), dir, to.constData()) == 0 ? 0 : errno;
}

} // namespace

HeldFolders::Folder::~Folder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

HeldFolders::HeldFolders(LinkPolicy policy, size_t maxHeld)
    : m_policy(policy), m_maxHeld(std::max<size_t>(maxHeld, 1))
{
}

HeldFolders::~HeldFolders() = default;

int HeldFolders::open(const QString& root, bool create)
{
    std::lock_guard lock(m_mutex);
    // Reopening drops every cached folder and recorded attribute; Refs already handed out keep
    // their own descriptors.
    m_cache.clear();
    m_uses.clear();
    m_attributes.clear();
    m_root.reset();
    m_rootPath = QDir::cleanPath(root);
    if (m_rootPath.isEmpty())
        return ENOENT;
    const QByteArray path = QFile::encodeName(m_rootPath);
    int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (!QDir().mkpath(m_rootPath))
            return errno ? errno : EACCES;
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    // A root the user may not read is still held as a path, so folders below it can be reached.
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    m_root = std::make_shared<Folder>(fd, QString());
    return 0;
}

HeldFolders::Ref HeldFolders::cachedLocked(const QString& relative)
{
    const auto found = m_cache.find(relative);
    if (found == m_cache.end())
        return {};
    // splice moves the entry to the front without invalidating the iterator stored in Cached::use.
    m_uses.splice(m_uses.begin(), m_uses, found->use);
    return found->folder;
}

// Called only after a miss under the lock, so each path enters once; eviction drops only the
// cache's reference, and the descriptor closes with the last Ref.
void HeldFolders::holdLocked(const Ref& folder)
{
    m_uses.push_front(folder->relative());
    m_cache[folder->relative()] = Cached{folder, m_uses.begin()};
    while (size_t(m_cache.size()) > m_maxHeld) {
        m_cache.remove(m_uses.back());
        m_uses.pop_back();
    }
}

// One component: opens `name` in `parent` as a folder without following a link, making it when
// missing. A racer may swap the entry between the steps; a few rounds settle it or give up.
int HeldFolders::stepLocked(int parent, const QByteArray& name, bool create, int* fd)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (int round = 0; round < 8; ++round) {
        *fd = ::openat(parent, name.constData(), flags);
        if (*fd < 0 && errno == EACCES)
            *fd = ::openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (*fd >= 0)
            return 0;
        const int error = errno;
        // A missing folder is made and the next round opens it; EEXIST means another process made
        // it first, which serves as well.
        if (error == ENOENT) {
            if (!create)
                return ENOENT;
            if (::mkdirat(parent, name.constData(), 0777) != 0 && errno != EEXIST)
                return errno;
            continue;
        }
        // O_NOFOLLOW reports a link as ELOOP and O_DIRECTORY a non-folder as ENOTDIR; lstat then
        // tells what stands there.
        if (error != ELOOP && error != ENOTDIR)
            return error;
        struct stat st {};
        if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return errno;
        }
        if (S_ISDIR(st.st_mode))
            continue; // a folder again
        if (m_policy == LinkPolicy::Refuse)
            return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        if (!create)
            return ENOENT;
        // Under Replace with create, the link or file itself is removed (unlinkat follows no link)
        // and the next round makes the folder.
        if (::unlinkat(parent, name.constData(), 0) != 0 && errno != ENOENT)
            return errno;
    }
    // Eight rounds without a stable result give ELOOP.
    return ELOOP;
}

HeldFolders::Ref HeldFolders::folder(const QString& relative, bool create, int* error)
{
    if (!m_root) {
        *error = EBADF;
        return {};
    }
    std::lock_guard lock(m_mutex);
    if (Ref held = cachedLocked(relative))
        return held;
    QStringList parts;
    if (!splitRelative(relative, parts)) {
        *error = EINVAL;
        return {};
    }
    if (parts.isEmpty())
        return m_root;
    // Start from the deepest folder on the way that is held already.
    qsizetype known = parts.size();
    // For "a/b/c" with only "a" held, the loop misses "a/b/c" and "a/b", finds "a" at known 1 and
    // leaves with known 0; ++known gives 1, so only "b" and "c" are opened. With nothing held,
    // known ends at 0 and the walk starts at the root.
    Ref base;
    for (; known > 0 && !base; --known)
        base = cachedLocked(QStringList(parts.mid(0, known)).join(u'/'));
    if (base)
        ++known;
    else
        base = m_root;
    for (qsizetype i = known; i < parts.size(); ++i) {
        int fd = -1;
        if (const int failed = stepLocked(base->fd(), QFile::encodeName(parts[i]), create, &fd)) {
            *error = failed;
            return {};
        }
        // Each intermediate folder is cached under its own path, so a later request for "a/b" is a
        // hit.
        auto next = std::make_shared<const Folder>(fd, QStringList(parts.mid(0, i + 1)).join(u'/'));
        holdLocked(next);
        base = std::move(next);
    }
    return base;
}

void HeldFolders::keepFolderAttributes(const QString& relative, mode_t mode, const struct timespec times[2])
{
    std::lock_guard lock(m_mutex);
    m_attributes.push_back({relative, mode, {times[0], times[1]}});
}

void HeldFolders::setFolderAttributes()
{
    std::vector<Attributes> list;
    {
        std::lock_guard lock(m_mutex);
        // The list is taken out under the lock and applied outside it, because folder() locks the
        // mutex itself; records added meanwhile wait for the next call.
        list.swap(m_attributes);
    }
    const auto depth = [](const QString& relative) { return relative.count(u'/'); };
    // Deeper paths, by count of "/", come first, so a child is reached before its parent gets a
    // mode that might bar the way; equal depths keep recording order.
    std::stable_sort(list.begin(), list.end(), [&](const Attributes& a, const Attributes& b) {
        return depth(a.relative) > depth(b.relative);
    });
    for (const Attributes& a : list) {
        int error = 0;
        // With create false nothing is made, and under Replace a non-folder there is reported as
        // missing, not removed.
        const Ref held = folder(a.relative, false, &error);
        if (held)
            setModeAndTimes(held->fd(), a.mode == kKeepMode ? a.mode : a.mode & 07777 & ~kSetIdBits, a.times);
    }
}

int HeldFolders::makeLink(const Folder& folder, const QString& name, const QByteArray& target, bool replace,
                          const struct timespec* times)
{
    const QByteArray place = QFile::encodeName(name);
    // The name must be a single component, so the link cannot land in another folder.
    if (place.isEmpty() || place.contains('/') || place == "." || place == "..")
        return EINVAL;
    QByteArray temporary;
    // A name taken by another process (EEXIST) is retried with a new one, 17 tries at most.
    for (int round = 0;; ++round) {
        temporary = temporaryName();
        if (::symlinkat(target.constData(), folder.fd(), temporary.constData()) == 0)
            break;
        if (errno != EEXIST || round == 16)
            return errno;
    }
    if (const int error = renameInto(folder.fd(), temporary, place, replace)) {
        ::unlinkat(folder.fd(), temporary.constData(), 0);
        return error;
    }
    // AT_SYMLINK_NOFOLLOW sets the link's own times; a failure here is ignored and the link stays.
    if (times)
        ::utimensat(folder.fd(), place.constData(), times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

int AtomicFile::begin(HeldFolders::Ref folder, const QString& name)
{
    // An unfinished temporary from an earlier begin is removed first.
    abort();
    const QByteArray place = QFile::encodeName(name);
    if (!folder || place.isEmpty() || place.contains('/') || place == "." || place == "..")
        return EINVAL;
    for (int round = 0;; ++round) {
        QByteArray temporary = temporaryName();
        // O_EXCL with O_NOFOLLOW never opens an existing entry or link under this name; 0600 keeps
        // it private until commit sets the mode.
        const int fd = ::openat(folder->fd(), temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Members are set only on success, so a failed begin leaves the object empty.
            m_folder = std::move(folder);
            m_name = place;
            m_temporary = std::move(temporary);
            m_fd = fd;
            return 0;
        }
        if (errno != EEXIST || round == 16)
            return errno;
    }
}

int AtomicFile::commit(mode_t mode, const struct timespec* times, bool replace)
{
    if (m_fd < 0)
        return EBADF;
    int error = setModeAndTimes(m_fd, mode & 07777 & ~kSetIdBits, times);
    // A network file system may report a failed write only when the file is closed.
    if (::close(m_fd) != 0 && error == 0)
        error = errno;
    // The descriptor is gone whatever happened, so abort only has the temporary left to remove.
    m_fd = -1;
    if (error == 0)
        error = renameInto(m_folder->fd(), m_temporary, m_name, replace);
    if (error != 0) {
        abort();
        return error;
    }
    // Clearing the folder and temporary name keeps the destructor's abort from removing the
    // committed file.
    m_folder.reset();
    m_temporary.clear();
    return 0;
}

void AtomicFile::abort()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_folder && !m_temporary.isEmpty()) {
        // errno is saved around unlinkat so a caller's error value survives the cleanup.
        const int saved = errno;
        ::unlinkat(m_folder->fd(), m_temporary.constData(), 0);
        errno = saved;
    }
    m_folder.reset();
    m_temporary.clear();
}

bool isTemporaryName(QByteArrayView name)
{
    // ".tb-" digits "-" digits ".tmp", as temporaryName() writes it.
    static constexpr QByteArrayView head(".tb-"), tail(".tmp");
    if (!name.startsWith(head) || !name.endsWith(tail))
        return false;
    const QByteArrayView middle = name.sliced(head.size(), name.size() - head.size() - tail.size());
    const qsizetype dash = middle.indexOf('-');
    const auto digits = [](QByteArrayView part) {
        // At most 20 digits, the length of the largest 64-bit unsigned number in decimal.
        return !part.isEmpty() && part.size() <= 20 &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // For ".tb-4711-3.tmp" the middle is "4711-3" and dash is 4; dash > 0 rejects an empty process
    // part.
    return dash > 0 && digits(middle.first(dash)) && digits(middle.sliced(dash + 1));
}

} // namespace tb
