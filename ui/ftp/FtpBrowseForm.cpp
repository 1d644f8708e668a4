/*
 * Browses an FTP server in a dialog. The user picks an FTP settings record, connects, and sees the
 * server's folders as a tree that is read one folder at a time as rows are expanded. Each server
 * call goes through FtpSession::run as a work function that receives the TFTP connection and a
 * completion function that updates the dialog, the two sharing an Answer through a shared_ptr.
 * Changing the settings drops the session and the tree. In tick mode rows carry check boxes and OK
 * returns every ticked row; otherwise a single selected row is the choice. chooseFtpSources and
 * chooseFtpStorage set the dialog up for choosing sources and a storage folder.
 */
#include "ui/ftp/FtpBrowseForm.h"

#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/SourceData.h"
#include "storage/ftp/FtpListing.h"
#include "storage/ftp/TFTP.h"
#include "store/Database.h"
#include "ui/Dialogs.h"
#include "ui/TreeTicks.h"
#include "ui/Help.h"
#include "ui/ftp/FtpSettingsForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QSqlQuery>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace tb::ui {

namespace {

// Row data beside the display name.
constexpr int kPathRole = Qt::UserRole;
// The row's FTP kind, stored as an int and read back as quint8.
constexpr int kKindRole = Qt::UserRole + 1;
// Whether the row shows an expander and may be read when expanded.
constexpr int kOpenableRole = Qt::UserRole + 2;
constexpr int kFilledRole = Qt::UserRole + 3; // the folder's listing has been read
constexpr int kTickRole = Qt::UserRole + 4;   // the tick state before the user's last change

// Begins with a space, the same form as the option pages' warning caption.
QString warningCaption()
{
    return u' ' + Translate("[34]Внимание!");
}

// Collapses doubled slashes repeatedly until none remain. Example: folder "/" and name "pub" give
// "//pub", which becomes "/pub"; "///x" goes to "//x" and then "/x".
QString childPath(const QString& folder, const QString& name)
{
    QString path = folder + u'/' + name;
    while (path.contains(QStringLiteral("//")))
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

// Every row below `row` (the whole tree for nullptr), depth first in display order.
QIcon kindIcon(quint8 kind)
{
    // Any kind not listed, files included, gets the plain file icon.
    switch (kind) {
    case FtpFolder:
        return styleIcon(QStyle::SP_DirIcon);
    case FtpFolderLink:
        return styleIcon(QStyle::SP_DirLinkIcon);
    case FtpFileLink:
        return styleIcon(QStyle::SP_FileLinkIcon);
    default:
        return styleIcon(QStyle::SP_FileIcon);
    }
}

// What one call of the session brought back.
struct Answer {
    bool ok = false;
    QString error;
    TFTPList listing;
};

} // namespace

// A link to a file is recorded as a plain file; every other kind passes through unchanged.
quint8 sourceTypeOfFtpKind(quint8 kind)
{
    return kind == FtpFileLink ? quint8(FtpFile) : kind;
}

// Collects the FTP settings records used by existing tasks, in row id order. Records are
// de-duplicated by their display text, so two records that look the same are offered once and the
// first is kept. Blank or unreadable records are skipped. A failing query is traced, and whatever
// was collected so far is returned.
QStringList collectKnownFtpSettings(Database& db, KnownFtpSettings source)
{
    QStringList records;
    QStringList shown;
    auto add = [&](const QString& record) {
        if (record.trimmed().isEmpty())
            return;
        QString text;
        try {
            text = GetFTPSettings_st(record, true);
        } catch (const std::exception&) {
            return; // a record that cannot be read cannot be offered
        }
        if (!shown.contains(text)) {
            shown << text;
            records << record;
        }
    };
    try {
        QSqlQuery q;
        if (source == KnownFtpSettings::Sources) {
            RunSQL(db,
                   QStringLiteral("SELECT SourceData FROM Tasks WHERE TaskType<>0 AND length(SourceData)>0 ORDER BY id"),
                   &q);
            while (q.next()) {
                const QString text = q.value(0).toString();
                // A cheap substring test skips rows without FTP sources before the full parse; a
                // row that fails to parse is skipped quietly.
                if (!text.contains(QStringLiteral("SourceData_Type=2")))
                    continue;
                try {
                    add(ReadSourceData(text).accessParam);
                } catch (const std::exception&) {
                }
            }
        } else {
            RunSQL(db, QStringLiteral("SELECT StoragePaths FROM Tasks WHERE TaskType<>0 ORDER BY id"), &q);
            while (q.next()) {
                const QString text = q.value(0).toString();
                if (!text.contains(QStringLiteral("TypePath=2")))
                    continue;
                try {
                    for (const TStoragePath& storage : ParseStoragePaths(text, false))
                        if (storage.TypePath == FtpStorage)
                            add(storage.accessParam);
                } catch (const std::exception&) {
                }
            }
        }
    } catch (const std::exception& e) {
        Trace(QStringLiteral("collectKnownFtpSettings: ") + QString::fromUtf8(e.what()));
    }
    return records;
}

TFTPBrowseForm::TFTPBrowseForm(const FtpBrowseParams& params, QWidget* parent) : QDialog(parent), m_params(params)
{
    setObjectName(QStringLiteral("TFTPBrowseForm"));
    setWindowTitle(m_params.caption.isEmpty() ? QStringLiteral("FTP") : m_params.caption.trimmed());
    // The list and its button are usable unless settings were given and marked unchangeable.
    m_listUsable = !m_params.givenSettings || m_params.settingsChangeable;
    auto* layout = new QVBoxLayout(this);

    m_pnlWork = new QWidget(this);
    auto* work = new QVBoxLayout(m_pnlWork);
    work->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pnlWork, 1);

    m_lblTitle = new QLabel(m_params.title, m_pnlWork);
    m_lblTitle->setObjectName(QStringLiteral("lblTitle"));
    m_lblTitle->setWordWrap(true);
    m_lblTitle->setVisible(!m_params.title.isEmpty());
    work->addWidget(m_lblTitle);

    auto* settingsRow = new QHBoxLayout;
    auto* lblSettings = new QLabel(Translate("[922] Настройки FTP").trimmed() + u':', m_pnlWork);
    m_cbSettings = new QComboBox(m_pnlWork);
    m_cbSettings->setObjectName(QStringLiteral("cbSettings"));
    m_cbSettings->setAccessibleName(Translate("[922] Настройки FTP").trimmed());
    m_cbSettings->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cbSettings->setMinimumContentsLength(30);
    m_cbSettings->installEventFilter(this);
    lblSettings->setBuddy(m_cbSettings);
    m_btnSettings = new QPushButton(Translate("[914]Указать..."), m_pnlWork);
    m_btnSettings->setObjectName(QStringLiteral("btnSettings"));
    m_btnConnect = new QPushButton(Translate("[939]Соединиться"), m_pnlWork);
    m_btnConnect->setObjectName(QStringLiteral("btnConnect"));
    settingsRow->addWidget(lblSettings);
    settingsRow->addWidget(m_cbSettings, 1);
    settingsRow->addWidget(m_btnSettings);
    settingsRow->addWidget(m_btnConnect);
    work->addLayout(settingsRow);

    auto* splitter = new QSplitter(Qt::Vertical, m_pnlWork);
    m_vtTree = new QTreeWidget(splitter);
    m_vtTree->setObjectName(QStringLiteral("vtTree"));
    m_vtTree->setColumnCount(1);
    m_vtTree->setHeaderLabels({Translate("[859]Наименование")});
    m_vtTree->setAccessibleName(Translate("[859]Наименование"));
    m_vtTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_vtTree->header()->setStretchLastSection(true);
    m_memLog = new QTextEdit(splitter);
    m_memLog->setObjectName(QStringLiteral("memLog"));
    m_memLog->setReadOnly(true);
    m_memLog->setAccessibleName(Translate("[2036]Журнал соединения"));
    m_memLog->setLineWrapMode(QTextEdit::NoWrap);
    splitter->addWidget(m_vtTree);
    splitter->addWidget(m_memLog);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    work->addWidget(splitter, 1);

    m_lblCount = new QLabel(this);
    m_lblCount->setObjectName(QStringLiteral("lblCount"));
    m_lblCount->setVisible(m_params.tickMode);
    layout->addWidget(m_lblCount);

    auto* bottom = new QHBoxLayout;
    m_busy = new QProgressBar(this);
    m_busy->setObjectName(QStringLiteral("pbBusy"));
    // A range of 0..0 makes the bar a busy indicator with no progress value.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumWidth(160);
    m_busy->setMaximumHeight(12);
    m_busy->setAccessibleName(Translate("[2037]Идет обмен с сервером"));
    // The bar keeps its room when hidden: the buttons do not jump while a folder is read.
    QSizePolicy keep = m_busy->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_busy->setSizePolicy(keep);
    m_busy->hide();
    bottom->addWidget(m_busy);
    bottom->addStretch();
    auto* buttons = new QDialogButtonBox(this);
    m_btnOK = buttons->addButton(Translate("[810]ОК"), QDialogButtonBox::AcceptRole);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_btnOK->setDefault(true);
    auto* cancel = buttons->addButton(Translate("[13]Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    resize(640, 620);

    // The settings to offer.
    if (m_params.givenSettings) {
        addSettings(*m_params.givenSettings);
        m_cbSettings->setCurrentIndex(0);
    } else if (m_params.database) {
        for (const QString& record : collectKnownFtpSettings(*m_params.database, m_params.knownSettings))
            addSettings(record);
        m_cbSettings->setCurrentIndex(-1);
    }
    m_cbSettings->setEnabled(m_listUsable);
    m_btnSettings->setEnabled(m_listUsable);

    // Single shot at 5 ms: a burst of tick changes or a tree reset leads to one recount.
    m_countTimer.setSingleShot(true);
    m_countTimer.setInterval(5);
    connect(&m_countTimer, &QTimer::timeout, this, &TFTPBrowseForm::updateCount);
    connect(m_btnOK, &QPushButton::clicked, this, &TFTPBrowseForm::btnOKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_btnConnect, &QPushButton::clicked, this, &TFTPBrowseForm::connectClick);
    connect(m_btnSettings, &QPushButton::clicked, this, &TFTPBrowseForm::settingsClick);
    connect(m_cbSettings, &QComboBox::currentIndexChanged, this, &TFTPBrowseForm::settingsChosen);
    connect(m_vtTree, &QTreeWidget::itemExpanded, this, &TFTPBrowseForm::vtTreeExpanded);
    connect(m_vtTree, &QTreeWidget::itemChanged, this, &TFTPBrowseForm::vtTreeItemChanged);
    connect(m_vtTree, &QTreeWidget::itemDoubleClicked, this, &TFTPBrowseForm::vtTreeDoubleClicked);
    updateCount();
}

TFTPBrowseForm::~TFTPBrowseForm() = default;

// The combo shows the readable form of the record and keeps the raw record as item data. A record
// that cannot be read still gets an entry under the generic caption.
void TFTPBrowseForm::addSettings(const QString& record)
{
    QString text;
    try {
        text = GetFTPSettings_st(record, true);
    } catch (const std::exception&) {
        text = Translate("[922] Настройки FTP").trimmed();
    }
    m_cbSettings->addItem(text, record);
}

// Runs only on the first show. The short timer lets the dialog appear before a connection starts;
// fixed given settings connect automatically.
void TFTPBrowseForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    QTimer::singleShot(10, this, [this] {
        updateSettingsButton();
        if (m_params.givenSettings && !m_params.settingsChangeable)
            connectClick();
    });
}

void TFTPBrowseForm::updateSettingsButton()
{
    m_btnSettings->setText(m_cbSettings->currentIndex() < 0 ? Translate("[914]Указать...")
                                                            : Translate("[928]Изменить..."));
}

void TFTPBrowseForm::settingsChosen()
{
    // The tree shows the server of the settings it was read with: other settings, another tree.
    resetConnection();
    updateSettingsButton();
}

// With nothing selected, the edited record is appended and selected, and the index change runs
// settingsChosen. Editing an existing entry keeps the index, so no signal fires and the connection
// is reset explicitly.
void TFTPBrowseForm::settingsClick()
{
    const int at = m_cbSettings->currentIndex();
    const std::optional<QString> record =
        editFTPSettings(this, at < 0 ? QString() : m_cbSettings->itemData(at).toString());
    if (!record)
        return;
    if (at < 0) {
        addSettings(*record);
        m_cbSettings->setCurrentIndex(m_cbSettings->count() - 1);
    } else {
        m_cbSettings->setItemText(at, GetFTPSettings_st(*record, true));
        m_cbSettings->setItemData(at, *record);
        resetConnection();
    }
    updateSettingsButton();
}

// Delete in the settings combo clears the selection, which resets the connection and turns the
// button back to its no-selection caption.
bool TFTPBrowseForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_cbSettings && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        m_cbSettings->setCurrentIndex(-1);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The count timer restarts so that the label drops to zero for the cleared tree.
void TFTPBrowseForm::resetConnection()
{
    // The old connection is closed on its own thread; its answers are not waited for.
    m_session.reset();
    setBusy(false);
    m_vtTree->clear();
    m_countTimer.start();
}

QThread* TFTPBrowseForm::sessionThread() const
{
    return m_session ? m_session->thread() : nullptr;
}

// Busy while the session has calls whose answers have not come back.
bool TFTPBrowseForm::busy() const
{
    return m_session && m_session->pending() > 0;
}

// The whole work panel and OK are disabled during a call; Cancel stays usable so the dialog can
// always be closed.
void TFTPBrowseForm::setBusy(bool busy)
{
    m_pnlWork->setEnabled(!busy);
    m_btnOK->setEnabled(!busy);
    m_busy->setVisible(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TFTPBrowseForm::logLine(const QString& text)
{
    // The colour is reset before each append so that normal lines never take the red of an error
    // line.
    m_memLog->setTextColor(palette().color(QPalette::Text));
    m_memLog->append(text);
    m_memLog->verticalScrollBar()->setValue(m_memLog->verticalScrollBar()->maximum());
}

void TFTPBrowseForm::logError(const QString& text)
{
    m_memLog->setTextColor(Qt::red);
    m_memLog->append(text);
    m_memLog->setTextColor(palette().color(QPalette::Text));
    m_memLog->verticalScrollBar()->setValue(m_memLog->verticalScrollBar()->maximum());
}

QString TFTPBrowseForm::workLog() const
{
    return m_memLog->toPlainText();
}

// Ignored while a call is running. The record is copied before resetConnection, then a fresh
// session connects and lists the start folder, "/" when none is given. On success the start folder
// becomes the single root row, with the path as both its name and its path, and its listing is
// filled in at once.
void TFTPBrowseForm::connectClick()
{
    if (busy())
        return;
    const int at = m_cbSettings->currentIndex();
    if (at < 0) {
        warn(Translate("[940]Укажите настройки FTP."), m_cbSettings);
        return;
    }
    const QString record = m_cbSettings->itemData(at).toString();
    resetConnection();
    m_memLog->clear();
    m_session.reset(new FtpSession);
    connect(m_session.get(), &FtpSession::logLine, this, &TFTPBrowseForm::logLine);
    setBusy(true);
    auto answer = std::make_shared<Answer>();
    const QString start = m_params.startFolder.isEmpty() ? QStringLiteral("/") : m_params.startFolder;
    m_session->run(
        [record, start, answer](TFTP& ftp) {
            if (!ftp.connect(record))
                answer->error = ftp.lastError();
            else if (!ftp.listFolder(start, answer->listing))
                answer->error = ftp.lastError();
            else
                answer->ok = true;
        },
        [this, answer, start] {
            setBusy(false);
            if (!answer->ok) {
                logError(answer->error);
                return;
            }
            QTreeWidgetItem* root = addRow(nullptr, start, start, m_params.startType);
            fill(root, answer->listing);
            m_vtTree->setCurrentItem(root);
            m_vtTree->setFocus();
        });
}

// m_changingTicks is raised while the row is built, so the itemChanged signals from setting data
// and check state are ignored. The previous value is restored rather than cleared, because this
// can run inside an outer guarded section.
QTreeWidgetItem* TFTPBrowseForm::addRow(QTreeWidgetItem* parent, const QString& name, const QString& path,
                                        quint8 kind)
{
    const bool changing = m_changingTicks;
    m_changingTicks = true;
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_vtTree);
    row->setText(0, name);
    row->setIcon(0, kindIcon(kind));
    row->setData(0, kPathRole, path);
    row->setData(0, kKindRole, int(kind));
    row->setData(0, kFilledRole, false);
    if (m_params.tickMode) {
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        // Every new row starts unticked, and kTickRole records that as its state before any user
        // change.
        row->setData(0, kTickRole, int(Qt::Unchecked));
    } else {
        row->setFlags(row->flags() & ~Qt::ItemIsUserCheckable);
    }
    // Folder kinds show an expander before their children are read; files show none.
    setOpenable(row, isFtpFolderKind(kind));
    m_changingTicks = changing;
    return row;
}

void TFTPBrowseForm::setOpenable(QTreeWidgetItem* row, bool openable)
{
    row->setData(0, kOpenableRole, openable);
    row->setChildIndicatorPolicy(openable ? QTreeWidgetItem::ShowIndicator
                                          : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool TFTPBrowseForm::isOpenable(const QTreeWidgetItem* row)
{
    return row->data(0, kOpenableRole).toBool();
}

bool TFTPBrowseForm::isFilled(const QTreeWidgetItem* row)
{
    return row->data(0, kFilledRole).toBool();
}

// Drops "." and "..", entries of kind FtpOther, and files when showFiles is off, then sorts and
// adds the rest. Example: "..", "b.txt", folder "c", folder "A" give A, c, b.txt. The folder is
// marked filled even when empty; an empty folder loses its expander so it is not read again.
void TFTPBrowseForm::fill(QTreeWidgetItem* folder, const QVector<TFTPFile>& listing)
{
    TFTPList shown;
    for (const TFTPFile& entry : listing) {
        if (entry.name == u".." || entry.name == u"." || entry.kind == FtpOther)
            continue;
        if (!m_params.showFiles && isFtpFileKind(entry.kind))
            continue;
        shown << entry;
    }
    // Folders (and links to folders) first, then by name without regard to case.
    std::stable_sort(shown.begin(), shown.end(), [](const TFTPFile& a, const TFTPFile& b) {
        if (isFtpFolderKind(a.kind) != isFtpFolderKind(b.kind))
            return isFtpFolderKind(a.kind);
        return a.name.toLower() < b.name.toLower();
    });
    const QString path = folder->data(0, kPathRole).toString();
    for (const TFTPFile& entry : std::as_const(shown))
        addRow(folder, entry.name, childPath(path, entry.name), entry.kind);
    folder->setData(0, kFilledRole, true);
    if (folder->childCount() > 0) {
        folder->setExpanded(true);
    } else {
        setOpenable(folder, false);
        folder->setExpanded(false);
    }
}

// Only an openable, unread folder row triggers a listing. Without a session, or while another call
// runs, the row collapses again so that a later expand can retry.
void TFTPBrowseForm::vtTreeExpanded(QTreeWidgetItem* row)
{
    if (!isOpenable(row) || isFilled(row) || !isFtpFolderKind(quint8(row->data(0, kKindRole).toInt())))
        return;
    if (!m_session || busy()) {
        row->setExpanded(false);
        return;
    }
    setBusy(true);
    auto answer = std::make_shared<Answer>();
    const QString path = row->data(0, kPathRole).toString();
    m_session->run(
        [path, answer](TFTP& ftp) {
            answer->ok = ftp.listFolder(path, answer->listing);
            if (!answer->ok)
                answer->error = ftp.lastError();
        },
        // The row lives as long as the session: clearing the tree releases the session first.
        [this, answer, row] {
            setBusy(false);
            if (!answer->ok) {
                logError(answer->error);
                row->setExpanded(false);
                return;
            }
            fill(row, answer->listing);
            if (row->childCount() > 0)
                logLine(formatText(Translate("[946]Вход в папку \"%s\" завершен."), {row->text(0)}));
        });
}

// applyTreeTick changes other rows' check states, which emit itemChanged again; the guard stops
// that recursion. Only a real change starts the deferred recount.
void TFTPBrowseForm::vtTreeItemChanged(QTreeWidgetItem* row, int column)
{
    if (m_changingTicks || column != 0 || !m_params.tickMode)
        return;
    m_changingTicks = true;
    const bool changed = applyTreeTick(m_vtTree, row, kTickRole);
    m_changingTicks = false;
    if (changed)
        m_countTimer.start();
}

// In single-choice mode a double click on a file acts like OK; double clicks on folders are left
// to Qt.
void TFTPBrowseForm::vtTreeDoubleClicked(QTreeWidgetItem* row, int)
{
    if (!m_params.tickMode && isFtpFileKind(quint8(row->data(0, kKindRole).toInt())))
        btnOKClick();
}

// Counts every checked row in the whole tree, so ticked folders and ticked rows under them each
// count. The label turns bold once anything is ticked.
void TFTPBrowseForm::updateCount()
{
    if (!m_params.tickMode)
        return;
    int ticked = 0;
    forEachRow(m_vtTree, nullptr, [&](QTreeWidgetItem* row) { ticked += row->checkState(0) == Qt::Checked; });
    QString text = formatText(Translate("[870]Выбрано объектов: %d"), {QString::number(ticked)});
    if (ticked > 0)
        text += QStringLiteral(". ") + Translate("[897]Для подтверждения выбора нажмите \"ОК\".");
    QFont font = m_lblCount->font();
    font.setBold(ticked > 0);
    m_lblCount->setFont(font);
    m_lblCount->setText(text);
}

// Returns the first row in depth-first display order whose path matches exactly, or nullptr.
QTreeWidgetItem* TFTPBrowseForm::findRow(const QString& fullPath) const
{
    QTreeWidgetItem* found = nullptr;
    forEachRow(m_vtTree, nullptr, [&](QTreeWidgetItem* row) {
        if (!found && row->data(0, kPathRole).toString() == fullPath)
            found = row;
    });
    return found;
}

// Folders get the inclusive mask "*.*"; files get no mask.
TSourceData TFTPBrowseForm::rowObject(const QTreeWidgetItem* row)
{
    TSourceData object;
    object.name = row->text(0);
    object.fullpath = row->data(0, kPathRole).toString();
    object.objectType = quint8(row->data(0, kKindRole).toInt());
    object.IsInclusiveMask = true;
    if (isFtpFolderKind(object.objectType))
        object.masks = QStringLiteral("*.*");
    object.isOpenable = isOpenable(row);
    fillDisplayTexts(object);
    return object;
}

TMassSourceData TFTPBrowseForm::tickedObjects() const
{
    TMassSourceData objects;
    for (const QTreeWidgetItem* row : tickedRows(m_vtTree))
        objects.append(rowObject(row));
    return objects;
}

// Exactly one selected row is a choice; zero rows or several give nothing.
std::optional<TSourceData> TFTPBrowseForm::selectedObject() const
{
    const QList<QTreeWidgetItem*> selected = m_vtTree->selectedItems();
    if (selected.size() != 1)
        return std::nullopt;
    return rowObject(selected.front());
}

void TFTPBrowseForm::warn(const QString& text, QWidget* focus)
{
    // The last warning text is kept in m_lastMessage as well as shown.
    m_lastMessage = text;
    showMessage(this, warningCaption(), text, MessageIcon::Warning);
    if (focus)
        focus->setFocus();
}

// Ignored while busy. In tick mode, when nothing is ticked but exactly one row is selected, that
// row is ticked, so a plain selection also counts. With an empty tree OK does nothing. The result
// is the selected combo record, or the given settings when none is selected.
void TFTPBrowseForm::btnOKClick()
{
    if (busy())
        return;
    if (m_params.tickMode) {
        const QList<QTreeWidgetItem*> selected = m_vtTree->selectedItems();
        if (tickedObjects().isEmpty() && selected.size() == 1)
            selected.front()->setCheckState(0, Qt::Checked);
        if (tickedObjects().isEmpty()) {
            if (m_vtTree->topLevelItemCount() == 0)
                return;
            warn(formatText(Translate("[916]Не выбрано ни одного объекта из списка.%sНеобходимо отметить галочками "
                                      "папки и файлы, затем нажать ОК."),
                            {QStringLiteral("\n")}),
                 m_vtTree);
            return;
        }
    } else if (m_params.choiceRequired && !selectedObject()) {
        warn(Translate("[958]Объект не выбран."), m_vtTree);
        return;
    }
    const int at = m_cbSettings->currentIndex();
    m_settingsResult = at >= 0 ? m_cbSettings->itemData(at).toString() : m_params.givenSettings.value_or(QString());
    accept();
}

void TFTPBrowseForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        openHelp(this, QStringLiteral("CreateNewTask"));
        return;
    }
    QDialog::keyPressEvent(event);
}

// The session is dropped before closing, so the dialog never waits for a slow server.
void TFTPBrowseForm::done(int result)
{
    // Closing never waits for a server that is slow to answer: the session ends on its own.
    m_session.reset();
    setBusy(false);
    QDialog::done(result);
}

// Non-empty list settings are fixed and connect automatically on show. Each ticked object leaves
// as a source: file links become files, and isOpenable is cleared.
std::optional<FtpChoice> chooseFtpSources(QWidget* parent, Database* database, const QString& listSettings)
{
    FtpBrowseParams params;
    if (!listSettings.isEmpty()) {
        params.givenSettings = listSettings;
        params.settingsChangeable = false;
    }
    params.knownSettings = KnownFtpSettings::Sources;
    params.database = database;
    params.title = Translate(
        "[924]Укажите настройки для доступа к FTP серверу и нажмите \"Соединиться\". После успешного соединения будет "
        "прочитан список папок и файлов на сервере, который появится на экране в виде дерева. Отметьте папки и файлы, "
        "которые необходимо резервировать, настройте свойства для каждой выбранной папки и нажмите \"ОК\" для "
        "подтверждения выбора.");
    TFTPBrowseForm form(params, parent);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    FtpChoice choice{form.settingsRecord(), {}};
    for (TSourceData object : form.tickedObjects()) {
        object.objectType = sourceTypeOfFtpKind(object.objectType);
        object.isOpenable = false;
        choice.objects << object;
    }
    return choice;
}

// Shows folders only in single-choice mode. A choice is required only when the current storage is
// not FTP or has a blank path; otherwise OK with nothing selected keeps the current path and
// updates just the settings.
std::optional<TStoragePath> chooseFtpStorage(QWidget* parent, Database* database, const TStoragePath& current)
{
    FtpBrowseParams params;
    if (current.TypePath == FtpStorage && !current.accessParam.isEmpty())
        params.givenSettings = current.accessParam;
    params.settingsChangeable = true;
    params.knownSettings = KnownFtpSettings::Storages;
    params.database = database;
    params.showFiles = false;
    params.tickMode = false;
    params.choiceRequired = current.TypePath != FtpStorage || current.fullpath.trimmed().isEmpty();
    params.title = Translate("[372]Укажите настройки для доступа к FTP серверу и нажмите \"Соединиться\". Затем "
                             "выберите папку.");
    TFTPBrowseForm form(params, parent);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    TStoragePath storage = current;
    storage.TypePath = FtpStorage;
    storage.accessParam = form.settingsRecord();
    if (const std::optional<TSourceData> folder = form.selectedObject())
        storage.fullpath = folder->fullpath;
    return storage;
}

} // namespace tb::ui
