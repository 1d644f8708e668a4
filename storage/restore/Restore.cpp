/*
 * Plans and runs the restore of chosen records of a BackupContent. planRestore turns each record
 * into a destination path and a target root, and flags paths that would leave it;
 * newerFilesInTheWay compares files already at the destinations with the recorded times.
 * RestoreJob::run counts the plan and logs its head, drops kept newer files, then checks passwords
 * and free space. It then groups the items by the backup that holds them, opens a StorageAccess
 * per group, and either extracts from the archive or copies file by file through TargetFolders.
 * finish writes the tail and removes the private work folder that workFolder makes on first need.
 */
#include "storage/restore/Restore.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/DayNumber.h"
#include "codec/SourceData.h"
#include "platform/HeldFolders.h"
#include "storage/Paths.h"
#include "storage/RemoveTree.h"
#include "storage/SizeText.h"
#include "storage/restore/RestoreTexts.h"
#include "storage/transfer/FileCopy.h"
#include "storage/zip/ZipReader.h"
#include "storage/zip/ZipText.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace tb {

namespace {

// The path in the encoding the file system calls need, for lstat and mkdir.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The components of a relative path "a|b|c" ("a|b|" for a folder); empty when a component would
// not stay where it is written: empty, ".", "..", or holding a "/" or a zero.
QStringList safeParts(const QString& relative, bool isFile)
{
    // A folder's path must end with "|", which is cut before splitting: as a folder, "a|b|" gives
    // a and b, but "a|b" gives nothing.
    QStringView text(relative);
    if (!isFile) {
        if (!text.endsWith(u'|'))
            return {};
        text.chop(1);
    }
    const QStringList parts = text.toString().split(u'|');
    for (const QString& part : parts) {
        // An empty part also rejects the path, so "a||b" and a leading "|" fail.
        if (part.isEmpty() || part == u"." || part == u".." || part.contains(u'/') || part.contains(QChar(0)))
            return {};
    }
    return parts;
}

QString joinRoot(const QString& root, const QStringList& parts)
{
    // Under "/" the root adds nothing, so ("/", [a, b]) gives "/a/b", not "//a/b".
    return (root == u"/" ? QString() : root) + u'/' + parts.join(u'/');
}

// The size-in-bytes text of the log's head lines.
void setModificationTime(const QString& path, TDateTime modified)
{
    // An invalid recorded time, or a file that cannot be opened read-write, leaves the file's time
    // as it is.
    const QDateTime moment = fromDayNumber(modified);
    QFile file(path);
    if (moment.isValid() && file.open(QIODevice::ReadWrite))
        file.setFileTime(moment, QFileDevice::FileModificationTime);
}

// The target folders of a restore, each walked by descriptor from its root (the chosen folder, or
// for the source location the folder of each source object): every folder is opened or made once,
// and nothing is written through a link that stands, or is swapped in, where a folder belongs. The
// walks of the last few roots stay open; the folders' own times and modes are set when a walk ends.
class TargetFolders {
public:
    TargetFolders() = default;
    TargetFolders(const TargetFolders&) = delete;
    TargetFolders& operator=(const TargetFolders&) = delete;
    // Each walk still open sets its folders' times and modes here, after the files inside them
    // have been written.
    ~TargetFolders()
    {
        for (const auto& walk : m_walks)
            walk->setFolderAttributes();
    }

    // The walk of `root`, which is made with its parents when missing. Null with `*error` set.
    HeldFolders* of(const QString& root, int* error)
    {
        // A root already walked moves to the back, so the front is always the one used longest
        // ago.
        for (auto it = m_walks.begin(); it != m_walks.end(); ++it) {
            if ((*it)->rootPath() == root) {
                std::rotate(it, it + 1, m_walks.end());
                return m_walks.back().get();
            }
        }
        auto walk = std::make_unique<HeldFolders>(HeldFolders::LinkPolicy::Refuse, kHeldPerRoot);
        *error = walk->open(root, true);
        // A failed open returns null with the error number in *error, and no walk is kept for that
        // root.
        if (*error != 0)
            return nullptr;
        // With 8 walks already open, the oldest has its folder attributes set and is closed before
        // the new walk is added.
        if (m_walks.size() == kRoots) {
            m_walks.front()->setFolderAttributes();
            m_walks.erase(m_walks.begin());
        }
        m_walks.push_back(std::move(walk));
        return m_walks.back().get();
    }

private:
    static constexpr size_t kRoots = 8;
    static constexpr size_t kHeldPerRoot = 64;
    std::vector<std::unique_ptr<HeldFolders>> m_walks; // the most recent last
};

// Whether `password` opens the archive: its encrypted files, smallest first, are decoded into
// `folder` one at a time (and removed again) until one is written or refused for its password; a
// file that fails otherwise (damaged, unsupported) says nothing of the password. True when no
// file tells. Throws ZipError as the reader does.
bool archiveTakesPassword(const QString& archive, const QString& password, const QString& folder)
{
    // The reader opens with the candidate password; which hook fires for the probe entry gives the
    // answer.
    ZipReader reader;
    reader.open(archive, password);
    // The check counts every entry of the archive, though only one at a time is written.
    ZipReaderLimits limits;
    limits.checkFreeSpace = false;
    reader.setLimits(limits);
    // Sorted by size, so the smallest encrypted file is decoded first and a wrong guess costs the
    // least work.
    std::vector<std::pair<quint64, int>> encrypted; // size, index
    for (const ZipEntry& e : reader.entries())
        if (e.encrypted && !e.isFolder && !e.isSymlink)
            encrypted.emplace_back(e.size, e.index);
    std::sort(encrypted.begin(), encrypted.end());
    const QString probePath = folder + QStringLiteral("/password-probe");
    ZipExtractOptions options;
    options.destination = folder;
    for (const auto& candidate : encrypted) {
        const int probe = candidate.second;
        std::optional<bool> verdict;
        ZipExtractHooks hooks;
        // Every entry but the probe is skipped, and the probe is written to the fixed probePath
        // whatever its name.
        hooks.startEntry = [&](const ZipEntry& entry, QString& path, bool& skip) {
            skip = entry.index != probe;
            path = probePath;
        };
        // The probe decoded to its end, so the password is accepted.
        hooks.endEntry = [&](const ZipEntry&, const QString&) { verdict = true; };
        // Only a password reason says no; any other skip leaves the verdict empty, and the next
        // candidate file is tried.
        hooks.entrySkipped = [&](const ZipEntry&, ZipSkipReason reason, const QString&) {
            if (reason == ZipSkipReason::WrongPassword || reason == ZipSkipReason::PasswordNeeded)
                verdict = false;
        };
        reader.extract(options, hooks);
        QFile::remove(probePath);
        if (verdict)
            return *verdict;
    }
    return true;
}

LogText byteText(qint64 bytes)
{
    return LogText(
        [bytes](bool english) -> QString { return FormatSize(SizeUnit::Bytes, english, 0, bytes); });
}

} // namespace

QVector<RestorePlanItem> planRestore(const RestoreRequest& request)
{
    const BackupContent& backup = *request.backup;
    // Cleaning drops a trailing slash and "." parts, so joins with the chosen folder are uniform.
    const QString chosen = QDir::cleanPath(request.folder);
    // currentFolder is "a|b|" or empty; cutting the last "|" gives the parts a and b.
    const QStringList currentParts =
        request.currentFolder.isEmpty() ? QStringList() : request.currentFolder.chopped(1).split(u'|');
    QVector<RestorePlanItem> plan;
    plan.reserve(request.records.size());
    for (int index : request.records) {
        // An index outside the list is dropped without a plan item.
        if (index < 0 || index >= backup.records.size())
            continue;
        const TSourceFile& record = backup.records[index];
        RestorePlanItem item;
        item.record = index;
        item.isFile = record.isFile;
        // Folders count as 0 bytes, so only file sizes enter the totals.
        item.size = record.isFile ? record.size : 0;
        const QString relative = record.relativePath();
        // The archive names entries with "/" where the list writes "|". zipName is also the key
        // used to find entries during extraction.
        item.zipName = QString(relative).replace(u'|', u'/');
        const QStringList parts = safeParts(relative, record.isFile);
        // An unsafe path stays in the plan marked outside: it is counted, reported as an error by
        // run, and never written.
        if (parts.isEmpty()) {
            item.relative = item.zipName;
            item.destination = item.zipName;
            item.outside = true;
            plan.push_back(item);
            continue;
        }
        item.relative = parts.join(u'/');
        switch (request.target) {
        case RestoreTarget::ChosenFolder: {
            // Cuts the part above the browser's current folder: with currentFolder "a|", record
            // "a|b|f" goes to chosen/b/f. A record not below it, or the current folder itself,
            // keeps its whole path.
            QStringList tail = parts;
            if (relative.startsWith(request.currentFolder) && parts.size() > currentParts.size())
                tail = parts.mid(currentParts.size());
            item.root = chosen;
            item.destination = joinRoot(chosen, tail);
            break;
        }
        case RestoreTarget::Open:
            item.root = chosen;
            // Open writes only the last name, straight into the chosen folder.
            item.destination = joinRoot(chosen, {parts.last()});
            break;
        case RestoreTarget::SourceLocation: {
            QString source = record.sourcePath();
            // A folder's source path loses its trailing slash, except for "/" itself.
            if (!record.isFile && source.size() > 1 && source.endsWith(u'/'))
                source.chop(1);
            item.destination = source;
            // The source path must be absolute, already clean and not the root; any other path is
            // marked outside.
            if (!source.startsWith(u'/') || QDir::cleanPath(source) != source || source == u"/") {
                item.outside = true;
                break;
            }
            // The target of a record is the folder of its source object: the source path without
            // the components its relative path names, when they are the same names.
            QStringList sourceParts = source.mid(1).split(u'/');
            // For source "/home/u/docs/a.txt" and relative parts docs and a.txt, keep is 2 and the
            // root is "/home/u". When the trailing names differ, only the last component is
            // dropped, giving the source's parent.
            const qsizetype keep = sourceParts.size() - parts.size();
            const bool sameNames = keep >= 0 && sourceParts.mid(keep) == parts;
            sourceParts = sourceParts.mid(0, sameNames ? keep : sourceParts.size() - 1);
            item.root = u'/' + sourceParts.join(u'/');
            break;
        }
        }
        plan.push_back(item);
    }
    return plan;
}

QVector<int> newerFilesInTheWay(const RestoreRequest& request, const QVector<RestorePlanItem>& plan)
{
    // File systems keep times to two seconds at the coarsest; a copy that differs by less is the same.
    constexpr qint64 toleranceMs = 2000;
    QVector<int> newer;
    if (request.target == RestoreTarget::Open)
        return newer; // the browser's own folder of opened files
    for (int i = 0; i < plan.size(); ++i) {
        const RestorePlanItem& item = plan[i];
        if (item.outside || !item.isFile)
            continue;
        // lstat does not follow a link, so a link at the destination is not counted; only an
        // existing regular file can be newer.
        struct stat st {};
        if (::lstat(native(item.destination).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QDateTime recorded = fromDayNumber(request.backup->records[item.record].modified);
        // The file's modification time in milliseconds, built from seconds and nanoseconds, to
        // compare with the recorded time.
        const qint64 inTheWay = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        // With a recorded time of 10:00:00.000, a file at 10:00:03.500 is 3500 ms newer and
        // counts, but one at 10:00:01.900 does not. An invalid recorded time never counts.
        if (recorded.isValid() && inTheWay - recorded.toMSecsSinceEpoch() > toleranceMs)
            newer << i;
    }
    return newer;
}

qint64 countNewerFiles(const RestoreRequest& request)
{
    // Builds the whole plan again only to count; the plan is not kept.
    return newerFilesInTheWay(request, planRestore(request)).size();
}

int makeFoldersInside(const QString& root, const QString& folder)
{
    // Returns 0, an errno value, or -1 when folder is not under root or a component is a link.
    // root itself is made with QDir, outside the link checks; EACCES is returned when mkpath fails
    // with errno 0, so a failure is never 0.
    if (!QDir().mkpath(root))
        return errno ? errno : EACCES;
    if (folder == root)
        return 0;
    const QString base = root == u"/" ? root : root + u'/';
    if (!folder.startsWith(base))
        return -1;
    // The components below root are checked left to right: for root "/r" and folder "/r/a/b",
    // first "/r/a", then "/r/a/b".
    qsizetype from = base.size();
    while (from <= folder.size()) {
        qsizetype slash = folder.indexOf(u'/', from);
        if (slash < 0)
            slash = folder.size();
        const QByteArray part = native(folder.left(slash));
        from = slash + 1;
        struct stat st {};
        if (::lstat(part.constData(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            // EEXIST is accepted in case something appeared after the first lstat; the second
            // lstat then tells what it is.
            if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
                return errno;
            if (::lstat(part.constData(), &st) != 0)
                return errno;
        }
        // A link anywhere on the way fails with -1 and is not followed.
        if (S_ISLNK(st.st_mode))
            return -1;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
    }
    return 0;
}

// The request's progress callback goes to JobControl, which turns bytes into whole percent.
RestoreJob::RestoreJob(RestoreRequest request, TransferChannel channel)
    : JobControl(std::move(channel), request.progress), m_request(std::move(request))
{
}

RestoreJob::~RestoreJob() = default;

void RestoreJob::error(const LogText& text)
{
    // Every error is counted, logged on the channel, and added to errorText as text(false), one
    // line each.
    ++m_result.errors;
    m_channel.error(text);
    if (!m_result.errorText.isEmpty())
        m_result.errorText += u'\n';
    m_result.errorText += text.text(false);
}

QString RestoreJob::workFolder()
{
    // The private folder is made once per job, on first need, and removed by finish.
    if (!m_work) {
        // tempFolder is made first, so the template's parent exists.
        QDir().mkpath(m_request.tempFolder);
        m_work = std::make_unique<QTemporaryDir>(m_request.tempFolder + QStringLiteral("/restore-XXXXXX"));
        if (!m_work->isValid()) {
            error(LogText::tr(QStringLiteral("[759]Ошибка создания папки \"%s\"."), {m_request.tempFolder}) +
                  u" " + m_work->errorString());
            // An empty result means failure; callers then mark the job Failed.
            return {};
        }
    }
    return m_work->path();
}

RestoreResult RestoreJob::run()
{
    const BackupContent& backup = *m_request.backup;
    const BackupInfo& info = backup.info;
    const bool open = m_request.target == RestoreTarget::Open;
    QVector<RestorePlanItem> plan = planRestore(m_request);
    // The file count and the byte total take in every file of the plan, outside ones included.
    for (const RestorePlanItem& item : std::as_const(plan)) {
        if (item.isFile) {
            ++m_result.files;
            addTotal(item.size);
        }
    }

    const LogText dashes(QString(40, u'-'));
    m_channel.write(LogText::tr(QStringLiteral("[285]Восстановление данных.")));
    m_channel.write(dashes);
    m_channel.write(LogText([](bool english) -> QString {
                        QString files = Translate(QStringLiteral("[226]Файлов"),
                                                  english ? QStringLiteral("en") : QString());
                        if (!files.isEmpty())
                            files[0] = files[0].toUpper();
                        return files;
                    }) +
                    u": " + LogText(formatCount(m_result.files) + u' '));
    qint64 total = 0;
    // The logged volume sums item.size over the plan, where folders add 0.
    for (const RestorePlanItem& item : std::as_const(plan))
        total += item.size;
    m_channel.write(LogText::tr(QStringLiteral("[95]Объем данных")) + u": " + byteText(total));

    // Kept files leave the plan and the total but still count in m_result.files. They are removed
    // from the back, so the indexes in newer stay valid.
    if (m_request.keepNewerFiles) {
        const QVector<int> newer = newerFilesInTheWay(m_request, plan);
        for (int i : newer) {
            m_channel.write(LogText::tr(QStringLiteral("[2174]Оставлен более новый файл")) + u": " +
                            LogText(plan[i].destination));
            addTotal(-plan[i].size);
        }
        for (auto i = newer.crbegin(); i != newer.crend(); ++i)
            plan.removeAt(*i);
        m_result.keptNewer = newer.size();
    }

    // Writes the tail through finish and returns the result marked Failed.
    const auto fail = [this] {
        m_result.outcome = RestoreResult::Outcome::Failed;
        finish();
        return m_result;
    };
    // A restore to the source location is refused for sources that were read over FTP.
    if (m_request.target == RestoreTarget::SourceLocation && info.sourceKind == FtpSources) {
        error(restoretext::ftpSourcesUnavailable());
        return fail();
    }
    // The files by the backup that holds them (of a chain, each backup is read only for the files
    // whose newest copy it has), in the order the backups were made.
    QMap<int, QVector<RestorePlanItem>> byOrigin;
    // QMap walks its keys in ascending order, so chain position 0, the full backup, is read first;
    // a single backup has the one key -1.
    for (const RestorePlanItem& item : std::as_const(plan))
        byOrigin[backup.originOf(item.record)].push_back(item);
    for (auto group = byOrigin.cbegin(); group != byOrigin.cend(); ++group) {
        const BackupInfo& from = backup.infoAt(group.key());
        // Passwords are checked for every backup used before anything is written, so a missing
        // password fails the job up front.
        if (from.hasPassword() && archivePasswordsFor(from, m_request.password).isEmpty()) {
            error(LogText::tr(QStringLiteral("[572]Пароль введен неверно")));
            m_result.passwordRefused = true;
            return fail();
        }
    }

    // Free space: the target's volume (each target's, for the source location) must hold the files.
    QMap<QString, QPair<QString, qint64>> needed; // volume → (target shown, bytes)
    QHash<QString, QString> volumes;              // target → its volume (the mount table is read once each)
    for (const RestorePlanItem& item : std::as_const(plan)) {
        if (item.outside || !item.isFile)
            continue;
        // volumeRoot is asked once for each distinct root.
        auto known = volumes.constFind(item.root);
        if (known == volumes.cend())
            known = volumes.insert(item.root, volumeRoot(item.root));
        const QString& volume = *known;
        auto& entry = needed[volume];
        // The first target seen on a volume is the one a shortage message names.
        if (entry.first.isEmpty())
            entry.first = m_request.target == RestoreTarget::SourceLocation ? item.root : m_request.folder;
        entry.second += item.size;
    }
    for (auto it = needed.cbegin(); it != needed.cend(); ++it) {
        // For Open the shortage uses the temp-folder text, since its target is the browser's own
        // folder.
        const QString message = open ? restoretext::tempFolderFull
                                     : QStringLiteral("[352]Недостаточно места для восстановления данных в \"%s\"");
        if (const auto shortage = restoretext::spaceShortage(m_channel, message, it.value().first, it.value().second)) {
            error(*shortage);
            return fail();
        }
    }

    for (const RestorePlanItem& item : std::as_const(plan)) {
        // Outside items are reported here, once each, but they do not stop the job.
        if (item.outside)
            error(LogText::tr(QStringLiteral("[373]Ошибка распаковки файла \"%s\"."), {item.destination}) +
                  u" " + restoretext::leavesTarget());
    }
    for (auto group = byOrigin.begin(); group != byOrigin.end(); ++group) {
        // A failure or a cancel in one group skips all later groups.
        if (cancelled() || m_result.outcome != RestoreResult::Outcome::Done)
            break;
        const BackupInfo& from = backup.infoAt(group.key());
        if (backup.isState())
            m_channel.write(LogText::tr(QStringLiteral("[2443]Из резервной копии \"%s\""), {from.storage.fullpath}));
        std::unique_ptr<StorageAccess> access = openStorageAccess(from.storage, m_request.ftpStorage);
        // A failed open counts one error without a message of its own from run.
        if (!access->open(m_channel)) {
            ++m_result.errors;
            m_result.outcome = RestoreResult::Outcome::Failed;
        } else {
            if (from.isArchive)
                restoreArchive(*group, from, *access);
            else
                restorePlainCopy(*group, from, *access);
        }
        // Connected shares are handed back for disconnection after each backup, whether its group
        // succeeded or not.
        if (m_request.disconnectShares && !access->connectedPaths().isEmpty())
            m_request.disconnectShares(access->connectedPaths());
    }
    // The result becomes Cancelled only when nothing failed first.
    if (m_result.outcome == RestoreResult::Outcome::Done && cancelled())
        m_result.outcome = RestoreResult::Outcome::Cancelled;
    finish();
    return m_result;
}

void RestoreJob::restoreArchive(QVector<RestorePlanItem>& plan, const BackupInfo& info, StorageAccess& access)
{
    // Only an FTP storage needs the private folder to download into; a local archive is read where
    // it lies.
    const QString work = info.inFtpStorage() ? workFolder() : QString();
    if (info.inFtpStorage() && work.isEmpty()) {
        m_result.outcome = RestoreResult::Outcome::Failed;
        return;
    }
    // Downloading the volumes is progress of its own, by the archive's bytes.
    const qint64 planned = total();
    const qint64 restoredBefore = done();
    setTotal(info.archiveSize);
    setDone(0);
    // The bytes the callback gets already run over all volumes, so done is cleared and set to them
    // each time.
    access.progress = [this](qint64 bytes) {
        setDone(0);
        addDone(bytes);
    };
    const QString archive = access.fetchArchive(m_channel, info.storage.fullpath, info.volumeCount, work);
    access.progress = {};
    // The restore's own total and done count come back after the download.
    setTotal(planned);
    setDone(restoredBefore);
    // An empty archive path after a cancel is not counted as an error.
    if (archive.isEmpty() && cancelled())
        return;
    if (archive.isEmpty()) {
        ++m_result.errors;
        m_result.outcome = RestoreResult::Outcome::Failed;
        return;
    }
    if (cancelled())
        return;
    switch (m_request.target) {
    case RestoreTarget::ChosenFolder:
        tellTarget(QStringLiteral("[365]Папка для извлечения"), true);
        break;
    case RestoreTarget::SourceLocation:
        tellTarget(QStringLiteral("[400]Распаковка файлов из ZIP архива в исходное расположение"), false);
        break;
    case RestoreTarget::Open:
        break;
    }

    // Entries are found by name; every target folder is one extraction whose destination it is, so
    // that the reader keeps each entry inside it.
    QHash<QString, int> byName;
    QMap<QString, QVector<int>> byRoot;
    // byName maps zip names to plan indexes, and a name planned twice keeps the later index;
    // byRoot groups the indexes by target root.
    for (int i = 0; i < plan.size(); ++i) {
        if (plan[i].outside)
            continue;
        byName.insert(plan[i].zipName, i);
        byRoot[plan[i].root].push_back(i);
    }
    // Marks the items the reader reached, written or skipped; items never marked are reported
    // missing at the end.
    QVector<bool> seen(plan.size(), false);
    try {
        // Each password is tried in the private folder first: one the archive refuses
        // writes nothing where the files go.
        QString password;
        if (info.hasPassword()) {
            const QStringList passwords = archivePasswordsFor(info, m_request.password);
            // The probe folder is made only when there is a password to try.
            const QString probeFolder = passwords.isEmpty() ? QString() : workFolder();
            if (!passwords.isEmpty() && probeFolder.isEmpty()) {
                m_result.outcome = RestoreResult::Outcome::Failed;
                return;
            }
            // The first password the archive accepts is used. archiveTakesPassword can throw
            // ZipError, which the catch below handles.
            const auto taken = std::find_if(passwords.cbegin(), passwords.cend(), [&](const QString& candidate) {
                return archiveTakesPassword(archive, candidate, probeFolder);
            });
            if (taken == passwords.cend()) {
                error(LogText::tr(QStringLiteral("[572]Пароль введен неверно")));
                m_result.passwordRefused = true;
                m_result.outcome = RestoreResult::Outcome::Failed;
                return;
            }
            password = *taken;
        }
        ZipReader reader;
        reader.open(archive, password);
        ZipReaderLimits limits;
        limits.checkFreeSpace = false; // checked above for the files chosen, not the whole archive
        reader.setLimits(limits);
        // From here until the scope ends, cancel() also stops this reader at once.
        const ReaderScope scope(*this, reader);
        // One extraction per target root, in key order; each pass skips the entries planned for
        // other roots.
        for (auto group = byRoot.cbegin(); group != byRoot.cend() && !cancelled(); ++group) {
            const QString& root = group.key();
            ZipExtractOptions options;
            options.destination = root;
            ZipExtractHooks hooks;
            // An entry belongs to this pass only when its name is planned and that item's root is
            // this pass's root.
            const auto itemOf = [&](const ZipEntry& entry) -> int {
                const auto found = byName.constFind(entry.name);
                return found != byName.cend() && plan[*found].root == root ? *found : -1;
            };
            hooks.startEntry = [&](const ZipEntry& entry, QString& path, bool& skip) {
                const int i = itemOf(entry);
                if (i < 0 || seen[i]) {
                    skip = true; // not in the backup's file list, or listed twice in the archive
                    return;
                }
                seen[i] = true;
                path = plan[i].destination;
            };
            hooks.endEntry = [&](const ZipEntry& entry, const QString& path) {
                if (entry.isFolder)
                    return;
                // Folders count neither as restored nor in progress; only files do.
                ++m_result.restored;
                m_result.openedFile = path;
                m_channel.write(LogText::tr(QStringLiteral("[832]Восстановлен")) + u": " + LogText(path));
                // Progress advances by the entry's size as the reader gives it.
                addDone(qint64(entry.size));
                if (cancelled())
                    reader.cancel();
            };
            hooks.entrySkipped = [&](const ZipEntry& entry, ZipSkipReason reason, const QString& detail) {
                const int i = itemOf(entry);
                if (i < 0)
                    return; // an entry this restore did not ask for
                seen[i] = true;
                // CannotCreate is logged as access denied with the reader's detail; every other
                // reason uses the reader's own text.
                const LogText why =
                    reason == ZipSkipReason::CannotCreate
                        ? LogText(QStringLiteral("Access Denied.") +
                                  (detail.isEmpty() ? QString() : u' ' + detail))
                        : LogText(zipSkipReasonText(reason) +
                                  (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
                error(LogText::tr(QStringLiteral("[373]Ошибка распаковки файла \"%s\"."),
                                  {plan[i].destination}) +
                      u" " + why);
                // A skipped file leaves the total, so the percent can still reach 100.
                addTotal(-plan[i].size);
            };
            hooks.progress = [&](int) {
                if (cancelled())
                    reader.cancel();
            };
            // A reader stopped by a cancel also marks the job cancelled, so later passes and
            // checks see it.
            if (reader.extract(options, hooks).cancelled)
                cancel();
        }
    } catch (const ZipError& e) {
        error(LogText::tr(QStringLiteral("[391]Операция завершилась неудачей.")) + u" " + LogText(e.text()));
        m_result.outcome = RestoreResult::Outcome::Failed;
        return;
    }
    if (cancelled())
        return;
    for (int i = 0; i < plan.size(); ++i) {
        // A planned item the archive never offered is reported by its zip name.
        if (!plan[i].outside && !seen[i])
            error(LogText::tr(QStringLiteral("[154]Файл \"%s\" не найден."), {plan[i].zipName}));
    }
}

void RestoreJob::restorePlainCopy(QVector<RestorePlanItem>& plan, const BackupInfo& info, StorageAccess& access)
{
    const QString location = info.storage.fullpath;
    // Reports the backup as unavailable and fails the job; used at the start, and again when a
    // file is missing and the backup folder has gone.
    const auto gone = [&] {
        error(LogText::tr(
            QStringLiteral("[290]Резервная копия \"%s\" недоступна. Убедитесь в ее наличии на диске."),
            {location}));
        m_result.outcome = RestoreResult::Outcome::Failed;
    };
    if (!access.backupExists(location))
        return gone();
    if (m_request.target == RestoreTarget::ChosenFolder)
        tellTarget(QStringLiteral("[367]Папка для восстановления"), true);
    const QString work = info.inFtpStorage() ? workFolder() : QString();
    // One set of walks for this backup; when the function returns, its destructor sets the
    // attributes of the folders still held.
    TargetFolders targets;
    for (const RestorePlanItem& item : std::as_const(plan)) {
        if (cancelled())
            return;
        if (item.outside)
            continue;
        QString source;
        // The done count at this item. Fetch and copy progress are added on top of it, and done
        // returns to it after each step.
        const qint64 before = done();
        access.progress = [&](qint64 bytes) {
            setDone(before);
            addDone(bytes);
        };
        const StorageAccess::Fetch fetched =
            access.fetchFile(m_channel, location, item.relative, work, source);
        access.progress = {};
        setDone(before);
        if (cancelled())
            return;
        switch (fetched) {
        case StorageAccess::Fetch::Ok:
            break;
        case StorageAccess::Fetch::Abandoned:
            ++m_result.errors;
            m_result.outcome = RestoreResult::Outcome::Failed;
            return;
        case StorageAccess::Fetch::Failed:
            error(access.failure());
            addTotal(-item.size);
            continue;
        case StorageAccess::Fetch::Missing:
            error(LogText::tr(QStringLiteral("[154]Файл \"%s\" не найден."), {source}));
            // A single missing file only skips that item; a backup folder that has gone ends the
            // group.
            if (!access.backupExists(location))
                return gone();
            addTotal(-item.size);
            continue;
        }
        // A fetched copy gets the time the backup recorded; the copy below keeps it.
        const bool fetchedCopy = !access.keepsTimes();
        // A storage that does not keep times gives a downloaded temporary copy: it gets the
        // recorded time before the copy and is removed after it.
        if (fetchedCopy && item.isFile)
            setModificationTime(source, m_request.backup->records[item.record].modified);
        // The destination relative to its root: root "/r" and destination "/r/a/f.txt" give
        // "a/f.txt", and folderRelative "a". For a folder item, relative is the folder itself.
        const QString base = item.root == u"/" ? item.root : item.root + u'/';
        const QString relative = item.destination.mid(base.size());
        const QString folderRelative = item.isFile ? relative.section(u'/', 0, -2) : relative;
        int failure = 0;
        HeldFolders* walk = targets.of(item.root, &failure);
        HeldFolders::Ref folder;
        // A destination not under its root is refused as ELOOP and reported like a path that
        // leaves the target.
        if (walk && (item.destination.startsWith(base) || item.destination == item.root))
            folder = walk->folder(folderRelative, true, &failure);
        else if (walk)
            failure = ELOOP;
        if (!folder) {
            if (failure == ELOOP)
                error(
                    LogText::tr(QStringLiteral("[373]Ошибка распаковки файла \"%s\"."), {item.destination}) +
                    u" " + restoretext::leavesTarget());
            else
                error(LogText::tr(QStringLiteral("[759]Ошибка создания папки \"%s\"."),
                                  {walk ? base + folderRelative : item.root}) +
                      u" " + LogText(ziptext::systemError(failure)));
            addTotal(-item.size);
            continue;
        }
        // A folder item only records the stored folder's mode and times, which are applied when
        // its walk ends.
        if (!item.isFile) {
            struct stat st {};
            if (::lstat(native(source).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                walk->keepFolderAttributes(folderRelative, st.st_mode, times);
            }
            continue;
        }
        // The file is written by name inside the held folder; returning false from the callback
        // cancels the copy.
        const filecopy::CopyResult copied =
            filecopy::copyInto(source, folder, relative.section(u'/', -1), [&](qint64 bytes) {
                // A fetched copy's bytes were counted during its download, so copying it locally
                // adds no progress.
                if (!fetchedCopy) {
                    setDone(before);
                    addDone(bytes);
                }
                return !cancelled();
            });
        setDone(before);
        // The downloaded copy is removed whatever the copy's outcome.
        if (fetchedCopy)
            QFile::remove(source);
        if (copied.outcome == filecopy::CopyResult::Cancelled)
            return;
        if (copied.outcome == filecopy::CopyResult::Failed) {
            error(LogText::tr(QStringLiteral("[639]Ошибка копирования файла \"%s\""), {source}) + u"  " +
                  LogText(ziptext::systemError(copied.error)));
            addTotal(-item.size);
            // A full disk or an exceeded quota ends the group instead of failing file after file.
            if (copied.error == ENOSPC || copied.error == EDQUOT) {
                m_result.outcome = RestoreResult::Outcome::Failed;
                return;
            }
            continue;
        }
        // After success, done advances by the recorded size, the same figure that entered the
        // total.
        addDone(item.size);
        ++m_result.restored;
        m_result.openedFile = item.destination;
        m_channel.write(LogText::tr(QStringLiteral("[832]Восстановлен")) + u": " + LogText(item.destination));
    }
}

void RestoreJob::tellTarget(const QString& text, bool withFolder)
{
    // Of a chain every backup read tells it; the log says it once.
    if (m_targetTold == text)
        return;
    m_targetTold = text;
    LogText line = LogText::tr(text);
    if (withFolder)
        line = line + u": " + LogText(m_request.folder);
    m_channel.write(line);
}

void RestoreJob::finish()
{
    const LogText dashes(QString(40, u'-'));
    m_channel.write(dashes);
    // A job that is still Done but has its cancel flag set also ends as Cancelled.
    if (m_result.outcome == RestoreResult::Outcome::Cancelled ||
        (m_result.outcome == RestoreResult::Outcome::Done && cancelled())) {
        m_result.outcome = RestoreResult::Outcome::Cancelled;
        m_channel.write(LogText(QStringLiteral("Command: ")) +
                        LogText::tr(QStringLiteral("[284]Действие было отменено.")));
    } else {
        m_channel.write(LogText::tr(QStringLiteral("[709]Операция завершена.")));
        m_channel.write(LogText::tr(QStringLiteral("[313]Восстановлено файлов")) + u": " +
                        LogText(formatCount(m_result.restored)) + u" " +
                        LogText::tr(QStringLiteral("[158]из")) + u" " + LogText(formatCount(m_result.files)));
        m_channel.write(LogText::tr(QStringLiteral("[287]Ошибок")) + u": " +
                        LogText(formatCount(m_result.errors)));
        if (m_result.keptNewer > 0)
            m_channel.write(LogText::tr(QStringLiteral("[2175]Оставлено более новых файлов")) + u": " +
                            LogText(formatCount(m_result.keptNewer)));
    }
    // Only Open hands the last written file back to the caller.
    if (m_request.target != RestoreTarget::Open)
        m_result.openedFile.clear();
    if (m_work) {
        const QString path = m_work->path();
        // A work folder that cannot be removed gives a warning, not an error count.
        if (!m_work->remove())
            m_channel.warning(LogText::tr(QStringLiteral("[477]Ошибка удаления папки \"%s\"."), {path}));
        m_work.reset();
    }
}

} // namespace tb
