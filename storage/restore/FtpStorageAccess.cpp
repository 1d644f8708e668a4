/*
 * Reads a backup kept on an FTP server by looking each name up in the cached listing of its remote
 * folder before anything is downloaded. open makes the transfer object, connects and clears the
 * listing cache. entry lists a folder once, retries once after a dropped connection, and reports a
 * loss through its out flag. backupExists, fetchArchive and fetchFile all resolve names through
 * entry, so open must have succeeded first; without a transfer object they answer false, empty or
 * Missing. Downloads report their bytes through the inherited progress callback, and fetchFile
 * leaves the text of a Failed result in m_failure.
 */
#include "storage/restore/FtpStorageAccess.h"

#include "codec/KeyValue.h"
#include "storage/Paths.h"
#include "storage/ftp/FtpTransfer.h"
#include "storage/restore/Restore.h"
#include "storage/restore/RestoreTexts.h"

#include <QDir>
#include <QFileInfo>

namespace tb {

namespace {

// Downloads wait this long for a silent server once connected (archive volumes can be large).
constexpr int downloadTimeoutSeconds = 120;

// Drops trailing slashes but keeps a lone "/": "/a/b//" gives "/a/b", and "/" stays "/".
QString withoutTrailingSlash(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    return p;
}

// "/a/b" gives "/a"; "/a" and a path with no slash at all both give "/", because lastIndexOf
// returns 0 or -1 for them.
QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The text after the last slash; with no slash, lastIndexOf returns -1 and the whole path comes
// back.
QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Avoids a doubled slash under the root: ("/", "x") gives "/x", while ("/a", "x") gives "/a/x".
QString joinRemote(const QString& folder, const QString& name)
{
    return folder == u"/" ? QString(u'/' + name) : QString(folder + u'/' + name);
}

// The components of a path inside the backup folder; empty when one of them could leave it.
QStringList insideParts(const QString& relative)
{
    const QStringList parts = relative.split(u'/');
    for (const QString& part : parts) {
        // A leading, trailing or doubled slash makes an empty part, which rejects the whole path,
        // so "a//b" or "/a" never reach the server.
        if (part.isEmpty() || part == u"." || part == u".." || part.contains(u'\\') || part.contains(QChar(0)))
            return {};
    }
    return parts;
}

} // namespace

FtpStorageAccess::FtpStorageAccess(TStoragePath storage) : m_storage(std::move(storage)) {}

FtpStorageAccess::~FtpStorageAccess() = default;

// The cache is cleared before connecting, so listings from an earlier connection are never reused.
// A failed connect returns false with the transfer object already made, and the download timeout
// is not set.
bool FtpStorageAccess::open(const TransferChannel& channel)
{
    m_listings.clear();
    m_ftp = std::make_unique<TFtpTransfer>(channel, m_storage.accessParam);
    // The address is read only for the log line; the transfer object takes the whole settings
    // record itself.
    const QString address = getVal(m_storage.accessParam, QStringLiteral("FTPAddress")).trimmed();
    channel.write(LogText::tr(QStringLiteral("[309]Соединение с FTP сервером \"%s\""), {address}) + u" ..");
    if (!m_ftp->connect())
        return false;
    m_ftp->client().setTimeout(downloadTimeoutSeconds);
    channel.write(LogText::tr(QStringLiteral("[485]Соединение с FTP сервером установлено.")));
    return true;
}

void FtpStorageAccess::lostConnection(const TransferChannel& channel)
{
    channel.error(LogText::tr(QStringLiteral("[535]Связь с FTP сервером была прервана.")));
}

std::optional<TFTPFile> FtpStorageAccess::entry(const QString& folder, const QString& name, bool& lost)
{
    // The flag is reset on every call, so one variable can be reused across calls.
    lost = false;
    if (!m_ftp)
        return std::nullopt;
    // Each folder is listed at most once. A failed listing is cached as an empty optional, so
    // later names in that folder answer nothing without asking the server again.
    auto cached = m_listings.constFind(folder);
    if (cached == m_listings.cend()) {
        TFTPList entries;
        // LIST keeps links apart from what they lead to (some servers hide them in MLSD).
        bool ok = m_ftp->client().list(folder, entries, nullptr, FtpClient::ListFormat::Unix);
        // A retry happens only when the listing failed with the connection gone and no cancel. A
        // plain refusal of LIST is cached as unreadable.
        if (!ok && !m_ftp->connected() && !m_ftp->client().wasCancelled()) {
            // The connection went away between files: one new connection, then the listing again.
            ok = m_ftp->connect() && m_ftp->client().list(folder, entries, nullptr, FtpClient::ListFormat::Unix);
            // Nothing is cached when the link is down again, so a later call tries anew. If the
            // reconnect worked but the listing still failed, the folder is cached as unreadable.
            if (!ok && !m_ftp->connected()) {
                lost = true;
                return std::nullopt;
            }
            // A new connection needs the download timeout set again, as open sets it.
            m_ftp->client().setTimeout(downloadTimeoutSeconds);
        }
        cached = m_listings.insert(folder, ok ? std::optional<TFTPList>(entries) : std::nullopt);
    }
    if (!cached->has_value())
        return std::nullopt;
    // Names are compared exactly, case included, and the first entry with that name is returned.
    for (const TFTPFile& file : **cached) {
        if (file.name == name)
            return file;
    }
    return std::nullopt;
}

bool FtpStorageAccess::backupExists(const QString& location)
{
    const QString folder = withoutTrailingSlash(location);
    bool lost = false;
    const std::optional<TFTPFile> found = entry(parentOf(folder), nameOf(folder), lost);
    // Only a folder entry counts, so a file or a link with that name gives false, and so does a
    // lost connection.
    return found && found->kind == FtpFolder;
}

QString FtpStorageAccess::fetchArchive(const TransferChannel& channel, const QString& location,
                                       int volumeCount, const QString& workFolder)
{
    if (!m_ftp)
        return {};
    const QString archive = withoutTrailingSlash(location);
    const QString folder = parentOf(archive);
    // A volume count of 0 or less still fetches one volume.
    const int count = qMax(1, volumeCount);
    QStringList names;
    qint64 total = 0;
    // Every volume is found in the listing before any download, so a missing one fails the fetch
    // with nothing downloaded. The sizes are summed for the space check: volumes of 100, 100 and
    // 40 bytes need 240 bytes free in workFolder.
    for (int k = 1; k <= count; ++k) {
        const QString volume = archiveVolumePath(archive, k);
        bool lost = false;
        const std::optional<TFTPFile> found = entry(folder, nameOf(volume), lost);
        if (lost) {
            lostConnection(channel);
            return {};
        }
        if (!found || found->kind != FtpFile) {
            channel.error(LogText::tr(QStringLiteral("[154]Файл \"%s\" не найден."), {volume}));
            return {};
        }
        names << nameOf(volume);
        total += found->size;
    }
    if (const auto shortage = restoretext::spaceShortage(channel, restoretext::tempFolderFull, workFolder, total)) {
        channel.error(*shortage);
        return {};
    }
    channel.write(
        LogText::tr(QStringLiteral("[349]Скачивание ZIP-архива во временную папку \"%s\""), {workFolder}));
    // Holds the local sizes of the volumes already downloaded, so progress runs over the whole
    // archive: after a 100-byte first volume, 30 bytes into the second report 130.
    qint64 before = 0;
    for (const QString& name : std::as_const(names)) {
        const QString remote = joinRemote(folder, name);
        const QString local = workFolder + u'/' + name;
        channel.write(LogText::tr(QStringLiteral("[359]Скачивание файла \"%s\""), {remote}));
        const FtpStep step = m_ftp->download(remote, local, [&](qint64 bytes) {
            if (progress)
                progress(before + bytes);
        });
        switch (step) {
        case FtpStep::Done:
            before += QFileInfo(local).size();
            break;
        case FtpStep::Failed:
            channel.error(LogText::tr(QStringLiteral("[639]Ошибка копирования файла \"%s\""), {remote}) +
                          u". " + m_ftp->errorLine());
            return {};
        case FtpStep::Abandoned:
            lostConnection(channel);
            return {};
        // A cancel returns empty without a message; the caller tells it apart from a failure by
        // testing its own cancel state.
        case FtpStep::Cancelled:
            return {};
        }
    }
    channel.write(LogText::tr(QStringLiteral("[746]Операция выполнена успешно.")));
    // The result is the local path of the first volume; the other volumes lie beside it in
    // workFolder.
    return workFolder + u'/' + names.first();
}

StorageAccess::Fetch FtpStorageAccess::fetchFile(const TransferChannel& channel, const QString& location,
                                                 const QString& relativePath, const QString& workFolder,
                                                 QString& localPath)
{
    // localPath is first set to the remote path, so a Missing result can name what was not found.
    const QString root = withoutTrailingSlash(location);
    localPath = root + u'/' + relativePath;
    const QStringList parts = insideParts(relativePath);
    // An empty workFolder also gives Missing, before any listing is read.
    if (!m_ftp || parts.isEmpty() || workFolder.isEmpty())
        return Fetch::Missing;

    // Every folder on the way is a folder of the backup, the last part a file or a folder.
    QString folder = root;
    std::optional<TFTPFile> found;
    // folder moves down one component per step; after the loop it is the full remote path of the
    // last part, and found holds that part's listing entry.
    for (qsizetype k = 0; k < parts.size(); ++k) {
        bool lost = false;
        found = entry(folder, parts[k], lost);
        if (lost) {
            lostConnection(channel);
            return Fetch::Abandoned;
        }
        // Every component but the last must be a folder. The last may be any kind and is sorted
        // out below.
        if (!found || (k + 1 < parts.size() && found->kind != FtpFolder))
            return Fetch::Missing;
        folder = joinRemote(folder, parts[k]);
    }
    const QString local = workFolder + u'/' + parts.join(u'/');
    // A folder is only made locally; nothing is downloaded for it.
    if (found->kind == FtpFolder) {
        if (makeFoldersInside(workFolder, local) != 0)
            return Fetch::Missing;
        localPath = local;
        return Fetch::Ok;
    }
    // A link or any other kind of entry is refused as Missing.
    if (found->kind != FtpFile)
        return Fetch::Missing;
    const int made = makeFoldersInside(workFolder, QFileInfo(local).path());
    if (made != 0) {
        m_failure = LogText::tr(QStringLiteral("[759]Ошибка создания папки \"%s\"."), {QFileInfo(local).path()});
        return Fetch::Failed;
    }
    // Progress counts this file's bytes only; the caller adds its own offset.
    const FtpStep step = m_ftp->download(folder, local, [&](qint64 bytes) {
        if (progress)
            progress(bytes);
    });
    switch (step) {
    case FtpStep::Done:
        localPath = local;
        return Fetch::Ok;
    case FtpStep::Failed:
        m_failure = LogText::tr(QStringLiteral("[639]Ошибка копирования файла \"%s\""), {folder}) + u". " +
                    m_ftp->errorLine();
        return Fetch::Failed;
    case FtpStep::Abandoned:
        lostConnection(channel);
        return Fetch::Abandoned;
    case FtpStep::Cancelled:
        // A cancel ends with an empty failure text and Failed. The restore tests its cancel state
        // right after the fetch and returns before reading that text.
        break;
    }
    m_failure = LogText();
    return Fetch::Failed;
}

} // namespace tb
