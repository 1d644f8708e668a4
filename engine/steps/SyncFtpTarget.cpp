#include "engine/steps/SyncFtpTarget.h"

#include "base/Translator.h"
#include "codec/DayNumber.h"
#include "storage/Paths.h"
#include "storage/ftp/FtpTransfer.h"
#include "storage/ftp/TFTP.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <mutex>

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
        m_keepsTimes = ftp.client().supportsSetModified();
        // LIST tells times to the minute at best (older files only by their day): where the server
        // also answers MLSD, the times of files come from it, to the second, as MFMT set them.
        const QStringList features = ftp.client().features();
        const bool exactListing = std::any_of(features.cbegin(), features.cend(), [](const QString& feature) {
            return feature.startsWith(QLatin1String("MLST"), Qt::CaseInsensitive);
        });
        const QString prefix = m_root == u"/" ? m_root : m_root + u'/';
        QStringList leftParts;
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
                QHash<QString, QDateTime> exactTimes;
                TFTPList facts;
                if (exactListing && ftp.client().list(folder, facts)) {
                    for (const TFTPFile& f : std::as_const(facts))
                        if (f.kind == FtpFile && f.modified.isValid())
                            exactTimes.insert(f.name, f.modified);
                }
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
                    if (e.kind == FtpFile && isOwnPart(e.name)) {
                        // A part an upload left when its connection broke: not an object of the
                        // target; removed before the work (also where deletion is off).
                        leftParts << (folder == u"/" ? folder : folder + u'/') + e.name;
                        continue;
                    }
                    // Files, links (to files or folders, never followed) and anything else the
                    // server lists: each is one entry, with the size the listing shows.
                    TSourceFile entry;
                    entry.isFile = true;
                    entry.size = e.size;
                    const auto exact = e.kind == FtpFile ? exactTimes.constFind(e.name) : exactTimes.constEnd();
                    const QDateTime modified = exact != exactTimes.constEnd() ? *exact : e.modified;
                    entry.modified = modified.isValid() ? toDayNumber(modified) : 0;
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
        {
            std::lock_guard lock(m_partsMutex);
            m_leftParts = leftParts;
        }
        return result;
    }

    bool prepare(qint64) override
    {
        // No free-space check on a server: it cannot be asked.
        if (!live() || !step(m_transfer.makeFolder(m_root, QString(), false)).ok)
            return false;
        std::lock_guard lock(m_partsMutex);
        for (const QString& part : std::as_const(m_leftParts))
            discard(part);
        m_leftParts.clear();
        return true;
    }

    bool present() const override { return !m_lost; }

    bool keepsTimes() const override { return m_keepsTimes; }

    QString pathProblem(const QString& relative, const QString& language) const override
    {
        // The server's own limits cannot be asked: those of this system stand in for them.
        return syncPathProblem(serverPath(relative), language);
    }

    SyncOp makeFolder(const QString& relative) override
    {
        return step(m_transfer.makeFolder(serverPath(relative), m_root, true));
    }

    // The file goes to a temporary name beside its place and replaces the old copy only once it
    // is complete; then it gets the source's modification time where the server can set it.
    SyncOp copyFile(const QString& source, const QString& relative, const filecopy::Progress& progress) override
    {
        // A connection that broke since the last step is restored by the transfer itself.
        if (m_lost)
            return lostOp();
        const QString path = serverPath(relative);
        const QString temporary = temporaryPath(path);
        SyncOp op = step(m_transfer.upload(source, temporary, [&](qint64 bytes) { progress(bytes); }));
        if (!op.ok) {
            // A connection lost for good leaves the part behind: the next run deletes it as an
            // object the sources do not have.
            if (!op.targetLost)
                discard(temporary);
            return op;
        }
        const auto rename = [&](FtpClient& client) { return client.rename(temporary, path); };
        op = command(rename, true);
        if (!op.ok && !op.cancelled && !op.targetLost) {
            FtpClient& client = m_transfer.client();
            if (client.fileSize(temporary) < 0) {
                // The part is gone: a rename whose answer a broken connection took away has done
                // the work when the place holds the whole file.
                if (client.fileSize(path) == QFileInfo(source).size())
                    op = {};
            } else if (client.fileSize(path) >= 0) {
                // Servers that never rename over an existing file: the old copy steps aside and is
                // deleted only once the new one has its place; it goes back when the new one
                // cannot take it (a server that refuses every rename keeps it where it was).
                const QString aside = temporaryPath(path);
                op = command([&](FtpClient& c) { return c.rename(path, aside); }, true);
                if (op.ok) {
                    op = command(rename, true);
                    if (op.ok)
                        discard(aside);
                    else if (!op.targetLost)
                        command([&](FtpClient& c) { return c.rename(aside, path); }, true);
                }
            }
        }
        if (!op.ok) {
            if (!op.targetLost)
                discard(temporary);
            return op;
        }
        if (m_transfer.client().supportsSetModified()) {
            // The content is in place whatever the answer: a time that could not be set only makes
            // a later run without a remembered source list copy the file again.
            const QDateTime modified = QFileInfo(source).lastModified();
            command([&](FtpClient& client) { return client.setModified(path, modified); }, true);
        }
        return {};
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
        op.targetLost = true;
        return op;
    }

    // A name beside `path` that no object of the sources has: hidden, with a random part.
    static QString temporaryPath(const QString& path)
    {
        const qsizetype slash = path.lastIndexOf(u'/');
        return path.left(slash + 1) + QStringLiteral(".tb-part-") +
               QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".tmp");
    }

    // Whether `name` is one that temporaryPath() gives.
    static bool isOwnPart(const QString& name)
    {
        static const QRegularExpression pattern(QStringLiteral("^\\.tb-part-[0-9a-f]{1,16}\\.tmp$"));
        return pattern.match(name).hasMatch();
    }

    // Removes a temporary file that will not be used; errors are of no interest.
    void discard(const QString& temporary)
    {
        if (!m_lost && m_transfer.client().isConnected())
            m_transfer.client().deleteFile(temporary);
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

    // A single command (DELE, RMD, RNFR/RNTO, MFMT): sent again once over a new connection when
    // the old one broke. `fresh`: the connection has just served, it need not be probed first.
    SyncOp command(const std::function<bool(FtpClient&)>& send, bool fresh = false)
    {
        for (int attempt = 0;; ++attempt) {
            const bool probe = !fresh || attempt > 0 || !m_transfer.client().isConnected();
            if (probe && !live())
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
    bool m_keepsTimes = true; // the server sets modification times (MFMT), told by the scan
    std::mutex m_partsMutex; // the scan runs on a thread of its own
    QStringList m_leftParts; // parts of broken uploads the scan found (server paths)
};

} // namespace

std::unique_ptr<SyncTarget> makeFtpTarget(const TransferChannel& channel, const TStoragePath& storage)
{
    return std::make_unique<FtpTarget>(channel, storage);
}

} // namespace tb
