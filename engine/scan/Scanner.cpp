#include "engine/scan/Scanner.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/AttrFilter.h"
#include "codec/SourceData.h"
#include "engine/scan/FileMask.h"
#include "platform/HeldFolders.h"
#include "storage/SizeText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <vector>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb {

namespace {

const QString en = QStringLiteral("en");

QString formatted(QString pattern, const QString& value)
{
    return pattern.replace(QStringLiteral("%s"), value);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 epochMs(const struct statx_timestamp& t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// True when the local time of the moment also names another moment: the hour that repeats when
// the clocks go back. Two edits there, an hour apart, write the same local time.
bool inRepeatedHour(qint64 msecsSinceEpoch)
{
    const auto offsetAt = [](qint64 secs, long* offset) {
        const std::time_t t = std::time_t(secs);
        std::tm parts{};
        if (!localtime_r(&t, &parts))
            return false;
        *offset = parts.tm_gmtoff;
        return true;
    };
    const qint64 secs = msecsSinceEpoch / 1000;
    long now = 0, before = 0, after = 0;
    // Clocks move by at most two hours at once.
    if (!offsetAt(secs, &now) || !offsetAt(secs - 7200, &before) || !offsetAt(secs + 7200, &after))
        return false;
    const qint64 local = secs + now;
    // The moments that would show the same local time under the offsets before and after.
    for (const long other : {before, after}) {
        long check = 0;
        const qint64 twin = local - other;
        if (other != now && twin != secs && offsetAt(twin, &check) && check == other)
            return true;
    }
    return false;
}

// Day numbers of file times. The local UTC offset is looked up once per half hour of time (offsets
// change on such boundaries), not once per file.
class LocalDayNumbers {
public:
    TDateTime operator()(qint64 msecsSinceEpoch)
    {
        qint64 secs = msecsSinceEpoch / 1000;
        qint64 ms = msecsSinceEpoch % 1000;
        if (ms < 0) {
            ms += 1000;
            --secs;
        }
        const qint64 bucket = secs >= 0 ? secs / 1800 : (secs - 1799) / 1800;
        if (bucket != m_bucket) {
            const std::time_t t = std::time_t(secs);
            std::tm parts{};
            if (!localtime_r(&t, &parts))
                return dayNumberFromEpochMs(msecsSinceEpoch);
            m_bucket = bucket;
            m_offset = parts.tm_gmtoff;
        }
        const qint64 local = secs + m_offset;
        const qint64 days = (local >= 0 ? local / 86400 : (local - 86399) / 86400);
        const qint64 msOfDay = (local - days * 86400) * 1000 + ms;
        const qint64 fromZero = days + 25569; // 1 January 1970 counted from 30 December 1899
        const double fraction = double(msOfDay) / 86400000.0;
        return fromZero >= 0 ? double(fromZero) + fraction : double(fromZero) - fraction;
    }

private:
    qint64 m_bucket = std::numeric_limits<qint64>::min();
    qint64 m_offset = 0;
};

// What a directory listing gives about one entry, links not followed.
struct Entry {
    QString name;
    qsizetype nameOffset = 0; // in the listing's name buffer
    qsizetype nameLength = 0;
    mode_t mode = 0;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    qint64 createdMs = 0;
    bool isDir() const { return S_ISDIR(mode); }
    bool isStorable() const { return S_ISREG(mode) || S_ISLNK(mode); }
};

bool statEntry(int dirfd, const char* name, Entry& e, int* error)
{
    struct statx st {};
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME,
                &st) != 0) {
        *error = errno;
        return false;
    }
    e.mode = st.stx_mode;
    e.size = S_ISDIR(st.stx_mode) ? 0 : qint64(st.stx_size);
    e.modifiedMs = epochMs(st.stx_mtime);
    e.createdMs = (st.stx_mask & STATX_BTIME) ? epochMs(st.stx_btime) : e.modifiedMs;
    return true;
}

// A name the file lists can hold and that comes back to the same bytes.
bool storableName(QByteArrayView raw)
{
    for (char c : raw)
        if (c == '|' || c == '\r' || c == '\n')
            return false;
    return raw.isValidUtf8();
}

class LocalScanner {
public:
    explicit LocalScanner(const ScanRequest& r) : m_r(r)
    {
        if (r.reference) {
            indexReference(*r.reference);
            m_referenceMet.assign(size_t(r.reference->size()), false);
        }
        m_timer.start();
    }

    ScanResult run();

private:
    bool cancelled()
    {
        if (m_cancelled || !m_r.cancelled)
            return m_cancelled;
        return m_cancelled = m_r.cancelled();
    }
    bool m_cancelled = false;
    void report(ScanMessage kind, const QString& text, const QString& textEn = {});
    void warn(const QString& text, const QString& textEn) { report(ScanMessage::Warning, text, textEn); }
    void reportStorageSkipped(const QString& folder);
    void publishProgress(const QString& folder, bool force = false);
    QString sizeLine(bool english) const;

    // Walks folder `dir` (with a trailing "/"); returns the number of entries it holds, or -1 when
    // it could not be listed.
    qint64 walk(const QString& dir);
    void addIfNeeded(const QString& folder, const QString& relativeFolder, const Entry& e);
    void addRecord(TSourceFile&& record);
    // The folder part of the paths inside the backup for entries of `folder`: "" or ending in "|".
    QString relativeFolderOf(const QString& folder) const;

    const ScanRequest& m_r;
    ScanResult m_result;
    // The reference list by source folder, then by name: a folder is hashed once per listing and
    // each entry is looked up by its name alone, without building its path.
    using NameIndex = QHash<QString, qsizetype>;
    void indexReference(const TMassSourceFile& reference);
    QHash<QString, NameIndex> m_reference;
    const NameIndex* m_referenceHere = nullptr; // of the folder being listed
    void setReferenceFolder(const QString& folder)
    {
        const auto it = m_reference.constFind(folder);
        m_referenceHere = it == m_reference.constEnd() ? nullptr : &*it;
    }
    std::vector<bool> m_referenceMet; // per reference record: the scan came across its object
    QSet<QString> m_seen; // source path + "\n" + relative path, when sources can overlap
    bool m_checkDuplicates = false;
    QElapsedTimer m_timer;
    qint64 m_lastProgress = -1000;
    LocalDayNumbers m_dayNumbers;

    // The source object being walked.
    const TSourceData* m_source = nullptr;
    QString m_sourceFolder; // with trailing "/"
    QString m_base;         // removed from paths without the full-path option
    QString m_root;
    bool m_sourceIsRoot = false;
    FileMaskList m_masks;
    bool m_maskTest = false; // the masks select: not for single files, nor for inclusive "*.*"
    std::optional<AttrFilter> m_attrs;
    QSet<QString> m_excluded; // relative to the source folder
};

void LocalScanner::report(ScanMessage kind, const QString& text, const QString& textEn)
{
    reportScanMessage(m_r, m_result, kind, text, textEn);
}

QString LocalScanner::sizeLine(bool english) const
{
    return scanSizeLine(m_result, english);
}

void LocalScanner::publishProgress(const QString& folder, bool force)
{
    // Every fifth entry at most, and no more often than ten times a second: the status block is
    // rewritten whole on every change.
    if (!force && (m_result.count % 5 != 0 || m_timer.elapsed() - m_lastProgress < 100))
        return;
    m_lastProgress = m_timer.elapsed();
    if (m_r.threadMode && m_r.status)
        m_r.status(4, sizeLine(false));
    if (m_r.progress)
        m_r.progress(m_result.count, m_result.totalBytes, folder);
}

QString LocalScanner::relativeFolderOf(const QString& folder) const
{
    QString rel = m_r.storeFullPath ? folder.mid(m_root.size()) : folder.mid(m_base.size());
    rel.replace(u'/', u'|');
    // Without either option the source folder's own name is not part of the backup. A root folder
    // has no name of its own: its paths already start below it.
    if (!m_r.storeFullPath && !m_source->NeedCreateThisFolder && !m_sourceIsRoot) {
        const qsizetype bar = rel.indexOf(u'|');
        rel = bar < 0 ? QString() : rel.mid(bar + 1);
    }
    return rel;
}

void LocalScanner::addRecord(TSourceFile&& record)
{
    if (m_checkDuplicates) {
        const QString key = record.sourcePath() + u'\n' + record.relativePath();
        if (m_seen.contains(key))
            return;
        m_seen.insert(key);
    }
    ++m_result.count;
    if (record.isFile)
        m_result.totalBytes += record.size;
    else
        ++m_result.folderCount;
    m_result.files.push_back(std::move(record));
}

void LocalScanner::indexReference(const TMassSourceFile& reference)
{
    const QString* lastFolder = nullptr;
    NameIndex* lastIndex = nullptr;
    for (qsizetype i = 0; i < reference.size(); ++i) {
        const TSourceFile& r = reference[i];
        QString folder = r.sourceFolder();
        QString name = r.name();
        if (folder.isEmpty() || !folder.endsWith(u'/') || name.isEmpty()) {
            // A record kept whole: split its path here.
            QString path = r.sourcePath();
            if (!r.isFile && path.endsWith(u'/'))
                path.chop(1);
            const qsizetype slash = path.lastIndexOf(u'/');
            folder = path.left(slash + 1);
            name = path.mid(slash + 1);
            lastFolder = nullptr;
        } else if (lastFolder && lastFolder->constData() == folder.constData()) {
            lastIndex->insert(name, i); // the same shared folder text as the record before
            continue;
        }
        lastIndex = &m_reference[folder];
        lastFolder = &r.sourceFolder();
        lastIndex->insert(name, i);
    }
}

void LocalScanner::reportStorageSkipped(const QString& folder)
{
    const QString text =
        QStringLiteral("[1054]Папка \"%s\" является местом хранения резервных копий задания и пропущена.");
    report(ScanMessage::Plain, formatted(Translate(text), folder), formatted(Translate(text, en), folder));
}

void LocalScanner::addIfNeeded(const QString& folder, const QString& relativeFolder, const Entry& e)
{
    const bool isFolder = e.isDir();
    if (isFolder && !m_r.emptyFolders)
        return;
    if (m_maskTest) {
        const bool match = m_masks.matches(e.name);
        if (match != m_source->IsInclusiveMask)
            return;
    }
    const TDateTime modified = m_dayNumbers(e.modifiedMs);
    if (m_referenceHere) {
        const auto it = m_referenceHere->constFind(e.name);
        if (it != m_referenceHere->constEnd()) {
            m_referenceMet[*it] = true;
            const TSourceFile& known = (*m_r.reference)[*it];
            if (known.isFile == !isFolder) {
                // A file counts as changed when its time or its size differs: an edit that keeps
                // the size must not be left out of the backup.
                if (known.size == e.size && sameWrittenTime(known.modified, modified) &&
                    !inRepeatedHour(e.modifiedMs))
                    return;
            }
        }
    }
    TSourceFile record;
    record.isFile = !isFolder;
    record.setParts(folder, relativeFolder, e.name);
    record.modified = modified;
    record.created = e.createdMs == e.modifiedMs ? modified : m_dayNumbers(e.createdMs);
    record.size = isFolder ? 0 : e.size;
    record.hidden = e.name.startsWith(u'.');
    addRecord(std::move(record));
}

qint64 LocalScanner::walk(const QString& dir)
{
    publishProgress(dir);
    const QByteArray encoded = QFile::encodeName(dir);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        const QString path = dir.chopped(dir.endsWith(u'/') && dir.size() > 1 ? 1 : 0);
        m_result.skippedPaths << path;
        warn(systemError(error) + QStringLiteral(". ") + formatted(Translate(QStringLiteral("[78]Папка \"%s\" пропущена.")), path),
             QStringLiteral("The system cannot find the folder specified. ") +
                 formatted(Translate(QStringLiteral("[78]Папка \"%s\" пропущена."), en), path));
        return -1;
    }

    // The whole listing first: the folder is closed before its subfolders are opened, so deep
    // trees never run out of descriptors, and the order is stable (by name). The names are kept
    // in one buffer per folder.
    std::vector<Entry> entries;
    QByteArray names;
    int listingError = 0;
    for (;;) {
        // The end of a listing and its failure look alike but for errno: a folder whose listing
        // broke off is not complete, and what it did not show is unknown, not gone.
        errno = 0;
        const dirent* de = ::readdir(d);
        if (!de) {
            listingError = errno;
            break;
        }
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        Entry e;
        int error = 0;
        if (!statEntry(fd, n, e, &error)) {
            const QString path = dir + QFile::decodeName(QByteArray(n));
            m_result.skippedPaths << path;
            warn(systemError(error) + QStringLiteral(". ") + formatted(Translate(QStringLiteral("[84]Файл \"%s\" пропущен.")), path),
                 systemError(error) + QStringLiteral(". ") +
                     formatted(Translate(QStringLiteral("[84]Файл \"%s\" пропущен."), en), path));
            continue;
        }
        e.nameOffset = names.size();
        e.nameLength = qsizetype(std::strlen(n));
        names.append(n, e.nameLength);
        entries.push_back(std::move(e));
    }
    ::closedir(d);
    if (listingError != 0) {
        const QString path = dir.chopped(dir.endsWith(u'/') && dir.size() > 1 ? 1 : 0);
        m_result.skippedPaths << path;
        m_result.incompletePaths << path;
        const QString text = QStringLiteral("[2091]Папка \"%s\" прочитана не полностью.");
        warn(systemError(listingError) + QStringLiteral(". ") + formatted(Translate(text), path),
             systemError(listingError) + QStringLiteral(". ") + formatted(Translate(text, en), path));
        // The entries it did show are taken; an unfinished listing never counts as an empty folder.
        if (entries.empty())
            return -1;
    }
    const char* base = names.constData();
    std::sort(entries.begin(), entries.end(), [base](const Entry& a, const Entry& b) {
        const int c = std::memcmp(base + a.nameOffset, base + b.nameOffset, size_t(std::min(a.nameLength, b.nameLength)));
        return c < 0 || (c == 0 && a.nameLength < b.nameLength);
    });
    const QString relativeFolder = relativeFolderOf(dir);
    const auto here = m_reference.constFind(dir);
    const NameIndex* referenceHere = here == m_reference.constEnd() ? nullptr : &*here;

    for (Entry& e : entries) {
        if (cancelled())
            break;
        const QByteArrayView raw(base + e.nameOffset, e.nameLength);
        if (m_r.targetMode && !e.isDir() && isTemporaryName(raw)) {
            m_result.leftTemporaries << dir + QFile::decodeName(raw.toByteArray());
            continue;
        }
        if (!storableName(raw)) {
            const QString full = dir + QFile::decodeName(raw.toByteArray());
            warn(formatted(Translate(QStringLiteral("[1050]Имя \"%s\" не может быть сохранено в списке файлов, объект пропущен.")), full),
                 formatted(Translate(QStringLiteral("[1050]Имя \"%s\" не может быть сохранено в списке файлов, объект пропущен."), en), full));
            continue;
        }
        e.name = QString::fromUtf8(raw);
        if (!m_excluded.isEmpty() && m_excluded.contains(QString(dir + e.name).mid(m_sourceFolder.size())))
            continue;
        if (m_attrs && !m_attrs->takes(fileAttributes(e.name, e.mode)))
            continue;
        if (e.isDir()) {
            if (m_source->excludedObjects == u"-1")
                continue;
            if (!m_r.skipFolders.isEmpty() && m_r.skipFolders.contains(dir + e.name + u'/')) {
                reportStorageSkipped(dir + e.name);
                continue;
            }
            const qint64 bytesBefore = m_result.totalBytes;
            const qint64 held = walk(dir + e.name + u'/');
            if (cancelled())
                break;
            m_referenceHere = referenceHere;
            if (held == 0 && m_result.totalBytes == bytesBefore)
                addIfNeeded(dir, relativeFolder, e);
        } else if (e.isStorable()) {
            m_referenceHere = referenceHere;
            addIfNeeded(dir, relativeFolder, e);
        } else {
            const QString full = dir + e.name;
            warn(formatted(Translate(QStringLiteral("[1051]\"%s\" не является обычным файлом и пропущен.")), full),
                 formatted(Translate(QStringLiteral("[1051]\"%s\" не является обычным файлом и пропущен."), en), full));
        }
        publishProgress(dir);
    }
    return qint64(entries.size());
}

ScanResult LocalScanner::run()
{
    const TSourceList list = ReadSourceData(m_r.sourceList);
    m_checkDuplicates = list.items.size() > 1;

    if (m_r.targetMode && !list.items.isEmpty()) {
        struct stat st {};
        const QString target = list.items.first().fullpath;
        const bool exists = ::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!exists && ::access(QFile::encodeName(rootPrefix(target)).constData(), F_OK) == 0) {
            const QString text = Translate(QStringLiteral(
                "[457]Конечной папки не существует. Указанная папка будет создана и произведена полная синхронизация исходных данных в созданную папку."));
            report(ScanMessage::Plain, text,
                   Translate(QStringLiteral("[457]Конечной папки не существует. Указанная папка будет создана и произведена полная синхронизация исходных данных в созданную папку."), en));
            m_result.code = ScanTargetMissing;
            return std::move(m_result);
        }
    }

    QElapsedTimer duration;
    duration.start();
    bool reached = false;
    for (const TSourceData& source : list.items) {
        if (cancelled())
            break;
        m_source = &source;
        QString path = source.fullpath;
        m_root = rootPrefix(path);

        if (source.objectType == 1) {
            if (!path.endsWith(u'/'))
                path += u'/';
            m_sourceFolder = path;
            m_sourceIsRoot = path == m_root;
            if (m_sourceIsRoot) {
                m_base = path;
            } else {
                const qsizetype slash = path.lastIndexOf(u'/', path.size() - 2);
                m_base = path.left(slash + 1);
            }
            m_masks = FileMaskList(source.masks);
            // Exclusive masks always apply: "*.*" among them leaves nothing out of what they exclude.
            m_maskTest = !m_masks.matchesAll() || !source.IsInclusiveMask;
            m_attrs.reset();
            if (!source.excludedAttr.isEmpty())
                m_attrs.emplace(source.excludedAttr);
            m_excluded.clear();
            if (!source.excludedObjects.isEmpty() && source.excludedObjects != u"-1") {
                for (const QString& item : source.excludedObjects.split(u';', Qt::SkipEmptyParts)) {
                    const qsizetype colon = item.indexOf(u':');
                    m_excluded.insert(colon < 0 ? item : item.mid(colon + 1));
                }
            }
            if (m_r.message) {
                report(ScanMessage::Heading, Translate(QStringLiteral("[77]Сканирование папки")) + QStringLiteral("  ") + source.fullpath);
                report(ScanMessage::Plain, Translate(QStringLiteral("[116]Маски файлов")) + QStringLiteral(": ") + source.masks_st);
                report(ScanMessage::Plain, Translate(QStringLiteral("[861]Атрибуты")) + QStringLiteral(": ") + source.excludedAttr_st);
                report(ScanMessage::Plain, Translate(QStringLiteral("[115]Подпапки")) + QStringLiteral(": ") + source.excludedObjects_st);
            }
            if (m_r.skipFolders.contains(path) && QFileInfo(path).isDir()) {
                // The source folder is the task's storage: its backups are not sources.
                reportStorageSkipped(path.chopped(1));
                reached = true;
                continue;
            }
            const qint64 bytesBefore = m_result.totalBytes;
            const qint64 filesBefore = m_result.count - m_result.folderCount;
            const qint64 held = walk(path);
            if (held >= 0)
                reached = true;
            const bool ownNameKept = m_r.storeFullPath || source.NeedCreateThisFolder;
            if (held == 0 && m_result.totalBytes == bytesBefore && m_r.emptyFolders && !cancelled() && !m_sourceIsRoot &&
                ownNameKept) {
                // The source folder itself is empty: keep it as an empty folder (only where its
                // own name is part of the backup; otherwise there is nothing to record).
                Entry e;
                e.name = path.mid(m_base.size()).chopped(1);
                e.mode = S_IFDIR;
                int error = 0;
                statEntry(AT_FDCWD, QFile::encodeName(path.chopped(1)).constData(), e, &error);
                // Its paths are those of an entry of the base folder, whose relative folder keeps
                // everything (the own-name cut applies below the source folder only).
                QString relBase = m_r.storeFullPath ? m_base.mid(m_root.size()) : QString();
                relBase.replace(u'/', u'|');
                setReferenceFolder(m_base);
                addIfNeeded(m_base, relBase, e);
            }
            if (m_r.message) {
                // This folder's own share; the totals of all follow at the end.
                const qint64 bytes = m_result.totalBytes - bytesBefore;
                QString size = Translate(QStringLiteral("[95]Объем данных")) + QStringLiteral(": ") + sizeWithBytes(bytes);
                report(ScanMessage::Plain, size + QStringLiteral(",  ") + Translate(QStringLiteral("[226]Файлов")) +
                                               QStringLiteral(": ") +
                                               formatCount(m_result.count - m_result.folderCount - filesBefore));
            }
        } else if (source.objectType == 2) {
            if (m_r.message)
                report(ScanMessage::Heading, Translate(QStringLiteral("[223]Сканирование файла")) + QStringLiteral("  ") + path);
            Entry e;
            int error = 0;
            const qsizetype slash = path.lastIndexOf(u'/');
            e.name = path.mid(slash + 1);
            if (!statEntry(AT_FDCWD, QFile::encodeName(path).constData(), e, &error)) {
                m_result.skippedPaths << path;
                warn(systemError(error) + QStringLiteral(". ") + formatted(Translate(QStringLiteral("[84]Файл \"%s\" пропущен.")), path),
                     QStringLiteral("The system cannot find the file specified. ") +
                         formatted(Translate(QStringLiteral("[84]Файл \"%s\" пропущен."), en), path));
                continue;
            }
            reached = true;
            if (e.isDir() || !e.isStorable()) {
                warn(formatted(Translate(QStringLiteral("[1051]\"%s\" не является обычным файлом и пропущен.")), path),
                     formatted(Translate(QStringLiteral("[1051]\"%s\" не является обычным файлом и пропущен."), en), path));
                continue;
            }
            // A single file keeps its name (or its path below the root): masks and attributes do
            // not apply to it.
            m_sourceFolder = m_base = path.left(slash + 1);
            m_sourceIsRoot = true; // its relative path is just its name
            m_maskTest = false;
            setReferenceFolder(m_base);
            addIfNeeded(m_base, relativeFolderOf(m_base), e);
        }
        // Other object types are not local sources: passed over.
    }

    if (m_r.reference && !cancelled())
        m_result.gone = goneFromReference(*m_r.reference, m_referenceMet, m_result.skippedPaths);
    return finishScan(m_r, std::move(m_result), cancelled(), reached, duration.elapsed(),
                      QStringLiteral("[244]Все указанные пути с исходными данными недоступны."));
}

} // namespace

QStringList goneFromReference(const TMassSourceFile& reference, const std::vector<bool>& met,
                              const QStringList& skippedPaths)
{
    QStringList gone;
    for (qsizetype i = 0; i < reference.size() && size_t(i) < met.size(); ++i)
        if (!met[size_t(i)])
            gone << reference[i].sourcePath();
    removeAtOrBelow(gone, skippedPaths);
    return gone;
}

void removeAtOrBelow(QStringList& paths, const QStringList& places)
{
    if (places.isEmpty())
        return;
    QStringList folders = places;
    for (QString& place : folders)
        if (!place.endsWith(u'/'))
            place += u'/';
    paths.removeIf([&](const QString& path) {
        return std::any_of(folders.cbegin(), folders.cend(), [&](const QString& folder) {
            return path.startsWith(folder) || path == QStringView(folder).chopped(1);
        });
    });
}

void reportScanMessage(const ScanRequest& request, ScanResult& result, ScanMessage kind, const QString& text,
                       const QString& textEn)
{
    result.message = text;
    if (request.message) {
        request.message(kind, text);
        return;
    }
    const QString tag = kind == ScanMessage::Warning ? QStringLiteral("Warning: ")
                        : kind == ScanMessage::Error ? QStringLiteral("Error: ")
                                                     : QString();
    if (request.log)
        request.log(tag + text);
    if (request.logEn)
        request.logEn(tag + (textEn.isEmpty() ? text : textEn));
}

QString scanSizeLine(const ScanResult& result, bool english)
{
    const QString lang = english ? en : QString();
    return Translate(QStringLiteral("[95]Объем данных"), lang) + QStringLiteral(": ") +
           FormatSize(SizeUnit::Auto, english, 2, result.totalBytes) + QStringLiteral(", ") +
           Translate(QStringLiteral("[226]Файлов"), lang) + QStringLiteral(": ") +
           formatCount(result.count - result.folderCount);
}

ScanResult finishScan(const ScanRequest& r, ScanResult&& result, bool cancelled, bool reached, qint64 elapsedMs,
                      const QString& unreachableText)
{
    if (r.threadMode && r.status)
        r.status(4, scanSizeLine(result));
    if (cancelled) {
        result.files.clear();
        result.count = result.folderCount = result.totalBytes = 0;
        result.cancelled = true;
        if (r.message)
            reportScanMessage(r, result, ScanMessage::Plain, Translate(QStringLiteral("[778]СКАНИРОВАНИЕ ОТМЕНЕНО.")));
        return std::move(result);
    }
    result.files.squeeze();
    if (r.message) {
        const QString line = QStringLiteral("\r\n") + QString(66, u'-') + QStringLiteral("\r\n");
        reportScanMessage(r, result, ScanMessage::Plain, line + Translate(QStringLiteral("[88]СКАНИРОВАНИЕ ЗАВЕРШЕНО")));
        reportScanMessage(r, result, ScanMessage::Plain, QStringLiteral("    ") + scanSizeLine(result));
        reportScanMessage(r, result, ScanMessage::Plain,
                          QStringLiteral("    ") + Translate(QStringLiteral("[89]Время сканирования")) +
                              QStringLiteral(": ") +
                              formatted(Translate(QStringLiteral("[2412]%s с")),
                                        QString::number(elapsedMs / 1000.0, 'f', 1)));
    }
    if (!reached) {
        reportScanMessage(r, result, ScanMessage::Error, Translate(unreachableText), Translate(unreachableText, en));
        result.code = ScanNothingReachable;
        return std::move(result);
    }
    result.code = ScanCompleted;
    return std::move(result);
}

bool sameWrittenTime(TDateTime a, TDateTime b)
{
    if (a == b)
        return true;
    // Days 10000 to 99999 (the years 1927 to 2173) are written with ten decimals: compare the
    // values rounded to ten decimals, unless one lies so near a rounding boundary that the
    // product's own rounding could decide it — then the written texts are compared.
    if (a >= 10000 && a < 100000 && b >= 10000 && b < 100000) {
        const double x = a * 1e10;
        const double y = b * 1e10;
        if (std::fabs(x - std::floor(x) - 0.5) > 0.01 && std::fabs(y - std::floor(y) - 0.5) > 0.01)
            return std::llround(x) == std::llround(y);
    }
    char x[32], y[32];
    std::snprintf(x, sizeof x, "%.15g", a);
    std::snprintf(y, sizeof y, "%.15g", b);
    return std::strcmp(x, y) == 0;
}

QString rootPrefix(const QString& path)
{
    if (path.startsWith(QStringLiteral("//"))) {
        // "//computer/share/"
        const qsizetype a = path.indexOf(u'/', 2);
        if (a < 0)
            return path + u'/';
        const qsizetype b = path.indexOf(u'/', a + 1);
        return b < 0 ? path + u'/' : path.left(b + 1);
    }
    return QStringLiteral("/");
}

ScanResult scanLocal(const ScanRequest& request)
{
    try {
        LocalScanner scanner(request);
        return scanner.run();
    } catch (const ZKError&) {
        throw;
    } catch (const std::exception& e) {
        throw ZKError(QStringLiteral("AddIfNeeded: ") + QString::fromLocal8Bit(e.what()));
    }
}

} // namespace tb
