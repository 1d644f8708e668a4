#pragma once

#include "codec/SourceFile.h"

#include <QAbstractTableModel>
#include <QVector>

#include <memory>

namespace tb::ui {

// The files and empty folders a scan found, as the scan window lists them: one row per record
// (source path, path inside the backup, size, creation and modification times), hidden objects in
// silver. The rows are taken in steps, so that a list of millions can be prepared while the window
// stays responsive, and can be narrowed to the records whose source path holds a text.
class FoundFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { SourceColumn = 0, RelativeColumn, SizeColumn, CreatedColumn, ModifiedColumn, ColumnCount };

    explicit FoundFilesModel(QObject* parent = nullptr);

    // Starts taking `records` (no rows shown until done).
    void prepare(std::shared_ptr<const TMassSourceFile> records);
    // Takes up to `count` more records; true when all are taken and shown.
    bool prepareMore(qsizetype count);
    qsizetype prepared() const { return m_taken; }
    qsizetype total() const { return m_records ? m_records->size() : 0; }
    void clear();

    // Shows only the records whose source path contains `text` in any case; "" shows them all.
    void setFilter(const QString& text);
    const QString& filter() const { return m_filter; }
    // Of the rows shown.
    qsizetype fileCount() const { return m_rows.size() - m_folders; }
    qsizetype folderCount() const { return m_folders; }
    // "Files: n" and, with folder entries, six blanks and "Empty folders: n".
    QString countText() const;
    const TSourceFile& record(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // Shows record `index` when it passes the filter.
    void take(qsizetype index);

    std::shared_ptr<const TMassSourceFile> m_records;
    QVector<qsizetype> m_rows; // indexes of the records shown
    qsizetype m_taken = 0;
    qsizetype m_folders = 0;   // folder entries among the rows shown
    bool m_ready = false;
    QString m_filter;
};

} // namespace tb::ui
