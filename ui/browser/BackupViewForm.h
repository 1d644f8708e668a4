#pragma once

#include "storage/restore/Restore.h"

#include "ui/browser/JobRunner.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTemporaryDir;
class QTextBrowser;
class QToolButton;
class QTreeView;

namespace tb {
class DataModule;
}

namespace tb::ui {

class BackupListModel;

// What the browser needs besides the backup: the database it is read from, the temporary folder
// setting, and the services of other parts.
struct BrowserEnvironment {
    QString databasePath;
    // The setting TempFolder (read when a restore starts).
    std::function<QString()> tempFolder;
    FtpStorageOpener ftpStorage;
    std::function<QString(const TStoragePath& storage, QStringList& connected)> connectShare;
    std::function<void(const QStringList& connected)> disconnectShares;
};
BrowserEnvironment programBrowserEnvironment(DataModule& dm);

// The backup browser (`TBackupViewForm`): the content of one backup in one of its storages as a
// folder tree, restored into a chosen folder or back to its sources, or one file opened. The list
// is read on a worker thread after the window shows; restores run on a worker thread of their own
// and report by queued signals. Closing the window during a restore stops it without waiting for
// it; the files opened from the backup are removed when the window goes.
class BackupViewForm : public QDialog {
    Q_OBJECT
public:
    BackupViewForm(BrowserEnvironment environment, int backupId, const QString& location,
                   const QString& locationText = {}, QWidget* parent = nullptr);
    ~BackupViewForm() override;

    // The folder dialog of "restore to a chosen folder" (tests answer it); empty for Cancel.
    std::function<QString(QWidget* parent)> chooseFolder;
    // The password question of a protected archive; nothing for Cancel.
    std::function<std::optional<QString>(QWidget* parent)> askPassword;
    // Opens a file written from the backup (with its own program or as text); false when that failed.
    std::function<bool(const QString& file, bool asText)> openFile;

    bool isLoaded() const { return m_backup != nullptr; }
    bool isRestoring() const { return m_runner != nullptr; }
    const BackupContent* backup() const { return m_backup.get(); }
    BackupListModel* model() const { return m_model; }
    QTreeView* list() const { return m_vtFiles; }
    QTextBrowser* logView() const { return m_edLog; }
    // Where files opened from the backup are kept until the window goes (empty before the first).
    QString openedFilesFolder() const;

    // The commands of the window, as its buttons and menus run them.
    void enterFolder(int folder);
    void goUp();
    void restoreTo(RestoreTarget target);
    void openSelected(bool asText);
    void showFolderProperties();
    void showFailedList();
    void stop();
    // A differential or incremental backup is shown as the state of the sources as of it; with
    // `changesOnly` as the files it holds itself. The list is read again.
    void setChangesOnly(bool changesOnly);
    bool changesOnly() const { return m_changesOnly; }

signals:
    // The list is shown (after the load, or after a failed load with its message).
    void loaded();
    // A restore ended.
    void restoreFinished(const tb::RestoreResult& result);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startLoading();
    void showBackup(std::shared_ptr<const BackupContent> backup);
    void loadFailed(const QString& message);
    void activated(const QModelIndex& index);
    void tickCurrent();
    void contextMenu(const QPoint& at);
    void updateCommands();
    void updateStatus();
    int selectedRow() const;
    void runRestore(RestoreTarget target, QVector<int> records, const QString& folder,
                    const QString& password, bool asText);
    bool keepNewerFiles(qint64 newer, bool& keep);
    void startRestore(const RestoreRequest& request, bool asText);
    void restoreEnded(const RestoreResult& result, RestoreTarget target, bool asText);
    void setBusy(bool busy);
    // The password a restore is given: empty when the archive's recorded password serves, else the
    // user's answer to the question; false to stop.
    bool archivePassword(QString& password);

    BrowserEnvironment m_env;
    int m_backupId = 0;
    QString m_location;
    std::shared_ptr<const BackupContent> m_backup;
    std::shared_ptr<QTemporaryDir> m_opened; // files opened from the backup
    QPointer<JobRunner> m_runner;
    bool m_loadStarted = false;
    bool m_loading = false;
    bool m_changesOnly = false;

    BackupListModel* m_model = nullptr;
    QLabel* m_imgKind = nullptr;
    QLabel* m_lblLocation = nullptr;
    QLabel* m_lblType = nullptr;
    QLabel* m_lblDate = nullptr;
    QLabel* m_lblSkipped = nullptr;
    QPushButton* m_btnSkipped = nullptr;
    QToolButton* m_btnRestore = nullptr;
    QCheckBox* m_chkChangesOnly = nullptr;
    QAction* m_actToFolder = nullptr;
    QAction* m_actToSource = nullptr;
    QMenu* m_popup = nullptr;
    QAction* m_actOpen = nullptr;
    QAction* m_actOpenText = nullptr;
    QAction* m_actPopupToFolder = nullptr;
    QAction* m_actPopupToSource = nullptr;
    QAction* m_actProperties = nullptr;
    QTreeView* m_vtFiles = nullptr;
    QWidget* m_pnlLog = nullptr;
    QTextBrowser* m_edLog = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnHide = nullptr;
    QPushButton* m_btnClose = nullptr;
    QLabel* m_lblFolder = nullptr;
    QProgressBar* m_pbGauge = nullptr;
};

// Opens the browser for backup `backupId` at `location` (one full path of its StoragePaths), as a
// window of its own that deletes itself when closed. With `restore` set the whole backup is ticked
// and that restore starts as soon as the list is read.
BackupViewForm* openBackupBrowser(DataModule& dm, int backupId, const QString& location, QWidget* parent,
                                  std::optional<RestoreTarget> restore = std::nullopt);

} // namespace tb::ui

Q_DECLARE_METATYPE(tb::RestoreResult)
