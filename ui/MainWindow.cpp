#include "ui/MainWindow.h"

#include "app/AppInfo.h"
#include "app/CriticalError.h"
#include "app/Trace.h"
#include "app/Translator.h"
#include "platform/NamedBlocks.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

namespace tb::ui {

MainWindow::MainWindow(DataModule& dm) : m_dm(dm)
{
    setObjectName(QStringLiteral("TFilesForm"));
    m_tasksModel = new QStandardItemModel(0, 2, this);
    m_tasksModel->setHorizontalHeaderLabels(
        {Translate(QStringLiteral("[1004]Задание")), Translate(QStringLiteral("[1005]Расписание"))});
    m_vtTasks = new QTreeView(this);
    m_vtTasks->setObjectName(QStringLiteral("vtTasks"));
    m_vtTasks->setModel(m_tasksModel);
    m_vtTasks->header()->setStretchLastSection(true);
    setCentralWidget(m_vtTasks);
    resize(900, 600);

    // Stands in for the queue tick until the scheduler drives idle actions.
    m_idleTimer = new QTimer(this);
    m_idleTimer->setInterval(1000);
    connect(m_idleTimer, &QTimer::timeout, this, &MainWindow::onIdleTick);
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

void MainWindow::showMessage(const QString& caption, const QString& text, MessageIcon icon)
{
    ui::showMessage(isVisible() ? this : nullptr, caption, text, icon);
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
    Settings& s = m_dm.settings();
    m_passwordPassed = ui::askStartPassword(isVisible() ? this : nullptr, s.read(QStringLiteral("p")),
                                            s.read(QStringLiteral("q")), s.read(QStringLiteral("a")));
    return m_passwordPassed;
}

void MainWindow::createTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return; // without a tray the window stays in the task bar
    m_tray = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon), this);
    m_tray->setToolTip(u' ' + AppInfo::current().title + u' ');
    auto* menu = new QMenu(this);
    menu->addAction(Translate(QStringLiteral("[56]Открыть программу")), this, &MainWindow::showFromTray);
    menu->addSeparator();
    menu->addAction(Translate(QStringLiteral("[128]Выход")), this, &MainWindow::exitProgram);
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            showFromTray();
    });
    m_tray->show();
}

void MainWindow::activate(const StartFlags& flags)
{
    setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon));
    createTray();
    if (flags.minimizeWindow)
        setWindowState(windowState() | Qt::WindowMinimized);
    m_idleTimer->start();
}

void MainWindow::showInitially()
{
    if (!m_flags.minimizeWindow)
        show();
    else if (!m_tray)
        showMinimized();
}

void MainWindow::showFromTray()
{
    if (!m_passwordPassed) {
        if (!askStartPassword())
            return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::handleForwarded(const QString& text)
{
    Trace(QStringLiteral("ForwardedCommandLine: \"") + text + u'"');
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
        }
    }
}

void MainWindow::onIdleTick()
{
    // No run is queued or running yet: "-q" quits at once.
    if (m_flags.quitWhenIdle) {
        Trace(QStringLiteral("Quit when idle"));
        exitProgram();
    }
}

void MainWindow::exitProgram()
{
    m_exiting = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    Trace(QStringLiteral("FormClose"));
    cleanUp();
    event->accept();
    QApplication::quit();
}

void MainWindow::cleanUp()
{
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    Trace(QStringLiteral("MyCleanUp(begin)"));
    m_idleTimer->stop();
    if (m_tray)
        m_tray->hide();
    namedBlocks::removeAll();
    if (!m_dm.hasDatabase()) {
        Trace(QStringLiteral("MyCleanUp(end)"));
        return;
    }
    const QString path = m_dm.db().path();
    m_dm.db().disconnect();
    if (m_started && compactionDue(QDate::currentDate(), m_shuttingDown, m_criticalErrorHandled)) {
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
