/*
 * Edits a task's list of backup source objects, either local files and folders or FTP objects, and
 * never a mix of the two. load() parses the task's SourceData column into m_list, and fillList()
 * redraws the tree and the FTP panel from m_list. Each change (add, replace, delete, new FTP
 * settings) goes through save(), which writes the whole list back at once and emits changed. A
 * list that fails to parse is recorded in m_damaged, and editable() then blocks every change. Drag
 * and drop and keyboard shortcuts are handled by an event filter installed on the tree and on its
 * viewport.
 */
#include "ui/pages/SourcesPage.h"

#include "ui/startup/Startup.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/StoragePaths.h"
#include "store/Database.h"
#include "ui/Dialogs.h"
#include "ui/ftp/FtpBrowseForm.h"
#include "ui/ftp/FtpSettingsForm.h"
#include "ui/pages/PageTexts.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSqlQuery>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <climits>

namespace tb::ui {

namespace {

// Adds exactly one "/" when it is missing, so "/a" and "/a/" compare equal.
QString withSlash(const QString& path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

QString warningCaption()
{
    return u' ' + Translate(QStringLiteral("[34]Внимание!"));
}

} // namespace

std::optional<TSourceData> localSourceObject(const QString& path)
{
    // An empty path, or one with PATH_MAX characters or more, is refused before the file system is
    // asked.
    if (path.isEmpty() || path.size() >= PATH_MAX)
        return std::nullopt;
    // cleanPath removes "." parts and repeated or trailing slashes. For example, "/home/u/.cfg/"
    // becomes "/home/u/.cfg", whose name ".cfg" makes the object hidden.
    QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    const bool isRoot = clean == u"/";
    TSourceData object;
    object.fullpath = clean;
    // fileName() of "/" is empty, so the root uses the path itself as its name.
    object.name = isRoot ? clean : info.fileName();
    // A symlink is judged by its target here, because QFileInfo follows links for isDir and
    // isFile.
    if (info.isDir()) {
        object.objectType = 1;
        object.IsInclusiveMask = true;
        object.masks = QStringLiteral("*.*");
    } else if (info.isFile()) {
        object.objectType = 2;
    } else {
        return std::nullopt; // gone, or a socket, device or pipe
    }
    object.isHidden = !isRoot && info.fileName().startsWith(u'.');
    fillDisplayTexts(object);
    return object;
}

QString normalisedLocalFolder(const QString& path)
{
    // For example, " /data// " trims to "/data//" and loses slashes until "/data". "///" stops at
    // "/" because the loop keeps at least one character.
    QString result = path.trimmed();
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

bool sameLocalSource(const QString& a, const QString& b)
{
    // Both sides are normalised and then given one trailing slash. "/a/" equals "/a", while "/A"
    // differs from "/a", because QString comparison is case-sensitive.
    return withSlash(normalisedLocalFolder(a)) == withSlash(normalisedLocalFolder(b));
}

SourcesPage::SourcesPage(DataModule& dm, QWidget* parent) : QWidget(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("tsSources"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);

    m_pnlFtp = new QWidget(this);
    m_pnlFtp->setObjectName(QStringLiteral("pnlFtp"));
    auto* ftpLayout = new QHBoxLayout(m_pnlFtp);
    ftpLayout->setContentsMargins(0, 0, 0, 0);
    m_lblFtp = new QLabel(m_pnlFtp);
    m_lblFtp->setObjectName(QStringLiteral("lblFtp"));
    m_btnFtpChange = new QPushButton(QStringLiteral("[928]Изменить..."), m_pnlFtp);
    m_btnFtpChange->setObjectName(QStringLiteral("btnFtpChange"));
    ftpLayout->addWidget(m_lblFtp, 1);
    ftpLayout->addWidget(m_btnFtpChange);
    layout->addWidget(m_pnlFtp);
    m_lblDamaged = new QLabel(this);
    m_lblDamaged->setObjectName(QStringLiteral("lblDamaged"));
    m_lblDamaged->setWordWrap(true);
    m_lblDamaged->setStyleSheet(QStringLiteral("color: red"));
    layout->addWidget(m_lblDamaged);

    auto* row = new QHBoxLayout;
    m_vtSources = new QTreeWidget(this);
    m_vtSources->setObjectName(QStringLiteral("vtSources"));
    m_vtSources->setRootIsDecorated(false);
    m_vtSources->setUniformRowHeights(true);
    m_vtSources->setSelectionMode(QAbstractItemView::ExtendedSelection);
    setListCaptions(m_vtSources, {QStringLiteral("[863]Полный путь"), QStringLiteral("[116]Маски файлов"),
                                  QStringLiteral("[861]Атрибуты файлов"), QStringLiteral("[115]Подпапки/файлы")});
    fitSections(m_vtSources, {320, 140, 160});
    // The viewport receives the drag events and the tree receives key presses, so both filters are
    // installed and eventFilter tells them apart by the watched object.
    m_vtSources->viewport()->setAcceptDrops(true);
    m_vtSources->viewport()->installEventFilter(this);
    m_vtSources->installEventFilter(this);
    row->addWidget(m_vtSources, 1);

    auto* buttons = new QVBoxLayout;
    m_btnAdd = new QPushButton(QStringLiteral("[26]Добавить"), this);
    m_btnAdd->setObjectName(QStringLiteral("btnAdd"));
    // The add button opens a menu instead of acting directly; each entry checks on its own that
    // the list is editable.
    auto* addMenu = new QMenu(m_btnAdd);
    addMenu->addAction(Translate(QStringLiteral("[549]Локальные файлы и папки ...")), this, &SourcesPage::addLocal);
    addMenu->addAction(Translate(QStringLiteral("[548]Файлы и папки на FTP")), this, &SourcesPage::addFtp);
    m_btnAdd->setMenu(addMenu);
    m_btnProperties = new QPushButton(QStringLiteral("[899]Параметры"), this);
    m_btnProperties->setObjectName(QStringLiteral("btnProperties"));
    m_btnDelete = new QPushButton(QStringLiteral("[23]Удалить"), this);
    m_btnDelete->setObjectName(QStringLiteral("btnDelete"));
    m_btnCount = new QPushButton(QStringLiteral("[86]Посчитать"), this);
    m_btnCount->setObjectName(QStringLiteral("btnCount"));
    for (QPushButton* b : {m_btnAdd, m_btnProperties, m_btnDelete, m_btnCount})
        buttons->addWidget(b);
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row, 1);
    translateWindow(this);

    connect(m_btnProperties, &QPushButton::clicked, this, &SourcesPage::editSelected);
    connect(m_btnDelete, &QPushButton::clicked, this, [this] { deleteSelected(true); });
    // Counting is only requested by signal, with the current task id.
    connect(m_btnCount, &QPushButton::clicked, this, [this] { emit countRequested(m_taskId); });
    connect(m_btnFtpChange, &QPushButton::clicked, this, &SourcesPage::changeFtpSettings);
    connect(m_vtSources, &QTreeWidget::itemSelectionChanged, this, &SourcesPage::updateEnabling);
    connect(m_vtSources, &QTreeWidget::itemDoubleClicked, this, &SourcesPage::editSelected);

    // The default chooser returns at most one folder, and an empty list when cancelled; addLocal
    // then adds nothing.
    chooseLocalObjects = [](QWidget* parent) -> QStringList {
        const QString folder =
            QFileDialog::getExistingDirectory(parent, Translate(QStringLiteral("[900]Отметьте галочками файлы и папки.")));
        return folder.isEmpty() ? QStringList{} : QStringList{folder};
    };
    clear();
}

void SourcesPage::clear()
{
    m_taskId = -1;
    m_isSync = false;
    m_list = {};
    m_damaged.clear();
    fillList();
}

void SourcesPage::load(int taskId)
{
    m_taskId = taskId;
    m_list = {};
    m_isSync = false;
    m_damaged.clear();
    QSqlQuery q;
    RunSQL(m_dm.db(), QStringLiteral("SELECT SourceData, BackupType, TaskType FROM Tasks WHERE id=?"), &q, {taskId});
    // A missing row or a TaskType of 0 leaves the list empty. If SourceData fails to parse, the
    // list is also empty and the exception text goes into m_damaged.
    if (q.next() && q.value(2).toInt() != 0) {
        // BackupType 4 sets m_isSync, which here changes only the caption of the count button.
        m_isSync = q.value(1).toInt() == 4;
        try {
            m_list = ReadSourceData(q.value(0).toString());
        } catch (const std::exception& e) {
            m_list = {};
            m_damaged = exceptionText(e);
        }
    }
    fillList();
}

void SourcesPage::fillList()
{
    const bool ftp = isFtp();
    m_pnlFtp->setVisible(ftp);
    // The damaged text is always formatted, but the label is visible only when m_damaged is set.
    m_lblDamaged->setVisible(!m_damaged.isEmpty());
    m_lblDamaged->setText(formatText(
        Translate(QStringLiteral("[1783]Список источников задания поврежден и не может быть изменен здесь: %s")),
        {m_damaged}));
    if (ftp)
        m_lblFtp->setText(Translate(QStringLiteral("[922] Настройки FTP")).trimmed() + QStringLiteral(": ") +
                          GetFTPSettings_st(m_list.accessParam, true));
    // File attributes do not apply to FTP objects, so that column is hidden and its cells stay
    // empty.
    m_vtSources->setColumnHidden(AttrColumn, ftp);
    m_btnCount->setText(m_isSync ? Translate(QStringLiteral("[29]Анализ")) : Translate(QStringLiteral("[86]Посчитать")));

    // The tree is rebuilt from m_list in list order, so a top-level row index equals the index
    // into m_list.items. deleteSelected and editSelected rely on this.
    m_vtSources->clear();
    for (const TSourceData& object : m_list.items) {
        auto* item = new QTreeWidgetItem(m_vtSources);
        const bool isRoot = object.fullpath == u"/";
        item->setIcon(PathColumn, styleIcon(isRoot               ? QStyle::SP_DriveHDIcon
                                                      : object.isFolder() ? QStyle::SP_DirIcon
                                                                          : QStyle::SP_FileIcon));
        item->setText(PathColumn, object.fullpath);
        item->setToolTip(PathColumn, object.fullpath);
        item->setText(MasksColumn, object.masks_st);
        item->setText(AttrColumn, ftp ? QString() : object.excludedAttr_st);
        item->setText(ObjectsColumn, object.excludedObjects_st);
        item->setToolTip(ObjectsColumn, object.excludedObjects_st);
    }
    // Rebuilding drops the selection, so the buttons are re-evaluated here.
    updateEnabling();
}

void SourcesPage::updateEnabling()
{
    // Add stays enabled with an empty list. Delete needs a selection, and Properties needs exactly
    // one selected row. Count needs at least one object.
    const bool task = editable();
    const qsizetype selected = m_vtSources->selectedItems().size();
    m_btnAdd->setEnabled(task);
    m_btnDelete->setEnabled(task && selected > 0);
    m_btnProperties->setEnabled(task && selected == 1);
    m_btnCount->setEnabled(task && !m_list.items.isEmpty());
}

void SourcesPage::save()
{
    // The FTP access line goes with FTP objects only: an emptied FTP list becomes an empty local one.
    const bool ftp = isFtp();
    // Packing takes its kind from isFtp(), not from the stored type, so the written kind follows
    // the items currently in the list.
    const QString text = PackSourceData(ftp ? FtpSources : LocalSources, ftp ? m_list.accessParam : QString(),
                                        m_list.items);
    RunSQL(m_dm.db(), QStringLiteral("UPDATE Tasks SET SourceData=? WHERE id=?"), nullptr, {text, m_taskId}, true);
    // m_list is brought into line with what was written, so later isFtp() and accessParam reads
    // match the row.
    if (!ftp) {
        m_list.SourceData_Type = LocalSources;
        m_list.accessParam.clear();
    }
    emit changed(m_taskId);
}

int SourcesPage::addObjects(int kind, const QString& accessParam, const TMassSourceData& objects)
{
    int added = 0;
    for (const TSourceData& object : objects) {
        // The loop keeps the last matching index. It compares FTP paths with the same local-path
        // rule.
        qsizetype existing = -1;
        for (qsizetype i = 0; i < m_list.items.size(); ++i)
            if (sameLocalSource(m_list.items[i].fullpath, object.fullpath))
                existing = i;
        if (existing >= 0) {
            const QString question = formatText(Translate(QStringLiteral(
                                                    "[495]Объект \"%s\" уже существует в списке.%sЗаменить его?")),
                                                {object.fullpath, QStringLiteral("\n")});
            // A declined replacement is skipped and not counted. An object that appears twice in
            // `objects` asks again, because the first copy is already in the list.
            if (!askYesNo(this, u' ' + Translate(QStringLiteral("[426]Существует")), question, false))
                continue;
            m_list.items[existing] = object;
        } else {
            m_list.items.push_back(object);
        }
        ++added;
    }
    // Nothing is written when every object was declined. Otherwise the list kind and access line
    // are taken from the arguments, and the list is saved and redrawn.
    if (added > 0) {
        m_list.SourceData_Type = kind;
        m_list.accessParam = accessParam;
        save();
        fillList();
    }
    return added;
}

bool SourcesPage::sameKind(int kind)
{
    // An empty list accepts either kind. Otherwise the requested kind must match the current one,
    // and a mismatch shows a warning and returns false.
    if (m_list.items.isEmpty() || (kind == FtpSources) == isFtp())
        return true;
    showMessage(this, warningCaption(),
                formatText(Translate(QStringLiteral("[2034]Список источников содержит объекты только одного вида: "
                                                    "локальные и сетевые или на FTP.%sЧтобы добавить эти объекты, "
                                                    "сначала удалите объекты другого вида.")),
                           {QStringLiteral("\n")}),
                MessageIcon::Warning);
    return false;
}

void SourcesPage::addFtp()
{
    if (!editable() || !sameKind(FtpSources))
        return;
    // The current FTP access line is offered only when the list already holds FTP objects;
    // otherwise the chooser starts without one.
    const std::optional<FtpChoice> chosen = chooseFtpSources(this, &m_dm.db(), isFtp() ? m_list.accessParam : QString());
    if (!chosen || addObjects(FtpSources, chosen->settings, chosen->objects) == 0)
        return;
    // One new folder is tuned at once.
    if (chosen->objects.size() == 1 && chosen->objects.front().isFolder())
        for (qsizetype i = 0; i < m_list.items.size(); ++i)
            if (m_list.items[i].fullpath == chosen->objects.front().fullpath)
                emit editSourceRequested(m_taskId, int(i));
}

void SourcesPage::changeFtpSettings()
{
    // The settings button works only for an FTP list, since the access line is kept only for FTP
    // objects.
    if (!editable() || !isFtp())
        return;
    if (const std::optional<QString> record = editFTPSettings(this, m_list.accessParam)) {
        m_list.accessParam = *record;
        save();
        fillList();
    }
}

int SourcesPage::addLocalPaths(const QStringList& paths)
{
    if (!editable() || isFtp())
        return 0;
    // Paths are split into usable objects and refused ones. Usable ones are added in one pass, and
    // refused ones are listed together in a single warning afterwards.
    TMassSourceData objects;
    QStringList refused;
    for (const QString& path : paths) {
        if (const std::optional<TSourceData> object = localSourceObject(path))
            objects << *object;
        else
            refused << path;
    }
    const int added = addObjects(LocalSources, QString(), objects);
    // The warning is shown even when other paths were added, and the returned count covers only
    // the added ones.
    if (!refused.isEmpty())
        showMessage(this, warningCaption(),
                    formatText(Translate(QStringLiteral("[1781]Эти объекты не добавлены: это не файлы и не папки, "
                                                        "или их путь слишком длинный:%s%s")),
                               {QStringLiteral("\n"), refused.join(u'\n')}),
                    MessageIcon::Warning);
    return added;
}

void SourcesPage::deleteSelected(bool ask)
{
    // Row indexes are collected before the editable check and map directly to m_list.items, as
    // fillList guarantees.
    QList<int> rows;
    for (QTreeWidgetItem* item : m_vtSources->selectedItems())
        rows << m_vtSources->indexOfTopLevelItem(item);
    if (rows.isEmpty() || !editable())
        return;
    if (ask && !askYesNo(this, Translate(QStringLiteral("[47] Удаление")),
                         Translate(QStringLiteral("[921]Удалить выбранные объекты из списка?")), false))
        return;
    // Removing from the highest index first keeps the lower indexes valid. For example, rows {1,
    // 3} remove item 3 first and then item 1.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : rows)
        if (row >= 0 && row < m_list.items.size())
            m_list.items.removeAt(row);
    save();
    fillList();
}

void SourcesPage::editSelected()
{
    const QList<QTreeWidgetItem*> selected = m_vtSources->selectedItems();
    if (selected.size() != 1 || !editable())
        return;
    // The page only reports the index; the object's properties are edited elsewhere.
    emit editSourceRequested(m_taskId, m_vtSources->indexOfTopLevelItem(selected.front()));
}

void SourcesPage::addLocal()
{
    // The kind check runs before the chooser opens, so a user with an FTP list is warned before
    // picking anything.
    if (!chooseLocalObjects || !sameKind(LocalSources))
        return;
    const QStringList paths = chooseLocalObjects(this);
    if (!paths.isEmpty())
        addLocalPaths(paths);
}

bool SourcesPage::acceptsDrop(const QMimeData* mime) const
{
    // A drop is accepted only on an editable local list, and only when at least one URL is a local
    // file. Other URLs are ignored later.
    if (!editable() || isFtp() || !mime || !mime->hasUrls())
        return false;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

bool SourcesPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_vtSources->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // DragEnter and DragMove both arrive as QDropEvent subclasses. Returning true after
            // accepting or ignoring keeps the tree's own drag handling out.
            auto* drag = static_cast<QDropEvent*>(event);
            if (acceptsDrop(drag->mimeData())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!acceptsDrop(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            // Only local-file URLs become paths. addLocalPaths applies the editable and kind
            // checks again.
            QStringList paths;
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile())
                    paths << url.toLocalFile();
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            addLocalPaths(paths);
            return true;
        }
        default:
            break;
        }
    } else if (watched == m_vtSources && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Delete is consumed even when the delete button is disabled, so the tree never handles it
        // itself. Deleting still asks for confirmation.
        if (key->key() == Qt::Key_Delete) {
            if (m_btnDelete->isEnabled())
                deleteSelected(true);
            return true;
        }
        // Return, Enter and Space open the editor for a single selected row; with any other
        // selection, editSelected does nothing.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            editSelected();
            return true;
        }
        if (key->matches(QKeySequence::SelectAll)) {
            m_vtSources->selectAll();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tb::ui
