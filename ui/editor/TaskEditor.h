#pragma once

#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "storage/Drives.h"
#include "ui/schedule/ScheduleForm.h"

#include <QDialog>
#include <QMap>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;

namespace tb {
class DataModule;
}

namespace tb::ui {

class TaskOptionPage;

// The task editor (`TAddEditTaskForm`): a wizard for a new task or group, a property window with a
// page list for an existing one. It writes one `Tasks` row: every column it does not write is
// left empty, so that an option switched off leaves no trace.
class TaskEditor : public QDialog {
    Q_OBJECT
public:
    enum Page {
        NamePage,
        GroupNamePage,
        SourcesPage,
        TypePage,
        ZipPage,
        StoragesPage,
        ConditionsPage,
        ProgramsPage,
        SchedulePage,
        NotificationPage,
        OtherPage
    };

    // `id` 0 makes a new task (or group, with `group`).
    TaskEditor(DataModule& dm, int id, bool group, QWidget* parent = nullptr);

    bool isWizard() const { return m_id == 0; }
    const QVector<Page>& pages() const { return m_pages; }
    Page currentPage() const;
    void showPage(Page page);
    // The checks of one page; on failure the page is shown with its message and false returned.
    bool checkPage(Page page);
    // Checks every page and writes the row; the row's id, 0 when a check failed.
    int save();
    int savedId() const { return m_savedId; }

    // Chooses new local sources; by default a folder dialog.
    std::function<std::optional<TMassSourceData>(QWidget*)> chooseSources;
    // Edits one source object (the source properties dialog); nothing: unchanged.
    std::function<std::optional<TSourceData>(QWidget*, const TSourceData&, const TMassSourceData&)> editSource;
    // Chooses a local or network storage folder: the storage folder dialog by default.
    std::function<std::optional<TStoragePath>(QWidget*, const TStoragePath&)> chooseStorage;
    std::function<std::optional<ScheduleResult>(QWidget*, const QString& code, const QString& caption)> editSchedule =
        ui::editSchedule;
    // Tells which disks are mounted: a storage on a disk that is not is refused. Tests replace it.
    MountTableSource mountTable;

    void accept() override;
    void reject() override;

private:
    QWidget* makeNamePage();
    QWidget* makeGroupNamePage();
    QWidget* makeSourcesPage();
    QWidget* makeTypePage();
    QWidget* makeStoragesPage();
    QWidget* makeSchedulePage();
    void load();
    void loadDefaults();
    void loadOptionPages();
    void showStep();
    void next();
    void back();
    void updateTypeControls();
    void fillSources();
    void fillStorages();
    void updateTargetNote();
    void fillSchedule();
    void addSources();
    void addFtpSources();
    void editSelectedSource();
    void changeFtpSettings();
    bool sameKindOfSources(int kind);
    void addStorage();
    void addFtpStorage();
    void editStorage();
    bool warn(QWidget* focus, const QString& text);
    int type() const;
    QString uniqueName(const QString& pattern, int taskType) const;

    DataModule& m_dm;
    int m_id = 0;
    bool m_group = false;
    int m_savedId = 0;
    QVector<Page> m_pages;
    QVariantMap m_row; // the row as read (existing rows)
    TMassSourceData m_sources;
    int m_sourceKind = LocalSources;
    QString m_sourceAccess; // the FTP settings record of an FTP source list
    TMassStoragePaths m_storages;
    std::optional<TStoragePath> m_target; // the synchronisation target
    QString m_raspisCode;
    QString m_raspisString;
    bool m_scheduleChanged = false;

    QMap<Page, TaskOptionPage*> m_optionPages;
    bool m_packing = false;
    QListWidget* m_pageList = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_lblStep = nullptr;
    QLabel* m_lblPageTitle = nullptr;
    QPushButton* m_btnBack = nullptr;
    QPushButton* m_btnNext = nullptr;
    QString m_nextText, m_finishText, m_okText; // the texts of m_btnNext, with their Alt letters
    QLabel* m_nextHint = nullptr; // "Click Next to continue", the wizard's only, hidden at its last step

    QLineEdit* m_edName = nullptr;
    QPlainTextEdit* m_memComment = nullptr;
    QCheckBox* m_chkMoveToGroup = nullptr;
    QComboBox* m_cbGroups = nullptr;
    QLineEdit* m_edGroupName = nullptr;
    QTreeWidget* m_vtTopTasks = nullptr;
    QTreeWidget* m_vtSources = nullptr;
    QWidget* m_pnlFtp = nullptr;
    QLabel* m_lblFtp = nullptr;
    QButtonGroup* m_types = nullptr;
    QCheckBox* m_chkIsQuotaFull = nullptr;
    QSpinBox* m_spnQuotaFull = nullptr;
    QLabel* m_lblQuotaSmall = nullptr;
    QSpinBox* m_spnQuotaSmall = nullptr;
    QStackedWidget* m_storageKinds = nullptr;
    QTreeWidget* m_vtStorages = nullptr;
    QLabel* m_lblStorageNote = nullptr;
    QLabel* m_lblTargetNote = nullptr;
    QComboBox* m_cbTemplateNaming = nullptr;
    QLineEdit* m_edTarget = nullptr;
    QCheckBox* m_chkDoNotDeleteSyncFiles = nullptr;
    QCheckBox* m_chkDiskSpaceWarning = nullptr;
    QSpinBox* m_spnDiskSpaceWarning = nullptr;
    QLabel* m_lblSchedule = nullptr;
    QPushButton* m_btnSchedule = nullptr;
    QRadioButton* m_rbSchedule = nullptr;
    QRadioButton* m_rbNoSchedule = nullptr;
    QWidget* m_expired = nullptr;
    QButtonGroup* m_expiredActions = nullptr;
};

// Opens the editor as the main window's Create, Edit and Copy commands do; the id of the row it saved, 0 when nothing was saved.
int editTask(QWidget* parent, DataModule& dm, int id, bool group, int page);

} // namespace tb::ui
