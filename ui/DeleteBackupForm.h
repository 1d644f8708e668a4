#pragma once

#include "storage/records/DeleteBackup.h"

#include <QDialog>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QThread;
class QTreeWidget;

namespace tb {
class Database;
}

namespace tb::ui {

// One location of one backup, as ticked in the main window's backup list.
struct DeleteBackupItem {
    int backupId = 0;
    QString location;
};

// Every location of every backup of task `taskId` (oldest backup first), as the deletion dialog
// takes them.
QVector<DeleteBackupItem> deleteItemsOfTask(Database& db, int taskId);

// The deletion dialog (`TDeleteBackupForm`): asks, then deletes the chosen backups of one task
// location by location, each with its state and result. The deletions run on a thread of their
// own with their own database connection, so that the window stays responsive and can stop them.
class DeleteBackupForm : public QDialog {
    Q_OBJECT
public:
    // `db` is the window's connection (its file is used by the deleting thread). With `atOnce` the
    // deletion starts as soon as the dialog is shown, as if Yes had been pressed.
    DeleteBackupForm(Database& db, int taskId, const QVector<DeleteBackupItem>& items, bool atOnce = false,
                     DeletionServices services = {}, QWidget* parent = nullptr);
    ~DeleteBackupForm() override;

    bool isRunning() const { return m_running; }
    // Closes the window, unless backups are being deleted.
    void reject() override;

signals:
    // The task's backups changed: its list is to be read again (sent when the deletion ends).
    void backupsChanged(int taskId);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void start();
    void askToStop();
    void itemStarted(int index);
    void itemProgress(int index, int percent);
    void itemDone(int index, int result, const QString& text);
    void finished(int next, bool cancelled);
    void setResult(int index, const QString& state, const QString& text);

    QString m_databasePath;
    int m_taskId = 0;
    QVector<DeleteBackupItem> m_items;
    bool m_atOnce = false;
    bool m_started = false;
    bool m_running = false;
    DeletionServices m_services;

    QLabel* m_lbQuestion = nullptr;
    QCheckBox* m_chkListOnly = nullptr;
    QPushButton* m_btnYes = nullptr;
    QPushButton* m_btnNo = nullptr;
    QLabel* m_lbProcess = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnClose = nullptr;
    QTreeWidget* m_vtItems = nullptr;

    QThread* m_thread = nullptr;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

} // namespace tb::ui
