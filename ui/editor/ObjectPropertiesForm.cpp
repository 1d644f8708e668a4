/*
 * Implements a dialog that edits one source object (a folder or a file) and the helpers it relies
 * on: path checks, name extraction and an exclusion list. editSourceObject builds the form, load()
 * copies a TSourceData into the widgets, and accept() validates the input, then writes the widgets
 * back into a copy of that object. Excluded sub-items are kept in an ExclusionList and stored in
 * the object as packed "kind:name;" text, with "-1" meaning no sub-folders at all. Browsing for a
 * location or for items to exclude goes through the shared chooser from objectPropertiesChooser.
 * updateEnabling runs after every radio, list or selection change, so the widgets that can be used
 * always follow the current choices. load() must run before exec().
 */
#include "ui/editor/ObjectPropertiesForm.h"

#include "base/Translator.h"
#include "storage/Drives.h"
#include "ui/Dialogs.h"
#include "ui/editor/BrowseForm.h"
#include "ui/Help.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

#include <dirent.h>
#include <cerrno>
#include <climits>

namespace tb::ui {
namespace {

// Every warning in the form gets this caption through warn(): the translated text with one blank
// in front.
QString warningCaption()
{
    return u' ' + Translate(QStringLiteral("[34]Внимание!"));
}

// Removes every blank followed by two double quotes: an empty name leaves no quotes behind.
QString withoutEmptyQuotes(QString text)
{
    return text.remove(QStringLiteral(" \"\""));
}

// Drops trailing slashes but never shortens the path below one character. "/a/b//" becomes "/a/b",
// "/" stays "/", and "//" becomes "/".
QString withoutTrailingSeparator(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// Default chooser. It runs the browse form and turns the outcome into a list. A cancelled dialog,
// or one with nothing typed, ticked or focused, gives an empty list.
TMassSourceData browse(QWidget* parent, const LocalChooserRequest& request)
{
    // The main window keeps the drive table; before its first refresh the local volumes are read here.
    if (request.folder.isEmpty() && driveTable().drives().isEmpty())
        driveTable().refresh(MountTableSource(), false);
    // The start path also fills the manual entry field, so accepting without browsing returns the
    // start path as a typed object.
    BrowseParams params;
    params.topFolder = request.folder;
    params.showFiles = request.filesShown;
    params.tickMode = request.tickMode;
    params.startPath = request.startPath;
    params.manualText = request.startPath;
    params.title = request.title;
    TBrowseForm form(params, parent);
    if (form.exec() != QDialog::Accepted)
        return {};
    // A typed object takes priority over ticked items and over the focused item.
    if (const auto manual = form.manualObject())
        return {*manual};
    if (request.tickMode)
        return form.tickedObjects();
    if (const auto focused = form.focusedObject())
        return {*focused};
    return {};
}

} // namespace

// One chooser serves the whole process and is set to browse on first use. Because a reference is
// returned, callers can assign another function. addExcluded and chooseLocation both call whatever
// the chooser holds at that moment.
LocalChooser& objectPropertiesChooser()
{
    static LocalChooser chooser = browse;
    return chooser;
}

bool isValidObjectPath(const QString& path)
{
    // Only absolute paths pass. A NUL character would cut the path short when it is handed to the
    // C library.
    if (path.size() < 1 || !path.startsWith(u'/') || path.contains(QChar(0)))
        return false;
    // Line breaks would end the line of the packed source list.
    for (const char16_t c : {u'*', u'?', u'"', u'|', u'\r', u'\n'})
        if (path.contains(QChar(c)))
            return false;
    // The search starts at index 1, so the leading "//" of a network path is allowed. "//pc/share"
    // passes, while "/a//b" and "//pc//share" fail.
    if (path.indexOf(QStringLiteral("//"), 1) >= 0)
        return false;
    // Angle brackets must appear together or not at all. "/a<b" fails and "/a<b>" passes.
    if (path.contains(u'<') != path.contains(u'>'))
        return false;
    // Both limits count UTF-8 bytes, not characters, so a name in Cyrillic reaches NAME_MAX at
    // about half as many letters.
    if (path.toUtf8().size() >= PATH_MAX)
        return false;
    // Empty parts, such as those from a leading "//", are skipped. Each remaining component is
    // checked on its own.
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts))
        if (part.toUtf8().size() > NAME_MAX)
            return false;
    return true;
}

// Returns the shown folder name first and the name to create second. Both are empty when the text
// is neither a usable local path nor a network path with computer and share.
ObjectNames objectNamesOf(const QString& text)
{
    const QString path = withoutTrailingSeparator(text.trimmed());
    const QString last = path.mid(path.lastIndexOf(u'/') + 1);
    // Three or more leading slashes are not treated as a network path. "///x" goes to the local
    // branch and gives {"x", "x"}.
    if (path.startsWith(QStringLiteral("//")) && !path.startsWith(QStringLiteral("///"))) {
        // A network path: "//computer/share" at least; the share itself is created as its contents.
        const QStringList parts = path.mid(2).split(u'/');
        if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty())
            return {};
        // "//pc/share" splits into ["pc", "share"] and gives {"share", ""}. "//pc/share/docs" has
        // three parts and gives {"docs", "docs"}.
        return {last, parts.size() > 2 ? last : QString()};
    }
    // "/" stays "/" after trimming, so its last part is empty and no names come back. "/data"
    // gives {"data", "data"}.
    if (path.size() >= 2 && path.startsWith(u'/') && !last.isEmpty())
        return {last, last};
    return {};
}

// True only when name lies strictly below folder. With separator '/', "docs/a" is inside "docs",
// but "docs" itself and "docs2" are not.
bool ExclusionList::inside(const QString& name, const QString& folder) const
{
    return name.size() > folder.size() && name.startsWith(folder) && name[folder.size()] == m_separator;
}

void ExclusionList::sort()
{
    // Entries are grouped by kind, then ordered by lowercased name. Ties are broken
    // case-sensitively, so with the same kind "B" comes before "b", and the order never depends on
    // input order unless two entries are identical.
    std::stable_sort(m_items.begin(), m_items.end(), [](const ExcludedObject& a, const ExcludedObject& b) {
        if (a.kind != b.kind)
            return a.kind < b.kind;
        const int lowered = QString::compare(a.name.toLower(), b.name.toLower());
        return lowered != 0 ? lowered < 0 : a.name < b.name;
    });
}

// Keeps the list free of duplicates and of entries nested inside other entries. Returns the index
// of the entry that now covers name.
qsizetype ExclusionList::add(quint8 kind, const QString& name)
{
    // If an entry equal to name or containing it already exists, its index is returned and its
    // kind stays unchanged. Adding "docs/a.txt" when "docs" is listed only returns the index of
    // "docs".
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (m_items[i].name == name || inside(name, m_items[i].name))
            return i;
    // Entries that the new name covers are dropped first. Adding "docs" removes "docs/a.txt" and
    // "docs/b".
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const ExcludedObject& item) { return inside(item.name, name); }),
                  m_items.end());
    m_items.append({kind, name});
    sort();
    // The index is looked up again after sorting because the appended item has moved.
    return m_items.indexOf(ExcludedObject{kind, name});
}

// Removing from the highest index down keeps the remaining indexes valid. With [0, 2], item 2 goes
// first, then item 0. Indexes out of range are ignored.
void ExclusionList::removeAt(const QList<qsizetype>& indexes)
{
    QList<qsizetype> sorted = indexes;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    for (const qsizetype i : sorted)
        if (i >= 0 && i < m_items.size())
            m_items.removeAt(i);
}

// Each entry becomes "kind:name;". For example {1, "tmp"} and {2, "a.txt"} give "1:tmp;2:a.txt;",
// which read() parses back.
QString ExclusionList::pack() const
{
    QString text;
    for (const ExcludedObject& item : m_items)
        text += QString::number(item.kind) + u':' + item.name + u';';
    return text;
}

// Empty text and "-1" both leave the list empty. They are the "all sub-folders" and "no
// sub-folders" codes, not lists.
void ExclusionList::read(const QString& excludedObjects)
{
    m_items.clear();
    if (excludedObjects.isEmpty() || excludedObjects == u"-1")
        return;
    for (const QString& piece : excludedObjects.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = piece.indexOf(u':');
        // A piece without a colon is a kind-1 entry whose whole text is the name. Only the first
        // colon splits, so later colons stay part of the name.
        const int kind = colon < 0 ? 1 : piece.left(colon).toInt();
        // Kinds outside 1..4 become 1. Going through add() merges duplicate and nested entries
        // from the stored text and sorts the result.
        add(kind >= 1 && kind <= 4 ? quint8(kind) : 1, colon < 0 ? piece : piece.mid(colon + 1));
    }
}

// The exclusion list compares relative names with '/' as separator, matching the paths built in
// addExcludedObjects.
ObjectPropertiesForm::ObjectPropertiesForm(const ObjectPropertiesOptions& options, QWidget* parent)
    : QDialog(parent), m_options(options), m_excluded(u'/')
{
    setObjectName(QStringLiteral("ObjectPropertiesForm"));
    setWindowTitle(QStringLiteral("[899]Параметры"));
    auto* layout = new QVBoxLayout(this);

    m_lblCaption = new QLabel(this);
    m_lblCaption->setObjectName(QStringLiteral("lblCaption"));
    QFont bold = m_lblCaption->font();
    bold.setBold(true);
    m_lblCaption->setFont(bold);
    m_lblCaption->setWordWrap(true);
    layout->addWidget(m_lblCaption);

    m_pnlPath = new QWidget(this);
    auto* pathRow = new QHBoxLayout(m_pnlPath);
    pathRow->setContentsMargins(0, 0, 0, 0);
    auto* lblPath = new QLabel(QStringLiteral("[863]Полный путь"), m_pnlPath);
    m_edPath = new QLineEdit(m_pnlPath);
    m_edPath->setObjectName(QStringLiteral("edPath"));
    lblPath->setBuddy(m_edPath);
    m_btnLocation = new QPushButton(QStringLiteral("..."), m_pnlPath);
    m_btnLocation->setObjectName(QStringLiteral("btnLocation"));
    // The button is as wide as four dots in the current font plus 16 pixels of padding.
    m_btnLocation->setFixedWidth(m_btnLocation->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
    pathRow->addWidget(lblPath);
    pathRow->addWidget(m_edPath, 1);
    pathRow->addWidget(m_btnLocation);
    layout->addWidget(m_pnlPath);

    m_chkNeedCreateThisFolder = new QCheckBox(this);
    m_chkNeedCreateThisFolder->setObjectName(QStringLiteral("chkNeedCreateThisFolder"));
    layout->addWidget(m_chkNeedCreateThisFolder);

    auto* groups = new QHBoxLayout;
    // Masks.
    auto* grpMasks = new QGroupBox(QStringLiteral("[116]Маски файлов"), this);
    auto* masks = new QGridLayout(grpMasks);
    m_rb1 = new QRadioButton(QStringLiteral("[283]Все файлы (*.*)"), grpMasks);
    m_rb1->setObjectName(QStringLiteral("rb1"));
    m_rb2 = new QRadioButton(QStringLiteral("[876]Только указанные"), grpMasks);
    m_rb2->setObjectName(QStringLiteral("rb2"));
    m_rb3 = new QRadioButton(QStringLiteral("[877]Кроме указанных"), grpMasks);
    m_rb3->setObjectName(QStringLiteral("rb3"));
    // Each QButtonGroup makes only its own radio buttons exclusive of one another, so the mask,
    // attribute and sub-folder choices stay independent.
    auto* maskChoice = new QButtonGroup(this);
    for (QRadioButton* rb : {m_rb1, m_rb2, m_rb3})
        maskChoice->addButton(rb);
    m_lstMasks = new QListWidget(grpMasks);
    m_lstMasks->setObjectName(QStringLiteral("lstMasks"));
    m_lstMasks->setAccessibleName(QStringLiteral("[116]Маски файлов"));
    // The form filters this list's key presses: Delete removes the current mask (see eventFilter).
    m_lstMasks->installEventFilter(this);
    m_lstMasks->setMaximumHeight(130);
    m_btnAddMask = new QPushButton(QStringLiteral("[26]Добавить"), grpMasks);
    m_btnAddMask->setObjectName(QStringLiteral("btnAddMask"));
    m_btnDelMask = new QPushButton(QStringLiteral("[23]Удалить"), grpMasks);
    m_btnDelMask->setObjectName(QStringLiteral("btnDelMask"));
    auto* lblNabor = new QLabel(QStringLiteral("[881]Готовые наборы масок"), grpMasks);
    m_cbNabor = new QComboBox(grpMasks);
    m_cbNabor->setObjectName(QStringLiteral("cbNabor"));
    m_cbNabor->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cbNabor->setMinimumContentsLength(16);
    masks->addWidget(m_rb1, 0, 0, 1, 2);
    masks->addWidget(m_rb2, 1, 0, 1, 2);
    masks->addWidget(m_rb3, 2, 0, 1, 2);
    masks->addWidget(m_lstMasks, 3, 0, 3, 1);
    masks->addWidget(m_btnAddMask, 3, 1);
    masks->addWidget(m_btnDelMask, 4, 1);
    masks->setRowStretch(5, 1);
    masks->addWidget(lblNabor, 6, 0, 1, 2);
    masks->addWidget(m_cbNabor, 7, 0, 1, 2);
    groups->addWidget(grpMasks, 1);

    // Attributes.
    auto* grpAttr = new QGroupBox(QStringLiteral("[861]Атрибуты"), this);
    m_grpAttr = grpAttr;
    auto* attrs = new QVBoxLayout(grpAttr);
    m_rbAttr1 = new QRadioButton(QStringLiteral("[872]Все файлы"), grpAttr);
    m_rbAttr1->setObjectName(QStringLiteral("rbAttr1"));
    m_rbAttr2 = new QRadioButton(QStringLiteral("[882]Пропускать файлы, имеющие следующие атрибуты:"), grpAttr);
    m_rbAttr2->setObjectName(QStringLiteral("rbAttr2"));
    auto* attrChoice = new QButtonGroup(this);
    attrChoice->addButton(m_rbAttr1);
    attrChoice->addButton(m_rbAttr2);
    m_chkReadOnly = new QCheckBox(QStringLiteral("[883]Только чтение"), grpAttr);
    m_chkReadOnly->setObjectName(QStringLiteral("chkReadOnly"));
    m_chkHidden = new QCheckBox(QStringLiteral("[884] Скрытые"), grpAttr);
    m_chkHidden->setObjectName(QStringLiteral("chkHidden"));
    m_chkSystem = new QCheckBox(QStringLiteral("[885] Системные"), grpAttr);
    m_chkSystem->setObjectName(QStringLiteral("chkSystem"));
    attrs->addWidget(m_rbAttr1);
    attrs->addWidget(m_rbAttr2);
    for (QCheckBox* chk : {m_chkReadOnly, m_chkHidden, m_chkSystem}) {
        auto* indented = new QHBoxLayout;
        indented->addSpacing(20);
        indented->addWidget(chk);
        attrs->addLayout(indented);
    }
    attrs->addStretch();
    groups->addWidget(grpAttr, 1);
    layout->addLayout(groups);

    // Sub-folders and files.
    auto* grpSub = new QGroupBox(QStringLiteral("[115]Подпапки"), this);
    auto* sub = new QGridLayout(grpSub);
    m_rbSub0 = new QRadioButton(QStringLiteral("[483]Без подпапок (только файлы текущей папки)"), grpSub);
    m_rbSub0->setObjectName(QStringLiteral("rbSub0"));
    m_rbSub1 = new QRadioButton(QStringLiteral("[873]Все подпапки/файлы"), grpSub);
    m_rbSub1->setObjectName(QStringLiteral("rbSub1"));
    m_rbSub2 = new QRadioButton(QStringLiteral("[887]Все подпапки/файлы, кроме выбранных ниже:"), grpSub);
    m_rbSub2->setObjectName(QStringLiteral("rbSub2"));
    auto* subChoice = new QButtonGroup(this);
    for (QRadioButton* rb : {m_rbSub0, m_rbSub1, m_rbSub2})
        subChoice->addButton(rb);
    m_lvSubFolders = new QTreeWidget(grpSub);
    m_lvSubFolders->setObjectName(QStringLiteral("lvSubFolders"));
    m_lvSubFolders->setAccessibleName(QStringLiteral("[948]Список исключаемых подпапок"));
    m_lvSubFolders->setHeaderLabels({Translate(QStringLiteral("[948]Список исключаемых подпапок"))});
    m_lvSubFolders->setMinimumHeight(150);
    m_lvSubFolders->setRootIsDecorated(false);
    m_lvSubFolders->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Key presses here are filtered too: Delete removes the selected entries and Select All
    // selects every row.
    m_lvSubFolders->installEventFilter(this);
    m_lblSubCount = new QLabel(grpSub);
    m_lblSubCount->setObjectName(QStringLiteral("lblSubCount"));
    m_btnAddSubFolder = new QPushButton(QStringLiteral("[26]Добавить"), grpSub);
    m_btnAddSubFolder->setObjectName(QStringLiteral("btnAddSubFolder"));
    m_btnDelSubFolder = new QPushButton(QStringLiteral("[23]Удалить"), grpSub);
    m_btnDelSubFolder->setObjectName(QStringLiteral("btnDelSubFolder"));
    sub->addWidget(m_rbSub0, 0, 0, 1, 2);
    sub->addWidget(m_rbSub1, 1, 0, 1, 2);
    sub->addWidget(m_rbSub2, 2, 0, 1, 2);
    sub->addWidget(m_lvSubFolders, 3, 0, 3, 1);
    sub->addWidget(m_btnAddSubFolder, 3, 1);
    sub->addWidget(m_btnDelSubFolder, 4, 1);
    sub->setRowStretch(5, 1);
    sub->addWidget(m_lblSubCount, 6, 0, 1, 2);
    layout->addWidget(grpSub, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("[13]Отмена"));
    layout->addWidget(buttons);
    translateWindow(this);
    resize(640, 600);

    connect(buttons, &QDialogButtonBox::accepted, this, &ObjectPropertiesForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ObjectPropertiesForm::reject);
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { openHelp(this, QStringLiteral("CreateNewTask")); });
    // Every edit of the path, including setText in load(), recomputes the caption and the
    // create-folder checkbox.
    connect(m_edPath, &QLineEdit::textChanged, this, [this] { pathChanged(); });
    connect(m_btnLocation, &QPushButton::clicked, this, [this] { chooseLocation(); });
    connect(m_chkNeedCreateThisFolder, &QCheckBox::toggled, this, &ObjectPropertiesForm::createFolderToggled);
    connect(m_btnAddMask, &QPushButton::clicked, this, &ObjectPropertiesForm::addMask);
    connect(m_btnDelMask, &QPushButton::clicked, this, &ObjectPropertiesForm::deleteMask);
    connect(m_cbNabor, &QComboBox::activated, this, &ObjectPropertiesForm::pickMasks);
    connect(m_btnAddSubFolder, &QPushButton::clicked, this, [this] { addExcluded(); });
    connect(m_btnDelSubFolder, &QPushButton::clicked, this, &ObjectPropertiesForm::deleteExcluded);
    // A selection change re-runs updateEnabling, because the delete button needs at least one
    // selected row.
    connect(m_lvSubFolders, &QTreeWidget::itemSelectionChanged, this, &ObjectPropertiesForm::updateEnabling);
    // Any radio toggle re-evaluates which lists, buttons and checkboxes can be used.
    for (QRadioButton* rb : {m_rb1, m_rb2, m_rb3, m_rbAttr1, m_rbAttr2, m_rbSub0, m_rbSub1, m_rbSub2})
        connect(rb, &QRadioButton::toggled, this, &ObjectPropertiesForm::updateEnabling);
}

void ObjectPropertiesForm::load(const TSourceData& object, const TMassSourceData& others)
{
    // While loading, createFolderToggled ignores changes, so filling the checkbox from data never
    // raises the warning.
    m_loading = true;
    m_object = object;
    m_others = others;
    // Until accept() succeeds, the result is a default object of type 0 with the "*.*" mask.
    m_result = {};
    m_result.objectType = 0;
    m_result.masks = QStringLiteral("*.*");
    m_result.masks_st = GetMasks_st(true, m_result.masks);

    m_pnlPath->setVisible(m_options.pathRowShown);
    m_edPath->setText(object.fullpath.trimmed());
    m_edPath->setEnabled(m_options.pathEditable);
    m_btnLocation->setEnabled(m_options.locationChoosing);
    m_chkNeedCreateThisFolder->setChecked(object.NeedCreateThisFolder);

    QStringList pickList;
    for (const RememberedMask& pair : m_options.rememberedMasks)
        pickList << GetMasks_st(pair.isInclusive, pair.masks);
    // The remembered sets are shown in collator order. Each item's data keeps its index in
    // rememberedMasks, so if the texts are "b" and "a", the combo shows "a" with data 1 and then
    // "b" with data 0.
    QVector<qsizetype> order(pickList.size());
    std::iota(order.begin(), order.end(), 0);
    QCollator collator;
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return collator.compare(pickList[a], pickList[b]) < 0; });
    m_cbNabor->clear();
    for (const qsizetype i : order)
        m_cbNabor->addItem(pickList[i], i);
    // No set is shown as selected, so picking any entry, even the first, emits activated.
    m_cbNabor->setCurrentIndex(-1);

    applyMasks(object.IsInclusiveMask, object.masks);

    // Any non-empty attribute text selects "skip files with attributes". Each checkbox is set by
    // looking for its own attribute name in that text.
    const bool attrs = !object.excludedAttr.isEmpty();
    (attrs ? m_rbAttr2 : m_rbAttr1)->setChecked(true);
    m_chkReadOnly->setChecked(object.excludedAttr.contains(u"faReadOnly"));
    m_chkHidden->setChecked(object.excludedAttr.contains(u"faHidden"));
    m_chkSystem->setChecked(object.excludedAttr.contains(u"faSysFile"));

    m_excluded.clear();
    // "-1" means no sub-folders and an empty string means all of them. Any other text is a packed
    // exclusion list.
    if (object.excludedObjects == u"-1") {
        m_rbSub0->setChecked(true);
    } else if (object.excludedObjects.isEmpty()) {
        m_rbSub1->setChecked(true);
    } else {
        m_excluded.read(object.excludedObjects);
        m_rbSub2->setChecked(true);
    }
    fillExcluded();

    // For a file object, the settings show neutral values and the choices are disabled. accept()
    // clears these fields for files anyway.
    if (!isFolderObject()) {
        m_rb1->setChecked(true);
        m_lstMasks->clear();
        m_rbAttr1->setChecked(true);
        m_rbSub1->setChecked(true);
    }
    for (QWidget* w : {static_cast<QWidget*>(m_rb1), static_cast<QWidget*>(m_rb2), static_cast<QWidget*>(m_rb3),
                       static_cast<QWidget*>(m_cbNabor), static_cast<QWidget*>(m_rbAttr1),
                       static_cast<QWidget*>(m_rbAttr2), static_cast<QWidget*>(m_rbSub0),
                       static_cast<QWidget*>(m_rbSub1), static_cast<QWidget*>(m_rbSub2)})
        w->setEnabled(isFolderObject());

    if (m_options.pathRowShown && m_options.pathEditable)
        m_edPath->setFocus();
    m_loading = false;
    // pathChanged runs only after m_loading is cleared and all choices are set, so the caption and
    // the checkbox's visibility reflect the loaded object.
    pathChanged();
    updateEnabling();
    // The window is as tall as what it shows.
    adjustSize();
}

// Non-inclusive masks select "except these", and "*.*" or empty text selects "all files".
// Otherwise the choice is "only these". "*.doc;*.txt" inclusive gives the second choice with two
// list items.
void ObjectPropertiesForm::applyMasks(bool isInclusive, const QString& masks)
{
    if (!isInclusive)
        m_rb3->setChecked(true);
    else if (masks.isEmpty() || masks == u"*.*")
        m_rb1->setChecked(true);
    else
        m_rb2->setChecked(true);
    // With "all files" chosen, the list keeps its earlier entries, so switching back to a list
    // choice shows them again.
    if (!m_rb1->isChecked()) {
        m_lstMasks->clear();
        m_lstMasks->addItems(masks.split(u';', Qt::SkipEmptyParts));
    }
    updateEnabling();
}

void ObjectPropertiesForm::pathChanged()
{
    const ObjectNames names = objectNamesOf(m_edPath->text());
    m_createName = names.createName;
    // The checkbox is offered only when the options allow it, the object is a folder and there is
    // a name to create. A bare "//pc/share" hides it.
    m_chkNeedCreateThisFolder->setVisible(m_options.createFolderAllowed && isFolderObject() && !m_createName.isEmpty());
    if (isFolderObject()) {
        // An empty folder name would leave an empty pair of quotes in the caption, and
        // withoutEmptyQuotes removes them.
        m_lblCaption->setText(withoutEmptyQuotes(
            formatText(Translate(QStringLiteral("[951]Параметры выбранной папки \"%s\"")), {names.folderName})));
        m_chkNeedCreateThisFolder->setText(
            formatText(Translate(QStringLiteral("[113]Создавать папку \"%s\" внутри резервной копии")), {m_createName}));
    } else {
        // A file caption takes the last component of the trimmed path directly, without
        // objectNamesOf.
        const QString path = withoutTrailingSeparator(m_edPath->text().trimmed());
        m_lblCaption->setText(withoutEmptyQuotes(formatText(Translate(QStringLiteral("[952]Параметры выбранного файла \"%s\"")),
                                                            {path.mid(path.lastIndexOf(u'/') + 1)})));
    }
}

void ObjectPropertiesForm::createFolderToggled(bool checked)
{
    // The checkbox may be unchecked freely unless fullPathLock is set. Checking it, and any change
    // during loading, is always accepted.
    if (m_loading || checked || !m_options.fullPathLock)
        return;
    // Signals are blocked so that checking the box again does not re-enter this slot. The box is
    // re-checked before the warning appears.
    const QSignalBlocker block(m_chkNeedCreateThisFolder);
    m_chkNeedCreateThisFolder->setChecked(true);
    warn(formatText(Translate(QStringLiteral(
                        "[844]Эта папка в любом случае будет создана, поскольку в свойствах задания указано%s\"[x]%s\"")),
                    {QStringLiteral("\r\n"),
                     Translate(QStringLiteral("[856]Сохранять полные пути при добавлении в резервную копию"))}));
}

void ObjectPropertiesForm::warn(const QString& text)
{
    showMessage(this, warningCaption(), text, MessageIcon::Warning);
}

void ObjectPropertiesForm::addMask()
{
    // The prompt repeats after a rejected mask until the user cancels or a mask is added.
    for (;;) {
        bool ok = false;
        QString mask = QInputDialog::getText(this, Translate(QStringLiteral("[291] Добавление маски")).trimmed(),
                                             Translate(QStringLiteral("[292]Введите маску, например: *.doc")),
                                             QLineEdit::Normal, QString(), &ok)
                           .trimmed();
        // Cancel, an empty entry and "*.*" all end the loop without changing the list.
        if (!ok || mask.isEmpty() || mask == u"*.*")
            return;
        // Masks are joined with ';' when stored, so a separator inside one mask would split it
        // into several.
        if (mask.contains(u',') || mask.contains(u';')) {
            warn(formatText(Translate(QStringLiteral(
                                "[1833]Обнаружены недопустимые символы в названии расширения \"%s\". Возможно вы ввели "
                                "несколько масок в одной строке. Необходимо вводить по одной маске.")),
                            {mask}));
            continue;
        }
        // A bare extension gets a wildcard: "doc" becomes "*.doc". Entries such as "a.b" or "*doc"
        // are kept as typed.
        if (!mask.contains(u'*') && !mask.contains(u'.'))
            mask.prepend(QStringLiteral("*."));
        // Duplicates are checked exactly and case-sensitively against the texts already in the
        // list.
        if (!m_lstMasks->findItems(mask, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
            warn(formatText(
                Translate(QStringLiteral("[294]Маска \"%s\" уже существует!%sНеобходимо ввести другое значение.")),
                {mask, QStringLiteral("\r\n")}));
            continue;
        }
        m_lstMasks->addItem(mask);
        m_masksChanged = true;
        updateEnabling();
        return;
    }
}

void ObjectPropertiesForm::deleteMask()
{
    QListWidgetItem* item = m_lstMasks->currentItem();
    // The current item must also be selected, so a list with nothing highlighted refuses the
    // delete.
    if (!item || !item->isSelected()) {
        warn(Translate(QStringLiteral("[295]Необходимо выделить в списке ту маску, которую хотите удалить!")));
        return;
    }
    delete item;
    // After a deletion the last row becomes current, so pressing Delete repeatedly empties the
    // list from its end.
    if (m_lstMasks->count() > 0)
        m_lstMasks->setCurrentRow(m_lstMasks->count() - 1);
    updateEnabling();
}

void ObjectPropertiesForm::pickMasks(int index)
{
    // The item data holds the original index into rememberedMasks (see load). The bounds check
    // covers entries whose data is missing or out of range.
    const int pair = m_cbNabor->itemData(index).toInt();
    if (pair >= 0 && pair < m_options.rememberedMasks.size())
        applyMasks(m_options.rememberedMasks[pair].isInclusive, m_options.rememberedMasks[pair].masks);
    // Resetting to no selection lets the same set be picked again. Focus then moves on from the
    // combo box.
    m_cbNabor->setCurrentIndex(-1);
    focusNextChild();
}

void ObjectPropertiesForm::addExcluded()
{
    if (!isFolderObject())
        return;
    QString folder = m_edPath->text().trimmed();
    if (folder.isEmpty()) {
        warn(Translate(QStringLiteral("[893]Необходимо указать путь к файлу или папке.")));
        m_edPath->setFocus();
        return;
    }
    // A trailing '/' is added so that the prefix test in addExcludedObjects matches only objects
    // below the folder. "/data/" does not match "/database".
    if (!folder.endsWith(u'/'))
        folder += u'/';
    const QString shown = withoutTrailingSeparator(folder);
    const QString unreadable = formatText(
        Translate(QStringLiteral("[902]Не удалось прочитать список подпапок/файлов, т.к. папка \"%s\" недоступна.")),
        {shown});
    // Both a path that is not a folder and a folder that cannot be opened get the same
    // "unreadable" warning.
    if (!QFileInfo(folder).isDir()) {
        warn(unreadable);
        return;
    }
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        warn(unreadable);
        return;
    }
    bool empty = true;
    // The scan stops at the first entry other than "." and "..". A folder holding only those two
    // counts as empty, and the chooser is not opened.
    while (const dirent* entry = ::readdir(dir)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    if (empty) {
        warn(formatText(Translate(QStringLiteral("[904]Папка \"%s\" пуста.")), {shown}));
        return;
    }
    // The chooser opens in tick mode, rooted at this folder and showing files, so several folders
    // and files can be excluded in one pass.
    LocalChooserRequest request;
    request.title = Translate(QStringLiteral("[948]Список исключаемых подпапок"));
    request.folder = folder;
    request.tickMode = true;
    request.filesShown = true;
    addExcludedObjects(folder, objectPropertiesChooser()(this, request));
}

void ObjectPropertiesForm::addExcludedObjects(const QString& folder, const TMassSourceData& objects)
{
    qsizetype selected = -1;
    QStringList refused;
    for (const TSourceData& object : objects) {
        // Chosen paths are normalised before comparison. With folder "/data/", "/data/tmp/"
        // becomes "/data/tmp", and the stored name is "tmp".
        const QString full = withoutTrailingSeparator(QDir::cleanPath(object.fullpath));
        // The size check also drops the folder itself, whose cleaned path is shorter than folder
        // with its trailing '/'.
        if (!full.startsWith(folder) || full.size() <= folder.size())
            continue; // only objects inside the source folder can be left out of it
        const QString name = full.mid(folder.size());
        // ";" ends an entry of the packed list and a line break its line: such a name could not be
        // read back.
        if (name.contains(u';') || name.contains(u'\n') || name.contains(u'\r')) {
            refused << name;
            continue;
        }
        // Kinds outside 1..4 are stored as 1. selected ends as the index returned by the last
        // add(), so that row is highlighted afterwards.
        selected = m_excluded.add(object.objectType >= 1 && object.objectType <= 4 ? object.objectType : 1, name);
    }
    // The list is rebuilt and any refused names are reported only once, after all chosen objects
    // have been handled.
    fillExcluded(selected);
    m_lvSubFolders->setFocus();
    if (!refused.isEmpty())
        warn(formatText(Translate(QStringLiteral(
                            "[1834]Имена, содержащие символ \";\" или перевод строки, не могут быть исключены по отдельности: %s")),
                        {refused.join(QStringLiteral(", "))}));
}

void ObjectPropertiesForm::deleteExcluded()
{
    QList<qsizetype> rows;
    // Row numbers equal indexes in the exclusion list, because fillExcluded builds the rows in the
    // list's own order.
    for (QTreeWidgetItem* item : m_lvSubFolders->selectedItems())
        rows << m_lvSubFolders->indexOfTopLevelItem(item);
    if (rows.isEmpty())
        return;
    m_excluded.removeAt(rows);
    fillExcluded();
}

// Rebuilds every row from the exclusion list. selected, if it is a valid index, is highlighted,
// made current and scrolled into view.
void ObjectPropertiesForm::fillExcluded(qsizetype selected)
{
    // Signals are blocked while the tree is rebuilt, so clearing it does not fire
    // itemSelectionChanged for each change. updateEnabling runs once at the end instead.
    const QSignalBlocker block(m_lvSubFolders);
    m_lvSubFolders->clear();
    for (const ExcludedObject& object : m_excluded.items()) {
        auto* item = new QTreeWidgetItem(m_lvSubFolders, {object.name});
        // Kinds 2 and 4 get a file icon and every other kind gets a folder icon.
        item->setIcon(0, styleIcon(object.kind == 2 || object.kind == 4 ? QStyle::SP_FileIcon : QStyle::SP_DirIcon));
    }
    if (selected >= 0 && selected < m_lvSubFolders->topLevelItemCount()) {
        QTreeWidgetItem* item = m_lvSubFolders->topLevelItem(int(selected));
        item->setSelected(true);
        m_lvSubFolders->setCurrentItem(item);
        m_lvSubFolders->scrollToItem(item);
    }
    updateEnabling();
}

// For a file object every dependent widget is disabled. For a folder, each group's widgets follow
// that group's radio choice.
void ObjectPropertiesForm::updateEnabling()
{
    const bool folder = isFolderObject();
    const bool masks = folder && !m_rb1->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_lstMasks), static_cast<QWidget*>(m_btnAddMask),
                       static_cast<QWidget*>(m_btnDelMask)})
        w->setEnabled(masks);
    const bool attrs = folder && m_rbAttr2->isChecked();
    for (QCheckBox* chk : {m_chkReadOnly, m_chkHidden, m_chkSystem})
        chk->setEnabled(attrs);
    const bool sub = folder && m_rbSub2->isChecked();
    m_lvSubFolders->setEnabled(sub);
    m_lblSubCount->setEnabled(sub);
    m_btnAddSubFolder->setEnabled(sub);
    m_btnDelSubFolder->setEnabled(sub && !m_lvSubFolders->selectedItems().isEmpty());
    // The count is that of all entries kept, even while the list is disabled because another
    // sub-folder choice is active.
    m_lblSubCount->setText(formatText(Translate(QStringLiteral("[888]Выбрано объектов для исключения: %d")),
                                      {QString::number(m_excluded.size())}));
}

bool ObjectPropertiesForm::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the key, so the list widgets never handle these keys themselves.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_lstMasks && key->key() == Qt::Key_Delete) {
            deleteMask();
            return true;
        }
        if (watched == m_lvSubFolders && key->key() == Qt::Key_Delete) {
            deleteExcluded();
            return true;
        }
        if (watched == m_lvSubFolders && key->matches(QKeySequence::SelectAll)) {
            m_lvSubFolders->selectAll();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ObjectPropertiesForm::chooseLocation()
{
    const QString path = withoutTrailingSeparator(m_edPath->text().trimmed());
    LocalChooserRequest request;
    // The chooser's title is the last path component. For "/" that part is empty, so the whole
    // path is used.
    request.title = path.mid(path.lastIndexOf(u'/') + 1);
    if (request.title.isEmpty())
        request.title = path;
    request.startPath = path;
    // Files are listed only when a file is being edited. For a folder object only folders can be
    // picked.
    request.filesShown = !isFolderObject();
    const TMassSourceData chosen = objectPropertiesChooser()(this, request);
    if (chosen.isEmpty())
        return;
    // Only the first chosen object is used. A folder chosen for a file object is refused and the
    // path is left as it was.
    if (!isFolderObject() && chosen.front().isFolder()) {
        warn(Translate(QStringLiteral("[959]Необходимо выбрать файл.")));
        return;
    }
    // Setting the text fires textChanged, which updates the caption through pathChanged.
    m_edPath->setText(withoutTrailingSeparator(QDir::cleanPath(chosen.front().fullpath)));
}

// The checks run in order, and the first failure shows its own warning: empty path, bad syntax,
// wrong or missing object on disk, then a duplicate of another source.
bool ObjectPropertiesForm::checkPath(const QString& path)
{
    if (path.isEmpty()) {
        warn(Translate(QStringLiteral("[893]Необходимо указать путь к файлу или папке.")));
        return false;
    }
    if (!isValidObjectPath(path)) {
        warn(formatText(Translate(QStringLiteral("[906]Путь к объекту \"%s\" некорректен. Необходимо изменить путь.")),
                        {path}));
        return false;
    }
    const QFileInfo info(path);
    if (isFolderObject() && !info.isDir()) {
        warn(formatText(Translate(QStringLiteral("[1830]Папка \"%s\" не найдена. Необходимо изменить путь.")), {path}));
        return false;
    }
    if (!isFolderObject() && (!info.exists() || info.isDir())) {
        warn(formatText(Translate(QStringLiteral("[1831]Файл \"%s\" не найден. Необходимо изменить путь.")), {path}));
        return false;
    }
    // Other sources are compared after trimming and stripping trailing slashes, so "/data/" and
    // "/data" count as the same object.
    const QString normal = withoutTrailingSeparator(path);
    for (const TSourceData& other : m_others) {
        if (withoutTrailingSeparator(other.fullpath.trimmed()) == normal) {
            warn(formatText(Translate(QStringLiteral("[1832]Объект \"%s\" уже есть в списке источников.")), {path}));
            return false;
        }
    }
    return true;
}

QString ObjectPropertiesForm::resultPath() const
{
    return withoutTrailingSeparator(m_edPath->text().trimmed());
}

void ObjectPropertiesForm::accept()
{
    // A path that cannot be edited is not re-checked. Focus returns to the path field so the user
    // can correct it.
    if (m_options.pathEditable && !checkPath(resultPath())) {
        m_edPath->setFocus();
        return;
    }
    if (isFolderObject()) {
        // Each list-based choice needs at least one entry: a mask, a ticked attribute or an
        // excluded item.
        if (!m_rb1->isChecked() && m_lstMasks->count() == 0) {
            warn(Translate(QStringLiteral("[296]В списке масок не указано ни одной маски!")));
            return;
        }
        if (m_rbAttr2->isChecked() && !m_chkReadOnly->isChecked() && !m_chkHidden->isChecked() &&
            !m_chkSystem->isChecked()) {
            warn(Translate(QStringLiteral("[886]Необходимо отметить атрибуты файлов!")));
            return;
        }
        if (m_rbSub2->isChecked() && m_excluded.size() == 0) {
            warn(Translate(QStringLiteral("[889]Необходимо выбрать подпапки и файлы для исключения")));
            return;
        }
    }
    // The result starts as a copy of the loaded object, so fields this form does not edit pass
    // through unchanged.
    TSourceData result = m_object;
    result.fullpath = m_options.pathEditable ? resultPath() : m_object.fullpath;
    result.NeedCreateThisFolder = isFolderObject() && m_chkNeedCreateThisFolder->isChecked();
    if (isFolderObject()) {
        result.IsInclusiveMask = !m_rb3->isChecked();
        if (m_rb1->isChecked()) {
            result.masks = QStringLiteral("*.*");
        } else {
            QStringList masks;
            for (int i = 0; i < m_lstMasks->count(); ++i)
                masks << m_lstMasks->item(i)->text();
            // Masks are joined with ';' and lowercased, so "*.DOC" is stored as "*.doc".
            result.masks = masks.join(u';').toLower();
        }
        QStringList attrs;
        if (m_rbAttr2->isChecked()) {
            if (m_chkReadOnly->isChecked())
                attrs << QStringLiteral("faReadOnly");
            if (m_chkHidden->isChecked())
                attrs << QStringLiteral("faHidden");
            if (m_chkSystem->isChecked())
                attrs << QStringLiteral("faSysFile");
        }
        result.excludedAttr = attrs.join(u';');
        // This uses the same three encodings that load() reads: "-1", an empty string or the
        // packed exclusion list.
        result.excludedObjects = m_rbSub0->isChecked() ? QStringLiteral("-1")
                                 : m_rbSub1->isChecked() ? QString()
                                                         : m_excluded.pack();
    } else {
        // A file object always stores an inclusive, empty mask and no attribute or exclusion
        // settings.
        result.IsInclusiveMask = true;
        result.masks.clear();
        result.excludedAttr.clear();
        result.excludedObjects.clear();
    }
    // The name is taken from the new path only when the path has changed, so an unchanged object
    // keeps its own name.
    if (result.fullpath != m_object.fullpath)
        result.name = result.fullpath.mid(result.fullpath.lastIndexOf(u'/') + 1);
    fillDisplayTexts(result);
    m_result = result;
    // m_result is set before the dialog closes, so what the caller reads after exec() reflects
    // this accept.
    QDialog::accept();
}

std::optional<TSourceData> editSourceObject(QWidget* parent, const TSourceData& object, const TMassSourceData& others,
                                            const ObjectPropertiesOptions& options)
{
    ObjectPropertiesOptions used = options;
    // The create-folder checkbox is allowed only for objects of type 1, whatever the caller's
    // options say.
    used.createFolderAllowed = options.createFolderAllowed && object.objectType == 1;
    ObjectPropertiesForm form(used, parent);
    form.load(object, others);
    // Cancelling returns nullopt. Otherwise the caller receives the form's edited object.
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.editedObject();
}

} // namespace tb::ui
