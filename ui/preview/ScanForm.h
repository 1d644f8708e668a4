#pragma once

#include "ui/preview/PreviewForm.h"
#include "ui/preview/PreviewThreads.h"

#include <functional>
#include <memory>

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QTreeView;

namespace tb {
class Database;
}

namespace tb::ui {

class FoundFilesModel;

// What the scan window is opened with.
struct ScanFormInput {
    int taskId = 0;
    QString name;
    int backupType = 1;  // the task's configured type
    ScanJob job;         // sources and options; the reference part is set by the window's choice
    // The backup a changes scan compares with: the latest full one, for an incremental task the
    // latest full or incremental one. 0: the task has none, only the full scan is offered.
    int baseBackupId = 0;
    int baseBackupType = 0;
    QString baseBackupText; // date, two blanks, time, two blanks, its path
    // Keeps the user's confirmation of emptied source folders for the task's next run.
    std::function<void(const QStringList& folders)> storeConfirmation;
};

// The scan window's inputs for task `taskId` from its row and its backups; the confirmation is
// stored through `db`, which must outlive the window.
ScanFormInput readScanInput(Database& db, int taskId);

// The scan window (`TScanForm`): scans the task's sources as a run would, in full or only for what
// changed since its backups, and lists what it found.
class ScanForm : public PreviewForm {
    Q_OBJECT
public:
    explicit ScanForm(ScanFormInput input, QWidget* parent = nullptr);

    FoundFilesModel* model() const { return m_model; }
    bool isPreparing() const { return m_preparing; }

protected:
    PreviewThread* createWorker() override;
    void clearResult() override;
    bool stopOwnWork() override;
    void setRunning(bool running) override;

private:
    void scanFinished(const std::shared_ptr<ScanResult>& result);
    void prepareStep();
    void applyFilter();

    ScanFormInput m_in;
    QGroupBox* m_gbChoice = nullptr;
    QRadioButton* m_rbFull = nullptr;
    QRadioButton* m_rbChanges = nullptr;
    QLabel* m_lblBackup = nullptr;
    QWidget* m_tsList = nullptr;
    QLineEdit* m_edFilter = nullptr;
    QPushButton* m_btnFind = nullptr;
    QLabel* m_lblCount = nullptr;
    QTreeView* m_vtFiles = nullptr;
    FoundFilesModel* m_model = nullptr;
    QString m_summary; // files and size of the last scan
    bool m_preparing = false;
    bool m_preparationStopped = false;
};

} // namespace tb::ui
