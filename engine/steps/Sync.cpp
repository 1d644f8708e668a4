/*
 * Plans and carries out a one-way synchronisation of scanned source objects into a single target,
 * either a local folder or an FTP server. addSyncSteps hooks step functions and a release step
 * into the run, all sharing one SyncRun. Once the task type is chosen as synchronisation,
 * syncStartStep opens the target and starts scanning it on another thread. synchroniseStep later
 * waits for that scan, works out which sources could not be seen, and has planSync and analyseSync
 * compare the source scan, the target scan and the source list remembered from the last run. It
 * then performs adds and updates before deletions, logs the counts, and stores both the change
 * list and the new remembered list in the database.
 */
#include "engine/steps/Sync.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/StatusLines.h"
#include "codec/StoragePaths.h"
#include "engine/BSThread.h"
#include "engine/StatusChannel.h"
#include "engine/steps/RunRecords.h"
#include "engine/steps/SourceRoots.h"
#include "engine/steps/SyncFtpTarget.h"
#include "engine/steps/SyncTarget.h"
#include "engine/steps/TaskSteps.h"
#include "storage/Drives.h"
#include "storage/Paths.h"
#include "storage/SizeText.h"
#include "storage/transfer/BackupTransfer.h"
#include "store/Database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>

namespace tb {

namespace {

// The language code passed to Translate when a line is wanted for the English log.
const QString en = QStringLiteral("en");

// Gives Translate its language argument: "en" for the English text, otherwise an empty string, the
// same value the calls that name no language pass.
QString language(bool english)
{
    return english ? en : QString();
}

// A day number as the whole second it shows when written as a date and a time.
qint64 wholeSecond(TDateTime day)
{
    // The day fraction becomes milliseconds and is rounded before dividing, so float error cannot
    // move a time across a second. A value stored as 35999999.9999 ms rounds to 36000000 and stays
    // in second 36000. floor (not truncation) keeps a time before day 0 in the earlier second:
    // -500 ms gives -0.5, which becomes -1.
    return qint64(std::floor(std::round(day * 86400000.0) / 1000.0));
}

// The folder part of a relative path: "a|b|" of "a|b|c" and of "a|b|c|"; "" at the top.
QString parentOf(const QString& relative)
{
    // The search for '|' starts before a trailing separator. For "a|b|c" (size 5), end is 4 and
    // the last '|' at or before 4 is at 3, giving "a|b|". For "a|b|c|" (size 6), end is also 4,
    // giving the same result. "a" finds no '|' and yields "". For "" or "|", end is negative.
    const qsizetype end = relative.size() - (relative.endsWith(u'|') ? 2 : 1);
    if (end < 0)
        return {};
    return relative.left(relative.lastIndexOf(u'|', end) + 1);
}

// Adds `folder` ("a|b|") and every folder above it.
void addFolderChain(QSet<QString>& folders, QString folder)
{
    // Stopping at the first folder already in the set is enough, because a folder is only ever
    // added together with every folder above it. "a|b|" inserts "a|b|" and then "a|", and ends at
    // "".
    while (!folder.isEmpty() && !folders.contains(folder)) {
        folders.insert(folder);
        folder = parentOf(folder);
    }
}

// A file record whose paths are kept as a shared folder text and its name (as the scanners make
// them): its paths can be compared without building them.
bool isSplitFile(const TSourceFile& r)
{
    // A record kept whole holds its whole paths where the split one holds its folders, and a
    // file's whole source path never ends with "/".
    const QString& folder = r.relativeFolder();
    return r.isFile && r.sourceFolder().endsWith(u'/') && (folder.isEmpty() || folder.endsWith(u'|'));
}

// Whether `path` is the source path of `s`.
bool isPathOf(const QString& path, const TSourceFile& s)
{
    // The length is checked first, then the folder prefix, then the name in place, so no joined
    // path string is built for each record. Folder "/s/a/" with name "x.txt" matches "/s/a/x.txt",
    // whose length is 5 + 5.
    if (isSplitFile(s)) {
        const QString& folder = s.sourceFolder();
        const QString& name = s.name();
        return path.size() == folder.size() + name.size() && path.startsWith(folder) &&
               QStringView(path).sliced(folder.size()) == name;
    }
    return path == s.sourcePath();
}

// Whether two records have the same relative path.
bool sameRelative(const TSourceFile& a, const TSourceFile& b)
{
    // Split records are always files, so comparing the name and the shared folder text is enough.
    // Any other pair must also agree on being a file, and is compared on the built relative path.
    if (isSplitFile(a) && isSplitFile(b))
        return a.name() == b.name() && a.relativeFolder() == b.relativeFolder();
    return a.isFile == b.isFile && a.relativePath() == b.relativePath();
}

// The place of a relative path below the target as the target names it: "a/b/c", no trailing "/".
QString placeOf(const QString& relative)
{
    // "a|b|c" becomes "a/b/c", and the folder form "a|b|" becomes "a/b".
    QString place = relative;
    if (place.endsWith(u'|'))
        place.chop(1);
    return place.replace(u'|', u'/');
}

// "a/b/c" gives "a/b". A place with no '/' gives "", the target itself.
QString parentPlace(const QString& place)
{
    const qsizetype slash = place.lastIndexOf(u'/');
    return slash < 0 ? QString() : place.left(slash);
}

// A path with its symbolic links resolved as far as it exists.
QString resolvedPath(const QString& path)
{
    // A relative path is first made absolute against the current directory. canonicalFilePath is
    // empty for a path that does not exist, so the loop strips one component at a time until an
    // existing ancestor resolves, then puts the stripped tail back. Example: "/data/link/new/x",
    // where "/data/link" links to "/mnt/d" and "new" does not exist, resolves to "/mnt/d/new/x".
    // The loop stops at "/"; if nothing resolves, the cleaned path is returned with "/" as its
    // head.
    QString head = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    QString tail;
    while (head.size() > 1) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty())
            return QDir::cleanPath(canonical + tail);
        const qsizetype slash = head.lastIndexOf(u'/');
        tail.prepend(head.mid(slash));
        head = slash <= 0 ? QStringLiteral("/") : head.left(slash);
    }
    return QDir::cleanPath(head + tail);
}

bool within(const QString& path, const QString& folder)
{
    // The '/' after the folder stops "/a/bc" from counting as within "/a/b". A folder of "/" holds
    // every path.
    return folder == u"/" || path == folder || path.startsWith(folder + u'/');
}

// The "[N]" texts are keys for Translate. Each "%s" is filled in order by formatText or
// LogText::tr.
const QString textTargetScan = QStringLiteral("[240]Сканирование конечной папки \"%s\"");
const QString textAnalysis = QStringLiteral("[374]Анализ изменений");
const QString textAnalysed = QStringLiteral("[376]Анализ изменений завершен.");
const QString textFolderError = QStringLiteral("[759]Ошибка создания папки \"%s\".");
const QString textNotCopied = QStringLiteral("[724]Файл \"%s\" не был скопирован.");
const QString textVanished = QStringLiteral("[463]Папка \"%s\" стала недоступной.");
const QString textCopyError = QStringLiteral("[639]Ошибка копирования файла \"%s\"");
const QString textDeleteError = QStringLiteral("[454]Ошибка удаления файла \"%s\".");
const QString textFolderDeleteError = QStringLiteral("[477]Ошибка удаления папки \"%s\".");
const QString textNested =
    QStringLiteral("[1930]Конечная папка \"%s\" не может находиться внутри исходных данных \"%s\" или содержать их.");
const QString textKept = QStringLiteral(
    "[1932]Часть исходных данных не была просканирована: объекты в \"%s\" из конечной папки не удаляются.");
const QString textPreviousUnreadable = QStringLiteral(
    "[1933]Список исходных файлов прошлой синхронизации не читается, файлы сравниваются с конечной папкой: %s");
const QString textClash = QStringLiteral(
    "[1934]Файл \"%s\" не синхронизирован: в конечной папке то же место занимает файл \"%s\".");
const QString textSizeOnly = QStringLiteral(
    "[1935]Сервер конечной папки \"%s\" не позволяет задавать время изменения файлов: время не сохраняется, и "
    "файлы в конечной папке сравниваются только по размеру.");

// "[N]text" translated with its ` "%s"` place left out (a caption).
QString withoutPlace(const QString& text, const QString& lang = {})
{
    // Used for the status caption. For example, the target scan caption is shown without the
    // target path that its log line carries.
    return Translate(text, lang).remove(QStringLiteral(" \"%s\""));
}

void setCaption(const TransferChannel& channel, const QString& caption)
{
    channel.setStatus(statusLine::Caption, caption);
}

// A line of the plan or of the result: the label padded to `width` (`widthEn` in English); a label
// that fills it is still kept apart from its value.
LogText countLine(const QString& label, int width, int widthEn, const LogText& value)
{
    // The text is built lazily for each language the log asks for. A label shorter than the width
    // is padded to it. A longer label stays whole (leftJustified does not cut it) and gets one
    // space unless the value already starts with one. The plan lines pass values starting with "
    // ", so a label of width 23 or more is followed directly by that space.
    return LogText([=](bool english) -> QString {
        const QString text = Translate(label, language(english));
        const QString shown = value.text(english);
        const int w = english ? widthEn : width;
        return (text.size() >= w && !shown.startsWith(u' ') ? text + u' ' : text.leftJustified(w)) + shown;
    });
}

// What the next run compares with: every scanned source object as it is now, except those whose
// add or update failed, which keep what was remembered of them (or nothing), so that they are
// tried again; objects the scan could not see keep their remembered entries.
TMassSyncSourceFile rememberedSources(const TMassSourceFile& sources, const TMassSourceFile& changes,
                                      const TMassSyncSourceFile& previous, const QStringList& skipped)
{
    // These are sources whose add or update was planned but not stored, including folders whose
    // creation failed.
    QSet<QString> failed;
    for (const TSourceFile& c : changes)
        if ((c.syncAction == SyncAdd || c.syncAction == SyncUpdate) && !c.stored)
            failed.insert(c.sourcePath());
    // The index of the previous list is built only when some change failed, because only those
    // paths need their old entry.
    QHash<QString, qsizetype> before;
    if (!failed.isEmpty())
        for (qsizetype i = 0; i < previous.size(); ++i)
            before.insert(previous[i].sourcePath, i);

    TMassSyncSourceFile out;
    out.reserve(sources.size());
    for (const TSourceFile& s : sources) {
        QString path = s.sourcePath();
        // A failed object keeps its old entry only if it was remembered as the same kind (file or
        // folder). Otherwise it is left out, so the next analysis treats it as unknown.
        if (!failed.isEmpty() && failed.contains(path)) {
            const auto it = before.constFind(path);
            if (it != before.constEnd() && previous[*it].isFile == s.isFile)
                out.push_back(previous[*it]);
            continue;
        }
        // The same order as the source scan is kept, which lets the next analysis walk both lists
        // together.
        out.push_back({std::move(path), s.isFile, s.modified});
    }
    // Remembered entries at or below a skipped path are copied unchanged, so what an unseen source
    // held is still known next time. A failed delete needs no entry, because the next target scan
    // finds the unmatched file again.
    if (!skipped.isEmpty()) {
        for (const TSyncSourceFile& p : previous) {
            for (const QString& path : skipped) {
                if (p.sourcePath == path || p.sourcePath.startsWith(path + u'/')) {
                    out.push_back(p);
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace

SyncPlan analyseSync(const SyncAnalysisInput& input)
{
    SyncPlan plan;
    // These empty lists stand in for missing inputs, so the walks below need no null checks. A
    // missing target counts as empty, which makes every source an add and plans no deletions.
    static const TMassSourceFile none;
    static const TMassSyncSourceFile nothingRemembered;
    const TMassSourceFile& sources = input.sources ? *input.sources : none;
    const TMassSourceFile& target = input.target && !input.targetMissing ? *input.target : none;
    const TMassSyncSourceFile& previous = input.previous ? *input.previous : nothingRemembered;

    // The plan holds copies of the records with a fresh outcome. Folder entries count among the
    // adds and deletes too. addBytes counts only new files, while bytesToCopy also includes
    // updates and drives the percentage.
    const auto planned = [&plan](const TSourceFile& record, quint8 action) {
        TSourceFile change = record;
        change.syncAction = action;
        change.stored = false;
        change.reason.clear();
        plan.changes.push_back(std::move(change));
        switch (action) {
        case SyncAdd:
            ++plan.adds;
            plan.addBytes += record.size;
            plan.bytesToCopy += record.size;
            break;
        case SyncUpdate:
            ++plan.updates;
            plan.bytesToCopy += record.size;
            break;
        default:
            ++plan.deletes;
            break;
        }
    };

    // Both scans, and the remembered list (written from a scan), list their objects in the same
    // order, so each is matched by walking along the other; a lookup table is made only for the
    // objects that are not where the walk expects them.
    QVector<qsizetype> matchedBy(target.size(), -1); // the source file that has the target file's place
    QHash<QString, qsizetype> targetIndex;
    // Target folder entries are stepped over. When the record at the cursor is this file, the
    // cursor moves past it. Otherwise a lookup by relative path is built on the first miss and the
    // cursor jumps past the hit. Example: for sources x, y, z against target x, z, x matches at 0,
    // y misses and leaves the cursor at 1, and z matches at 1.
    const auto findTarget = [&](const TSourceFile& s, qsizetype& cursor) -> qsizetype {
        while (cursor < target.size() && !target[cursor].isFile)
            ++cursor; // folder entries never have a file's place
        if (cursor < target.size() && sameRelative(target[cursor], s))
            return cursor++;
        if (targetIndex.isEmpty() && !target.isEmpty()) {
            targetIndex.reserve(target.size());
            for (qsizetype i = 0; i < target.size(); ++i)
                if (target[i].isFile)
                    targetIndex.insert(target[i].relativePath(), i);
        }
        const auto it = targetIndex.constFind(s.relativePath());
        if (it == targetIndex.constEnd())
            return -1;
        cursor = *it + 1;
        return *it;
    };
    QHash<QString, qsizetype> rememberedIndex;
    // Works like findTarget, but on the remembered list, matched by source path. It returns null
    // when the source was not remembered.
    const auto findRemembered = [&](const TSourceFile& s, qsizetype& cursor) -> const TSyncSourceFile* {
        if (cursor < previous.size() && isPathOf(previous[cursor].sourcePath, s))
            return &previous[cursor++];
        if (rememberedIndex.isEmpty() && !previous.isEmpty()) {
            rememberedIndex.reserve(previous.size());
            for (qsizetype i = 0; i < previous.size(); ++i)
                rememberedIndex.insert(previous[i].sourcePath, i);
        }
        const auto it = rememberedIndex.constFind(s.sourcePath());
        if (it == rememberedIndex.constEnd())
            return nullptr;
        cursor = *it + 1;
        return &previous[*it];
    };
    // Folders of the target that hold something: only for source folder entries.
    QSet<QString> targetFolders;
    bool targetFoldersMade = false;
    // The set is built only when the first source folder entry asks. It holds every folder above a
    // target file, and every folder entry with its own chain.
    const auto targetHasFolder = [&](const QString& relative) {
        if (!targetFoldersMade) {
            targetFoldersMade = true;
            for (const TSourceFile& t : target) {
                const QString path = t.relativePath();
                addFolderChain(targetFolders, t.isFile ? parentOf(path) : path);
            }
        }
        return targetFolders.contains(relative);
    };

    qsizetype targetCursor = 0;
    qsizetype rememberedCursor = 0;
    QHash<QString, qsizetype> added; // places of the files to add, against sources that overlap
    const QString* lastFolder = nullptr; // the folder text of the last split file record
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const TSourceFile& s = sources[i];
        // A source folder entry is always a needed folder. It is planned as an add only when
        // nothing in the target already has that folder.
        if (!s.isFile) {
            const QString relative = s.relativePath();
            addFolderChain(plan.neededFolders, relative);
            if (!targetHasFolder(relative))
                planned(s, SyncAdd);
            continue;
        }
        // The records of one folder share its text: its chain is added once.
        const bool split = isSplitFile(s);
        // Records of one folder share the QString data of its text. A different pointer or size
        // with equal text just repeats the chain, which addFolderChain ends at once.
        if (!split || !lastFolder || lastFolder->constData() != s.relativeFolder().constData() ||
            lastFolder->size() != s.relativeFolder().size()) {
            addFolderChain(plan.neededFolders, parentOf(s.relativePath()));
            lastFolder = split ? &s.relativeFolder() : nullptr;
        }
        // A place that another source file took first (sources that overlap in the target).
        qsizetype first = -1;
        const qsizetype found = findTarget(s, targetCursor);
        // A file with no target counterpart claims its place in `added`. A later source with the
        // same relative place gets the first one's index.
        if (found < 0) {
            const QString relative = s.relativePath();
            const auto it = added.constFind(relative);
            if (it == added.constEnd())
                added.insert(relative, i);
            else
                first = *it;
        } else if (matchedBy[found] >= 0) {
            first = matchedBy[found];
        }
        // Clashes are stored as pairs: this source, then the one that took the place first. The
        // later source is neither added nor updated. For example, "/d1/a.txt" and "/d2/a.txt",
        // both placed at "a.txt", give one add and one clash.
        if (first >= 0) {
            plan.clashes << s.sourcePath() << sources[first].sourcePath();
            continue;
        }
        if (found < 0) {
            planned(s, SyncAdd);
            continue;
        }
        matchedBy[found] = i;
        const TSourceFile& t = target[found];
        // A size difference always means an update. With no remembered list, an equal size is
        // compared on the target's time to the whole second, or counts as unchanged when the
        // target keeps no times. With a list, the source's current time is compared with the
        // remembered one instead: 10:00:00.4 against 10:00:00.9 is unchanged. A source that was
        // remembered as a folder is updated. One that was not remembered is updated unless the
        // target keeps no times.
        bool changed = t.size != s.size;
        if (!changed && previous.isEmpty()) {
            changed = !input.sizeOnly && wholeSecond(t.modified) != wholeSecond(s.modified);
        } else if (!changed) {
            const TSyncSourceFile* known = findRemembered(s, rememberedCursor);
            changed = known ? !known->isFile || wholeSecond(known->modified) != wholeSecond(s.modified)
                            : !input.sizeOnly;
        }
        if (changed)
            planned(s, SyncUpdate);
    }

    // With deletion turned off, the plan has no deletions and no kept places either.
    if (input.doNotDelete)
        return plan;
    // Deletions are pushed after every add and update. The copy loop relies on this order and
    // stops at the first deletion.
    for (qsizetype i = 0; i < target.size(); ++i) {
        const TSourceFile& t = target[i];
        if (t.isFile && matchedBy[i] >= 0)
            continue;
        const QString relative = t.relativePath();
        // Folder paths end with '|', the same form as neededFolders, so a target folder that the
        // sources still need is kept.
        if (!t.isFile && plan.neededFolders.contains(relative))
            continue;
        const QString* keeping = nullptr;
        for (const QString& place : input.keepPlaces) {
            // An empty place stands for a whole unseen source mapped onto the target root, and
            // keeps everything. Otherwise the place itself and anything below "place|" are kept,
            // and only counted.
            if (place.isEmpty() || relative == place || relative.startsWith(place + u'|')) {
                keeping = &place;
                break;
            }
        }
        if (keeping) {
            ++plan.keptDeletes;
            if (!plan.keptPlaces.contains(*keeping))
                plan.keptPlaces << *keeping;
            continue;
        }
        planned(t, SyncDelete);
    }
    return plan;
}

QStringList targetPlacesOf(const TSourceList& sources, bool storeFullPath, const QStringList& sourcePaths)
{
    QStringList places;
    // Places use the relative form without a trailing separator, each listed once: "docs/old/"
    // becomes "docs|old".
    const auto add = [&places](QString place) {
        place.replace(u'/', u'|');
        if (place.endsWith(u'|'))
            place.chop(1);
        if (!places.contains(place))
            places << place;
    };
    for (QString path : sourcePaths) {
        // A trailing '/' is dropped so paths compare with item paths, but "/" is left whole.
        if (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        for (const TSourceData& item : sources.items) {
            // A type 2 item matches only its exact path and maps to its name, or to its path below
            // the root prefix when full paths are stored.
            if (item.objectType == 2) {
                if (item.fullpath == path)
                    add(storeFullPath ? path.mid(rootPrefix(path).size()) : path.mid(path.lastIndexOf(u'/') + 1));
                continue;
            }
            if (item.objectType != 1)
                continue;
            const QString folder = addTrailingSeparator(item.fullpath);
            // The path counts as in this type 1 item when it is the folder itself or lies below
            // it. The added '/' stops "/docs2" from matching "/docs/".
            if (!QString(path + u'/').startsWith(folder))
                continue;
            const QString root = rootPrefix(folder);
            const bool isRoot = folder == root;
            // base is the folder's parent, found by searching back from before the folder's own
            // trailing '/'. For "/home/u/docs/", base is "/home/u/", and "/home/u/docs/old" gives
            // "docs/old".
            const QString base = isRoot ? folder : folder.left(folder.lastIndexOf(u'/', folder.size() - 2) + 1);
            QString place = storeFullPath ? path.mid(root.size()) : path.mid(base.size());
            // Without its own folder in the target, the folder's name is dropped. "docs/old"
            // becomes "old", and the folder itself, "docs", becomes the empty place that keeps the
            // whole target.
            if (!storeFullPath && !item.NeedCreateThisFolder && !isRoot) {
                const qsizetype slash = place.indexOf(u'/');
                place = slash < 0 ? QString() : place.mid(slash + 1);
            }
            add(place);
        }
    }
    return places;
}

QString nestedTargetProblem(const QString& target, const TSourceList& sources, const QString& lang)
{
    // Links are resolved on both sides, so a target reached through a symbolic link is still
    // caught. The message names the first source found nested either way, and an empty result
    // means there is no nesting.
    const QString resolvedTarget = resolvedPath(target);
    for (const TSourceData& item : sources.items) {
        if (item.fullpath.isEmpty())
            continue;
        const QString source = resolvedPath(item.fullpath);
        if (within(resolvedTarget, source) || within(source, resolvedTarget))
            return formatText(Translate(textNested, lang), {target, item.fullpath});
    }
    return {};
}

SyncPlan planSync(const TransferChannel& channel, const SyncTarget& target, const ScanResult& targetScan,
                  const SyncAnalysisInput& input)
{
    // The scan summary appears only for an existing target. The file count is all objects minus
    // folders.
    if (!input.targetMissing) {
        const qint64 total = targetScan.totalBytes;
        const qint64 files = targetScan.count - targetScan.folderCount;
        channel.write(LogText([total, files](bool english) -> QString {
            const QString lang = language(english);
            return Translate(QStringLiteral("[193]Сканирование завершено."), lang) + u' ' +
                   Translate(QStringLiteral("[225]В конечной папке объем данных"), lang) + QStringLiteral(": ") +
                   sizeWithBytes(total, english) + QStringLiteral(",  ") + filesText(files, english);
        }));
        setCaption(channel, QString());
        channel.setStatus(statusLine::Detail, QString());
    }
    channel.timeLine();
    setCaption(channel, Translate(textAnalysis) + QStringLiteral(" ..."));
    channel.write(LogText::tr(textAnalysis) + u" ...");
    // When the target cannot set modification times, this warning comes before the analysis,
    // because equal sizes will then count as unchanged.
    if (input.sizeOnly)
        channel.warning(LogText::tr(textSizeOnly, {target.shownPath()}));

    SyncPlan plan = analyseSync(input);

    setCaption(channel, Translate(textAnalysed));
    channel.write(LogText::tr(textAnalysed));
    // Kept places are turned back into target paths for the message.
    for (const QString& place : std::as_const(plan.keptPlaces))
        channel.warning(LogText::tr(textKept, {target.shownPath(placeOf(place))}));
    // The `i + 1` bound reads clashes two at a time, as analyseSync writes them.
    for (qsizetype i = 0; i + 1 < plan.clashes.size(); i += 2)
        channel.warning(LogText::tr(textClash, {plan.clashes[i], plan.clashes[i + 1]}));
    if (plan.changes.isEmpty()) {
        channel.write(LogText::tr(QStringLiteral("[710]Изменений не найдено.")));
        return plan;
    }

    // The plan.
    channel.timeLine();
    // A value starting with a space keeps even a label of full width apart from its number.
    // English labels use a width of 20, the others 23.
    const auto count = [](qint64 n) { return LogText(QString::number(n)); };
    channel.write(countLine(QStringLiteral("[700]Файлов для добавления:"), 23, 20, LogText(u" ") + count(plan.adds)));
    channel.write(countLine(QStringLiteral("[669]Файлов для обновления:"), 23, 20, LogText(u" ") + count(plan.updates)));
    channel.write(countLine(QStringLiteral("[429]Файлов для удаления:"), 23, 20,
                            input.doNotDelete ? LogText(u" (") + LogText::tr(QStringLiteral("[245]Отключено")) + u")"
                                              : LogText(u" ") + count(plan.deletes)));
    return plan;
}

TMassSyncSourceFile readRememberedSources(const TransferChannel& channel, const QByteArray& packed)
{
    // A task that never synchronised has no packed list and starts with an empty one.
    if (packed.isEmpty())
        return {};
    try {
        // An unreadable list is reported as a warning and treated as empty. The analysis then
        // compares sizes and times with the target itself.
        return ParseSyncSourceFiles(Decompress(packed));
    } catch (const std::exception& e) {
        channel.warning(LogText::tr(textPreviousUnreadable, {exceptionText(e)}));
        return {};
    }
}

QString filesText(qint64 files, bool english)
{
    return Translate(QStringLiteral("[226]Файлов"), language(english)) + QStringLiteral(": ") + formatCount(files);
}

namespace {

// What the synchronisation steps of one run share: the target, opened at the start of the run,
// and its scan, which goes on beside the scan of the sources (they touch different folders).
struct SyncRun {
    // Owned here. The scan thread holds a raw pointer to it, so the scan must be over before this
    // is reset or destroyed.
    std::unique_ptr<SyncTarget> target;
    // Valid from startScan until reset.
    std::future<ScanResult> scan;
    // Read by the scan's cancellation check on its own thread, and set by finish or by a cancel
    // during the wait.
    std::atomic<bool> stop{false};
    // The target scan's lines (user's language, English), written when the step reaches them.
    QStringList lines;
    QStringList linesEn;

    // Waiting here means the scan thread never outlives the target or the lines it writes to.
    ~SyncRun() { finish(); }
    // Ends the scan (if it still goes on) and waits for it.
    void finish()
    {
        // The stop flag is set first, so a scan still going on ends at its next check instead of
        // running to the end.
        stop = true;
        if (scan.valid())
            scan.wait();
    }
    void reset()
    {
        // The scan must end before `target` is dropped, since the scan still uses it.
        finish();
        scan = {};
        target.reset();
        lines.clear();
        linesEn.clear();
        stop = false;
    }
    void startScan(bool english)
    {
        ScanRequest request;
        request.emptyFolders = true;
        // Lines are only collected on the scan thread. synchroniseStep writes them to the log in
        // order after the scan is over.
        request.log = [this](const QString& line) { lines << line; };
        // English lines are collected only for a run that keeps an English log, so linesEn may
        // stay empty.
        if (english)
            request.logEn = [this](const QString& line) { linesEn << line; };
        request.cancelled = [this] { return stop.load(); };
        SyncTarget* t = target.get();
        // launch::async forces a thread of its own, so the target scan runs while the sources are
        // being scanned.
        scan = std::async(std::launch::async, [t, request] { return t->scan(request); });
    }
};

StepResult syncStartStep(TBSThread& run, RunContext& context, SyncRun& sync)
{
    // Anything left from an earlier run, including a scan still going on, is ended first.
    sync.reset();
    const TransferChannel channel = runChannel(run);
    TSourceList sources;
    try {
        context.storages = ParseStoragePaths(run.taskValue(QStringLiteral("StoragePaths")).toString(), true);
        sources = ReadSourceData(run.taskValue(QStringLiteral("SourceData")).toString());
    } catch (const std::exception& e) {
        channel.error(LogText(exceptionText(e)));
        return StepResult::Failed;
    }
    if (context.storages.isEmpty()) {
        channel.error(LogText::tr(QStringLiteral("[1651]Для задания не указано ни одного места хранения.")));
        return StepResult::Failed;
    }
    // Only the first storage path is used as the target.
    const TStoragePath& storage = context.storages.first();
    if (storage.TypePath == FtpStorage) {
        // Paths on a server say nothing about the sources here: there is no nesting to refuse.
        sync.target = makeFtpTarget(channel, storage);
    } else if (!nestedTargetProblem(storage.fullpath, sources).isEmpty()) {
        const QString path = storage.fullpath;
        channel.error(LogText([path, sources](bool english) -> QString {
            return nestedTargetProblem(path, sources, language(english));
        }));
        return StepResult::Failed;
    } else {
        // The target's disk and network share; then its scan starts.
        if (reportAbsentStorage(channel, storage, absentVolume(storage.fullpath, QString()), true))
            return StepResult::Failed;
        sync.target = makeFolderTarget(channel, storage, run.state().connectedPaths);
    }
    // A target that cannot be opened ends the step before any scan starts.
    if (!sync.target->open())
        return StepResult::Failed;
    sync.startScan(run.englishLog());
    return StepResult::Done;
}

StepResult synchroniseStep(TBSThread& run, RunContext& context, SyncRun& sync)
{
    RunState& state = run.state();
    const TransferChannel channel = runChannel(run);
    // Normally the target was opened and its scan started when the type was chosen. It is done
    // here only if that has not happened yet.
    if (!sync.target && syncStartStep(run, context, sync) == StepResult::Failed)
        return StepResult::Failed;
    SyncTarget* target = sync.target.get();
    const bool storeFullPath = run.taskValue(QStringLiteral("NeedStorePath")).toBool();
    const bool doNotDelete = run.taskValue(QStringLiteral("DoNotDeleteSyncFiles")).toBool();

    // What the source scan could not see. A source whose disk is not mounted, or that is empty or
    // missing while the remembered list knows objects below it, shows nothing: what it held is
    // unknown, not gone.
    QStringList skipped = context.scan.skippedPaths;
    TSourceList sources;
    try {
        sources = ReadSourceData(run.taskValue(QStringLiteral("SourceData")).toString());
    } catch (const std::exception& e) {
        channel.error(LogText(exceptionText(e)));
        return StepResult::Failed;
    }
    const QString shownTarget = target->shownPath();
    const TMassSyncSourceFile previous =
        readRememberedSources(channel, run.taskValue(QStringLiteral("PrevSyncSourceFiles")).toByteArray());
    SourceRootsInput roots;
    roots.sources = &sources;
    // A source that shows nothing, while the remembered list knows objects below it, counts as
    // unavailable rather than emptied.
    roots.listedBelow = listedBelowIn(previous);
    roots.scanSkipped = context.scan.skippedPaths;
    roots.confirmed = readConfirmedEmptySources(run.taskValue(QStringLiteral("ConfirmedEmptySources")));
    roots.synchronisation = true;
    const UnavailableSources unavailable = unavailableSources(channel, roots);
    // Confirmations of empty sources are read once and then cleared, so each confirmation covers
    // this run only.
    if (!roots.confirmed.isEmpty()) {
        try {
            storeConfirmedEmptySources(run.db(), run.taskId(), {});
        } catch (const std::exception& e) {
            channel.error(LogText(exceptionText(e)));
            return StepResult::Failed;
        }
    }
    if (unavailable.all) {
        channel.error(LogText::tr(noSourcesText()));
        return StepResult::Failed;
    }
    // Unavailable sources join the skipped paths, so their places in the target are kept and their
    // remembered entries carried over.
    skipped << unavailable.paths;

    // The analysis.
    channel.timeLine();
    setCaption(channel, withoutPlace(textTargetScan) + QStringLiteral(" ..."));
    channel.write(LogText::tr(textTargetScan, {shownTarget}));
    // The scan started with the run; a cancel ends the wait.
    while (sync.scan.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (run.checkCancel())
            sync.stop = true;
    ScanResult scanned;
    try {
        // get rethrows an exception thrown by the scan thread, and that ends the step as a
        // failure.
        scanned = sync.scan.get();
    } catch (const std::exception& e) {
        channel.error(LogText(exceptionText(e)));
        return StepResult::Failed;
    }
    // Lines are paired by index. An English line is written only if the English log exists and the
    // scan produced that line.
    for (qsizetype i = 0; i < sync.lines.size(); ++i) {
        if (channel.log)
            channel.log(sync.lines[i]);
        if (channel.logEn && i < sync.linesEn.size())
            channel.logEn(sync.linesEn[i]);
    }
    if (scanned.cancelled || run.isCancelled()) {
        channel.write(LogText::tr(QStringLiteral("[220]АНАЛИЗ ОТМЕНЕН.")));
        return StepResult::Failed;
    }
    // A missing target is not a failure: the analysis then plans every source as an add.
    const bool missing = scanned.code == ScanTargetMissing;
    if (!missing && scanned.code != ScanCompleted)
        return StepResult::Failed;

    SyncAnalysisInput input;
    input.sources = &context.scan.files;
    input.target = &scanned.files;
    input.targetMissing = missing;
    input.previous = &previous;
    input.doNotDelete = doNotDelete;
    // A target that cannot keep times makes equal sizes count as unchanged.
    input.sizeOnly = !target->keepsTimes();
    input.keepPlaces = targetPlacesOf(sources, storeFullPath, skipped);
    SyncPlan plan = planSync(channel, *target, scanned, input);
    // The plan holds its own copies of the records it needs, so the target list can be freed
    // before copying starts.
    scanned = ScanResult();
    if (plan.changes.isEmpty())
        return StepResult::Done;

    channel.timeLine();
    channel.write(LogText::tr(QStringLiteral("[219]Синхронизация исходных данных с конечной папкой \"%s\""), {shownTarget}));
    channel.setStatus(statusLine::Detail, QString());
    setCaption(channel, Translate(QStringLiteral("[954]Синхронизация данных")) + QStringLiteral(" ..."));

    QElapsedTimer timer;
    timer.start();
    int doneAdds = 0;
    int doneUpdates = 0;
    int doneDeletes = 0;
    bool stopped = false; // the target vanished
    bool cancelled = false;
    // Marks a change as stored and counts it by its kind. Anything that is neither an add nor an
    // update counts as a deletion.
    const auto done = [&](TSourceFile& change) {
        change.stored = true;
        change.reason.clear();
        if (change.syncAction == SyncAdd)
            ++doneAdds;
        else if (change.syncAction == SyncUpdate)
            ++doneUpdates;
        else
            ++doneDeletes;
    };
    // Whether the work stops after a failed operation: a target that is lost for good has said so
    // itself; a folder target that vanished is told here.
    const auto targetGone = [&](const SyncOp& op) {
        if (op.targetLost)
            return stopped = true;
        if (target->present())
            return false;
        channel.error(LogText::tr(textVanished, {shownTarget}));
        return stopped = true;
    };
    // Adds and updates.
    if (plan.adds + plan.updates > 0) {
        // A target that refuses to prepare for the new bytes ends the step before any copy.
        if (!target->prepare(plan.addBytes))
            return StepResult::Failed;
        channel.setStatus(statusLine::Percent, QStringLiteral("0"));
        const qint64 totalBytes = plan.bytesToCopy;
        qint64 bytesDone = 0;
        int lastPercent = 0;
        // The percent is clamped to 0 to 100 and posted only when it changes. With 2000 bytes in
        // total, 999 bytes done gives 49.
        const auto postPercent = [&](qint64 bytes) {
            if (totalBytes <= 0)
                return;
            const int percent = int(qBound(qint64(0), bytes * 100 / totalBytes, qint64(100)));
            if (percent != lastPercent) {
                lastPercent = percent;
                channel.setStatus(statusLine::Percent, QString::number(percent));
            }
        };
        QString lastFolder;
        for (TSourceFile& change : plan.changes) {
            if (change.syncAction == SyncDelete)
                break; // the deletions follow the adds and updates
            if (channel.isCancelled()) {
                cancelled = true;
                break;
            }
            const QString place = placeOf(change.relativePath());
            if (change.isFile) {
                // A place the target cannot hold is reported and skipped. The warning is rebuilt
                // for each language, while the reason is kept in the default one.
                const QString problem = target->pathProblem(place, QString());
                if (!problem.isEmpty()) {
                    const SyncTarget* t = target;
                    channel.warning(LogText([t, place](bool english) -> QString {
                        return t->pathProblem(place, language(english));
                    }));
                    change.reason = problem;
                    continue;
                }
            }
            const QString folder = change.isFile ? parentPlace(place) : place;
            // Changes come in scan order, so a folder is made once for a run of files inside it.
            // After a failure lastFolder is not updated, so the next file in that folder tries
            // again.
            if (!folder.isEmpty() && folder != lastFolder) {
                const SyncOp made = target->makeFolder(folder);
                if (!made.ok) {
                    if (made.targetLost) {
                        stopped = true;
                        break;
                    }
                    const QString shownFolder = target->shownPath(folder);
                    LogText line = LogText::tr(textFolderError, {shownFolder});
                    if (change.isFile)
                        line = line + u" " + LogText::tr(textNotCopied, {change.sourcePath()});
                    channel.warning(line + u" " + LogText(made.error));
                    // The reason is stored with the change for the result list. The change itself
                    // stays unstored, so it is tried again next run.
                    change.reason = formatText(Translate(textFolderError), {shownFolder}) + u' ' + made.error;
                    if (targetGone(made))
                        break;
                    continue;
                }
                lastFolder = folder;
            }
            // A folder entry is done once its folder exists, since there is nothing to copy.
            if (!change.isFile) {
                done(change);
                continue;
            }
            // The callback reports progress on top of the bytes already copied, and returns false
            // to abort the copy once the run is cancelled.
            const SyncOp copied = target->copyFile(change.sourcePath(), place, [&](qint64 bytes) {
                postPercent(bytesDone + bytes);
                return !channel.isCancelled();
            });
            if (copied.ok) {
                done(change);
                bytesDone += change.size;
                postPercent(bytesDone);
                continue;
            }
            if (copied.cancelled) {
                cancelled = true;
                break;
            }
            // When the target itself is gone, the vanished message replaces a warning for each
            // file.
            if (targetGone(copied))
                break;
            channel.warning(LogText::tr(textCopyError, {change.sourcePath()}) + u" " + LogText(copied.error));
            change.reason = copied.error;
        }
    }

    // Deletions; emptied folders go up to (never including) the target, but not a folder that the
    // sources still have.
    const auto prune = [&](QString folder) {
        while (!folder.isEmpty()) {
            QString relative = folder;
            relative.replace(u'/', u'|');
            relative += u'|';
            if (plan.neededFolders.contains(relative) || !target->removeEmptyFolder(folder).ok)
                break;
            folder = parentPlace(folder);
        }
    };
    // Deletions are skipped once the target is lost or the run is cancelled.
    if (plan.deletes > 0 && !stopped && !cancelled) {
        setCaption(channel, Translate(QStringLiteral("[218]Удаление файлов из конечной папки")) + QStringLiteral("..."));
        for (TSourceFile& change : plan.changes) {
            if (change.syncAction != SyncDelete)
                continue;
            if (channel.isCancelled()) {
                cancelled = true;
                break;
            }
            const QString place = placeOf(change.relativePath());
            const QString shown = target->shownPath(place);
            if (change.isFile) {
                const SyncOp removed = target->removeFile(place);
                if (removed.targetLost) {
                    stopped = true;
                    break;
                }
                if (!removed.ok) {
                    channel.warning(LogText::tr(textDeleteError, {shown}) + u"  " + LogText(removed.error));
                    change.reason = removed.error;
                    continue;
                }
            } else {
                const SyncOp removed = target->removeEmptyFolder(place);
                if (removed.targetLost) {
                    stopped = true;
                    break;
                }
                if (!removed.ok) {
                    channel.warning(LogText::tr(textFolderDeleteError, {shown}) +
                                    (removed.error.isEmpty() ? LogText() : LogText(u" ") + LogText(removed.error)));
                    change.reason = formatText(Translate(textFolderDeleteError), {shown});
                    continue;
                }
            }
            // A deleted object's emptied parent folders go right away, as long as no source needs
            // them.
            done(change);
            prune(parentPlace(place));
        }
        // Empty source folders survive the clean-up.
        if (doneDeletes > 0 && !stopped)
            for (const TSourceFile& s : std::as_const(context.scan.files))
                if (!s.isFile)
                    target->makeFolder(placeOf(s.relativePath()));
    }

    // The result.
    const int doneAll = doneAdds + doneUpdates + doneDeletes;
    // The run fails as a whole only when nothing at all was done. Partial results are reported
    // below as counts.
    if (doneAll == 0) {
        channel.error(LogText::tr(QStringLiteral("[391]Операция завершилась неудачей.")));
    } else {
        const qint64 seconds = timer.elapsed() / 1000;
        channel.write(LogText::tr(QStringLiteral("[746]Операция выполнена успешно.")) + u" " +
                      LogText::tr(QStringLiteral("[277]Время операции")) + u": " +
                      LogText([seconds](bool english) -> QString { return SecToString(seconds, english); }));
    }
    channel.setStatus(statusLine::Detail, QString());
    setCaption(channel, Translate(QStringLiteral("[237]Синхронизация завершена")));
    const QVariant warning = run.taskValue(QStringLiteral("DiskSpaceWarning"));
    // A task with no DiskSpaceWarning value passes -1.
    target->finish(warning.isNull() ? -1 : warning.toLongLong());
    const auto resultLine = [&](const QString& label, int doneCount, int plannedCount) {
        LogText value(formatCount(doneCount));
        // Fewer done than planned shows both numbers, for example "3 of 5". The English and
        // translated lines use the same width of 11.
        if (doneCount < plannedCount)
            value = value + u" " + LogText::tr(QStringLiteral("[158]из")) + u" " + LogText(formatCount(plannedCount));
        channel.write(countLine(label, 11, 11, value));
    };
    if (plan.adds > 0)
        resultLine(QStringLiteral("[92]Добавлено"), doneAdds, plan.adds);
    if (plan.updates > 0)
        resultLine(QStringLiteral("[325]Обновлено"), doneUpdates, plan.updates);
    if (plan.deletes > 0)
        resultLine(QStringLiteral("[328]Удалено"), doneDeletes, plan.deletes);
    channel.write(LogText::tr(
        QStringLiteral("[243]Для просмотра списка файлов перейдите на вкладку \"Просмотр изменений\"")));

    // The result list: kept in the Log row at once, so that the window that the instruction opens
    // finds it while the run is still ending.
    QString resultText;
    // Failures here are only traced: the synchronisation itself has already been done and
    // reported.
    if (PackSynchResult(plan.changes, resultText)) {
        try {
            state.synchResult = Compress(resultText);
            state.synchResultNotEmpty = true;
            RunSQL(run.db(), QStringLiteral("UPDATE Log SET SynchResult=? WHERE id=?"), nullptr,
                   {state.synchResult, state.logId});
            AddInstruction(QStringLiteral("1:ShowTabSynchResult:task_id=") + QString::number(run.taskId()) +
                               QStringLiteral("#log_id=") + QString::number(state.logId),
                           3, 10);
        } catch (const std::exception& e) {
            Trace(QStringLiteral("BSThread.Synchronise: ") + exceptionText(e) + QStringLiteral(", task_id=") +
                  QString::number(run.taskId()));
        }
    }

    // The source list the next run compares with.
    if (doneAll > 0) {
        try {
            const QString text = PackSyncSourceFiles(rememberedSources(context.scan.files, plan.changes, previous, skipped));
            RunSQL(run.db(), QStringLiteral("UPDATE Tasks SET PrevSyncSourceFiles=? WHERE id=?"), nullptr,
                   {Compress(text), run.taskId()});
        } catch (const std::exception& e) {
            channel.error(LogText(exceptionText(e)));
        }
    }
    // Any stop, any cancel or a run that did nothing counts as a failure, even after partial work.
    return stopped || cancelled || doneAll == 0 ? StepResult::Failed : StepResult::Done;
}

} // namespace

void addSyncSteps(RunSteps& steps, const std::shared_ptr<RunContext>& context)
{
    // The closures below share this one SyncRun, which lives as long as any of them.
    auto sync = std::make_shared<SyncRun>();
    // The step that came before is called first. Only a run chosen as synchronisation goes on to
    // open the target and start its scan.
    steps.chooseType = [context, sync, chooseType = steps.chooseType](TBSThread& run) {
        const StepResult chosen = chooseType(run);
        if (chosen != StepResult::Done || context->choice.thisType != Synchronisation)
            return chosen;
        return syncStartStep(run, *context, *sync);
    };
    // A synchronisation has no backups to make room for and no archive to prepare.
    steps.prepare = [context, prepare = steps.prepare](TBSThread& run) {
        return context->choice.thisType == Synchronisation ? StepResult::Done : prepare(run);
    };
    steps.synchronise = [context, sync](TBSThread& run) { return synchroniseStep(run, *context, *sync); };
    // However the run ended, the target scan is over before the run is.
    steps.release = [sync, release = steps.release](TBSThread& run) {
        sync->finish();
        if (release)
            release(run);
    };
}

} // namespace tb
