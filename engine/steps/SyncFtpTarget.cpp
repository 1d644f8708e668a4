#include "engine/steps/SyncFtpTarget.h"

#include "base/Translator.h"
#include "codec/DayNumber.h"
#include "storage/Paths.h"
#include "storage/ftp/FtpTransfer.h"
#include "storage/ftp/TFTP.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>

namespace tb {

namespace {

const QString textTargetMissing = QStringLiteral(
    "[457]Конечной папки не существует. Указанная папка будет создана и произведена полная синхронизация исходных данных в созданную папку.");
const QString textConnectionLost = QStringLiteral("[535]Связь с FTP сервером была прервана.");

// The target folder as an absolute server path without a trailing "/" ("/" for the root).
QString serverRoot(const QString& path)
{
    QString p = path;
    p.replace(u'\\', u'/');
    if (!p.startsWith(u'/'))
        p.prepend(u'/');
    return QDir::cleanPath(p);
}

class FtpTarget final : public SyncTarget {
public:
    FtpTarget(const TransferChannel& channel, const TStoragePath& storage)
        : m_channel(channel), m_access(storage.accessParam), m_root(serverRoot(storage.fullpath)),
          m_transfer(channel, storage.accessParam)
    {
    }

    QString shownPath(const QString& relative) const override
    {
        return GetFTPpath(m_access, serverPath(relative), true);
    }

    bool open() override { return m_transfer.connect(); }

    ScanResult scan(ScanRequest request) override
    {
        ScanResult result;
        const auto error = [&](const QString& text) {
            reportScanMessage(request, result, ScanMessage::Error, text);
            result.code = ScanNothingReachable;
            return std::move(result);
        };
        TFTP ftp;
        ftp.setCancelCheck(request.cancelled);
        if (!ftp.connect(m_access))
            return error(ftp.lastError());
        const QString prefix = m_root == u"/" ? m_root : m_root + u'/';
        bool stopped = false;
        const bool listed = ftp.listTree(
            m_root,
            [&](const QString& folder, const TFTPList& listing) {
                if (request.cancelled && request.cancelled()) {
                    stopped = true;
                    return false;
                }
                const QString within = folder == m_root ? QString() : folder.mid(prefix.size()) + u'/';
                QString relativeFolder = within;
                relativeFolder.replace(u'/', u'|');
                const QString sourceFolder = prefix + within;
                if (listing.isEmpty() && !within.isEmpty()) {
                    // An empty folder is an entry of its own, as in the scan of a local target.
                    TSourceFile entry;
                    entry.isFile = false;
                    entry.setPaths(sourceFolder, relativeFolder);
                    result.files.push_back(std::move(entry));
                    ++result.count;
                    ++result.folderCount;
                }
                for (const TFTPFile& e : listing) {
                    if (e.kind == FtpFolder)
                        continue; // walked by listTree
                    // Files, links (to files or folders, never followed) and anything else the
                    // server lists: each is one entry, with the size the listing shows.
                    TSourceFile entry;
                    entry.isFile = true;
                    entry.size = e.size;
                    entry.modified = e.modified.isValid() ? toDayNumber(e.modified) : 0;
                    entry.setPaths(QString(sourceFolder + e.name), QString(relativeFolder + e.name));
                    result.totalBytes += e.size;
                    ++result.count;
                    result.files.push_back(std::move(entry));
                }
                return true;
            },
            [&](const QString& folder, const QString& text) {
                // A folder that cannot be read is left as it is; its objects are unknown.
                Q_UNUSED(folder);
                reportScanMessage(request, result, ScanMessage::Warning, text);
            });
        if (stopped || (request.cancelled && request.cancelled())) {
            result.files.clear();
            result.cancelled = true;
            return result;
        }
        if (!listed) {
            if (missing(ftp)) {
                reportScanMessage(request, result, ScanMessage::Plain, Translate(textTargetMissing),
                                  Translate(textTargetMissing, QStringLiteral("en")));
                result.files.clear();
                result.code = ScanTargetMissing;
                return result;
            }
            return error(ftp.lastError());
        }
        result.code = ScanCompleted;
        return result;
    }

    bool prepare(qint64) override
    {
        // No free-space check on a server: it cannot be asked.
        return live() && step(m_transfer.makeFolder(m_root, QString(), false)).ok;
    }

    bool present() const override { return !m_lost; }

    QString pathProblem(const QString& relative, const QString& language) const override
    {
        // The server's own limits cannot be asked: those of this system stand in for them.
        return syncPathProblem(serverPath(relative), language);
    }

    SyncOp makeFolder(const QString& relative) override
    {
        return step(m_transfer.makeFolder(serverPath(relative), m_root, true));
    }

    SyncOp copyFile(const QString& source, const QString& relative, const filecopy::Progress& progress) override
    {
        const SyncOp op = step(m_transfer.upload(source, serverPath(relative),
                                                 [&](qint64 bytes) { progress(bytes); }));
        return op;
    }

    SyncOp removeFile(const QString& relative) override
    {
        const QString path = serverPath(relative);
        return command([&](FtpClient& client) { return client.deleteFile(path); });
    }

    SyncOp removeEmptyFolder(const QString& relative) override
    {
        if (relative.isEmpty()) {
            SyncOp op;
            op.ok = false; // never the target itself
            return op;
        }
        const QString path = serverPath(relative);
        SyncOp op = command([&](FtpClient& client) { return client.removeDir(path); });
        // Servers refuse RMD of a folder that holds something with no reason a client can tell
        // apart: not ok, without a text, as for a folder that is not empty.
        if (!op.ok && !op.cancelled)
            op.error.clear();
        return op;
    }

    void finish(qint64) override { m_transfer.disconnect(); }

private:
    QString serverPath(const QString& relative) const
    {
        if (relative.isEmpty())
            return m_root;
        return m_root == u"/" ? QString(m_root + relative) : QString(m_root + u'/' + relative);
    }

    // The target folder is missing (rather than unreadable): the nearest folder above it that
    // can be listed lacks the next step of its path. A server that lists nothing up to "/" (or a
    // lost connection) tells nothing: not missing.
    bool missing(TFTP& ftp) const
    {
        QString path = m_root;
        while (path != u"/") {
            const qsizetype slash = path.lastIndexOf(u'/');
            const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
            const QString name = path.mid(slash + 1);
            TFTPList listing;
            if (ftp.listFolder(parent, listing)) {
                return std::none_of(listing.cbegin(), listing.cend(),
                                    [&](const TFTPFile& e) { return e.name == name; });
            }
            if (!ftp.connected())
                return false;
            path = parent;
        }
        return false;
    }

    SyncOp step(FtpStep result)
    {
        SyncOp op;
        switch (result) {
        case FtpStep::Done:
            break;
        case FtpStep::Failed:
            op.ok = false;
            op.error = m_transfer.errorText();
            break;
        case FtpStep::Cancelled:
            op.ok = false;
            op.cancelled = true;
            break;
        case FtpStep::Abandoned:
            // The connection is gone for good (the attempts are logged): nothing more is tried.
            if (!m_lost)
                m_channel.error(LogText::tr(textConnectionLost));
            m_lost = true;
            return lostOp();
        }
        return op;
    }

    SyncOp lostOp() const
    {
        SyncOp op;
        op.ok = false;
        op.error = Translate(textConnectionLost);
        return op;
    }

    // The run connection is still there: the scans may have left it idle long enough for the
    // server to close it. A connection that cannot be made again is lost for good.
    bool live()
    {
        if (m_lost)
            return false;
        FtpClient& client = m_transfer.client();
        if (client.isConnected() && (client.changeDir(QStringLiteral("/")) || !client.connectionLost()))
            return true;
        if (m_transfer.connect())
            return true;
        m_lost = true;
        m_channel.error(LogText::tr(textConnectionLost));
        return false;
    }

    // A single command (DELE, RMD): sent again once over a new connection when the old one broke.
    SyncOp command(const std::function<bool(FtpClient&)>& send)
    {
        for (int attempt = 0;; ++attempt) {
            if (!live())
                return lostOp();
            FtpClient& client = m_transfer.client();
            if (send(client))
                return {};
            if (client.connectionLost() && !client.wasCancelled() && attempt == 0)
                continue;
            SyncOp op;
            op.ok = false;
            op.cancelled = client.wasCancelled();
            op.error = client.errorText();
            return op;
        }
    }

    TransferChannel m_channel;
    QString m_access;
    QString m_root;
    TFtpTransfer m_transfer;
    bool m_lost = false;
};

} // namespace

std::unique_ptr<SyncTarget> makeFtpTarget(const TransferChannel& channel, const TStoragePath& storage)
{
    return std::make_unique<FtpTarget>(channel, storage);
}

} // namespace tb
