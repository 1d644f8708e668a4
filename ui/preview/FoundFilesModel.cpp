/*
 * Table model over a shared list of scanned source records; its rows are only indexes into that
 * list. prepare resets the model with no rows visible. prepareMore then takes records in slices,
 * appending the indexes that pass the filter. Only after the last slice does it set m_ready and
 * reset again, so views see the whole list at once. Before that point setFilter only affects
 * records not yet taken; after it, the rows are rebuilt from every record.
 */
#include "ui/preview/FoundFilesModel.h"

#include "base/Trace.h"
#include "base/Translator.h"
#include "storage/SizeText.h"
#include "ui/Dialogs.h"
#include "ui/pages/PageTexts.h"

#include <QLocale>

namespace tb::ui {

namespace {

// Short date, a blank, long time.
QString momentText(TDateTime day)
{
    // An invalid day number gives empty text.
    const QDateTime moment = fromDayNumber(day);
    if (!moment.isValid())
        return {};
    return QLocale().toString(moment.date(), QLocale::ShortFormat) + u' ' + trace::longTimeText(moment.time());
}

bool passes(const TSourceFile& record, const QString& filter)
{
    return filter.isEmpty() || record.sourcePath().contains(filter, Qt::CaseInsensitive);
}

} // namespace

FoundFilesModel::FoundFilesModel(QObject* parent) : QAbstractTableModel(parent) {}

void FoundFilesModel::prepare(std::shared_ptr<const TMassSourceFile> records)
{
    beginResetModel();
    m_records = std::move(records);
    m_rows.clear();
    m_taken = 0;
    m_folders = 0;
    m_ready = false;
    endResetModel();
}

bool FoundFilesModel::prepareMore(qsizetype count)
{
    if (m_ready)
        return true;
    // At least one record is taken per call, even for a count of 0 or below. Example: total 10,
    // taken 8, count 5 takes indexes 8 and 9 and then finishes.
    const qsizetype end = std::min(total(), m_taken + std::max<qsizetype>(count, 1));
    m_rows.reserve(total());
    for (; m_taken < end; ++m_taken)
        take(m_taken);
    if (m_taken < total())
        return false;
    // The reset is needed because rowCount reported 0 until now.
    beginResetModel();
    m_ready = true;
    endResetModel();
    return true;
}

void FoundFilesModel::clear()
{
    prepare({});
}

void FoundFilesModel::setFilter(const QString& text)
{
    m_filter = text;
    if (!m_ready)
        return; // applies to the records still to be taken
    // Rebuilds the rows and folder count from every record under the new filter.
    beginResetModel();
    m_rows.clear();
    m_folders = 0;
    for (qsizetype i = 0; i < total(); ++i)
        take(i);
    endResetModel();
}

void FoundFilesModel::take(qsizetype index)
{
    const TSourceFile& r = (*m_records)[index];
    if (!passes(r, m_filter))
        return;
    m_rows.push_back(index);
    // Every non-file record counts as a folder entry.
    if (!r.isFile)
        ++m_folders;
}

QString FoundFilesModel::countText() const
{
    QString text = Translate(QStringLiteral("[226]Файлов")) + QStringLiteral(": ") + formatCount(fileCount());
    // Six blanks separate the two counts.
    if (m_folders > 0)
        text += QString(6, u' ') + Translate(QStringLiteral("[708]Пустых папок")) + QStringLiteral(": ") +
                formatCount(m_folders);
    return text;
}

const TSourceFile& FoundFilesModel::record(int row) const
{
    return (*m_records)[m_rows.at(row)];
}

int FoundFilesModel::rowCount(const QModelIndex& parent) const
{
    // Stays 0 until prepareMore finishes, so a view never shows a partial list.
    return parent.isValid() || !m_ready ? 0 : int(m_rows.size());
}

int FoundFilesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FoundFilesModel::data(const QModelIndex& index, int role) const
{
    // The rowCount check rejects indexes past the rows shown, including every row while not ready.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TSourceFile& r = record(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case SourceColumn:
            return r.sourcePath();
        case RelativeColumn:
            // Shows '/' in place of each '|' of the stored relative path.
            return r.relativePath().replace(u'|', u'/');
        case SizeColumn:
            // Files show their size with a trailing blank; folders show no size.
            return r.isFile ? formatCount(r.size) + u' ' : QString();
        case CreatedColumn:
            return momentText(r.created);
        case ModifiedColumn:
            return momentText(r.modified);
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == SourceColumn)
            return styleIcon(r.isFile ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
        break;
    case Qt::ForegroundRole:
        if (r.hidden)
            return silverColour;
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    default:
        break;
    }
    return {};
}

QVariant FoundFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case SourceColumn:
        return Translate(QStringLiteral("[705]Полный исходный путь"));
    case RelativeColumn:
        return Translate(QStringLiteral("[706]Путь, который будет внутри рез.копии"));
    case SizeColumn:
        return Translate(QStringLiteral("[173]Размер"));
    case CreatedColumn:
        return Translate(QStringLiteral("[239]Создан"));
    case ModifiedColumn:
        return Translate(QStringLiteral("[812]Изменен"));
    }
    return {};
}

} // namespace tb::ui
