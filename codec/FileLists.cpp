/*
 * Writes and reads the line-based file-list texts and merges the lists of a backup chain. Each
 * writer fills a single QString, reserved up front, through ListWriter. Each parser walks the text
 * with a BasicLineReader, a template over UTF-16 or UTF-8 views, so ParseFilesOK and
 * ParseFilesOKUtf8 share one parser. Every public routine except PackSynchResult, PackDeletedList
 * and ParseDeletedList runs inside withContext. The pack routines keep a `current` index that the
 * context lambda reads, so an error names the record that caused it. FileListOverlay keeps records
 * in a vector, a hash from source path to index, and a parallel origin vector.
 */
#include "codec/FileLists.h"

#include "codec/Context.h"
#include "codec/KeyValue.h"
#include "codec/LineReader.h"
#include "codec/Messages.h"

#include <charconv>

namespace tb {

namespace {

constexpr QStringView crlf = u"\r\n";
constexpr QStringView recordSeparator = u"-----";

// Values are refused only for a line feed: see requireOneLine.
bool hasLineBreak(QStringView s)
{
    // Only a line feed is checked, so a lone carriage return inside a value still passes.
    return s.contains(u'\n');
}

// Appends lines to a text that was reserved once: the writers stay linear in the list's size.
class ListWriter {
public:
    // The separator is looked up once per writer: every day number in a list uses the same one,
    // and there is no locale query per value.
    explicit ListWriter(QString& out) : m_out(out), m_separator(localeDecimalSeparator()) {}

    void line(QStringView s)
    {
        m_out += s;
        m_out += crlf;
    }
    void number(qint64 value)
    {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, value);
        // 24 characters hold any qint64 in decimal, at most 20 including the sign.
        m_out += QLatin1String(buf, res.ptr - buf);
        m_out += crlf;
    }
    void day(TDateTime value)
    {
        appendDayNumber(m_out, value, m_separator);
        m_out += crlf;
    }
    // The readers treat only an exact "1" as true, so any other text reads back as false.
    void flag(bool on) { line(on ? u"1" : u"0"); }

private:
    QString& m_out;
    QChar m_separator;
};

qsizetype estimate(const TMassSourceFile& records)
{
    // The reserve is only an estimate, with about 64 characters per record for numbers, flags and
    // CR LFs; QString still grows if it runs short.
    qsizetype total = 64;
    for (const TSourceFile& r : records)
        total += r.sourceFolder().size() + r.relativeFolder().size() + 2 * r.name().size() + r.reason.size() + 64;
    return total;
}

// An older form of a source path: its first "|" is its second character.
bool hasOlderPrefix(QStringView path)
{
    // Examples: "C|dir" is in the older form; "||x", "|" and "Cdir" are not.
    return path.size() > 1 && path[1] == u'|' && path[0] != u'|';
}

// The length of an older form's prefix (its first character and the "|") in a path's text; 0 when
// the path is not in that form.
qsizetype olderPrefixLength(QStringView path)
{
    return hasOlderPrefix(path) ? 2 : 0;
}

qsizetype olderPrefixLength(QByteArrayView utf8)
{
    // The first character may take several bytes; the "|" ends any sequence before it.
    const qsizetype bar = utf8.indexOf('|');
    // No "|" at all, or one in the very first byte, means there is no prefix.
    if (bar <= 0)
        return 0;
    if (bar == 1)
        return 2;
    // Several bytes before the "|" must decode to exactly one UTF-16 unit, matching the UTF-16
    // overload. Example: "é|x" is C3 A9 7C, so bar is 2 and the result is 3. A character outside
    // the BMP decodes to two units and gives 0.
    return QString::fromUtf8(utf8.first(bar)).size() == 1 ? bar + 1 : 0;
}

// Whether a line is exactly the ASCII `word`.
bool isWord(QStringView line, const char* word)
{
    return line == QLatin1String(word);
}

bool isWord(QByteArrayView line, const char* word)
{
    return line == QByteArrayView(word);
}

template <class View>
bool flag(View value)
{
    return isWord(value, "1");
}

// The number of a header line such as "nFiles=12"; false when the line does not name `key`.
template <class View>
bool headerCount(BasicLineReader<View>& in, View line, QLatin1String key, qsizetype* count)
{
    // The key is looked for anywhere in the line, ignoring case. In the byte reader the extracted
    // value is re-encoded as UTF-8 so that the reader's own number check applies.
    const QString text = lineText(line);
    if (!text.contains(key, Qt::CaseInsensitive))
        return false;
    const QString value = getVal(text, key);
    qint64 n = 0;
    if constexpr (std::is_same_v<View, QStringView>)
        n = in.toInt64(value);
    else
        n = in.toInt64(QByteArrayView(value.toUtf8()));
    // A negative count is a malformed list, not an empty one.
    if (n < 0)
        throw ZKError(msg::invalidValue(in.lineNumber(), value));
    *count = qsizetype(n);
    return true;
}

template <class View>
qint64 sizeValue(const BasicLineReader<View>& in, View value)
{
    const qint64 size = in.toInt64(value);
    if (size < 0)
        throw ZKError(msg::invalidValue(in.lineNumber(), lineText(value)));
    return size;
}

// Reserves for a count read from the text, never more than the text can hold.
template <class Vector>
void reserveFor(Vector& v, qsizetype count, qsizetype textSize, qsizetype minCharsPerRecord)
{
    // Each record takes at least minCharsPerRecord characters, so a huge count from a damaged text
    // cannot force a huge allocation. Example: count 1e9 in a 120-character text with 12 per
    // record reserves only 11.
    v.reserve(qMin(count, textSize / minCharsPerRecord + 1));
}

// The records of a backup's file list (see ParseFilesOK).
template <class View>
TMassSourceFile parseFilesOK(View text, QString* backupPath)
{
    TMassSourceFile records;
    if (backupPath)
        backupPath->clear();
    // A text of blanks only is treated as an empty list.
    if (text.trimmed().isEmpty())
        return records;
    BasicLineReader<View> in(text);
    const View first = in.take();
    // The first line is always consumed as the backup-path line, whatever it holds.
    if (backupPath)
        *backupPath = getValLine(lineText(first), QStringLiteral("BackupPath"));
    View line;
    qsizetype count = 0;
    // A second line without "nFiles" yields no records rather than an error.
    if (!in.next(&line) || !headerCount(in, line, QLatin1String("nFiles"), &count))
        return records;
    // The empty line after the header is skipped only when records follow it.
    if (count > 0)
        in.take();
    reserveFor(records, count, text.size(), 12);
    for (qsizetype i = 0; i < count; ++i) {
        TSourceFile r;
        View source = in.take();
        // These two cases undo the writer's escaping: "none" and an older-form prefix are
        // recognised here, and the two-character prefix is stripped.
        if (isWord(source, "none"))
            source = {};
        else
            source = source.sliced(olderPrefixLength(source));
        const View relative = in.take();
        // An empty relative path counts as a file; only a trailing "|" marks a folder.
        r.isFile = relative.isEmpty() || textUnit(relative.back()) != u'|';
        // setPaths is given the record read just before, or null for the first one.
        r.setPaths(source, relative, records.isEmpty() ? nullptr : &records.constLast());
        r.modified = in.toDayNumber(in.take());
        r.size = sizeValue(in, in.take());
        r.hidden = flag(in.take());
        // The last record needs no closing empty line, so the text may end right after its hidden
        // flag.
        if (i + 1 < count)
            in.take(); // the empty line closing the record
        records.push_back(std::move(r));
    }
    return records;
}

} // namespace

QString PackFilesOK(const QString& backupPath, const TMassSourceFile& records, bool storedOnly)
{
    // While current is -1 the failure happened before the record loop, so the context names the
    // backup path instead of a record.
    qsizetype current = -1;
    return withContext(
        [&]() -> QString {
            if (current < 0)
                return QStringLiteral("PackFilesOK: BackupPath=") + backupPath;
            return QStringLiteral("PackFilesOK: SourceFilesFound[") + QString::number(current) +
                   QStringLiteral("].sourcePath=") + records[current].sourcePath();
        },
        [&] {
            if (hasLineBreak(backupPath))
                throw ZKError(msg::lineBreakInValue(backupPath));
            qsizetype count = 0;
            for (const TSourceFile& r : records)
                count += !storedOnly || r.stored;
            QString out;
            out.reserve(estimate(records) + backupPath.size());
            ListWriter w(out);
            w.line(QString(QStringLiteral("BackupPath=") + backupPath));
            w.line(QString(QStringLiteral("nFiles=") + QString::number(count)));
            w.line(u"");
            for (current = 0; current < records.size(); ++current) {
                const TSourceFile& r = records[current];
                if (storedOnly && !r.stored)
                    continue;
                const QString source = r.sourcePath();
                const QString relative = r.relativePath();
                if (hasLineBreak(source))
                    throw ZKError(msg::lineBreakInValue(source));
                if (hasLineBreak(relative))
                    throw ZKError(msg::lineBreakInValue(relative));
                // A path the reader would take for a special form goes behind the older form's
                // two-character prefix, which the reader drops: every path reads back as written.
                if (source == u"none" || hasOlderPrefix(source))
                    out += u"0|";
                w.line(source);
                w.line(relative);
                w.day(r.modified);
                w.number(r.size);
                w.flag(r.hidden);
                w.line(u"");
            }
            return out;
        });
}

TMassSourceFile ParseFilesOK(const QString& text, QString* backupPath)
{
    return withContext([&]() -> QString { return QStringLiteral("ParseFilesOK: st=") + text; },
                       [&] { return parseFilesOK(QStringView(text), backupPath); });
}

TMassSourceFile ParseFilesOKUtf8(QByteArrayView text, QString* backupPath)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("ParseFilesOK: st=") + QString::fromUtf8(text); },
        [&] { return parseFilesOK(text, backupPath); });
}

QString PackSyncSourceFiles(const TMassSyncSourceFile& records)
{
    qsizetype current = -1;
    return withContext(
        [&]() -> QString {
            // current stays -1 until the loop starts, so an earlier failure is reported with the
            // list length.
            if (current < 0)
                return QStringLiteral("PackSyncSourceFiles: length=") + QString::number(records.size());
            return QStringLiteral("PackSyncSourceFiles: MassSyncSourceFiles[") + QString::number(current) +
                   QStringLiteral("].sourcePath=") + records[current].sourcePath;
        },
        [&] {
            qsizetype total = 32;
            for (const TSyncSourceFile& r : records)
                total += r.sourcePath.size() + 32;
            QString out;
            out.reserve(total);
            ListWriter w(out);
            // Every record is written, so the count is simply the list's size.
            w.line(QString(QStringLiteral("nObjects=") + QString::number(records.size())));
            w.line(u"");
            for (current = 0; current < records.size(); ++current) {
                const TSyncSourceFile& r = records[current];
                if (hasLineBreak(r.sourcePath))
                    throw ZKError(msg::lineBreakInValue(r.sourcePath));
                w.line(r.sourcePath);
                w.flag(r.isFile);
                w.day(r.modified);
                w.line(u"");
            }
            return out;
        });
}

TMassSyncSourceFile ParseSyncSourceFiles(const QString& text)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("ParseSyncSourceFiles: st=") + text; },
        [&] {
            TMassSyncSourceFile records;
            if (text.isEmpty())
                return records;
            LineReader in(text);
            QStringView line;
            qsizetype count = 0;
            if (!in.next(&line) || !headerCount(in, line, QLatin1String("nObjects"), &count))
                return records;
            if (count > 0)
                in.take();
            reserveFor(records, count, text.size(), 8);
            for (qsizetype i = 0; i < count; ++i) {
                TSyncSourceFile r;
                // Sync source paths are taken verbatim; the "none" and older-form handling of
                // ParseFilesOK does not apply here.
                r.sourcePath = in.take().toString();
                r.isFile = flag(in.take());
                r.modified = in.toDayNumber(in.take());
                if (i + 1 < count)
                    in.take();
                records.push_back(std::move(r));
            }
            return records;
        });
}

bool PackSynchResult(const TMassSourceFile& records, QString& text)
{
    // The text is cleared first so that every failure path leaves it empty. The catch also takes
    // the throw of appendDayNumber for a day number that is not finite.
    text.clear();
    try {
        QString out;
        out.reserve(estimate(records));
        ListWriter w(out);
        for (qsizetype i = 0; i < records.size(); ++i) {
            const TSourceFile& r = records[i];
            const QString source = r.sourcePath();
            const QString relative = r.relativePath();
            if (hasLineBreak(source) || hasLineBreak(relative))
                return false;
            // The separator goes between records, never before the first one or after the last.
            if (i > 0)
                w.line(recordSeparator);
            w.line(source);
            w.line(relative);
            w.flag(r.isFile);
            w.day(r.created);
            w.day(r.modified);
            w.number(r.size);
            w.flag(r.hidden);
            w.number(r.syncAction);
            w.flag(r.stored);
            QString reason = r.reason;
            // The reason is flattened to one line, whereas a path with a line break makes the
            // whole call return false.
            reason.replace(u'\r', u' ').replace(u'\n', u' ');
            w.line(reason);
        }
        text = std::move(out);
        return true;
    } catch (...) {
        text.clear();
        return false;
    }
}

TMassSourceFile ParseSynchResult(const QString& text)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("ParseSynchResult: st=") + text; },
        [&] {
            TMassSourceFile records;
            LineReader in(text);
            // Reading stops once only blank lines remain, so trailing blank lines are accepted.
            while (!in.onlyBlankRest()) {
                // From the second record on, a "-----" line must come first; anything else there
                // is an error naming the line.
                if (!records.isEmpty() && in.take() != recordSeparator)
                    throw ZKError(msg::expectedKey(in.lineNumber(), recordSeparator));
                TSourceFile r;
                const QStringView source = in.take();
                const QStringView relative = in.take();
                r.isFile = flag(in.take());
                r.setPaths(source, relative, records.isEmpty() ? nullptr : &records.constLast());
                r.created = in.toDayNumber(in.take());
                r.modified = in.toDayNumber(in.take());
                r.size = sizeValue(in, in.take());
                r.hidden = flag(in.take());
                const QStringView action = in.take();
                const int a = in.toInt(action);
                // Actions outside SyncNone to SyncDelete are refused before the narrowing to
                // quint8.
                if (a < SyncNone || a > SyncDelete)
                    throw ZKError(msg::invalidValue(in.lineNumber(), action));
                r.syncAction = quint8(a);
                r.stored = flag(in.take());
                r.reason = in.take().toString();
                records.push_back(std::move(r));
            }
            return records;
        });
}

QString PackDeletedList(const QStringList& sourcePaths)
{
    QString text;
    for (const QString& path : sourcePaths)
        text += path + QStringLiteral("\r\n");
    return text;
}

QStringList ParseDeletedList(const QString& text)
{
    // SkipEmptyParts drops both empty paths and the empty piece after the final CR LF:
    // "a\r\nb\r\n" gives ["a", "b"].
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

void FileListOverlay::add(TMassSourceFile list, const QStringList& deleted, int origin)
{
    // Deletions are applied before the new list, so a path that is both deleted and listed again
    // is added back as a new record at the end.
    for (const QString& path : deleted) {
        const auto it = m_byPath.constFind(path);
        if (it != m_byPath.constEnd()) {
            // The record stays in the vector with origin -1, so the indexes held in m_byPath stay
            // valid.
            m_origins[*it] = -1;
            m_byPath.erase(it);
        }
    }
    // The hash is reserved only for the first list, when its size is a good guide to the final
    // size.
    if (m_records.isEmpty())
        m_byPath.reserve(list.size());
    for (TSourceFile& record : list) {
        QString path = record.sourcePath();
        const auto it = m_byPath.constFind(path);
        if (it != m_byPath.constEnd()) {
            // A replaced record keeps the position of its first appearance and takes the new
            // origin.
            m_records[*it] = std::move(record);
            m_origins[*it] = origin;
        } else {
            // The hash stores the vector position at which the record is about to be appended.
            m_byPath.insert(std::move(path), m_records.size());
            m_records.push_back(std::move(record));
            m_origins.push_back(origin);
        }
    }
}

TMassSourceFile FileListOverlay::take(QVector<int>* origins)
{
    TMassSourceFile out;
    QVector<int> from;
    // When nothing was taken out, both vectors are moved whole instead of being copied record by
    // record.
    if (!m_origins.contains(-1)) {
        out = std::move(m_records);
        from = std::move(m_origins);
    } else {
        out.reserve(m_records.size());
        for (qsizetype i = 0; i < m_records.size(); ++i) {
            if (m_origins[i] < 0)
                continue;
            out.push_back(std::move(m_records[i]));
            from.push_back(m_origins[i]);
        }
    }
    if (origins)
        *origins = std::move(from);
    // Assigning a fresh list leaves the overlay empty both after a move and after the filtering
    // copy.
    m_records = TMassSourceFile();
    m_origins.clear();
    m_byPath.clear();
    return out;
}

} // namespace tb
