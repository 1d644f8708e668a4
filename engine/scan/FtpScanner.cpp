/*
 * Scans the sources of an FTP source list into a ScanResult. scanFtp connects, either its own
 * connection or the given session, and passes the client's log lines on to the request's
 * callbacks. It then runs an FtpScanner, which walks each folder source recursively through
 * name-sorted LIST listings and finds each single-file source in its parent's listing. Entries
 * pass through the name, exclusion, storage-folder and mask rules before addIfNeeded records them.
 * Entries found unchanged in the reference list are left out but marked as met, and the unmet rest
 * becomes the gone list.
 */
#include "engine/scan/FtpScanner.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/KeyValue.h"
#include "codec/SourceData.h"
#include "engine/scan/FileMask.h"
#include "storage/Paths.h"
#include "storage/SizeText.h"
#include "storage/ftp/TFTP.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace tb {

namespace {

// Language code for the English copy that goes with each message.
const QString en = QStringLiteral("en");

// Each template carries a "[N]" tag for Translate and one "%s" for each argument that formatText
// fills in.
const QString textFolderLink =
    QStringLiteral("[2000]Ссылка на папку \"%s\" пропущена: ссылки на папки не копируются.");
const QString textNotRegular = QStringLiteral("[1051]\"%s\" не является обычным файлом и пропущен.");
const QString textBadName =
    QStringLiteral("[1050]Имя \"%s\" не может быть сохранено в списке файлов, объект пропущен.");
const QString textFolderSkipped = QStringLiteral("[78]Папка \"%s\" пропущена.");

// Callers pass an empty language for the user's text and `en` for the English copy. formatText
// runs only when there are arguments.
QString tr(const QString& text, const QString& language, const QStringList& args = {})
{
    const QString translated = Translate(text, language);
    return args.isEmpty() ? translated : formatText(translated, args);
}

// A name the file lists can hold.
bool storableName(const QString& name)
{
    // '|' separates folders in relative paths (relativeFolderOf turns '/' into '|'), and line
    // breaks cannot sit inside a list entry, so such names are refused.
    return !name.contains(u'|') && !name.contains(u'\r') && !name.contains(u'\n');
}

// The server path of a source object: absolute, "/" separated.
QString serverPath(QString path)
{
    // For example, "pub\docs" becomes "/pub/docs".
    path.replace(u'\\', u'/');
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    return path;
}

// One scan over one connection. m_result builds up across all sources, while run resets the
// per-source fields from m_source down before each walk.
class FtpScanner {
public:
    FtpScanner(const ScanRequest& r, TFTP& ftp) : m_r(r), m_ftp(ftp)
    {
        // Indexes the reference records by source path. m_referenceMet has one flag per record,
        // and addIfNeeded sets the flag when it meets that path.
        if (r.reference) {
            for (qsizetype i = 0; i < r.reference->size(); ++i)
                m_reference.insert((*r.reference)[i].sourcePath(), i);
            m_referenceMet.assign(size_t(r.reference->size()), false);
        }
        // With m_lastProgress at -1000, the first publishProgress call passes the 100 ms test at
        // once.
        m_timer.start();
    }

    ScanResult run();

private:
    // The callback is asked only until it first answers yes; after that the answer stays true and
    // the callback is not called again.
    bool cancelled()
    {
        if (!m_cancelled && m_r.cancelled)
            m_cancelled = m_r.cancelled();
        return m_cancelled;
    }
    // A message in the user's language and in English (the same text when `textEn` is empty).
    void report(ScanMessage kind, const QString& text, const QString& textEn = {});
    void warn(const QString& text, const QString& textEn = {}) { report(ScanMessage::Warning, text, textEn); }
    void warnTr(const QString& text, const QStringList& args)
    {
        warn(tr(text, {}, args), tr(text, en, args));
    }
    void publishProgress(const QString& folder);
    QString relativeFolderOf(const QString& folder) const;
    // Walks `dir` (with a trailing "/"): the number of entries it holds, or -1 when it could not be
    // listed.
    qint64 walk(const QString& dir);
    void addIfNeeded(const QString& folder, const QString& relativeFolder, const TFTPFile& e, bool isFolder);
    // The listing of `path` as LIST gives it: links stay links there, where some servers show a
    // link in MLSD as the folder it leads to. False (with the warning) when it cannot be read.
    bool listFolder(const QString& path, TFTPList& listing);

    const ScanRequest& m_r;
    TFTP& m_ftp;
    ScanResult m_result;
    QHash<QString, qsizetype> m_reference; // source path → record of the reference list
    std::vector<bool> m_referenceMet;      // per reference record: the scan came across its object
    // Keys are source path plus relative path. They are checked only when the list has several
    // sources, so an object reached through two sources is recorded once.
    QSet<QString> m_seen;
    bool m_checkDuplicates = false;
    bool m_cancelled = false;
    QElapsedTimer m_timer;
    qint64 m_lastProgress = -1000;

    const TSourceData* m_source = nullptr;
    QString m_sourceFolder; // with trailing "/"
    // For example, source "/pub/docs/" gives "/pub/", so relative paths begin with "docs|".
    QString m_base;         // removed from paths without the full-path option
    bool m_sourceIsRoot = false;
    FileMaskList m_masks;
    bool m_maskTest = false;
    QSet<QString> m_excluded; // relative to the source folder
};

void FtpScanner::report(ScanMessage kind, const QString& text, const QString& textEn)
{
    reportScanMessage(m_r, m_result, kind, text, textEn);
}

void FtpScanner::publishProgress(const QString& folder)
{
    // Listings come one folder at a time: at most ten updates a second.
    if (m_timer.elapsed() - m_lastProgress < 100)
        return;
    // Sizes go to the status callback only in thread mode. The progress callback gets the count,
    // the bytes and the folder being listed.
    m_lastProgress = m_timer.elapsed();
    if (m_r.threadMode && m_r.status)
        m_r.status(4, scanSizeLine(m_result));
    if (m_r.progress)
        m_r.progress(m_result.count, m_result.totalBytes, folder);
}

QString FtpScanner::relativeFolderOf(const QString& folder) const
{
    // With source "/pub/docs/" and base "/pub/", folder "/pub/docs/sub/" gives "pub|docs|sub|"
    // when full paths are stored and "docs|sub|" otherwise. When the source folder's own name is
    // not kept, the first component is then dropped, giving "sub|", and the source folder itself
    // gives "". A root source has no name to drop.
    QString rel = m_r.storeFullPath ? folder.mid(1) : folder.mid(m_base.size());
    rel.replace(u'/', u'|');
    if (!m_r.storeFullPath && !m_source->NeedCreateThisFolder && !m_sourceIsRoot) {
        const qsizetype bar = rel.indexOf(u'|');
        rel = bar < 0 ? QString() : rel.mid(bar + 1);
    }
    return rel;
}

void FtpScanner::addIfNeeded(const QString& folder, const QString& relativeFolder, const TFTPFile& e, bool isFolder)
{
    if (isFolder && !m_r.emptyFolders)
        return;
    // Inclusive masks keep the names that match and exclusive masks keep those that do not. The
    // test applies to folder names too.
    if (m_maskTest && m_masks.matches(e.name) != m_source->IsInclusiveMask)
        return;
    const TDateTime modified = e.modified.isValid() ? toDayNumber(e.modified) : 0;
    const qint64 size = isFolder ? 0 : e.size;
    const QString path = folder + e.name + (isFolder ? QStringLiteral("/") : QString());
    // A known path is marked as met even when it changed, so it cannot appear as gone. It is left
    // out only when its kind, size and written time are all the same.
    if (!m_reference.isEmpty()) {
        const auto it = m_reference.constFind(path);
        if (it != m_reference.constEnd()) {
            m_referenceMet[size_t(*it)] = true;
            const TSourceFile& known = (*m_r.reference)[*it];
            // Changed when the time or the size differs, as for local sources.
            if (known.isFile == !isFolder && known.size == size && sameWrittenTime(known.modified, modified))
                return;
        }
    }
    TSourceFile record;
    record.isFile = !isFolder;
    record.setParts(folder, relativeFolder, e.name);
    // Identical key text from a second source means the same object at the same place in the
    // backup, so it is skipped.
    if (m_checkDuplicates) {
        const QString key = path + u'\n' + record.relativePath();
        if (m_seen.contains(key))
            return;
        m_seen.insert(key);
    }
    record.modified = modified;
    // The listing gives a single time, so it is used for both.
    record.created = modified;
    record.size = size;
    ++m_result.count;
    if (isFolder)
        ++m_result.folderCount;
    else
        m_result.totalBytes += size;
    m_result.files.push_back(std::move(record));
}

bool FtpScanner::listFolder(const QString& path, TFTPList& listing)
{
    QVector<FtpSkippedName> skipped;
    FtpClient& client = m_ftp.client();
    // A listing that broke off may have taken the connection with it: the next folder gets a new
    // one, so that one broken folder is not taken for every folder after it.
    if (!client.isConnected() && !cancelled())
        client.connect();
    if (!client.list(path, listing, &skipped, FtpClient::ListFormat::Unix)) {
        // A failure caused by cancelling is neither reported nor recorded. Otherwise the path is
        // skipped, and a read failure also marks it as incomplete. The message depends on the step
        // that failed.
        if (cancelled())
            return false;
        m_result.skippedPaths << path;
        if (client.failedStep() == FtpClient::ListStep::Read)
            m_result.incompletePaths << path;
        const QString text = client.failedStep() == FtpClient::ListStep::Enter  ? QStringLiteral("[15]Ошибка входа в папку \"%s\".")
                             : client.failedStep() == FtpClient::ListStep::Read ? QStringLiteral("[49]Ошибка чтения содержимого папки \"%s\".")
                                                                                 : QStringLiteral("[68]Ошибка парсинга содержимого папки \"%s\".");
        warn(tr(text, {}, {path}) + u' ' + client.errorText(), tr(text, en, {path}) + u' ' + client.errorText(en));
        return false;
    }
    for (const FtpSkippedName& name : std::as_const(skipped))
        warnTr(QStringLiteral("[1911]Объект \"%s\" в папке \"%s\" пропущен: недопустимое имя."), {name.name, path});
    return true;
}

qint64 FtpScanner::walk(const QString& dir)
{
    publishProgress(dir);
    // The folder as shown in messages: no trailing '/', except for the root "/".
    const QString shown = dir.size() > 1 ? dir.chopped(1) : dir;
    // The length is measured in local 8-bit encoded bytes. Such a folder is neither listed nor
    // counted as reached.
    if (QFile::encodeName(dir).size() > maxPathBytes()) {
        // Paths that long come from a circle the server does not show as a link.
        m_result.skippedPaths << shown;
        warn(pathLengthReason(dir) + u' ' + tr(textFolderSkipped, {}, {shown}),
             pathLengthReason(dir, en) + u' ' + tr(textFolderSkipped, en, {shown}));
        return -1;
    }
    TFTPList listing;
    if (!listFolder(shown, listing))
        return -1;
    // Sorting by name (UTF-16 code units) fixes the order of the records whatever order the server
    // lists in.
    std::sort(listing.begin(), listing.end(), [](const TFTPFile& a, const TFTPFile& b) { return a.name < b.name; });
    const QString relativeFolder = relativeFolderOf(dir);
    for (const TFTPFile& e : std::as_const(listing)) {
        if (cancelled())
            break;
        const QString full = dir + e.name;
        if (!storableName(e.name)) {
            warnTr(textBadName, {full});
            continue;
        }
        // Exclusions are relative to the source folder: with source "/pub/docs/", "/pub/docs/old"
        // is looked up as "old".
        if (!m_excluded.isEmpty() && m_excluded.contains(full.mid(m_sourceFolder.size())))
            continue;
        if (e.kind == FtpFolder) {
            // The exclusion value "-1" leaves out every subfolder of the source.
            if (m_source->excludedObjects == u"-1")
                continue;
            if (m_r.skipFolders.contains(full + u'/')) {
                const QString text =
                    QStringLiteral("[1054]Папка \"%s\" является местом хранения резервных копий задания и пропущена.");
                report(ScanMessage::Plain, tr(text, {}, {full}), tr(text, en, {full}));
                continue;
            }
            // A subfolder is recorded as an empty folder only when it was listed with no entries.
            // A failed listing (-1) or any entry at all, even a filtered one, keeps it out.
            const qint64 bytesBefore = m_result.totalBytes;
            const qint64 held = walk(full + u'/');
            if (cancelled())
                break;
            if (held == 0 && m_result.totalBytes == bytesBefore)
                addIfNeeded(dir, relativeFolder, e, true);
        } else if (isFtpFileKind(e.kind)) {
            addIfNeeded(dir, relativeFolder, e, false);
        } else if (e.kind == FtpFolderLink) {
            warnTr(textFolderLink, {full});
        } else {
            warnTr(textNotRegular, {full});
        }
        publishProgress(dir);
    }
    // The count includes entries that were skipped, so a folder holding only skipped entries is
    // not taken as empty. A cancelled walk still returns the full count.
    return listing.size();
}

ScanResult FtpScanner::run()
{
    const TSourceList list = ReadSourceData(m_r.sourceList);
    // Duplicate checks cost a set lookup per record, so they run only when two sources could
    // overlap.
    m_checkDuplicates = list.items.size() > 1;

    QElapsedTimer duration;
    duration.start();
    bool reached = false;
    for (const TSourceData& source : list.items) {
        if (cancelled())
            break;
        m_source = &source;
        const QString path = serverPath(source.fullpath);
        if (source.isFolder()) {
            m_sourceFolder = path.endsWith(u'/') ? path : path + u'/';
            m_sourceIsRoot = m_sourceFolder == u"/";
            // Searching from size - 2 steps past the trailing '/': for "/pub/docs/", the '/' at
            // index 4 gives "/pub/".
            m_base = m_sourceIsRoot ? m_sourceFolder
                                    : m_sourceFolder.left(m_sourceFolder.lastIndexOf(u'/', m_sourceFolder.size() - 2) + 1);
            m_masks = FileMaskList(source.masks);
            m_maskTest = !m_masks.matchesAll() || !source.IsInclusiveMask;
            m_excluded.clear();
            if (!source.excludedObjects.isEmpty() && source.excludedObjects != u"-1") {
                for (const QString& item : source.excludedObjects.split(u';', Qt::SkipEmptyParts)) {
                    // Each item keeps only the part after its first ':', with '\' turned into '/'
                    // to match the server paths.
                    const qsizetype colon = item.indexOf(u':');
                    m_excluded.insert(QString(colon < 0 ? item : item.mid(colon + 1)).replace(u'\\', u'/'));
                }
            }
            if (m_r.message) {
                report(ScanMessage::Heading, Translate(QStringLiteral("[77]Сканирование папки")) + QStringLiteral("  ") + path);
                report(ScanMessage::Plain, Translate(QStringLiteral("[116]Маски файлов")) + QStringLiteral(": ") + source.masks_st);
                report(ScanMessage::Plain, Translate(QStringLiteral("[115]Подпапки")) + QStringLiteral(": ") + source.excludedObjects_st);
            }
            const qint64 bytesBefore = m_result.totalBytes;
            const qint64 held = walk(m_sourceFolder);
            // A source counts as reached when its folder could be listed, even if it was empty.
            if (held >= 0)
                reached = true;
            if (held == 0 && m_result.totalBytes == bytesBefore && m_r.emptyFolders && !cancelled() && !m_sourceIsRoot &&
                (m_r.storeFullPath || source.NeedCreateThisFolder)) {
                // The source folder itself is empty: it is kept where its own name is part of the backup.
                TFTPFile self;
                // For "/pub/docs/" with base "/pub/", this records "docs" in "/pub/", so its path
                // is "/pub/docs/" and its relative folder is "pub|" or empty.
                self.name = m_sourceFolder.mid(m_base.size()).chopped(1);
                QString relBase = m_r.storeFullPath ? m_base.mid(1) : QString();
                relBase.replace(u'/', u'|');
                addIfNeeded(m_base, relBase, self, true);
            }
        } else {
            if (m_r.message)
                report(ScanMessage::Heading, Translate(QStringLiteral("[223]Сканирование файла")) + QStringLiteral("  ") + path);
            const qsizetype slash = path.lastIndexOf(u'/');
            const QString folder = path.left(slash + 1);
            const QString name = path.mid(slash + 1);
            TFTPList listing;
            // A single file is found by exact name in its parent's listing; a file directly under
            // the root lists "/".
            if (!listFolder(slash == 0 ? QStringLiteral("/") : path.left(slash), listing))
                continue;
            const auto found = std::find_if(listing.cbegin(), listing.cend(),
                                             [&](const TFTPFile& e) { return e.name == name; });
            if (found == listing.cend()) {
                warnTr(QStringLiteral("[154]Файл \"%s\" не найден."), {path});
                continue;
            }
            // The object exists, so the source counts as reached even if it is not a file.
            reached = true;
            if (!isFtpFileKind(found->kind)) {
                warnTr(found->kind == FtpFolderLink ? textFolderLink : textNotRegular, {path});
                continue;
            }
            // A single file keeps its name (or its path below the root); masks do not apply to it.
            m_sourceFolder = m_base = folder;
            // The root flag stops relativeFolderOf from dropping a component, so the relative
            // folder is empty unless full paths are stored.
            m_sourceIsRoot = true;
            m_maskTest = false;
            addIfNeeded(folder, relativeFolderOf(folder), *found, false);
        }
    }

    // Reference records never met become the gone list, given the paths the scan skipped. A
    // cancelled scan has no gone list.
    if (m_r.reference && !cancelled())
        m_result.gone = goneFromReference(*m_r.reference, m_referenceMet, m_result.skippedPaths);
    // finishScan gets the reached flag and the "[244]" text for a scan that reached nothing.
    return finishScan(m_r, std::move(m_result), cancelled(), reached, duration.elapsed(),
                      QStringLiteral("[244]Все указанные пути с данными недоступны."));
}

} // namespace

ScanResult scanFtp(const ScanRequest& request, TFTP* session)
{
    const TSourceList list = ReadSourceData(request.sourceList);
    // Without a session the scan makes its own connection, which lives only in this call.
    std::optional<TFTP> own;
    TFTP& ftp = session ? *session : own.emplace();
    ftp.setCancelCheck(request.cancelled);
    // Retry notes and names left out reach the log; the protocol exchange does not.
    const auto toLog = [&request](const QString& line) {
        if (line.isEmpty() || line.startsWith(QLatin1String("> ")) || line.startsWith(QLatin1String("< ")) ||
            line.startsWith(QLatin1String("* ")))
            return;
        if (request.message) {
            const bool warning = line.startsWith(QLatin1String("Warning: "));
            // "Warning: " lines become warnings without that 9-character prefix.
            request.message(warning ? ScanMessage::Warning : ScanMessage::Plain, warning ? line.mid(9) : line);
            return;
        }
        if (request.log)
            request.log(line);
        if (request.logEn)
            request.logEn(line);
    };

    ScanResult result;
    const QString address = getVal(list.accessParam, QStringLiteral("FTPAddress")).trimmed();
    // result.message gets the user's text plus `tail`. Only the log lines carry the "Error: " tag,
    // and logEn gets the English text with the same tail.
    const auto say = [&](ScanMessage kind, const QString& text, const QStringList& args, const QString& tail = {}) {
        const QString tag = kind == ScanMessage::Error ? QStringLiteral("Error: ") : QString();
        result.message = tr(text, {}, args) + tail;
        if (request.message) {
            request.message(kind, result.message);
            return;
        }
        if (request.log)
            request.log(tag + result.message);
        if (request.logEn)
            request.logEn(tag + tr(text, en, args) + tail);
    };
    say(ScanMessage::Plain, QStringLiteral("[309]Соединение с FTP сервером \"%s\""), {address});
    ftp.setLogCallback(toLog);
    if (!ftp.connect(list.accessParam)) {
        // A connection given up because of cancelling ends the scan with no error message.
        if (request.cancelled && request.cancelled()) {
            result.cancelled = true;
            return result;
        }
        say(ScanMessage::Error, QStringLiteral("[658]Не удалось установить соединение с FTP сервером \"%s\""),
            {address}, u' ' + ftp.lastError());
        result.code = ScanServerUnreachable;
        return result;
    }
    say(ScanMessage::Plain, QStringLiteral("[485]Соединение с FTP сервером установлено."), {});
    ftp.setLogCallback(toLog); // connect() leaves the callbacks; disconnect() clears them

    // On any exception an own connection is closed before it propagates. ZKError is rethrown as it
    // is, and any other std::exception is wrapped in a ZKError.
    try {
        FtpScanner scanner(request, ftp);
        result = scanner.run();
    } catch (const ZKError&) {
        if (!session)
            ftp.disconnect();
        throw;
    } catch (const std::exception& e) {
        if (!session)
            ftp.disconnect();
        throw ZKError(QStringLiteral("AddIfNeeded: ") + QString::fromLocal8Bit(e.what()));
    }
    // A caller's session stays connected for the caller to close.
    if (!session)
        ftp.disconnect();
    return result;
}

} // namespace tb
