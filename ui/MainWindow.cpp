/*
 * The program's main window: a task tree above the task pages in a splitter, menus, a toolbar, a
 * status-bar progress line, a tray icon with its menu and a progress pop-up. It also serves as the
 * scheduler's host, showing its questions, progress and run ends. The loaded task nodes (m_nodes)
 * are the model: fillTree mirrors them into m_items, m_selectedId follows the tree's current row,
 * and failed runs the user has not opened are kept in m_unseenProblems and in the settings. The
 * expected order is construction, startUp, activate (tray, then scheduler), showInitially; a close
 * goes through closeQuery, cleanUp, the scheduler's exit action and the release of the named
 * blocks.
 */
#include "ui/MainWindow.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/SourceData.h"
#include "engine/BSThread.h"
#include "engine/RunLog.h"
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
#include "ui/Balloon.h"
#include "ui/DeleteBackupForm.h"
#include "ui/DesktopNotifier.h"
#include "ui/Dialogs.h"
#include "ui/ExpiredTaskForm.h"
#include "ui/FocusStyle.h"
#include "ui/Help.h"
#include "ui/PasswordForm.h"
#include "ui/ProgressPopup.h"
#include "ui/QueueForm.h"
#include "ui/ScreenNotificationForm.h"
#include "ui/ToolTipForm.h"
#include "ui/browser/BackupViewForm.h"
#include "ui/browser/VerifyForm.h"
#include "ui/editor/BrowseForm.h"
#include "ui/editor/ObjectPropertiesForm.h"
#include "ui/ftp/FtpObjectPropertiesForm.h"
#include "ui/import/ImportForm.h"
#include "ui/pages/BackupsPage.h"
#include "ui/pages/LogPage.h"
#include "ui/pages/TaskPages.h"
#include "ui/preview/Preview.h"
#include "ui/search/CheckBackups.h"
#include "ui/settings/SettingsForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QSplitter>
#include <QSqlQuery>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace tb::ui {

namespace {

// The global value that holds "1" while a shutdown after all tasks is pending; afterTaskBoxClicked
// and closeEvent write it.
const QString kShutdownAfterAll = QStringLiteral("ShutdownAfterAllTasksExecuted");
// Tasks and groups whose failed last run the user has not opened since, as "id,id,...".
const QString kUnseenProblems = QStringLiteral("UnseenFailedRuns");
// The task id is stored in this role of the name column; rowSelected reads it back.
constexpr int kIdRole = Qt::UserRole;

// The "1"/"0" form used in global values, commands and the trace.
QString bit(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}


QIcon programIcon(bool suspended = false)
{
    return styleIcon(suspended ? QStyle::SP_MediaPause : QStyle::SP_DriveHDIcon);
}

// One frame of the tray icon while a run goes on: the idle icon `base` with a turning mark.
QIcon runningIcon(const QIcon& base, int frame)
{
    QPixmap pixmap = base.pixmap(32, 32);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 120, 215), 4, Qt::SolidLine, Qt::RoundCap));
    // Arc angles are in sixteenths of a degree: each frame starts 45 degrees further on and spans
    // 100 degrees, so the eight frames from animateTray make one full turn (frame 2 starts at -90
    // degrees).
    painter.drawArc(QRect(4, 4, 24, 24), -frame * 45 * 16, 100 * 16);
    return QIcon(pixmap);
}

// Cell hints of the task tree: the row's own hint (a failed last run), else a cell's whole text
// when it does not fit its column.
class CellHints : public QObject {
public:
    // Tooltip events go to the viewport, so the filter sits there; the tree owns the filter
    // object.
    explicit CellHints(QTreeWidget* tree) : QObject(tree), m_tree(tree) { tree->viewport()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Everything but the viewport's tooltip events passes on untouched.
        if (event->type() != QEvent::ToolTip || watched != m_tree->viewport())
            return false;
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = m_tree->indexAt(help->pos());
        const QString text = index.data().toString();
        const QRect cell = m_tree->visualRect(index);
        // The row's hint wins: updateRow puts the same failed-run hint on every cell. Passing the
        // cell's rectangle hides the tip once the pointer leaves that cell.
        if (const QString hint = index.data(Qt::ToolTipRole).toString(); !hint.isEmpty()) {
            QToolTip::showText(help->globalPos(), hint, m_tree->viewport(), cell);
            return true;
        }
        // Measured in the cell's own font (bold on group rows), so the width test matches what is
        // drawn.
        QFont font = m_tree->font();
        if (index.data(Qt::FontRole).canConvert<QFont>())
            font = index.data(Qt::FontRole).value<QFont>();
        // Width the text needs: its advance plus the focus frame margin on both sides and 6 more
        // pixels. Example: a text of 150 px with a margin of 2 needs 160 px, so a 140 px cell
        // shows the tip.
        const int needed = QFontMetrics(font).horizontalAdvance(text) + 2 * m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 6;
        // A blank area, an empty cell or a text that fits hides any tip; true is returned in every
        // case, so the view's own tooltip handling never runs.
        if (index.isValid() && !text.isEmpty() && needed > cell.width())
            QToolTip::showText(help->globalPos(), text, m_tree->viewport(), cell);
        else
            QToolTip::hideText();
        return true;
    }

private:
    QTreeWidget* m_tree;
};

// The "Name:key=value#key=value" form of an instruction.
struct Instruction {
    QString name;
    QHash<QString, QString> values;
};

// Splits at the first colon: the name is the text before it, the whole text when there is none.
// Pairs are separated by '#' and split at their first '='; a pair without '=' or with an empty key
// is dropped, and a repeated key keeps its last value. Example: "Show:task_id=5#page=2" gives
// "Show" with task_id 5 and page 2.
Instruction parseInstruction(const QString& text)
{
    Instruction result;
    const qsizetype colon = text.indexOf(u':');
    result.name = text.left(colon);
    if (colon < 0)
        return result;
    for (const QString& pair : text.mid(colon + 1).split(u'#', Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(u'=');
        if (eq > 0)
            result.values.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return result;
}

} // namespace

// Returns the state the after-tasks box should show. With a run whose status line carries an
// after-task action, the choice goes to it as a command and the box follows the click. Otherwise
// checking needs the user's confirmation, and the choice is stored in kShutdownAfterAll.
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

// m_today gives the date for the clean-up's compaction check, so it can be replaced.
MainWindow::MainWindow(DataModule& dm, std::unique_ptr<PowerActions> power, std::function<QDate()> today)
    : m_dm(dm), m_power(std::move(power)), m_today(std::move(today))
{
    setObjectName(QStringLiteral("TFilesForm"));
    useFocusStyle(); // the program's windows show which list has the focus
    // Without a given power object the default one is used.
    if (!m_power)
        m_power = std::make_unique<LogindPowerActions>();

    // The actions come first: createMenus and createTreeArea fetch them by name, and action()
    // gives null for a name not yet made.
    createActions();
    createMenus();

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    splitter->addWidget(createTreeArea());
    m_pages = new TaskPages(m_dm, splitter);
    m_pages->setObjectName(QStringLiteral("pages"));
    splitter->addWidget(m_pages);
    // The after-tasks box exists three times (pages, status bar, pop-up); all route to
    // chkActionAfterTaskClick, and setAfterTaskChecked keeps them in step.
    connect(m_pages, &TaskPages::afterTaskBoxClicked, this, &MainWindow::chkActionAfterTaskClick);
    connect(m_pages, &TaskPages::taskChanged, this, &MainWindow::taskRowChanged);
    // The check of the task's backup locations and the search for those not found.
    connect(m_pages->backupsPage(), &BackupsPage::checkBackupsRequested, this,
            [this] { checkTaskBackups(m_dm, *m_pages->backupsPage(), this); });
    connect(m_pages->backupsPage(), &BackupsPage::locateBackupsRequested, this,
            [this] { locateTaskBackups(m_dm, *m_pages->backupsPage(), this); });
    connect(m_pages->backupsPage(), &BackupsPage::removeMissingRequested, this,
            [this] { removeMissingBackups(m_dm, *m_pages->backupsPage(), this); });
    // Count and Analyse: the scan or analysis window of the task; its "Run task" runs it as Run does.
    connect(m_pages, &TaskPages::countRequested, this, [this](int taskId) {
        openPreview(this, m_dm.db(), taskId, [this](int id) { requestRun(id, true); });
    });
    // The backup browser, the restore of a whole backup and its verification, each in a window of its own.
    connect(m_pages, &TaskPages::browseBackup, this, [this](int backupId) {
        openBackupBrowser(m_dm, backupId, m_pages->backupsPage()->selectedLocation(), this);
    });
    connect(m_pages->backupsPage(), &BackupsPage::restoreBackup, this,
            [this](int backupId, const QString& location, bool toSource) {
                openBackupBrowser(m_dm, backupId, location, this,
                                  toSource ? RestoreTarget::SourceLocation : RestoreTarget::ChosenFolder);
            });
    connect(m_pages->backupsPage(), &BackupsPage::verifyBackup, this, [this](int backupId, const QString& location) {
        VerifyForm* form = openVerifyForm(m_dm, backupId, location, this);
        // A finished verification reloads the log page, which then shows its result.
        connect(form, &VerifyForm::verified, m_pages->logPage(), &LogPage::reload);
    });
    // The full paths of the objects chosen; none when the dialog is cancelled.
    m_pages->chooseLocalObjects = [](QWidget* parent) {
        QStringList paths;
        if (const std::optional<TMassSourceData> chosen = chooseLocalObjects(parent, {}, {}))
            for (const TSourceData& object : *chosen)
                paths << object.fullpath;
        return paths;
    };
    connect(m_pages, &TaskPages::editSourceRequested, this, &MainWindow::editSource);
    // Equal shares until restoreLayout sets the stored sizes.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    // Where the desktop has no notification area, the run's progress stays in the status bar.
    auto* progress = new QWidget(this);
    auto* layout = new QHBoxLayout(progress);
    layout->setContentsMargins(4, 0, 4, 0);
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
    // Percent values from showProgress land in 0 to 100.
    m_pbProgress->setRange(0, 100);
    m_pbProgress->setMaximumWidth(200);
    m_chkActionAfterTask = new QCheckBox(progress);
    m_chkActionAfterTask->setObjectName(QStringLiteral("chkActionAfterTask"));
    layout->addWidget(m_lblTaskCaption);
    layout->addWidget(m_lblProgressCaption);
    layout->addWidget(m_lblProgressText, 1);
    layout->addWidget(m_pbProgress);
    layout->addStretch();
    layout->addWidget(m_chkActionAfterTask);
    statusBar()->addWidget(progress, 1);
    connect(m_chkActionAfterTask, &QCheckBox::clicked, this, &MainWindow::chkActionAfterTaskClick);

    m_popup = new ProgressPopup(this);
    connect(m_popup->afterTaskBox(), &QCheckBox::clicked, this, &MainWindow::chkActionAfterTaskClick);
    connect(m_popup, &ProgressPopup::clicked, this, [this] {
        // Closed by the user: it stays away until the next run.
        m_popupClosed = true;
        m_popup->hide();
        showProcess();
    });
    m_trayAnimation = new QTimer(this);
    // 150 ms per frame, so the eight frames turn once in 1.2 s.
    m_trayAnimation->setInterval(150);
    connect(m_trayAnimation, &QTimer::timeout, this, &MainWindow::animateTray);

    // The window starts in the same state as after a run: progress labels hidden, pop-up hidden,
    // idle icon.
    showIdleState();
    resize(1100, 720);
    updateActions();
}

MainWindow::~MainWindow()
{
    // cleanUp guards itself with m_cleanedUp, so after a close it does no clean-up a second time.
    cleanUp();
}

// ---- commands, menus and the tree ----

QAction* MainWindow::action(const QString& name) const
{
    // A name that was never added gives null.
    return m_actions.value(name);
}

void MainWindow::createActions()
{
    // SP_CustomBase stands for no icon. Each action is added to the window, so its shortcut works
    // without a menu, and registered under its object name for action().
    auto add = [this](const char* name, const QString& text, auto slot, QStyle::StandardPixmap icon = QStyle::SP_CustomBase,
                      const QKeySequence& key = {}) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        if (icon != QStyle::SP_CustomBase)
            a->setIcon(styleIcon(icon));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
        }
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        m_actions.insert(QLatin1String(name), a);
        return a;
    };
    add("actCreateTask", Translate("[848]Новое задание"), [this] { createTask(false); }, QStyle::SP_FileIcon,
        QKeySequence::New);
    add("actCreateGroup", Translate("[849]Группу заданий"), [this] { createTask(true); }, QStyle::SP_DirIcon);
    add("actEdit", Translate("[102]Изменить"), &MainWindow::editSelected, QStyle::SP_FileDialogDetailedView);
    add("actDelete", Translate("[797]Удалить"), &MainWindow::deleteSelected, QStyle::SP_TrashIcon);
    add("actCopy", Translate("[271]Копирова").trimmed(), &MainWindow::copySelected, QStyle::SP_FileLinkIcon);
    add("actRun", Translate("[105]Выполн ").trimmed(), &MainWindow::runSelected, QStyle::SP_MediaPlay, Qt::Key_F9);
    add("actQueue", Translate("[205]Очередь"), [this] { showQueueWindow(false); }, QStyle::SP_FileDialogListView);
    // After the dialog is accepted, the stored priority (default "2") is applied again, since the
    // dialog may have changed it.
    add("actSettings", Translate("[111]Настройки"), [this] {
        SettingsForm form(m_dm.settings(), m_dm.db().path(), m_lastSettingsCopy, this);
        if (form.exec() == QDialog::Accepted)
            setPriority(m_dm.settings().read(QStringLiteral("prior"), QStringLiteral("2")));
    }, QStyle::SP_ComputerIcon);
    add("actMoveUp", Translate("[1804]Вверх"), [this] { moveSelected(true); }, QStyle::SP_ArrowUp, Qt::CTRL | Qt::Key_Up);
    add("actMoveDown", Translate("[1805]Вниз"), [this] { moveSelected(false); }, QStyle::SP_ArrowDown,
        Qt::CTRL | Qt::Key_Down);
    add("actExclude", Translate("[840]Исключить из группы"), &MainWindow::moveSelectedOutOfGroup);
    add("actSetPassword", Translate("[133]Установить пароль ").trimmed(), &MainWindow::setStartPassword);
    add("actOpenData", Translate("[482]Открыть папку с настройками заданий"), &MainWindow::openDataFolder,
        QStyle::SP_DirOpenIcon);
    add("actHelp", Translate("[585]Содержание"), [this] {
        // F1 in the task pages opens their own topic at the page shown.
        if (m_pages && m_pages->isAncestorOf(QApplication::focusWidget())) {
            static const char* const anchors[] = {"Sources", "Schedule", "Backups", "Log"};
            // Clamped so any page number indexes the four anchors.
            const int page = std::clamp(m_pages->currentPage(), 0, 3);
            openHelp(this, QStringLiteral("TaskPages"), QLatin1String(anchors[page]));
        } else {
            openHelp(this, QStringLiteral("MainWindow"));
        }
    },
        QStyle::SP_DialogHelpButton, QKeySequence::HelpContents);
    add("actAbout", Translate("[140]О программе ..."), &MainWindow::showAbout);
    add("actExit", Translate("[128]Выход"), [this] { close(); }, QStyle::SP_DialogCloseButton, QKeySequence::Quit);
    // Trace and Info are reachable only through their shortcuts: no menu or toolbar holds them.
    add("actTraceOn", QStringLiteral("Trace"), &MainWindow::switchTraceOn, QStyle::SP_CustomBase, Qt::CTRL | Qt::Key_T);
    add("actInfo", QStringLiteral("Info"), &MainWindow::showDatabaseInfo, QStyle::SP_CustomBase, Qt::CTRL | Qt::Key_I);
    // The import of an earlier version's tasks; the tree is read again when tasks were added.
    add("actImport", Translate("[650]Импорт заданий из Tarvel Backup 2.2"), [this] {
        if (openImportForm(m_dm, this) > 0)
            reloadTasks();
    }, QStyle::SP_CustomBase, Qt::CTRL | Qt::Key_J);

    // An exclusive group: each entry carries its value ("3", "2", "1") in its data, which
    // setPriority and activate compare with the stored one.
    m_priorityGroup = new QActionGroup(this);
    for (const auto& [name, text, prior] :
         {std::tuple{"actPriorHigh", "[784]Высокий", "3"}, std::tuple{"actPriorNormal", "[101]Средний", "2"},
          std::tuple{"actPriorLow", "[783]Низкий", "1"}}) {
        const QString value = QLatin1String(prior);
        QAction* a = add(name, Translate(text), [this, value] { setPriority(value); });
        a->setCheckable(true);
        a->setData(value);
        m_priorityGroup->addAction(a);
    }
}

void MainWindow::createMenus()
{
    QMenu* tasks = menuBar()->addMenu(Translate("[1800]&Задания"));
    tasks->setObjectName(QStringLiteral("mnTasks"));
    QMenu* create = tasks->addMenu(styleIcon(QStyle::SP_FileIcon), Translate("[21]Создать"));
    create->addAction(action(QStringLiteral("actCreateTask")));
    create->addAction(action(QStringLiteral("actCreateGroup")));
    // The same four commands appear in this menu, on the toolbar and in the tree's context menu.
    for (const char* name : {"actEdit", "actDelete", "actCopy", "actRun"})
        tasks->addAction(action(QLatin1String(name)));
    tasks->addSeparator();
    tasks->addAction(action(QStringLiteral("actMoveUp")));
    tasks->addAction(action(QStringLiteral("actMoveDown")));
    // Filled by rebuildGroupMenu with the groups the selected task can move to.
    m_groupMenu = tasks->addMenu(Translate("[839]Переместить задание в группу"));
    m_groupMenu->setObjectName(QStringLiteral("mnMoveToGroup"));
    tasks->addAction(action(QStringLiteral("actExclude")));
    tasks->addSeparator();
    tasks->addAction(action(QStringLiteral("actImport")));
    tasks->addSeparator();
    tasks->addAction(action(QStringLiteral("actExit")));

    QMenu* tools = menuBar()->addMenu(Translate("[1801]&Сервис"));
    tools->setObjectName(QStringLiteral("mnTools"));
    tools->addAction(action(QStringLiteral("actQueue")));
    tools->addAction(action(QStringLiteral("actSettings")));
    QMenu* priority = tools->addMenu(Translate("[782]Изменить приоритет"));
    priority->addActions(m_priorityGroup->actions());
    tools->addAction(action(QStringLiteral("actSetPassword")));
    tools->addAction(action(QStringLiteral("actOpenData")));

    QMenu* help = menuBar()->addMenu(Translate("[1802]&Справка"));
    help->setObjectName(QStringLiteral("mnHelp"));
    help->addAction(action(QStringLiteral("actHelp")));
    help->addAction(action(QStringLiteral("actAbout")));

    auto* toolbar = addToolBar(QStringLiteral("tbMain"));
    toolbar->setObjectName(QStringLiteral("tbMain"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_btnCreate = new QToolButton(toolbar);
    m_btnCreate->setObjectName(QStringLiteral("btnCreate"));
    m_btnCreate->setText(Translate("[21]Создать"));
    m_btnCreate->setIcon(styleIcon(QStyle::SP_FileIcon));
    m_btnCreate->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // A click opens the create submenu at once, without a separate arrow.
    m_btnCreate->setPopupMode(QToolButton::InstantPopup);
    m_btnCreate->setMenu(create);
    toolbar->addWidget(m_btnCreate);
    for (const char* name : {"actEdit", "actDelete", "actCopy", "actRun"})
        toolbar->addAction(action(QLatin1String(name)));
    toolbar->addSeparator();
    for (const char* name : {"actQueue", "actSettings", "actHelp"})
        toolbar->addAction(action(QLatin1String(name)));
}

QWidget* MainWindow::createTreeArea()
{
    auto* area = new QWidget(this);
    auto* layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    m_vtTasks = new QTreeWidget(area);
    m_vtTasks->setObjectName(QStringLiteral("vtTasks"));
    m_vtTasks->setColumnCount(TaskColumnCount);
    m_vtTasks->setHeaderLabels(taskColumnCaptions());
    m_vtTasks->setSelectionMode(QAbstractItemView::SingleSelection);
    m_vtTasks->setUniformRowHeights(true);
    m_vtTasks->setExpandsOnDoubleClick(false);
    // The tree's context menu lists the actions added to it below.
    m_vtTasks->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_vtTasks->setTextElideMode(Qt::ElideRight);
    m_vtTasks->header()->setStretchLastSection(true);
    // Starting widths; restoreLayout or the fitting in fillTree replace them.
    const int widths[] = {220, 170, 260, 90, 190, 110};
    for (int c = 0; c < TaskColumnCount; ++c)
        m_vtTasks->setColumnWidth(c, widths[c]);
    for (const char* name : {"actEdit", "actDelete", "actCopy", "actRun"})
        m_vtTasks->addAction(action(QLatin1String(name)));
    new CellHints(m_vtTasks);
    connect(m_vtTasks, &QTreeWidget::currentItemChanged, this, &MainWindow::rowSelected);
    connect(m_vtTasks, &QTreeWidget::itemActivated, this, [this] { editSelected(); });
    // A widget shortcut: Delete removes a task only while the tree has the focus, not while a
    // field in the pages does.
    auto* del = new QShortcut(QKeySequence::Delete, m_vtTasks, nullptr, nullptr, Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, &MainWindow::deleteSelected);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    for (const char* name : {"actMoveUp", "actMoveDown"}) {
        // Ctrl+Up and Ctrl+Down move a task only from the tree: in the pages' lists they move the
        // current row as in any list.
        QAction* move = action(QLatin1String(name));
        move->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // Taken off the window so the window-wide context no longer catches the keys; the tree
        // area gets them with a context limited to itself and its children.
        removeAction(move);
        area->addAction(move);
        auto* button = new QToolButton(area);
        button->setDefaultAction(move);
        // Skips the "act" prefix: "actMoveUp" gives "btnMoveUp".
        button->setObjectName(QStringLiteral("btn") + QLatin1String(name + 3));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    layout->addWidget(m_vtTasks, 1);
    layout->addLayout(buttons);
    return area;
}

void MainWindow::loadTasks()
{
    // The unseen failed runs are read before the tree is filled, so the tray's badge and hint see
    // them; an unreadable id becomes 0.
    for (const QString& id : m_dm.settings().read(kUnseenProblems).split(u',', Qt::SkipEmptyParts))
        m_unseenProblems.insert(id.toInt());
    reloadTasks();
}

void MainWindow::reloadTasks(int selectId)
{
    // Without a database nothing is loaded and the tree stays as it is.
    if (!m_dm.hasDatabase())
        return;
    // An explicit id wins over the current selection.
    const int keep = selectId ? selectId : m_selectedId;
    m_nodes = loadTaskNodes(m_dm.db());
    fillTree();
    rebuildRunMenu();
    rebuildGroupMenu();
    // Reset so the row selected next counts as new and the pages show it again.
    m_selectedId = -1;
    // When the kept task is gone, rowSelected takes whatever the tree has as current, possibly
    // none (-1).
    if (keep > 0 && findNode(m_nodes, keep))
        selectTask(keep);
    else
        rowSelected();
}

void MainWindow::fillTree()
{
    // Blocked, so clearing and refilling the tree do not call rowSelected for every passing row.
    const QSignalBlocker blocker(m_vtTasks);
    m_vtTasks->clear();
    m_items.clear();
    QHash<int, QTreeWidgetItem*> groups;
    bool anyMembers = false;
    for (const TaskNode& node : m_nodes) {
        // A member finds its group only when the group came earlier in m_nodes; otherwise it lands
        // at the top level.
        QTreeWidgetItem* parent = node.parentId > 0 ? groups.value(node.parentId) : nullptr;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_vtTasks);
        item->setData(NameColumn, kIdRole, node.id);
        m_items.insert(node.id, item);
        if (node.isGroup())
            groups.insert(node.id, item);
        anyMembers = anyMembers || parent;
        updateRow(node);
    }
    for (QTreeWidgetItem* group : std::as_const(groups))
        if (group->childCount() > 0)
            group->setExpanded(true);
    // Branch marks and a deep indent only when some task sits in a group; a flat list is indented
    // by 5 pixels.
    m_vtTasks->setRootIsDecorated(anyMembers);
    m_vtTasks->setIndentation(anyMembers ? 18 : 5);
    if (!m_widthsRestored) {
        // Until the user sets them, the columns fit their texts within reason (measured here: the
        // view's own measure asks every row's delegate and is slow on long lists).
        QFont boldFont = m_vtTasks->font();
        boldFont.setBold(true);
        const QFontMetrics normal(m_vtTasks->font()), bold(boldFont);
        // Both focus margins plus 12 pixels of room around each text.
        const int padding = 2 * m_vtTasks->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_vtTasks) + 12;
        const int iconWidth = m_vtTasks->iconSize().width() > 0 ? m_vtTasks->iconSize().width() : 16;
        QVector<int> widths(TaskColumnCount);
        for (int c = 0; c < TaskColumnCount; ++c)
            widths[c] = m_vtTasks->header()->sectionSizeHint(c);
        for (QTreeWidgetItemIterator it(m_vtTasks); *it; ++it) {
            const QTreeWidgetItem* item = *it;
            const QFontMetrics& fm = item->font(NameColumn).bold() ? bold : normal;
            // Members are one level deeper, so their name needs one more indentation.
            const int depth = item->parent() ? 2 : 1;
            widths[NameColumn] = std::max(widths[NameColumn], fm.horizontalAdvance(item->text(NameColumn)) + padding +
                                                                  iconWidth + depth * m_vtTasks->indentation());
            for (int c = 1; c < TaskColumnCount; ++c)
                widths[c] = std::max(widths[c], fm.horizontalAdvance(item->text(c)) + padding);
        }
        for (int c = 0; c < TaskColumnCount; ++c)
            m_vtTasks->setColumnWidth(c, std::clamp(widths[c], 80, 280));
    }
}

void MainWindow::updateRow(const TaskNode& node)
{
    QTreeWidgetItem* item = m_items.value(node.id);
    if (!item)
        return;
    const TaskNode* group = node.parentId > 0 ? findNode(m_nodes, node.parentId) : nullptr;
    bool silver = false;
    // taskColumnTexts reports in `silver` whether the schedule text is shown in grey.
    const QStringList texts = taskColumnTexts(node, group, &silver);
    for (int c = 0; c < TaskColumnCount; ++c)
        item->setText(c, texts[c]);
    const QIcon& kind = node.isGroup() ? styleIcon(QStyle::SP_DirIcon) : styleIcon(QStyle::SP_FileIcon);
    // A last run with errors or warnings shows on the row: a badge, a tint and a hint.
    const QString hint = lastRunHint(node);
    // A failed last run adds a 16-pixel badge to the kind icon.
    item->setIcon(NameColumn, node.lastRunFailed() ? withProblemBadge(kind, node.lastRunStatus, 16) : kind);
    for (int c = 0; c < TaskColumnCount; ++c) {
        // Set on every cell, and cleared again when the last run no longer failed.
        item->setBackground(c, node.lastRunFailed() ? QBrush(lastRunTint(node.lastRunStatus)) : QBrush());
        item->setToolTip(c, hint);
    }
    // Group rows show their name and schedule in bold.
    if (node.isGroup()) {
        QFont bold = m_vtTasks->font();
        bold.setBold(true);
        item->setFont(NameColumn, bold);
        item->setFont(ScheduleColumn, bold);
    }
    item->setForeground(ScheduleColumn, silver ? QBrush(QColor(0xC0, 0xC0, 0xC0)) : QBrush());
}

// rowSelected is called directly because the tree emits no change when the item is already
// current, for example after m_selectedId was reset.
void MainWindow::selectTask(int id)
{
    if (QTreeWidgetItem* item = m_items.value(id)) {
        m_vtTasks->setCurrentItem(item);
        m_vtTasks->scrollToItem(item);
        rowSelected();
    }
}

void MainWindow::rowSelected()
{
    QTreeWidgetItem* item = m_vtTasks->currentItem();
    const int id = item ? item->data(NameColumn, kIdRole).toInt() : -1;
    // Only a different row makes the pages show it; the rest runs on every call.
    if (id != m_selectedId) {
        m_selectedId = id;
        m_pages->showRow(id);
    }
    problemSeen();
    updateActions();
}

void MainWindow::updateActions()
{
    const TaskNode* node = findNode(m_nodes, m_selectedId);
    const bool selected = node != nullptr;
    // A group with members: those cannot be deleted.
    const bool hasMembers = node && node->isGroup() && !siblingsOf(m_nodes, node->id).isEmpty();
    action(QStringLiteral("actEdit"))->setEnabled(selected);
    action(QStringLiteral("actCopy"))->setEnabled(selected);
    action(QStringLiteral("actRun"))->setEnabled(selected);
    action(QStringLiteral("actDelete"))->setEnabled(selected && !hasMembers);
    // sort is the node's 1-based position among its siblings, so 1 is the top.
    action(QStringLiteral("actMoveUp"))->setEnabled(selected && node->sort > 1);
    bool hasNext = false;
    if (node) {
        const QVector<int> siblings = siblingsOf(m_nodes, node->parentId);
        // siblingsOf gives the ids in their order, so the last one cannot move down.
        hasNext = !siblings.isEmpty() && siblings.last() != node->id;
    }
    action(QStringLiteral("actMoveDown"))->setEnabled(hasNext);
    const bool isTask = node && !node->isGroup();
    m_groupMenu->setEnabled(isTask && !m_groupMenu->isEmpty());
    action(QStringLiteral("actExclude"))->setEnabled(isTask && node->parentId > 0);
    rebuildGroupMenu();
}

void MainWindow::rebuildGroupMenu()
{
    m_groupMenu->clear();
    const TaskNode* node = findNode(m_nodes, m_selectedId);
    for (const TaskNode& group : std::as_const(m_nodes)) {
        // The task's own group is left out; the rest are the targets.
        if (!group.isGroup() || (node && node->parentId == group.id))
            continue;
        const int id = group.id;
        m_groupMenu->addAction(styleIcon(QStyle::SP_DirIcon), group.name, this,
                               [this, id] { moveSelectedIntoGroup(id); });
    }
    m_groupMenu->setEnabled(node && !node->isGroup() && !m_groupMenu->isEmpty());
}

void MainWindow::rebuildRunMenu()
{
    // The run menu exists only after createTray; without a tray there is none.
    if (!m_runMenu)
        return;
    m_runMenu->clear();
    for (const TaskNode& node : std::as_const(m_nodes)) {
        // Members are listed inside their group's submenu, not at the top level.
        if (node.parentId > 0)
            continue;
        const int id = node.id;
        if (!node.isGroup()) {
            m_runMenu->addAction(styleIcon(QStyle::SP_FileIcon), node.name, this,
                                 [this, id] { requestRun(id, false); });
            continue;
        }
        QMenu* group = m_runMenu->addMenu(styleIcon(QStyle::SP_DirIcon), node.name);
        // The group's first entry runs the whole group; its members follow below a separator.
        group->addAction(styleIcon(QStyle::SP_DirIcon), node.name, this, [this, id] { requestRun(id, false); });
        group->addSeparator();
        for (int member : siblingsOf(m_nodes, id)) {
            const TaskNode* task = findNode(m_nodes, member);
            group->addAction(styleIcon(QStyle::SP_FileIcon), task->name, this,
                             [this, member] { requestRun(member, false); });
        }
    }
    m_runMenu->setEnabled(!m_runMenu->isEmpty());
}

int MainWindow::openEditor(int id, bool group, int page)
{
    // Without an editor callback the user is told so and 0 comes back; callers take 0 as nothing
    // changed.
    if (!m_taskEditor) {
        showInformation(u' ' + AppInfo::current().title, Translate("[1807]Редактор заданий появится в следующей версии."));
        return 0;
    }
    // Non-zero means the editor saved; for a new task or group it is the new row's id.
    return m_taskEditor(this, id, group, page);
}

void MainWindow::taskRowChanged(int id)
{
    // Reads all nodes from the database but updates only the changed row and its members in place;
    // a node the window does not hold is skipped.
    for (const TaskNode& fresh : loadTaskNodes(m_dm.db())) {
        if (fresh.id != id && fresh.parentId != id)
            continue;
        if (TaskNode* mine = findNode(m_nodes, fresh.id)) {
            *mine = fresh;
            updateRow(fresh);
        }
    }
    // The schedule may have changed with the row, so the scheduler reads its time tables again.
    if (m_scheduler)
        m_scheduler->timeTablesChanged();
}

void MainWindow::editSource(int taskId, int index)
{
    TSourceList list;
    // A failed read is traced and the edit is dropped without a message.
    try {
        QSqlQuery q;
        RunSQL(m_dm.db(), QStringLiteral("SELECT SourceData FROM Tasks WHERE id=?"), &q, {taskId});
        if (!q.next())
            return;
        list = ReadSourceData(q.value(0).toString());
    } catch (const ZKError& e) {
        Trace(QStringLiteral("editSource: ") + e.text());
        return;
    }
    // An index outside the stored list does nothing.
    if (index < 0 || index >= list.items.size())
        return;
    // The list without the object being edited goes to the dialog along with it.
    TMassSourceData others = list.items;
    others.removeAt(index);
    if (list.SourceData_Type == FtpSources) {
        // The FTP dialog may come back with other settings for the whole list.
        const std::optional<FtpSourceEdit> changed = editFtpSourceObject(this, list.items[index], list.accessParam, others);
        if (!changed)
            return;
        list.items[index] = changed->object;
        list.accessParam = changed->settings;
    } else {
        const std::optional<TSourceData> changed = editSourceObject(this, list.items[index], others);
        if (!changed)
            return;
        list.items[index] = *changed;
    }
    // The edited list is packed and written back, and the pages re-read the sources.
    RunSQL(m_dm.db(), QStringLiteral("UPDATE Tasks SET SourceData=? WHERE id=?"), nullptr, {PackSourceData(list), taskId});
    m_pages->reloadSources();
}

void MainWindow::createTask(bool group)
{
    // The editor stores the new row itself: the one it added is selected, so Run works at once.
    if (const int made = openEditor(0, group, -1))
        reloadTasks(made);
}

void MainWindow::editSelected()
{
    // No task selected, nothing to edit.
    if (m_selectedId <= 0)
        return;
    const TaskNode* node = findNode(m_nodes, m_selectedId);
    if (openEditor(m_selectedId, node && node->isGroup(), -1)) {
        reloadTasks(m_selectedId);
        if (m_scheduler)
            m_scheduler->timeTablesChanged();
    }
}

void MainWindow::runSelected()
{
    if (m_selectedId > 0)
        requestRun(m_selectedId, true);
}

void MainWindow::saveMove()
{
    const int id = m_selectedId;
    // The new order is written first, then the tree is rebuilt from m_nodes.
    saveMovedNodes(m_dm.db(), m_nodes);
    fillTree();
    rebuildRunMenu();
    // Reset so selectTask makes the pages show the moved row again.
    m_selectedId = -1;
    selectTask(id);
}

void MainWindow::moveSelected(bool up)
{
    const TaskNode* node = findNode(m_nodes, m_selectedId);
    if (!node)
        return;
    const QVector<int> siblings = siblingsOf(m_nodes, node->parentId);
    const qsizetype at = siblings.indexOf(node->id);
    const qsizetype to = up ? at - 1 : at + 1;
    // Nothing moves at either end of the sibling list, nor up from position 1.
    if (at < 0 || to < 0 || to >= siblings.size() || (up && node->sort <= 1))
        return;
    // The node takes the sort position of the neighbour it passes.
    moveNode(m_nodes, node->id, node->parentId, findNode(m_nodes, siblings[to])->sort);
    saveMove();
}

void MainWindow::moveSelectedIntoGroup(int groupId)
{
    const TaskNode* node = findNode(m_nodes, m_selectedId);
    const TaskNode* group = findNode(m_nodes, groupId);
    if (!node || node->isGroup() || !group || !group->isGroup() || node->parentId == groupId)
        return;
    // Enters the group as its first member.
    moveNode(m_nodes, node->id, groupId, 1);
    saveMove();
}

void MainWindow::moveSelectedOutOfGroup()
{
    const TaskNode* node = findNode(m_nodes, m_selectedId);
    const TaskNode* group = node ? findNode(m_nodes, node->parentId) : nullptr;
    if (!node || node->isGroup() || !group)
        return;
    // Leaves the group for the group's own level, at the group's sort position.
    moveNode(m_nodes, node->id, group->parentId, group->sort);
    saveMove();
}

void MainWindow::copySelected()
{
    const TaskNode* node = findNode(m_nodes, m_selectedId);
    if (!node)
        return;
    const bool group = node->isGroup();
    bool ok = false;
    // The dialog proposes a copy name that freeCopyName finds free.
    const QString name =
        QInputDialog::getText(this, Translate(group ? "[834] Копирование группы" : "[229] Копирование задания").trimmed(),
                              Translate(group ? "[773]Под каким именем скопировать группу?"
                                       : "[230]Под каким именем скопировать задание?"),
                              QLineEdit::Normal, freeCopyName(m_dm.db(), node->name), &ok)
            .trimmed();
    // Cancel or a blank name copies nothing.
    if (!ok || name.isEmpty())
        return;
    // Names are unique across tasks and groups, so an existing one is refused with a warning.
    if (taskNameExists(m_dm.db(), name)) {
        ui::showMessage(this, u' ' + Translate("[34]Внимание!"),
                        formatText(Translate("[231]Задание или группа с именем \"%s\" уже существует!%sНеобходимо указать "
                                      "другое наименование.."),
                                   {name, QStringLiteral("\n")}),
                        MessageIcon::Warning);
        return;
    }
    // A non-positive id means the copy was not made.
    const int newId = copyTaskRow(m_dm.db(), node->id, name);
    if (newId <= 0)
        return;
    // The copy gets its own time table, and the scheduler reads the tables again.
    CalcTimeTableIfNeeded(m_dm.db(), newId, false);
    if (m_scheduler)
        m_scheduler->timeTablesChanged();
    reloadTasks(newId);
    // A copied task opens on the storage page, a group on the editor's default page; the tree is
    // read again when the editor saves.
    if (openEditor(newId, group, group ? -1 : kStoragePage))
        reloadTasks(newId);
}

void MainWindow::deleteSelected()
{
    const TaskNode* found = findNode(m_nodes, m_selectedId);
    // A group with members is never deleted.
    if (!found || (found->isGroup() && !siblingsOf(m_nodes, found->id).isEmpty()))
        return;
    // A copy: reloadTasks below replaces m_nodes, which would leave `found` dangling.
    const TaskNode node = *found;
    const QString caption = u' ' + Translate("[47] Удаление").trimmed();
    // The running task cannot be deleted.
    if (m_scheduler && m_scheduler->isRunInProgress() && m_scheduler->runningTaskId() == node.id) {
        ui::showMessage(this, caption,
                        formatText(Translate("[461]В данный момент удаление задания невозможно, т.к. оно находится в процессе "
                                      "выполнения.%sНеобходимо дождаться завершения или отменить выполнение задания."),
                                   {QStringLiteral("\n")}),
                        MessageIcon::Warning);
        return;
    }
    // Nor a task waiting in the queue.
    if (IsInQueue(node.id)) {
        ui::showMessage(this, caption,
                        Translate("[206]В данный момент удаление задания невозможно, т.к. оно присутствует в очереди на "
                           "выполнение."),
                        MessageIcon::Warning);
        return;
    }
    // Groups own no backups; the option to delete backup files is offered only when the task has
    // some. An empty answer means No.
    const int backups = node.isGroup() ? 0 : backupRowCount(m_dm.db(), node.id);
    bool deleteFiles = false;
    if (backups > 0) {
        const std::optional<bool> answer = ui::askYesNoWithOption(
            this, caption, formatText(Translate("[30]Вы уверены, что хотите удалить задание \"%s\" ?"), {node.name}),
            Translate("[727]Удалить резервные копии, созданные заданием"), true);
        if (!answer)
            return;
        deleteFiles = *answer;
    } else if (!ui::askYesNo(this, caption,
                             formatText(Translate(node.isGroup() ? "[31]Вы уверены, что хотите удалить группу \"%s\" ?"
                                                          : "[30]Вы уверены, что хотите удалить задание \"%s\" ?"),
                                        {node.name}),
                             false)) {
        return;
    }
    // The row selected afterwards: the next sibling, else the previous one, else the group.
    const QVector<int> siblings = siblingsOf(m_nodes, node.parentId);
    const qsizetype at = siblings.indexOf(node.id);
    // Example: siblings 4, 7, 9: deleting 7 selects 9, deleting 9 selects 7, deleting an only
    // member selects its group.
    int next = at + 1 < siblings.size() ? siblings[at + 1] : at > 0 ? siblings[at - 1] : node.parentId;

    if (deleteFiles) {
        // The backups go through the deletion window; a backup it could not reach keeps its record,
        // and then the task keeps it too.
        DeleteBackupForm form(m_dm.db(), node.id, deleteItemsOfTask(m_dm.db(), node.id), true, {}, this);
        form.resize(width() * 9 / 10, height() * 8 / 10);
        form.exec();
        // Backups the window could not delete keep their records; then the task stays and the user
        // is told how many remain.
        const int left = backupRowCount(m_dm.db(), node.id);
        if (left > 0) {
            reloadTasks(node.id);
            ui::showMessage(this, caption,
                            formatText(Translate("[1808]Резервных копий, которые не удалось удалить: %d. Задание \"%s\" "
                                          "сохранено вместе с записями о них."),
                                       {QString::number(left), node.name}),
                            MessageIcon::Warning);
            return;
        }
    }
    // Postponed runs of the task are dropped before its row goes.
    if (m_scheduler)
        m_scheduler->dropPostponed(node.id);
    deleteTaskRow(m_dm.db(), node.id);
    if (m_scheduler)
        m_scheduler->timeTablesChanged();
    m_selectedId = -1;
    // A top-level task deleted alone leaves no row to select (-1).
    reloadTasks(next > 0 ? next : -1);
}

void MainWindow::setPriority(const QString& prior)
{
    // Stored, shown as the checked entry and passed to the scheduler when there is one.
    m_dm.settings().write(QStringLiteral("prior"), prior);
    for (QAction* a : m_priorityGroup->actions())
        a->setChecked(a->data().toString() == prior);
    if (m_scheduler)
        m_scheduler->setPriority(prior);
}

void MainWindow::setStartPassword()
{
    PasswordForm form(m_dm.settings(), this);
    form.exec();
}

void MainWindow::openDataFolder()
{
    // When the desktop cannot open the folder, its path is shown instead.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(dataFolder())))
        ui::showMessage(this, u' ' + AppInfo::current().title, dataFolder(), MessageIcon::Information);
}

void MainWindow::showAbout()
{
    const AppInfo& app = AppInfo::current();
    // The title is HTML-escaped because the text is rich text.
    QMessageBox box(QMessageBox::Information, Translate("[140]О программе ...").remove(QStringLiteral("...")).trimmed(),
                    QStringLiteral("<b>") + app.title.toHtmlEscaped() + QStringLiteral("</b><br>") +
                        Translate("[146]Номер сборки:") + u' ' + QString::number(app.build) + QStringLiteral(", ") +
                        Translate("[613]дата сборки:") + u' ' + app.buildDate,
                    QMessageBox::Ok, this);
    box.setIconPixmap(programIcon().pixmap(48, 48));
    box.exec();
}

void MainWindow::switchTraceOn()
{
    const QString caption = QStringLiteral(" Trace");
    // Trace already on: its file is shown and nothing changes.
    if (trace::enabled()) {
        ui::showMessage(this, caption, QStringLiteral("Trace log is already enabled\n") + trace::path(),
                        MessageIcon::Warning);
        return;
    }
    trace::setEnabled(true);
    // A line of 77 '=' marks where this trace starts in the file.
    Trace(QString(77, u'='));
    Trace(QStringLiteral("Trace log is enabled,  FileName=\"") + trace::path() + u'"');
    Trace(QString());
    ui::showMessage(this, caption, QStringLiteral("Trace log is enabled\n") + trace::path(), MessageIcon::Information);
}

void MainWindow::showDatabaseInfo()
{
    Settings& s = m_dm.settings();
    ui::showMessage(this, QStringLiteral(" Info about .tid"),
                    QStringLiteral("GUID=") + s.read(QStringLiteral("GUID")) +
                        QStringLiteral("\nLastConnectedProgram=") + s.read(QStringLiteral("LastConnectedProgram")) +
                        QStringLiteral("\nDBVer=") + s.read(QStringLiteral("DBVer")),
                    MessageIcon::Information);
}

// ---- start-up ----

bool MainWindow::startUp(const StartFlags& flags)
{
    // Kept so activate and later steps see the same flags; the last settings copy goes to the
    // settings dialog.
    m_flags = flags;
    StartupSequence sequence(m_dm, *this, flags);
    m_started = sequence.run();
    m_lastSettingsCopy = sequence.lastSettingsCopy();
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
    // The stored screen size is compared in restoreLayout before it is overwritten here with the
    // current one.
    restoreLayout();
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QSize size = screen->size();
        m_dm.settings().write(QStringLiteral("screen"),
                              QString::number(size.width()) + u'x' + QString::number(size.height()));
    }
}

namespace {

const QString kWidths = QStringLiteral("widths_VT_columns");

// "name:w1;w2;..." of one list.
QString widthsLine(const QString& name, const QHeaderView* header)
{
    QStringList widths;
    for (int c = 0; c < header->count(); ++c)
        widths << QString::number(header->sectionSize(c));
    return name + u':' + widths.join(u';');
}

// Only the first line for `name` is applied; a width that is not a positive number is skipped, and
// extra widths beyond the header's columns are ignored. Matching includes the colon, so "vtA"
// never takes the line of "vtAB".
void applyWidthsLine(const QString& stored, const QString& name, QHeaderView* header)
{
    for (const QString& line : stored.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (!line.startsWith(name + u':'))
            continue;
        const QStringList widths = line.mid(line.indexOf(u':') + 1).split(u';');
        for (int c = 0; c < widths.size() && c < header->count(); ++c) {
            bool ok = false;
            const int w = widths[c].toInt(&ok);
            if (ok && w > 0)
                header->resizeSection(c, w);
        }
        return;
    }
}

} // namespace

// The lists whose column widths are kept: the task tree and the lists of the task pages.
QList<QTreeView*> MainWindow::keptLists() const
{
    // The task tree first, then every list in the pages whose object name starts with "vt".
    QList<QTreeView*> lists{m_vtTasks};
    for (QTreeView* list : m_pages->findChildren<QTreeView*>())
        if (list->objectName().startsWith(u"vt"))
            lists << list;
    return lists;
}

void MainWindow::restoreLayout()
{
    Settings& s = m_dm.settings();
    const QScreen* screen = QApplication::primaryScreen();
    const QString current = screen ? QString::number(screen->size().width()) + u'x' + QString::number(screen->size().height())
                                   : QString();
    const QByteArray geometry = QByteArray::fromBase64(s.read(QStringLiteral("MainWindowGeometry")).toLatin1());
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    bool ok = false;
    const int page = s.read(QStringLiteral("ActivePage")).toInt(&ok);
    if (ok)
        m_pages->setCurrentPage(page);
    auto* splitter = qobject_cast<QSplitter*>(centralWidget());
    // Example: a window of 720 with a 30-pixel menu bar gives 345 + 50 = 395 for the pages.
    const int computed = (height() - (menuBar() ? menuBar()->height() : 0)) / 2 + 50;
    int pagesHeight = computed;
    // Stored heights and widths apply only on a screen of the same size as when they were saved.
    if (s.read(QStringLiteral("screen")) == current) {
        pagesHeight = s.read(QStringLiteral("pnlEmpty_Height"), QString::number(computed)).toInt();
        const QString widths = s.read(kWidths);
        for (QTreeView* list : keptLists())
            applyWidthsLine(widths, list->objectName(), list->header());
        // Only a stored line for the task tree stops fillTree from fitting its columns to the
        // texts.
        m_widthsRestored = widths.contains(m_vtTasks->objectName() + u':');
    }
    // The splitter keeps these proportions when the window is laid out.
    if (splitter && pagesHeight > 0)
        splitter->setSizes({std::max(150, height() - pagesHeight), pagesHeight});
}

// Writes the same keys restoreLayout reads; the screen size is written by applyGeometry.
void MainWindow::saveLayout()
{
    Settings& s = m_dm.settings();
    s.write(QStringLiteral("MainWindowGeometry"), QString::fromLatin1(saveGeometry().toBase64()));
    s.write(QStringLiteral("ActivePage"), QString::number(m_pages->currentPage()));
    s.write(QStringLiteral("pnlEmpty_Height"), QString::number(m_pages->height()));
    QStringList lines;
    for (QTreeView* list : keptLists())
        lines << widthsLine(list->objectName(), list->header());
    s.write(kWidths, lines.join(QStringLiteral("\r\n")));
}

QWidget* MainWindow::dialogParent()
{
    // Dialogs opened while the window is hidden get no parent and show as windows of their own.
    return isVisible() ? this : nullptr;
}

void MainWindow::showMessage(const QString& caption, const QString& text, MessageIcon icon)
{
    ui::showMessage(dialogParent(), caption, text, icon);
}

void MainWindow::showWaitPanel(const QString& text)
{
    // The panel stays up until hideWaitPanel or the next panel replaces it.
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
    // Once passed, the password is not asked again: setVisible checks m_passwordPassed.
    m_passwordPassed = ui::askStartPassword(dialogParent(), s.read(QStringLiteral("p")), s.read(QStringLiteral("q")),
                                            s.read(QStringLiteral("a")));
    m_askingPassword = false;
    return m_passwordPassed;
}

bool MainWindow::startsInTray(const StartFlags& flags) const
{
    // Starting in the tray needs a tray; otherwise a minimized start only minimizes.
    return flags.minimizeWindow && QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::createTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return; // without a tray the window stays in the task bar
    m_tray = new QSystemTrayIcon(idleTrayIcon(), this);
    m_tray->setToolTip(idleTrayTip());
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnTray"));
    QAction* open = menu->addAction(Translate("[56]Открыть программу"), this, &MainWindow::showFromTray);
    menu->setDefaultAction(open);
    QMenu* priority = menu->addMenu(Translate("[782]Изменить приоритет"));
    priority->addActions(m_priorityGroup->actions());
    // The run menu is made here, so rebuildRunMenu does nothing before the tray exists.
    m_runMenu = menu->addMenu(styleIcon(QStyle::SP_MediaPlay), Translate("[776]Выполнить задание"));
    m_runMenu->setObjectName(QStringLiteral("mnTrayRun"));
    m_actShowProcess = menu->addAction(Translate("[767]Показать процесс"), this, &MainWindow::showProcess);
    menu->addAction(Translate("[956]Очередь заданий"), this, [this] { showQueueWindow(false); });
    menu->addSeparator();
    m_actCancel = menu->addAction(Translate("[210]Отменить"), this, &MainWindow::cancelRun);
    m_actCancel->setObjectName(QStringLiteral("actTrayCancel"));
    m_actPause = menu->addAction(Translate("[5]Приостановить выполнение задания"), this, &MainWindow::togglePause);
    m_actPause->setObjectName(QStringLiteral("actTrayPause"));
    m_actShowProcess->setObjectName(QStringLiteral("actTrayShowProcess"));
    menu->addSeparator();
    menu->addAction(Translate("[128]Выход"), this, &MainWindow::exitProgram);
    // The entries are enabled afresh each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateTrayMenu);
    rebuildRunMenu();
    updateTrayMenu();
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens the window; the context click shows the menu.
        if (reason == QSystemTrayIcon::Trigger)
            showFromTray();
    });
    m_tray->show();
}

void MainWindow::updateTrayMenu()
{
    // The tray's entries exist only once createTray has made them.
    if (!m_actShowProcess)
        return;
    const bool running = m_scheduler && m_scheduler->isRunInProgress();
    for (QAction* action : {m_actShowProcess, m_actCancel, m_actPause})
        action->setEnabled(running);
    // The pause entry turns into "continue" while the run is suspended.
    m_actPause->setText(running && m_scheduler->isSuspended() ? Translate("[364]Продолжить выполнение задания")
                                                              : Translate("[5]Приостановить выполнение задания"));
}

void MainWindow::activate(const StartFlags& flags)
{
    setWindowIcon(programIcon());
    // The stored priority, "2" by default, is checked in the menus.
    const QString prior = m_dm.settings().read(QStringLiteral("prior"), QStringLiteral("2"));
    for (QAction* a : m_priorityGroup->actions())
        a->setChecked(a->data().toString() == prior);
    createTray();
    if (flags.minimizeWindow)
        setWindowState(windowState() | Qt::WindowMinimized);
    m_flags = flags;
    // The scheduler comes last, after the tray and its menus it reports to.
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
            // Each run gets its own thread object with fresh steps and the database path;
            // extending a time table passes true to CalcTimeTableIfNeeded.
            RunSteps steps = makeRunSteps();
            steps.extendTimeTable = [](Database& db, int id) { CalcTimeTableIfNeeded(db, id, true); };
            return std::make_unique<TBSThread>(std::move(steps), databasePath);
        },
        MountWatcher(), options);

    // The system's shutdown and the session manager's quit request: tasks due at the session's end
    // run first.
    m_sessionEnd = std::make_unique<LogindSessionEnd>([this](bool loggingOff) {
        // The session may end once the clean-up has run or there is no scheduler; otherwise the
        // scheduler decides.
        return m_cleanedUp || !m_scheduler || m_scheduler->queryEndSession(loggingOff);
    });
    // The session manager's quit request goes to sessionQuitRequest.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &MainWindow::sessionQuitRequest);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // A quit that the program did not start itself ends the session.
        if (!m_cleanedUp && m_scheduler)
            m_scheduler->queryEndSession(true);
        cleanUp();
    });
    // Started only after the session handlers are connected.
    m_scheduler->start();
}

void MainWindow::sessionQuitRequest(QSessionManager& manager)
{
    if (m_cleanedUp || !m_scheduler)
        return;
    // When the scheduler holds the session back and the manager allows interaction, the quit is
    // cancelled and the manager is released to go on with others.
    if (!m_scheduler->queryEndSession(true) && manager.allowsInteraction()) {
        manager.cancel();
        manager.release();
    }
}

void MainWindow::showInitially()
{
    // A minimized start with a tray stays hidden in it; without a tray the window is shown
    // minimized.
    if (!m_flags.minimizeWindow)
        show();
    else if (!m_tray)
        showMinimized();
    m_acceptsForwarded = true;
    // Forwarded texts that came before this point are applied in their order, and the list is
    // emptied.
    for (const QString& text : std::exchange(m_pendingForwarded, {}))
        applyForwarded(text);
}

void MainWindow::setVisible(bool visible)
{
    // Any show while the password has not passed asks for it first; a refusal leaves the window
    // hidden.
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
    // The task open in the window now counts as seen.
    problemSeen();
}

void MainWindow::handleForwarded(const QString& text)
{
    Trace(QStringLiteral("ForwardedCommandLine: \"") + text + u'"');
    // Held back until showInitially, which applies them.
    if (!m_acceptsForwarded) {
        m_pendingForwarded << text;
        return;
    }
    applyForwarded(text);
}

void MainWindow::applyForwarded(const QString& text)
{
    // An empty text only brings the window up.
    if (text.isEmpty()) {
        showFromTray();
        return;
    }
    // Pieces are split at '#'; unknown pieces are ignored.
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
    // After the clean-up no run is requested.
    if (m_scheduler && !m_cleanedUp)
        m_scheduler->RequestRun(id, ask);
}

void MainWindow::showQueueWindow(bool beforeShutdown)
{
    if (m_cleanedUp)
        return;
    // Made once and kept as a child; it asks for the running task's id, 0 without one.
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

void MainWindow::showLogPage(int taskId)
{
    // Selected only when the task is in the tree; the log page is shown either way.
    if (taskId > 0 && findNode(m_nodes, taskId))
        selectTask(taskId);
    m_pages->showLogPage();
}

void MainWindow::firstStartSteps()
{
    // Skipped for a minimized or restarted start, without a database or while the window is
    // hidden.
    if (m_flags.minimizeWindow || m_flags.restarted || !m_dm.hasDatabase() || !isVisible())
        return;
    if (m_dm.settings().read(QStringLiteral("ShowToolTip"), QStringLiteral("1")) == u"1" && !dialogsSuppressed()) {
        // The start's own questions come first: the tips open once the start has asked them.
        m_tipsWaiting = true;
        // Deferred to the event loop, so questions asked during the start come first.
        QTimer::singleShot(0, this, &MainWindow::showWaitingTips);
    }
    if (m_nodes.isEmpty() && m_btnCreate) {
        // A first start: point at the command that creates a task.
        Balloon::showAt(m_btnCreate, Translate("[584]Создание нового задания"),
                        Translate("[106]Нажмите эту кнопку, чтобы создать первое задание: выберите, что копировать, "
                                  "куда и когда."));
    }
}

void MainWindow::showWaitingTips()
{
    // While the missed-runs window is open the tips wait for its end, never opening behind it.
    if (!m_tipsWaiting || m_askingExpiredRuns || m_cleanedUp)
        return;
    m_tipsWaiting = false;
    // Modal for the window, without holding up the scheduler's timers.
    auto* tips = new ToolTipForm(m_dm.settings(), this);
    tips->setAttribute(Qt::WA_DeleteOnClose);
    tips->open();
    tips->raise();
    tips->activateWindow();
}

void MainWindow::cancelRun()
{
    if (m_scheduler)
        m_scheduler->CancelRun();
}

void MainWindow::togglePause()
{
    // Pause and resume go to the run as a command.
    if (m_scheduler && m_scheduler->isRunInProgress())
        setCommand(m_scheduler->isSuspended() ? QStringLiteral("resume") : QStringLiteral("suspend"));
}

void MainWindow::chkActionAfterTaskClick(bool checked)
{
    // The shown state comes from afterTaskBoxClicked and is put on all three boxes.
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
    // Any answer other than the first two, including closing the window, counts as Close.
    return choice == 0 ? CancelChoice::Current : choice == 1 ? CancelChoice::All : CancelChoice::Close;
}

QVector<ExpiredChoice> MainWindow::askExpiredRuns(const QVector<ExpiredRun>& runs)
{
    // While set, showWaitingTips stays away; afterwards tips that waited are opened from the event
    // loop.
    m_askingExpiredRuns = true;
    const QVector<ExpiredChoice> choices = ExpiredTaskForm::ask(runs, dialogParent());
    m_askingExpiredRuns = false;
    if (m_tipsWaiting)
        QTimer::singleShot(0, this, &MainWindow::showWaitingTips);
    return choices;
}

bool MainWindow::afterTaskChecked() const
{
    // The status bar's box is the one read; the others follow it.
    return m_chkActionAfterTask->isChecked();
}

void MainWindow::setAfterTaskChecked(bool checked)
{
    for (QCheckBox* box : {m_chkActionAfterTask, m_popup->afterTaskBox()}) {
        // Blocked, so setting a box fires none of its signals.
        const QSignalBlocker blocker(box);
        box->setChecked(checked);
    }
    m_pages->setAfterTaskBox(checked, m_chkActionAfterTask->text());
}

void MainWindow::showProgress(const RunProgress& progress)
{
    auto set = [](QLabel* label, const QString& text) {
        if (label->text() != text)
            label->setText(text);
    };
    set(m_lblTaskCaption, progress.title);
    set(m_lblProgressCaption, progress.caption);
    // A percent shows the bar; without one the detail text stands in its place. A percent that is
    // not a number shows 0.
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
    if (!progress.actionCaption.isEmpty() && m_chkActionAfterTask->text() != progress.actionCaption) {
        m_chkActionAfterTask->setText(progress.actionCaption);
        // The pages' box follows the new caption with the same check state.
        m_pages->setAfterTaskBox(m_chkActionAfterTask->isChecked(), progress.actionCaption);
    }
    m_popup->showProgress(progress);
    // The time of the run's first progress report, the start of the pop-up's seconds.
    if (!m_runSeen.isValid())
        m_runSeen = QDateTime::currentDateTime();
    if (m_tray) {
        // The pop-up: "0" never, "1" while the task runs, N for the first N seconds of the run.
        const int showHint = m_dm.settings().read(QStringLiteral("ShowHint"), QStringLiteral("1")).toInt();
        // Example: ShowHint 5 shows the pop-up for the run's first 5 seconds; a pop-up the user
        // closed stays away until the next run.
        const bool wanted = showHint == 1 ||
                            (showHint >= 2 && m_runSeen.secsTo(QDateTime::currentDateTime()) < showHint);
        if (wanted && !m_popupClosed && !m_popup->isVisible()) {
            m_popup->placeNearTray();
            m_popup->show();
        } else if (!wanted && m_popup->isVisible()) {
            m_popup->hide();
        }
        m_tray->setToolTip(u' ' + AppInfo::current().title + u' ' + u'\n' + progress.title + u'\n' + progress.caption);
        // A suspended run stops the animation and shows the pause icon.
        if (progress.suspended) {
            m_trayAnimation->stop();
            m_tray->setIcon(idleTrayIcon(true));
        } else if (!m_trayAnimation->isActive()) {
            m_trayAnimation->start();
        }
    }
    updateTrayMenu();
    m_pages->pollRunStatus();
}

void MainWindow::animateTray()
{
    if (!m_tray)
        return;
    // Frames 0 to 7 go round.
    m_trayFrame = (m_trayFrame + 1) % 8;
    m_tray->setIcon(runningIcon(idleTrayIcon(), m_trayFrame));
}

void MainWindow::runEnded(const RunEnd& end)
{
    // The idle state first, then the pages read the run's status.
    showIdleState();
    m_pages->pollRunStatus();
    // The counts of backups in the tree change with every run, and so does the mark of a run
    // with errors or warnings, which the tray shows until the task is opened.
    if (end.taskId > 0)
        taskRowChanged(end.taskId);
    if (end.groupId.toInt() > 0)
        taskRowChanged(end.groupId.toInt());
    // Only errors or warnings mark a task or group as needing attention.
    for (const auto& [id, status] : {std::pair{end.taskId, end.taskStatus}, std::pair{end.groupId.toInt(), end.groupStatus}})
        if (id > 0 && (status.toInt() == logStatus::errors || status.toInt() == logStatus::warnings))
            noteRunProblem(id);
    // A name from the tree, else from the database; empty when the row is gone.
    auto nameOf = [this](int id) {
        if (const TaskNode* node = findNode(m_nodes, id))
            return node->name;
        QSqlQuery q;
        RunSQL(m_dm.db(), QStringLiteral("SELECT name FROM Tasks WHERE id=?"), &q, {id});
        return q.next() ? q.value(0).toString() : QString();
    };
    // The program's own notification window, and the desktop's notification service beside it.
    auto announce = [this](const QString& name, int kind, int status, const QString& result, const QString& log) {
        notificationForm()->showNotification(name, kind, status, result, log);
        desktopNotifier()->notify(ScreenNotificationForm::headline(name, kind), ScreenNotificationForm::resultLine(result),
                                  status);
    };
    // The task's notice carries its log lines joined with CR LF.
    if (!end.taskNotification.isEmpty())
        announce(nameOf(end.taskId), ScreenNotificationForm::Task, end.taskStatus.toInt(), end.taskNotification,
                 end.logLines.join(QStringLiteral("\r\n")));
    if (!end.groupNotification.isEmpty())
        announce(nameOf(end.groupId.toInt()), ScreenNotificationForm::Group, end.groupStatus.toInt(),
                 end.groupNotification, QString::fromUtf8(QByteArray::fromBase64(end.groupLogBase64.toLatin1())));
    // Emitted after the tree, tray and notifications are up to date.
    emit runHasEnded(end);
}

DesktopNotifier* MainWindow::desktopNotifier()
{
    // Made on first use on the session bus.
    if (!m_desktopNotifier)
        setDesktopNotifier(new DesktopNotifier(QDBusConnection::sessionBus()));
    return m_desktopNotifier;
}

void MainWindow::setDesktopNotifier(DesktopNotifier* notifier)
{
    // A replaced notifier is deleted; the new one is owned by the window.
    delete m_desktopNotifier;
    m_desktopNotifier = notifier;
    notifier->setParent(this);
    // "Open" on the desktop's notification: the window, and the notifications it keeps.
    connect(notifier, &DesktopNotifier::openRequested, this, [this] {
        showFromTray();
        // The notification window is raised only when it exists and holds pages.
        if (m_notifications && m_notifications->pages()->count() > 0) {
            m_notifications->show();
            m_notifications->raise();
        }
    });
}

ScreenNotificationForm* MainWindow::notificationForm()
{
    // One window for the whole program, without a parent so that it shows while the main window
    // is hidden in the tray.
    if (!m_notifications)
        m_notifications = std::make_unique<ScreenNotificationForm>();
    return m_notifications.get();
}

bool MainWindow::handleInstruction(const QString& text)
{
    const Instruction instruction = parseInstruction(text);
    const int taskId = instruction.values.value(QStringLiteral("task_id")).toInt();
    // Applies only to the selected task; any other id is refused with false.
    if (taskId <= 0 || taskId != m_selectedId)
        return false;
    QVariantHash values;
    // The string values are copied into the QVariantHash the pages take.
    for (auto it = instruction.values.cbegin(); it != instruction.values.cend(); ++it)
        values.insert(it.key(), it.value());
    return m_pages->handleInstruction(instruction.name, taskId, values);
}

void MainWindow::showIdleState()
{
    // Hides the whole progress line; the after-tasks box keeps its check state.
    for (QWidget* w : std::initializer_list<QWidget*>{m_lblTaskCaption, m_lblProgressCaption, m_lblProgressText,
                                                      m_pbProgress})
        w->hide();
    const QString caption = QStringLiteral("--- ") + Translate("[204]Выключить ПК после выполнения заданий");
    m_chkActionAfterTask->setText(caption);
    m_popup->afterTaskBox()->setText(caption);
    m_pages->setAfterTaskBox(m_chkActionAfterTask->isChecked(), caption);
    m_popup->hide();
    // Reset for the next run: the pop-up may show again and its seconds count anew.
    m_popupClosed = false;
    m_runSeen = QDateTime();
    m_trayAnimation->stop();
    if (m_tray) {
        m_tray->setIcon(idleTrayIcon());
        m_tray->setToolTip(idleTrayTip());
    }
    updateTrayMenu();
}

int MainWindow::unseenProblemStatus(QStringList* names) const
{
    int status = 0;
    for (const TaskNode& node : m_nodes) {
        if (!node.lastRunFailed() || !m_unseenProblems.contains(node.id))
            continue;
        if (names)
            *names << node.name;
        // Once errors are found the result stays errors; otherwise it is the status of the last
        // such node. Example: warnings then errors gives errors, errors then warnings also gives
        // errors. Zero when none.
        status = status == logStatus::errors ? status : node.lastRunStatus;
    }
    return status;
}

QIcon MainWindow::idleTrayIcon(bool suspended) const
{
    const int status = unseenProblemStatus();
    // The 32-pixel badge shows while any failed run is unseen.
    return status ? withProblemBadge(programIcon(suspended), status, 32) : programIcon(suspended);
}

QString MainWindow::idleTrayTip() const
{
    QStringList names;
    unseenProblemStatus(&names);
    QString tip = u' ' + AppInfo::current().title + u' ';
    if (!names.isEmpty())
        tip += u'\n' + formatText(Translate("[2432]Требуют внимания: %s"), {names.join(QStringLiteral(", "))});
    return tip;
}

void MainWindow::noteRunProblem(int id)
{
    // Seen as it happens when its task is the one open in the active window.
    if (id == m_selectedId && isActiveWindow())
        return;
    // Stored at once, so the mark outlives a restart.
    m_unseenProblems.insert(id);
    saveUnseenProblems();
}

void MainWindow::problemSeen()
{
    // Only a visible, non-minimized window sees the problem, and only when the selected task had
    // one.
    if (!isVisible() || isMinimized() || !m_unseenProblems.remove(m_selectedId))
        return;
    saveUnseenProblems();
}

void MainWindow::saveUnseenProblems()
{
    QStringList ids;
    // Ids of deleted tasks are dropped; the rest are sorted as text, so "10" comes before "9".
    for (int id : std::as_const(m_unseenProblems))
        if (findNode(m_nodes, id))
            ids << QString::number(id);
    ids.sort();
    if (m_dm.hasDatabase())
        m_dm.settings().write(kUnseenProblems, ids.join(u','));
    // A running animation is left alone and picks up the badge when the run ends; the idle hint is
    // not set during a run.
    if (m_tray && !m_trayAnimation->isActive()) {
        m_tray->setIcon(idleTrayIcon(m_scheduler && m_scheduler->isSuspended()));
        if (!m_scheduler || !m_scheduler->isRunInProgress())
            m_tray->setToolTip(idleTrayTip());
    }
}

void MainWindow::closeMainWindow(CloseReason reason)
{
    Trace(QStringLiteral("Closing the main window: reason=") + QString::number(int(reason)));
    // The reason goes only to the trace; the close itself takes the normal path through
    // closeQuery.
    close();
}

void MainWindow::cleanUpForSessionEnd()
{
    // Set before the clean-up so it and closeQuery see the session as ending.
    m_shuttingDown = true;
    cleanUp();
    // The program ends with the session; nothing is left to do once the clean-up has run.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

// ---- closing ----

void MainWindow::exitProgram()
{
    // True only during close(), so closeQuery asks the tray's exit question.
    m_exitFromTray = true;
    close();
    m_exitFromTray = false;
}

bool MainWindow::shuttingDown() const
{
    // Either this window's own flag or the global "isShuttingDown" value set to "1".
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
    // These closes need no question: the session or system is ending, a critical error was
    // handled, the scheduler is quitting or closing for shutdown, or an exit action is pending.
    if (shuttingDown || m_criticalErrorHandled || quitting || afterAll ||
        (m_scheduler && !m_scheduler->pendingExitAction().isEmpty()))
        return true;
    // Without a connected database there is nothing to keep the window for.
    if (!m_dm.hasDatabase() || !m_dm.db().isConnected())
        return true;
    try {
        QSqlQuery q;
        // A failed query is traced and the questions below still come.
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
        // "1" means exit, "2" means the tray, anything else asks; with dialogs suppressed an
        // unremembered close exits.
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
            // Cancel or closing the question keeps the window.
            if (form.choice() != 0 && form.choice() != 1)
                return false;
            toTray = form.choice() == 1;
            if (form.remember())
                settings.write(QStringLiteral("RememberedActionOnClose"), toTray ? QStringLiteral("2") : QStringLiteral("1"));
        }
        // To the tray: hidden, or minimized when there is no tray; the close is refused.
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

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Coming back to the window shows the task that is open in it: its failed run is seen.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        problemSeen();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // After the clean-up, for instance at the session's end, no question is asked.
    if (!m_cleanedUp && !closeQuery()) {
        event->ignore();
        return;
    }
    Trace(QStringLiteral("FormClose"));
    // After a critical error a pending shutdown is dropped, when the global values block can be
    // opened.
    if (m_criticalErrorHandled && namedBlocks::open(blockName::globals))
        SetGlobalValue(kShutdownAfterAll, QStringLiteral("0"));
    const bool wasCleanedUp = m_cleanedUp;
    // Keeps the named blocks, which the exit action below still needs.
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
    // A second call cleans nothing more and at most releases the blocks.
    if (m_cleanedUp) {
        if (releaseBlocks)
            namedBlocks::removeAll();
        return;
    }
    // Set first, so calls made during the clean-up (the session handler, aboutToQuit) return at
    // once.
    m_cleanedUp = true;
    Trace(QStringLiteral("MyCleanUp(begin)"));
    // Read while the global values block is still there.
    const bool sessionEnding = shuttingDown();
    if (m_queueForm)
        m_queueForm->close();
    if (m_scheduler) {
        Trace(QStringLiteral("--- waiting threads: begin"));
        // stop() waits for a run in progress; the wait cursor shows meanwhile.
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
    m_trayAnimation->stop();
    m_popup->hide();
    // Without a database there is nothing to save or compact.
    if (!m_dm.hasDatabase()) {
        Trace(QStringLiteral("MyCleanUp(end)"));
        return;
    }
    // The layout is kept only after a successful start and no critical error; a failure is traced.
    if (m_started && !m_criticalErrorHandled) {
        try {
            saveLayout();
        } catch (const ZKError& e) {
            Trace(QStringLiteral("MyCleanUp: ") + e.text());
        }
    }
    const QString path = m_dm.db().path();
    // Disconnected before the file is compacted.
    m_dm.db().disconnect();
    const QDate today = m_today ? m_today() : QDate::currentDate();
    if (m_started && compactionDue(today, sessionEnding, m_criticalErrorHandled)) {
        Trace(QStringLiteral("CleanUp(CompactDatabase: begin)"));
        // A file over 4194304 bytes gets a wait panel while it is compacted.
        const bool panel = QFileInfo(path).size() > 4194304;
        if (panel)
            showWaitPanel(Translate(QStringLiteral("[747]Закрытие программы. Пожалуйста, подождите ...")));
        try {
            // A failed compaction is traced and the program still ends.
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
