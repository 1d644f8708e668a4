#pragma once

#include "ui/pages/SchedulePage.h"

#include <QVariantHash>
#include <QWidget>

#include <functional>
#include <optional>

class QHeaderView;
class QLabel;
class QStackedWidget;
class QTabWidget;
class QTimer;

namespace tb {
class DataModule;
}

namespace tb::ui {

class BackupsPage;
class LogPage;
class SourcesPage;

// The pages of the row selected in the task tree: sources, schedule, backups and run log. A group
// has no sources and backups pages, nor has a synchronisation task a backups page.
class TaskPages : public QWidget {
    Q_OBJECT
public:
    enum Page { SourcesTab = 0, ScheduleTab = 1, BackupsTab = 2, LogTab = 3 };

    TaskPages(DataModule& dm, QWidget* parent = nullptr);

    // Shows the pages of a Tasks row (task or group): the active page is read first, then the
    // others. -1 (or a row that is gone) shows "No task selected".
    Q_INVOKABLE void showRow(int id);
    int currentId() const { return m_id; }

    // One poll of the run status block: the run list follows the run in progress, and goes on
    // looking by itself until that run has ended.
    Q_INVOKABLE void pollRunStatus();
    // Shows the log page (the tray's "Show progress").
    Q_INVOKABLE void showLogPage();
    // An instruction of the run thread, as the scheduler hands it over ("RefreshBackups:task_id=5#
    // backup_id=9#isDeleted=0", without "1:" and the times). True when handled: the instruction is
    // for the task shown here. "RefreshStarted" reads the run list and the schedule again,
    // "RefreshBackups" the backups, "ShowTabSynchResult" shows the changes of the named run.
    bool handleInstruction(const QString& instruction);
    // The same with the instruction already read: its name, its task and its fields by name.
    Q_INVOKABLE bool handleInstruction(const QString& name, int taskId, const QVariantHash& values);
    // The scheduler marked entries started.
    Q_INVOKABLE void reloadSchedule();
    // The backups of `taskId` changed (read again when it is shown).
    Q_INVOKABLE void reloadBackups(int taskId);
    // Reads the sources again (after the source properties dialog changed the row).
    Q_INVOKABLE void reloadSources();
    // The power-action box on the schedule page mirrors the main window's.
    Q_INVOKABLE void setAfterTaskBox(bool checked, const QString& caption);

    Q_INVOKABLE int currentPage() const;
    Q_INVOKABLE void setCurrentPage(int page);
    // Column widths of every list of the pages.
    Q_INVOKABLE QByteArray saveState() const;
    Q_INVOKABLE void restoreState(const QByteArray& state);

    SourcesPage* sourcesPage() const { return m_sources; }
    SchedulePage* schedulePage() const { return m_schedule; }
    BackupsPage* backupsPage() const { return m_backups; }
    LogPage* logPage() const { return m_log; }
    QTabWidget* tabs() const { return m_tabs; }

    // The schedule editor opened by "Change": the program's own unless replaced (tests answer it).
    std::function<std::optional<ScheduleResult>(QWidget*, const QString& code, const QString& caption)> editSchedule =
        ui::editSchedule;
    // The local chooser of new sources; by default a folder chooser.
    std::function<QStringList(QWidget*)> chooseLocalObjects;

signals:
    void afterTaskBoxClicked(bool checked);
    // The row's SourceData or schedule was written, or its backups deleted: its tree row is stale.
    void taskChanged(int id);
    void browseBackup(int backupId);
    // Reserved for the backup browser's restore command; this window does not send it yet.
    void restoreBackup(int backupId);
    void countRequested(int taskId);
    void checkBackupsRequested(int taskId);
    void editSourceRequested(int taskId, int index);

private:
    void loadPage(int page);
    QList<QHeaderView*> headers() const;

    DataModule& m_dm;
    int m_id = -1;
    bool m_isGroup = false;
    int m_rememberedPage = SourcesTab;
    bool m_switching = false;

    QStackedWidget* m_stack = nullptr;
    QLabel* m_lblNoTask = nullptr;
    QTabWidget* m_tabs = nullptr;
    SourcesPage* m_sources = nullptr;
    SchedulePage* m_schedule = nullptr;
    BackupsPage* m_backups = nullptr;
    LogPage* m_log = nullptr;
    QTimer* m_follow = nullptr;
};

} // namespace tb::ui
