/*
 * Shows the backups of one task as a two-level tree. Each top row is a backup from the Backups
 * table, and each child row is a further storage path of that backup. Every row keeps its backup
 * id and location in item data roles, and the key "id|location" identifies it across reloads of
 * the same task. A check on a top row spreads through itemChanged to its children and, for a full
 * backup, to the rows whose FullIdRole names it. Most buttons act on the single selected row and
 * emit signals; deletion opens DeleteBackupForm here and reloads when it reports changes.
 */
#include "ui/pages/BackupsPage.h"

#include "ui/startup/Startup.h"

#include "base/Translator.h"
#include "codec/StoragePaths.h"
#include "storage/SizeText.h"
#include "store/Database.h"
#include "ui/Dialogs.h"
#include "ui/pages/PageTexts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSqlQuery>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace tb::ui {

namespace {

// Upper-cases only the first character; an empty text comes back unchanged.
QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// A child row maps to its top row, while a top row or null comes back as it is. The tree has only
// two levels, so one step up is enough.
QTreeWidgetItem* topOf(QTreeWidgetItem* item)
{
    return item && item->parent() ? item->parent() : item;
}

} // namespace

BackupsPage::BackupsPage(DataModule& dm, QWidget* parent) : QWidget(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("tsBackups"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_vtBackups = new QTreeWidget(this);
    m_vtBackups->setObjectName(QStringLiteral("vtBackups"));
    m_vtBackups->setUniformRowHeights(true);
    m_vtBackups->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Nine captions for nine columns; the files caption is translated first so that its first
    // letter can be capitalised.
    setListCaptions(m_vtBackups,
                    {QStringLiteral("[863]Полный путь"), QStringLiteral("[239]Создан"), QStringLiteral("[918]Тип"),
                     QStringLiteral("[95]Объем данных"), capitalised(Translate(QStringLiteral("[226]Файлов"))),
                     QStringLiteral("[94]Размер ZIP"), QStringLiteral("[96]Кф.сжатия"),
                     QStringLiteral("[177]Пропущено"), QStringLiteral("[790]Томов ZIP")});
    // Widths are given for the first eight columns only, and the last column is left to the
    // header.
    fitSections(m_vtBackups, {300, dateTimeColumnWidth(m_vtBackups), 50, 90, 70, 90, 60, 100});
    // The filter catches Ctrl+A and Delete on the list before the tree handles them itself.
    m_vtBackups->installEventFilter(this);
    layout->addWidget(m_vtBackups, 1);

    auto* buttons = new QVBoxLayout;
    m_btnView = new QPushButton(QStringLiteral("[250]Просмотр"), this);
    m_btnView->setObjectName(QStringLiteral("btnView"));
    m_btnToLog = new QPushButton(QStringLiteral("[403]К журналу"), this);
    m_btnToLog->setObjectName(QStringLiteral("btnToLog"));
    m_btnDelete = new QPushButton(QStringLiteral("[797]Удалить"), this);
    m_btnDelete->setObjectName(QStringLiteral("btnDeleteBackups"));
    m_btnCheck = new QPushButton(QStringLiteral("[456]Проверить"), this);
    m_btnCheck->setObjectName(QStringLiteral("btnCheck"));
    m_btnLocate = new QPushButton(QStringLiteral("[757]Указать расположение на диске"), this);
    m_btnLocate->setObjectName(QStringLiteral("btnLocate"));
    // The locate and remove-missing buttons stay hidden until showCheckResult shows them after a
    // check.
    m_btnLocate->hide();
    m_btnRemoveMissing = new QPushButton(QStringLiteral("[756]Удалить из списка"), this);
    m_btnRemoveMissing->setObjectName(QStringLiteral("btnRemoveMissing"));
    m_btnRemoveMissing->hide();
    m_btnRestore = new QPushButton(QStringLiteral("[120]Восстановить"), this);
    m_btnRestore->setObjectName(QStringLiteral("btnRestore"));
    auto* restoreMenu = new QMenu(m_btnRestore);
    QAction* toFolder = restoreMenu->addAction(QStringLiteral("[268]В указанную папку ..."));
    toFolder->setObjectName(QStringLiteral("actRestoreToFolder"));
    QAction* toSource = restoreMenu->addAction(QStringLiteral("[267]В исходное расположение"));
    toSource->setObjectName(QStringLiteral("actRestoreToSource"));
    m_btnRestore->setMenu(restoreMenu);
    m_btnVerify = new QPushButton(QStringLiteral("[1950]Проверить копию"), this);
    m_btnVerify->setObjectName(QStringLiteral("btnVerify"));
    for (QPushButton* b : {m_btnView, m_btnRestore, m_btnVerify, m_btnToLog, m_btnDelete, m_btnCheck})
        buttons->addWidget(b);
    buttons->addWidget(m_btnRemoveMissing);
    buttons->addWidget(m_btnLocate);
    buttons->addStretch();
    layout->addLayout(buttons);
    translateWindow(this);

    connect(m_btnView, &QPushButton::clicked, this, &BackupsPage::view);
    // Restore and verify take the backup id from the top row of the single selection but pass the
    // selected row's own location, so a selected child row means that further storage. With zero
    // or several rows selected nothing is emitted.
    const auto restoreWhole = [this](bool toSource) {
        if (QTreeWidgetItem* row = selectedTopRow())
            emit restoreBackup(row->data(0, IdRole).toInt(), selectedLocation(), toSource);
    };
    connect(toFolder, &QAction::triggered, this, [restoreWhole] { restoreWhole(false); });
    connect(toSource, &QAction::triggered, this, [restoreWhole] { restoreWhole(true); });
    connect(m_btnVerify, &QPushButton::clicked, this, [this] {
        if (QTreeWidgetItem* row = selectedTopRow())
            emit verifyBackup(row->data(0, IdRole).toInt(), selectedLocation());
    });
    connect(m_vtBackups, &QTreeWidget::itemDoubleClicked, this, &BackupsPage::view);
    connect(m_btnToLog, &QPushButton::clicked, this, [this] {
        // A log id of 0 stands for a NULL log_id, so there is no run to show.
        if (QTreeWidgetItem* row = selectedTopRow(); row && row->data(0, LogIdRole).toInt() > 0)
            emit showRun(row->data(0, LogIdRole).toInt());
    });
    connect(m_btnDelete, &QPushButton::clicked, this, &BackupsPage::deleteBackups);
    connect(m_btnCheck, &QPushButton::clicked, this, [this] { emit checkBackupsRequested(m_taskId); });
    connect(m_btnLocate, &QPushButton::clicked, this, [this] { emit locateBackupsRequested(m_taskId); });
    connect(m_btnRemoveMissing, &QPushButton::clicked, this, [this] { emit removeMissingRequested(m_taskId); });
    connect(m_vtBackups, &QTreeWidget::itemSelectionChanged, this, &BackupsPage::updateEnabling);
    connect(m_vtBackups, &QTreeWidget::itemChanged, this, &BackupsPage::itemChanged);
    // clear sets m_taskId to -1, so the first load has no marks to keep.
    clear();
}

void BackupsPage::clear()
{
    // -1 means no task is loaded, and deleteBackups does nothing while it is set.
    m_taskId = -1;
    m_vtBackups->clear();
    updateEnabling();
}

void BackupsPage::load(int taskId)
{
    // What the user had checked or selected stays so while its backup is listed.
    QSet<QString> checked;
    QSet<QString> selected;
    // Marks are carried over only when the same task is read again; switching tasks starts with
    // nothing checked or selected.
    if (taskId == m_taskId) {
        for (QTreeWidgetItemIterator it(m_vtBackups); *it; ++it) {
            // Example key: backup 12 at /mnt/a gives "12|/mnt/a". A top row uses its first
            // storage's path and a child row its own path.
            const QString key =
                QString::number((*it)->data(0, IdRole).toInt()) + u'|' + (*it)->data(0, LocationRole).toString();
            if ((*it)->checkState(PathColumn) == Qt::Checked)
                checked << key;
            if ((*it)->isSelected())
                selected << key;
        }
    }
    m_btnLocate->hide();
    m_btnRemoveMissing->hide();
    m_taskId = taskId;
    // Blocks the tree's signals while rows are rebuilt and marks restored, so restoring a full
    // backup's mark does not spread onto rows the user had left unchecked. Selection-change
    // signals are blocked too, so updateEnabling is called by hand at the end.
    const QSignalBlocker blocker(m_vtBackups);
    m_vtBackups->clear();
    QSqlQuery q;
    // Oldest first, with id breaking ties between backups created at the same moment.
    RunSQL(m_dm.db(),
           QStringLiteral("SELECT id, log_id, dtCreate, ThisBackupType, Backup_id_full, isArchive, VolumeCount, "
                          "ArchiveSize, DataSize, FilesCount, FailedCount, StoragePaths, isCuttedInfo FROM Backups "
                          "WHERE task_id=? ORDER BY dtCreate, id"),
           &q, {taskId});
    const QLocale locale;
    while (q.next()) {
        const int id = q.value(0).toInt();
        const bool isArchive = q.value(5).toBool();
        const int type = q.value(3).toInt();
        const qint64 archiveSize = q.value(7).toLongLong();
        const qint64 dataSize = q.value(8).toLongLong();
        const int failed = q.value(10).toInt();
        TMassStoragePaths storages;
        try {
            storages = ParseStoragePaths(q.value(11).toString(), false);
        } catch (const std::exception&) {
            storages.clear(); // the row is listed without its paths rather than not at all
        }

        auto* row = new QTreeWidgetItem(m_vtBackups);
        row->setData(0, IdRole, id);
        // NULL log and full-backup ids are stored as 0, which the log button and the check cascade
        // treat as no id.
        row->setData(0, LogIdRole, q.value(1).isNull() ? 0 : q.value(1).toInt());
        row->setData(0, FullIdRole, q.value(4).isNull() ? 0 : q.value(4).toInt());
        row->setData(0, TypeRole, type);
        row->setData(0, CutRole, q.value(12).toBool());
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // With no parsed storage the location is empty, and itemsToDelete skips rows whose
        // location is empty.
        const QString first = storages.isEmpty() ? QString() : storages.front().fullpath;
        row->setData(0, LocationRole, first);
        row->setText(PathColumn, first);
        row->setToolTip(PathColumn, first);
        row->setText(CreatedColumn, listDateTimeText(columnDateTime(q.value(2))));
        row->setText(TypeColumn, backupTypeText(type));
        // Type 1 is the type treated as a full backup here, in itemChanged and in
        // toggleFullBackups.
        if (type == 1) {
            QFont bold = row->font(TypeColumn);
            bold.setBold(true);
            row->setFont(TypeColumn, bold);
        }
        row->setText(DataSizeColumn, FormatSize(SizeUnit::Auto, false, 2, dataSize));
        row->setText(FilesColumn, formatCount(q.value(9).toLongLong()));
        if (isArchive) {
            row->setText(ZipSizeColumn, FormatSize(SizeUnit::Auto, false, 2, archiveSize));
            // The ratio is rounded to one decimal: 1000 bytes of data in a 400-byte archive gives
            // 2.5, and an archive size of 0 shows 0.
            const double ratio = archiveSize > 0 ? std::round(double(dataSize) / double(archiveSize) * 10.0) / 10.0 : 0.0;
            row->setText(RatioColumn, locale.toString(ratio));
            row->setText(VolumesColumn, QString::number(q.value(6).toInt()));
        }
        if (failed > 0) {
            row->setText(SkippedColumn, Translate(QStringLiteral("[178]объектов")) + QStringLiteral(": ") +
                                            QString::number(failed));
            row->setForeground(SkippedColumn, QColor(Qt::red));
        }
        // Storages from index 1 on become child rows, because the first one is already the top
        // row's own location.
        for (qsizetype i = 1; i < storages.size(); ++i) {
            auto* child = new QTreeWidgetItem(row);
            child->setData(0, IdRole, id);
            child->setData(0, LocationRole, storages[i].fullpath);
            child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
            child->setText(PathColumn, storages[i].fullpath);
            child->setToolTip(PathColumn, storages[i].fullpath);
        }
    }
    // Every row gets an explicit check state, which also makes its check box appear; keys no
    // longer present come back unchecked and unselected.
    for (QTreeWidgetItemIterator it(m_vtBackups); *it; ++it) {
        const QString key =
            QString::number((*it)->data(0, IdRole).toInt()) + u'|' + (*it)->data(0, LocationRole).toString();
        (*it)->setCheckState(PathColumn, checked.contains(key) ? Qt::Checked : Qt::Unchecked);
        (*it)->setSelected(selected.contains(key));
    }
    m_vtBackups->expandAll();
    updateEnabling();
}

// Sets the mark on the row and its direct children only; child rows never have children of their
// own.
void BackupsPage::setChecked(QTreeWidgetItem* item, Qt::CheckState state)
{
    item->setCheckState(PathColumn, state);
    for (int i = 0; i < item->childCount(); ++i)
        item->child(i)->setCheckState(PathColumn, state);
}

void BackupsPage::itemChanged(QTreeWidgetItem* item, int column)
{
    // Child rows, other columns and changes made by the cascade itself only refresh the buttons.
    // m_cascading keeps each row touched by setChecked from starting a cascade of its own.
    if (column != PathColumn || m_cascading || item->parent())
        return updateEnabling();
    // A top row passes its mark to its other storages and, for a full backup, to every backup
    // made on top of it.
    m_cascading = true;
    const Qt::CheckState state = item->checkState(PathColumn);
    setChecked(item, state);
    // Example: checking full backup 5 also checks every other top row whose FullIdRole is 5, along
    // with their storages. Checking a dependent row directly leaves its full backup untouched.
    if (item->data(0, TypeRole).toInt() == 1) {
        const int fullId = item->data(0, IdRole).toInt();
        for (int i = 0; i < m_vtBackups->topLevelItemCount(); ++i) {
            QTreeWidgetItem* other = m_vtBackups->topLevelItem(i);
            if (other != item && other->data(0, FullIdRole).toInt() == fullId)
                setChecked(other, state);
        }
    }
    m_cascading = false;
    updateEnabling();
}

void BackupsPage::toggleFullBackups()
{
    // If every full backup is already checked, all of them are unchecked; otherwise all are
    // checked. With no full backups allChecked stays true and nothing changes.
    QList<QTreeWidgetItem*> fulls;
    bool allChecked = true;
    for (int i = 0; i < m_vtBackups->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_vtBackups->topLevelItem(i);
        if (row->data(0, TypeRole).toInt() != 1)
            continue;
        fulls << row;
        allChecked = allChecked && row->checkState(PathColumn) == Qt::Checked;
    }
    for (QTreeWidgetItem* row : fulls)
        row->setCheckState(PathColumn, allChecked ? Qt::Unchecked : Qt::Checked); // cascades in itemChanged
}

QVector<DeleteBackupItem> BackupsPage::itemsToDelete() const
{
    QVector<DeleteBackupItem> items;
    // Each id|location pair is taken once; a checked child of a selected top row would otherwise
    // be listed twice.
    QSet<QString> taken;
    auto take = [&](QTreeWidgetItem* row) {
        const DeleteBackupItem item{row->data(0, IdRole).toInt(), row->data(0, LocationRole).toString()};
        if (item.location.isEmpty())
            return;
        const QString key = QString::number(item.backupId) + u'|' + item.location;
        if (taken.contains(key))
            return;
        taken << key;
        items << item;
    };
    for (QTreeWidgetItemIterator it(m_vtBackups); *it; ++it) {
        QTreeWidgetItem* row = *it;
        // A checked row gives only its own location, a selected top row also brings all its
        // children, and a row whose parent is selected comes along as well. A checked top row does
        // not itself bring unchecked children, though the cascade has normally checked them.
        if (row->checkState(PathColumn) == Qt::Checked) {
            take(row);
        } else if (row->isSelected()) {
            take(row);
            if (!row->parent())
                for (int i = 0; i < row->childCount(); ++i)
                    take(row->child(i));
        } else if (row->parent() && row->parent()->isSelected()) {
            take(row);
        }
    }
    return items;
}

void BackupsPage::deleteBackups()
{
    const QVector<DeleteBackupItem> items = itemsToDelete();
    // With nothing to delete or no task loaded, the action does nothing.
    if (items.isEmpty() || m_taskId < 0)
        return;
    DeleteBackupForm form(m_dm.db(), m_taskId, items, false, deletionServices, this);
    // The form reports changes while it is still open. The page reloads only if it still shows
    // that task, but it always passes the signal on.
    connect(&form, &DeleteBackupForm::backupsChanged, this, [this](int taskId) {
        if (taskId == m_taskId)
            load(taskId);
        emit backupsDeleted(taskId);
    });
    form.exec();
}

bool BackupsPage::selectBackup(int backupId)
{
    // Only top rows are searched; the match becomes the sole selection and the current item and is
    // scrolled into view.
    for (int i = 0; i < m_vtBackups->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_vtBackups->topLevelItem(i);
        if (row->data(0, IdRole).toInt() == backupId) {
            m_vtBackups->clearSelection();
            m_vtBackups->setCurrentItem(row);
            row->setSelected(true);
            m_vtBackups->scrollToItem(row);
            return true;
        }
    }
    return false;
}

QString BackupsPage::selectedLocation() const
{
    const QList<QTreeWidgetItem*> selected = m_vtBackups->selectedItems();
    // A child row gives its own further storage's path; zero or several selected rows give an
    // empty location.
    return selected.size() == 1 ? selected.front()->data(0, LocationRole).toString() : QString();
}

QTreeWidgetItem* BackupsPage::selectedTopRow() const
{
    const QList<QTreeWidgetItem*> selected = m_vtBackups->selectedItems();
    // Uses the same single-selection rule; for a child row its top row is returned, so id, type
    // and the cut flag are read from the backup itself.
    return selected.size() == 1 ? topOf(selected.front()) : nullptr;
}

void BackupsPage::updateEnabling()
{
    QTreeWidgetItem* one = selectedTopRow();
    bool anyChecked = false;
    for (QTreeWidgetItemIterator it(m_vtBackups); *it && !anyChecked; ++it)
        anyChecked = (*it)->checkState(PathColumn) == Qt::Checked;
    m_btnView->setEnabled(one != nullptr);
    // Restore stays off for backups imported from the older version (CutRole), whose stored
    // information is incomplete.
    m_btnRestore->setEnabled(one && !one->data(0, CutRole).toBool());
    m_btnVerify->setEnabled(one != nullptr);
    m_btnToLog->setEnabled(one && one->data(0, LogIdRole).toInt() > 0);
    // Delete needs a selection or at least one checked row; the loop above stops at the first
    // checked row it finds.
    m_btnDelete->setEnabled(!m_vtBackups->selectedItems().isEmpty() || anyChecked);
    m_btnCheck->setEnabled(m_vtBackups->topLevelItemCount() > 0);
}

void BackupsPage::view()
{
    QTreeWidgetItem* row = selectedTopRow();
    if (!row)
        return;
    // Imported backups cannot be browsed, so a warning is shown instead of the signal.
    if (row->data(0, CutRole).toBool()) {
        showMessage(this, u' ' + Translate(QStringLiteral("[34]Внимание!")),
                    formatText(Translate(QStringLiteral("[646]Информация о резервной копии не полная, т.к. резервная "
                                                        "копия была импортирована из версии 2.2.%sПросмотр данной "
                                                        "резервной копии невозможен.")),
                               {QStringLiteral("\n")}),
                    MessageIcon::Warning);
        return;
    }
    emit browseBackup(row->data(0, IdRole).toInt());
}

void BackupsPage::showCheckResult(bool allFound, bool anyMissing)
{
    // Locate appears whenever some location was not found; remove-missing appears only when the
    // check reports locations missing.
    m_btnLocate->setVisible(!allFound);
    m_btnRemoveMissing->setVisible(anyMissing);
}

bool BackupsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_vtBackups && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::SelectAll)) {
            toggleFullBackups();
            // Ctrl+A is consumed, so the tree does not select every row; it toggles the
            // full-backup marks instead.
            return true;
        }
        // Delete is consumed even when the delete button is disabled, so the key never reaches the
        // tree.
        if (key->key() == Qt::Key_Delete) {
            if (m_btnDelete->isEnabled())
                deleteBackups();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tb::ui
