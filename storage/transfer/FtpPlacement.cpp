// The FTP side of the build and copy: sources downloaded from an FTP server, plain copies and
// archives placed on FTP storages. One connection serves a whole storage (or the whole download):
// remote folders are made once and remembered, and nothing is listed per file.
#include "storage/transfer/BackupTransfer.h"

#include "codec/StatusLines.h"
#include "platform/FileUtil.h"
#include "storage/Paths.h"
#include "storage/ftp/FtpTransfer.h"
#include "storage/transfer/FileCopy.h"
#include "storage/transfer/TransferTexts.h"
#include "storage/zip/ZipText.h"

#include <QFile>
#include <QFileInfo>

namespace tb {

using namespace transfertext;

namespace {

// These texts go through LogText::tr and Translate; each %s is filled in from the list given with
// the text.
const QString textDownloading = QStringLiteral("[604]Скачивание файлов с FTP");
const QString textDownloadInto = QStringLiteral("[528]Скачивание файлов с FTP в папку \"%s\"");
const QString textDownloadIntoTemp = QStringLiteral("[401]Скачивание файлов с FTP во временную папку \"%s\"");

// The folder part of a remote path below the backup, without trailing slash.
QString remoteFolderOf(const QString& remote)
{
    // One trailing slash is chopped first, so that a folder entry such as "a/b/" gets "a" as its
    // folder part, just as the file "a/b" would.
    return folderOf(remote.endsWith(u'/') ? remote.chopped(1) : remote);
}

} // namespace

// There are two routes. A plain copy whose storage 1 is not FTP is downloaded into a work folder
// there, named as the backup, recorded, and then handed to plainCopy. Every other job is
// downloaded into the temporary folder, from which either plainCopy or buildArchive takes it.
TransferOutcome TBackupTransfer::fromFtpSources()
{
    const int count = int(m_job.storages.size());
    // The cancel flag is read when a step fails, so a failure that the user's cancel caused is
    // reported as Cancelled rather than Failed.
    const auto outcomeOf = [this] { return m_c.isCancelled() ? TransferOutcome::Cancelled : TransferOutcome::Failed; };
    qint64 bytesDone = 0;
    int filesDone = 0;

    if (!m_job.doArchive && !storageIsFtp(0)) {
        // A plain copy is downloaded straight into storage 1, where it is the backup.
        const TStoragePath& first = m_job.storages[0];
        const QString backup = backupFolderPath(first.fullpath, m_job.backupName);
        if (storageAbsent(0))
            return TransferOutcome::Failed;
        m_c.timeLine();
        m_c.write(labelText(1, count) + LogText::tr(textDownloadInto, {backup}));
        m_c.setStatus(statusLine::Caption, Translate(textDownloading));
        if (!WNetConnectIfNeeded(m_c, first, m_connectedPaths) ||
            !CheckDiskSpaceForData(m_c, first.fullpath, SpacePurpose::FtpDownload, m_job.totalDataSize))
            return TransferOutcome::Failed;
        QString work;
        // The download goes into a work folder and not straight into `backup`. A download that
        // breaks off leaves only a work folder, which is handed to addTempFolder, and the backup
        // name appears only through nameWork once the download has succeeded.
        if (!openWork(backup, FolderMode::Fail, work, bool(m_job.beforeFirstName)))
            return outcomeOf();
        if (!download(work, bytesDone, filesDone)) {
            addTempFolder(work);
            return outcomeOf();
        }
        if (!nameWork(work, backup, true))
            return TransferOutcome::Failed;
        // These counts are what download produced. Skipped entries were already subtracted from
        // totalDataSize and never added here.
        m_dataSize = bytesDone;
        m_filesCount = filesDone;
        m_isArchive = false;
        if (m_job.diskSpaceWarningMB >= 0)
            lowSpaceWarning(m_c, first.fullpath, m_job.diskSpaceWarningMB);
        // Storage 1 is recorded before plainCopy runs, because the downloaded backup there is the
        // source that plainCopy works from.
        if (!record(0, backup))
            return TransferOutcome::Failed;
        return plainCopy(backup, false);
    }

    // Everything else goes through the temporary folder.
    if (m_job.tempFolder.isEmpty()) {
        m_c.error(LogText::tr(textNoTempFolder));
        return TransferOutcome::Failed;
    }
    const QString folder = backupFolderPath(m_job.tempFolder, m_job.backupName);
    m_c.timeLine();
    m_c.write(LogText::tr(textDownloadIntoTemp, {folder}));
    m_c.setStatus(statusLine::Caption, withoutPlace(textDownloadIntoTemp).text(false));
    if (!CheckDiskSpaceForData(m_c, m_job.tempFolder, SpacePurpose::FtpDownload, m_job.totalDataSize))
        return TransferOutcome::Failed;
    // The folder is registered before it is cleared and made, so it stays registered even if
    // creating it or the download fails.
    addTempFolder(folder);
    // What a killed run left under this name is not part of this backup.
    if (filecopy::exists(folder))
        filecopy::removeTree(folder);
    if (!createFolders(m_c, folder, FolderMode::Fail))
        return outcomeOf();
    if (!download(folder, bytesDone, filesDone))
        return outcomeOf();
    if (!m_job.doArchive)
        return plainCopy(folder, true);
    m_sourceRoot = folder;
    // buildArchive reads the downloaded files through m_sourceRoot, and the folder is then removed
    // whether the build succeeded or not.
    const TransferOutcome built = buildArchive();
    // The archive holds the downloaded files now (or failed to): their folder is not needed.
    filecopy::removeTree(folder);
    return built;
}

// Downloads every scanned entry into `folder` by its path inside the backup. False when the
// download was cancelled, abandoned, or brought nothing (its line logged).
bool TBackupTransfer::download(const QString& folder, qint64& bytesDone, int& filesDone)
{
    // One connection serves every entry, and it is disconnected only after the loop. An early
    // return for a cancel leaves that to the TFtpTransfer destructor.
    TFtpTransfer ftp(m_c, m_job.sourceAccess);
    if (!ftp.connect())
        return false;
    m_c.setStatus(statusLine::Detail, QString());
    m_lastPercent = -1;
    QElapsedTimer timer;
    timer.start();
    const QString root = addTrailingSeparator(folder);
    // Starting at `folder` itself means a file directly in the backup root (whose folder part is
    // `folder`) needs no makeFolders call.
    QString lastFolder = folder;
    int fileEntries = 0;
    bool folderEntries = false;
    bool aborted = false;

    for (TSourceFile& entry : m_files) {
        if (m_c.isCancelled())
            return false;
        entry.stored = false;
        const QString relative = relativeFsPath(entry);
        const QString local = root + relative;
        if (entry.isFile) {
            ++fileEntries;
            // A skipped file is taken off totalDataSize, so the percentage stays relative to the
            // data that can still arrive.
            if (const QString tooLong = pathLengthReason(local); !tooLong.isEmpty()) {
                m_c.warning(pathLengthLine(local) + u" " + LogText::tr(QStringLiteral("[979]Файл пропущен.")));
                entry.reason = tooLong;
                m_job.totalDataSize -= entry.size;
                continue;
            }
        } else {
            folderEntries = true;
        }
        const QString localFolder = entry.isFile ? folderOf(local) : removeTrailingSeparator(local);
        if (localFolder != lastFolder) {
            // The download folder is the base here: if it has vanished, makeFolders reports that
            // instead of making it again. isFolder then tells a vanished folder, which stops the
            // whole download, apart from a single subfolder that failed, which skips only this
            // entry. lastFolder stays unchanged, so the next entry of that folder tries again.
            if (const int error = filecopy::makeFolders(localFolder, folder)) {
                if (!filecopy::isFolder(folder)) {
                    m_c.error(LogText::tr(textVanished, {folder}));
                    m_c.error(LogText::tr(textFailed));
                    return false;
                }
                LogText line = LogText::tr(textFolderError, {localFolder});
                if (entry.isFile)
                    line = line + u" " + LogText::tr(textNotCopied, {entry.sourcePath()});
                m_c.warning(line + u" " + ziptext::systemError(error));
                entry.reason = formatText(Translate(textFolderError), {localFolder});
                if (entry.isFile)
                    m_job.totalDataSize -= entry.size;
                continue;
            }
            lastFolder = localFolder;
        }
        if (!entry.isFile) {
            entry.stored = true;
            continue;
        }
        // The total is captured before the transfer so that the progress lambda divides by a fixed
        // value during this file.
        const qint64 total = m_job.totalDataSize;
        const FtpStep step = ftp.download(entry.sourcePath(), local,
                                          [&](qint64 bytes) { postPercent(bytesDone + bytes, total); });
        if (step == FtpStep::Done) {
            entry.stored = true;
            ++filesDone;
            // The size of the file on disk is counted, not the size the scan reported, so
            // bytesDone matches what was actually written.
            bytesDone += QFileInfo(local).size();
            postPercent(bytesDone, total);
            // The copy keeps the time the server gave the file: the backup shows the source's time.
            QFile file(local);
            // setFileTime needs an open file. If the file cannot be opened, the download keeps its
            // local time and no warning is given.
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(fromDayNumber(entry.modified), QFileDevice::FileModificationTime);
            continue;
        }
        if (step == FtpStep::Cancelled)
            return false;
        if (step == FtpStep::Abandoned) {
            aborted = true;
            break;
        }
        m_c.warning(LogText::tr(textCopyError, {entry.sourcePath()}) + u". " + ftp.errorLine());
        entry.reason = ftp.errorText();
        m_job.totalDataSize -= entry.size;
    }
    ftp.disconnect();
    m_c.setStatus(statusLine::Caption, Translate(QStringLiteral("[709]Операция завершена.")));
    m_c.setStatus(statusLine::Percent, QString());
    // A backup of folder entries only counts as downloaded even with no files. An abandoned
    // connection always fails, whatever it had already brought.
    if (aborted || (filesDone == 0 && !folderEntries)) {
        logNotCopied(filesDone, fileEntries);
        return false;
    }
    logCopied(filesDone, fileEntries, bytesDone, timer);
    return true;
}

// One FTP storage of the plain copy (see copyToStorage).
bool TBackupTransfer::copyToFtp(int index, const QString& sourceFolder, bool& stop)
{
    // Only storage 1 sets entry.stored and entry.reason and shrinks totalDataSize. Later storages
    // read entry.stored to see what they must hold too.
    const bool first = index == 0;
    const TStoragePath& storage = m_job.storages[index];
    const QString backup = ftpBackupFolderPath(storage.fullpath, m_job.backupName);
    m_c.setStatus(statusLine::Detail, Translate(QStringLiteral("[557]Подготовка к копированию файлов ...")));
    TFtpTransfer ftp(m_c, storage.accessParam);
    if (!ftp.connect())
        return false;
    // A backup that goes with the quota to make room for this one under its name goes first.
    if (first && !takeFirstName())
        return false;
    // If changing into the backup folder succeeds, that folder already exists, and this storage is
    // refused rather than merged into it.
    if (ftp.client().changeDir(backup)) {
        m_c.error(LogText::tr(textExists, {ftp.urlOf(backup)}));
        return false;
    }
    const auto folderFailed = [&](const QString& remoteFolder, const TSourceFile* entry, const QString& source) {
        LogText line = LogText::tr(textFolderError, {ftp.urlOf(remoteFolder)});
        if (entry && entry->isFile)
            line = line + u" " + LogText::tr(textNotCopied, {source});
        m_c.error(line + u" " + ftp.errorLine());
    };
    switch (ftp.makeFolder(backup, QString(), false)) {
    case FtpStep::Done:
        break;
    case FtpStep::Failed:
        folderFailed(backup, nullptr, QString());
        m_c.error(LogText::tr(textRejected));
        return false;
    case FtpStep::Abandoned:
        return false;
    case FtpStep::Cancelled:
        stop = true;
        return false;
    }

    m_lastPercent = -1;
    qint64 bytesDone = 0;
    int filesDone = 0;
    int fileEntries = 0;
    bool folderEntries = false;
    bool stopped = false;
    QElapsedTimer timer;
    timer.start();
    // Without a source folder, each entry is uploaded from its own source path. With one, only
    // entries stored in it are uploaded (see the check below), taken from their relative paths
    // there.
    const QString root = sourceFolder.isEmpty() ? QString() : addTrailingSeparator(sourceFolder);
    // A later storage holds the backup only with every entry that reached storage 1.
    int missed = 0;
    // On storage 1 this never counts and always returns false. On a later storage, an entry that
    // reached storage 1 but fails here counts, and the first such miss ends the loop: for example,
    // one failed upload of a stored file sets missed to 1 and stops the copy to this storage.
    const auto missedHere = [&](const TSourceFile& e) {
        if (!first && e.stored)
            ++missed;
        return missed > 0;
    };
    for (TSourceFile& entry : m_files) {
        if (m_c.isCancelled()) {
            stop = true;
            return false;
        }
        if (!root.isEmpty() && !entry.stored)
            continue;
        if (entry.isFile)
            ++fileEntries;
        else
            folderEntries = true;
        const QString relative = relativeFsPath(entry);
        const QString source = root.isEmpty() ? entry.sourcePath() : root + relative;
        const QString remote = backup + u'/' + relative;
        const QString tooLong = entry.isFile ? pathLengthReason(source) : QString();
        if (!tooLong.isEmpty()) {
            m_c.warning(pathLengthLine(source));
            if (first) {
                entry.stored = false;
                entry.reason = tooLong;
                m_job.totalDataSize -= entry.size;
            }
            if (missedHere(entry))
                break;
            continue;
        }
        const QString remoteFolder = entry.isFile ? remoteFolderOf(remote) : removeTrailingSlash(remote);
        const FtpStep made = ftp.makeFolder(remoteFolder, backup, true);
        if (made == FtpStep::Cancelled) {
            stop = true;
            return false;
        }
        if (made == FtpStep::Abandoned) {
            stopped = true;
            break;
        }
        if (made == FtpStep::Failed) {
            folderFailed(remoteFolder, &entry, source);
            if (first) {
                entry.stored = false;
                entry.reason = formatText(Translate(textFolderError), {ftp.urlOf(remoteFolder)}) +
                               QStringLiteral("  ") + ftp.errorText();
                if (entry.isFile)
                    m_job.totalDataSize -= entry.size;
            }
            if (missedHere(entry))
                break;
            continue;
        }
        if (!entry.isFile) {
            if (first)
                entry.stored = true;
            continue;
        }
        const qint64 total = m_job.totalDataSize;
        const FtpStep sent =
            ftp.upload(source, remote, [&](qint64 bytes) { postPercent(bytesDone + bytes, total); });
        if (sent == FtpStep::Done) {
            if (first)
                entry.stored = true;
            ++filesDone;
            // The scanned size is added here, unlike download, which measures the local file.
            bytesDone += entry.size;
            postPercent(bytesDone, total);
            continue;
        }
        if (sent == FtpStep::Cancelled) {
            stop = true;
            return false;
        }
        // A failed or abandoned upload clears stored only on storage 1; later storages leave the
        // flag as storage 1 set it.
        if (first)
            entry.stored = false;
        if (sent == FtpStep::Abandoned) {
            stopped = true;
            break;
        }
        m_c.warning(LogText::tr(textCopyError, {source}) + u". " + ftp.errorLine());
        if (first) {
            entry.reason = ftp.errorText();
            m_job.totalDataSize -= entry.size;
        }
        if (missedHere(entry))
            break;
    }

    // An abandoned connection takes precedence: it is logged through logNotCopied instead of as an
    // incomplete backup.
    if (missed > 0 && !stopped) {
        ftp.disconnect();
        m_c.error(LogText::tr(textNotAllHere, {ftp.urlOf(backup)}));
        return false;
    }
    ftp.disconnect();
    if (stopped || (filesDone == 0 && !folderEntries)) {
        logNotCopied(filesDone, fileEntries);
        return false;
    }
    return plainCopyReached(index, backup, filesDone, fileEntries, bytesDone, timer, stop);
}

// One FTP storage of the archive copy: every volume goes to the archive's folder there (made when
// missing), the ".zip" file last, so that an archive whose upload broke off lacks its main file.
bool TBackupTransfer::copyArchiveToFtp(int index, bool& stop)
{
    const TStoragePath& storage = m_job.storages[index];
    const QString remote = tb::archivePath(storage.fullpath, m_job.backupName);
    const QString remoteFolder = folderOf(remote);
    TFtpTransfer ftp(m_c, storage.accessParam);
    const auto rejected = [&] {
        m_c.error(LogText::tr(textRejected));
        ftp.disconnect();
        return false;
    };
    const auto cancelled = [&] {
        ftp.disconnect();
        stop = true;
        return false;
    };
    if (!ftp.connect())
        return m_c.isCancelled() ? cancelled() : rejected();
    switch (ftp.makeFolder(remoteFolder, QString(), false)) {
    case FtpStep::Done:
        break;
    case FtpStep::Failed:
        m_c.error(LogText::tr(textFolderError, {ftp.urlOf(remoteFolder)}) + u" " + ftp.errorLine());
        return rejected();
    case FtpStep::Abandoned:
        return rejected();
    case FtpStep::Cancelled:
        return cancelled();
    }
    // The existing-archive check comes after takeFirstName, so an old archive given up for the
    // name no longer counts as existing.
    if (index == 0 && !takeFirstName())
        return rejected();
    // A size of zero or more means a file already exists at the archive's path.
    if (ftp.client().fileSize(remote) >= 0) {
        m_c.error(LogText::tr(textExists, {ftp.urlOf(remote)}));
        return rejected();
    }

    QElapsedTimer timer;
    timer.start();
    m_lastPercent = -1;
    // The volumes go in the order 2 to m_volumeCount and then 1. For three volumes this is 2, 3,
    // 1, and a single-volume archive uploads only volume 1.
    QList<int> order;
    for (int k = 2; k <= m_volumeCount; ++k)
        order << k;
    order << 1;
    // `before` adds up the local sizes of the finished volumes, so the percentage runs across the
    // whole archive and not per volume.
    qint64 before = 0;
    for (const int k : std::as_const(order)) {
        const QString local = archiveVolumePath(m_archivePath, k);
        const QFileInfo info(local);
        if (!info.isFile()) {
            m_c.error(LogText::tr(QStringLiteral("[289]Файл \"%s\" не найден или отсутствует доступ к нему."), {local}));
            return rejected();
        }
        const QString target = remoteFolder + u'/' + fileNameOf(archiveVolumePath(remote, k));
        const FtpStep sent =
            ftp.upload(local, target, [&](qint64 bytes) { postPercent(before + bytes, m_archiveSize); });
        if (sent == FtpStep::Cancelled)
            return cancelled();
        if (sent == FtpStep::Failed) {
            m_c.error(LogText::tr(textCopyError, {local}) + u". " + ftp.errorLine());
            return rejected();
        }
        if (sent == FtpStep::Abandoned)
            return rejected();
        before += info.size();
    }
    ftp.disconnect();
    m_c.write(LogText::tr(textSucceeded) + u" " + elapsedText(timer));
    // A storage whose record fails also sets stop, unlike a rejection.
    if (!record(index, remote)) {
        stop = true;
        return false;
    }
    return true;
}

} // namespace tb
