/*
 * Runs the deletion dialog for one task's backups. The constructor builds the question, the option
 * to keep the files on disk, and one row per location. start() copies the items, the option and
 * the shared cancel flag into a worker thread that opens its own database connection. The worker
 * calls TDeleteBackupClass for each location in order and posts itemStarted, itemProgress and
 * itemDone back as queued calls, then finished with the index of the first row it did not report.
 * m_running blocks closing and rejecting while the thread runs, and only finished and the
 * destructor wait for and free the thread.
 */
#include "ui/DeleteBackupForm.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "base/Trace.h"
#include "codec/StoragePaths.h"
#include "store/Database.h"
#include "ui/Dialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

// Column indexes of m_vtItems; the constructor sets the header labels in this same order.
enum Column { PathColumn = 0, StateColumn = 1, ResultColumn = 2 };

QString successText()
{
    // The translated success sentence with every full stop removed, shown in the Result column of
    // a row that ended with Done.
    return Translate(QStringLiteral("[746]Операция выполнена успешно.")).remove(u'.');
}

// "Error:" texts are drawn in red, "Warning:" texts in blue.
QColor resultColour(const QString& text)
{
    if (text.startsWith(QStringLiteral("Error:")))
        return Qt::red;
    if (text.startsWith(QStringLiteral("Warning:")))
        return Qt::blue;
    // An invalid colour: setResult then falls back to the default brush, so the row keeps the
    // view's normal text colour.
    return {};
}

} // namespace

// Each backup adds one item per entry its StoragePaths field parses to, all with that backup's id;
// ordering by dtCreate and then id keeps backups created at the same time in a stable order. A
// backup whose field fails to parse is traced and adds nothing while the others still do, so an
// empty result can mean no backups or none readable.
QVector<DeleteBackupItem> deleteItemsOfTask(Database& db, int taskId)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT id, StoragePaths FROM Backups WHERE task_id=? ORDER BY dtCreate, id"), &q, {taskId});
    QVector<DeleteBackupItem> items;
    while (q.next()) {
        const int id = q.value(0).toInt();
        try {
            for (const TStoragePath& entry : ParseStoragePaths(q.value(1).toString(), false))
                items << DeleteBackupItem{id, entry.fullpath};
        } catch (const ZKError& e) {
            Trace(QStringLiteral("deleteItemsOfTask: ") + e.text());
        }
    }
    return items;
}

// Keeps the database file path rather than the connection, because the worker thread opens its own
// connection on that file. The header labels are translated here directly because translateWindow
// covers only buttons, labels, line edits, group boxes, tabs, actions and window texts, not tree
// items.
DeleteBackupForm::DeleteBackupForm(Database& db, int taskId, const QVector<DeleteBackupItem>& items,
                                   bool atOnce, DeletionServices services, QWidget* parent)
    : QDialog(parent), m_databasePath(db.path()), m_taskId(taskId), m_items(items), m_atOnce(atOnce),
      m_services(std::move(services)), m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    setObjectName(QStringLiteral("TDeleteBackupForm"));
    setWindowTitle(QStringLiteral("[47] Удаление"));
    auto* layout = new QVBoxLayout(this);

    m_lbQuestion =
        new QLabel(QStringLiteral("[678]Вы уверены, что хотите удалить выбранные резервные копии?"), this);
    m_lbQuestion->setObjectName(QStringLiteral("lbQuestion"));
    m_lbQuestion->setWordWrap(true);
    layout->addWidget(m_lbQuestion);
    m_chkListOnly = new QCheckBox(
        QStringLiteral("[208]Оставить резервные копии на диске (удалить только из списка)"), this);
    m_chkListOnly->setObjectName(QStringLiteral("chkListOnly"));
    layout->addWidget(m_chkListOnly);
    m_lbProcess =
        new QLabel(QStringLiteral("[469]Идет удаление резервных копий. Пожалуйста, подождите ..."), this);
    m_lbProcess->setObjectName(QStringLiteral("lbProcess"));
    m_lbProcess->setWordWrap(true);
    m_lbProcess->hide();
    layout->addWidget(m_lbProcess);

    m_vtItems = new QTreeWidget(this);
    m_vtItems->setObjectName(QStringLiteral("vtItems"));
    m_vtItems->setRootIsDecorated(false);
    m_vtItems->setSelectionMode(QAbstractItemView::NoSelection);
    m_vtItems->setHeaderLabels({Translate(QStringLiteral("[863]Полный путь")),
                                Translate(QStringLiteral("[466]Состояние")),
                                Translate(QStringLiteral("[716]Результат"))});
    for (const DeleteBackupItem& item : m_items) {
        auto* row = new QTreeWidgetItem(m_vtItems);
        row->setText(PathColumn, item.location); // the user's own paths are never translated
    }
    m_vtItems->header()->setSectionResizeMode(PathColumn, QHeaderView::Stretch);
    layout->addWidget(m_vtItems);

    auto* buttons = new QHBoxLayout;
    m_btnYes = new QPushButton(QStringLiteral("[719]Да"), this);
    m_btnYes->setObjectName(QStringLiteral("btnYes"));
    m_btnNo = new QPushButton(QStringLiteral("[722]Нет"), this);
    m_btnNo->setObjectName(QStringLiteral("btnNo"));
    // No is the default button, so pressing Enter on the question deletes nothing.
    m_btnNo->setDefault(true);
    m_btnStop = new QPushButton(QStringLiteral("[324]Прервать"), this);
    m_btnStop->setObjectName(QStringLiteral("btnStop"));
    m_btnStop->hide();
    m_btnClose = new QPushButton(QStringLiteral("[50]Закрыть"), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    buttons->addStretch();
    buttons->addWidget(m_btnYes);
    buttons->addWidget(m_btnNo);
    buttons->addWidget(m_btnStop);
    buttons->addWidget(m_btnClose);
    layout->addLayout(buttons);
    connect(m_btnYes, &QPushButton::clicked, this, &DeleteBackupForm::start);
    connect(m_btnNo, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnStop, &QPushButton::clicked, this, &DeleteBackupForm::askToStop);
    translateWindow(this);
    setWindowTitle(Translate(QStringLiteral("[47] Удаление")).trimmed());
    resize(720, 360);
}

DeleteBackupForm::~DeleteBackupForm()
{
    // Raises the cancel flag and blocks until the worker returns, so the QThread is never
    // destroyed while running; finished() sets m_thread to null after a normal end, so this branch
    // only runs when the window is destroyed during a deletion.
    if (m_thread) {
        *m_cancel = true;
        m_thread->wait();
        delete m_thread;
    }
}

void DeleteBackupForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // With atOnce a short timer clicks Yes after the window has appeared, so the rows are visible
    // before deleting starts; m_started keeps a later show from clicking again.
    if (m_atOnce && !m_started)
        QTimer::singleShot(10, this, [this] { m_btnYes->click(); });
}

void DeleteBackupForm::closeEvent(QCloseEvent* event)
{
    // The deletions end first: a window closed half way would leave the user without the results.
    if (m_running)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void DeleteBackupForm::reject()
{
    // Escape also reaches this method; while m_running it is ignored, so the results cannot be
    // closed away mid-run.
    if (!m_running)
        QDialog::reject();
}

void DeleteBackupForm::start()
{
    // m_started makes the deletion run at most once per dialog, even if Yes is clicked both by the
    // user and by the atOnce timer.
    if (m_started)
        return;
    m_started = true;
    m_running = true;
    m_lbQuestion->hide();
    m_chkListOnly->hide();
    m_btnYes->hide();
    m_btnNo->hide();
    m_lbProcess->show();
    m_btnStop->show();
    m_btnClose->setEnabled(false);

    // Everything the worker needs is copied into locals first, so the lambda reads no window
    // members from the other thread; only the cancel flag is shared, through the shared_ptr.
    const QString path = m_databasePath;
    const QVector<DeleteBackupItem> items = m_items;
    const bool listOnly = m_chkListOnly->isChecked();
    const DeletionServices services = m_services;
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    // The connection name carries the window's address in hex, so two deletion dialogs open at
    // once use distinct connection names.
    const QString connectionName = QStringLiteral("delete-form-%1").arg(quintptr(this), 0, 16);
    // Results reach the window through its event queue; events for a window that is gone are dropped.
    m_thread = QThread::create([=, this] {
        // next is the row being worked on; when the lambda ends it is the first row without an
        // itemDone, from which finished() marks rows as cancelled.
        int next = 0;
        bool cancelled = false;
        try {
            Database db(path, connectionName);
            db.connect();
            TDeleteBackupClass deletion(
                db, [cancel] { return cancel->load(); }, services);
            // Cancel is checked before each location and again after it; a deleteBackup already
            // running is stopped only through its own cancel callback, and its result is still
            // reported.
            for (; next < items.size(); ++next) {
                if (cancel->load()) {
                    cancelled = true;
                    break;
                }
                // A backup that is gone (deleted meanwhile by a run or by another window) ends the
                // work: the list the user ticked no longer holds.
                QSqlQuery q;
                RunSQL(db, QStringLiteral("SELECT id FROM Backups WHERE id=?"), &q, {items[next].backupId});
                // Breaking here leaves cancelled false, so finished() reports the operation as
                // ended and the rows from next on keep an empty state.
                if (!q.next())
                    break;
                // Releases the query's result before deleteBackup runs its own statements on the
                // same connection.
                q.finish();
                QMetaObject::invokeMethod(
                    this, [this, next] { itemStarted(next); }, Qt::QueuedConnection);
                TDeleteBackupClass::Options options;
                options.listOnly = listOnly;
                // Every progress report is posted as its own queued call, so itemProgress always
                // runs on the window's thread.
                options.progress = [this, next](int percent) {
                    QMetaObject::invokeMethod(
                        this, [this, next, percent] { itemProgress(next, percent); }, Qt::QueuedConnection);
                };
                const int result = deletion.deleteBackup(items[next].backupId, items[next].location, options);
                const QString text = deletion.errorText();
                QMetaObject::invokeMethod(
                    this, [this, next, result, text] { itemDone(next, result, text); }, Qt::QueuedConnection);
                if (cancel->load()) {
                    cancelled = true;
                    // This row already got its itemDone, so next moves past it and finished()
                    // marks only later rows. Example: cancel during row 2 of 5 gives next 3, and
                    // rows 3 and 4 show the cancel state.
                    ++next;
                    break;
                }
            }
        } catch (const std::exception& e) {
            // Any exception, including one from opening the database, ends the work and is shown
            // as a failure on row next; incrementing next keeps that row from being overwritten by
            // the cancel state.
            const QString text = QStringLiteral("Error: ") + exceptionText(e);
            QMetaObject::invokeMethod(
                this, [this, next, text] { itemDone(next, TDeleteBackupClass::Failed, text); },
                Qt::QueuedConnection);
            ++next;
        }
        QMetaObject::invokeMethod(
            this, [this, next, cancelled] { finished(next, cancelled); }, Qt::QueuedConnection);
    });
    m_thread->start();
}

void DeleteBackupForm::askToStop()
{
    if (!m_running)
        return;
    // m_running is checked again after the modal question because the worker may have finished
    // while it was open. With dialogs suppressed askYesNo answers No here, since No is the
    // default.
    if (askYesNo(this, Translate(QStringLiteral("[13]Отмена")),
                 Translate(QStringLiteral("[718]Прервать процесс удаления?")), true) &&
        m_running)
        *m_cancel = true;
}

void DeleteBackupForm::itemStarted(int index)
{
    setResult(index, Translate(QStringLiteral("[47]Удаление")).trimmed() + QStringLiteral("..."), {});
}

void DeleteBackupForm::itemProgress(int index, int percent)
{
    // Writes only the result column and leaves the state as it is; an index without a row is
    // ignored.
    if (QTreeWidgetItem* row = m_vtItems->topLevelItem(index))
        row->setText(ResultColumn, QString::number(percent) + QStringLiteral(" %"));
}

void DeleteBackupForm::itemDone(int index, int result, const QString& text)
{
    // Any result other than Done shows the error state with the worker's text, which setResult
    // colours by its Error: or Warning: prefix.
    switch (result) {
    case TDeleteBackupClass::Done:
        setResult(index, Translate(QStringLiteral("[328]Удалено")), successText());
        break;
    default: // failed, or some files stayed (the text is a warning then)
        setResult(index, Translate(QStringLiteral("[571]Ошибка")), text);
        break;
    }
}

void DeleteBackupForm::finished(int next, bool cancelled)
{
    // m_running is cleared first so that closing and Escape work again; the wait is short because
    // this call is the worker's last posted step.
    m_running = false;
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    if (cancelled) {
        for (int i = next; i < m_items.size(); ++i)
            setResult(i, Translate(QStringLiteral("[13]Отмена")), {});
        m_lbProcess->setText(Translate(QStringLiteral("[284]Операция была отменена.")));
    } else {
        m_lbProcess->setText(Translate(QStringLiteral("[709]Операция завершена.")));
    }
    m_btnStop->hide();
    m_btnClose->setEnabled(true);
    m_btnClose->setDefault(true);
    // Emitted after every run, cancelled or not, since some backups may already be deleted.
    emit backupsChanged(m_taskId);
}

void DeleteBackupForm::setResult(int index, const QString& state, const QString& text)
{
    QTreeWidgetItem* row = m_vtItems->topLevelItem(index);
    // Indexes without a row, such as one past the last item, are ignored.
    if (!row)
        return;
    row->setText(StateColumn, state);
    row->setText(ResultColumn, text);
    // The tooltip repeats the text so long messages can be read in full.
    row->setToolTip(ResultColumn, text);
    const QColor colour = resultColour(text);
    row->setForeground(ResultColumn, colour.isValid() ? QBrush(colour) : QBrush());
}

} // namespace tb::ui
