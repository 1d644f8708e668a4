/*
 * Lists one folder of a loaded backup as a flat table. showFolder rebuilds the item list from the
 * backup's folder index, ".." first, then folders, then files, and resets the model, clearing the
 * ticks. Ticks are kept as a set of item keys rather than rows, so sorting, which reorders items
 * in place, does not move them. tickedRecords and recordsOf turn ticks into record indexes,
 * expanding folders through the tree. data renders each item's name, size, date, source and origin
 * from the shared BackupContent.
 */
#include "ui/browser/BackupListModel.h"

#include "base/Translator.h"
#include "codec/DayNumber.h"
#include "storage/SizeText.h"
#include "ui/Dialogs.h"
#include "ui/pages/PageTexts.h"

#include <QCollator>

#include <algorithm>

namespace tb::ui {

BackupListModel::BackupListModel(QObject* parent) : QAbstractTableModel(parent) {}

void BackupListModel::setBackup(std::shared_ptr<const BackupContent> backup)
{
    // Held as a shared pointer, so the content stays alive as long as any holder, this model
    // included, still has it.
    m_backup = std::move(backup);
    // Every new backup starts at the top folder; callers move elsewhere afterwards.
    showFolder(BackupTree::top);
}

void BackupListModel::showFolder(int folder)
{
    // The reset brackets the rebuild so views drop every row. Ticks are cleared with it because
    // their keys only mean something within the folder shown.
    beginResetModel();
    m_folder = folder;
    m_ticked.clear();
    m_items.clear();
    if (m_backup) {
        const BackupTree::Folder& f = m_backup->tree.folder(folder);
        m_items.reserve(1 + f.folders.size() + f.files.size());
        // The ".." item is pushed for every folder, the top included, so row 0 is always ".."
        // while a backup is set. The other methods rely on this and start at row 1.
        m_items.push_back({Kind::Up, f.parent});
        for (int child : f.folders)
            m_items.push_back({Kind::Folder, child});
        for (int record : f.files)
            m_items.push_back({Kind::File, record});
    }
    endResetModel();
    // A sort chosen earlier is applied again to the new folder's items.
    if (m_sortColumn >= 0)
        sort(m_sortColumn, m_sortOrder);
}

QString BackupListModel::folderPath() const
{
    return m_backup ? m_backup->tree.path(m_folder) : QString();
}

int BackupListModel::rowOfFolder(int folder) const
{
    // Starts at 1 to skip "..". Returns -1 when no child folder of the folder shown has that
    // index.
    for (int row = 1; row < m_items.size(); ++row)
        if (m_items[row].kind == Kind::Folder && m_items[row].index == folder)
            return row;
    return -1;
}

void BackupListModel::setTicked(int row, bool ticked)
{
    // Row 0 (".."), and rows out of range, are ignored.
    if (row <= 0 || row >= m_items.size())
        return;
    // Keyed by kind and index, not by row, so a tick stays with its item when sort reorders the
    // rows.
    const quint64 k = key(m_items[row]);
    // Ticking a ticked row, or unticking an unticked one, emits nothing.
    if (ticked == m_ticked.contains(k))
        return;
    if (ticked)
        m_ticked.insert(k);
    else
        m_ticked.remove(k);
    // Only the check state of the name cell changed.
    emit dataChanged(index(row, NameColumn), index(row, NameColumn), {Qt::CheckStateRole});
}

bool BackupListModel::isTicked(int row) const
{
    return row > 0 && row < m_items.size() && m_ticked.contains(key(m_items[row]));
}

QVector<int> BackupListModel::recordsOf(int row) const
{
    QVector<int> out;
    if (!m_backup || row <= 0 || row >= m_items.size())
        return out;
    const Item& it = m_items[row];
    // A folder expands to every record below it through the tree's collect; a file is its own
    // record.
    if (it.kind == Kind::Folder)
        m_backup->tree.collect(it.index, out);
    else
        out.push_back(it.index);
    return out;
}

QVector<int> BackupListModel::tickedRecords() const
{
    QVector<int> out;
    // Rows are visited in their current, possibly sorted, order, so the records of each ticked
    // item come out together, in list order.
    for (int row = 1; row < m_items.size(); ++row)
        if (m_ticked.contains(key(m_items[row])))
            out += recordsOf(row);
    return out;
}

int BackupListModel::tickedFiles() const
{
    qint64 files = 0;
    for (int row = 1; row < m_items.size(); ++row) {
        if (!m_ticked.contains(key(m_items[row])))
            continue;
        // Folders count through their stored fileCount instead of walking the tree. The sum is
        // kept in 64 bits and cut to int only at the end.
        files += m_items[row].kind == Kind::Folder ? m_backup->tree.folder(m_items[row].index).fileCount : 1;
    }
    return int(files);
}

int BackupListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

int BackupListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString BackupListModel::nameOf(const Item& item) const
{
    switch (item.kind) {
    case Kind::Up:
        return QStringLiteral("..");
    case Kind::Folder:
        return m_backup->tree.folder(item.index).name;
    case Kind::File:
        break;
    }
    return m_backup->records[item.index].name();
}

qint64 BackupListModel::sizeOf(const Item& item) const
{
    switch (item.kind) {
    case Kind::Up:
        return -1;
    case Kind::Folder:
        return m_backup->tree.folder(item.index).size;
    case Kind::File:
        break;
    }
    return m_backup->records[item.index].size;
}

double BackupListModel::modifiedOf(const Item& item) const
{
    // The record's modification time as a day number; 0.0 for folders and "..", which show no
    // date.
    return item.kind == Kind::File ? m_backup->records[item.index].modified : 0.0;
}

QString BackupListModel::sourceOf(const Item& item) const
{
    switch (item.kind) {
    case Kind::Up:
        return {};
    case Kind::Folder:
        return m_backup->tree.sourceLocation(item.index, m_backup->records);
    case Kind::File:
        break;
    }
    // A file's source is the folder part of its source path: "C:/data/a.txt" gives "C:/data", and
    // "/a", whose only slash is first, gives "/".
    const QString path = m_backup->records[item.index].sourcePath();
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? path.left(1) : path.left(slash);
}

int BackupListModel::originOf(const Item& item) const
{
    return item.kind == Kind::File ? m_backup->originOf(item.index) : -1;
}

QVariant BackupListModel::data(const QModelIndex& index, int role) const
{
    // Empty before any backup is set, and for rows past the end.
    if (!index.isValid() || !m_backup || index.row() >= m_items.size())
        return {};
    const Item& it = m_items[index.row()];
    // Every item but ".." has a check box.
    if (role == Qt::CheckStateRole && index.column() == NameColumn && it.kind != Kind::Up)
        return m_ticked.contains(key(it)) ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DecorationRole && index.column() == NameColumn) {
        if (it.kind == Kind::File)
            return styleIcon(QStyle::SP_FileIcon);
        return styleIcon(it.kind == Kind::Up ? QStyle::SP_FileDialogToParent : QStyle::SP_DirIcon);
    }
    if (role == Qt::ToolTipRole && index.column() == SourceColumn)
        return sourceOf(it);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case NameColumn:
        // A file from a backup that has a password gets " *" after its name.
        if (it.kind == Kind::File && m_backup->infoAt(originOf(it)).hasPassword())
            return QString(nameOf(it) + QStringLiteral(" *"));
        return nameOf(it);
    case SizeColumn:
        // Folders show a translated word in angle brackets in place of a size.
        if (it.kind == Kind::Folder)
            return QString(QStringLiteral("< ") + Translate(QStringLiteral("[405]Папка")) +
                           QStringLiteral(" >"));
        if (it.kind == Kind::File)
            return FormatSize(SizeUnit::KB, false, 0, sizeOf(it));
        return {};
    case ModifiedColumn:
        if (it.kind == Kind::File)
            return listDateTimeText(fromDayNumber(modifiedOf(it)));
        return {};
    case SourceColumn:
        return sourceOf(it);
    case BackupColumn: {
        // Filled only when the backup shows a chain state. The form hides this column otherwise.
        if (it.kind != Kind::File || !m_backup->isState())
            return {};
        const BackupInfo& from = m_backup->infoAt(originOf(it));
        return QString(backupTypeText(from.type) + QStringLiteral(", ") + listDateTimeText(from.created));
    }
    default:
        return {};
    }
}

QVariant BackupListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return Translate(QStringLiteral("[859]Наименование"));
    case SizeColumn:
        return Translate(QStringLiteral("[173]Размер"));
    case ModifiedColumn:
        return Translate(QStringLiteral("[812]Изменен"));
    case SourceColumn:
        return Translate(QStringLiteral("[791]Исходное расположение"));
    case BackupColumn:
        return Translate(QStringLiteral("[2440]Из резервной копии"));
    default:
        return {};
    }
}

Qt::ItemFlags BackupListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Every row except ".." gets a box in the name column.
    if (index.isValid() && index.column() == NameColumn && index.row() > 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool BackupListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != NameColumn || index.row() <= 0)
        return false;
    // Any value other than Checked unticks, partly checked included.
    setTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

void BackupListModel::sort(int column, Qt::SortOrder order)
{
    // With fewer than three rows there is nothing to reorder: ".." and at most one item. The
    // column and order are not stored in that case, so showFolder will not apply them later.
    if (column < 0 || column >= ColumnCount || !m_backup || m_items.size() < 3)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // A copy of the old order, used to find which item each persistent index pointed at before the
    // sort.
    QVector<Item> old = m_items;
    QCollator collator;
    // Numeric mode puts "file2" before "file10"; letter case is ignored.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto less = [&](const Item& a, const Item& b) {
        if (a.kind != b.kind)
            return a.kind == Kind::Folder; // folders first, whichever the order
        int c = 0;
        switch (column) {
        case SizeColumn:
            // Each column yields -1, 0 or 1; ties fall through to the names below.
            c = sizeOf(a) < sizeOf(b) ? -1 : sizeOf(a) > sizeOf(b) ? 1 : 0;
            break;
        case ModifiedColumn:
            c = modifiedOf(a) < modifiedOf(b) ? -1 : modifiedOf(a) > modifiedOf(b) ? 1 : 0;
            break;
        case SourceColumn:
            c = collator.compare(sourceOf(a), sourceOf(b));
            break;
        case BackupColumn:
            // Sorts files by the position in the chain of the backup they come from.
            c = originOf(a) < originOf(b) ? -1 : originOf(a) > originOf(b) ? 1 : 0;
            break;
        default:
            break;
        }
        if (c != 0)
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        // Equal values keep the names in alphabetical order, whichever way the column sorts.
        c = collator.compare(nameOf(a), nameOf(b));
        return column == NameColumn && order == Qt::DescendingOrder ? c > 0 : c < 0;
    };
    // Row 0 stays out of the sort, so ".." stays first. stable_sort keeps items that compare equal
    // in their previous order.
    std::stable_sort(m_items.begin() + 1, m_items.end(), less);
    // Persistent indexes (the current item, the selection) follow their items.
    QHash<quint64, int> rowOf;
    for (int row = 0; row < m_items.size(); ++row)
        rowOf.insert(key(m_items[row]) | (quint64(m_items[row].kind == Kind::Up) << 33), row);
    QModelIndexList after;
    for (const QModelIndex& index : before) {
        const Item& it = old[index.row()];
        // Each old persistent index moves to the row where its item now stands, in the same
        // column.
        after << this->index(rowOf.value(key(it) | (quint64(it.kind == Kind::Up) << 33)), index.column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace tb::ui
