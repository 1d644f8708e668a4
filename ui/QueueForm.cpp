/*
 * Shows the queue of task requests kept as text in the shared queue block, with the task in
 * progress as an extra first row. While the dialog is shown, a 30 ms timer calls
 * `RefreshQueueTimerTimer`, which rebuilds the list through `refresh` only when the block text or
 * the running id has changed. Deleting and moving go through `editQueue`. It rewrites the block
 * inside the block's own update callback and then forces a rebuild. Row indexes in the list are
 * turned into request indexes by leaving out the running row.
 */
#include "ui/QueueForm.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "schedule/ScheduleText.h"
#include "store/Database.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QSqlQuery>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

// The task id sits on column 0 of every row; the running flag marks the row that is not a queue
// request.
constexpr int kTaskIdRole = Qt::UserRole;
constexpr int kRunningRole = Qt::UserRole + 1;

// A linear scan that returns the first request of the task, or -1 when there is none.
qsizetype findRequest(const TMassQueue& queue, int taskId)
{
    for (qsizetype i = 0; i < queue.size(); ++i)
        if (queue[i].taskId == taskId)
            return i;
    return -1;
}

// Swaps a request with its neighbour; the positions stay where they were, so they stay in order.
bool swapRequests(TMassQueue& queue, qsizetype a, qsizetype b)
{
    // Out-of-range indexes return false so that editQueue writes the text back unchanged, for
    // example when moving down from the last request.
    if (a < 0 || b < 0 || a >= queue.size() || b >= queue.size())
        return false;
    std::swap(queue[a], queue[b]);
    // After the whole entries are swapped, the positions are swapped back, so A(1),B(2) becomes
    // B(1),A(2).
    std::swap(queue[a].position, queue[b].position);
    return true;
}

QToolButton* toolButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(styleIcon(icon));
    button->setToolTip(hint);
    // Every tool button starts disabled until updateButtons enables it for a selection.
    button->setEnabled(false);
    return button;
}

} // namespace

QueueForm::QueueForm(Database& db, std::function<int()> runningTaskId, QWidget* parent)
    : QDialog(parent), m_db(db), m_runningTaskId(std::move(runningTaskId))
{
    setObjectName(QStringLiteral("TQueueForm"));
    setWindowTitle(AppInfo::current().title + QStringLiteral(".   ") + Translate(QStringLiteral("[956]Очередь заданий")));
    auto* layout = new QVBoxLayout(this);
    m_lblTitle = new QLabel(this);
    m_lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = m_lblTitle->font();
    bold.setBold(true);
    m_lblTitle->setFont(bold);
    layout->addWidget(m_lblTitle);
    m_lblCount = new QLabel(this);
    m_lblCount->setObjectName(QStringLiteral("lblCount"));
    layout->addWidget(m_lblCount);

    auto* middle = new QHBoxLayout;
    m_lvQueue = new QTreeWidget(this);
    m_lvQueue->setObjectName(QStringLiteral("lvQueue"));
    m_lvQueue->setRootIsDecorated(false);
    // Several rows may be selected, but the edit buttons work only when exactly one is.
    m_lvQueue->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lvQueue->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_lvQueue->setHeaderLabels({Translate(QStringLiteral("[466]Состояние")), Translate(QStringLiteral("[200]Порядок")),
                                Translate(QStringLiteral("[12]Задание")), Translate(QStringLiteral("[628]Способ запуска")),
                                Translate(QStringLiteral("[201]Время добавления"))});
    middle->addWidget(m_lvQueue);
    auto* tools = new QVBoxLayout;
    m_bToolUp = toolButton(this, "bToolUp", QStyle::SP_ArrowUp, QStringLiteral("[837]Переместить выше"));
    m_bToolDown = toolButton(this, "bToolDown", QStyle::SP_ArrowDown, QStringLiteral("[838]Переместить ниже"));
    m_btnDel = toolButton(this, "btnDel", QStyle::SP_TrashIcon, QStringLiteral("[203]Удалить задание из очереди"));
    tools->addWidget(m_bToolUp);
    tools->addWidget(m_bToolDown);
    tools->addSpacing(12);
    tools->addWidget(m_btnDel);
    tools->addStretch();
    middle->addLayout(tools);
    layout->addLayout(middle);

    m_lblBottom = new QLabel(this);
    m_lblBottom->setObjectName(QStringLiteral("lblBottom"));
    m_lblBottom->setWordWrap(true);
    layout->addWidget(m_lblBottom);

    connect(m_btnDel, &QToolButton::clicked, this, &QueueForm::btnDelClick);
    connect(m_bToolUp, &QToolButton::clicked, this, &QueueForm::bToolUpClick);
    connect(m_bToolDown, &QToolButton::clicked, this, &QueueForm::bToolDownClick);
    connect(m_lvQueue, &QTreeWidget::itemSelectionChanged, this, &QueueForm::updateButtons);
    translateWindow(this);
    setBeforeShutdown(false);

    // The timer runs only between showEvent and hideEvent.
    m_refreshTimer.setInterval(30);
    connect(&m_refreshTimer, &QTimer::timeout, this, &QueueForm::RefreshQueueTimerTimer);
    resize(720, 360);
}

// The before-shutdown text is bold, blue and top-aligned. Otherwise the default palette and an
// 8-point size come back, and bold is switched off again.
void QueueForm::setBeforeShutdown(bool beforeShutdown)
{
    QFont font = m_lblBottom->font();
    QPalette palette = m_lblBottom->palette();
    if (beforeShutdown) {
        m_lblBottom->setText(Translate(QStringLiteral("[908]Выполнение заданий перед выключением ПК.")));
        font.setBold(true);
        palette.setColor(QPalette::WindowText, Qt::blue);
        m_lblBottom->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    } else {
        m_lblBottom->setText(Translate(
            QStringLiteral("[804]Для отображения процесса выполняемого задания щелкните правой кнопкой мыши по значку в "
                           "области уведомлений (System Tray), затем выберите \"Показать процесс\".")));
        font.setBold(false);
        font.setPointSize(8);
        palette = QPalette();
        m_lblBottom->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    m_lblBottom->setFont(font);
    m_lblBottom->setPalette(palette);
}

void QueueForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The list is filled at once instead of after the first tick.
    RefreshQueueTimerTimer();
    m_refreshTimer.start();
}

void QueueForm::hideEvent(QHideEvent* event)
{
    m_refreshTimer.stop();
    QDialog::hideEvent(event);
}

void QueueForm::RefreshQueueTimerTimer()
{
    // editQueue calls this while hidden as well, and then nothing is read.
    if (!isVisible())
        return;
    const auto block = namedBlocks::open(blockName::queue);
    // A block that cannot be opened is treated as an empty queue.
    const QString text = block ? block->read() : QString();
    const int running = m_runningTaskId ? m_runningTaskId() : 0;
    // The poll is a string comparison, which keeps the 30 ms ticks cheap; a cleared m_refreshed
    // forces a rebuild even when nothing changed.
    if (m_refreshed && text == m_shownQueue && running == m_shownRunning)
        return;
    m_refreshed = true;
    m_shownQueue = text;
    m_shownRunning = running;
    refresh();
}

void QueueForm::refresh()
{
    TMassQueue queue;
    try {
        // The failing text is already kept as m_shownQueue, so the old rows stay and later polls
        // skip it until the text changes.
        queue = parseQueueText(m_shownQueue);
    } catch (const ZKError& e) {
        // A malformed text is shown again once it has changed.
        Trace(QStringLiteral("TQueueForm.Refresh: ") + e.text() + QStringLiteral(", ") + criticalError());
        return;
    }
    const int running = m_shownRunning;
    // The selection is read before the list is cleared so that it can be restored by task id.
    const int selected = selectedTaskId();

    QString runningName;
    if (running > 0) {
        try {
            QSqlQuery q;
            // A failing query leaves the name empty, and the running row is still shown.
            RunSQL(m_db, QStringLiteral("SELECT name FROM Tasks WHERE id=?"), &q, {running});
            if (q.next())
                runningName = q.value(0).toString();
        } catch (const ZKError& e) {
            Trace(QStringLiteral("TQueueForm.Refresh: ") + e.text());
        }
    }

    m_lvQueue->clear();
    m_running = running > 0;
    m_queueCount = int(queue.size());
    if (m_running) {
        auto* item = new QTreeWidgetItem(m_lvQueue);
        item->setText(0, Translate(QStringLiteral("[655]Выполняется ...")));
        // The running row takes number 1 only when requests follow. Each request is then raised by
        // one, so a request at position 1 shows 2.
        item->setText(1, queue.isEmpty() ? QString() : QStringLiteral("1"));
        item->setText(2, runningName);
        // The start way comes from the status lines only when there are enough of them.
        const QStringList lines = readStatusLines();
        if (lines.size() > statusLine::StartWay)
            item->setText(3, lines[statusLine::StartWay]);
        item->setData(0, kTaskIdRole, running);
        item->setData(0, kRunningRole, true);
    }
    const QLocale locale = QLocale::system();
    for (const TQueueBuffer& request : queue) {
        auto* item = new QTreeWidgetItem(m_lvQueue);
        item->setText(0, Translate(QStringLiteral("[656]Ожидает")));
        item->setText(1, QString::number(m_running ? request.position + 1 : request.position));
        item->setText(2, request.name);
        // The text after the first ']' is shown; without one, indexOf gives -1 and the whole text
        // is kept.
        item->setText(3, request.startInfo.mid(request.startInfo.indexOf(u']') + 1));
        item->setText(4, locale.toString(request.added.date(), QLocale::ShortFormat) + u' ' +
                             locale.toString(request.added.time(), QLocale::LongFormat));
        item->setData(0, kTaskIdRole, request.taskId);
    }
    // The first row with the remembered id is selected again. Since the running row comes first,
    // it wins when its task is also queued.
    for (int i = 0; i < m_lvQueue->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_lvQueue->topLevelItem(i);
        if (selected != 0 && item->data(0, kTaskIdRole).toInt() == selected) {
            m_lvQueue->setCurrentItem(item);
            break;
        }
    }

    m_lblTitle->setText(
        m_running ? formatText(Translate(QStringLiteral("[293]Сейчас выполняется задание \"%s\"")), {runningName})
                  : Translate(QStringLiteral("[476]В данный момент нет выполняемых заданий")));
    m_lblCount->setText(
        formatText(Translate(QStringLiteral("[199]Еще заданий в очереди: %d")), {QString::number(queue.size())}));
    updateButtons();
}

int QueueForm::selectedRequest() const
{
    const QList<QTreeWidgetItem*> items = m_lvQueue->selectedItems();
    // Returns -1 for no selection, several rows, or the running row.
    if (items.size() != 1 || items[0]->data(0, kRunningRole).toBool())
        return -1;
    // The running row is subtracted so the index matches the parsed queue, provided the rows still
    // mirror it.
    return m_lvQueue->indexOfTopLevelItem(items[0]) - (m_running ? 1 : 0);
}

int QueueForm::selectedTaskId() const
{
    const QList<QTreeWidgetItem*> items = m_lvQueue->selectedItems();
    return items.size() == 1 ? items[0]->data(0, kTaskIdRole).toInt() : 0;
}

void QueueForm::updateButtons()
{
    // The rules count among the requests: the row of the run in progress is never edited.
    const int request = selectedRequest();
    // With three requests, request 0 can move down but not up, and request 2 can move up but not
    // down.
    m_btnDel->setEnabled(m_queueCount > 0 && request >= 0);
    m_bToolUp->setEnabled(m_queueCount > 1 && request >= 1);
    m_bToolDown->setEnabled(m_queueCount > 1 && request >= 0 && request < m_queueCount - 1);
}

void QueueForm::editQueue(const std::function<bool(TMassQueue&)>& change)
{
    // The timer pauses during the edit and restarts only if the dialog is still shown.
    m_refreshTimer.stop();
    if (const auto block = namedBlocks::open(blockName::queue)) {
        try {
            // The change applies to the text current at update time, not to the shown list, so
            // changes made since the last poll are kept. Returning the current text unchanged
            // leaves the block as it was.
            block->update([&](const QString& current) {
                TMassQueue queue = parseQueueText(current);
                return change(queue) ? queueText(queue) : current;
            });
        } catch (const ZKError& e) {
            Trace(QStringLiteral("TQueueForm.Edit: ") + e.text() + QStringLiteral(", ") + criticalError());
        }
    }
    // Forces the rebuild even when the edit left the text as it was.
    m_refreshed = false;
    RefreshQueueTimerTimer();
    if (isVisible())
        m_refreshTimer.start();
}

void QueueForm::btnDelClick()
{
    // The enabled state is checked again, so a call while the button is disabled does nothing.
    if (!m_btnDel->isEnabled())
        return;
    // Requests are found by task id, not by row, as the block may have changed since the list was
    // built.
    const int taskId = selectedTaskId();
    editQueue([taskId](TMassQueue& queue) {
        const qsizetype index = findRequest(queue, taskId);
        if (index < 0)
            return false;
        queue.removeAt(index);
        // Later positions close the gap: removing position 2 of 1,2,3 leaves 1,2.
        for (qsizetype i = index; i < queue.size(); ++i)
            queue[i].position -= 1;
        return true;
    });
}

void QueueForm::bToolUpClick()
{
    if (!m_bToolUp->isEnabled())
        return;
    const int taskId = selectedTaskId();
    editQueue([taskId](TMassQueue& queue) {
        const qsizetype index = findRequest(queue, taskId);
        // The top request cannot move up; a missing task gives -1 and nothing is written.
        return index > 0 && swapRequests(queue, index, index - 1);
    });
}

void QueueForm::bToolDownClick()
{
    if (!m_bToolDown->isEnabled())
        return;
    const int taskId = selectedTaskId();
    editQueue([taskId](TMassQueue& queue) {
        const qsizetype index = findRequest(queue, taskId);
        // swapRequests rejects index+1 past the end, so the last request stays put.
        return index >= 0 && swapRequests(queue, index, index + 1);
    });
}

} // namespace tb::ui
