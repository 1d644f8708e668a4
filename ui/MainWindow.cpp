#include "ui/MainWindow.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "engine/BSThread.h"
#include "engine/RunQueue.h"
#include "engine/StatusChannel.h"
#include "engine/steps/TaskSteps.h"
#include "platform/NamedBlocks.h"
#include "schedule/CalcTimeTable.h"
#include "schedule/MountWatch.h"
#include "schedule/PowerActions.h"
#include "schedule/ScheduleText.h"
#include "schedule/SessionEnd.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/ExpiredTaskForm.h"
#include "ui/QueueForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSessionManager>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

namespace tb::ui {

namespace {

const QString kShutdownAfterAll = QStringLiteral("ShutdownAfterAllTasksExecuted");

QString bit(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QIcon programIcon(bool suspended = false)
{
    return QApplication::style()->standardIcon(suspended ? QStyle::SP_MediaPause : QStyle::SP_DriveHDIcon);
}

} // namespace

bool afterTaskBoxClicked(bool checked, bool runInProgress, const std::function<bool()>& confirm)
{
    if (!runInProgress) {
        // Without a run the box cannot stay checked; clearing it drops a pending shutdown.
        if (!checked && GetGlobalValue(kShutdownAfterAll) == u"1")
            SetGlobalValue(kShutdownAfterAll, QStringLiteral("0"));
        return false;
    }
    if (!readStatusLine(statusLine::ActionAfterTask).isEmpty()) {
        setCommand(QStringLiteral("ActionAfterTask=") + bit(checked));
        return checked;
    }
    if (checked && !confirm())
        return false;
    SetGlobalValue(kShutdownAfterAll, bit(checked));
    return checked;
}

MainWindow::MainWindow(DataModule& dm, std::unique_ptr<PowerActions> power, std::function<QDate()> today)
    : m_dm(dm), m_power(std::move(power)), m_today(std::move(today))
{
    setObjectName(QStringLiteral("TFilesForm"));
    if (!m_power)
        m_power = std::make_unique<LogindPowerActions>();

    auto* toolbar = addToolBar(QStringLiteral("tbMain"));
    toolbar->setObjectName(QStringLiteral("tbMain"));
    toolbar->setMovable(false);
    toolbar->addAction(Translate(QStringLiteral("[205]Очередь")), this, [this] { showQueueWindow(false); });

    m_tasksModel = new QStandardItemModel(0, 2, this);
    m_tasksModel->setHorizontalHeaderLabels(
        {Translate(QStringLiteral("[1004]Задание")), Translate(QStringLiteral("[1005]Расписание"))});
    m_vtTasks = new QTreeView(this);
    m_vtTasks->setObjectName(QStringLiteral("vtTasks"));
    m_vtTasks->setModel(m_tasksModel);
    m_vtTasks->header()->setStretchLastSection(true);
    setCentralWidget(m_vtTasks);

    // The progress of the run in progress and the power action after the tasks.
    auto* progress = new QWidget(this);
    auto* layout = new QVBoxLayout(progress);
    layout->setContentsMargins(4, 2, 4, 2);
    m_lblTaskCaption = new QLabel(progress);
    m_lblTaskCaption->setObjectName(QStringLiteral("lblTaskCaption"));
    QFont bold = m_lblTaskCaption->font();
    bold.setBold(true);
    m_lblTaskCaption->setFont(bold);
    m_lblProgressCaption = new QLabel(progress);
    m_lblProgressCaption->setObjectName(QStringLiteral("lblProgressCaption"));
    m_lblProgressText = new QLabel(progress);
    m_lblProgressText->setObjectName(QStringLiteral("lblProgressText"));
    m_pbProgress = new QProgressBar(progress);
    m_pbProgress->setObjectName(QStringLiteral("pbProgress"));
    m_pbProgress->setRange(0, 100);
    m_chkActionAfterTask = new QCheckBox(progress);
    m_chkActionAfterTask->setObjectName(QStringLiteral("chkActionAfterTask"));
    for (QWidget* w : std::initializer_list<QWidget*>{m_lblTaskCaption, m_lblProgressCaption, m_lblProgressText,
                                                      m_pbProgress, m_chkActionAfterTask})
        layout->addWidget(w);
    statusBar()->addWidget(progress, 1);
    connect(m_chkActionAfterTask, &QCheckBox::clicked, this, &MainWindow::chkActionAfterTaskClick);
    showIdleState();
    resize(900, 600);
}

MainWindow::~MainWindow()
{
    cleanUp();
}

bool MainWindow::startUp(const StartFlags& flags)
{
    m_flags = flags;
    StartupSequence sequence(m_dm, *this, flags);
    m_started = sequence.run();
    return m_started;
}

void MainWindow::initWindow()
{
    const QString title = AppInfo::current().title;
    setWindowTitle(title);
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(title);
}

void MainWindow::applyGeometry()
{
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QSize size = screen->size();
        m_dm.settings().write(QStringLiteral("screen"),
                              QString::number(size.width()) + u'x' + QString::number(size.height()));
    }
}

QWidget* MainWindow::dialogParent()
{
    return isVisible() ? this : nullptr;
}

void MainWindow::showMessage(const QString& caption, const QString& text, MessageIcon icon)
{
    ui::showMessage(dialogParent(), caption, text, icon);
}

void MainWindow::showWaitPanel(const QString& text)
{
    m_waitPanel = std::make_unique<WaitPanelForm>(text);
}

void MainWindow::hideWaitPanel()
{
    m_waitPanel.reset();
}

bool MainWindow::askStartPassword()
{
    // One login window at a time: a second start or a click on the tray meanwhile leaves the
    // answer to the one that is open.
    if (m_askingPassword) {
        if (QWidget* login = QApplication::activeModalWidget()) {
            login->raise();
            login->activateWindow();
        }
        return false;
    }
    m_askingPassword = true;
    Settings& s = m_dm.settings();
    m_passwordPassed = ui::askStartPassword(dialogParent(), s.read(QStringLiteral("p")), s.read(QStringLiteral("q")),
                                            s.read(QStringLiteral("a")));
    m_askingPassword = false;
    return m_passwordPassed;
}

bool MainWindow::startsInTray(const StartFlags& flags) const
{
    return flags.minimizeWindow && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::createTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return; // without a tray the window stays in the task bar
    m_tray = new QSystemTrayIcon(programIcon(), this);
    m_tray->setToolTip(u' ' + AppInfo::current().title + u' ');
    auto* menu = new QMenu(this);
    QAction* open = menu->addAction(Translate(QStringLiteral("[56]Открыть программу")), this, &MainWindow::showFromTray);
    menu->setDefaultAction(open);
    m_actShowProcess = menu->addAction(Translate(QStringLiteral("[767]Показать процесс")), this, &MainWindow::showProcess);
    menu->addAction(Translate(QStringLiteral("[956]Очередь заданий")), this, [this] { showQueueWindow(false); });
    menu->addSeparator();
    m_actCancel = menu->addAction(Translate(QStringLiteral("[210]Отменить")), this, &MainWindow::cancelRun);
    m_actPause = menu->addAction(Translate(QStringLiteral("[5]Приостановить выполнение задания")), this,
                                 &MainWindow::togglePause);
    menu->addSeparator();
    menu->addAction(Translate(QStringLiteral("[128]Выход")), this, &MainWindow::exitProgram);
    connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateTrayMenu);
    updateTrayMenu();
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showFromTray();
    });
    m_tray->show();
}

void MainWindow::updateTrayMenu()
{
    const bool running = m_scheduler && m_scheduler->isRunInProgress();
    for (QAction* action : {m_actShowProcess, m_actCancel, m_actPause})
        action->setEnabled(running);
    m_actPause->setText(running && m_scheduler->isSuspended()
                            ? Translate(QStringLiteral("[364]Продолжить выполнение задания"))
                            : Translate(QStringLiteral("[5]Приостановить выполнение задания")));
}

void MainWindow::activate(const StartFlags& flags)
{
    setWindowIcon(programIcon());
    createTray();
    if (flags.minimizeWindow)
        setWindowState(windowState() | Qt::WindowMinimized);
    m_flags = flags;
    createScheduler();
}

void MainWindow::createScheduler()
{
    const QString databasePath = m_dm.db().path();
    Scheduler::Options options;
    options.quitWhenIdle = m_flags.quitWhenIdle;
    options.startedWithSession = m_flags.startedWithSession;
    m_scheduler = std::make_unique<Scheduler>(
        m_dm.db(), *this, *m_power,
        [databasePath] {
            RunSteps steps = makeRunSteps();
            steps.extendTimeTable = [](Database& db, int id) { CalcTimeTableIfNeeded(db, id, true); };
            return std::make_unique<TBSThread>(std::move(steps), databasePath);
        },
        MountWatcher(), options);

    // The system's shutdown and the session manager's quit request: tasks due at the session's end
    // run first.
    m_sessionEnd = std::make_unique<LogindSessionEnd>([this](bool loggingOff) {
        return m_cleanedUp || !m_scheduler || m_scheduler->queryEndSession(loggingOff);
    });
    connect(qApp, &QGuiApplication::commitDataRequest, this, &MainWindow::sessionQuitRequest);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // A quit that the program did not start itself ends the session.
        if (!m_cleanedUp && m_scheduler)
            m_scheduler->queryEndSession(true);
        cleanUp();
    });
    m_scheduler->start();
}

void MainWindow::sessionQuitRequest(QSessionManager& manager)
{
    if (m_cleanedUp || !m_scheduler)
        return;
    if (!m_scheduler->queryEndSession(true) && manager.allowsInteraction()) {
        manager.cancel();
        manager.release();
    }
}

void MainWindow::showInitially()
{
    if (!m_flags.minimizeWindow)
        show();
    else if (!m_tray)
        showMinimized();
    m_acceptsForwarded = true;
    for (const QString& text : std::exchange(m_pendingForwarded, {}))
        applyForwarded(text);
}

void MainWindow::setVisible(bool visible)
{
    if (visible && !isVisible() && !m_passwordPassed && !askStartPassword())
        return;
    QMainWindow::setVisible(visible);
}

void MainWindow::showFromTray()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    if (!isVisible())
        return; // the start password was refused
    raise();
    activateWindow();
}

void MainWindow::handleForwarded(const QString& text)
{
    Trace(QStringLiteral("ForwardedCommandLine: \"") + text + u'"');
    if (!m_acceptsForwarded) {
        m_pendingForwarded << text;
        return;
    }
    applyForwarded(text);
}

void MainWindow::applyForwarded(const QString& text)
{
    if (text.isEmpty()) {
        showFromTray();
        return;
    }
    for (const QString& piece : text.split(u'#', Qt::SkipEmptyParts)) {
        if (piece == u"-minimize") {
            if (m_tray)
                hide();
            else
                setWindowState(windowState() | Qt::WindowMinimized);
        } else if (piece == u"-q") {
            m_flags.quitWhenIdle = true;
            if (m_scheduler)
                m_scheduler->setQuitWhenIdle(true);
        }
    }
}

void MainWindow::requestRun(int id, bool ask)
{
    if (m_scheduler && !m_cleanedUp)
        m_scheduler->RequestRun(id, ask);
}

void MainWindow::showQueueWindow(bool beforeShutdown)
{
    if (m_cleanedUp)
        return;
    if (!m_queueForm)
        m_queueForm = new QueueForm(
            m_dm.db(), [this] { return m_scheduler ? m_scheduler->runningTaskId() : 0; }, this);
    m_queueForm->setBeforeShutdown(beforeShutdown);
    if (!m_queueForm->isVisible())
        m_queueForm->show();
    m_queueForm->raise();
    m_queueForm->activateWindow();
}

void MainWindow::showProcess()
{
    showFromTray();
    if (m_scheduler && m_scheduler->runningTaskId() > 0)
        showLogPage(m_scheduler->runningTaskId());
}

void MainWindow::cancelRun()
{
    if (m_scheduler)
        m_scheduler->CancelRun();
}

void MainWindow::togglePause()
{
    if (m_scheduler && m_scheduler->isRunInProgress())
        setCommand(m_scheduler->isSuspended() ? QStringLiteral("resume") : QStringLiteral("suspend"));
}

void MainWindow::chkActionAfterTaskClick(bool checked)
{
    const bool shown = afterTaskBoxClicked(checked, m_scheduler && m_scheduler->isRunInProgress(), [this] {
        return ui::askYesNo(
            dialogParent(), u' ' + Translate(QStringLiteral("[34]Внимание!")),
            Translate(QStringLiteral("[690]Вы уверены что хотите выключить ПК после выполнения заданий?")), false);
    });
    setAfterTaskChecked(shown);
}

// ---- the scheduler's host ----

void MainWindow::showInformation(const QString& caption, const QString& text)
{
    ui::showMessage(dialogParent(), caption, text, MessageIcon::Information);
}

bool MainWindow::askYesNo(const QString& caption, const QString& text, bool defaultNo)
{
    return ui::askYesNo(dialogParent(), caption, text, defaultNo);
}

std::optional<bool> MainWindow::askYesNoWithOption(const QString& caption, const QString& text, const QString& option)
{
    return ui::askYesNoWithOption(dialogParent(), caption, text, option);
}

CancelChoice MainWindow::askCancel(const QString& caption, const QString& text)
{
    const int choice = askRequest(dialogParent(), caption, text,
                                  {Translate(QStringLiteral("[813]Отменить текущее задание")),
                                   Translate(QStringLiteral("[211]Отменить все задания")),
                                   Translate(QStringLiteral("[50]Закрыть"))});
    return choice == 0 ? CancelChoice::Current : choice == 1 ? CancelChoice::All : CancelChoice::Close;
}

QVector<ExpiredChoice> MainWindow::askExpiredRuns(const QVector<ExpiredRun>& runs)
{
    return ExpiredTaskForm::ask(runs, dialogParent());
}

bool MainWindow::afterTaskChecked() const
{
    return m_chkActionAfterTask->isChecked();
}

void MainWindow::setAfterTaskChecked(bool checked)
{
    const QSignalBlocker blocker(m_chkActionAfterTask);
    m_chkActionAfterTask->setChecked(checked);
}

void MainWindow::showProgress(const RunProgress& progress)
{
    auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(m_lblTaskCaption, progress.title);
    set(m_lblProgressCaption, progress.caption);
    if (!progress.percent.isEmpty()) {
        m_pbProgress->setValue(progress.percent.toInt());
        m_pbProgress->show();
        m_lblProgressText->hide();
    } else {
        m_pbProgress->hide();
        set(m_lblProgressText, progress.detail);
        m_lblProgressText->show();
    }
    m_lblTaskCaption->show();
    m_lblProgressCaption->show();
    if (!progress.actionCaption.isEmpty() && m_chkActionAfterTask->text() != progress.actionCaption)
        m_chkActionAfterTask->setText(progress.actionCaption);
    if (m_tray) {
        m_tray->setIcon(programIcon(progress.suspended));
        m_tray->setToolTip(u' ' + AppInfo::current().title + u' ' + u'\n' + progress.title + u'\n' + progress.caption);
    }
}

void MainWindow::runEnded(const RunEnd& /*end*/)
{
    showIdleState();
}

void MainWindow::showIdleState()
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_lblTaskCaption, m_lblProgressCaption, m_lblProgressText,
                                                      m_pbProgress})
        w->hide();
    m_chkActionAfterTask->setText(QStringLiteral("--- ") +
                                  Translate(QStringLiteral("[204]Выключить ПК после выполнения заданий")));
    if (m_tray) {
        m_tray->setIcon(programIcon());
        m_tray->setToolTip(u' ' + AppInfo::current().title + u' ');
    }
}

void MainWindow::closeMainWindow(CloseReason reason)
{
    Trace(QStringLiteral("Closing the main window: reason=") + QString::number(int(reason)));
    close();
}

void MainWindow::cleanUpForSessionEnd()
{
    m_shuttingDown = true;
    cleanUp();
    // The program ends with the session; nothing is left to do once the clean-up has run.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// ---- closing ----

void MainWindow::exitProgram()
{
    m_exitFromTray = true;
    close();
    m_exitFromTray = false;
}

bool MainWindow::shuttingDown() const
{
    return m_shuttingDown || GetGlobalValue(QStringLiteral("isShuttingDown")) == u"1";
}

bool MainWindow::closeQuery()
{
    const bool shuttingDown = this->shuttingDown();
    const bool quitting = m_scheduler && m_scheduler->quitting();
    const bool afterAll = m_scheduler && m_scheduler->closingForShutdown();
    Trace(QStringLiteral("FormCloseQuery: isCriticalError=") + bit(m_criticalErrorHandled) +
          QStringLiteral(", isShuttingDown=") + bit(shuttingDown) + QStringLiteral(", commandLineExiting=") +
          bit(quitting) + QStringLiteral(", isShuttingdownAfterAllTasksExecuted=") + bit(afterAll));
    if (shuttingDown || m_criticalErrorHandled || quitting || afterAll ||
        (m_scheduler && !m_scheduler->pendingExitAction().isEmpty()))
        return true;
    if (!m_dm.hasDatabase() || !m_dm.db().isConnected())
        return true;
    try {
        QSqlQuery q;
        RunSQL(m_dm.db(), QStringLiteral("SELECT 1 FROM Tasks LIMIT 1"), &q);
        if (!q.next())
            return true; // with no tasks at all nothing is lost
    } catch (const ZKError& e) {
        Trace(QStringLiteral("FormCloseQuery: ") + e.text());
    }
    const QString title = AppInfo::current().title;
    if (m_exitFromTray) {
        if (!ui::askYesNo(dialogParent(), Translate(QStringLiteral("[128]Выход")),
                          formatText(Translate(QStringLiteral("[697]Выгрузить %s из памяти?")), {title}), false))
            return false;
    } else {
        Settings& settings = m_dm.settings();
        const QString remembered = settings.read(QStringLiteral("RememberedActionOnClose"), QStringLiteral("0"));
        bool toTray = remembered == u"2";
        if (remembered != u"1" && !toTray && !dialogsSuppressed()) {
            RequestForm form(Translate(QStringLiteral("[128]Выход")),
                             formatText(Translate(QStringLiteral("[1703]Выгрузить %s из памяти или свернуть в область "
                                                                 "уведомлений?")),
                                        {title}),
                             {Translate(QStringLiteral("[128]Выход")),
                              Translate(QStringLiteral("[1704]Свернуть в область уведомлений")),
                              Translate(QStringLiteral("[13]Отмена"))},
                             Translate(QStringLiteral("[692]Запомнить выбор")), dialogParent());
            form.exec();
            if (form.choice() != 0 && form.choice() != 1)
                return false;
            toTray = form.choice() == 1;
            if (form.remember())
                settings.write(QStringLiteral("RememberedActionOnClose"), toTray ? QStringLiteral("2") : QStringLiteral("1"));
        }
        if (toTray) {
            if (m_tray)
                hide();
            else
                setWindowState(windowState() | Qt::WindowMinimized);
            return false;
        }
    }
    // A run in progress is cancelled first; the clean-up waits for it to end.
    if (m_scheduler && m_scheduler->isRunInProgress() && m_scheduler->CancelRun() != 1)
        return false;
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_cleanedUp && !closeQuery()) {
        event->ignore();
        return;
    }
    Trace(QStringLiteral("FormClose"));
    if (m_criticalErrorHandled && namedBlocks::open(blockName::globals))
        SetGlobalValue(kShutdownAfterAll, QStringLiteral("0"));
    const bool wasCleanedUp = m_cleanedUp;
    cleanUp(false);
    // The exit action reads the global values, so the blocks go after it.
    if (!wasCleanedUp && m_scheduler && !m_criticalErrorHandled)
        m_scheduler->performExitAction();
    namedBlocks::removeAll();
    event->accept();
    QApplication::quit();
}

void MainWindow::cleanUp(bool releaseBlocks)
{
    if (m_cleanedUp) {
        if (releaseBlocks)
            namedBlocks::removeAll();
        return;
    }
    m_cleanedUp = true;
    Trace(QStringLiteral("MyCleanUp(begin)"));
    // Read while the global values block is still there.
    const bool sessionEnding = shuttingDown();
    if (m_queueForm)
        m_queueForm->close();
    if (m_scheduler) {
        Trace(QStringLiteral("--- waiting threads: begin"));
        const bool running = m_scheduler->isRunInProgress();
        if (running) {
            Trace(QStringLiteral("waiting BSThread (begin) ..."));
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
        m_scheduler->stop();
        if (running) {
            QApplication::restoreOverrideCursor();
            Trace(QStringLiteral("waiting BSThread (end) ..."));
        }
        Trace(QStringLiteral("--- waiting threads: end"));
    }
    // Lets a held-back shutdown go on. The object stays: the clean-up may run inside its handler.
    if (m_sessionEnd)
        m_sessionEnd->release();
    if (m_tray)
        m_tray->hide();
    if (releaseBlocks)
        namedBlocks::removeAll();
    if (!m_dm.hasDatabase()) {
        Trace(QStringLiteral("MyCleanUp(end)"));
        return;
    }
    const QString path = m_dm.db().path();
    m_dm.db().disconnect();
    const QDate today = m_today ? m_today() : QDate::currentDate();
    if (m_started && compactionDue(today, sessionEnding, m_criticalErrorHandled)) {
        Trace(QStringLiteral("CleanUp(CompactDatabase: begin)"));
        const bool panel = QFileInfo(path).size() > 4194304;
        if (panel)
            showWaitPanel(Translate(QStringLiteral("[747]Закрытие программы. Пожалуйста, подождите ...")));
        try {
            compactDatabase(path);
        } catch (const ZKError& e) {
            Trace(QStringLiteral("Compact Database error: ") + e.text());
        }
        hideWaitPanel();
        Trace(QStringLiteral("CleanUp(CompactDatabase: end)"));
    }
    Trace(QStringLiteral("MyCleanUp(end)"));
}

} // namespace tb::ui
