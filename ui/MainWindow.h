#pragma once

#include "ui/TaskTree.h"
#include "ui/startup/Startup.h"
#include "schedule/PowerActions.h"
#include "schedule/Scheduler.h"

#include <QMainWindow>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSessionManager;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace tb {
class LogindSessionEnd;
} // namespace tb

namespace tb::ui {

class DesktopNotifier;
class ProgressPopup;
class QueueForm;
class ScreenNotificationForm;
class TaskPages;
class WaitPanelForm;

// Opens the task editor: for a new task or group (`id` 0) or an existing row, on page `page`
// (-1: the first). The id of the row it saved, 0 when nothing was saved.
using TaskEditorHook = std::function<int(QWidget* parent, int id, bool group, int page)>;
// The page of the task editor that shows the storages.
inline constexpr int kStoragePage = 2;

// What a click on the after-task check box does while `runInProgress` tells whether a run is in
// progress. A run with an after-run action of its own (status line 15 not empty) has that action
// switched through the command buffer; otherwise the box stands for shutting the computer down
// after all tasks, which `confirm` must allow before the global value is set. Returns the state
// the box must show.
bool afterTaskBoxClicked(bool checked, bool runInProgress, const std::function<bool()>& confirm);

// The program's main window (`TFilesForm`): task tree, task pages, tray icon, run progress, and
// the start-up and closing logic of the program. It owns the scheduler and answers for it as its
// host.
class MainWindow : public QMainWindow, public StartupUi, public SchedulerHost {
    Q_OBJECT
public:
    // `power` carries out the power actions; without one the system's login manager does. `today`
    // gives the date that decides the compaction at exit; without one, the system's date.
    explicit MainWindow(DataModule& dm, std::unique_ptr<PowerActions> power = {},
                        std::function<QDate()> today = {});
    ~MainWindow() override;

    // Runs the start-up sequence; true when the window may be shown.
    bool startUp(const StartFlags& flags);
    bool started() const { return m_started; }
    // First showing: normal, or with "-minimize" hidden in the tray (minimized when there is none).
    void showInitially();
    // Showing the window, minimized or not, before the start password was given asks it first
    // (a start hidden in the tray has not asked it); refused, the window stays hidden.
    void setVisible(bool visible) override;

    // A forwarded command line from a second start ("#"-joined arguments).
    // Texts that arrive while the start-up goes on (it may wait for the start password) wait for
    // its end, so that the start-up neither undoes nor drops them.
    void handleForwarded(const QString& text);
    // Shows the window as a click on the tray icon does (asking the start password first).
    void showFromTray();
    // The Run command (`ask`) and the tray menu's run items (no question).
    void requestRun(int id, bool ask);
    // Shows the queue window, created once.
    void showQueueWindow(bool beforeShutdown);
    // The tray menu's exit: asks, cancels a run in progress and closes the program.
    void exitProgram();

    // The task editor (filled by the program; without it Create and Edit say it is missing).
    void setTaskEditor(TaskEditorHook editor) { m_taskEditor = std::move(editor); }

    // ---- the task tree and its commands ----
    // Reads the tree again and selects `selectId` (0: the row selected before, if still there).
    void reloadTasks(int selectId = 0);
    void selectTask(int id);
    int selectedId() const { return m_selectedId; }
    const QVector<TaskNode>& nodes() const { return m_nodes; }
    QTreeWidget* taskTree() const { return m_vtTasks; }
    TaskPages* pages() const { return m_pages; }
    QAction* action(const QString& name) const;

    void createTask(bool group);
    void editSelected();
    void deleteSelected();
    void copySelected();
    void runSelected();
    void moveSelected(bool up);
    void moveSelectedIntoGroup(int groupId);
    void moveSelectedOutOfGroup();
    // Stores `prior` ("1" low, "2" normal, "3" high) and applies it to a run in progress.
    void setPriority(const QString& prior);
    void setStartPassword();
    void openDataFolder();
    void showAbout();
    void switchTraceOn();
    void showDatabaseInfo();

    Scheduler* scheduler() const { return m_scheduler.get(); }
    QueueForm* queueForm() const { return m_queueForm; }
    ProgressPopup* progressPopup() const { return m_popup; }
    // The on-screen notification window, created at its first use.
    ScreenNotificationForm* notificationForm();
    // Run results also go to the desktop's notification service; the window owns the notifier
    // (one on the session bus unless another was set, as tests do).
    DesktopNotifier* desktopNotifier();
    void setDesktopNotifier(DesktopNotifier* notifier);
    bool cleanedUp() const { return m_cleanedUp; }

    // StartupUi
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override;
    void showWaitPanel(const QString& text) override;
    void hideWaitPanel() override;
    bool askStartPassword() override;
    bool startsInTray(const StartFlags& flags) const override;
    void initWindow() override;
    void applyGeometry() override;
    void loadTasks() override;
    void activate(const StartFlags& flags) override;

    // SchedulerHost
    void showInformation(const QString& caption, const QString& text) override;
    bool askYesNo(const QString& caption, const QString& text, bool defaultNo) override;
    std::optional<bool> askYesNoWithOption(const QString& caption, const QString& text, const QString& option) override;
    CancelChoice askCancel(const QString& caption, const QString& text) override;
    QVector<ExpiredChoice> askExpiredRuns(const QVector<ExpiredRun>& runs) override;
    void firstStartSteps() override;
    void showLogPage(int taskId) override;
    bool afterTaskChecked() const override;
    void setAfterTaskChecked(bool checked) override;
    void showProgress(const RunProgress& progress) override;
    void runEnded(const RunEnd& end) override;
    bool handleInstruction(const QString& instruction) override;
    void closeMainWindow(CloseReason reason) override;
    void cleanUpForSessionEnd() override;

signals:
    // The status poll saw a run end (after the window's own updates).
    void runHasEnded(const tb::RunEnd& end);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createActions();
    void createMenus();
    QWidget* createTreeArea();
    void fillTree();
    void updateRow(const TaskNode& node);
    void rowSelected();
    void updateActions();
    void rebuildRunMenu();
    void rebuildGroupMenu();
    void saveMove();
    void taskRowChanged(int id);
    // The properties of source object `index` of task `taskId` (the sources page's command).
    void editSource(int taskId, int index);
    void applyForwarded(const QString& text);
    QWidget* dialogParent();
    void createTray();
    void createScheduler();
    void updateTrayMenu();
    void showProcess();
    void showWaitingTips();
    void cancelRun();
    void togglePause();
    void animateTray();
    void chkActionAfterTaskClick(bool checked);
    void sessionQuitRequest(QSessionManager& manager);
    bool closeQuery();
    // The session is ending: seen by the window itself or set in the global values block.
    bool shuttingDown() const;
    // `releaseBlocks` false keeps the shared blocks for the exit action, which reads them.
    void cleanUp(bool releaseBlocks = true);
    void saveLayout();
    QList<QTreeView*> keptLists() const;
    void restoreLayout();
    void showIdleState();
    // The tray icon without a run (`suspended`: a run is paused) and its hint, each telling of
    // tasks whose failed last run was not opened yet.
    QIcon idleTrayIcon(bool suspended = false) const;
    QString idleTrayTip() const;
    // 0 when every failed last run was opened, else 2 when one had errors, 3 warnings only; the
    // names of those tasks go to `names`.
    int unseenProblemStatus(QStringList* names = nullptr) const;
    // A run of `id` ended with errors or warnings; the selected task is open in a shown window.
    void noteRunProblem(int id);
    void problemSeen();
    void saveUnseenProblems();
    int openEditor(int id, bool group, int page);

    DataModule& m_dm;
    std::unique_ptr<PowerActions> m_power;
    std::function<QDate()> m_today;
    TaskEditorHook m_taskEditor;
    StartFlags m_flags;
    QDateTime m_lastSettingsCopy; // when this start copied the database file; shown by the settings dialog
    bool m_started = false;
    bool m_passwordPassed = false;
    bool m_askingPassword = false;        // a login window is open
    bool m_acceptsForwarded = false;      // the start-up is over: forwarded texts apply at once
    QStringList m_pendingForwarded;       // forwarded while the start-up went on
    bool m_exitFromTray = false;
    bool m_cleanedUp = false;
    bool m_shuttingDown = false;         // the session is ending
    bool m_criticalErrorHandled = false; // the critical-error path is closing the program
    bool m_tipsWaiting = false;          // the start's tips window is still to open
    bool m_askingExpiredRuns = false;    // the missed-runs window is open

    QVector<TaskNode> m_nodes;
    QSet<int> m_unseenProblems; // tasks whose failed last run was not opened yet, kept in the settings
    int m_selectedId = -1;
    QTreeWidget* m_vtTasks = nullptr;
    QHash<int, QTreeWidgetItem*> m_items; // rows of the tree by task id
    TaskPages* m_pages = nullptr;
    QToolButton* m_btnCreate = nullptr;
    QMenu* m_groupMenu = nullptr;
    QMenu* m_runMenu = nullptr;
    QActionGroup* m_priorityGroup = nullptr;
    QHash<QString, QAction*> m_actions;

    QLabel* m_lblTaskCaption = nullptr;
    QLabel* m_lblProgressCaption = nullptr;
    QLabel* m_lblProgressText = nullptr;
    QProgressBar* m_pbProgress = nullptr;
    QCheckBox* m_chkActionAfterTask = nullptr;
    ProgressPopup* m_popup = nullptr;
    QDateTime m_runSeen; // when the run in progress was first seen (pop-up time limit)
    bool m_popupClosed = false; // the user closed the pop-up during this run
    bool m_widthsRestored = false;
    std::unique_ptr<ScreenNotificationForm> m_notifications;
    DesktopNotifier* m_desktopNotifier = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_trayAnimation = nullptr;
    int m_trayFrame = 0;
    QAction* m_actShowProcess = nullptr;
    QAction* m_actCancel = nullptr;
    QAction* m_actPause = nullptr;
    QueueForm* m_queueForm = nullptr;
    std::unique_ptr<WaitPanelForm> m_waitPanel;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<LogindSessionEnd> m_sessionEnd;
};

} // namespace tb::ui
