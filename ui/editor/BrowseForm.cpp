/*
 * Implements a chooser of files and folders. It shows a tree whose roots are the home folder and
 * the mounted drives, or the entries of one top folder, and each folder is read only when its row
 * first expands. A background thread tests unread folders for contents and reports back by row
 * key, so expand arrows appear only where something is inside. Each row keeps its path, type and
 * state in item data roles, and m_rows maps every key to its row. On OK the chooser yields the
 * ticked rows, the current row or a path typed by hand, each built as a TSourceData by newObject.
 */
#include "ui/editor/BrowseForm.h"

#include "base/Translator.h"
#include "codec/AttrFilter.h"
#include "storage/Drives.h"
#include "ui/Dialogs.h"
#include "ui/TreeTicks.h"
#include "ui/Help.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include <sys/stat.h>

namespace tb::ui {

namespace {

// Row data beside the display name.
constexpr int kPathRole = Qt::UserRole;
// The type is 1 for a drive or folder and 2 for a file, the same values newObject receives.
constexpr int kTypeRole = Qt::UserRole + 1;
constexpr int kHiddenRole = Qt::UserRole + 2;
// Whether the row shows an expand arrow before its children are read.
constexpr int kOpenableRole = Qt::UserRole + 3;
// A row's number, taken from m_nextKey. The contents thread reports back by this key, so its
// answer never carries a pointer to a row.
constexpr int kKeyRole = Qt::UserRole + 4;
constexpr int kReadRole = Qt::UserRole + 5;  // the folder's entries have been read
constexpr int kTickRole = Qt::UserRole + 6;  // the tick state before the user's last change

QString warningCaption()
{
    // The caption starts with a space before the translated word.
    return u' ' + Translate(QStringLiteral("[34]Внимание!"));
}

bool isHiddenName(const QString& name)
{
    // Hidden is decided from the name alone, which is tested as a regular file.
    return fileAttributes(name, S_IFREG).hidden;
}

QString childPath(const QString& folder, const QString& name)
{
    // Avoids a doubled slash under a root: ("/", "home") gives "/home" and ("/home", "a") gives
    // "/home/a".
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

// A new source object as the chooser hands it out: all files taken, nothing excluded.
TSourceData newObject(const QString& name, const QString& path, quint8 type, bool hidden)
{
    TSourceData object;
    object.name = name;
    object.fullpath = path;
    object.objectType = type;
    object.isHidden = hidden;
    object.IsInclusiveMask = true;
    // A file (type 2) gets no mask; folders and drives take every file through "*.*".
    if (type != 2)
        object.masks = QStringLiteral("*.*");
    fillDisplayTexts(object);
    return object;
}

QIcon rowIcon(const TSourceData& object, bool drive)
{
    // A drive row whose path is the home folder gets the home icon; every other drive row gets the
    // disk icon.
    if (drive)
        return styleIcon(object.fullpath == QDir::homePath() ? QStyle::SP_DirHomeIcon : QStyle::SP_DriveHDIcon);
    return styleIcon(object.objectType == 2 ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
}

// Every row below `row` (the whole tree for nullptr), depth first in display order.
} // namespace

bool folderHasContents(const QString& folder, bool withFiles)
{
    // Hidden and system entries count too; without withFiles only subfolders count.
    const QDir::Filters filters = (withFiles ? QDir::AllEntries : QDir::Dirs) | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot;
    QDirIterator it(folder, filters);
    // A fresh iterator's hasNext() is true as soon as one matching entry exists, so the folder is
    // never listed in full.
    return it.hasNext();
}

QString manualPathSample()
{
    return QStringLiteral("//Server/Share/Folder1");
}

// ---- TRefreshExpandButtonsThread ----

TRefreshExpandButtonsThread::TRefreshExpandButtonsThread(bool withFiles, FolderContentsProbe probe)
    : m_withFiles(withFiles), m_probe(probe ? std::move(probe) : FolderContentsProbe(folderHasContents))
{
    // The thread deletes itself once run() returns, so the form can drop its pointer right after
    // cancel().
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TRefreshExpandButtonsThread::~TRefreshExpandButtonsThread() = default;

void TRefreshExpandButtonsThread::add(const QVector<Job>& jobs)
{
    // An empty batch neither queues anything nor starts the thread.
    if (jobs.isEmpty())
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_jobs += jobs;
        // Wakes run() if it is waiting for work; the jobs are appended under the same lock it
        // reads them with.
        m_wake.wakeAll();
    }
    // The first non-empty batch starts the thread at idle priority; later batches reach the loop
    // that is already waiting on m_wake.
    if (!isRunning())
        start(QThread::IdlePriority);
}

void TRefreshExpandButtonsThread::cancel()
{
    bool started = false;
    {
        QMutexLocker lock(&m_mutex);
        // Queued jobs are dropped, and the wake makes run() see the flag and return.
        m_cancelled = true;
        m_jobs.clear();
        m_wake.wakeAll();
        started = isRunning() || isFinished();
    }
    // A thread that was never started never emits finished, so the deleteLater connection would
    // never fire; it is deleted here instead.
    if (!started)
        deleteLater();
}

int TRefreshExpandButtonsThread::pending() const
{
    QMutexLocker lock(&m_mutex);
    // Counts queued jobs plus the one being probed; for example, three queued and one in the probe
    // give 4.
    return int(m_jobs.size()) + m_busy;
}

void TRefreshExpandButtonsThread::run()
{
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&m_mutex);
            // Sleeps until a job arrives or cancel() is called; the loop also covers spurious
            // wakeups.
            while (m_jobs.isEmpty() && !m_cancelled)
                m_wake.wait(&m_mutex);
            if (m_cancelled)
                return;
            job = m_jobs.takeFirst();
            // m_busy counts the job taken off the queue, so pending() still includes it while the
            // probe runs.
            m_busy = 1;
        }
        // The probe runs outside the lock, so add() and cancel() never wait for a folder that is
        // slow to answer.
        const bool openable = m_probe(job.path, m_withFiles);
        QMutexLocker lock(&m_mutex);
        m_busy = 0;
        // The lock is held through the emit, so a cancel during the probe drops its answer and no
        // openable signal follows a cancel.
        if (m_cancelled)
            return;
        if (openable)
            emit this->openable(job.rowKey);
    }
}

// ---- TBrowseForm ----

TBrowseForm::TBrowseForm(const BrowseParams& params, QWidget* parent) : QDialog(parent), m_params(params)
{
    setObjectName(QStringLiteral("TBrowseForm"));
    setWindowTitle(Translate(QStringLiteral("[506]Исходные файлы и папки")).trimmed());
    auto* layout = new QVBoxLayout(this);

    m_lblTitle = new QLabel(m_params.title, this);
    m_lblTitle->setObjectName(QStringLiteral("lblTitle"));
    m_lblTitle->setWordWrap(true);
    // The title label takes space only when a title was given.
    m_lblTitle->setVisible(!m_params.title.isEmpty());
    layout->addWidget(m_lblTitle);

    m_vtTree = new QTreeWidget(this);
    m_vtTree->setObjectName(QStringLiteral("vtTree"));
    m_vtTree->setHeaderHidden(true);
    m_vtTree->setAccessibleName(m_params.title.isEmpty() ? QStringLiteral("[506]Исходные файлы и папки") : m_params.title);
    m_vtTree->setColumnCount(1);
    m_vtTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_vtTree->header()->setStretchLastSection(false);
    // The viewport filter lets a click in the tree turn manual entry off (see eventFilter).
    m_vtTree->viewport()->installEventFilter(this);
    layout->addWidget(m_vtTree, 1);

    auto* countRow = new QHBoxLayout;
    m_lblCount = new QLabel(this);
    m_lblCount->setObjectName(QStringLiteral("lblCount"));
    m_lblCount->setTextFormat(Qt::RichText);
    countRow->addWidget(m_lblCount, 1);
    layout->addLayout(countRow);

    m_pnlManual = new QWidget(this);
    m_pnlManual->setObjectName(QStringLiteral("pnlManual"));
    auto* manual = new QVBoxLayout(m_pnlManual);
    manual->setContentsMargins(0, 0, 0, 0);
    m_chkManual = new QCheckBox(QStringLiteral("[10]Указать путь вручную"), m_pnlManual);
    m_chkManual->setObjectName(QStringLiteral("chkManual"));
    manual->addWidget(m_chkManual);
    m_edPathManual = new QLineEdit(m_pnlManual);
    m_edPathManual->setObjectName(QStringLiteral("edPathManual"));
    m_edPathManual->setAccessibleName(QStringLiteral("[10]Указать путь вручную"));
    // The example is a placeholder: what the user types is the whole path.
    m_edPathManual->setPlaceholderText(manualPathSample());
    m_edPathManual->setText(m_params.manualText);
    m_edPathManual->setEnabled(false);
    manual->addWidget(m_edPathManual);
    m_lblHint = new QLabel(m_pnlManual);
    m_lblHint->setObjectName(QStringLiteral("lblHint"));
    m_lblHint->setWordWrap(true);
    m_lblHint->setText(
        Translate(QStringLiteral("[624]Впишите в поле ввода полный путь к папке/файлу. Для указания сетевого пути "
                                 "введите путь вида \\\\Server\\Share\\Folder1 или \\\\Server\\D$\\Folder1.")) +
        QStringLiteral("\n\n") +
        Translate(QStringLiteral("[1820]ВНИМАНИЕ! В данный момент указанная папка/файл должен быть доступен.")));
    m_lblHint->setEnabled(false);
    manual->addWidget(m_lblHint);
    layout->addWidget(m_pnlManual);

    m_buttons = new QDialogButtonBox(this);
    auto* ok = m_buttons->addButton(QStringLiteral("[810]ОК"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = m_buttons->addButton(QStringLiteral("[13]Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, &TBrowseForm::btnOKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The manual path panel is offered only in the drive tree (no top folder) and only when
    // manualPath is set.
    if (m_params.topFolder.isEmpty() && m_params.manualPath) {
        layout->addWidget(m_buttons);
    } else {
        // Without the manual panel the buttons sit beside the count label.
        m_pnlManual->hide();
        countRow->addWidget(m_buttons);
    }
    translateWindow(this);
    resize(560, 600);

    // The single-shot 5 ms timer folds bursts of collapse, current-row and tick changes into one
    // updateCount().
    m_countTimer.setSingleShot(true);
    m_countTimer.setInterval(5);
    connect(&m_countTimer, &QTimer::timeout, this, &TBrowseForm::updateCount);

    // The thread is given showFiles, so when files are listed a folder holding only files also
    // counts as openable; a null probe falls back to folderHasContents.
    m_thread = new TRefreshExpandButtonsThread(m_params.showFiles, m_params.probe);
    // Queued, because openable is emitted on the worker thread while rows belong to the interface
    // thread.
    connect(m_thread, &TRefreshExpandButtonsThread::openable, this, &TBrowseForm::rowOpenable,
            Qt::QueuedConnection);

    connect(m_vtTree, &QTreeWidget::itemExpanded, this, &TBrowseForm::vtTreeExpanded);
    connect(m_vtTree, &QTreeWidget::itemCollapsed, &m_countTimer, qOverload<>(&QTimer::start));
    connect(m_vtTree, &QTreeWidget::itemChanged, this, &TBrowseForm::vtTreeItemChanged);
    connect(m_vtTree, &QTreeWidget::itemDoubleClicked, this, &TBrowseForm::vtTreeDoubleClicked);
    connect(m_vtTree, &QTreeWidget::currentItemChanged, &m_countTimer, qOverload<>(&QTimer::start));
    connect(m_chkManual, &QCheckBox::toggled, this, &TBrowseForm::chkManualToggled);

    // Without a top folder the roots are home and the drives; with one, its entries become the
    // top-level rows and the title changes.
    if (m_params.topFolder.isEmpty()) {
        addDriveRows();
    } else {
        setWindowTitle(Translate(QStringLiteral("[860]Исключаемые подпапки/файлы")));
        readFolder(nullptr, m_params.topFolder);
    }
    // The start path is opened after the roots exist, because it is found by walking down from
    // them.
    if (!m_params.startPath.isEmpty())
        openStartPath(m_params.startPath);
    updateCount();
}

TBrowseForm::~TBrowseForm()
{
    stopContentsTest();
}

void TBrowseForm::stopContentsTest()
{
    if (!m_thread)
        return;
    // Disconnected first, so an answer already queued never reaches this form. The thread deletes
    // itself, so the pointer is only dropped, and a second call finds it null and returns.
    disconnect(m_thread, nullptr, this, nullptr);
    m_thread->cancel();
    m_thread = nullptr;
}

void TBrowseForm::done(int result)
{
    // Closing never waits for a folder that is slow to answer: the test ends on its own.
    stopContentsTest();
    // Covers accept and reject alike; closeEvent calls the same stop, and the second call does
    // nothing.
    QDialog::done(result);
}

void TBrowseForm::closeEvent(QCloseEvent* event)
{
    stopContentsTest();
    QDialog::closeEvent(event);
}

int TBrowseForm::pendingTests() const
{
    return m_thread ? m_thread->pending() : 0;
}

QTreeWidgetItem* TBrowseForm::addRow(QTreeWidgetItem* parent, const TSourceData& object, bool openable, bool drive)
{
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_vtTree);
    row->setText(0, object.name);
    row->setIcon(0, rowIcon(object, drive));
    row->setData(0, kPathRole, object.fullpath);
    row->setData(0, kTypeRole, int(object.objectType));
    row->setData(0, kHiddenRole, object.isHidden);
    row->setData(0, kReadRole, false);
    // Keys only grow and m_rows never drops them, so a key names one row for the life of the form.
    const quint64 key = m_nextKey++;
    row->setData(0, kKeyRole, key);
    m_rows.insert(key, row);
    if (object.isHidden)
        row->setForeground(0, QColor(Qt::gray));
    // In tick mode rows start unticked, and kTickRole records that state as the previous tick for
    // applyTreeTick.
    if (m_params.tickMode) {
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, Qt::Unchecked);
        row->setData(0, kTickRole, int(Qt::Unchecked));
    }
    setOpenable(row, openable);
    return row;
}

void TBrowseForm::setOpenable(QTreeWidgetItem* row, bool openable)
{
    row->setData(0, kOpenableRole, openable);
    // An openable row shows an arrow even before its children are read; any other row shows one
    // only once it has children.
    row->setChildIndicatorPolicy(openable ? QTreeWidgetItem::ShowIndicator
                                          : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool TBrowseForm::isOpenable(const QTreeWidgetItem* row)
{
    return row->data(0, kOpenableRole).toBool();
}

void TBrowseForm::addDriveRows()
{
    // m_changingTicks stays set while rows are added, so the itemChanged signals raised by
    // setCheckState skip the tick logic.
    m_changingTicks = true;
    const QString home = QDir::homePath();
    // Home comes first, then local drives, then network ones; drive rows are marked openable
    // without a test.
    addRow(nullptr,
           newObject(Translate(QStringLiteral("[1821]Домашняя папка")) + QStringLiteral(" (") + home + u')', home, 1,
                     false),
           true, true);
    const QVector<DriveInfo> drives = driveTable().drives();
    for (const bool network : {false, true}) {
        for (const DriveInfo& drive : drives) {
            if ((drive.kind == DriveKind::Remote) != network)
                continue;
            const QString kind = driveKindText(drive.kind);
            // A network drive, or a local one without a label, is named by its kind. A local drive
            // labelled "Data" at /mnt/d reads "Data (/mnt/d)".
            QString name = network || drive.label.isEmpty() ? kind : drive.label;
            name += QStringLiteral(" (") + drive.mountPoint + u')';
            // A network drive with a known UNC path shows it after its name.
            if (network && !drive.uncPath.isEmpty())
                name += QStringLiteral("   ") + drive.uncPath;
            addRow(nullptr, newObject(name, drive.mountPoint, 1, false), true, true);
        }
    }
    m_changingTicks = false;
}

void TBrowseForm::readFolder(QTreeWidgetItem* parent, const QString& folder)
{
    // The folder is read synchronously on the interface thread, so the wait cursor covers the
    // listing.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QDir::Filters filters = (m_params.showFiles ? QDir::AllEntries : QDir::Dirs) | QDir::Hidden |
                                  QDir::System | QDir::NoDotAndDotDot;
    QFileInfoList entries = QDir(folder).entryInfoList(filters, QDir::NoSort);
    // Folders come first, then names compare in lower case: "b.txt", "Zed/" and "a/" come out as
    // "a", "Zed", "b.txt".
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        if (a.isDir() != b.isDir())
            return a.isDir();
        return a.fileName().toLower() < b.fileName().toLower();
    });
    m_changingTicks = true;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        addRow(parent, newObject(name, childPath(folder, name), entry.isDir() ? 1 : 2, isHiddenName(name)), false,
               false);
    }
    m_changingTicks = false;
    if (parent) {
        parent->setData(0, kReadRole, true);
        // A folder that proves empty once read loses its arrow, even if the thread had marked it
        // openable.
        if (parent->childCount() == 0)
            setOpenable(parent, false);
    }
    QApplication::restoreOverrideCursor();
    // Tests the childless folders under the new rows; called with nullptr it covers the whole
    // tree.
    startContentsTest(parent);
}

void TBrowseForm::collectUntested(QTreeWidgetItem* row, QVector<TRefreshExpandButtonsThread::Job>& jobs)
{
    // With nullptr the walk starts at the top-level rows.
    const int count = row ? row->childCount() : m_vtTree->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* child = row ? row->child(i) : m_vtTree->topLevelItem(i);
        // Files are never tested.
        if (child->data(0, kTypeRole).toInt() == 2)
            continue;
        // Rows that already have children are descended into. A childless folder becomes a job
        // only if it is unread and not yet openable, so drive rows and answered folders are not
        // tested again.
        if (child->childCount() > 0)
            collectUntested(child, jobs);
        else if (!child->data(0, kReadRole).toBool() && !isOpenable(child))
            jobs.append({child->data(0, kKeyRole).toULongLong(), child->data(0, kPathRole).toString()});
    }
}

void TBrowseForm::startContentsTest(QTreeWidgetItem* parent)
{
    // Nothing is queued once stopContentsTest has run.
    if (!m_thread)
        return;
    QVector<TRefreshExpandButtonsThread::Job> jobs;
    collectUntested(parent, jobs);
    m_thread->add(jobs);
}

void TBrowseForm::rowOpenable(quint64 rowKey)
{
    QTreeWidgetItem* row = m_rows.value(rowKey);
    // A key with no row gives nullptr and is ignored; a row read in the meantime keeps the state
    // readFolder gave it.
    if (row && !row->data(0, kReadRole).toBool())
        setOpenable(row, true);
}

void TBrowseForm::vtTreeExpanded(QTreeWidgetItem* row)
{
    // Files are never read, and a folder is read only on its first expansion.
    if (row->data(0, kTypeRole).toInt() == 2 || row->data(0, kReadRole).toBool())
        return;
    readFolder(row, row->data(0, kPathRole).toString());
}

void TBrowseForm::vtTreeItemChanged(QTreeWidgetItem* row, int column)
{
    // Only a change made by the user in column 0 in tick mode gets through; row building sets
    // m_changingTicks.
    if (m_changingTicks || column != 0 || !m_params.tickMode)
        return;
    // The flag also swallows the itemChanged signals raised by the tick edits applyTreeTick makes
    // itself.
    m_changingTicks = true;
    const bool changed = applyTreeTick(m_vtTree, row, kTickRole);
    m_changingTicks = false;
    if (changed)
        m_countTimer.start();
}

void TBrowseForm::vtTreeDoubleClicked(QTreeWidgetItem* row, int)
{
    // A double-click on a file opens it with the desktop's program; folders keep the tree's
    // default double-click.
    if (row->data(0, kTypeRole).toInt() == 2)
        QDesktopServices::openUrl(QUrl::fromLocalFile(row->data(0, kPathRole).toString()));
}

bool TBrowseForm::eventFilter(QObject* watched, QEvent* event)
{
    // Any mouse press in the tree turns manual entry off, so choosing in the tree takes over
    // again; the event still goes on to the tree.
    if (watched == m_vtTree->viewport() && event->type() == QEvent::MouseButtonPress && m_chkManual->isChecked())
        m_chkManual->setChecked(false);
    return QDialog::eventFilter(watched, event);
}

void TBrowseForm::chkManualToggled(bool checked)
{
    m_edPathManual->setEnabled(checked);
    m_lblHint->setEnabled(checked);
    // The count label and the tree are dimmed while the typed path is in use.
    m_lblCount->setEnabled(!checked);
    m_vtTree->setStyleSheet(checked ? QStringLiteral("QTreeWidget { background: palette(window); color: gray; }")
                                    : QString());
    if (checked) {
        m_edPathManual->setFocus();
        m_edPathManual->selectAll();
    }
}

void TBrowseForm::updateCount()
{
    QFont font = m_lblCount->font();
    // In tick mode every ticked row in the whole tree is counted, and the text turns bold once at
    // least one is ticked.
    if (m_params.tickMode) {
        int ticked = 0;
        forEachRow(m_vtTree, nullptr, [&](QTreeWidgetItem* row) { ticked += row->checkState(0) == Qt::Checked; });
        QString text = formatText(Translate(QStringLiteral("[870]Выбрано объектов: %d")), {QString::number(ticked)});
        if (ticked > 0)
            text += QStringLiteral(". ") + Translate(QStringLiteral("[897]Для подтверждения выбора нажмите \"ОК\"."));
        font.setBold(ticked > 0);
        // Escaped because the label is rich text and names or paths may contain markup characters.
        m_lblCount->setText(text.toHtmlEscaped());
    } else {
        QTreeWidgetItem* row = m_vtTree->currentItem();
        font.setBold(row != nullptr);
        // Without tick mode the label shows the current row's path, or the start path when no row
        // is current.
        m_lblCount->setText((row ? row->data(0, kPathRole).toString() : m_params.startPath).toHtmlEscaped());
    }
    m_lblCount->setFont(font);
}

void TBrowseForm::openStartPath(const QString& path)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString wanted = path;
    // Trailing slashes are dropped, but a lone "/" stays: "/home/a//" becomes "/home/a".
    while (wanted.size() > 1 && wanted.endsWith(u'/'))
        wanted.chop(1);
    QTreeWidgetItem* reached = nullptr;
    for (;;) {
        const int count = reached ? reached->childCount() : m_vtTree->topLevelItemCount();
        QTreeWidgetItem* next = nullptr;
        qsizetype nextLength = -1;
        for (int i = 0; i < count; ++i) {
            QTreeWidgetItem* child = reached ? reached->child(i) : m_vtTree->topLevelItem(i);
            const QString childPath = child->data(0, kPathRole).toString();
            // Names are case-sensitive and whole components count ("/home/a" does not begin
            // "/home/ab"). Mount points lie inside each other, so the deepest one that holds the path wins.
            const bool holds =
                wanted == childPath || wanted.startsWith(childPath.endsWith(u'/') ? childPath : childPath + u'/');
            // The longest holding path wins: with mount points "/" and "/home" and the path
            // "/home/a", both hold it and "/home" is taken.
            if (holds && childPath.size() > nextLength) {
                next = child;
                nextLength = childPath.size();
            }
        }
        if (!next)
            break;
        reached = next;
        // An exact match ends the walk without expanding the matched row.
        if (reached->data(0, kPathRole).toString() == wanted)
            break;
        // Expanding fires itemExpanded, which reads the folder, so the next level exists for the
        // following pass.
        reached->setExpanded(true);
    }
    if (reached) {
        m_vtTree->setCurrentItem(reached);
        m_vtTree->scrollToItem(reached);
        // When no row matches the whole path, the deepest holder stays current and is collapsed
        // again.
        if (reached->childCount() > 0)
            reached->setExpanded(false);
    }
    QApplication::restoreOverrideCursor();
}

QTreeWidgetItem* TBrowseForm::findRow(const QString& fullPath) const
{
    // Searches every row ever added, comparing paths exactly.
    for (QTreeWidgetItem* row : m_rows)
        if (row->data(0, kPathRole).toString() == fullPath)
            return row;
    return nullptr;
}

TSourceData TBrowseForm::rowObject(const QTreeWidgetItem* row)
{
    // Rebuilt through newObject, so masks and display texts come out as for a new object; the only
    // state taken from the row is whether it is openable.
    TSourceData object = newObject(row->text(0), row->data(0, kPathRole).toString(),
                                   quint8(row->data(0, kTypeRole).toInt()), row->data(0, kHiddenRole).toBool());
    object.isOpenable = isOpenable(row);
    return object;
}

TMassSourceData TBrowseForm::tickedObjects() const
{
    TMassSourceData objects;
    for (const QTreeWidgetItem* row : tickedRows(m_vtTree))
        objects.append(rowObject(row));
    return objects;
}

std::optional<TSourceData> TBrowseForm::focusedObject() const
{
    if (QTreeWidgetItem* row = m_vtTree->currentItem())
        return rowObject(row);
    return std::nullopt;
}

void TBrowseForm::warn(const QString& text, QWidget* focus)
{
    // The text is kept in m_lastMessage; focus moves to `focus` afterwards when one is given.
    m_lastMessage = text;
    showMessage(this, warningCaption(), text, MessageIcon::Warning);
    if (focus)
        focus->setFocus();
}

void TBrowseForm::btnOKClick()
{
    // Reset first, so a typed object exists only when this OK chose one.
    m_manualObject.reset();
    // The checks run in order: a typed path (panel visible and ticked), then tick mode, then the
    // current row. Each failure warns and keeps the dialog open.
    if (m_pnlManual->isVisibleTo(this) && m_chkManual->isChecked()) {
        QString path = m_edPathManual->text().trimmed();
        if (path.isEmpty()) {
            warn(Translate(QStringLiteral("[958]Объект не выбран.")), m_edPathManual);
            return;
        }
        // For example "/srv/data/" becomes "/srv/data", while "/" is kept.
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        int type = 0;
        {
            // The wait panel is scoped to the access check and ends before any warning is shown.
            WaitPanelForm wait(Translate(QStringLiteral("[907]Проверка доступа к объекту. Пожалуйста, подождите...")));
            // Only absolute paths: a relative one would name a folder of wherever the program was started.
            const QFileInfo info(path);
            // Type 1 is a folder and 2 a file; 0 (missing, or a relative path) leads to the
            // warning below.
            if (QDir::isAbsolutePath(path) && info.exists())
                type = info.isDir() ? 1 : 2;
        }
        if (type == 0) {
            warn(formatText(Translate(QStringLiteral("[905]Объект \"%s\" недоступен или отсутствует.")), {path}) +
                     QStringLiteral("\r\n") + Translate(QStringLiteral("[625]Проверьте правильность указания пути.")),
                 m_edPathManual);
            return;
        }
        // The name is the last component: "/srv/data" gives "data", and "/" stays "/".
        const QString name = path == QStringLiteral("/") ? path : path.mid(path.lastIndexOf(u'/') + 1);
        m_manualObject = newObject(name, path, quint8(type), isHiddenName(name));
        accept();
        return;
    }
    if (m_params.tickMode) {
        // With nothing ticked the current row is ticked for the user, so OK on a highlighted row
        // is enough.
        if (tickedObjects().isEmpty() && m_vtTree->currentItem())
            m_vtTree->currentItem()->setCheckState(0, Qt::Checked);
        if (tickedObjects().isEmpty()) {
            warn(Translate(QStringLiteral("[947]Не выбрано ни одного объекта.")), m_vtTree);
            return;
        }
        accept();
        return;
    }
    // Without tick mode the current row is the choice, and there must be one.
    if (!m_vtTree->currentItem()) {
        warn(Translate(QStringLiteral("[958]Объект не выбран.")), m_vtTree);
        return;
    }
    accept();
}

void TBrowseForm::keyPressEvent(QKeyEvent* event)
{
    // F1 opens the help page and is not passed on; every other key gets the dialog's usual
    // handling.
    if (event->key() == Qt::Key_F1) {
        openHelp(this, QStringLiteral("CreateNewTask"));
        return;
    }
    QDialog::keyPressEvent(event);
}

std::optional<TMassSourceData> chooseLocalObjects(QWidget* parent, const QString& caption, const QString& hint)
{
    // The main window keeps the drive table; before its first refresh the local volumes are read here.
    if (driveTable().drives().isEmpty())
        driveTable().refresh(MountTableSource(), false);
    BrowseParams params;
    // Apart from the title, every parameter keeps its BrowseParams default.
    params.title = hint.isEmpty() ? Translate(QStringLiteral("[900]Отметьте галочками файлы и папки.")) : hint;
    TBrowseForm form(params, parent);
    if (!caption.isEmpty())
        form.setWindowTitle(caption);
    // Cancel gives nullopt.
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    // A typed path wins over any ticks and comes back as a one-element list.
    if (const auto manual = form.manualObject())
        return TMassSourceData{*manual};
    return form.tickedObjects();
}

} // namespace tb::ui
