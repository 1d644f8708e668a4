/*
 * Shows the runs of one task or group from the Log table in a list, and the current run's log text
 * (with a synchronisation run's changes) beside it. load and reload fill the list from the
 * database. pollRunStatus feeds each status-block poll to followRun, which keeps an in-progress
 * run's row and text in m_liveTexts, and then to readRun, which replaces them with the stored row
 * once the run has ended. showRunText renders the current run, appending only new lines when the
 * same run is refreshed, and records what it shows in m_shownLogId, m_shownLines and m_shownCount.
 * Saving and deleting act on chosenRuns, and updateEnabling keeps the buttons in step with the
 * selection.
 */
#include "ui/pages/LogPage.h"

#include "ui/startup/Startup.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/Compress.h"
#include "codec/DayNumber.h"
#include "codec/FileLists.h"
#include "codec/StoragePaths.h"
#include "engine/RunLog.h"
#include "engine/StatusChannel.h"
#include "store/Database.h"
#include "store/Savepoint.h"
#include "ui/Dialogs.h"
#include "ui/LogText.h"
#include "ui/pages/ChangesView.h"
#include "ui/pages/PageTexts.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

// Indexes of the two tabs of m_tabs, in the order the constructor adds them.
enum TextTab { LogTextTab = 0, ChangesTab = 1 };

// A block shorter than `index` gives an empty line, so a truncated status block reads as missing
// values instead of going out of range.
QString statusLineAt(const QStringList& status, int index)
{
    return index < status.size() ? status[index] : QString();
}

// Empty or non-numeric text gives `fallback`; callers pass -1 or 0 so that such text matches no
// task, group or log id.
int numberOr(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

// Unreadable text gives an invalid QDateTime, which listDateTimeText shows as an empty cell.
QDateTime dayNumberMoment(const QString& text)
{
    TDateTime day = 0;
    return dayNumberFromText(QStringView(text), &day) ? fromDayNumber(day) : QDateTime();
}

// A run's row as the list shows it: its id, start, status, backup and type, in this order.
const QString kRunColumns = QStringLiteral("SELECT id, task_start, status, backup_id, ThisBackupType FROM Log");

// For example, a count of 3 gives "?,?,?"; a count of 0 gives an empty string.
QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(u',');
}

} // namespace

// The right side is a stack: index 0 is the placeholder label and index 1 is the tabs; showRunText
// switches between them.
LogPage::LogPage(DataModule& dm, QWidget* parent) : QWidget(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("tsLog"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* splitter = new QSplitter(this);
    splitter->setObjectName(QStringLiteral("splLog"));
    layout->addWidget(splitter);

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_vtRuns = new QTreeWidget(left);
    m_vtRuns->setObjectName(QStringLiteral("vtRuns"));
    m_vtRuns->setRootIsDecorated(false);
    m_vtRuns->setUniformRowHeights(true);
    m_vtRuns->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_vtRuns->setContextMenuPolicy(Qt::CustomContextMenu);
    setListCaptions(m_vtRuns, {QStringLiteral("[663] Время запуска"), QStringLiteral("[918]Тип")});
    // The start column gets a date-time value's width plus 20, or its caption's width if that is
    // wider.
    fitSections(m_vtRuns, {dateTimeColumnWidth(m_vtRuns) + 20});
    leftLayout->addWidget(m_vtRuns, 1);
    auto* buttons = new QHBoxLayout;
    m_btnToBackup = new QPushButton(QStringLiteral("[314]К рез.копии"), left);
    m_btnToBackup->setObjectName(QStringLiteral("btnToBackup"));
    m_btnSave = new QPushButton(QStringLiteral("[165]Сохранить"), left);
    m_btnSave->setObjectName(QStringLiteral("btnSaveLog"));
    m_btnDelete = new QPushButton(QStringLiteral("[797]Удалить"), left);
    m_btnDelete->setObjectName(QStringLiteral("btnDeleteLog"));
    for (QPushButton* b : {m_btnToBackup, m_btnSave, m_btnDelete})
        buttons->addWidget(b);
    buttons->addStretch();
    leftLayout->addLayout(buttons);

    m_stack = new QStackedWidget(splitter);
    m_lblEmpty = new QLabel(m_stack);
    m_lblEmpty->setObjectName(QStringLiteral("lblLogEmpty"));
    m_lblEmpty->setAlignment(Qt::AlignCenter);
    m_lblEmpty->setWordWrap(true);
    m_stack->addWidget(m_lblEmpty);
    m_tabs = new QTabWidget(m_stack);
    m_tabs->setObjectName(QStringLiteral("pgLogText"));
    m_tabs->setTabPosition(QTabWidget::South);
    m_edLog = new QTextBrowser(m_tabs);
    m_edLog->setObjectName(QStringLiteral("edLog"));
    setupLogView(m_edLog, 0);
    // Long lines (paths above all) are read whole without scrolling sideways.
    m_edLog->setLineWrapMode(QTextEdit::WidgetWidth);
    m_edLog->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_tabs->addTab(m_edLog, Translate(QStringLiteral("[227]Текст журнала ")));
    m_changes = new ChangesView(ChangesView::Mode::AfterRun, m_tabs);
    m_tabs->addTab(m_changes, Translate(QStringLiteral("[191] Просмотр изменений")));
    m_stack->addWidget(m_tabs);
    splitter->addWidget(left);
    splitter->addWidget(m_stack);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 600});
    translateWindow(this);

    // Only a change of the current row redraws the text; selection changes only update the
    // buttons.
    connect(m_vtRuns, &QTreeWidget::currentItemChanged, this, &LogPage::currentRunChanged);
    connect(m_vtRuns, &QTreeWidget::itemSelectionChanged, this, &LogPage::updateEnabling);
    // Checks the same condition as updateEnabling at click time, so showBackup is emitted only for
    // a single selected run that has a backup.
    connect(m_btnToBackup, &QPushButton::clicked, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_vtRuns->selectedItems();
        if (selected.size() == 1 && selected.front()->data(0, BackupIdRole).toInt() > 0)
            emit showBackup(selected.front()->data(0, BackupIdRole).toInt());
    });
    connect(m_btnSave, &QPushButton::clicked, this, &LogPage::askSave);
    connect(m_btnDelete, &QPushButton::clicked, this, &LogPage::deleteRuns);
    // The menu's actions take their enabled state from the buttons, so both paths refuse the same
    // cases.
    connect(m_vtRuns, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(Translate(QStringLiteral("[165]Сохранить")), this, &LogPage::askSave)
            ->setEnabled(m_btnSave->isEnabled());
        menu.addAction(Translate(QStringLiteral("[797]Удалить")), this, &LogPage::deleteRuns)
            ->setEnabled(m_btnDelete->isEnabled());
        menu.exec(m_vtRuns->viewport()->mapToGlobal(at));
    });
    // Starts in the no-task state (m_id -1), in which polls, reload and deletion do nothing until
    // load is called.
    clear();
}

void LogPage::clear()
{
    m_id = -1;
    m_isGroup = false;
    m_liveTexts.clear();
    // Without the blocker, clearing would emit currentItemChanged and redraw through
    // currentRunChanged midway; showRunText(nullptr) then shows the "no entries" caption, since
    // the list is empty.
    const QSignalBlocker blocker(m_vtRuns);
    m_vtRuns->clear();
    showRunText(nullptr, false);
    updateEnabling();
}

// Values go into roles of column 0, which findRun, addRun and the buttons read. A backupId of 0 or
// less is stored as 0, so the checks for BackupIdRole > 0 mean a real backup.
void LogPage::setRow(QTreeWidgetItem* item, const QDateTime& start, int type, int status, int backupId)
{
    item->setData(0, StartRole, start);
    item->setData(0, TypeRole, type);
    item->setData(0, StatusRole, status);
    item->setData(0, BackupIdRole, backupId > 0 ? backupId : 0);
    item->setText(StartColumn, listDateTimeText(start));
    item->setText(TypeColumn, backupTypeText(type));
    // Status values 1, 2, 3 and cancelled each get their own icon; any other value, such as the 0
    // a status block without a result gives, gets the play icon.
    switch (status) {
    case 1:
        item->setIcon(StartColumn, styleIcon(QStyle::SP_DialogApplyButton));
        break;
    case 2:
        item->setIcon(StartColumn, styleIcon(QStyle::SP_MessageBoxCritical));
        break;
    case 3:
        item->setIcon(StartColumn, styleIcon(QStyle::SP_MessageBoxWarning));
        break;
    case logStatus::cancelled:
        item->setIcon(StartColumn, styleIcon(QStyle::SP_DialogCancelButton));
        break;
    default:
        item->setIcon(StartColumn, styleIcon(QStyle::SP_MediaPlay));
        break;
    }
}

// Reads kRunColumns by position: 1 is the start, 2 the status, 3 the backup id (NULL becomes 0)
// and 4 the type.
void LogPage::setRow(QTreeWidgetItem* item, const QSqlQuery& run)
{
    setRow(item, columnDateTime(run.value(1)), run.value(4).toInt(), run.value(2).toInt(),
           run.value(3).isNull() ? 0 : run.value(3).toInt());
}

// Sets only the id and start; the caller must call setRow for the texts and icons.
QTreeWidgetItem* LogPage::addRun(int logId, const QDateTime& start)
{
    auto* item = new QTreeWidgetItem;
    item->setData(0, IdRole, logId);
    item->setData(0, StartRole, start);
    // The list stays ordered by start time.
    int at = m_vtRuns->topLevelItemCount();
    // Walks back from the end past rows that start later, so a new row goes after those with an
    // equal or earlier start. For example, with starts 10, 20 and 30, a start of 25 gives at = 2.
    while (at > 0 && m_vtRuns->topLevelItem(at - 1)->data(0, StartRole).toDateTime() > start)
        --at;
    m_vtRuns->insertTopLevelItem(at, item);
    m_vtRuns->scrollToItem(item);
    return item;
}

bool LogPage::readRun(int logId)
{
    QSqlQuery q;
    // The same task_id filter that load uses, so a run of another task or group is never added
    // here.
    RunSQL(m_dm.db(), kRunColumns + QStringLiteral(" WHERE id=? AND task_id=?"), &q, {logId, m_id});
    if (!q.next())
        return false;
    QTreeWidgetItem* item = findRun(logId);
    const bool added = !item;
    if (added)
        item = addRun(logId, columnDateTime(q.value(1)));
    setRow(item, q);
    q.finish();
    // With no run chosen, a run that ended between two polls is shown as one in progress would be.
    m_liveTexts.remove(logId);
    // The setCurrentItem call emits currentItemChanged, which already draws the row once; the
    // refresh below then appends only what differs.
    if (added && !m_vtRuns->currentItem())
        m_vtRuns->setCurrentItem(item);
    // refresh = true keeps the text already shown when its lines are unchanged and leaves the
    // changes tab alone for the same run.
    if (item == m_vtRuns->currentItem())
        showRunText(item, true);
    updateEnabling();
    return true;
}

void LogPage::load(int id, bool isGroup)
{
    // The current run's id is remembered only when the same task or group is loaded again, and
    // live texts are kept then, so a followed run keeps its text.
    const bool same = id == m_id && isGroup == m_isGroup;
    const int selected = same && m_vtRuns->currentItem() ? m_vtRuns->currentItem()->data(0, IdRole).toInt() : 0;
    if (!same)
        m_liveTexts.clear();
    m_id = id;
    m_isGroup = isGroup;
    {
        const QSignalBlocker blocker(m_vtRuns);
        m_vtRuns->clear();
        QSqlQuery q;
        RunSQL(m_dm.db(), kRunColumns + QStringLiteral(" WHERE task_id=? ORDER BY task_start, id"), &q, {id});
        while (q.next()) {
            auto* item = new QTreeWidgetItem(m_vtRuns);
            item->setData(0, IdRole, q.value(0).toInt());
            setRow(item, q);
        }
    }
    // Resetting the shown state makes the next showRunText draw the text in full and rebuild the
    // changes tab instead of appending.
    m_shownLogId = 0;
    m_shownLines.clear();
    m_shownCount = 0;
    // Signals are unblocked again here, so a successful selectRun emits currentItemChanged and
    // shows the text; otherwise the placeholder is shown.
    if (selected == 0 || !selectRun(selected))
        showRunText(nullptr, false);
    updateEnabling();
}

void LogPage::reload()
{
    // Does nothing before the first load or after clear.
    if (m_id >= 0)
        load(m_id, m_isGroup);
}

QTreeWidgetItem* LogPage::findRun(int logId) const
{
    // A linear search over the top-level rows; nullptr when the id is not listed.
    for (int i = 0; i < m_vtRuns->topLevelItemCount(); ++i)
        if (m_vtRuns->topLevelItem(i)->data(0, IdRole).toInt() == logId)
            return m_vtRuns->topLevelItem(i);
    return nullptr;
}

bool LogPage::selectRun(int logId)
{
    QTreeWidgetItem* item = findRun(logId);
    if (!item)
        return false;
    // Other selected rows are dropped, so save and delete then act on this run alone.
    m_vtRuns->clearSelection();
    m_vtRuns->setCurrentItem(item);
    item->setSelected(true);
    m_vtRuns->scrollToItem(item);
    return true;
}

bool LogPage::showRun(int logId)
{
    // A run missing from the list may exist in Log already, so the list is read again before
    // giving up.
    if (findRun(logId) == nullptr)
        reload();
    return selectRun(logId);
}

void LogPage::showSynchResult(int logId)
{
    if (!showRun(logId))
        return;
    // The changes tab is visible only when showRunText found records; otherwise the current tab
    // stays as it was.
    if (m_tabs->isTabVisible(ChangesTab))
        m_tabs->setCurrentIndex(ChangesTab);
}

QString LogPage::placeholderText() const
{
    return m_stack->currentIndex() == 0 ? m_lblEmpty->text() : QString();
}

void LogPage::currentRunChanged()
{
    showRunText(m_vtRuns->currentItem(), false);
    updateEnabling();
}

// The live text of a followed run takes precedence over the database. A missing Log row gives
// empty text, and a Decompress exception gives "Error: " plus its message.
QString LogPage::runText(QTreeWidgetItem* item) const
{
    const int logId = item->data(0, IdRole).toInt();
    if (const auto live = m_liveTexts.constFind(logId); live != m_liveTexts.cend())
        return *live;
    QSqlQuery q;
    RunSQL(m_dm.db(), QStringLiteral("SELECT log FROM Log WHERE id=?"), &q, {logId});
    if (!q.next())
        return {};
    try {
        return Decompress(q.value(0).toByteArray());
    } catch (const std::exception& e) {
        // A damaged column is reported in place of the text; the row itself stays as it is.
        return QStringLiteral("Error: ") + exceptionText(e);
    }
}

void LogPage::showRunText(QTreeWidgetItem* item, bool refresh)
{
    if (!item) {
        m_shownLogId = 0;
        m_shownLines.clear();
        m_shownCount = 0;
        m_edLog->clear();
        m_changes->clearRecords();
        // The caption depends on whether the list has any rows at all.
        m_lblEmpty->setText(m_vtRuns->topLevelItemCount() == 0
                                ? Translate(QStringLiteral("[772]Записей в журнале еще нет"))
                                : Translate(QStringLiteral("[125]Для отображения журнала выберите время слева")));
        m_stack->setCurrentIndex(0);
        return;
    }
    m_stack->setCurrentIndex(1);
    const int logId = item->data(0, IdRole).toInt();
    const QStringList lines = logTextLines(runText(item));
    const QList<ShownLogLine> shown = shownLogLines(lines);
    // Appends only for a refresh of the same run whose stored lines are a prefix of the new ones.
    // For example, with 5 lines shown and 8 read, the first 5 being equal, only the shown entries
    // from m_shownCount on are added.
    if (refresh && logId == m_shownLogId && lines.size() >= m_shownLines.size() &&
        std::equal(m_shownLines.cbegin(), m_shownLines.cend(), lines.cbegin())) {
        // The run goes on: only its new lines are added.
        appendLogLines(m_edLog, shown.mid(m_shownCount));
        m_shownLines = lines;
        m_shownCount = shown.size();
        return;
    }
    // Any other case clears the view and draws all entries.
    m_edLog->clear();
    appendLogLines(m_edLog, shown);
    m_shownLines = lines;
    m_shownCount = shown.size();
    // A refresh of the same run whose earlier lines changed redraws the text but keeps the changes
    // tab; only a newly shown run reaches the query below.
    if (refresh && logId == m_shownLogId)
        return;
    m_shownLogId = logId;

    // The changes of a synchronisation run.
    QByteArray result;
    QString storages;
    bool keepsDeleted = false;
    {
        QSqlQuery q;
        RunSQL(m_dm.db(), QStringLiteral("SELECT SynchResult FROM Log WHERE id=?"), &q, {logId});
        if (q.next())
            result = q.value(0).toByteArray();
    }
    // An empty or unreadable SynchResult leaves `records` empty, which hides the tab below.
    TMassSourceFile records;
    if (!result.isEmpty()) {
        try {
            records = ParseSynchResult(Decompress(result));
        } catch (const std::exception&) {
            records.clear(); // an unreadable result shows no changes tab; the log says what was done
        }
    }
    // Group pages never show changes, since the target folder and the deletion setting are read
    // from the Tasks row of m_id.
    if (!records.isEmpty() && !m_isGroup) {
        QSqlQuery q;
        RunSQL(m_dm.db(), QStringLiteral("SELECT StoragePaths, DoNotDeleteSyncFiles FROM Tasks WHERE id=?"), &q, {m_id});
        if (q.next()) {
            storages = q.value(0).toString();
            keepsDeleted = q.value(1).toBool();
        }
        QString target;
        try {
            // The first storage path is the target; a missing Tasks row or unreadable paths leave
            // the target empty.
            const TMassStoragePaths paths = ParseStoragePaths(storages, false);
            if (!paths.isEmpty())
                target = paths.front().fullpath;
        } catch (const std::exception&) {
            target.clear();
        }
        // DoNotDeleteSyncFiles set hides the deleted entries.
        m_changes->setRecords(records, target, !keepsDeleted);
        m_tabs->setTabVisible(ChangesTab, true);
    } else {
        m_changes->clearRecords();
        m_tabs->setTabVisible(ChangesTab, false);
        // Hiding the tab while it is current would leave the current index unclear, so the log
        // text tab is chosen explicitly.
        m_tabs->setCurrentIndex(LogTextTab);
    }
}

QList<QTreeWidgetItem*> LogPage::chosenRuns() const
{
    // The result follows list order, not the order of selection, and falls back to the current row
    // alone when nothing is selected.
    QList<QTreeWidgetItem*> runs;
    for (int i = 0; i < m_vtRuns->topLevelItemCount(); ++i)
        if (m_vtRuns->topLevelItem(i)->isSelected())
            runs << m_vtRuns->topLevelItem(i);
    if (runs.isEmpty() && m_vtRuns->currentItem())
        runs << m_vtRuns->currentItem();
    return runs;
}

void LogPage::updateEnabling()
{
    const QList<QTreeWidgetItem*> selected = m_vtRuns->selectedItems();
    // Going to a backup needs exactly one selected row with a backup, while save and delete also
    // accept the current row alone.
    m_btnToBackup->setEnabled(selected.size() == 1 && selected.front()->data(0, BackupIdRole).toInt() > 0);
    const bool any = !chosenRuns().isEmpty();
    m_btnSave->setEnabled(any);
    m_btnDelete->setEnabled(any);
}

void LogPage::askSave()
{
    if (chosenRuns().isEmpty())
        return;
    const QString fileName = QFileDialog::getSaveFileName(this, Translate(QStringLiteral("[165]Сохранить")), QString(),
                                                          QStringLiteral("Text Document (*.txt)"));
    // A cancelled dialog gives an empty name, and nothing is written.
    if (!fileName.isEmpty())
        saveRuns(fileName);
}

bool LogPage::saveRuns(QString fileName)
{
    const QList<QTreeWidgetItem*> runs = chosenRuns();
    if (runs.isEmpty() || fileName.isEmpty())
        return false;
    // The suffix test ignores case, so "log.TXT" is kept as given.
    if (!fileName.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
        fileName += QStringLiteral(".txt");
    QStringList lines;
    for (QTreeWidgetItem* run : runs) {
        // The separator goes only between runs, never before the first one.
        if (!lines.isEmpty())
            lines << QString() << QString(92, u'=') << QString();
        lines << logTextLines(runText(run));
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(fileName);
    // UTF-8 with "\n" line endings, plus a final newline.
    const QByteArray data = (lines.join(u'\n') + u'\n').toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        showMessage(this, u' ' + Translate(QStringLiteral("[34]Внимание!")),
                    formatText(Translate(QStringLiteral("[1782]Не удалось записать файл \"%s\":%s%s")),
                               {fileName, QStringLiteral("\n"), file.errorString()}),
                    MessageIcon::Warning);
        return false;
    }
    showMessage(this, u' ' + Translate(QStringLiteral("[170]Готово!")),
                formatText(Translate(QStringLiteral("[188]Журнал сохранен в Файл \"%s\"")), {fileName}),
                MessageIcon::Information);
    return true;
}

bool LogPage::isRunning() const
{
    // The status block is read here rather than passed in; the page counts as running only when
    // the state line starts with stateStarted and its task or group id line equals m_id.
    const QStringList status = readStatusLines();
    if (!statusLineAt(status, statusLine::State).startsWith(stateStarted))
        return false;
    const int line = m_isGroup ? statusLine::GroupId : statusLine::TaskId;
    return numberOr(statusLineAt(status, line), -1) == m_id;
}

void LogPage::deleteRuns()
{
    const QList<QTreeWidgetItem*> runs = chosenRuns();
    if (runs.isEmpty() || m_id < 0)
        return;
    // Refuses while the page's task or group is running, even when only older runs are chosen.
    if (isRunning()) {
        showMessage(this, u' ' + Translate(QStringLiteral("[34]Внимание!")),
                    formatText(Translate(QStringLiteral("[185]В данный момент выполняется задание, журнал которого "
                                                        "вы пытаетесь удалить.%sНеобходимо дождаться завершения "
                                                        "задания, затем повторить удаление.")),
                               {QStringLiteral("\n")}),
                    MessageIcon::Warning);
        return;
    }
    if (!askYesNo(this, Translate(QStringLiteral("[47]Удаление")).trimmed(),
                  formatText(Translate(QStringLiteral("[186]Выделено записей журнала: %d. Удалить выделенные записи?")),
                             {QString::number(runs.size())}),
                  false))
        return;
    QVariantList ids;
    for (QTreeWidgetItem* run : runs)
        ids << run->data(0, IdRole).toInt();
    const QString marks = placeholders(ids.size());
    {
        // Backups that point to the deleted runs have their log_id cleared first, in the same
        // savepoint as the deletion.
        Savepoint transaction(m_dm.db());
        RunSQL(m_dm.db(), QStringLiteral("UPDATE Backups SET log_id=NULL WHERE log_id IN (") + marks + u')', nullptr, ids,
               true);
        RunSQL(m_dm.db(), QStringLiteral("DELETE FROM Log WHERE id IN (") + marks + u')', nullptr, ids, true);
        transaction.commit();
    }
    // Live texts of the deleted ids would otherwise be shown again if the same ids were listed
    // later.
    for (const QVariant& id : ids)
        m_liveTexts.remove(id.toInt());
    // With no current row, load remembers no run to select and shows the placeholder.
    const QSignalBlocker blocker(m_vtRuns);
    m_vtRuns->clearSelection();
    m_vtRuns->setCurrentItem(nullptr);
    load(m_id, m_isGroup);
}

void LogPage::pollRunStatus(const QStringList& status)
{
    // Polls are ignored before load and for any other task or group; a missing or non-positive log
    // id is ignored as well.
    if (m_id < 0)
        return;
    const bool started = statusLineAt(status, statusLine::State).startsWith(stateStarted);
    const int owner = numberOr(statusLineAt(status, m_isGroup ? statusLine::GroupId : statusLine::TaskId), -1);
    if (owner != m_id)
        return;
    const int logId = numberOr(statusLineAt(status, m_isGroup ? statusLine::GroupLogId : statusLine::LogId), 0);
    if (logId <= 0)
        return;
    QTreeWidgetItem* item = findRun(logId);
    // A run that has ended is followed one last time (its last lines), then read from the database,
    // which holds its final state: also a run that ended between two polls gets its row at once.
    if (started || (item && m_liveTexts.contains(logId)))
        followRun(status, logId, started);
    // Once the run is over, its Log row is read for the final row; this also adds a run that
    // started and ended between two polls and was never followed.
    if (!started)
        readRun(logId);
}

void LogPage::followRun(const QStringList& status, int logId, bool started)
{
    QString text;
    QDateTime start;
    int backupId = 0;
    int runStatus = 0;
    int type = 0;
    // A group's block carries its whole log as Base64 text, with no backup id or type, so these
    // stay 0 and the type cell stays empty.
    if (m_isGroup) {
        text = QString::fromUtf8(QByteArray::fromBase64(statusLineAt(status, statusLine::GroupLogBase64).toLatin1()));
        start = dayNumberMoment(statusLineAt(status, statusLine::GroupStartTime));
        runStatus = numberOr(statusLineAt(status, statusLine::GroupStatus), 0);
    } else {
        // A task's log is every line from FirstLogLine on, joined with CRLF. A missing backup id
        // gives -1, which setRow stores as 0.
        text = status.mid(statusLine::FirstLogLine).join(QStringLiteral("\r\n"));
        start = dayNumberMoment(statusLineAt(status, statusLine::StartTime));
        backupId = numberOr(statusLineAt(status, statusLine::BackupId), -1);
        runStatus = numberOr(statusLineAt(status, statusLine::TaskStatus), 0);
        type = numberOr(statusLineAt(status, statusLine::ThisBackupType), 0);
        // A cancelled run writes no result status; its row says it is over, as the database does.
        if (!started && statusLineAt(status, statusLine::Cancelled) == u"1")
            runStatus = logStatus::cancelled;
    }

    QTreeWidgetItem* item = findRun(logId);
    if (!item) {
        item = addRun(logId, start);
        // A new row starts with an empty live text, so the text read below counts as changed and
        // is shown if the row is current.
        m_liveTexts.insert(logId, QString());
        // With no run chosen, the one in progress is followed.
        if (!m_vtRuns->currentItem())
            m_vtRuns->setCurrentItem(item);
    }
    setRow(item, start, type, runStatus, backupId);
    // A row without a held live text counts as changed, even when the new text is empty.
    const bool changed = m_liveTexts.value(logId) != text || !m_liveTexts.contains(logId);
    m_liveTexts.insert(logId, text);
    if (changed && item == m_vtRuns->currentItem())
        showRunText(item, true);
    // After the last follow, the live text is dropped so readRun and later selections read the
    // stored log.
    if (!started)
        m_liveTexts.remove(logId);
    updateEnabling();
}

} // namespace tb::ui
