/*
 * Verifies a recorded backup. run opens the storage access, then checks an archive by decoding
 * every entry into a private temporary folder, or a plain copy by comparing each record's type,
 * size, time and, on request, bytes. Every problem goes through problem(), which counts it and
 * logs an error line, and m_result gathers the counts that run turns into the outcome and summary.
 * Progress uses the JobControl totals, reset between the download phase and the check phase.
 * verifyRecordedBackup loads a backup from the database and runs one job on it.
 */
#include "storage/restore/Verify.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "storage/Paths.h"
#include "storage/SizeText.h"
#include "storage/restore/RestoreTexts.h"
#include "storage/zip/ZipReader.h"
#include "storage/zip/ZipText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb {

namespace {

// Modification times are recorded as day numbers; a copy keeps the source's time, and file systems
// that keep only even seconds round it.
constexpr double kTimeTolerance = 2.0;

// The path in the local file-name encoding, for the POSIX calls lstat and unlink.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool sameTime(const struct stat& st, TDateTime recorded)
{
    // Seconds and nanoseconds become whole milliseconds since the epoch, and the day-number
    // difference times 86400 gives seconds. Example: 1.5 s apart is within 2 and counts as the
    // same time; 3 s apart does not.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return std::abs(dayNumberFromEpochMs(ms) - recorded) * 86400.0 <= kTimeTolerance;
}

// Whether two files hold the same bytes; false also when one cannot be read.
bool sameBytes(const QString& a, const QString& b, const std::function<bool()>& cancelled)
{
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    // Both files are read in 1 MiB chunks in step. The sizes were already equal, so reads of
    // different lengths or a read error count as a difference, and both reaching 0 together means
    // equal.
    constexpr qint64 chunk = 1 << 20;
    QByteArray ba(chunk, Qt::Uninitialized);
    QByteArray bb(chunk, Qt::Uninitialized);
    for (;;) {
        if (cancelled())
            return true; // not a difference: the comparison was stopped
        const qint64 na = fa.read(ba.data(), chunk);
        const qint64 nb = fb.read(bb.data(), chunk);
        if (na != nb || na < 0)
            return false;
        if (na == 0)
            return true;
        if (std::memcmp(ba.constData(), bb.constData(), size_t(na)) != 0)
            return false;
    }
}

// The most bytes that `window` consecutive entries of `sizes` hold together.
qint64 largestRun(const QVector<qint64>& sizes, int window)
{
    // Sliding-window sum: each entry is added, and the one `window` places back is taken off.
    // Example: sizes 5,1,7,2 with window 2 give sums 5,6,8,9, so 9. An empty list gives 0.
    qint64 sum = 0;
    qint64 most = 0;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        sum += sizes[i];
        if (i >= window)
            sum -= sizes[i - window];
        most = qMax(most, sum);
    }
    return most;
}

} // namespace

// The channel and the percent callback go to JobControl; m_channel, cancelled() and the progress
// totals used below come from it.
VerifyJob::VerifyJob(VerifyRequest request, TransferChannel channel)
    : JobControl(std::move(channel), request.progress), m_request(std::move(request))
{
}

VerifyJob::~VerifyJob() = default;

void VerifyJob::problem(const LogText& text)
{
    // Each check reports through here, so the count always matches the error lines. run turns a
    // non-zero count into Damaged unless the job was cancelled.
    ++m_result.problems;
    m_channel.error(text);
}

VerifyResult VerifyJob::run()
{
    const BackupInfo& info = m_request.backup->info;
    m_channel.write(
        LogText::tr(QStringLiteral("[1952]Проверка резервной копии \"%s\""), {info.storage.fullpath}) +
        u" ...");
    std::unique_ptr<StorageAccess> access = openStorageAccess(info.storage, m_request.ftpStorage);
    // A storage that cannot be opened counts as one problem with no line of its own here, since
    // the access has logged the reason.
    if (!access->open(m_channel))
        ++m_result.problems;
    else if (info.isArchive)
        verifyArchive(*access);
    else
        verifyPlainCopy(*access);

    // Cancellation is tested first, so a cancelled run is never Damaged even with problems
    // counted. With no problems the outcome keeps its default, Sound.
    const qint64 checked = m_result.checked;
    const qint64 problems = m_result.problems;
    if (cancelled()) {
        m_result.outcome = VerifyResult::Outcome::Cancelled;
        m_result.summary = LogText::tr(QStringLiteral("[284]Действие было отменено."));
        m_channel.write(LogText(QStringLiteral("Command: ")) + m_result.summary);
    } else if (problems == 0) {
        m_result.summary =
            LogText::tr(QStringLiteral("[1953]Проверка резервной копии завершена: ошибок не найдено. "
                                       "Проверено файлов: %s."),
                        {formatCount(checked)});
        m_channel.write(m_result.summary);
    } else {
        m_result.outcome = VerifyResult::Outcome::Damaged;
        m_result.summary = LogText::tr(QStringLiteral("[1954]Проверка резервной копии выявила ошибки: %s. "
                                                      "Проверено файлов: %s."),
                                       {formatCount(problems), formatCount(checked)});
        m_channel.error(m_result.summary);
    }
    return m_result;
}

void VerifyJob::verifyArchive(StorageAccess& access)
{
    const BackupContent& backup = *m_request.backup;
    const BackupInfo& info = backup.info;
    // The temporary folder may not exist yet, and QTemporaryDir needs its parent. The private
    // folder and everything in it are removed when `work` goes out of scope.
    QDir().mkpath(m_request.tempFolder);
    QTemporaryDir work(m_request.tempFolder + QStringLiteral("/verify-XXXXXX"));
    if (!work.isValid()) {
        problem(LogText::tr(QStringLiteral("[759]Ошибка создания папки \"%s\"."), {m_request.tempFolder}) +
                u" " + LogText(work.errorString()));
        return;
    }
    // Downloading the volumes is progress of its own, by the archive's bytes.
    setTotal(info.archiveSize);
    // The access reports the bytes fetched so far in total, so done is reset before each report
    // instead of being added to.
    access.progress = [this](qint64 bytes) {
        setDone(0);
        addDone(bytes);
    };
    const QString archive =
        access.fetchArchive(m_channel, info.storage.fullpath, info.volumeCount, work.path());
    // The callback and the totals are cleared before the check phase, which counts the decoded
    // entries' bytes from zero.
    access.progress = {};
    setTotal(0);
    setDone(0);
    // An empty path means a volume was missing or could not be fetched, and that is already
    // logged. It counts as a problem unless a cancel stopped the fetch.
    if (archive.isEmpty()) {
        if (!cancelled())
            ++m_result.problems;
        return;
    }
    // Sums the local volume files, volume 1 being the ".zip" file itself. A recorded size of 0
    // skips this comparison.
    if (info.archiveSize > 0) {
        qint64 size = 0;
        for (int k = 1; k <= qMax(1, info.volumeCount); ++k)
            size += QFileInfo(archiveVolumePath(archive, k)).size();
        if (size != info.archiveSize)
            problem(
                LogText::tr(QStringLiteral("[1963]Размер архива \"%s\" (%s) не совпадает с записанным (%s)."),
                            {archive, formatCount(size), formatCount(info.archiveSize)}));
    }
    // Without a readable recorded password every encrypted entry reports that it needs one.
    const QString password = recordedArchivePassword(info);
    // Any ZipError from opening, listing or extracting ends the archive check with one problem
    // line; problems found before it stay counted.
    try {
        ZipReader reader;
        reader.open(archive, password);
        ZipReaderLimits limits;
        limits.checkFreeSpace = false; // each file goes as soon as it was checked
        reader.setLimits(limits);
        const ReaderScope scope(*this, reader);

        // Every file of the list must be in the archive with its recorded size.
        QHash<QString, int> byName;
        byName.reserve(reader.entries().size());
        QVector<qint64> sizes;
        sizes.reserve(reader.entries().size());
        // Names map to entry indexes for the record lookup below; a repeated name keeps the last
        // index. Folder entries add neither to the total bytes nor to the space check.
        for (const ZipEntry& e : reader.entries()) {
            byName.insert(e.name, e.index);
            if (!e.isFolder) {
                addTotal(qint64(e.size));
                sizes << qint64(e.size);
            }
        }
        // Decoded entries stay in the temporary folder until they are checked, several at once:
        // verification never starts when they could fill its disk.
        if (const auto shortage = restoretext::spaceShortage(m_channel, restoretext::tempFolderFull,
                                                             m_request.tempFolder,
                                                             largestRun(sizes, ZipReader::entriesInFlight))) {
            problem(*shortage);
            return;
        }
        // Records use '|' as their separator and entry names use '/'. A record with no entry is
        // logged, and the other records are still checked.
        for (const TSourceFile& record : backup.records) {
            const QString name = record.relativePath().replace(u'|', u'/');
            const auto found = byName.constFind(name);
            if (found == byName.cend()) {
                problem(LogText::tr(QStringLiteral("[154]Файл \"%s\" не найден."), {name}));
                continue;
            }
            const ZipEntry& e = reader.entries()[*found];
            // Sizes are compared only for file records whose entry is not a link.
            if (record.isFile && !e.isSymlink && qint64(e.size) != record.size)
                problem(LogText::tr(
                    QStringLiteral("[1955]Размер файла \"%s\" (%s) не совпадает с записанным (%s)."),
                    {name, formatCount(qint64(e.size)), formatCount(record.size)}));
        }

        // Entries decode under work/entries. endEntry deletes each decoded file once the reader is
        // done with it, which is why the space check above counts only the entries in flight.
        ZipExtractOptions options;
        options.destination = work.path() + QStringLiteral("/entries");
        ZipExtractHooks hooks;
        // The decoded file is removed without following links, counted as checked and its size
        // added to progress; a cancel stops the reader from here.
        hooks.endEntry = [&](const ZipEntry& entry, const QString& path) {
            if (entry.isFolder)
                return;
            ::unlink(native(path).constData());
            ++m_result.checked;
            addDone(qint64(entry.size));
            if (cancelled())
                reader.cancel();
        };
        // A skipped entry counts as damaged: the reason text and any detail make one problem line
        // per entry.
        hooks.entrySkipped = [&](const ZipEntry& entry, ZipSkipReason reason, const QString& detail) {
            problem(LogText::tr(
                QStringLiteral("[1958]Запись архива \"%s\" повреждена: %s"),
                {entry.name, zipSkipReasonText(reason) +
                                 (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)}));
        };
        // The percent is not used; this hook only lets a cancel stop the reader in the middle of a
        // long entry.
        hooks.progress = [&](int) {
            if (cancelled())
                reader.cancel();
        };
        reader.extract(options, hooks);
    } catch (const ZipError& e) {
        problem(LogText::tr(QStringLiteral("[391]Операция завершилась неудачей.")) + u" " +
                LogText(e.text()));
    }
}

void VerifyJob::verifyPlainCopy(StorageAccess& access)
{
    const BackupContent& backup = *m_request.backup;
    const QString location = backup.info.storage.fullpath;
    // Without the backup there is nothing to compare: one problem, and no record is checked.
    if (!access.backupExists(location)) {
        problem(LogText::tr(
            QStringLiteral("[290]Резервная копия \"%s\" недоступна. Убедитесь в ее наличии на диске."),
            {location}));
        return;
    }
    for (const TSourceFile& record : backup.records)
        if (record.isFile)
            addTotal(record.size);
    std::unique_ptr<QTemporaryDir> work;
    // Only an FTP storage gets a work folder; a folder storage hands out in-place paths and needs
    // none.
    if (backup.info.inFtpStorage()) {
        // Each file is downloaded, checked and removed in turn: the largest one must fit.
        qint64 largest = 0;
        for (const TSourceFile& record : backup.records)
            if (record.isFile)
                largest = qMax(largest, record.size);
        QDir().mkpath(m_request.tempFolder);
        if (const auto shortage = restoretext::spaceShortage(m_channel, restoretext::tempFolderFull,
                                                             m_request.tempFolder, largest)) {
            problem(*shortage);
            return;
        }
        work = std::make_unique<QTemporaryDir>(m_request.tempFolder + QStringLiteral("/verify-XXXXXX"));
    }
    // Lets sameBytes stop between chunks when the job is cancelled.
    const auto stop = [this] { return cancelled(); };
    for (const TSourceFile& record : backup.records) {
        if (cancelled())
            return;
        // Folder records end in a separator, and chopping it gives the folder's own path. Example:
        // "a|b|" becomes "a/b/", then "a/b".
        QString relative = record.relativePath().replace(u'|', u'/');
        if (!record.isFile)
            relative.chop(1);
        QString local;
        // Download progress is drawn on top of what was done before this record, and done goes
        // back to that value afterwards, so a file's bytes are counted once, when it is finished.
        const qint64 before = done();
        access.progress = [&](qint64 bytes) {
            setDone(before);
            addDone(bytes);
        };
        const StorageAccess::Fetch fetched =
            access.fetchFile(m_channel, location, relative, work ? work->path() : QString(), local);
        access.progress = {};
        setDone(before);
        if (cancelled())
            return;
        // Abandoned means the storage cannot be read any more: one problem, and the remaining
        // records go unchecked. Failed and Missing affect only this record.
        if (fetched == StorageAccess::Fetch::Abandoned) {
            ++m_result.problems;
            return;
        }
        if (fetched == StorageAccess::Fetch::Failed) {
            problem(access.failure());
            continue;
        }
        if (fetched == StorageAccess::Fetch::Missing) {
            problem(LogText::tr(QStringLiteral("[154]Файл \"%s\" не найден."), {local}));
            continue;
        }
        // lstat does not follow links, so a link in the backup is seen as a link.
        struct stat st {};
        if (::lstat(native(local).constData(), &st) != 0) {
            problem(LogText::tr(QStringLiteral("[154]Файл \"%s\" не найден."), {local}));
            continue;
        }
        // A folder record passes only if a directory is there, and it does not add to the checked
        // count.
        if (!record.isFile) {
            if (!S_ISDIR(st.st_mode))
                problem(LogText::tr(QStringLiteral("[154]Файл \"%s\" не найден."), {local}));
            continue;
        }
        ++m_result.checked;
        if (S_ISLNK(st.st_mode)) {
            addDone(record.size);
            continue; // a link is kept as a link: it has no data of its own to compare
        }
        // A file that is not regular or has the wrong size is one problem. Otherwise the time is
        // checked, and the bytes only when both size and time matched.
        if (!S_ISREG(st.st_mode) || qint64(st.st_size) != record.size) {
            problem(
                LogText::tr(QStringLiteral("[1955]Размер файла \"%s\" (%s) не совпадает с записанным (%s)."),
                            {local, formatCount(qint64(st.st_size)), formatCount(record.size)}));
        } else if (access.keepsTimes() && !sameTime(st, record.modified)) {
            problem(LogText::tr(
                QStringLiteral("[1956]Время изменения файла \"%s\" не совпадает с записанным."), {local}));
        } else if (m_request.compareWithSources) {
            // The source is compared only while it is still a regular file with the recorded size
            // and time, so a source changed since the backup is not reported as damage. compared
            // counts these files.
            const QString source = record.sourcePath();
            struct stat sst {};
            if (!source.isEmpty() && ::lstat(native(source).constData(), &sst) == 0 && S_ISREG(sst.st_mode) &&
                qint64(sst.st_size) == record.size && sameTime(sst, record.modified)) {
                ++m_result.compared;
                if (!sameBytes(local, source, stop))
                    problem(LogText::tr(
                        QStringLiteral("[1957]Содержимое файла \"%s\" отличается от исходного файла "
                                       "\"%s\"."),
                        {local, source}));
            }
        }
        // Fetched copies are removed once checked; in-place files are not under the work folder
        // and stay.
        if (work && local.startsWith(work->path()))
            QFile::remove(local);
        addDone(record.size);
    }
}

// A load error is traced and logged and returns false. A loaded backup is verified with the
// default request: no comparison with sources and no FTP opener of its own. Only Damaged gives
// false, so a cancelled verification returns true.
bool verifyRecordedBackup(Database& db, int backupId, const TransferChannel& channel,
                          const QString& tempFolder)
{
    std::shared_ptr<BackupContent> backup;
    try {
        backup = loadBackup(db, backupId, QString());
    } catch (const ZKError& e) {
        Trace(QStringLiteral("verifyRecordedBackup: ") + e.text());
        channel.error(LogText::tr(QStringLiteral("[391]Операция завершилась неудачей.")) + u" " +
                      LogText(e.text()));
        return false;
    }
    VerifyRequest request;
    request.backup = backup;
    request.tempFolder = tempFolder;
    VerifyJob job(request, channel);
    return job.run().outcome != VerifyResult::Outcome::Damaged;
}

} // namespace tb
