/*
 * Keeps a scanned record's two paths either split into folder texts, which consecutive records of
 * one folder share, plus the entry's own name, or whole when a split could not rebuild the same
 * texts. assignPaths does the split for both UTF-16 and UTF-8 views. sourcePath and relativePath
 * join the parts again, and equality compares those joined paths, so a whole record and a split
 * record of the same paths are equal.
 */
#include "codec/SourceFile.h"

#include "codec/LineReader.h"

namespace tb {

QString TSourceFile::sourcePath() const
{
    if (m_whole)
        return m_folder;
    if (isFile)
        return m_folder + m_name;
    return m_folder + m_name + u'/';
}

QString TSourceFile::relativePath() const
{
    if (m_whole)
        return m_relFolder;
    if (isFile)
        return m_relFolder + m_name;
    return m_relFolder + m_name + u'|';
}

namespace {
// `text` without the trailing `mark` of a folder entry; false when a folder entry lacks it.
template <class View>
bool stripMark(View& text, bool isFile, char mark)
{
    if (isFile)
        return true;
    if (text.isEmpty() || textUnit(text.back()) != char16_t(mark))
        return false;
    text.chop(1);
    return true;
}

// Takes the previous record's folder string when the texts are equal, so every record of one
// folder points at one QString buffer.
void share(QString& target, QStringView value, const QString* candidate)
{
    if (candidate && *candidate == value)
        target = *candidate;
    else
        target = value.toString();
}

void share(QString& target, QByteArrayView utf8, const QString* candidate)
{
    if (candidate && QAnyStringView::equal(*candidate, QUtf8StringView(utf8.data(), utf8.size())))
        target = *candidate;
    else
        target = QString::fromUtf8(utf8);
}
} // namespace

template <class View>
void TSourceFile::assignPaths(View sourcePath, View relativePath, const TSourceFile* previous)
{
    using Unit = typename View::value_type;
    View source = sourcePath;
    View relative = relativePath;
    // The && short-circuits: when the source path of a folder entry lacks its "/", the relative
    // path is not stripped, but sameName is false anyway.
    const bool marked = stripMark(source, isFile, '/') && stripMark(relative, isFile, '|');
    const qsizetype slash = source.lastIndexOf(Unit(u'/'));
    const View name = source.sliced(slash + 1);
    const qsizetype relStart = relative.size() - name.size();
    // The name must be the whole last "|" component. "C:/d/a.txt" with "d|a.txt" gives name
    // "a.txt", relStart 2 and a '|' before it, so the folders are "C:/d/" and "d|". With
    // "d|xa.txt" the check fails and both paths stay whole.
    const bool sameName = marked && !name.isEmpty() && relative.endsWith(name) &&
                          (relStart == 0 || textUnit(relative[relStart - 1]) == u'|') &&
                          !name.contains(Unit(u'|'));
    const bool prevParts = previous && !previous->m_whole;
    if (!sameName) {
        // The whole form keeps the unstripped texts, so sourcePath() returns exactly what was
        // passed.
        m_whole = true;
        m_folder = lineText(sourcePath);
        m_relFolder = lineText(relativePath);
        m_name = lineText(name);
        return;
    }
    m_whole = false;
    share(m_folder, source.first(slash + 1), prevParts ? &previous->m_folder : nullptr);
    share(m_relFolder, relative.first(relStart), prevParts ? &previous->m_relFolder : nullptr);
    m_name = lineText(name);
}

void TSourceFile::setPaths(QStringView sourcePath, QStringView relativePath, const TSourceFile* previous)
{
    assignPaths(sourcePath, relativePath, previous);
}

void TSourceFile::setPaths(QByteArrayView sourcePath, QByteArrayView relativePath,
                           const TSourceFile* previous)
{
    assignPaths(sourcePath, relativePath, previous);
}

bool TSourceFile::operator==(const TSourceFile& o) const
{
    return isFile == o.isFile && modified == o.modified && created == o.created && size == o.size &&
           hidden == o.hidden && syncAction == o.syncAction && stored == o.stored && reason == o.reason &&
           sourcePath() == o.sourcePath() && relativePath() == o.relativePath();
}

} // namespace tb
