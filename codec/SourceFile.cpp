#include "codec/SourceFile.h"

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
bool stripMark(QStringView& text, bool isFile, QChar mark)
{
    if (isFile)
        return true;
    if (!text.endsWith(mark))
        return false;
    text.chop(1);
    return true;
}

void share(QString& target, QStringView value, const QString* candidate)
{
    if (candidate && *candidate == value)
        target = *candidate;
    else
        target = value.toString();
}
} // namespace

void TSourceFile::setPaths(QStringView sourcePath, QStringView relativePath, const TSourceFile* previous)
{
    QStringView source = sourcePath;
    QStringView relative = relativePath;
    const bool marked = stripMark(source, isFile, u'/') && stripMark(relative, isFile, u'|');
    const qsizetype slash = source.lastIndexOf(u'/');
    const QStringView name = source.mid(slash + 1);
    const qsizetype relStart = relative.size() - name.size();
    const bool sameName = marked && !name.isEmpty() && relative.endsWith(name) &&
                          (relStart == 0 || relative[relStart - 1] == u'|') && !name.contains(u'|');
    const bool prevParts = previous && !previous->m_whole;
    if (!sameName) {
        m_whole = true;
        m_folder = sourcePath.toString();
        m_relFolder = relativePath.toString();
        m_name = name.toString();
        return;
    }
    m_whole = false;
    share(m_folder, source.left(slash + 1), prevParts ? &previous->m_folder : nullptr);
    share(m_relFolder, relative.left(relStart), prevParts ? &previous->m_relFolder : nullptr);
    m_name = name.toString();
}

bool TSourceFile::operator==(const TSourceFile& o) const
{
    return isFile == o.isFile && modified == o.modified && created == o.created && size == o.size &&
           hidden == o.hidden && syncAction == o.syncAction && stored == o.stored && reason == o.reason &&
           sourcePath() == o.sourcePath() && relativePath() == o.relativePath();
}

} // namespace tb
