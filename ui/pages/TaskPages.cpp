/*
 * Shows the pages of one Tasks row in a stacked widget: a caption when no row is selected,
 * otherwise a tab widget holding the sources, schedule, backups and log pages. showRow reads the
 * row's TaskType and BackupType, hides the tabs that do not apply, selects the page the user last
 * chose, loads that page first and then the rest. The user's choice lives in m_rememberedPage, and
 * m_switching keeps tab changes made by showRow itself from overwriting it. Child page signals are
 * forwarded or turned into moves between pages. Run-thread instructions and status polls reach the
 * pages only for the row shown.
 */
#include "ui/pages/TaskPages.h"

#include "base/Translator.h"
#include "engine/StatusChannel.h"
#include "store/Database.h"
#include "ui/Dialogs.h"
#include "ui/pages/BackupsPage.h"
#include "ui/pages/ChangesView.h"
#include "ui/pages/LogPage.h"
#include "ui/pages/SourcesPage.h"
#include "ui/startup/Startup.h"

#include <QDataStream>
#include <QHeaderView>
#include <QLabel>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tb::ui {

// The caption goes into the stack first and the tabs second. The tabs are added in the order of
// the Page enum, because tab indexes are used as Page values everywhere below; reordering the
// addTab calls would break that.
TaskPages::TaskPages(DataModule& dm, QWidget* parent) : QWidget(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("TaskPages"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_lblNoTask = new QLabel(QStringLiteral("[71]Задание не выбрано"), m_stack);
    m_lblNoTask->setObjectName(QStringLiteral("lblNoTask"));
    m_lblNoTask->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_lblNoTask);

    m_tabs = new QTabWidget(m_stack);
    m_tabs->setObjectName(QStringLiteral("pgTask"));
    m_sources = new SourcesPage(dm, m_tabs);
    m_schedule = new SchedulePage(dm, m_tabs);
    m_backups = new BackupsPage(dm, m_tabs);
    m_log = new LogPage(dm, m_tabs);
    // Page captions end with a blank, as the dictionary's tab texts expect.
    m_tabs->addTab(m_sources, Translate(QStringLiteral("[506]Исходные файлы и папки ")).trimmed() + u' ');
    m_tabs->addTab(m_schedule, Translate(QStringLiteral("[663]Время запуска ")).trimmed() + u' ');
    m_tabs->addTab(m_backups, Translate(QStringLiteral("[87]Созданные резервные копии ")).trimmed() + u' ');
    m_tabs->addTab(m_log, Translate(QStringLiteral("[119]Журнал выполнения задания")).trimmed() + u' ');
    m_stack->addWidget(m_tabs);
    // Translates the caption in place, reading back the text it was created with.
    m_lblNoTask->setText(Translate(m_lblNoTask->text()));

    // The hooks are read when used, so the main window may fill them after construction.
    m_sources->chooseLocalObjects = [this, fallback = m_sources->chooseLocalObjects](QWidget* parent) {
        // fallback is the page's own chooser, captured once here; it is used whenever this
        // widget's chooseLocalObjects is empty at the moment of the call.
        return chooseLocalObjects ? chooseLocalObjects(parent) : fallback(parent);
    };
    m_schedule->editSchedule = [this](QWidget* parent, const QString& code, const QString& caption)
        -> std::optional<ScheduleResult> {
        // With no editor set, the schedule page receives nullopt.
        if (!editSchedule)
            return std::nullopt;
        return editSchedule(parent, code, caption);
    };

    // Keeps polling while a run is in progress; only pollRunStatus starts or stops it.
    m_follow = new QTimer(this);
    m_follow->setInterval(500);
    connect(m_follow, &QTimer::timeout, this, &TaskPages::pollRunStatus);

    // Only changes made by the user are remembered. Hiding the current tab in showRow can move the
    // selection and emit this signal, so m_switching suppresses it there. A page of -1 means no
    // tab is current.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int page) {
        if (m_switching || page < 0)
            return;
        m_rememberedPage = page;
    });
    connect(m_sources, &SourcesPage::changed, this, &TaskPages::taskChanged);
    connect(m_sources, &SourcesPage::countRequested, this, &TaskPages::countRequested);
    connect(m_sources, &SourcesPage::editSourceRequested, this, &TaskPages::editSourceRequested);
    connect(m_schedule, &SchedulePage::changed, this, &TaskPages::taskChanged);
    connect(m_schedule, &SchedulePage::afterTaskBoxClicked, this, &TaskPages::afterTaskBoxClicked);
    connect(m_backups, &BackupsPage::browseBackup, this, &TaskPages::browseBackup);
    connect(m_backups, &BackupsPage::checkBackupsRequested, this, &TaskPages::checkBackupsRequested);
    // Deleted backups change the log's entries for the task shown, so the log reloads; the tree is
    // told in every case.
    connect(m_backups, &BackupsPage::backupsDeleted, this, [this](int taskId) {
        if (taskId == m_id)
            m_log->reload(); // the runs lost their backup
        emit taskChanged(taskId);
    });
    // setCurrentPage also remembers the log tab, so the next rows open on it as well.
    connect(m_backups, &BackupsPage::showRun, this, [this](int logId) {
        setCurrentPage(LogTab);
        m_log->showRun(logId);
    });
    // Nothing happens when the backups tab is hidden, as for a group, since there is no backup
    // list to select in.
    connect(m_log, &LogPage::showBackup, this, [this](int backupId) {
        if (!m_tabs->isTabVisible(BackupsTab))
            return;
        setCurrentPage(BackupsTab);
        m_backups->selectBackup(backupId);
    });
    // Starts in the no-task state with every page cleared.
    showRow(-1);
}

// A negative id skips the query, and an id with no row ends in the same cleared state as -1.
void TaskPages::showRow(int id)
{
    QSqlQuery q;
    int type = 0;
    bool found = false;
    if (id >= 0) {
        RunSQL(m_dm.db(), QStringLiteral("SELECT TaskType, BackupType FROM Tasks WHERE id=?"), &q, {id});
        if (q.next()) {
            found = true;
            // TaskType 0 marks a group.
            m_isGroup = q.value(0).toInt() == 0;
            type = q.value(1).toInt();
        }
        q.finish();
    }
    if (!found) {
        m_id = -1;
        m_isGroup = false;
        m_sources->clear();
        m_schedule->clear();
        m_backups->clear();
        m_log->clear();
        m_stack->setCurrentWidget(m_lblNoTask);
        return;
    }
    m_id = id;
    // m_switching stays set until the index is chosen. Example: the user's remembered page is
    // Backups and a group is shown, so the page falls back to Log here, yet the next task still
    // opens on Backups.
    m_switching = true;
    m_tabs->setTabVisible(SourcesTab, !m_isGroup);
    // Backups is hidden for groups and for BackupType 4; Schedule and Log are never hidden, which
    // makes Log a safe fallback.
    m_tabs->setTabVisible(BackupsTab, !m_isGroup && type != 4);
    int page = m_rememberedPage;
    if (!m_tabs->isTabVisible(page))
        page = LogTab;
    m_tabs->setCurrentIndex(page);
    m_switching = false;
    m_stack->setCurrentWidget(m_tabs);

    // The page in view first, so that it shows while the others are read.
    loadPage(page);
    // Each remaining page is loaded after the visible one, so every page holds the new row.
    for (const int other : {SourcesTab, ScheduleTab, BackupsTab, LogTab})
        if (other != page)
            loadPage(other);
}

// Loads or clears one page for m_id. The hidden sources and backups pages are cleared so they keep
// nothing of the previous row.
void TaskPages::loadPage(int page)
{
    switch (page) {
    case SourcesTab:
        if (m_isGroup)
            m_sources->clear();
        else
            m_sources->load(m_id);
        break;
    case ScheduleTab:
        m_schedule->load(m_id);
        break;
    case BackupsTab:
        if (m_tabs->isTabVisible(BackupsTab))
            m_backups->load(m_id);
        else
            m_backups->clear();
        break;
    case LogTab:
        m_log->load(m_id, m_isGroup);
        break;
    default:
        break;
    }
}

void TaskPages::pollRunStatus()
{
    const QStringList status = readStatusLines();
    // The window looks at a run when its progress changes; its lines come between those looks
    // too, so while it goes on the pages look on their own as well.
    if (status.value(statusLine::State).startsWith(stateStarted)) {
        if (!m_follow->isActive())
            m_follow->start();
    } else {
        m_follow->stop();
    }
    // The timer is handled even with no row shown; only the log needs a row.
    if (m_id >= 0)
        m_log->pollRunStatus(status);
}

// Splits at the first colon into a name and '#'-separated key=value fields. Example:
// "X:task_id=7#=3#flag" gives name X and values {task_id: "7"}; "=3" has an empty key and "flag"
// has no '=', so both are dropped. Without a numeric task_id the instruction is refused.
bool TaskPages::handleInstruction(const QString& instruction)
{
    const qsizetype colon = instruction.indexOf(u':');
    if (colon < 0)
        return false;
    QVariantHash values;
    for (const QString& field : instruction.mid(colon + 1).split(u'#', Qt::SkipEmptyParts)) {
        const qsizetype equals = field.indexOf(u'=');
        if (equals > 0)
            values.insert(field.left(equals), field.mid(equals + 1));
    }
    bool ok = false;
    const int taskId = values.value(QStringLiteral("task_id")).toString().toInt(&ok);
    return ok && handleInstruction(instruction.left(colon), taskId, values);
}

bool TaskPages::handleInstruction(const QString& name, int taskId, const QVariantHash& values)
{
    // Instructions for another task, or arriving while no row is shown, are left unhandled so the
    // caller can pass them on.
    if (m_id < 0 || taskId != m_id)
        return false;
    if (name == u"RefreshStarted") {
        m_log->reload();
        m_schedule->load(m_id);
        return true;
    }
    if (name == u"RefreshBackups") {
        // Still counted as handled when the backups tab is hidden, but nothing is loaded.
        if (m_tabs->isTabVisible(BackupsTab))
            m_backups->load(m_id);
        return true;
    }
    if (name == u"ShowTabSynchResult") {
        // A missing or non-numeric log_id reaches the log page as 0.
        m_log->showSynchResult(values.value(QStringLiteral("log_id")).toString().toInt());
        return true;
    }
    return false;
}

void TaskPages::showLogPage()
{
    setCurrentPage(LogTab);
}

void TaskPages::reloadSchedule()
{
    if (m_id >= 0)
        m_schedule->load(m_id);
}

void TaskPages::reloadBackups(int taskId)
{
    if (m_id >= 0 && taskId == m_id && m_tabs->isTabVisible(BackupsTab))
        m_backups->load(m_id);
}

void TaskPages::reloadSources()
{
    if (m_id >= 0 && !m_isGroup)
        m_sources->load(m_id);
}

void TaskPages::setAfterTaskBox(bool checked, const QString& caption)
{
    m_schedule->setAfterTaskBox(checked, caption);
}

int TaskPages::currentPage() const
{
    return m_rememberedPage;
}

void TaskPages::setCurrentPage(int page)
{
    // Pages outside 0..3 are ignored. A hidden page is remembered without being selected, so it
    // shows on the next row that has it.
    if (page < SourcesTab || page > LogTab)
        return;
    m_rememberedPage = page;
    if (m_tabs->isTabVisible(page))
        m_tabs->setCurrentIndex(page);
}

// This order is the order of the blobs in saveState; adding or moving a list shifts which header
// receives which saved widths.
QList<QHeaderView*> TaskPages::headers() const
{
    return {m_sources->list()->header(), m_schedule->list()->header(), m_backups->list()->header(),
            m_log->list()->header(), m_log->changesView()->header()};
}

// Layout: version 1, the list count, then one QHeaderView state per list in headers() order.
QByteArray TaskPages::saveState() const
{
    QByteArray state;
    QDataStream out(&state, QIODevice::WriteOnly);
    out << quint32(1);
    const QList<QHeaderView*> all = headers();
    out << quint32(all.size());
    for (const QHeaderView* header : all)
        out << header->saveState();
    return state;
}

void TaskPages::restoreState(const QByteArray& state)
{
    QDataStream in(state);
    quint32 version = 0;
    quint32 count = 0;
    in >> version >> count;
    // An unreadable start or another version leaves every width unchanged.
    if (in.status() != QDataStream::Ok || version != 1)
        return;
    const QList<QHeaderView*> all = headers();
    // Saved entries beyond the current lists are ignored, and fewer entries leave the remaining
    // headers as they are. A read error stops here, keeping the headers already restored.
    for (quint32 i = 0; i < count && i < quint32(all.size()); ++i) {
        QByteArray one;
        in >> one;
        if (in.status() != QDataStream::Ok)
            return;
        all[int(i)]->restoreState(one);
    }
}

} // namespace tb::ui
