#pragma once

#include "storage/restore/BackupContent.h"

#include <QAbstractTableModel>
#include <QSet>

#include <memory>

namespace tb::ui {

// The items of one folder of a backup: ".." first, then the child folders and the files, each with
// a check box. Reads the backup's folder index, so that a folder of any size is listed at the cost
// of its own items. Check marks belong to the folder shown and are cleared when another is shown.
class BackupListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // BackupColumn: of the state of a chain, the backup each file comes from.
    enum Column { NameColumn = 0, SizeColumn, ModifiedColumn, SourceColumn, BackupColumn, ColumnCount };
    enum class Kind { Up, Folder, File };
    struct Item {
        Kind kind = Kind::File;
        int index = -1; // folder index, or record index for a file
    };

    explicit BackupListModel(QObject* parent = nullptr);

    void setBackup(std::shared_ptr<const BackupContent> backup);
    const BackupContent* backup() const { return m_backup.get(); }
    // Shows folder `folder` (an index of the backup's tree).
    void showFolder(int folder);
    int folder() const { return m_folder; }
    // The relative path of the folder shown ("a|b|", "" for the top).
    QString folderPath() const;

    const Item& item(int row) const { return m_items[row]; }
    int rowOfFolder(int folder) const;
    // Ticks or unticks an item (".." has no box).
    void setTicked(int row, bool ticked);
    bool isTicked(int row) const;
    bool anyTicked() const { return !m_ticked.isEmpty(); }
    // The records below the ticked items (files and empty folders), in list order within each item.
    QVector<int> tickedRecords() const;
    // The records of one item.
    QVector<int> recordsOf(int row) const;
    int tickedFiles() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // Folders stay before files; within each, by the column's value. ".." stays first.
    void sort(int column, Qt::SortOrder order) override;

private:
    static quint64 key(const Item& item)
    {
        return quint64(item.kind == Kind::Folder) << 32 | quint32(item.index);
    }
    QString nameOf(const Item& item) const;
    qint64 sizeOf(const Item& item) const;
    double modifiedOf(const Item& item) const;
    QString sourceOf(const Item& item) const;
    // Position in the backup's chain of the backup a file comes from; -1 for folders and alone.
    int originOf(const Item& item) const;

    std::shared_ptr<const BackupContent> m_backup;
    int m_folder = BackupTree::top;
    QVector<Item> m_items;
    QSet<quint64> m_ticked;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace tb::ui
