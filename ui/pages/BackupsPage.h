#pragma once

#include "storage/records/DeleteBackup.h"
#include "ui/DeleteBackupForm.h"

#include <QWidget>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tb {
class DataModule;
class Database;
}

namespace tb::ui {

// The backups page: one row per backup of the task with one child row per further storage it
// reached. Check marks pass from a row to its child rows and from a full backup to the backups
// that depend on it.
class BackupsPage : public QWidget {
    Q_OBJECT
public:
    enum Column {
        PathColumn = 0, CreatedColumn, TypeColumn, DataSizeColumn, FilesColumn, ZipSizeColumn, RatioColumn,
        SkippedColumn, VolumesColumn
    };
    enum Role { IdRole = Qt::UserRole, LogIdRole, FullIdRole, TypeRole, CutRole, LocationRole };

    // `dm` gives the main thread's connection when the page reads or writes (it may be attached
    // after the page is made).
    explicit BackupsPage(DataModule& dm, QWidget* parent = nullptr);

    // Reads the task's backups; check marks and the selection of backups still there are kept
    // when the same task is read again.
    void load(int taskId);
    void clear();
    int taskId() const { return m_taskId; }
    QTreeWidget* list() const { return m_vtBackups; }

    // Selects the row of backup `backupId` (from the log page); false when it is not listed.
    bool selectBackup(int backupId);
    // Ctrl+A: checks every full backup (and so its dependants), or unchecks them all when all were
    // checked.
    void toggleFullBackups();
    // The locations to delete: every checked row's own location and every location of a selected
    // row (a selected top row stands for the whole backup).
    QVector<DeleteBackupItem> itemsToDelete() const;
    // Opens the deletion window for itemsToDelete().
    void deleteBackups();
    // After a check: offers the search for the locations not found, or hides it when all were, and
    // the removal from the list when the check found locations missing.
    void showCheckResult(bool allFound, bool anyMissing);
    // The location of the one selected row: its own storage's path (a child row stands for a
    // further storage of its backup); empty unless exactly one row is selected.
    QString selectedLocation() const;

    // What the deletion window uses for shares and FTP (the main window fills it).
    DeletionServices deletionServices;

signals:
    void browseBackup(int backupId);
    // Restore the whole backup at `location`, to its sources or (toSource false) into a chosen folder.
    void restoreBackup(int backupId, const QString& location, bool toSource);
    void verifyBackup(int backupId, const QString& location);
    void showRun(int logId);
    void checkBackupsRequested(int taskId);
    void locateBackupsRequested(int taskId);
    void removeMissingRequested(int taskId);
    // The task's backups were deleted: its row in the tree must be refreshed.
    void backupsDeleted(int taskId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void itemChanged(QTreeWidgetItem* item, int column);
    void setChecked(QTreeWidgetItem* item, Qt::CheckState state);
    void updateEnabling();
    void view();
    QTreeWidgetItem* selectedTopRow() const;

    DataModule& m_dm;
    int m_taskId = -1;
    bool m_cascading = false;

    QTreeWidget* m_vtBackups = nullptr;
    QPushButton* m_btnView = nullptr;
    QPushButton* m_btnToLog = nullptr;
    QPushButton* m_btnDelete = nullptr;
    QPushButton* m_btnCheck = nullptr;
    QPushButton* m_btnLocate = nullptr;
    QPushButton* m_btnRemoveMissing = nullptr;
    QPushButton* m_btnRestore = nullptr;
    QPushButton* m_btnVerify = nullptr;
};

} // namespace tb::ui
