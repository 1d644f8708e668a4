/*
 * Reads and writes the line-based SourceData text of a task's sources and builds the display texts
 * of each folder's filters. The reader and writer follow the same fixed order: the SourceData_Type
 * line, the accessParam line, then for each object its fullpath and objectType lines, a folder's
 * filter lines, and for local lists the attribute and hidden lines. A change to one side needs the
 * same change in the other. RememberedMasks scans with splitLines and getValLine instead of the
 * full reader and does not check the list's structure.
 */
#include "codec/SourceData.h"

#include "base/Translator.h"
#include "codec/Context.h"
#include "codec/KeyValue.h"
#include "codec/LineReader.h"
#include "codec/Messages.h"

namespace tb {

namespace {

const QString crlf = QStringLiteral("\r\n");

// Only the exact text "1" is true; "0", "" or "yes" read as false.
bool flag(QStringView value)
{
    return value == u"1";
}

QString except()
{
    // Prefix of the display texts for exclusions: the translated word followed by ": ".
    return Translate(QStringLiteral("[167]Кроме")) + QStringLiteral(": ");
}

} // namespace

TSourceList ReadSourceData(const QString& text)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("ReadSourceData: SourceData_st=") + maskPasswords(text); },
        [&] {
            TSourceList list;
            // An empty text gives kind 0 with no items, before any line is read.
            if (text.isEmpty())
                return list;
            LineReader in(text);
            const QStringView kindText = in.takeValue(QLatin1String("SourceData_Type"));
            list.SourceData_Type = in.toInt(kindText);
            // The kind is checked before the items, because it decides whether the attribute and
            // hidden lines follow.
            if (list.SourceData_Type != LocalSources && list.SourceData_Type != FtpSources)
                throw ZKError(msg::invalidValue(in.lineNumber(), kindText));
            list.accessParam = in.takeValue(QLatin1String("accessParam")).toString();
            const bool local = list.SourceData_Type == LocalSources;
            // Using onlyBlankRest rather than atEnd lets trailing line breaks or blanks end the
            // list without starting a new object.
            while (!in.onlyBlankRest()) {
                TSourceData item;
                item.fullpath = in.takeValue(QLatin1String("fullpath")).toString();
                const QStringView typeText = in.takeValue(QLatin1String("objectType"));
                const int type = in.toInt(typeText);
                // Type 3 passes here and counts as a folder, because isFolder is false only for 2.
                if (type < 1 || type > 3)
                    throw ZKError(msg::invalidValue(in.lineNumber(), typeText));
                item.objectType = quint8(type);
                // A file object has no filter lines, so its masks and exclusions keep their
                // defaults.
                if (item.isFolder()) {
                    item.NeedCreateThisFolder = flag(in.takeValue(QLatin1String("NeedCreateThisFolder")));
                    item.IsInclusiveMask = flag(in.takeValue(QLatin1String("IsInclusiveMask")));
                    item.masks = in.takeValue(QLatin1String("masks")).toString();
                    if (local)
                        item.excludedAttr = in.takeValue(QLatin1String("excludedAttr")).toString();
                    item.excludedObjects = in.takeValue(QLatin1String("excludedObjects")).toString();
                }
                if (local)
                    item.isHidden = flag(in.takeValue(QLatin1String("isHidden")));
                fillDisplayTexts(item);
                list.items.push_back(std::move(item));
            }
            return list;
        });
}

QString PackSourceData(int kind, const QString& accessParam, const TMassSourceData& items)
{
    return withContext(
        [&]() -> QString {
            return QStringLiteral("PackSourceData: SourceData_Type=") + QString::number(kind) +
                   QStringLiteral(", accessParam=") + maskPasswords(accessParam) + QStringLiteral(", count=") +
                   QString::number(items.size());
        },
        [&] {
            // The kind is validated before anything is written, so a bad kind yields no partial
            // text.
            if (kind != LocalSources && kind != FtpSources)
                throw ZKError(msg::invalidField(u"SourceData_Type", QString::number(kind)));
            const bool local = kind == LocalSources;
            QString out = QStringLiteral("SourceData_Type=") + QString::number(kind) + crlf;
            // A local list always writes an empty accessParam, whatever is passed.
            const QString access = local ? QString() : accessParam;
            requireOneLine(access);
            out += QStringLiteral("accessParam=") + access + crlf;
            for (const TSourceData& item : items) {
                // The throw discards the whole text built so far, including the earlier items.
                if (item.objectType < 1 || item.objectType > 3)
                    throw ZKError(msg::invalidField(u"objectType", QString::number(item.objectType)));
                // All four values are checked even when a file object or an FTP list will not
                // write some of them, so a line break in any of them is refused.
                for (const QString* value : {&item.fullpath, &item.masks, &item.excludedAttr, &item.excludedObjects})
                    requireOneLine(*value);
                out += QStringLiteral("fullpath=") + item.fullpath + crlf;
                out += QStringLiteral("objectType=") + QString::number(item.objectType) + crlf;
                if (item.isFolder()) {
                    out += QStringLiteral("NeedCreateThisFolder=") + flagText(item.NeedCreateThisFolder) + crlf;
                    out += QStringLiteral("IsInclusiveMask=") + flagText(item.IsInclusiveMask) + crlf;
                    out += QStringLiteral("masks=") + item.masks + crlf;
                    if (local)
                        out += QStringLiteral("excludedAttr=") + item.excludedAttr + crlf;
                    out += QStringLiteral("excludedObjects=") + item.excludedObjects + crlf;
                }
                if (local)
                    out += QStringLiteral("isHidden=") + flagText(item.isHidden) + crlf;
            }
            return out;
        });
}

QString GetMasks_st(bool isInclusiveMask, const QString& masks)
{
    if (masks.isEmpty())
        return {};
    QString spaced = masks;
    // Adds a space after each ";" for display: "*.txt;*.doc" becomes "*.txt; *.doc". An exclusive
    // mask gets the except() prefix.
    spaced.replace(u';', QStringLiteral("; "));
    if (!isInclusiveMask)
        return except() + spaced;
    // For an inclusive list, "*.*" is returned unchanged.
    return masks == u"*.*" ? masks : spaced;
}

QString GetAttr_st(const QString& excludedAttr)
{
    return withContext([&]() -> QString { return QStringLiteral("GetAttr_st: excludedAttr=") + excludedAttr; },
                       [&]() -> QString {
                           if (excludedAttr.isEmpty())
                               return Translate(QStringLiteral("[872]Все файлы"));
                           QString text = excludedAttr;
                           // Each attribute name is replaced by its translation, then ";" by ", ",
                           // and the whole result, translations included, is lowered.
                           text.replace(QStringLiteral("faReadOnly"), Translate(QStringLiteral("[883]Только чтение")));
                           text.replace(QStringLiteral("faHidden"), Translate(QStringLiteral("[884] Скрытые")));
                           text.replace(QStringLiteral("faSysFile"), Translate(QStringLiteral("[885] Системные")));
                           text.replace(u';', QStringLiteral(", "));
                           return except() + text.toLower();
                       });
}

QString GetExcludedObjects_st(const QString& excludedObjects)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("GetExcludedObjects_st: excludedObjects=") + excludedObjects; },
        [&]() -> QString {
            if (excludedObjects.isEmpty())
                return Translate(QStringLiteral("[873]Все подпапки/файлы"));
            if (excludedObjects == u"-1")
                return Translate(QStringLiteral("[484]Без подпапок"));
            QStringList names;
            // chopped(1) drops the final ";" so that no empty piece follows it. Each entry loses
            // its first two characters, the "<digit>:" prefix, so "1:docs;2:a.txt;" becomes "docs;
            // a.txt". Pieces shorter than two characters become empty.
            for (const QStringView piece : QStringView(excludedObjects).chopped(1).split(u';'))
                names.push_back(piece.mid(qMin<qsizetype>(2, piece.size())).toString());
            return except() + names.join(QStringLiteral("; "));
        });
}

void fillDisplayTexts(TSourceData& item)
{
    // File objects show no filter texts, so any texts set before are cleared.
    if (!item.isFolder()) {
        item.masks_st.clear();
        item.excludedAttr_st.clear();
        item.excludedObjects_st.clear();
        return;
    }
    item.masks_st = GetMasks_st(item.IsInclusiveMask, item.masks);
    item.excludedAttr_st = GetAttr_st(item.excludedAttr);
    item.excludedObjects_st = GetExcludedObjects_st(item.excludedObjects);
}

void RememberedMasks::addFrom(const QString& sourceDataText)
{
    const QStringList lines = splitLines(sourceDataText);
    // Pairs come from a line and the one after it, so the last line is never taken as a flag line.
    // The scan stops once 150 pairs are held.
    for (qsizetype i = 0; i + 1 < lines.size() && m_pairs.size() < maxPairs; ++i) {
        if (!lines[i].contains(QLatin1String("IsInclusiveMask")))
            continue;
        // getValLine takes the rest of each line, so a "masks" line that is not directly after the
        // flag line gives empty masks and is skipped.
        RememberedMask pair{getValLine(lines[i], QStringLiteral("IsInclusiveMask")) == u"1",
                            getValLine(lines[i + 1], QStringLiteral("masks"))};
        // Duplicate pairs are found with a linear search, which keeps the pairs in the order they
        // are first met.
        if (pair.masks.isEmpty() || pair.masks == u"*.*" || m_pairs.contains(pair))
            continue;
        m_pairs.push_back(std::move(pair));
    }
}

} // namespace tb
