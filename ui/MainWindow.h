#pragma once

#include "app/startup/Startup.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <memory>

class QStandardItemModel;
class QTreeView;
class QTimer;

namespace tb::ui {

class WaitPanelForm;

// The program's main window (`TFilesForm`): task tree, tray icon, and the start-up and closing
// logic of the program.
class MainWindow : public QMainWindow, public StartupUi {
    Q_OBJECT
public:
    explicit MainWindow(DataModule& dm);
    ~MainWindow() override;

    // Runs the start-up sequence; true when the window may be shown.
    bool startUp(const StartFlags& flags);
    bool started() const { return m_started; }
    // First showing: normal, or with "-minimize" hidden in the tray (minimized when there is none).
    void showInitially();

    // A forwarded command line from a second start ("#"-joined arguments).
    void handleForwarded(const QString& text);
    // Shows the window as a click on the tray icon does (asking the start password first).
    void showFromTray();

    // StartupUi
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override;
    void showWaitPanel(const QString& text) override;
    void hideWaitPanel() override;
    bool askStartPassword() override;
    void initWindow() override;
    void applyGeometry() override;
    void activate(const StartFlags& flags) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createTray();
    void exitProgram();
    void cleanUp();
    void onIdleTick();

    DataModule& m_dm;
    StartFlags m_flags;
    bool m_started = false;
    bool m_passwordPassed = false;
    bool m_exiting = false;
    bool m_cleanedUp = false;
    bool m_shuttingDown = false;         // the session is ending
    bool m_criticalErrorHandled = false; // the critical-error path is closing the program
    QTreeView* m_vtTasks = nullptr;
    QStandardItemModel* m_tasksModel = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_idleTimer = nullptr;
    std::unique_ptr<WaitPanelForm> m_waitPanel;
};

} // namespace tb::ui
