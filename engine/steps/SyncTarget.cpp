#include "engine/steps/SyncTarget.h"

#include "codec/SourceData.h"
#include "storage/Paths.h"
#include "storage/zip/ZipText.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace tb {

namespace {

// The name a file is copied under before it takes its place (one copy at a time).
const QString workName = QStringLiteral(".~tarvel-sync.part");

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
        return scanLocal(request);
    }

    bool prepare(qint64 addBytes) override
    {
        return CheckDiskSpaceForData(m_channel, m_root, SpacePurpose::Synchronise, addBytes) &&
               createFolders(m_channel, m_root, FolderMode::Reject);
    }

    bool present() const override { return filecopy::isFolder(m_root); }

    QString pathProblem(const QString& relative, const QString& language) const override
    {
        return syncPathProblem(shownPath(relative), language);
    }

    SyncOp makeFolder(const QString& relative) override
    {
        // Below the target only: a target that vanished (an unmounted disk) is never made again.
        if (const int error = filecopy::makeFolders(shownPath(relative), m_root + u'/'))
            return failure(error);
        return {};
    }

    SyncOp copyFile(const QString& source, const QString& relative, const filecopy::Progress& progress) override
    {
        // Copied beside its place and renamed over it: the old copy stays until the new one is
        // complete, and a file linked elsewhere too is never written through.
        const QString path = shownPath(relative);
        const QString work = path.left(path.lastIndexOf(u'/') + 1) + workName;
        const filecopy::CopyResult r = filecopy::copyObject(source, work, progress);
        SyncOp op;
        op.bytes = r.bytes;
        if (r.outcome == filecopy::CopyResult::Cancelled) {
            op.ok = false;
            op.cancelled = true;
            return op;
        }
        if (r.outcome == filecopy::CopyResult::Failed)
            return failure(r.error);
        if (::rename(QFile::encodeName(work).constData(), QFile::encodeName(path).constData()) != 0) {
            const int error = errno;
            ::unlink(QFile::encodeName(work).constData());
            return failure(error);
        }
        return op;
    }

    SyncOp removeFile(const QString& relative) override
    {
        if (::unlink(QFile::encodeName(shownPath(relative)).constData()) != 0 && errno != ENOENT)
            return failure(errno);
        return {};
    }

    SyncOp removeEmptyFolder(const QString& relative) override
    {
        if (relative.isEmpty())
            return failure(EPERM); // never the target itself
        if (::rmdir(QFile::encodeName(shownPath(relative)).constData()) == 0 || errno == ENOENT)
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
    TransferChannel m_channel;
    TStoragePath m_storage;
    QStringList& m_connectedPaths;
    QString m_root; // the target folder, without a trailing "/" (except the root itself)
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
