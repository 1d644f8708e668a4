/*
 * Writes one backup to every storage of a job, either as a ZIP archive or as a plain folder copy.
 * run picks the path. An archive is built once, in storage 1 or, when storage 1 is FTP, in the
 * temporary folder, and then copied to the remaining storages; a plain copy is made storage by
 * storage, from the sources or from a download folder. Each result is first written into a ".part"
 * work folder marked with the task, flushed, and only then renamed to its final name. Each storage
 * reached is passed to the storageReached callback, and leftovers are listed in m_tempItems.
 */
#include "storage/transfer/BackupTransfer.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/Scramble.h"
#include "codec/StatusLines.h"
#include "platform/FileUtil.h"
#include "storage/Paths.h"
#include "storage/SizeText.h"
#include "storage/WorkMarker.h"
#include "storage/transfer/FileCopy.h"
#include "storage/transfer/TransferTexts.h"
#include "storage/zip/ZipReader.h"
#include "storage/zip/ZipText.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace tb {

using namespace transfertext;


// Maps the job's compression code to a ZIP level: 0 or less gives 0, 1 gives 1, 2 gives 4, and
// anything above 2 gives 9.
int zipLevelOf(int compressionCode)
{
    if (compressionCode <= 0)
        return 0;
    if (compressionCode == 1)
        return 1;
    if (compressionCode == 2)
        return 4;
    return 9;
}

QStringList storedPatternsOf(const QString& types)
{
    // Commas and semicolons both separate patterns; blanks around each part are trimmed and empty
    // parts dropped. Example: "*.jpg, *.zip;;*.mp3" gives three patterns.
    QStringList patterns;
    for (const QString& part : QString(types).replace(u',', u';').split(u';')) {
        const QString pattern = part.trimmed();
        if (!pattern.isEmpty())
            patterns << pattern;
    }
    return patterns;
}

QString archivePassword(const ArchiveOptions& options)
{
    // A negative encryptMethod means no password, whatever is stored. Otherwise the stored
    // password is unscrambled, and buildArchive catches any exception thrown on the way.
    return options.encryptMethod < 0 ? QString() : unscramblePassword(options.scrambledPassword);
}

ZipWriterSettings archiveSettings(const ArchiveOptions& options, const QString& tempFolder)
{
    ZipWriterSettings s;
    s.tempFolder = tempFolder;
    s.storePaths = true;
    s.recurse = true;
    s.addFolderEntries = true;
    s.includeHidden = true;
    s.includeSystem = true;
    s.comment =
        formatText(Translate(QStringLiteral("[809]Archive created by %s")), {AppInfo::current().title});
    s.level = zipLevelOf(options.compressionLevel);
    // The volume size in MiB becomes bytes, and a negative size becomes 0. Example: 650 gives
    // 681574400 bytes.
    if (options.split)
        s.volumeSize = quint64(qMax<qint64>(0, options.volumeSizeMB)) * 1048576u;
    s.password = archivePassword(options);
    // Encryption is set only when there is a password: methods 0, 1 and 2 give Classic, AES-128
    // and AES-192, and any higher method gives AES-256.
    if (!s.password.isEmpty()) {
        s.encryption = options.encryptMethod == 0   ? ZipEncryption::Classic
                       : options.encryptMethod == 1 ? ZipEncryption::Aes128
                       : options.encryptMethod == 2 ? ZipEncryption::Aes192
                                                    : ZipEncryption::Aes256;
    }
    s.storedPatterns = storedPatternsOf(options.doNotCompressTypes);
    return s;
}

TBackupTransfer::TBackupTransfer(TransferChannel channel, BackupJob job)
    : m_c(std::move(channel)), m_job(std::move(job)), m_files(m_job.files ? *m_job.files : m_noFiles)
{
}

QString TBackupTransfer::storedStorages() const
{
    // The storages recorded so far, packed as text; each StorageReached carries the list up to and
    // including its own storage.
    return PackStoragePathsText(m_recorded);
}

bool TBackupTransfer::storageIsFtp(int index) const
{
    return m_job.storages[index].TypePath == FtpStorage;
}

LogText TBackupTransfer::typeCaption() const
{
    QString word;
    // The type word is added only when the configured type is 2 or 3: thisType 1 picks [520], 2
    // picks [521] and any other value [522].
    if (m_job.configuredType == 2 || m_job.configuredType == 3) {
        word = m_job.thisType == 1   ? QStringLiteral("[520]полной")
               : m_job.thisType == 2 ? QStringLiteral("[521]разностной")
                                     : QStringLiteral("[522]добавочной");
    }
    // The word is kept untranslated and translated for the language when the line is output. It
    // gets a trailing space, so the [152] phrase reads without a gap when the word is absent.
    return LogText([word](bool english) -> QString {
        const QString typeWord = word.isEmpty() ? QString() : Translate(word, language(english)) + u' ';
        return formatText(Translate(QStringLiteral("[152]Создание %sрезервной копии"), language(english)),
                          {typeWord});
    });
}

void TBackupTransfer::postPercent(qint64 done, qint64 total)
{
    // Nothing is posted while the total is zero or unknown. The percent is clamped to 0..100, and
    // only a change is posted. Example: 2,499 of 10,000 bytes gives 24; a later 2,450 also gives
    // 24 and posts nothing.
    if (total <= 0)
        return;
    const int percent = int(qBound(qint64(0), done * 100 / total, qint64(100)));
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        m_c.setStatus(statusLine::Percent, QString::number(percent));
    }
}

void TBackupTransfer::addTempFolder(const QString& path)
{
    // Items are kept as "kind|path", with kind 1 used here for folders and 2 below for single
    // files. A work folder is listed once however many times a failure adds it.
    const QString item = QStringLiteral("1|") + path;
    if (!m_tempItems.contains(item))
        m_tempItems << item;
}

bool TBackupTransfer::record(int index, const QString& backupPath)
{
    // The storage is appended before the callback, so storedStorages includes it, and position
    // counts from 1. Without a callback every storage counts as recorded; a false from the
    // callback makes the callers stop.
    TStoragePath reached = m_job.storages[index];
    reached.fullpath = backupPath;
    m_recorded << reached;
    StorageReached r;
    r.position = index + 1;
    r.storage = reached;
    r.storedStorages = storedStorages();
    r.isArchive = m_isArchive;
    r.dataSize = m_dataSize;
    r.filesCount = m_filesCount;
    r.archiveSize = m_archiveSize;
    r.volumeCount = m_volumeCount;
    return !m_job.storageReached || m_job.storageReached(r);
}

bool reportAbsentStorage(const TransferChannel& channel, const TStoragePath& storage, const QString& absentMount,
                         bool first)
{
    // An empty mount name means the storage's disk is not known to be absent, and the caller goes
    // on.
    if (absentMount.isEmpty())
        return false;
    const LogText line =
        LogText::tr(textVanished, {storage.fullpath}) + u" " + LogText::tr(textNotMounted, {absentMount});
    if (first)
        channel.error(line);
    else
        channel.warning(line + u" " + LogText::tr(textStorageSkipped));
    return true;
}

TransferOutcome TBackupTransfer::run()
{
    // Without storages there is nowhere to write, and nothing else is tried.
    if (m_job.storages.isEmpty()) {
        m_c.error(LogText::tr(QStringLiteral("[1651]Для задания не указано ни одного места хранения.")));
        return TransferOutcome::Failed;
    }
    if (m_job.ftpSources)
        return fromFtpSources();
    // A copy from the sources starts at storage 1 (index 0) and reads no download folder.
    return m_job.doArchive ? buildArchive() : plainCopy(QString(), true);
}

// True (with its line) when the disk of folder storage `index` is absent: an error for storage 1,
// a warning that skips a later storage.
bool TBackupTransfer::storageAbsent(int index)
{
    return reportAbsentStorage(m_c, m_job.storages[index], m_job.absentMounts.value(index), index == 0);
}

// Runs beforeFirstName once; true when there is none or it went well.
bool TBackupTransfer::takeFirstName()
{
    // beforeFirstName runs at most once per transfer, even when it fails; any later call returns
    // true.
    if (!m_job.beforeFirstName || m_firstNamed)
        return true;
    m_firstNamed = true;
    return m_job.beforeFirstName();
}

// The work folder of a backup that is to appear as `target`: refused when `target` exists (an
// earlier backup, never touched) unless `mayExist` (it goes before the new one takes its name), or
// when the folder cannot be made (reported as `mode` says, naming `target`). A work folder left by
// a run that did not finish is not a backup and goes first.
bool TBackupTransfer::openWork(const QString& target, FolderMode mode, QString& work, bool mayExist)
{
    // With mayExist an existing backup at `target` is left for beforeFirstName, which runs just
    // before the rename. Example: the work folder of "dir/name" is "dir/name.part".
    if (!mayExist && filecopy::exists(target)) {
        m_c.error(LogText::tr(textExists, {target}));
        return false;
    }
    work = target + QStringLiteral(".part");
    if (filecopy::exists(work)) {
        // Only a work folder that a run of this task made is taken over; one that anybody else
        // made (or a user's folder of that name) stays as it is.
        if (workFolderTask(work) != m_job.taskId) {
            m_c.error(LogText::tr(textForeignWork, {work}));
            return false;
        }
        filecopy::removeTree(work);
    }
    if (!createFolders(m_c, work, mode, target))
        return false;
    // The marker goes in first: a run killed from here on leaves a folder the next run may remove.
    if (QString why; !m_c.isCancelled() && !markWorkFolder(work, m_job.taskId, &why)) {
        filecopy::removeTree(work);
        m_c.error(LogText::tr(textFolderError, {target}) + u" " + LogText(why));
        return false;
    }
    // A cancel before or after marking leaves the folder for the temporary items; the caller tells
    // a cancel from a failure with isCancelled.
    if (m_c.isCancelled()) {
        addTempFolder(work);
        return false;
    }
    return true;
}

// --- The archive ---

TSourceFile* TBackupTransfer::findEntry(const QString& path)
{
    // m_byPath maps the path given to the writer (without a trailing '/') to its index in m_files.
    // A path not in the map gives null.
    const auto it = m_byPath.constFind(path);
    return it == m_byPath.cend() ? nullptr : &m_files[*it];
}

TransferOutcome TBackupTransfer::buildArchive()
{
    const int count = int(m_job.storages.size());
    QString archive;
    // When storage 1 is a folder, the archive is built in place there and is recorded at once.
    // When it is FTP, the archive is built in the temporary folder, and archiveCopy then sends it
    // to every storage from index 0.
    if (!storageIsFtp(0)) {
        const TStoragePath& first = m_job.storages[0];
        archive = tb::archivePath(first.fullpath, m_job.backupName);
        if (storageAbsent(0))
            return TransferOutcome::Failed;
        // When beforeFirstName is set, an existing archive is left for it to handle; without it,
        // an existing archive under this name refuses the build.
        if (!m_job.beforeFirstName && filecopy::exists(archive)) {
            m_c.error(LogText::tr(textExists, {archive}));
            return TransferOutcome::Failed;
        }
        m_c.timeLine();
        m_c.write(
            labelText(1, count) + LogText::tr(textCreating, {archive}));
        if (!WNetConnectIfNeeded(m_c, first, m_connectedPaths))
            return TransferOutcome::Failed;
        m_inTemp = false;
    } else {
        if (m_job.tempFolder.isEmpty()) {
            m_c.error(LogText::tr(textNoTempFolder));
            return TransferOutcome::Failed;
        }
        archive = tb::archivePath(m_job.tempFolder, m_job.backupName);
        m_c.timeLine();
        m_c.write(LogText::tr(QStringLiteral("[151]Создание резервной копии во временной папке \"%s\""),
                              {archive}));
        m_inTemp = true;
    }
    m_archivePath = archive;
    // The settings come first: a password that cannot be read leaves nothing behind in the storage.
    ZipWriterSettings settings;
    try {
        settings = archiveSettings(m_job.archive, m_job.tempFolder);
    } catch (const std::exception& e) {
        m_c.error(LogText::tr(textBuildFailed) + u" " + LogText(exceptionText(e)));
        return TransferOutcome::Failed;
    }
    // An archive waiting in the temporary folder for an FTP storage is the user's alone.
    settings.privateFiles = m_inTemp;
    if (!createFolders(m_c, folderOf(archive), FolderMode::Fail))
        return TransferOutcome::Failed;

    // The archive is written into a work folder beside it and moved out when it is complete.
    QString work;
    // An earlier backup under this name may remain only in a real storage that has
    // beforeFirstName, never in the temporary folder.
    if (!openWork(archive, FolderMode::Fail, work, !m_inTemp && bool(m_job.beforeFirstName)))
        return m_c.isCancelled() ? TransferOutcome::Cancelled : TransferOutcome::Failed;

    QElapsedTimer timer;
    timer.start();
    m_c.setStatus(statusLine::Detail,
                  Translate(QStringLiteral("[228]Подготовка к созданию резервной копии")) +
                      QStringLiteral(" ..."));
    if (!buildInto(archive, work, std::move(settings))) {
        if (m_c.isCancelled()) {
            addTempFolder(work);
            return TransferOutcome::Cancelled;
        }
        return TransferOutcome::Failed;
    }
    m_c.setStatus(statusLine::Percent, QString());
    m_c.setStatus(statusLine::Detail, QString());
    m_c.write(LogText::tr(textSucceeded) + u" " + elapsedText(timer));

    // Reading the archive back gives the sizes and counts to record; an unreadable archive fails
    // before storage 1 is recorded.
    if (!readArchiveInfo())
        return TransferOutcome::Failed;
    // The temporary folder is not a storage: storage 1 is recorded here only when the archive was
    // built in it.
    if (!m_inTemp && !record(0, archive))
        return TransferOutcome::Failed;
    return archiveCopy();
}

bool TBackupTransfer::buildInto(const QString& archive, const QString& work, ZipWriterSettings settings)
{
    // The archive file is written inside the work folder under its final name, so moveOut can
    // rename it unchanged.
    settings.archivePath = work + u'/' + fileNameOf(archive);
    m_byPath.clear();
    m_byPath.reserve(m_files.size());
    settings.sources.reserve(m_files.size());
    // Downloaded entries are read from the download folder by their paths inside the backup; those
    // that did not arrive are not there to be read.
    const QString root = m_sourceRoot.isEmpty() ? QString() : addTrailingSeparator(m_sourceRoot);
    // With a download root, only entries that arrived are sources, read at the root plus their
    // path in the backup; otherwise each entry's source path is used. The map key drops a trailing
    // '/' ("dir/" becomes "dir") but leaves a lone "/".
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        if (!root.isEmpty() && !m_files[i].stored)
            continue;
        QString path = root.isEmpty() ? m_files[i].sourcePath() : root + relativeFsPath(m_files[i]);
        settings.sources << path;
        if (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        m_byPath.insert(path, i);
    }

    ZipWriter writer;
    ZipWriterHooks hooks;
    // For a known entry, storedFolder becomes its folder inside the backup: "a|b|c.txt" gives
    // "a/b", the folder "a|b|" gives "a", and a top-level entry gives "". Unknown paths keep what
    // the writer chose.
    hooks.startEntry = [&](const QString& path, QString& storedFolder, bool&) {
        if (m_c.isCancelled())
            writer.cancel();
        if (const TSourceFile* entry = findEntry(path)) {
            QString relative = entry->relativePath();
            if (relative.endsWith(u'|'))
                relative.chop(1);
            const qsizetype bar = relative.lastIndexOf(u'|');
            storedFolder = bar < 0 ? QString() : relative.left(bar).replace(u'|', u'/');
        }
    };
    hooks.endEntry = [&](const QString& path) {
        TSourceFile* entry = findEntry(path);
        if (entry)
            entry->stored = true;
        // A downloaded copy is not needed once it is in the archive: the download folder never
        // holds the whole backup beside the archive.
        if (!root.isEmpty() && entry && entry->isFile) {
            QFile::remove(path);
            QDir().rmdir(folderOf(path));
        }
    };
    // A vanished source is reported as a file unless it is known to be a folder. A known file's
    // size leaves the total, so percent and space follow what is actually stored.
    hooks.sourceMissing = [&](const QString& path) {
        TSourceFile* entry = findEntry(path);
        const bool isFile = !entry || entry->isFile;
        m_c.warning(LogText::tr(isFile ? textFileSkipped : textFolderSkipped, {path}));
        if (entry) {
            entry->stored = false;
            entry->reason = Translate(textUnknownReason);
            if (entry->isFile)
                m_job.totalDataSize -= entry->size;
        }
    };
    // A CannotOpen skip logs the read failure and keeps its text, without the place, as the
    // reason; any other reason logs [247] and keeps the unknown-reason text.
    hooks.entrySkipped = [&](const QString& path, ZipSkipReason reason, const QString&) {
        TSourceFile* entry = findEntry(path);
        const bool isFile = !entry || entry->isFile;
        QString why;
        if (reason == ZipSkipReason::CannotOpen) {
            m_c.warning(
                LogText::tr(textCannotRead, {path}) + u" " +
                withoutPlace(isFile ? textFileSkipped : textFolderSkipped, QStringLiteral("\"%s\" ")));
            why = withoutPlace(textCannotRead).text(false);
        } else {
            m_c.warning(LogText::tr(QStringLiteral("[247]Объект \"%s\" пропущен."), {path}));
            why = Translate(textUnknownReason);
        }
        if (entry) {
            entry->stored = false;
            entry->reason = why;
            if (entry->isFile)
                m_job.totalDataSize -= entry->size;
        }
    };
    // A cancel stops the writer instead. Percent 0 marks the start of writing and sets the caption
    // and percent afresh; after that only changes are posted.
    hooks.progress = [&](int percent) {
        if (m_c.isCancelled()) {
            writer.cancel();
            return;
        }
        if (percent == 0) {
            m_c.setStatus(statusLine::Caption, typeCaption().text(false));
            m_c.setStatus(statusLine::Percent, QStringLiteral("0"));
            m_lastPercent = 0;
        } else if (percent != m_lastPercent) {
            m_lastPercent = percent;
            m_c.setStatus(statusLine::Percent, QString::number(percent));
        }
    };

    const QString folder = folderOf(archive);
    try {
        const ZipBuildResult result = writer.build(settings, hooks);
        m_byPath.clear();
        // On a cancel, seen by the writer or the channel, this returns false and leaves the work
        // folder to the caller.
        if (result.cancelled || m_c.isCancelled())
            return false;
        // Only bare file names are kept, in the writer's order; moveOut finds them in work and
        // places them beside the archive's name.
        QStringList names;
        for (const QString& file : result.files)
            names << fileNameOf(file);
        // Everything is flushed before beforeFirstName runs and before any rename. In the
        // temporary folder beforeFirstName is not run here, and when it fails the work folder is
        // left for removal.
        int error = filecopy::syncFileSystem(work);
        if (error == 0 && !m_inTemp && !takeFirstName()) {
            addTempFolder(work);
            return false;
        }
        if (error == 0)
            moveOut(work, names, folder, &error);
        if (error != 0) {
            // EEXIST from the rename that does not replace means something of that name appeared
            // meanwhile, so it is reported as an existing backup.
            if (error == EEXIST)
                m_c.error(LogText::tr(textExists, {archive}));
            else
                m_c.error(LogText::tr(textBuildFailed) + u" " + ziptext::systemError(error));
            addTempFolder(work);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        m_byPath.clear();
        if (m_c.isCancelled() || writer.cancelled()) {
            addTempFolder(work);
            return false;
        }
        const ZipError* zipError = dynamic_cast<const ZipError*>(&e);
        LogText why = LogText(exceptionText(e));
        // A full disk is told apart: if the archive's folder is still there the disk is full;
        // otherwise the storage has vanished.
        if (zipError && zipError->kind() == ZipFailure::DiskFull) {
            why = filecopy::isFolder(folder) ? LogText::tr(QStringLiteral("[55]Недостаточно места на диске."))
                                             : LogText::tr(textVanished, {folder});
        }
        m_c.error(LogText::tr(textBuildFailed) + u" " + why);
        // Whatever the writer left behind is not a backup: it goes with the temporary items.
        addTempFolder(work);
        return false;
    } catch (...) {
        m_byPath.clear();
        m_c.error(LogText::tr(textBuildFailed));
        addTempFolder(work);
        return false;
    }
}

// Moves the files of a complete backup out of its work folder, the ".zip" file (the last name)
// last, so that the archive appears whole or not at all, then drops the work folder.
bool TBackupTransfer::moveOut(const QString& work, const QStringList& names, const QString& folder,
                              int* error)
{
    // A failed rename stops the move, and *error keeps its code. Volumes already moved out are
    // listed as single temporary items, and the work folder with the rest is left to the caller.
    QStringList moved;
    for (const QString& name : names) {
        const QString target = folder + u'/' + name;
        *error = filecopy::renameNoReplace(work + u'/' + name, target);
        if (*error != 0) {
            // Volumes already moved belong to no archive without their ".zip" file.
            for (const QString& path : std::as_const(moved))
                m_tempItems << QStringLiteral("2|") + path;
            return false;
        }
        moved << target;
    }
    // Only after every name is out is the work folder removed and its parent folder synced.
    filecopy::removeTree(work);
    fileutil::syncPath(folder);
    return true;
}

// False when the archive just written cannot be read back: it is not kept as a backup.
bool TBackupTransfer::readArchiveInfo()
{
    // Sets the state that record() and archiveCopy use: the volume count and total size come from
    // the files on disk, and the data size and file count from the entries. Folder entries add
    // their size but are not counted as files.
    m_isArchive = true;
    const ArchiveVolumes volumes = countArchiveVolumes(m_archivePath);
    m_volumeCount = volumes.count;
    m_archiveSize = volumes.size;
    qint64 data = 0;
    int files = 0;
    try {
        ZipReader reader;
        reader.open(m_archivePath);
        for (const ZipEntry& entry : reader.entries()) {
            data += qint64(entry.size);
            if (!entry.isFolder)
                ++files;
        }
    } catch (const ZKError& e) {
        // The volumes of the unreadable archive, from volume 1, are listed as single temporary
        // items.
        m_c.error(LogText::tr(textBuildFailed) + u" " + LogText(e.text()));
        for (int k = 1; k <= m_volumeCount; ++k)
            m_tempItems << QStringLiteral("2|") + archiveVolumePath(m_archivePath, k);
        return false;
    }
    m_dataSize = data;
    m_filesCount = files;

    LogText line = LogText::tr(QStringLiteral("[94]Размер ZIP-архива")) + u": " + sizeText(m_archiveSize) +
                   u",  " + LogText::tr(QStringLiteral("[226]Файлов")) + u": " + LogText(formatCount(files));
    // The volume count is shown only for a split archive, and each volume then gets a line with
    // its size.
    if (m_volumeCount > 1)
        line = line + u", " + LogText::tr(QStringLiteral("[790]Томов ZIP")) + u": " + number(m_volumeCount);
    m_c.write(line);
    for (int k = 1; k <= m_volumeCount; ++k) {
        const QString path = archiveVolumePath(m_archivePath, k);
        m_c.write(LogText(QStringLiteral("    ") + fileNameOf(path) + QStringLiteral(", ")) +
                  LogText::tr(QStringLiteral("[536]размер файла")) + u": " +
                  sizeText(QFileInfo(path).size()));
    }
    return true;
}

// An archive already at `archive` counts as being in the temporary folder: it is read back and
// copied to every storage from index 0.
TransferOutcome TBackupTransfer::placeArchive(const QString& archive)
{
    m_archivePath = archive;
    m_inTemp = true;
    if (!readArchiveInfo())
        return TransferOutcome::Failed;
    return archiveCopy();
}

TransferOutcome TBackupTransfer::archiveCopy()
{
    const int count = int(m_job.storages.size());
    TransferOutcome outcome = TransferOutcome::Done;
    // When storage 1 holds the archive built in place, copying starts at index 1; from the
    // temporary folder it starts at 0. A storage that fails without `stop` is skipped, and the
    // next one is tried.
    for (int i = m_inTemp ? 0 : 1; i < count; ++i) {
        if (m_c.isCancelled()) {
            outcome = TransferOutcome::Cancelled;
            break;
        }
        bool stop = false;
        if (!copyArchiveTo(i, stop) && stop) {
            outcome = m_c.isCancelled() ? TransferOutcome::Cancelled : TransferOutcome::Failed;
            break;
        }
    }
    // The temporary volumes that still exist are listed for removal after the copies, unless
    // shuttingDown reports true.
    if (m_inTemp && !(m_c.shuttingDown && m_c.shuttingDown())) {
        for (int k = 1; k <= m_volumeCount; ++k) {
            const QString path = archiveVolumePath(m_archivePath, k);
            if (filecopy::exists(path))
                m_tempItems << QStringLiteral("2|") + path;
        }
    }
    // A cancel that comes after the last storage still makes the outcome Cancelled.
    if (outcome == TransferOutcome::Done && m_c.isCancelled())
        outcome = TransferOutcome::Cancelled;
    return outcome;
}

// One storage of the archive copy. False when the storage was not reached; `stop` ends the
// procedure (a cancel, or a Backups row that could not be written).
bool TBackupTransfer::copyArchiveTo(int index, bool& stop)
{
    const int count = int(m_job.storages.size());
    const TStoragePath& storage = m_job.storages[index];
    const bool ftp = storage.TypePath == FtpStorage;
    const QString shown = ftp ? GetFTPpath(storage.accessParam, storage.fullpath, true) : storage.fullpath;
    m_c.timeLine();
    m_c.write(labelText(index + 1, count) + LogText::tr(textCopyToFolder, {shown}));
    // The status caption is the copy phrase without its place, with the storage number when there
    // are two or more storages, and tagged for FTP.
    QString caption = withoutPlace(textCopyToFolder).text(false);
    if (count >= 2)
        caption += u' ' + QString::number(index + 1);
    if (ftp)
        caption += QStringLiteral(" (FTP)");
    m_c.setStatus(statusLine::Caption, caption);
    if (ftp)
        return copyArchiveToFtp(index, stop);
    if (storageAbsent(index))
        return false;

    if (!WNetConnectIfNeeded(m_c, storage, m_connectedPaths))
        return false;
    // Room for the whole archive is checked before anything is written.
    if (!CheckDiskSpaceForData(m_c, storage.fullpath, SpacePurpose::CopyArchive, m_archiveSize))
        return false;
    const QString target = tb::archivePath(storage.fullpath, m_job.backupName);
    const QString folder = folderOf(target);
    if (!createFolders(m_c, folder, FolderMode::Reject))
        return false;
    QString work;
    if (!openWork(target, FolderMode::Reject, work)) {
        // Only a cancel stops the whole copy; a refused work folder just skips this storage.
        stop = m_c.isCancelled();
        return false;
    }

    QElapsedTimer timer;
    timer.start();
    m_lastPercent = -1;
    qint64 copied = 0;
    QStringList names;
    // The ".zip" file is volume 1 but moves into place last.
    for (int k = 2; k <= m_volumeCount; ++k)
        names << fileNameOf(archiveVolumePath(m_archivePath, k));
    names << fileNameOf(m_archivePath);
    // Example: with 3 volumes the names are volume 2, volume 3, then the ".zip" file, copied and
    // moved in that order.
    const QString sourceFolder = folderOf(m_archivePath);
    for (const QString& name : std::as_const(names)) {
        // Each volume's progress is added to the bytes of the volumes before it and measured
        // against the whole archive size; returning false cancels the copy.
        const qint64 before = copied;
        const filecopy::CopyResult r =
            filecopy::copyObject(sourceFolder + u'/' + name, work + u'/' + name, [&](qint64 bytes) {
                postPercent(before + bytes, m_archiveSize);
                return !m_c.isCancelled();
            });
        if (r.outcome == filecopy::CopyResult::Cancelled) {
            addTempFolder(work);
            stop = true;
            return false;
        }
        if (r.outcome == filecopy::CopyResult::Failed) {
            // If the storage root is still a folder, the copy error names the volume; otherwise
            // the storage has vanished. Either way this storage is rejected and the next one is
            // tried.
            if (filecopy::isFolder(storage.fullpath))
                m_c.error(LogText::tr(textCopyError, {sourceFolder + u'/' + name}) + u"  " +
                          ziptext::systemError(r.error));
            else
                m_c.error(LogText::tr(textVanished, {storage.fullpath}));
            m_c.error(LogText::tr(textRejected));
            addTempFolder(work);
            return false;
        }
        copied += r.bytes;
    }
    if (copied != m_archiveSize) {
        // A volume changed while it was copied: this storage would hold something other than
        // the archive that was built.
        const qint64 expected = m_archiveSize;
        m_c.error(LogText([copied, expected, target](bool english) -> QString {
            return formatText(
                Translate(QStringLiteral("[1653]Скопировано %s вместо %s: резервная копия \"%s\" "
                                         "в этом месте хранения не сохранена."),
                          language(english)),
                {FormatSize(SizeUnit::Bytes, english, 0, copied),
                 FormatSize(SizeUnit::Bytes, english, 0, expected), target});
        }));
        addTempFolder(work);
        return false;
    }
    // Flushed, then moved out with the ".zip" file last, as after the build.
    int error = filecopy::syncFileSystem(work);
    if (error == 0)
        moveOut(work, names, folder, &error);
    if (error != 0) {
        m_c.error(LogText::tr(textFailed) + u" " + ziptext::systemError(error));
        addTempFolder(work);
        return false;
    }
    m_c.write(LogText::tr(textSucceeded) + u" " + elapsedText(timer));
    // A negative threshold turns the low-space warning off.
    if (m_job.diskSpaceWarningMB >= 0)
        lowSpaceWarning(m_c, storage.fullpath, m_job.diskSpaceWarningMB);
    // Only a false from the storageReached callback stops the whole copy; every other failure
    // above only skips this storage.
    if (!record(index, target)) {
        stop = true;
        return false;
    }
    return true;
}

// --- The plain copy ---

TransferOutcome TBackupTransfer::plainCopy(const QString& sourceFolder, bool includeFirst)
{
    // Storage 1 must be reached or the run fails, while a later storage may fail alone; `stop`, a
    // failed record, fails the run at any storage.
    const int count = int(m_job.storages.size());
    for (int i = includeFirst ? 0 : 1; i < count; ++i) {
        if (m_c.isCancelled())
            return TransferOutcome::Cancelled;
        bool stop = false;
        const bool reached = copyToStorage(i, sourceFolder, stop);
        if (m_c.isCancelled())
            return TransferOutcome::Cancelled;
        if (stop || (!reached && i == 0))
            return TransferOutcome::Failed;
    }
    return TransferOutcome::Done;
}

// One storage of the plain copy. False when the storage was not reached; `stop` fails the run
// (a Backups row that could not be written).
bool TBackupTransfer::copyToStorage(int index, const QString& sourceFolder, bool& stop)
{
    const int count = int(m_job.storages.size());
    const bool first = index == 0;
    const TStoragePath& storage = m_job.storages[index];
    const bool ftp = storage.TypePath == FtpStorage;
    // FTP and folder storages build the backup folder path differently. FTP goes to copyToFtp once
    // the line and caption are out.
    const QString backup = ftp ? ftpBackupFolderPath(storage.fullpath, m_job.backupName)
                               : backupFolderPath(storage.fullpath, m_job.backupName);
    const QString shown = ftp ? GetFTPpath(storage.accessParam, backup, true) : backup;
    m_c.timeLine();
    m_c.write(labelText(index + 1, count) + LogText::tr(textCreating, {shown}));
    QString caption = typeCaption().text(false);
    if (count >= 2)
        caption += QStringLiteral(" (") + Translate(QStringLiteral("[259]место")) + u' ' +
                   QString::number(index + 1) + u')';
    m_c.setStatus(statusLine::Caption, caption);
    if (ftp)
        return copyToFtp(index, sourceFolder, stop);
    if (storageAbsent(index))
        return false;

    // The space needed is the job's total data size, which storage 1 has already reduced by the
    // files it skipped.
    if (!WNetConnectIfNeeded(m_c, storage, m_connectedPaths) ||
        !CheckDiskSpaceForData(m_c, storage.fullpath, SpacePurpose::PlainCopy, m_job.totalDataSize))
        return false;
    QString work;
    // Only storage 1 with beforeFirstName may find an earlier backup at this path; it is left for
    // beforeFirstName to move before the rename.
    if (!openWork(backup, FolderMode::Reject, work, first && bool(m_job.beforeFirstName)))
        return false;

    m_lastPercent = -1;
    qint64 bytesDone = 0;
    int filesDone = 0;
    int fileEntries = 0;
    bool folderEntries = false;
    QElapsedTimer timer;
    timer.start();
    // A non-empty sourceFolder is a download folder: only entries that reached it are copied, read
    // from the root plus their path in the backup.
    const QString root = sourceFolder.isEmpty() ? QString() : addTrailingSeparator(sourceFolder);
    const QString workRoot = work + u'/';
    const QString backupRoot = backup + u'/';
    // lastFolder starts at work, so top-level files need no makeFolders call, and it changes each
    // time a folder is made.
    QString lastFolder = work;
    filecopy::FolderHandles folders;
    bool stopped = false;
    // A later storage holds the backup only with every entry that reached storage 1: one that
    // missed any of them is given up at once.
    int missed = 0;
    // On storage 1 nothing is counted as missed; its failures only change stored and reason.
    const auto missedHere = [&](const TSourceFile& e) {
        if (!first && e.stored)
            ++missed;
        return missed > 0;
    };

    for (TSourceFile& entry : m_files) {
        if (m_c.isCancelled()) {
            addTempFolder(work);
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
        const QString target = workRoot + relative;

        if (entry.isFile) {
            const QString shownTarget = backupRoot + relative;
            // The length is checked against the final backup path, not the longer work path. On
            // storage 1 a path that is too long marks the file not stored, with the reason, and
            // takes it off the total.
            if (const QString tooLong = pathLengthReason(shownTarget); !tooLong.isEmpty()) {
                m_c.warning(pathLengthLine(shownTarget));
                if (first) {
                    entry.stored = false;
                    entry.reason = tooLong;
                    m_job.totalDataSize -= entry.size;
                }
                if (missedHere(entry))
                    break;
                continue;
            }
        }
        // The folder to make is a file's parent or, for a folder entry, the entry itself without
        // its trailing '/'. Example: "work/a/b.txt" gives "work/a", and "work/a/" gives "work/a".
        QString folder = target;
        if (entry.isFile)
            folder.truncate(folder.lastIndexOf(u'/'));
        else
            folder.chop(1);
        // Consecutive entries in one folder call makeFolders only once.
        if (folder != lastFolder) {
            if (const int error = filecopy::makeFolders(folder, work)) {
                // The line names the folder under the final backup path: the work prefix is
                // replaced by the backup's.
                const QString shownFolder = backupRoot + folder.mid(workRoot.size());
                if (first)
                    entry.stored = false;
                LogText line = LogText::tr(textFolderError, {shownFolder});
                if (entry.isFile)
                    line = line + u" " +
                           LogText::tr(QStringLiteral("[724]Файл \"%s\" не был скопирован."), {source});
                m_c.warning(line + u" " + ziptext::systemError(error));
                // A failed folder while the storage root is gone means the storage has vanished:
                // the loop stops and the storage is given up.
                if (!filecopy::isFolder(storage.fullpath)) {
                    m_c.error(LogText::tr(textVanished, {storage.fullpath}));
                    stopped = true;
                    break;
                }
                if (first) {
                    entry.reason = formatText(Translate(textFolderError), {shownFolder});
                    if (entry.isFile)
                        m_job.totalDataSize -= entry.size;
                }
                if (missedHere(entry))
                    break;
                continue;
            }
            lastFolder = folder;
        }

        // A folder entry only takes its source's attributes, and on storage 1 it is marked stored.
        if (!entry.isFile) {
            filecopy::copyFolderAttributes(source, folder);
            if (first)
                entry.stored = true;
            continue;
        }
        // The total is read before the copy, so files skipped earlier have already lowered the
        // base of the percent.
        const qint64 total = m_job.totalDataSize;
        const filecopy::CopyResult r = filecopy::copyObject(
            source, target,
            [&](qint64 bytes) {
                postPercent(bytesDone + bytes, total);
                return !m_c.isCancelled();
            },
            &folders);
        if (r.outcome == filecopy::CopyResult::Copied) {
            if (first)
                entry.stored = true;
            ++filesDone;
            bytesDone += r.bytes;
            postPercent(bytesDone, total);
            continue;
        }
        // Any other outcome leaves the entry not stored on storage 1; a cancel leaves the work
        // folder for removal and gives up at once.
        if (first)
            entry.stored = false;
        if (r.outcome == filecopy::CopyResult::Cancelled) {
            addTempFolder(work);
            return false;
        }
        if (!filecopy::isFolder(storage.fullpath)) {
            m_c.error(LogText::tr(textVanished, {storage.fullpath}));
            stopped = true;
            break;
        }
        const QString message = ziptext::systemError(r.error);
        m_c.warning(LogText::tr(textCopyError, {source}) + u"  " + message);
        if (first) {
            entry.reason = message;
            m_job.totalDataSize -= entry.size;
        }
        if (missedHere(entry))
            break;
    }

    // A later storage that missed a stored entry is rejected with its own line, unless a vanished
    // storage has already stopped the loop.
    if (missed > 0 && !stopped) {
        m_c.error(LogText::tr(textNotAllHere, {backup}));
        addTempFolder(work);
        return false;
    }

    // Example: with 0 files copied and no folder entries, or after a vanished storage, the failure
    // line gives the counts, such as 0 of 5, and the storage is given up.
    if (stopped || (filesDone == 0 && !folderEntries)) {
        logNotCopied(filesDone, fileEntries);
        addTempFolder(work);
        return false;
    }
    // The folder handles used by the copies are closed before the flush and the rename.
    folders.close();
    if (!nameWork(work, backup, first))
        return false;
    return plainCopyReached(index, backup, filesDone, fileEntries, bytesDone, timer, stop);
}

// A plain copy complete in storage `index` at `backupPath`: its summary, the totals (from storage
// 1), the low-space warning of a folder storage, and the storage recorded (`stop` when that failed).
bool TBackupTransfer::plainCopyReached(int index, const QString& backupPath, int filesDone, int fileEntries,
                                       qint64 bytesDone, const QElapsedTimer& timer, bool& stop)
{
    logCopied(filesDone, fileEntries, bytesDone, timer);
    m_c.setStatus(statusLine::Caption, Translate(QStringLiteral("[381]Копирование завершено.")));
    // The first storage decides what the backup holds; a later storage that got less does not
    // make the record claim less than storage 1 has.
    if (index == 0) {
        m_dataSize = bytesDone;
        m_filesCount = filesDone;
    }
    m_isArchive = false;
    // Low space is checked only for folder storages, and only when the warning is on.
    if (m_job.diskSpaceWarningMB >= 0 && !storageIsFtp(index))
        lowSpaceWarning(m_c, m_job.storages[index].fullpath, m_job.diskSpaceWarningMB);
    if (!record(index, backupPath)) {
        stop = true;
        return false;
    }
    return true;
}

// Flushed to the disk before it takes the backup's name: after a power loss the name never stands
// for data that is not there. False (with its line, the work on the temporary items) when the
// backup cannot take its name.
bool TBackupTransfer::nameWork(const QString& work, const QString& backup, bool first)
{
    // beforeFirstName runs only for storage 1, after the flush; when it fails the work folder is
    // left for removal.
    int error = filecopy::syncFileSystem(work);
    if (error == 0 && first && !takeFirstName()) {
        addTempFolder(work);
        return false;
    }
    if (error == 0) {
        // The marker is work's, not the backup's: it goes just before the name is taken.
        unmarkWorkFolder(work);
        error = filecopy::renameNoReplace(work, backup);
        // A failed rename puts the marker back, so a later run of this task still sees the folder
        // as its own work.
        if (error != 0)
            markWorkFolder(work, m_job.taskId);
    }
    if (error != 0) {
        if (error == EEXIST)
            m_c.error(LogText::tr(textExists, {backup}));
        else
            m_c.error(LogText::tr(textFailed) + u" " + ziptext::systemError(error));
        addTempFolder(work);
        return false;
    }
    // After the rename, the parent folder is synced as well.
    fileutil::syncPath(folderOf(backup));
    return true;
}

void TBackupTransfer::logCopied(int filesDone, int fileEntries, qint64 bytesDone, const QElapsedTimer& timer)
{
    // When filesDone reaches the number of file entries, the line says all files were copied.
    // Otherwise it gives the bytes and files actually copied, with the exact byte count when there
    // are any.
    if (filesDone >= fileEntries) {
        m_c.write(LogText::tr(textSucceeded) + u" " +
                  LogText::tr(QStringLiteral("[144]Все файлы скопированы.")) + u" " + elapsedText(timer));
        return;
    }
    LogText line = LogText::tr(textSucceeded) + u" " + LogText::tr(QStringLiteral("[723]Скопировано:")) + u" " +
                   sizeText(bytesDone);
    if (bytesDone > 0)
        line = line + u" (" + sizeText(bytesDone, SizeUnit::Bytes, 0) + u")";
    m_c.write(line + u",  " + LogText::tr(QStringLiteral("[226]Файлов")) + u": " + number(filesDone));
}

void TBackupTransfer::logNotCopied(int filesDone, int fileEntries)
{
    // Example: 3 files copied out of 10 give the failure line ending in "(3 [158] 10)".
    m_c.error(LogText::tr(textFailed) + u" " + LogText::tr(QStringLiteral("[143]Скопировано файлов:")) + u" (" +
              number(filesDone) + u" " + LogText::tr(QStringLiteral("[158]из")) + u" " + number(fileEntries) +
              u")");
}

} // namespace tb
