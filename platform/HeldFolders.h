#pragma once

// Writing into a folder tree that is not ours alone (a restore target, a synchronisation mirror).
// Another process that can write there may swap any folder for a symbolic link at any moment; a
// path checked and then used by name could lead outside. So every folder below the root is reached
// by descriptor, one component at a time (openat with O_NOFOLLOW | O_DIRECTORY, mkdirat for a
// missing one), files are written under a temporary name beside their place and renamed over it
// when complete, and modes and times are set on what was opened (fchmod, futimens).

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace tb {

// The folders of one job below one root, held open by descriptor. Thread-safe: workers may ask
// for folders and write files at the same time.
class HeldFolders {
public:
    // What to do with a symbolic link (or another non-folder) standing where a folder belongs.
    enum class LinkPolicy {
        Refuse,  // the walk fails (ELOOP for a link, ENOTDIR for anything else): restores
        Replace, // the entry is removed (never followed) and a real folder made: synchronisation
    };

    // One open folder. Its descriptor stays valid while a reference to it is held, also after the
    // cache let it go; the folder it names is the one that was opened, wherever it is moved later.
    class Folder {
    public:
        Folder(int fd, QString relative) : m_fd(fd), m_relative(std::move(relative)) {}
        ~Folder();
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        int fd() const { return m_fd; }
        const QString& relative() const { return m_relative; } // "" for the root, "a/b" below it

    private:
        int m_fd;
        QString m_relative;
    };
    using Ref = std::shared_ptr<const Folder>;

    // At most `maxHeld` folders are kept open between requests (besides the root and those still
    // referenced), so deep or wide trees never run out of descriptors.
    explicit HeldFolders(LinkPolicy policy = LinkPolicy::Refuse, size_t maxHeld = 256);
    ~HeldFolders();
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;

    // Opens the root (links on the way to it are followed: it is the folder the user named). With
    // `create`, it and its missing parents are made. 0 or the errno.
    int open(const QString& root, bool create);
    bool isOpen() const { return bool(m_root); }
    const QString& rootPath() const { return m_rootPath; }
    Ref root() const { return m_root; }

    // The folder `relative` ("/"-separated; "" or "." is the root; ".." is refused) below the root,
    // each missing component made with `create`. Null with `*error` set to the errno on failure;
    // under Refuse, ELOOP means a link stood on the way and ENOTDIR something else than a folder.
    Ref folder(const QString& relative, bool create, int* error);

    // A mode for keepFolderAttributes that leaves the folder's mode as it is.
    static constexpr mode_t kKeepMode = mode_t(-1);
    // Records the mode and times a folder below the root gets at the end (by setFolderAttributes);
    // writing into a folder changes its time, and a read-only folder would refuse its entries.
    void keepFolderAttributes(const QString& relative, mode_t mode, const struct timespec times[2]);
    // Applies what keepFolderAttributes recorded, deepest folders first, through descriptors (a
    // folder that is gone or became a link is left alone). Set-user-id and set-group-id bits are
    // never set.
    void setFolderAttributes();

    // Replaces the entry `name` in `folder` by a symbolic link to `target` (made under a temporary
    // name and renamed over it). Without `replace`, an existing entry is kept and EEXIST returned;
    // a folder is never replaced (EISDIR). `times` (may be null) go to the link itself. 0 or errno.
    static int makeLink(const Folder& folder, const QString& name, const QByteArray& target, bool replace,
                        const struct timespec* times);

private:
    struct Cached {
        Ref folder;
        std::list<QString>::iterator use;
    };
    Ref cachedLocked(const QString& relative);
    void holdLocked(const Ref& folder);
    int stepLocked(int parent, const QByteArray& name, bool create, int* fd);

    LinkPolicy m_policy;
    size_t m_maxHeld;
    QString m_rootPath;
    Ref m_root;
    std::mutex m_mutex;
    QHash<QString, Cached> m_cache;
    std::list<QString> m_uses; // most recently used first
    struct Attributes {
        QString relative;
        mode_t mode;
        struct timespec times[2];
    };
    std::vector<Attributes> m_attributes;
};

// Whether `name` is one that AtomicFile and HeldFolders::makeLink give to an entry under
// construction (".tb-<process>-<number>.tmp"): what a killed job left of it is never a user's object.
bool isTemporaryName(QByteArrayView name);

// A file written under a hidden temporary name beside its place; the existing file stays as it is
// until commit() renames the complete one over it. Destroyed without commit, the temporary goes.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { abort(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary (mode 0600, the caller's alone) for the entry `name` of `folder`.
    // 0 or the errno.
    int begin(HeldFolders::Ref folder, const QString& name);
    int fd() const { return m_fd; }

    // Gives the file `mode` (set-user-id and set-group-id bits dropped) and `times` (may be null:
    // left as written), closes it and renames it over `name`. Without `replace` an existing entry
    // is kept and EEXIST returned; a folder in the place is never replaced (EISDIR). 0 or the errno;
    // on failure the temporary is removed and the entry at `name` is untouched.
    int commit(mode_t mode, const struct timespec* times, bool replace = true);
    // Removes the temporary; the entry at `name` is untouched.
    void abort();

private:
    HeldFolders::Ref m_folder;
    QByteArray m_name;
    QByteArray m_temporary;
    int m_fd = -1;
};

} // namespace tb
