/*
 * Builds the backup viewer window and runs its jobs. Once shown, it loads the backup's content in
 * a job, lists it through BackupListModel, and lets the user browse folders, tick items and
 * restore them to a chosen folder or to their source location. It can also open one file through a
 * temporary folder. One job runs at a time: m_runner and m_loading gate every command through
 * updateCommands, and each job's finished handler clears m_runner before the next step. A restore
 * first counts, on a thread, the newer files in the way and asks about them once, then starts the
 * restore job. A recorded password refused by the archive leads to one prompt and a rerun.
 */
#include "ui/browser/BackupViewForm.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "storage/SizeText.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/LogText.h"
#include "ui/browser/BackupListModel.h"
#include "ui/browser/BrowserDialogs.h"
#include "ui/browser/JobRunner.h"
#include "ui/pages/PageTexts.h"
#include "ui/startup/Startup.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace tb::ui {

namespace {

// The folder above a relative folder path written "a|b|": "a|" ("" above a top folder).
QString parentListPath(const QString& folder)
{
    // Searches back from the character before the trailing "|". "a|b|" finds the "|" at 1 and
    // gives "a|"; "a|" finds none and gives "".
    const qsizetype cut = folder.lastIndexOf(u'|', folder.size() - 2);
    return cut < 0 ? QString() : folder.left(cut + 1);
}

QString warningCaption()
{
    return u' ' + Translate(QStringLiteral("[34]Внимание!"));
}

} // namespace

// The environment the program gives the viewer: the database's path, plus a temp folder that is
// read from the TempFolder setting each time it is asked for, with the default used when the
// setting is empty.
BrowserEnvironment programBrowserEnvironment(DataModule& dm)
{
    BrowserEnvironment env;
    env.databasePath = dm.db().path();
    // Captures dm by reference, so the DataModule must outlive every viewer built from this
    // environment.
    env.tempFolder = [&dm] {
        const QString folder = dm.settings().read(QStringLiteral("TempFolder"));
        return folder.isEmpty() ? defaultTempFolder() : folder;
    };
    return env;
}

BackupViewForm::BackupViewForm(BrowserEnvironment environment, int backupId, const QString& location,
                               const QString& locationText, QWidget* parent)
    : QDialog(parent), m_env(std::move(environment)), m_backupId(backupId), m_location(location)
{
    setObjectName(QStringLiteral("TBackupViewForm"));
    setWindowFlag(Qt::WindowMinMaxButtonsHint);
    setWindowTitle(QStringLiteral("[190]Просмотр резервной копии"));
    // The folder and password prompts return nothing while dialogs are suppressed. Callers treat
    // that as cancelled: restoreTo stops on an empty folder and archivePassword on no answer.
    chooseFolder = [](QWidget* parent) {
        if (dialogsSuppressed())
            return QString();
        return QFileDialog::getExistingDirectory(parent, Translate(QStringLiteral("[490]Укажите папку")), QDir::homePath());
    };
    askPassword = [](QWidget* parent) -> std::optional<QString> {
        if (dialogsSuppressed())
            return std::nullopt;
        return askZipPassword(parent);
    };
    openFile = [](const QString& file, bool asText) { return openWithDesktop(file, asText); };

    auto* layout = new QVBoxLayout(this);
    auto* lblTip = new QLabel(
        QStringLiteral(
            "[261]Вы можете восстановить файлы из резервной копии как в указанную папку, так и на место "
            "исходного расположения файлов.\r\nДля восстановления файлов из резервной копии необходимо "
            "отметить галочками файлы и папки, затем щелкнуть по кнопке \"Восстановить\"."),
        this);
    lblTip->setObjectName(QStringLiteral("lblTip"));
    lblTip->setWordWrap(true);
    layout->addWidget(lblTip);

    auto* info = new QGridLayout;
    m_imgKind = new QLabel(this);
    m_imgKind->setObjectName(QStringLiteral("imgKind"));
    info->addWidget(m_imgKind, 0, 0, 3, 1, Qt::AlignTop);
    const auto caption = [this](const char* text) {
        return new QLabel(Translate(QString::fromUtf8(text)) + u':', this);
    };
    info->addWidget(caption("[99]Расположение"), 0, 1);
    info->addWidget(caption("[523]Тип резервной копии"), 1, 1);
    info->addWidget(caption("[242]Дата создания"), 2, 1);
    // The raw location is shown when no display text is given.
    m_lblLocation = new QLabel(locationText.isEmpty() ? location : locationText, this);
    m_lblLocation->setObjectName(QStringLiteral("lblLocation"));
    m_lblLocation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lblType = new QLabel(this);
    m_lblType->setObjectName(QStringLiteral("lblType"));
    m_lblDate = new QLabel(this);
    m_lblDate->setObjectName(QStringLiteral("lblDate"));
    info->addWidget(m_lblLocation, 0, 2);
    info->addWidget(m_lblType, 1, 2);
    info->addWidget(m_lblDate, 2, 2);
    info->setColumnStretch(2, 1);
    auto* skipped = new QHBoxLayout;
    m_lblSkipped = new QLabel(this);
    m_lblSkipped->setObjectName(QStringLiteral("lblSkipped"));
    m_btnSkipped = new QPushButton(QStringLiteral("[250]Просмотр"), this);
    m_btnSkipped->setObjectName(QStringLiteral("btnSkipped"));
    // Hidden until showBackup finds failed files.
    m_lblSkipped->hide();
    m_btnSkipped->hide();
    skipped->addWidget(m_lblSkipped);
    skipped->addWidget(m_btnSkipped);
    info->addLayout(skipped, 0, 3, 3, 1, Qt::AlignTop | Qt::AlignRight);
    layout->addLayout(info);

    auto* files = new QGroupBox(QStringLiteral("[855]Файлы резервной копии"), this);
    files->setObjectName(QStringLiteral("gbFiles"));
    auto* filesLayout = new QVBoxLayout(files);
    auto* tools = new QHBoxLayout;
    m_btnRestore = new QToolButton(files);
    m_btnRestore->setObjectName(QStringLiteral("btnRestore"));
    m_btnRestore->setText(QStringLiteral("[120]Восстановить"));
    m_btnRestore->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_btnRestore->setIcon(styleIcon(QStyle::SP_DialogSaveButton));
    // InstantPopup: pressing the button opens the menu of the two targets rather than running an
    // action of its own.
    m_btnRestore->setPopupMode(QToolButton::InstantPopup);
    auto* restoreMenu = new QMenu(m_btnRestore);
    m_actToFolder = restoreMenu->addAction(QStringLiteral("[268]В указанную папку ..."));
    m_actToFolder->setObjectName(QStringLiteral("actRestoreToFolder"));
    m_actToSource = restoreMenu->addAction(QStringLiteral("[267]В исходное расположение"));
    m_actToSource->setObjectName(QStringLiteral("actRestoreToSource"));
    m_btnRestore->setMenu(restoreMenu);
    tools->addWidget(m_btnRestore);
    m_chkChangesOnly = new QCheckBox(QStringLiteral("[2441]Только изменения этой копии"), files);
    m_chkChangesOnly->setObjectName(QStringLiteral("chkChangesOnly"));
    m_chkChangesOnly->setToolTip(QStringLiteral(
        "[2442]Без отметки показано состояние данных на момент этой копии: полная копия и все следующие "
        "за ней копии цепочки до этой."));
    // Shown only once a loaded backup turns out to be of type 2 or 3.
    m_chkChangesOnly->hide();
    tools->addSpacing(12);
    tools->addWidget(m_chkChangesOnly);
    tools->addStretch();
    filesLayout->addLayout(tools);

    m_model = new BackupListModel(this);
    m_vtFiles = new QTreeView(files);
    m_vtFiles->setObjectName(QStringLiteral("vtFiles"));
    m_vtFiles->setRootIsDecorated(false);
    m_vtFiles->setUniformRowHeights(true);
    m_vtFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_vtFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    m_vtFiles->setModel(m_model);
    // No sort indicator at first, so enabling sorting asks the model to sort column -1, which it
    // ignores. The list keeps the backup's own order until a header is clicked.
    m_vtFiles->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_vtFiles->setSortingEnabled(true);
    m_vtFiles->header()->resizeSection(BackupListModel::NameColumn, 260);
    m_vtFiles->header()->resizeSection(BackupListModel::SizeColumn, 100);
    m_vtFiles->header()->resizeSection(BackupListModel::ModifiedColumn, 150);
    m_vtFiles->header()->resizeSection(BackupListModel::SourceColumn, 170);
    // The filter gives Enter, Backspace and Space their meanings in the list; see eventFilter.
    m_vtFiles->installEventFilter(this);
    filesLayout->addWidget(m_vtFiles);
    layout->addWidget(files, 3);

    m_popup = new QMenu(this);
    m_actOpen = m_popup->addAction(QStringLiteral("[213]Открыть"));
    m_actOpen->setObjectName(QStringLiteral("actOpen"));
    m_actOpenText = m_popup->addAction(QStringLiteral("[153]Открыть с помощью блокнота"));
    m_actOpenText->setObjectName(QStringLiteral("actOpenText"));
    m_popup->addSeparator();
    m_actPopupToFolder = m_popup->addAction(QStringLiteral("[253]Восстановить в указанную папку ..."));
    m_actPopupToFolder->setObjectName(QStringLiteral("actPopupToFolder"));
    m_actPopupToSource = m_popup->addAction(QStringLiteral("[255]Восстановить в исходное расположение"));
    m_actPopupToSource->setObjectName(QStringLiteral("actPopupToSource"));
    m_popup->addSeparator();
    m_actProperties = m_popup->addAction(QStringLiteral("[254]Свойства папки"));
    m_actProperties->setObjectName(QStringLiteral("actProperties"));

    m_pnlLog = new QWidget(this);
    m_pnlLog->setObjectName(QStringLiteral("pnlLog"));
    auto* logLayout = new QHBoxLayout(m_pnlLog);
    logLayout->setContentsMargins(0, 0, 0, 0);
    m_edLog = new QTextBrowser(m_pnlLog);
    m_edLog->setObjectName(QStringLiteral("edLog"));
    setupLogView(m_edLog, 9);
    logLayout->addWidget(m_edLog, 1);
    auto* logButtons = new QVBoxLayout;
    m_btnStop = new QPushButton(QStringLiteral("[324]Прервать"), m_pnlLog);
    m_btnStop->setObjectName(QStringLiteral("btnStop"));
    m_btnHide = new QPushButton(QStringLiteral("[316]Скрыть"), m_pnlLog);
    m_btnHide->setObjectName(QStringLiteral("btnHide"));
    logButtons->addWidget(m_btnStop);
    logButtons->addWidget(m_btnHide);
    logButtons->addStretch();
    logLayout->addLayout(logButtons);
    // The log panel appears only when a restore to disk starts.
    m_pnlLog->hide();
    layout->addWidget(m_pnlLog, 2);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_btnClose = new QPushButton(QStringLiteral("[50]Закрыть"), this);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnClose->setAutoDefault(false);
    bottom->addWidget(m_btnClose);
    layout->addLayout(bottom);

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("sbStatus"));
    status->setSizeGripEnabled(false);
    m_lblFolder = new QLabel(status);
    m_lblFolder->setObjectName(QStringLiteral("lblFolder"));
    m_pbGauge = new QProgressBar(status);
    m_pbGauge->setObjectName(QStringLiteral("pbGauge"));
    m_pbGauge->setMaximumWidth(220);
    m_pbGauge->hide();
    status->addWidget(m_lblFolder, 1);
    status->addPermanentWidget(m_pbGauge);
    layout->addWidget(status);

    // None of these buttons takes Enter when focused.
    for (QPushButton* b : {m_btnSkipped, m_btnStop, m_btnHide})
        b->setAutoDefault(false);
    connect(m_btnSkipped, &QPushButton::clicked, this, &BackupViewForm::showFailedList);
    connect(m_chkChangesOnly, &QCheckBox::toggled, this, &BackupViewForm::setChangesOnly);
    connect(m_actToFolder, &QAction::triggered, this, [this] { restoreTo(RestoreTarget::ChosenFolder); });
    connect(m_actToSource, &QAction::triggered, this, [this] { restoreTo(RestoreTarget::SourceLocation); });
    connect(m_actPopupToFolder, &QAction::triggered, this,
            [this] { restoreTo(RestoreTarget::ChosenFolder); });
    connect(m_actPopupToSource, &QAction::triggered, this,
            [this] { restoreTo(RestoreTarget::SourceLocation); });
    connect(m_actOpen, &QAction::triggered, this, [this] { openSelected(false); });
    connect(m_actOpenText, &QAction::triggered, this, [this] { openSelected(true); });
    connect(m_actProperties, &QAction::triggered, this, &BackupViewForm::showFolderProperties);
    connect(m_vtFiles, &QTreeView::doubleClicked, this, &BackupViewForm::activated);
    connect(m_vtFiles, &QTreeView::customContextMenuRequested, this, &BackupViewForm::contextMenu);
    connect(m_vtFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &BackupViewForm::updateCommands);
    // Another folder resets the model and the selection with it, so the commands are worked out
    // again.
    connect(m_model, &QAbstractItemModel::modelReset, this, &BackupViewForm::updateCommands);
    connect(m_btnStop, &QPushButton::clicked, this, &BackupViewForm::stop);
    connect(m_btnHide, &QPushButton::clicked, m_pnlLog, &QWidget::hide);
    // Closing goes through closeEvent, which leaves a running job behind.
    connect(m_btnClose, &QPushButton::clicked, this, &QDialog::close);

    // Typing goes to the list from the start: it finds names and ticks with Space.
    m_vtFiles->setFocus();
    translateWindow(this);
    setWindowTitle(Translate(QStringLiteral("[190]Просмотр резервной копии")));
    // All commands start disabled, since no backup is loaded yet.
    updateCommands();
    resize(900, 640);
}

BackupViewForm::~BackupViewForm()
{
    // A job still running is cancelled when the window goes away.
    if (m_runner)
        m_runner->cancel();
}

void BackupViewForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Loading starts only on the first show. The zero timer lets showEvent return and the window
    // appear before the load begins.
    if (!m_loadStarted) {
        m_loadStarted = true;
        QTimer::singleShot(0, this, &BackupViewForm::startLoading);
    }
}

void BackupViewForm::startLoading()
{
    m_loading = true;
    // A 0..0 range turns the bar into a busy indicator, since the load reports no percentage.
    m_pbGauge->setRange(0, 0);
    m_pbGauge->show();
    setCursor(Qt::BusyCursor);
    updateCommands();
    // The loader is not kept in m_runner, so Stop and Escape do not reach it; m_loading keeps the
    // commands off instead. The last argument is the opposite of the changes-only switch.
    JobRunner* loader = startBackupLoad(m_env.databasePath, m_backupId, m_location, !m_changesOnly);
    connect(loader, &JobRunner::finished, this, [this](const QVariant& result) {
        m_loading = false;
        unsetCursor();
        m_pbGauge->hide();
        updateCommands();
        // A BackupContent pointer means success; any other result is read as an error message.
        if (result.metaType() == QMetaType::fromType<std::shared_ptr<const BackupContent>>())
            showBackup(result.value<std::shared_ptr<const BackupContent>>());
        else
            loadFailed(result.toString());
    });
}

void BackupViewForm::loadFailed(const QString& message)
{
    Trace(QStringLiteral("BackupViewForm: id=") + QString::number(m_backupId) + QStringLiteral(", ") +
          message);
    showMessage(this, u' ' + Translate(QStringLiteral("[571]Ошибка")), message, MessageIcon::Error);
    // loaded is emitted on failure too. openBackupBrowser's handler checks isLoaded before acting.
    emit loaded();
}

void BackupViewForm::showBackup(std::shared_ptr<const BackupContent> backup)
{
    m_backup = std::move(backup);
    const BackupInfo& info = m_backup->info;
    QString type = backupTypeText(info.type);
    // With two or more storages, the type also carries the first caption for storagePosition 0 or
    // 1, and the second for any later position.
    if (info.storages.size() >= 2)
        type += QStringLiteral(", ") + Translate(info.storagePosition <= 1
                                                     ? QStringLiteral("[257]Основное место хранения")
                                                     : QStringLiteral("[854]Дублирование"));
    m_lblType->setText(type);
    m_lblDate->setText(listDateTimeText(info.created));
    m_imgKind->setPixmap(
        styleIcon(info.isArchive ? QStyle::SP_DriveHDIcon : QStyle::SP_DirIcon).pixmap(32, 32));
    // The skipped count and its button appear only when at least one file failed.
    if (info.failedCount >= 1) {
        m_lblSkipped->setText(Translate(QStringLiteral("[177]Пропущено")) + QStringLiteral(": ") +
                              QString::number(info.failedCount));
        m_lblSkipped->show();
        m_btnSkipped->show();
    }
    // Types 2 and 3 get the changes-only box.
    const bool chain = info.type == 2 || info.type == 3;
    m_chkChangesOnly->setVisible(chain);
    // The origin column has content only for a chain state.
    m_vtFiles->setColumnHidden(BackupListModel::BackupColumn, !m_backup->isState());
    // A reload (the changes-only switch) stays in the folder the user is in, or the nearest one
    // above it that the new view has.
    QString shown = m_model->backup() ? m_model->folderPath() : QString();
    m_model->setBackup(m_backup);
    // Walks up one level at a time: "a|b|" is tried, then "a|". Reaching "" leaves the top folder
    // that setBackup showed.
    for (int folder = -1; !shown.isEmpty(); shown = parentListPath(shown)) {
        if ((folder = m_backup->tree.find(shown)) >= 0) {
            m_model->showFolder(folder);
            break;
        }
    }
    // When no row is current, row 0 is made current so the keys work at once.
    if (m_model->rowCount() > 0 && !m_vtFiles->currentIndex().isValid())
        m_vtFiles->setCurrentIndex(m_model->index(0, 0));
    updateStatus();
    updateCommands();
    emit loaded();
}

void BackupViewForm::setChangesOnly(bool changesOnly)
{
    // Nothing to do when the value is unchanged. This also stops the toggled signal from coming
    // back here from the box.
    if (m_changesOnly == changesOnly)
        return;
    m_changesOnly = changesOnly;
    {
        // Sets the box without re-emitting toggled, for calls that do not come from the box.
        const QSignalBlocker blocker(m_chkChangesOnly);
        m_chkChangesOnly->setChecked(changesOnly);
    }
    // Reloads only after the first load has begun and while nothing runs. Otherwise the new value
    // is only used by the next load.
    if (m_loadStarted && !m_loading && !m_runner)
        startLoading();
}

void BackupViewForm::updateStatus()
{
    const QString path = m_model->folderPath();
    // "a|b|" shows as "/a/b"; the top shows "/".
    m_lblFolder->setText(u'/' + QString(path).chopped(path.isEmpty() ? 0 : 1).replace(u'|', u'/'));
}

int BackupViewForm::selectedRow() const
{
    const QModelIndexList rows = m_vtFiles->selectionModel()->selectedRows();
    // -1 unless exactly one row is selected, so the single-item commands are off for a multiple
    // selection.
    return rows.size() == 1 ? rows.front().row() : -1;
}

void BackupViewForm::updateCommands()
{
    // Every command needs a loaded backup with no job and no load under way.
    const bool ready = m_backup != nullptr && !m_runner && !m_loading;
    m_chkChangesOnly->setEnabled(ready);
    // Restoring to the source is off while the backup reports an empty source.
    const bool toSource = ready && !m_backup->anyEmptySource;
    const int row = selectedRow();
    // Row 0 ("..") is neither a file nor a folder here.
    const bool file = ready && row > 0 && m_model->item(row).kind == BackupListModel::Kind::File;
    const bool folder = ready && row > 0 && m_model->item(row).kind == BackupListModel::Kind::Folder;
    m_btnRestore->setEnabled(ready);
    m_actToFolder->setEnabled(ready);
    m_actPopupToFolder->setEnabled(ready);
    m_actToSource->setEnabled(toSource);
    m_actPopupToSource->setEnabled(toSource);
    m_actOpen->setEnabled(file);
    m_actOpenText->setEnabled(file);
    m_actProperties->setEnabled(folder);
}

void BackupViewForm::enterFolder(int folder)
{
    // Folder indexes outside the tree are ignored.
    if (!m_backup || folder < 0 || folder >= m_backup->tree.folderCount())
        return;
    m_model->showFolder(folder);
    if (m_model->rowCount() > 0)
        m_vtFiles->setCurrentIndex(m_model->index(0, 0));
    updateStatus();
}

void BackupViewForm::goUp()
{
    if (!m_backup || m_model->folder() == BackupTree::top)
        return;
    const int from = m_model->folder();
    // After going up, the folder just left is made current, so the user sees where they came from.
    enterFolder(m_backup->tree.folder(from).parent);
    const int row = m_model->rowOfFolder(from);
    if (row > 0)
        m_vtFiles->setCurrentIndex(m_model->index(row, 0));
}

void BackupViewForm::activated(const QModelIndex& index)
{
    // Nothing happens while a job runs.
    if (!index.isValid() || !m_backup || m_runner)
        return;
    const BackupListModel::Item item = m_model->item(index.row());
    switch (item.kind) {
    case BackupListModel::Kind::Up:
        goUp();
        return;
    case BackupListModel::Kind::Folder:
        enterFolder(item.index);
        return;
    case BackupListModel::Kind::File:
        break;
    }
    const QString name = m_backup->records[item.index].name();
    // A double-click or Enter on a file asks before opening it.
    if (askYesNo(this, warningCaption(),
                 formatText(Translate(QStringLiteral("[299]Открыть файл \"%s\" ?")), {name}), false))
        openSelected(false);
}

void BackupViewForm::contextMenu(const QPoint& at)
{
    // The commands are updated first, since the right click may have changed the selection.
    updateCommands();
    m_popup->popup(m_vtFiles->viewport()->mapToGlobal(at));
}

void BackupViewForm::showFolderProperties()
{
    const int row = selectedRow();
    if (!m_backup || row <= 0 || m_model->item(row).kind != BackupListModel::Kind::Folder)
        return;
    const BackupTree::Folder& f = m_backup->tree.folder(m_model->item(row).index);
    FolderPropertiesForm form(f.name, f.size, f.fileCount, this);
    form.exec();
}

void BackupViewForm::showFailedList()
{
    if (!m_backup)
        return;
    FailedListForm form(m_backup->failed, this);
    form.exec();
}

void BackupViewForm::restoreTo(RestoreTarget target)
{
    if (!m_backup || m_runner)
        return;
    if (target == RestoreTarget::SourceLocation && m_backup->anyEmptySource)
        return;
    // With nothing ticked, a single selected row is ticked and restored, so a selection alone is
    // enough. The tick then stays on that row.
    if (!m_model->anyTicked()) {
        const int row = selectedRow();
        if (row > 0)
            m_model->setTicked(row, true);
    }
    // Only ticks in the folder shown count, since changing folders clears them.
    const QVector<int> records = m_model->tickedRecords();
    if (records.isEmpty()) {
        showMessage(this, warningCaption(),
                    Translate(QStringLiteral("[900]Отметьте галочками файлы и папки.")),
                    MessageIcon::Warning);
        return;
    }
    QString password;
    // The password comes first, then the folder; cancelling either one stops before any work is
    // done.
    if (!archivePassword(password))
        return;
    QString folder;
    if (target == RestoreTarget::ChosenFolder) {
        folder = chooseFolder(this);
        if (folder.isEmpty())
            return;
    }
    runRestore(target, records, folder, password, false);
}

void BackupViewForm::openSelected(bool asText)
{
    const int row = selectedRow();
    if (!m_backup || m_runner || row <= 0 || m_model->item(row).kind != BackupListModel::Kind::File)
        return;
    QString password;
    if (!archivePassword(password))
        return;
    // One temporary folder per window, made on the first open and used again after. The restore
    // job is given m_opened too, so the folder is removed only when the last holder lets it go.
    if (!m_opened) {
        const QString temp = m_env.tempFolder ? m_env.tempFolder() : defaultTempFolder();
        QDir().mkpath(temp);
        // QTemporaryDir replaces the XXXXXX with a unique suffix.
        auto opened = std::make_shared<QTemporaryDir>(temp + QStringLiteral("/opened-XXXXXX"));
        if (!opened->isValid()) {
            showMessage(this, u' ' + Translate(QStringLiteral("[571]Ошибка")),
                        formatText(Translate(QStringLiteral("[759]Ошибка создания папки \"%s\".")), {temp}) +
                            u' ' + opened->errorString(),
                        MessageIcon::Error);
            return;
        }
        m_opened = std::move(opened);
    }
    // Opens only the one selected record, whatever is ticked.
    runRestore(RestoreTarget::Open, {m_model->item(row).index}, m_opened->path(), password, asText);
}

bool BackupViewForm::archivePassword(QString& password)
{
    // The recorded password opens the archive as it opens it for the verification; the user is
    // asked only when the row's password cannot be read, and the archive then judges the answer.
    password.clear();
    // For a chain state, every backup of the chain may be read, so each one is checked; otherwise
    // only this backup is.
    const QVector<BackupInfo> read = m_backup->isState() ? m_backup->chain : QVector<BackupInfo>{m_backup->info};
    // No prompt when no backup read has a password that cannot be read from its row. The password
    // then stays empty, and a refusal by the archive is handled after the restore.
    if (std::none_of(read.cbegin(), read.cend(), [](const BackupInfo& info) {
            return info.hasPassword() && recordedArchivePassword(info).isEmpty();
        }))
        return true;
    const std::optional<QString> typed = askPassword(this);
    if (!typed)
        return false;
    // An empty answer is turned down at once rather than sent to the archive.
    if (typed->isEmpty()) {
        showMessage(this, warningCaption(), Translate(QStringLiteral("[572]Пароль введен неверно")),
                    MessageIcon::Warning);
        return false;
    }
    password = *typed;
    return true;
}

QString BackupViewForm::openedFilesFolder() const
{
    return m_opened ? m_opened->path() : QString();
}

void BackupViewForm::setBusy(bool busy)
{
    // While a job runs, the list, Close and the commands are locked, and only Stop is usable.
    m_vtFiles->setEnabled(!busy);
    m_btnStop->setEnabled(busy);
    m_btnClose->setEnabled(!busy);
    if (busy) {
        // Jobs report percentages, so the bar gets a 0..100 range rather than the busy range used
        // while loading.
        m_pbGauge->setRange(0, 100);
        m_pbGauge->setValue(0);
        m_pbGauge->show();
    } else {
        m_pbGauge->hide();
    }
    updateCommands();
}

void BackupViewForm::runRestore(RestoreTarget target, QVector<int> records, const QString& folder,
                                const QString& password, bool asText)
{
    RestoreRequest request;
    request.backup = m_backup;
    request.records = std::move(records);
    request.target = target;
    request.folder = folder;
    request.currentFolder = m_model->folderPath();
    request.password = password;
    // The temp folder is looked up now, when the restore starts.
    request.tempFolder = m_env.tempFolder ? m_env.tempFolder() : defaultTempFolder();
    request.ftpStorage = m_env.ftpStorage;
    request.disconnectShares = m_env.disconnectShares;
    // Opening a file skips the newer-files question and starts the restore at once.
    if (target == RestoreTarget::Open) {
        startRestore(request, asText);
        return;
    }
    // Files in the way that are newer than the backup's copies: the user is asked once, before
    // anything is written. The count looks at the disk, so it runs on a thread of its own.
    m_runner = JobRunner::start([request](JobRunner&, const TransferChannel&) {
        return QVariant::fromValue(countNewerFiles(request));
    });
    setBusy(true);
    connect(m_runner, &JobRunner::finished, this, [this, request, asText](const QVariant& newer) mutable {
        // Cleared first, so that the restore started below can take m_runner.
        m_runner = nullptr;
        setBusy(false);
        // Cancel in the question ends the restore here, before anything is written.
        if (!keepNewerFiles(newer.value<qint64>(), request.keepNewerFiles))
            return;
        startRestore(request, asText);
    });
}

// Asks what to do with `newer` files in the way that are newer than the backup's copies (nothing
// to ask when there are none). False when the restore is called off.
bool BackupViewForm::keepNewerFiles(qint64 newer, bool& keep)
{
    keep = false;
    if (newer <= 0)
        return true;
    const int choice = askRequest(
        this, warningCaption(),
        formatText(Translate(QStringLiteral("[2176]Файлов на месте восстановления, которые новее своих копий в "
                                            "резервной копии: %s.")),
                   {formatCount(newer)}),
        {Translate(QStringLiteral("[2177]Заменить их")), Translate(QStringLiteral("[2178]Оставить более новые")),
         Translate(QStringLiteral("[13]Отмена"))});
    // Choices 0 and 1 are the first two buttons; Cancel or any other value calls the restore off.
    if (choice != 0 && choice != 1)
        return false;
    // The newer files are kept only for the second choice.
    keep = choice == 1;
    return true;
}

void BackupViewForm::startRestore(const RestoreRequest& request, bool asText)
{
    const RestoreTarget target = request.target;
    // Opening a file shows no log panel; restores to disk clear the log and show it.
    if (target != RestoreTarget::Open) {
        m_edLog->clear();
        m_pnlLog->show();
    }
    // The job also gets m_opened, which keeps the temporary folder alive while the job writes
    // there.
    m_runner = JobRunner::startJob<RestoreJob>(request, m_opened);
    setBusy(true);
    connect(m_runner, &JobRunner::lines, this,
            [this](const QStringList& texts) { appendLogLines(m_edLog, texts); });
    connect(m_runner, &JobRunner::percent, m_pbGauge, &QProgressBar::setValue);
    connect(m_runner, &JobRunner::finished, this, [this, request, asText](const QVariant& value) {
        m_runner = nullptr;
        const RestoreResult result = value.value<RestoreResult>();
        // The recorded password refused by the archive: the user is asked, and the restore runs
        // again with the answer.
        if (result.passwordRefused && request.password.isEmpty()) {
            setBusy(false);
            const std::optional<QString> typed = askPassword(this);
            // Cancelling, or an empty answer, falls through and reports the failed result. The
            // rerun carries a typed password, so a second refusal is reported rather than asked
            // about again.
            if (typed && !typed->isEmpty()) {
                RestoreRequest again = request;
                again.password = *typed;
                startRestore(again, asText);
                return;
            }
        }
        restoreEnded(result, request.target, asText);
    });
}

void BackupViewForm::restoreEnded(const RestoreResult& result, RestoreTarget target, bool asText)
{
    setBusy(false);
    if (target != RestoreTarget::Open) {
        // A restore to disk only reports its result; the log panel already shows the details.
        emit restoreFinished(result);
        return;
    }
    // A file to open: its errors, or a program that cannot open it, are told in a box.
    if (!result.openedFile.isEmpty()) {
        appendLogLines(m_edLog, {QStringLiteral("OpenFile = ") + result.openedFile});
        // When openFile returns false, a warning naming the file is shown.
        if (!openFile(result.openedFile, asText))
            showMessage(
                this, warningCaption(),
                formatText(Translate(QStringLiteral("[154]Файл \"%s\" не найден.")), {result.openedFile}),
                MessageIcon::Warning);
    } else if (!result.errorText.isEmpty()) {
        showMessage(this, u' ' + Translate(QStringLiteral("[571]Ошибка")), result.errorText,
                    MessageIcon::Error);
    }
    emit restoreFinished(result);
}

void BackupViewForm::stop()
{
    // Asks the running job to stop; nothing happens when no job runs.
    if (m_runner)
        m_runner->cancel();
}

void BackupViewForm::closeEvent(QCloseEvent* event)
{
    // A job in progress is stopped; it ends on its own thread without the window waiting.
    JobRunner::leave(m_runner, this);
    QDialog::closeEvent(event);
}

void BackupViewForm::keyPressEvent(QKeyEvent* event)
{
    // Escape stops a running job instead of closing the window; with no job it closes the window
    // as usual.
    if (event->key() == Qt::Key_Escape && m_runner) {
        stop();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool BackupViewForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_vtFiles && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter acts like a double-click on the current row.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            activated(m_vtFiles->currentIndex());
            return true;
        }
        // Backspace goes to the folder above.
        if (key->key() == Qt::Key_Backspace) {
            goUp();
            return true;
        }
        // Only a plain Space ticks; Space with modifiers goes on to the view.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            tickCurrent();
            return true;
        }
        // Typing finds names, from whichever cell of the row was clicked.
        const QModelIndex current = m_vtFiles->currentIndex();
        if (current.isValid() && current.column() != BackupListModel::NameColumn && !key->text().isEmpty() &&
            key->text().front().isPrint())
            m_vtFiles->selectionModel()->setCurrentIndex(current.siblingAtColumn(BackupListModel::NameColumn),
                                                         QItemSelectionModel::NoUpdate);
    }
    return QDialog::eventFilter(watched, event);
}

void BackupViewForm::tickCurrent()
{
    // Space ticks the current row whichever of its cells is current; the other selected rows
    // follow it, as a selection is ticked at once.
    const int current = m_vtFiles->currentIndex().row();
    // Row 0 ("..") is ignored, and so is any key while a job runs.
    if (current <= 0 || m_runner)
        return;
    // The new state comes from the current row and is applied to all the rows, so a mixed
    // selection ends up all ticked or all unticked.
    const bool tick = !m_model->isTicked(current);
    m_model->setTicked(current, tick);
    // Only when the current row is part of the selection; a current row outside it is ticked
    // alone.
    if (m_vtFiles->selectionModel()->isRowSelected(current))
        for (const QModelIndex& row : m_vtFiles->selectionModel()->selectedRows())
            m_model->setTicked(row.row(), tick);
}

BackupViewForm* openBackupBrowser(DataModule& dm, int backupId, const QString& location, QWidget* parent,
                                  std::optional<RestoreTarget> restore)
{
    // The location also serves as its own display text.
    auto* form = new BackupViewForm(programBrowserEnvironment(dm), backupId, location, location, parent);
    // The form deletes itself when closed, so the returned pointer is not valid after that.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::NonModal);
    if (restore) {
        // Automatic restore: on the first loaded signal, every row but ".." of the top folder is
        // ticked and restored to the target. The connection is single-shot, so a later reload does
        // not repeat it, and nothing happens when isLoaded reports false.
        QObject::connect(
            form, &BackupViewForm::loaded, form,
            [form, target = *restore] {
                if (!form->isLoaded())
                    return;
                for (int row = 1; row < form->model()->rowCount(); ++row)
                    form->model()->setTicked(row, true);
                // restoreTo still asks for the password when needed and, for a chosen folder, for
                // the folder.
                form->restoreTo(target);
            },
            Qt::SingleShotConnection);
    }
    form->show();
    return form;
}

} // namespace tb::ui
