#include "engine/steps/SyncTarget.h"

#include "codec/SourceData.h"
#include "platform/HeldFolders.h"
#include "storage/Paths.h"
#include "storage/zip/ZipText.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace tb {

namespace {

SyncOp failure(int error)
{
    SyncOp op;
    op.ok = false;
    op.error = ziptext::systemError(error);
    return op;
}

class FolderTarget final : public SyncTarget {
public:
    FolderTarget(const TransferChannel& channel, const TStoragePath& storage, QStringList& connectedPaths)
        : m_channel(channel), m_storage(storage), m_connectedPaths(connectedPaths),
          m_root(QDir::cleanPath(storage.fullpath))
    {
    }

    QString shownPath(const QString& relative) const override
    {
        if (relative.isEmpty())
            return m_root;
        return m_root == u"/" ? QString(m_root + relative) : QString(m_root + u'/' + relative);
    }

    bool open() override { return WNetConnectIfNeeded(m_channel, m_storage, m_connectedPaths); }

    ScanResult scan(ScanRequest request) override
    {
        TSourceData item;
        item.fullpath = m_root;
        item.objectType = 1;
        item.NeedCreateThisFolder = false;
        item.IsInclusiveMask = true;
        item.masks = QStringLiteral("*.*");
        request.sourceList = PackSourceData(LocalSources, QString(), {item});
        request.targetMode = true;
        ScanResult result = scanLocal(request);
        std::lock_guard lock(m_leftMutex);
        m_leftTemporaries = result.leftTemporaries;
        return result;
    }

    bool prepare(qint64 addBytes) override
    {
        if (!CheckDiskSpaceForData(m_channel, m_root, SpacePurpose::Synchronise, addBytes) ||
            !createFolders(m_channel, m_root, FolderMode::Reject))
            return false;
        // Files a killed run left under construction go before the work, also where deletion is
        // off: they are no objects of the target, and each broken run would leave one more.
        std::lock_guard lock(m_leftMutex);
        const qsizetype prefix = m_root == u"/" ? 1 : m_root.size() + 1;
        for (const QString& path : std::as_const(m_leftTemporaries))
            if (path.size() > prefix && path.startsWith(m_root))
                removeFile(path.mid(prefix));
        m_leftTemporaries.clear();
        return true;
    }

    bool present() const override { return filecopy::isFolder(m_root); }

    QString pathProblem(const QString& relative, const QString& language) const override
    {
        return syncPathProblem(shownPath(relative), language);
    }

    SyncOp makeFolder(const QString& relative) override
    {
        int error = 0;
        if (!folder(relative, true, &error))
            return failure(error);
        return {};
    }

    SyncOp copyFile(const QString& source, const QString& relative, const filecopy::Progress& progress) override
    {
        // Copied beside its place and renamed over it: the old copy stays until the new one is
        // complete, and a link in its place is replaced, never written through.
        const qsizetype slash = relative.lastIndexOf(u'/');
        int error = 0;
        const HeldFolders::Ref held = folder(slash < 0 ? QString() : relative.left(slash), true, &error);
        if (!held)
            return failure(error);
        const filecopy::CopyResult r = filecopy::copyInto(source, held, relative.mid(slash + 1), progress);
        SyncOp op;
        op.bytes = r.bytes;
        if (r.outcome == filecopy::CopyResult::Cancelled) {
            op.ok = false;
            op.cancelled = true;
            return op;
        }
        if (r.outcome == filecopy::CopyResult::Failed)
            return failure(r.error);
        return op;
    }

    SyncOp removeFile(const QString& relative) override
    {
        int error = 0;
        const qsizetype slash = relative.lastIndexOf(u'/');
        const HeldFolders::Ref held = folder(slash < 0 ? QString() : relative.left(slash), false, &error);
        if (!held)
            return error == ENOENT ? SyncOp() : failure(error); // its folder is gone, so is the file
        if (::unlinkat(held->fd(), QFile::encodeName(relative.mid(slash + 1)).constData(), 0) == 0 ||
            errno == ENOENT)
            return {};
        // A folder of the sources that took the place of a link or file during this run.
        if (errno == EISDIR)
            return {};
        return failure(errno);
    }

    SyncOp removeEmptyFolder(const QString& relative) override
    {
        if (relative.isEmpty())
            return failure(EPERM); // never the target itself
        int error = 0;
        const qsizetype slash = relative.lastIndexOf(u'/');
        const HeldFolders::Ref held = folder(slash < 0 ? QString() : relative.left(slash), false, &error);
        if (!held)
            return error == ENOENT ? SyncOp() : failure(error);
        if (::unlinkat(held->fd(), QFile::encodeName(relative.mid(slash + 1)).constData(), AT_REMOVEDIR) == 0) {
            m_removedFolder = true;
            return {};
        }
        if (errno == ENOENT)
            return {};
        if (errno == ENOTEMPTY || errno == EEXIST) {
            SyncOp op;
            op.ok = false;
            return op;
        }
        return failure(errno);
    }

    void finish(qint64 thresholdMB) override
    {
        if (thresholdMB >= 0)
            lowSpaceWarning(m_channel, m_root, thresholdMB);
    }

private:
    // The folder `relative` below the target, reached by descriptor from the target's root: a
    // link (or file) standing where a folder belongs is removed as an entry and a real folder made
    // in its place when `create`; without `create` such a place counts as missing (ENOENT). The
    // target itself is never made again here (a target that vanished, an unmounted disk, stays
    // gone).
    HeldFolders::Ref folder(const QString& relative, bool create, int* error)
    {
        // Folders held open are let go once one was removed: a later request of the same path
        // must see the folder made anew, not the removed one.
        if (!m_folders.isOpen() || m_removedFolder) {
            m_removedFolder = false;
            if (const int failed = m_folders.open(m_root, false)) {
                *error = failed;
                return {};
            }
        }
        return m_folders.folder(relative, create, error);
    }

    TransferChannel m_channel;
    TStoragePath m_storage;
    QStringList& m_connectedPaths;
    QString m_root; // the target folder, without a trailing "/" (except the root itself)
    HeldFolders m_folders{HeldFolders::LinkPolicy::Replace};
    std::mutex m_leftMutex;         // the scan runs on a thread of its own
    QStringList m_leftTemporaries; // full paths the scan found (isTemporaryName)
    bool m_removedFolder = false;
};

} // namespace

QString syncPathProblem(const QString& path, const QString& language)
{
    const QString reason = pathLengthReason(path, language);
    return reason.isEmpty() ? reason : reason + u' ' + pathLengthAdvice(language);
}

std::unique_ptr<SyncTarget> makeFolderTarget(const TransferChannel& channel, const TStoragePath& storage,
                                             QStringList& connectedPaths)
{
    return std::make_unique<FolderTarget>(channel, storage, connectedPaths);
}

} // namespace tb
