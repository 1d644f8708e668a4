/*
 * Builds the scan window and the input it runs on. readScanInput reads the task row and its latest
 * base backup; ScanForm offers a full scan or a changes scan against that backup, and starts a
 * TScanThread or TFTPScanThread through createWorker(). When the worker reports its result, the
 * files are handed to FoundFilesModel, which is filled in slices of kPreparationStep records, one
 * slice per turn of the event loop, with a progress bar. m_preparing marks this phase after the
 * worker has ended: setRunning keeps Start and the choice disabled during it, and Escape stops it
 * through stopOwnWork(). The list page stays hidden until a non-empty list is ready, and the
 * filter then narrows the model.
 */
#include "ui/preview/ScanForm.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "engine/scan/BackupType.h"
#include "engine/steps/SourceRoots.h"
#include "storage/SizeText.h"
#include "store/Database.h"
#include "ui/pages/PageTexts.h"
#include "ui/preview/FoundFilesModel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <malloc.h>

namespace tb::ui {

namespace {

// Records taken into the list between two turns of the event loop.
constexpr qsizetype kPreparationStep = 20000;
// Tab indexes follow the order of the addTab calls in the constructor: the log first, then the
// list.
constexpr int kLogPage = 0;
constexpr int kListPage = 1;

// A cell's hint shows its whole text, and only when its column is too narrow for it.
class CellHintDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Returning true marks every tooltip event as handled. An earlier tip is hidden when this
    // cell's text is empty or fits its column.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = index.data().toString();
        if (!text.isEmpty() && sizeHint(option, index).width() > option.rect.width())
            QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
        else
            QToolTip::hideText();
        return true;
    }
};

} // namespace

// If the task row is missing, the input keeps only the task id and the database path, with no
// name, no sources and no confirmation callback.
ScanFormInput readScanInput(Database& db, int taskId)
{
    ScanFormInput in;
    in.taskId = taskId;
    in.job.taskId = taskId;
    in.job.databasePath = db.path();
    QSqlQuery task;
    RunSQL(db,
           QStringLiteral("SELECT name, BackupType, SourceData, StoragePaths, NeedStorePath, isEmptyFoldersEnabled, "
                          "ConfirmedEmptySources FROM Tasks WHERE id=?"),
           &task, {taskId});
    if (!task.next())
        return in;
    in.name = task.value(0).toString();
    in.backupType = task.value(1).toInt();
    in.job.sourceData = task.value(2).toString();
    in.job.storagePaths = task.value(3).toString();
    in.job.storeFullPath = task.value(4).toBool();
    in.job.emptyFolders = task.value(5).toBool();
    in.job.confirmedEmpty = readConfirmedEmptySources(task.value(6));
    // The callback holds a reference to db, so db must outlive every use of the callback by the
    // form.
    in.storeConfirmation = [&db, taskId](const QStringList& folders) {
        storeConfirmedEmptySources(db, taskId, folders);
    };

    // An incremental task builds on its latest full or incremental backup, the others on the
    // latest full one.
    QSqlQuery base;
    // The ORDER BY breaks a tie on dtCreate by the higher id. For a differential task both sides
    // of the OR test for a full backup.
    RunSQL(db,
           QStringLiteral("SELECT id, ThisBackupType, dtCreate, StoragePaths FROM Backups WHERE task_id=? AND "
                          "(ThisBackupType=1 OR ThisBackupType=?) ORDER BY dtCreate DESC, id DESC LIMIT 1"),
           &base, {taskId, in.backupType == IncrementalBackup ? IncrementalBackup : FullBackup});
    if (base.next()) {
        in.baseBackupId = base.value(0).toInt();
        in.baseBackupType = base.value(1).toInt();
        QString path;
        // A storage list that cannot be parsed leaves the path empty; the date is still shown.
        try {
            const TMassStoragePaths storages = ParseStoragePaths(base.value(3).toString(), false);
            if (!storages.isEmpty())
                path = storages.first().fullpath;
        } catch (const ZKError&) {
            // shown without its path
        }
        in.baseBackupText = listDateTimeText(columnDateTime(base.value(2))) + QStringLiteral("  ") + path;
    }
    return in;
}

// The confirmation callback and the already confirmed folders go to the base before any worker can
// start.
ScanForm::ScanForm(ScanFormInput input, QWidget* parent) : PreviewForm(input.taskId, parent), m_in(std::move(input))
{
    setObjectName(QStringLiteral("TScanForm"));
    setWindowTitle(Translate(QStringLiteral("[85]Подсчет объема исходных данных")) + QStringLiteral(": ") + m_in.name);
    setEmptiedConfirmation(m_in.storeConfirmation, m_in.job.confirmedEmpty);

    m_gbChoice = new QGroupBox(this);
    m_gbChoice->setObjectName(QStringLiteral("gbChoice"));
    auto* choice = new QVBoxLayout(m_gbChoice);
    m_rbFull = new QRadioButton(Translate(QStringLiteral("[63]Полное сканирование")), m_gbChoice);
    m_rbFull->setObjectName(QStringLiteral("rbFull"));
    // The word in the label follows the base backup's type, not the task's type.
    const QString kind = m_in.baseBackupType == IncrementalBackup ? QStringLiteral("[522]добавочной")
                                                                   : QStringLiteral("[520]полной");
    m_rbChanges = new QRadioButton(
        formatText(Translate(QStringLiteral(
                       "[64]Поиск новых и измененных файлов после создания последней %s резервной копии:")),
                   {Translate(kind)}),
        m_gbChoice);
    m_rbChanges->setObjectName(QStringLiteral("rbChanges"));
    m_lblBackup = new QLabel(m_in.baseBackupText, m_gbChoice);
    m_lblBackup->setObjectName(QStringLiteral("lblBackup"));
    m_lblBackup->setTextFormat(Qt::PlainText);
    m_lblBackup->setContentsMargins(24, 0, 0, 0);
    choice->addWidget(m_rbFull);
    choice->addWidget(m_rbChanges);
    choice->addWidget(m_lblBackup);
    m_top->addWidget(m_gbChoice);
    // Without backups there is nothing to compare with: only the full scan.
    m_gbChoice->setVisible(m_in.baseBackupId != 0);
    (m_in.baseBackupId != 0 ? m_rbChanges : m_rbFull)->setChecked(true);

    m_pages->addTab(m_log, Translate(QStringLiteral("[1980]Журнал поиска")));
    m_tsList = new QWidget(m_pages);
    m_tsList->setObjectName(QStringLiteral("tsList"));
    auto* list = new QVBoxLayout(m_tsList);
    auto* filter = new QHBoxLayout;
    m_edFilter = new QLineEdit(m_tsList);
    m_edFilter->setObjectName(QStringLiteral("edFilter"));
    m_btnFind = new QPushButton(Translate(QStringLiteral("[371]Найти")), m_tsList);
    m_btnFind->setObjectName(QStringLiteral("btnFind"));
    m_btnFind->setAutoDefault(false);
    filter->addWidget(m_edFilter, 1);
    filter->addWidget(m_btnFind);
    list->addLayout(filter);
    m_lblCount = new QLabel(m_tsList);
    m_lblCount->setObjectName(QStringLiteral("lblCount"));
    list->addWidget(m_lblCount);
    m_model = new FoundFilesModel(this);
    m_vtFiles = new QTreeView(m_tsList);
    m_vtFiles->setObjectName(QStringLiteral("vtFiles"));
    m_vtFiles->setRootIsDecorated(false);
    m_vtFiles->setUniformRowHeights(true);
    m_vtFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_vtFiles->setItemDelegate(new CellHintDelegate(m_vtFiles));
    m_vtFiles->setModel(m_model);
    const QFontMetrics metrics(m_vtFiles->font());
    // The sample date plus 24 pixels of padding sets the two date columns' width.
    const int dateWidth = metrics.horizontalAdvance(QStringLiteral("28.12.2000 22:58:58")) + 24;
    const QList<int> widths = {340, 260, 110, dateWidth, dateWidth};
    // Each of the five columns gets the larger of its default width and its header text plus 24
    // pixels.
    for (int c = 0; c < widths.size(); ++c)
        m_vtFiles->header()->resizeSection(c, std::max(widths[c], metrics.horizontalAdvance(
                                                                      m_model->headerData(c, Qt::Horizontal).toString()) + 24));
    list->addWidget(m_vtFiles, 1);
    m_pages->addTab(m_tsList, Translate(QStringLiteral("[1981]Список найденных файлов")));
    // The list tab appears only once a non-empty list has been prepared.
    m_pages->setTabVisible(kListPage, false);

    connect(m_btnFind, &QPushButton::clicked, this, &ScanForm::applyFilter);
    connect(m_edFilter, &QLineEdit::returnPressed, this, &ScanForm::applyFilter);
    // Applies the idle state before the first show starts the work.
    setRunning(false);
}

// The base runs first, so the Start and choice states set here win. Preparation counts as busy
// even though no worker runs.
void ScanForm::setRunning(bool running)
{
    PreviewForm::setRunning(running);
    const bool busy = running || m_preparing;
    m_btnStart->setEnabled(!busy);
    m_gbChoice->setEnabled(!busy);
}

void ScanForm::clearResult()
{
    m_model->clear();
    m_pages->setTabVisible(kListPage, false);
    m_pages->setCurrentIndex(kLogPage);
    m_lblCount->clear();
}

// Source data that cannot be read is logged, and null is returned, so nothing starts.
PreviewThread* ScanForm::createWorker()
{
    TSourceList sources;
    try {
        sources = ReadSourceData(m_in.job.sourceData);
    } catch (const std::exception& e) {
        addLine(ScanMessage::Error, exceptionText(e));
        return nullptr;
    }
    ScanJob job = m_in.job;
    // Takes the confirmations held now, which may include those the user added since the window
    // opened.
    job.confirmedEmpty = confirmedEmpty();
    // The reference type is the task's own type, and only when a base exists and the changes scan
    // is chosen; otherwise 0 makes it a full scan.
    job.referenceType = m_in.baseBackupId != 0 && m_rbChanges->isChecked() ? m_in.backupType : 0;
    TScanThread* worker = sources.SourceData_Type == FtpSources ? new TFTPScanThread(job)
                                                                : new TScanThread(job);
    connect(worker, &TScanThread::finished, this, &ScanForm::scanFinished);
    connect(worker, &TScanThread::emptied, this, [this](const QStringList& folders) { showEmptied(folders); });
    return worker;
}

// workerEnded() comes first, so the running state is cleared even for a cancelled scan, which has
// already logged its end.
void ScanForm::scanFinished(const std::shared_ptr<ScanResult>& result)
{
    workerEnded();
    if (result->cancelled)
        return; // the scan has said so
    setStatus(Translate(QStringLiteral("[707]Идет подготовка списка найденных файлов ...")));
    // Entries include empty folders: for example, count 50 with folderCount 5 gives 45 files.
    const qint64 files = result->count - result->folderCount;
    m_summary = Translate(QStringLiteral("[226]Файлов")) + QStringLiteral(": ") + formatCount(files) +
                QStringLiteral(",  ") + Translate(QStringLiteral("[95]Объем данных")) + QStringLiteral(": ") +
                FormatSize(SizeUnit::Auto, false, 2, result->totalBytes);
    // The files are moved into a shared constant list, so the result's own vector is left empty.
    m_model->prepare(std::make_shared<const TMassSourceFile>(std::move(result->files)));
    // Set before setRunning(false), so Start and the choice stay disabled through the preparation.
    m_preparing = true;
    m_preparationStopped = false;
    setRunning(false);
    // QProgressBar takes int, so a total beyond INT_MAX is clamped; the value below is clamped the
    // same way.
    m_pbProgress->setRange(0, int(std::min<qsizetype>(m_model->total(), INT_MAX)));
    m_pbProgress->reset();
    m_pbProgress->show();
    m_pbProgress->setValue(0);
    // A zero timer runs the first slice after the current event, letting the window repaint first.
    QTimer::singleShot(0, this, &ScanForm::prepareStep);
}

// A step already queued after the preparation ended does nothing.
void ScanForm::prepareStep()
{
    if (!m_preparing)
        return;
    // A stop is acted on only at the next step: the model is cleared, but the summary is still
    // shown.
    if (m_preparationStopped) {
        m_preparing = false;
        m_model->clear();
        m_pbProgress->hide();
        setStatus(m_summary);
        addLine(ScanMessage::Error, Translate(QStringLiteral("[284]Операция была отменена.")));
        setRunning(false);
        return;
    }
    // Prepares up to 20000 more records and returns whether the whole list is done.
    const bool done = m_model->prepareMore(kPreparationStep);
    m_pbProgress->setValue(int(std::min<qsizetype>(m_model->prepared(), INT_MAX)));
    if (!done) {
        QTimer::singleShot(0, this, &ScanForm::prepareStep);
        return;
    }
    m_preparing = false;
    m_pbProgress->hide();
    setStatus(m_summary);
    setRunning(false);
    // An empty result keeps the list tab hidden and adds no pointer to it.
    if (m_model->total() > 0) {
        m_lblCount->setText(m_model->countText());
        m_pages->setTabVisible(kListPage, true);
        addLine(ScanMessage::Heading,
                Translate(QStringLiteral(
                    "[90]Для просмотра списка найденных файлов перейдите на вкладку \"Список найденных файлов\"")));
    }
    // Asks glibc's allocator to hand freed heap memory back to the system after the large copy.
    malloc_trim(0);
}

// Returns true only for the first stop of a running preparation. A second Escape before the next
// step returns false, so it counts as stopping nothing.
bool ScanForm::stopOwnWork()
{
    if (!m_preparing || m_preparationStopped)
        return false;
    m_preparationStopped = true;
    return true;
}

// The count label is refreshed from the model after each filter change.
void ScanForm::applyFilter()
{
    m_model->setFilter(m_edFilter->text());
    m_lblCount->setText(m_model->countText());
}

} // namespace tb::ui
