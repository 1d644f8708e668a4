/*
 * Runs the task and group editor dialog, either as a step-by-step wizard for a new row or as a
 * page-list editor for an existing one, over the Tasks table. The constructor picks the page set,
 * builds each page, wires Back/Next/Cancel and then fills the widgets through loadDefaults() or
 * load(). Those fill the member lists m_sources, m_storages and m_target, keep the whole row in
 * m_row, and hand a copy of the row to the option pages. Next and accept() call checkPage(), and
 * save() checks every page again before writing one row in a savepoint. editTask() opens the
 * dialog and returns the saved id.
 */
#include "ui/editor/TaskEditor.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "mail/NetMessage.h"
#include "schedule/CalcTimeTable.h"
#include "store/Database.h"
#include "store/Savepoint.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/Mnemonics.h"
#include "ui/Help.h"
#include "ui/TaskTree.h"
#include "ui/editor/BrowseForm.h"
#include "ui/editor/InputChecks.h"
#include "ui/editor/ObjectPropertiesForm.h"
#include "ui/editor/SelectFolderForm.h"
#include "ui/editor/TaskOptionPages.h"
#include "ui/ftp/FtpBrowseForm.h"
#include "ui/ftp/FtpObjectPropertiesForm.h"
#include "ui/ftp/FtpSettingsForm.h"
#include "ui/pages/SourcesPage.h"
#include "ui/startup/Startup.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

// Item data role that holds a task id on the rows of the top-level task list; save() reads it back
// to move the ticked tasks.
constexpr int kIdRole = Qt::UserRole;

// The columns saving an existing row never empties; every other one is emptied first, so that an
// option switched off leaves nothing behind.
const QStringList kKeptColumns = {QStringLiteral("id"),         QStringLiteral("parent_id"),
                                  QStringLiteral("sort"),       QStringLiteral("TaskType"),
                                  QStringLiteral("name"),       QStringLiteral("comment"),
                                  QStringLiteral("SourceData"), QStringLiteral("BackupsCountFull"),
                                  QStringLiteral("BackupsCountSmall"), QStringLiteral("TimeTable"),
                                  QStringLiteral("PrevSyncSourceFiles")};

// The e-mail columns a new task takes over from the latest task that mails its reports.
const char kEmailColumns[] = "EmailNotifyType,FromEmail,SMTPhost,SMTPport,IsSMTPauth,SMTPlogin,SMTPpwd,"
                             "isDetailedReport,DetailedRecipients,DetailedLanguage,isShortReport,ShortRecipients,"
                             "ShortLanguage";

// The preset naming templates, in the order the list offers them.
const char* const kPresetTemplates[] = {
    "[YYYY]-[MM]-[DD] [hh]-[mm]",     "[YYYY]-[MM]-[DD] [hh][mm]",       "[YYYY]-[MM]-[DD] [hh][mm][ss]",
    "[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]", "[YYYY]_[MM]_[DD] [hh][mm]",       "[YYYY]_[MM]_[DD] [hh]-[mm]",
    "[YYYY]_[MM]_[DD] [hh][mm][ss]",  "[YYYY]_[MM]_[DD] [hh]-[mm]-[ss]", "[YYYY][MM][DD] [hh][mm]",
    "[YYYY][MM][DD] [hh][mm][ss]",    "[YYYY][MM][DD] [hh]-[mm]",        "[YYYY][MM][DD] [hh]-[mm]-[ss]",
    "[YY][MM][DD]_[hh][mm]",          "[YY][MM][DD]_[hh][mm][ss]",       "[DD]-[MM]-[YYYY] [hh][mm]",
    "[DD] [month] [YYYY] ([hh]-[mm])", "[Month] [DD], [YYYY] ([hh]-[mm])"};

// Whether `inner` lies inside `outer` (or is it).
bool insideOrSame(const QString& inner, const QString& outer)
{
    // Both sides are normalised first, and the outer path gets a trailing '/' before the prefix
    // test, so "/database" is not taken to be inside "/data" while "/data/x" is. A root outer "/"
    // is used as it is, so no "//" prefix is built.
    const QString o = normalisedLocalFolder(outer);
    const QString i = normalisedLocalFolder(inner);
    return i == o || i.startsWith(o == u"/" ? o : o + u'/');
}

// Word-wrapped label for the explanation texts that the pages stack vertically.
QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Flat list built on a tree widget: no root decoration, one header per column, multi-selection.
// Its accessible name is the first header, or empty when no columns are given.
QTreeWidget* listView(const char* name, const QStringList& columns, QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setRootIsDecorated(false);
    list->setHeaderLabels(columns);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setAccessibleName(columns.value(0));
    return list;
}

} // namespace

// The page set depends on the arguments. A group gets three pages. A new task (id 0) gets seven,
// with a sources page and without the conditions, programs and other pages. An existing task gets
// nine, with no sources page.
TaskEditor::TaskEditor(DataModule& dm, int id, bool group, QWidget* parent)
    : QDialog(parent), m_dm(dm), m_id(id), m_group(group)
{
    setObjectName(QStringLiteral("TAddEditTaskForm"));
    if (group)
        m_pages = {GroupNamePage, SchedulePage, NotificationPage};
    else if (id == 0)
        m_pages = {NamePage, SourcesPage, TypePage, ZipPage, StoragesPage, SchedulePage, NotificationPage};
    else
        m_pages = {NamePage,       TypePage,     ZipPage,          StoragesPage, ConditionsPage,
                   ProgramsPage,   SchedulePage, NotificationPage, OtherPage};

    // Default hooks for choosing and editing sources and storage folders; they are public members,
    // so other code can replace them. chooseStorage reads the settings when it is called, not when
    // the dialog is built.
    chooseSources = [](QWidget* parent) { return chooseLocalObjects(parent, {}, {}); };
    editSource = [](QWidget* parent, const TSourceData& object, const TMassSourceData& others) {
        return editSourceObject(parent, object, others);
    };
    chooseStorage = [this](QWidget* parent, const TStoragePath& current) {
        return chooseStorageFolder(parent, m_dm.settings(), current);
    };

    auto* layout = new QVBoxLayout(this);
    m_lblStep = new QLabel(this);
    m_lblStep->setObjectName(QStringLiteral("lblStep"));
    QFont bold = m_lblStep->font();
    bold.setBold(true);
    m_lblStep->setFont(bold);
    layout->addWidget(m_lblStep);

    // Only the wizard shows the introductory text under the step line.
    if (isWizard()) {
        auto* intro = wrapped(Translate(group ? "[968]Мастер поможет создать группу заданий: задания группы "
                                                "выполняются одно за другим по расписанию группы."
                                              : "[850]Мастер поможет создать задание резервного копирования: что "
                                                "копировать, каким способом, куда и когда."),
                              this);
        intro->setObjectName(QStringLiteral("lblIntro"));
        layout->addWidget(intro);
    }
    auto* body = new QHBoxLayout;
    m_pageList = new QListWidget(this);
    m_pageList->setObjectName(QStringLiteral("tvPages"));
    m_pageList->setAccessibleName(Translate("[1860]Страницы"));
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("pages"));
    // The page's title above it (the wizard shows no page list).
    auto* pageArea = new QVBoxLayout;
    m_lblPageTitle = new QLabel(this);
    m_lblPageTitle->setObjectName(QStringLiteral("lblPageTitle"));
    QFont titleFont = m_lblPageTitle->font();
    titleFont.setBold(true);
    // The page title is bold and 15% larger than the default font.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    m_lblPageTitle->setFont(titleFont);
    pageArea->addWidget(m_lblPageTitle);
    pageArea->addWidget(m_stack, 1);
    body->addWidget(m_pageList);
    body->addLayout(pageArea, 1);
    layout->addLayout(body, 1);

    // Indexed by Page value (titles[page]), so the entries must follow the order of the Page enum,
    // not the order of m_pages.
    static const char* const titles[] = {"[66]Наименование задания",
                                         "[963]Наименование группы",
                                         "[506]Исходные файлы и папки",
                                         "[953]Тип резервного копирования",
                                         "[384]Параметры сжатия ZIP",
                                         "[468]Куда сохранять резервные копии",
                                         "[415]Условия выполнения",
                                         "[432]Запуск внешних приложений",
                                         "[589]Расписание",
                                         "[448]Уведомление",
                                         "[234]Прочие настройки"};
    // List rows and stack widgets are added in the same order, so row i of the page list always
    // names stack page i. Option pages are also kept in m_optionPages by page, so load, save,
    // packing and type changes can reach them without knowing which pages exist.
    for (Page page : std::as_const(m_pages)) {
        QWidget* widget = nullptr;
        switch (page) {
        case NamePage: widget = makeNamePage(); break;
        case GroupNamePage: widget = makeGroupNamePage(); break;
        case SourcesPage: widget = makeSourcesPage(); break;
        case TypePage: widget = makeTypePage(); break;
        case StoragesPage: widget = makeStoragesPage(); break;
        case SchedulePage: widget = makeSchedulePage(); break;
        case ZipPage: widget = m_optionPages[page] = makeZipPage(this); break;
        case ConditionsPage: widget = m_optionPages[page] = makeConditionsPage(this); break;
        case ProgramsPage: widget = m_optionPages[page] = makeProgramsPage(this); break;
        // The notification page gets a callback rather than a value, so the send command is built
        // from the settings when it is needed.
        case NotificationPage: widget = m_optionPages[page] = makeNotificationPage(this, group, [this] { return mail::netSendCommand(m_dm.settings()); });
            break;
        case OtherPage: widget = m_optionPages[page] = makeOtherPage(this); break;
        }
        m_stack->addWidget(widget);
        // The leading space is for display in the list only; every place that copies a row into
        // the title trims it.
        m_pageList->addItem(u' ' + Translate(titles[page]));
    }
    // The list is fixed to the width of its widest title plus both frame edges and 12 pixels of
    // room, so the stack takes all the remaining width.
    m_pageList->setFixedWidth(m_pageList->sizeHintForColumn(0) + 2 * m_pageList->frameWidth() + 12);
    // Clicking a row shows the stack page with the same index. A row with no item (such as -1)
    // clears the title.
    connect(m_pageList, &QListWidget::currentRowChanged, this, [this](int row) {
        m_stack->setCurrentIndex(row);
        m_lblPageTitle->setText(m_pageList->item(row) ? m_pageList->item(row)->text().trimmed() : QString());
    });
    // Only task dialogs have a ZIP page. A packing change is stored in m_packing, which the
    // synchronisation check on the storages page reads, and is passed on to every option page.
    if (TaskOptionPage* zip = m_optionPages.value(ZipPage)) {
        connect(zip, &TaskOptionPage::packingChanged, this, [this](bool packing) {
            m_packing = packing;
            for (TaskOptionPage* page : std::as_const(m_optionPages))
                page->setPacking(packing);
        });
    }
    m_pageList->setVisible(!isWizard());

    if (isWizard()) {
        m_nextHint = new QLabel(Translate("[505]Для продолжения нажмите Далее"), this);
        m_nextHint->setObjectName(QStringLiteral("lblNextHint"));
        m_nextHint->setEnabled(false);
        // Keeping its size while hidden stops the button bar from moving when the hint disappears
        // on the last wizard step.
        QSizePolicy keepRoom = m_nextHint->sizePolicy(); // the buttons stay where they were
        keepRoom.setRetainSizeWhenHidden(true);
        m_nextHint->setSizePolicy(keepRoom);
        layout->addWidget(m_nextHint);
    }
    auto* buttons = new QHBoxLayout;
    auto* btnHelp = new QPushButton(Translate("[134]Справка"), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    connect(btnHelp, &QPushButton::clicked, this, [this] {
        // Help anchors indexed by Page value, like the titles. Only the type, storages and
        // schedule pages have one; option pages give their own topic and anchor, and groups always
        // open the group topic.
        static const char* const anchors[] = {"", "", "", "BackupType", "", "Storages", "", "", "Schedule", "", ""};
        if (m_group)
            openHelp(this, QStringLiteral("Groups"));
        else if (TaskOptionPage* page = m_optionPages.value(currentPage()))
            openHelp(this, page->helpTopic(), page->helpAnchor());
        else
            openHelp(this, QStringLiteral("CreateNewTask"), QLatin1String(anchors[currentPage()]));
    });
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    m_btnBack = new QPushButton(Translate("[512]<< Назад"), this);
    m_btnBack->setObjectName(QStringLiteral("btnBack"));
    m_btnNext = new QPushButton(this);
    m_btnNext->setObjectName(QStringLiteral("btnNext"));
    auto* btnCancel = new QPushButton(Translate("[13]Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(m_btnBack);
    buttons->addWidget(m_btnNext);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    connect(m_btnBack, &QPushButton::clicked, this, &TaskEditor::back);
    // Next walks the wizard, while in the editor the same button is OK and accepts the dialog.
    connect(m_btnNext, &QPushButton::clicked, this, [this] { isWizard() ? next() : accept(); });
    connect(btnCancel, &QPushButton::clicked, this, &TaskEditor::reject);
    m_btnNext->setDefault(true);

    // Alt letters: the bar's own, then each page's among the letters the bar leaves (a page is
    // shown alone, so pages may share letters).
    QString barLetters;
    // barLetters collects the letters already taken. The bar buttons take theirs first, then the
    // three captions that the Next button switches between, and each page then draws from what is
    // left.
    for (QPushButton* b : {btnHelp, m_btnBack, btnCancel})
        b->setText(withMnemonic(b->text(), barLetters));
    m_nextText = withMnemonic(Translate("[511]Далее >"), barLetters);
    m_finishText = withMnemonic(Translate("[514]Готово"), barLetters);
    m_okText = withMnemonic(Translate("[810]ОК"), barLetters);
    for (int i = 0; i < m_stack->count(); ++i)
        giveMnemonics(m_stack->widget(i), barLetters);

    // A new row starts from defaults; an existing one is read from the database.
    if (isWizard()) {
        setWindowTitle(Translate(group ? "[967]Новая группа" : "[848]Новое задание"));
        loadDefaults();
    } else {
        setWindowTitle(Translate(group ? "[966]Изменение группы" : "[965]Изменение задания"));
        load();
    }
    // The first page is shown whichever way the dialog was opened; editTask() may switch to
    // another one afterwards.
    m_pageList->setCurrentRow(0);
    m_lblPageTitle->setText(m_pageList->item(0)->text().trimmed());
    showStep();
    resize(820, 560);
}

// ---- pages ----

QWidget* TaskEditor::makeNamePage()
{
    // Builds the task name page: a name of up to 250 characters, a comment, and an optional group
    // taken from the rows with TaskType 0, which is the type save() inserts for groups.
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    column->addLayout(form);
    column->addStretch();
    m_edName = new QLineEdit(page);
    m_edName->setObjectName(QStringLiteral("edName"));
    m_edName->setMaxLength(250);
    form->addRow(Translate("[852]Наименование задания "), m_edName);
    m_memComment = new QPlainTextEdit(page);
    m_memComment->setObjectName(QStringLiteral("memComment"));
    m_memComment->setAccessibleName(Translate("[380]Краткое описание (не обязательно)"));
    m_memComment->setMaximumHeight(90);
    m_memComment->setTabChangesFocus(true);
    form->addRow(Translate("[380]Краткое описание (не обязательно)"), m_memComment);
    m_chkMoveToGroup = new QCheckBox(Translate("[853]Поместить задание в группу"), page);
    m_chkMoveToGroup->setObjectName(QStringLiteral("chkMoveToGroup"));
    m_cbGroups = new QComboBox(page);
    m_cbGroups->setObjectName(QStringLiteral("cbGroups"));
    m_cbGroups->setAccessibleName(Translate("[853]Поместить задание в группу"));
    form->addRow(m_chkMoveToGroup, m_cbGroups);
    // The group box can only be used while its checkbox is ticked; load() ticks it for a task that
    // already sits in a listed group.
    connect(m_chkMoveToGroup, &QCheckBox::toggled, m_cbGroups, &QWidget::setEnabled);
    QSqlQuery q;
    RunSQL(m_dm.db(), QStringLiteral("SELECT id, name FROM Tasks WHERE TaskType=0 ORDER BY sort"), &q);
    while (q.next())
        m_cbGroups->addItem(q.value(1).toString(), q.value(0));
    // With no groups in the database, the checkbox and the list are both hidden.
    const bool groups = m_cbGroups->count() > 0;
    m_chkMoveToGroup->setVisible(groups);
    m_cbGroups->setVisible(groups);
    m_cbGroups->setEnabled(false);
    return page;
}

// Builds the group name page (up to 252 characters). A new group also gets a checklist of the
// top-level tasks (TaskType 1, parent_id -1) that save() moves into it.
QWidget* TaskEditor::makeGroupNamePage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    m_edGroupName = new QLineEdit(page);
    m_edGroupName->setObjectName(QStringLiteral("edGroupName"));
    m_edGroupName->setMaxLength(252);
    form->addRow(Translate("[963]Наименование группы"), m_edGroupName);
    layout->addLayout(form);
    if (m_id == 0) {
        // A new group may take top-level tasks as its members.
        m_vtTopTasks = listView("vtTopTasks", {Translate("[11]Какие задания поместить в новую группу?")}, page);
        QSqlQuery q;
        RunSQL(m_dm.db(),
               QStringLiteral("SELECT id, name FROM Tasks WHERE TaskType=1 AND parent_id=-1 ORDER BY sort"), &q);
        while (q.next()) {
            auto* item = new QTreeWidgetItem(m_vtTopTasks, {q.value(1).toString()});
            item->setData(0, kIdRole, q.value(0));
            item->setCheckState(0, Qt::Unchecked);
        }
        // The checklist is hidden when there are no top-level tasks to offer.
        m_vtTopTasks->setVisible(m_vtTopTasks->topLevelItemCount() > 0);
        layout->addWidget(m_vtTopTasks, 1);
    } else {
        layout->addStretch();
    }
    return page;
}

// Builds the sources page: a panel that names the FTP server, the source list, and buttons to add,
// tune and delete sources. It exists only for a new task.
QWidget* TaskEditor::makeSourcesPage()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    // An FTP source list names its server above the list.
    m_pnlFtp = new QWidget(page);
    m_pnlFtp->setObjectName(QStringLiteral("pnlFtp"));
    auto* ftp = new QHBoxLayout(m_pnlFtp);
    ftp->setContentsMargins(0, 0, 0, 0);
    m_lblFtp = new QLabel(m_pnlFtp);
    m_lblFtp->setObjectName(QStringLiteral("lblFtp"));
    m_lblFtp->setWordWrap(true);
    auto* btnFtpChange = new QPushButton(Translate("[928]Изменить..."), m_pnlFtp);
    btnFtpChange->setObjectName(QStringLiteral("btnFtpChange"));
    btnFtpChange->setAccessibleName(Translate("[922] Настройки FTP").trimmed());
    connect(btnFtpChange, &QPushButton::clicked, this, &TaskEditor::changeFtpSettings);
    ftp->addWidget(m_lblFtp, 1);
    ftp->addWidget(btnFtpChange);
    column->addWidget(m_pnlFtp);
    auto* layout = new QHBoxLayout;
    column->addLayout(layout, 1);
    m_vtSources = listView("vtSources",
                           {Translate("[863]Полный путь"), Translate("[116]Маски файлов"),
                            Translate("[861]Атрибуты файлов"), Translate("[115]Подпапки/файлы")},
                           page);
    m_vtSources->header()->resizeSection(0, 260);
    layout->addWidget(m_vtSources, 1);
    auto* buttons = new QVBoxLayout;
    auto* btnAdd = new QPushButton(Translate("[26]Добавить"), page);
    btnAdd->setObjectName(QStringLiteral("btnAddSource"));
    auto* menu = new QMenu(btnAdd);
    menu->addAction(Translate("[549]Локальные/сетевые файлы и папки ..."), this, &TaskEditor::addSources);
    menu->addAction(Translate("[548]Файлы и папки на FTP"), this, &TaskEditor::addFtpSources);
    btnAdd->setMenu(menu);
    auto* btnProperties = new QPushButton(Translate("[899]Параметры.."), page);
    btnProperties->setObjectName(QStringLiteral("btnSourceProperties"));
    connect(btnProperties, &QPushButton::clicked, this, &TaskEditor::editSelectedSource);
    auto* btnDelete = new QPushButton(Translate("[23]Удалить"), page);
    btnDelete->setObjectName(QStringLiteral("btnDeleteSource"));
    // Deletes the selected sources. Their rows are sorted in descending order before removal, so
    // each removal leaves the lower indices in place: with rows 1 and 3 selected, row 3 goes first
    // and then row 1.
    connect(btnDelete, &QPushButton::clicked, this, [this] {
        QList<int> rows;
        for (QTreeWidgetItem* item : m_vtSources->selectedItems())
            rows << m_vtSources->indexOfTopLevelItem(item);
        std::sort(rows.rbegin(), rows.rend());
        for (int row : rows)
            m_sources.removeAt(row);
        if (m_sources.isEmpty()) {
            // An emptied list may take objects of either kind again.
            m_sourceKind = LocalSources;
            m_sourceAccess.clear();
        }
        // The list is always rebuilt from m_sources, so list rows and m_sources indices stay
        // aligned for the properties and delete buttons.
        fillSources();
    });
    connect(m_vtSources, &QTreeWidget::itemDoubleClicked, this, &TaskEditor::editSelectedSource);
    for (QPushButton* b : {btnAdd, btnProperties, btnDelete})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);
    return page;
}

// Builds the backup type page: four radio buttons with ids 1 to 4, which are the BackupType values
// that load() and save() use, plus quota spin boxes limited to 1-9999 full copies and 1-1000
// smaller copies.
QWidget* TaskEditor::makeTypePage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    m_types = new QButtonGroup(page);
    static const char* const names[] = {"rbFull", "rbDiff", "rbInc", "rbUpdate"};
    static const char* const captions[] = {"[969]Полный (Full)", "[970]Разностный (Differential)",
                                           "[971]Добавочный (Incremental)", "[972]Синхронизация"};
    static const char* const explanations[] = {
        "[973]Каждый раз копируются все исходные файлы.",
        "[974]Копируются файлы, измененные с момента последнего полного копирования.",
        "[975]Копируются файлы, измененные с момента последнего копирования любого типа.",
        "[976]Конечная папка приводится в соответствие с исходными файлами и папками."};
    for (int i = 0; i < 4; ++i) {
        auto* rb = new QRadioButton(Translate(captions[i]), page);
        rb->setObjectName(QLatin1String(names[i]));
        m_types->addButton(rb, i + 1);
        layout->addWidget(rb);
        auto* text = wrapped(Translate(explanations[i]), page);
        text->setContentsMargins(24, 0, 0, 6);
        text->setEnabled(false);
        layout->addWidget(text);
    }
    auto* quotas = new QFormLayout;
    m_chkIsQuotaFull = new QCheckBox(Translate("[387]Ограничить количество полных копий"), page);
    m_chkIsQuotaFull->setObjectName(QStringLiteral("chkIsQuotaFull"));
    m_spnQuotaFull = new QSpinBox(page);
    m_spnQuotaFull->setObjectName(QStringLiteral("spnQuotaFull"));
    m_spnQuotaFull->setRange(1, 9999);
    m_spnQuotaFull->setAccessibleName(m_chkIsQuotaFull->text());
    quotas->addRow(m_chkIsQuotaFull, m_spnQuotaFull);
    m_lblQuotaSmall = new QLabel(Translate("[1861]Количество разностных копий между полными"), page);
    m_spnQuotaSmall = new QSpinBox(page);
    m_spnQuotaSmall->setObjectName(QStringLiteral("spnQuotaSmall"));
    m_spnQuotaSmall->setRange(1, 1000);
    m_spnQuotaSmall->setAccessibleName(m_lblQuotaSmall->text());
    quotas->addRow(m_lblQuotaSmall, m_spnQuotaSmall);
    layout->addLayout(quotas);
    layout->addStretch();
    // idToggled fires for the button that is switched off as well as the one switched on. Only the
    // newly checked id refreshes the controls and is passed on to the option pages.
    connect(m_types, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (!on)
            return;
        updateTypeControls();
        for (TaskOptionPage* page : std::as_const(m_optionPages))
            page->setBackupType(id);
    });
    connect(m_chkIsQuotaFull, &QCheckBox::toggled, m_spnQuotaFull, &QWidget::setEnabled);
    return page;
}

// Builds the storages page as a two-page stack: index 0 holds the folder list and naming template
// for types 1-3, and index 1 holds the single target folder for type 4. updateTypeControls()
// switches between them.
QWidget* TaskEditor::makeStoragesPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    m_storageKinds = new QStackedWidget(page);

    // Types 1 to 3: the list of storages and the naming template.
    auto* list = new QWidget(m_storageKinds);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(new QLabel(Translate("[67]Список папок для сохранения резервных копий"), list));
    auto* row = new QHBoxLayout;
    m_vtStorages = listView("vtStorages", {Translate("[863]Полный путь")}, list);
    m_vtStorages->setSelectionMode(QAbstractItemView::SingleSelection);
    row->addWidget(m_vtStorages, 1);
    auto* buttons = new QVBoxLayout;
    auto* btnAdd = new QPushButton(Translate("[26]Добавить"), list);
    btnAdd->setObjectName(QStringLiteral("btnAddStorage"));
    auto* menu = new QMenu(btnAdd);
    menu->addAction(Translate("[282]Локальная / сетевая папка"), this, &TaskEditor::addStorage);
    menu->addAction(Translate("[183]Папка на FTP"), this, &TaskEditor::addFtpStorage);
    btnAdd->setMenu(menu);
    auto* btnEdit = new QPushButton(Translate("[928]Изменить..."), list);
    btnEdit->setObjectName(QStringLiteral("btnEditStorage"));
    connect(btnEdit, &QPushButton::clicked, this, &TaskEditor::editStorage);
    auto* btnDelete = new QPushButton(Translate("[23]Удалить"), list);
    btnDelete->setObjectName(QStringLiteral("btnDeleteStorage"));
    // Removes the current storage. indexOfTopLevelItem gives -1 when nothing is current, and then
    // nothing happens.
    connect(btnDelete, &QPushButton::clicked, this, [this] {
        const int at = m_vtStorages->indexOfTopLevelItem(m_vtStorages->currentItem());
        if (at >= 0) {
            m_storages.removeAt(at);
            fillStorages();
        }
    });
    // Swaps the current storage with its neighbour and keeps the moved row selected. A move past
    // either end is ignored: at row 0 with step -1, at + step is -1, so it returns.
    auto move = [this](int step) {
        const int at = m_vtStorages->indexOfTopLevelItem(m_vtStorages->currentItem());
        if (at < 0 || at + step < 0 || at + step >= m_storages.size())
            return;
        m_storages.swapItemsAt(at, at + step);
        fillStorages();
        m_vtStorages->setCurrentItem(m_vtStorages->topLevelItem(at + step));
    };
    auto* btnUp = new QPushButton(Translate("[1804]Вверх"), list);
    btnUp->setObjectName(QStringLiteral("btnStorageUp"));
    connect(btnUp, &QPushButton::clicked, this, [move] { move(-1); });
    auto* btnDown = new QPushButton(Translate("[1805]Вниз"), list);
    btnDown->setObjectName(QStringLiteral("btnStorageDown"));
    connect(btnDown, &QPushButton::clicked, this, [move] { move(1); });
    for (QPushButton* b : {btnAdd, btnEdit, btnDelete, btnUp, btnDown})
        buttons->addWidget(b);
    buttons->addStretch();
    row->addLayout(buttons);
    listLayout->addLayout(row, 1);
    m_lblStorageNote = wrapped(QString(), list);
    m_lblStorageNote->setObjectName(QStringLiteral("lblStorageNote"));
    m_lblStorageNote->hide();
    listLayout->addWidget(m_lblStorageNote);
    auto* naming = new QFormLayout;
    m_cbTemplateNaming = new QComboBox(list);
    m_cbTemplateNaming->setObjectName(QStringLiteral("cbTemplateNaming"));
    m_cbTemplateNaming->setEditable(true);
    m_cbTemplateNaming->lineEdit()->setMaxLength(255);
    m_cbTemplateNaming->setAccessibleName(Translate("[386]Шаблон наименования резервных копий"));
    naming->addRow(Translate("[386]Шаблон наименования резервных копий"), m_cbTemplateNaming);
    listLayout->addLayout(naming);
    m_storageKinds->addWidget(list);

    // Type 4: the one target folder.
    auto* target = new QWidget(m_storageKinds);
    auto* targetLayout = new QVBoxLayout(target);
    targetLayout->setContentsMargins(0, 0, 0, 0);
    auto* targetRow = new QHBoxLayout;
    m_edTarget = new QLineEdit(target);
    m_edTarget->setObjectName(QStringLiteral("edTarget"));
    m_edTarget->setAccessibleName(Translate("[297]Конечная папка"));
    auto* btnChoose = new QPushButton(Translate("[928]Изменить ..."), target);
    btnChoose->setObjectName(QStringLiteral("btnChooseTarget"));
    connect(btnChoose, &QPushButton::clicked, this, [this] {
        // Starts from the chosen target or, when there is none, from the typed text as a local
        // folder. An FTP target opens the FTP chooser and anything else opens chooseStorage. A
        // cancelled chooser changes nothing.
        const TStoragePath current = m_target.value_or(TStoragePath{m_edTarget->text(), LocalStorage, {}, 0});
        const std::optional<TStoragePath> chosen = current.TypePath == FtpStorage
                                                       ? chooseFtpStorage(this, &m_dm.db(), current)
                                                       : chooseStorage(this, current);
        if (chosen) {
            m_target = chosen;
            // Setting the text also fires textChanged, which refreshes the target note.
            m_edTarget->setText(chosen->fullpath);
        }
    });
    auto* btnClear = new QPushButton(Translate("[768]Очистить"), target);
    btnClear->setObjectName(QStringLiteral("btnClearTarget"));
    // Clearing forgets the chosen storage as well as the text, so the next save treats whatever is
    // typed as a local folder.
    connect(btnClear, &QPushButton::clicked, this, [this] {
        m_target.reset();
        m_edTarget->clear();
    });
    targetRow->addWidget(new QLabel(Translate("[297]Конечная папка"), target));
    targetRow->addWidget(m_edTarget, 1);
    targetRow->addWidget(btnChoose);
    targetRow->addWidget(btnClear);
    targetLayout->addLayout(targetRow);
    m_lblTargetNote = wrapped(QString(), target);
    m_lblTargetNote->setObjectName(QStringLiteral("lblTargetNote"));
    m_lblTargetNote->hide();
    targetLayout->addWidget(m_lblTargetNote);
    // The note follows every edit of the target path.
    connect(m_edTarget, &QLineEdit::textChanged, this, &TaskEditor::updateTargetNote);
    targetLayout->addWidget(wrapped(Translate("[207]Файлы, которых нет в конечной папке или которые изменились, "
                                              "копируются; файлы, которых больше нет в источнике, удаляются."),
                                    target));
    m_chkDoNotDeleteSyncFiles = new QCheckBox(Translate("[137]Не удалять файлы в конечной папке"), target);
    m_chkDoNotDeleteSyncFiles->setObjectName(QStringLiteral("chkDoNotDeleteSyncFiles"));
    targetLayout->addWidget(m_chkDoNotDeleteSyncFiles);
    targetLayout->addStretch();
    m_storageKinds->addWidget(target);
    layout->addWidget(m_storageKinds, 1);

    auto* warning = new QHBoxLayout;
    m_chkDiskSpaceWarning = new QCheckBox(Translate("[805]Предупреждать, если в папке для сохранения резервных копий "
                                                    "осталось свободного места менее"),
                                          page);
    m_chkDiskSpaceWarning->setObjectName(QStringLiteral("chkDiskSpaceWarning"));
    m_spnDiskSpaceWarning = new QSpinBox(page);
    m_spnDiskSpaceWarning->setObjectName(QStringLiteral("spnDiskSpaceWarning"));
    // The free-space threshold is in megabytes, from 1 to 200000.
    m_spnDiskSpaceWarning->setRange(1, 200000);
    m_spnDiskSpaceWarning->setSuffix(u' ' + Translate("[392]Мб"));
    m_spnDiskSpaceWarning->setAccessibleName(m_chkDiskSpaceWarning->text());
    connect(m_chkDiskSpaceWarning, &QCheckBox::toggled, m_spnDiskSpaceWarning, &QWidget::setEnabled);
    warning->addWidget(m_chkDiskSpaceWarning, 1);
    warning->addWidget(m_spnDiskSpaceWarning);
    layout->addLayout(warning);
    return page;
}

// Builds the schedule page: scheduled or not, the schedule text with its edit button, and what to
// do about a missed run, as three choices with ids 0 to 2 that are stored as ExpiredAction.
QWidget* TaskEditor::makeSchedulePage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    m_rbSchedule = new QRadioButton(Translate("[985]Запускать по расписанию"), page);
    m_rbSchedule->setObjectName(QStringLiteral("rbSchedule"));
    m_rbNoSchedule = new QRadioButton(Translate("[986]Не запускать по расписанию (возможен запуск вручную)"), page);
    m_rbNoSchedule->setObjectName(QStringLiteral("rbNoSchedule"));
    layout->addWidget(m_rbSchedule);
    auto* row = new QHBoxLayout;
    m_lblSchedule = new QLabel(page);
    m_lblSchedule->setObjectName(QStringLiteral("lblSchedule"));
    m_lblSchedule->setWordWrap(true);
    m_btnSchedule = new QPushButton(Translate("[928]Изменить .."), page);
    m_btnSchedule->setObjectName(QStringLiteral("btnSchedule"));
    row->addSpacing(24);
    row->addWidget(m_lblSchedule, 1);
    row->addWidget(m_btnSchedule);
    layout->addLayout(row);
    m_expired = new QWidget(page);
    auto* expired = new QVBoxLayout(m_expired);
    expired->setContentsMargins(24, 4, 0, 4);
    auto* expiredTitle = new QLabel(Translate(m_group ? "[993]Просроченная группа" : "[988]Просроченное задание"), m_expired);
    QFont bold = expiredTitle->font();
    bold.setBold(true);
    expiredTitle->setFont(bold);
    expired->addWidget(expiredTitle);
    expired->addWidget(wrapped(Translate(m_group ? "[992]Если в момент запуска группы компьютер был выключен или "
                                                   "программа не запущена:"
                                                 : "[991]Если в момент запуска задания компьютер был выключен или "
                                                   "программа не запущена:"),
                               m_expired));
    m_expiredActions = new QButtonGroup(m_expired);
    static const char* const names[] = {"rbExpiredNothing", "rbExpiredRun", "rbExpiredOffer"};
    static const char* const captions[] = {"[33]Ничего не делать (пропустить)", "[989]Выполнять немедленно",
                                           "[990]Предлагать действия (выполнить, пропустить, отложить)"};
    for (int i = 0; i < 3; ++i) {
        auto* rb = new QRadioButton(Translate(captions[i]), m_expired);
        rb->setObjectName(QLatin1String(names[i]));
        m_expiredActions->addButton(rb, i);
        expired->addWidget(rb);
    }
    layout->addWidget(m_expired);
    layout->addWidget(m_rbNoSchedule);
    layout->addStretch();
    layout->addWidget(wrapped(Translate(m_group ? "[554]Задания группы выполняются по очереди, одно за другим."
                                                : "[558]Задание можно запустить и вручную, командой \"Выполнить\"."),
                              page));
    // Opens the schedule editor on the current code. Only a result whose code differs is taken,
    // and that sets m_scheduleChanged, which makes save() recompute the timetable.
    auto edit = [this] {
        const std::optional<ScheduleResult> result = editSchedule(this, m_raspisCode, u' ' + Translate("[589]Расписание"));
        if (result && result->code != m_raspisCode) {
            m_raspisCode = result->code;
            m_raspisString = result->text;
            m_scheduleChanged = true;
            fillSchedule();
        }
    };
    connect(m_btnSchedule, &QPushButton::clicked, this, edit);
    // While unscheduled, the schedule text and button are disabled and the missed-run choices are
    // hidden; fillSchedule() applies the same state once after loading.
    connect(m_rbSchedule, &QRadioButton::toggled, this, [this](bool on) {
        m_lblSchedule->setEnabled(on);
        m_btnSchedule->setEnabled(on);
        m_expired->setVisible(on);
    });
    return page;
}

// ---- loading ----

QString TaskEditor::uniqueName(const QString& pattern, int taskType) const
{
    // Tries 1, 2, 3, … in the pattern until no row of that TaskType has the name. If rows named
    // with 1 and 2 already exist, the one with 3 is returned. The loop ends only when a free name
    // is found.
    for (int n = 1;; ++n) {
        const QString name = formatText(pattern, {QString::number(n)});
        QSqlQuery q;
        RunSQL(m_dm.db(), QStringLiteral("SELECT 1 FROM Tasks WHERE name=? AND TaskType=?"), &q, {name, taskType});
        if (!q.next())
            return name;
    }
}

// Defaults for a new row. A task gets button 3 checked, quotas of 10 and 8, a 512 MB warning
// threshold and the first naming preset. Both kinds are scheduled and offer a choice for missed
// runs (button 2).
void TaskEditor::loadDefaults()
{
    if (m_group) {
        m_edGroupName->setText(uniqueName(Translate("[978]Группа заданий %d"), 0));
    } else {
        m_edName->setText(uniqueName(Translate("[383]Задание %d"), 1));
        m_types->button(3)->setChecked(true);
        m_chkIsQuotaFull->setChecked(true);
        m_spnQuotaFull->setValue(10);
        m_spnQuotaSmall->setValue(8);
        m_spnDiskSpaceWarning->setValue(512);
        // The warning checkbox starts unticked and its toggled signal has not fired, so the spin
        // box is disabled here by hand.
        m_spnDiskSpaceWarning->setEnabled(false);
        for (const char* preset : kPresetTemplates)
            m_cbTemplateNaming->addItem(QString::fromUtf8(preset));
        m_cbTemplateNaming->setCurrentText(QString::fromUtf8(kPresetTemplates[0]));
        fillSources();
        fillStorages();
    }
    m_rbSchedule->setChecked(true);
    m_expiredActions->button(2)->setChecked(true);
    fillSchedule();
    loadOptionPages();
}

// Gives the option pages the row, or an empty map for a new one. A row that mails nothing borrows
// the mail columns of the task with the highest id that does, with EmailNotifyType forced back to
// 0, so the sender and recipients are already filled in if the user switches mail on.
void TaskEditor::loadOptionPages()
{
    QVariantMap row = m_row;
    // A row that mails no reports takes the sender and recipients of the latest one that does,
    // with the notification itself left off.
    if (row.value(QStringLiteral("EmailNotifyType")).toInt() == 0) {
        QSqlQuery q;
        RunSQL(m_dm.db(),
               QStringLiteral("SELECT ") + QLatin1String(kEmailColumns) +
                   QStringLiteral(" FROM Tasks WHERE EmailNotifyType<>0 ORDER BY id DESC LIMIT 1"),
               &q);
        if (q.next()) {
            const QSqlRecord record = q.record();
            for (int i = 0; i < record.count(); ++i)
                row.insert(record.fieldName(i), q.value(i));
            row.insert(QStringLiteral("EmailNotifyType"), 0);
        }
    }
    for (TaskOptionPage* page : std::as_const(m_optionPages)) {
        page->load(row);
        // type() is 0 for groups, which have no type page, and negative when no type is checked,
        // so only a real backup type is passed on.
        if (type() > 0)
            page->setBackupType(type());
    }
}

// Reads the Tasks row into m_row and fills the widgets from it. If the id is not found, it returns
// early and the widgets stay as built.
void TaskEditor::load()
{
    QSqlQuery q;
    RunSQL(m_dm.db(), QStringLiteral("SELECT * FROM Tasks WHERE id=?"), &q, {m_id});
    if (!q.next())
        return;
    const QSqlRecord record = q.record();
    for (int i = 0; i < record.count(); ++i)
        m_row.insert(record.fieldName(i), q.value(i));
    // The query is released before the widgets are filled.
    q.finish();
    auto value = [this](const char* column) { return m_row.value(QLatin1String(column)); };
    m_raspisCode = value("RaspisCode").toString();
    m_raspisString = value("RaspisString").toString();
    (value("IsScheduled").toBool() ? m_rbSchedule : m_rbNoSchedule)->setChecked(true);
    const QVariant expired = value("ExpiredAction");
    // A NULL ExpiredAction means offering a choice (2); any other value is clamped to 0-2, so 5
    // becomes 2.
    m_expiredActions->button(expired.isNull() ? 2 : std::clamp(expired.toInt(), 0, 2))->setChecked(true);
    // A group has only a name, a schedule and option pages to fill.
    if (m_group) {
        m_edGroupName->setText(value("name").toString());
        fillSchedule();
        loadOptionPages();
        return;
    }
    m_edName->setText(value("name").toString());
    m_memComment->setPlainText(value("comment").toString());
    // The checkbox is ticked only when the parent is a group listed in the combo box; a top-level
    // task has parent_id -1.
    const int parent = value("parent_id").toInt();
    const int at = m_cbGroups->findData(parent);
    m_chkMoveToGroup->setChecked(parent > 0 && at >= 0);
    if (at >= 0)
        m_cbGroups->setCurrentIndex(at);
    // Values outside 1-4 are clamped, so a stored 0 selects type 1.
    const int backupType = std::clamp(value("BackupType").toInt(), 1, 4);
    m_types->button(backupType)->setChecked(true);
    const QVariant quotaFull = value("QuotaFull");
    // A NULL or zero QuotaFull leaves the limit off. The spin box then shows 10 for NULL, or is
    // raised to its minimum of 1 for 0.
    m_chkIsQuotaFull->setChecked(!quotaFull.isNull() && quotaFull.toInt() > 0);
    m_spnQuotaFull->setValue(quotaFull.isNull() ? 10 : quotaFull.toInt());
    m_spnQuotaSmall->setValue(value("QuotaSmall").isNull() ? 8 : value("QuotaSmall").toInt());
    const QVariant warning = value("DiskSpaceWarning");
    // A NULL DiskSpaceWarning means the warning is off; any stored number turns it on with that
    // threshold.
    m_chkDiskSpaceWarning->setChecked(!warning.isNull());
    m_spnDiskSpaceWarning->setValue(warning.isNull() ? 512 : warning.toInt());
    m_spnDiskSpaceWarning->setEnabled(!warning.isNull());
    // The presets are listed and then the stored template is shown as typed text, so a template
    // that is not a preset survives too.
    for (const char* preset : kPresetTemplates)
        m_cbTemplateNaming->addItem(QString::fromUtf8(preset));
    m_cbTemplateNaming->setCurrentText(value("TemplateNaming").toString());
    // Malformed source or storage data is only traced; the lists keep whatever was assigned before
    // the throw, so the dialog still opens.
    try {
        const TSourceList sources = ReadSourceData(value("SourceData").toString());
        m_sources = sources.items;
        // Access parameters are kept only for an FTP list; a local list has none.
        m_sourceKind = sources.SourceData_Type == FtpSources ? FtpSources : LocalSources;
        m_sourceAccess = m_sourceKind == FtpSources ? sources.accessParam : QString();
        const TMassStoragePaths storages = ParseStoragePaths(value("StoragePaths").toString(), false);
        // A synchronisation task uses only the first stored path, as its target.
        if (backupType == 4) {
            if (!storages.isEmpty()) {
                m_target = storages.first();
                m_edTarget->setText(m_target->fullpath);
            }
        } else {
            m_storages = storages;
        }
    } catch (const ZKError& e) {
        Trace(QStringLiteral("TaskEditor: ") + e.text());
    }
    m_chkDoNotDeleteSyncFiles->setChecked(value("DoNotDeleteSyncFiles").toBool());
    fillStorages();
    fillSchedule();
    loadOptionPages();
}

// Only a new task has a sources page, so for groups and existing tasks m_vtSources is null and
// there is nothing to fill.
void TaskEditor::fillSources()
{
    if (!m_vtSources)
        return;
    const bool ftp = m_sourceKind == FtpSources && !m_sources.isEmpty();
    m_pnlFtp->setVisible(ftp);
    if (ftp) {
        QString settings;
        try {
            // Any error reading the FTP settings is shown in the panel instead of the settings.
            settings = GetFTPSettings_st(m_sourceAccess, true);
        } catch (const ZKError& e) {
            settings = e.text();
        }
        m_lblFtp->setText(Translate("[922] Настройки FTP").trimmed() + QStringLiteral(": ") + settings);
    }
    // Files on a server have no attributes to skip.
    m_vtSources->setColumnHidden(2, ftp);
    m_vtSources->clear();
    // Each source is copied, so fillDisplayTexts() fills the display strings on the copy and
    // leaves m_sources as loaded.
    for (TSourceData source : std::as_const(m_sources)) {
        fillDisplayTexts(source);
        auto* item = new QTreeWidgetItem(m_vtSources, {source.fullpath, source.masks_st, source.excludedAttr_st,
                                                       source.excludedObjects_st});
        item->setIcon(0, styleIcon(source.isFolder() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
    }
}

// Rebuilds the storage list from m_storages. FTP entries show the server address before the path,
// and the folder notes cover only the local entries.
void TaskEditor::fillStorages()
{
    m_vtStorages->clear();
    for (const TStoragePath& storage : std::as_const(m_storages)) {
        const QString text = storage.TypePath == FtpStorage
                                 ? QStringLiteral("FTP \"") + ReadFTPSettings(storage.accessParam).address +
                                       QStringLiteral("\", ") + storage.fullpath
                                 : storage.fullpath;
        auto* item = new QTreeWidgetItem(m_vtStorages, {text});
        item->setIcon(0, styleIcon(storage.TypePath == FtpStorage ? QStyle::SP_DriveNetIcon : QStyle::SP_DirIcon));
    }
    QStringList local;
    for (const TStoragePath& storage : std::as_const(m_storages))
        if (storage.TypePath == LocalStorage)
            local << storage.fullpath;
    showStorageFolderNotes(m_lblStorageNote, local, mountTable);
    // Storage changes can switch the free-space warning on or off, so the type controls are
    // refreshed too.
    updateTypeControls();
}

// A note is shown only for a local target, or when nothing has been chosen and the typed text is
// taken as local; an FTP target gets an empty list, which hides the note.
void TaskEditor::updateTargetNote()
{
    const bool local = !m_target || m_target->TypePath == LocalStorage;
    showStorageFolderNotes(m_lblTargetNote, local ? QStringList{m_edTarget->text()} : QStringList(), mountTable);
}

void TaskEditor::fillSchedule()
{
    // An empty schedule text is shown as the translated "not set" placeholder.
    m_lblSchedule->setText(m_raspisString.isEmpty() ? Translate("[36]< не задано >") : m_raspisString);
    const bool on = m_rbSchedule->isChecked();
    m_lblSchedule->setEnabled(on);
    m_btnSchedule->setEnabled(on);
    m_expired->setVisible(on);
}

// 0 when there is no type page (groups). QButtonGroup::checkedId gives -1 when no button is
// checked.
int TaskEditor::type() const
{
    return m_types ? m_types->checkedId() : 0;
}

// Shows the full-copy quota only for types 1-3 and the smaller-copy quota only for types 2-3, and
// turns to the target page for type 4.
void TaskEditor::updateTypeControls()
{
    if (!m_types)
        return;
    const int t = type();
    m_chkIsQuotaFull->setVisible(t >= 1 && t <= 3);
    m_spnQuotaFull->setVisible(t >= 1 && t <= 3);
    m_spnQuotaFull->setEnabled(m_chkIsQuotaFull->isChecked());
    m_lblQuotaSmall->setVisible(t == 2 || t == 3);
    m_spnQuotaSmall->setVisible(t == 2 || t == 3);
    m_storageKinds->setCurrentIndex(t == 4 ? 1 : 0);
    // The free-space warning needs a folder on this computer or the network.
    bool local = t == 4 ? (!m_target || m_target->TypePath == LocalStorage) : m_storages.isEmpty();
    for (const TStoragePath& s : std::as_const(m_storages))
        local = local || s.TypePath == LocalStorage;
    m_chkDiskSpaceWarning->setEnabled(local);
}

// A list holds sources of one kind only. It accepts when the list is empty or already of the
// requested kind; otherwise it warns, focusing the list, and refuses.
bool TaskEditor::sameKindOfSources(int kind)
{
    if (m_sources.isEmpty() || m_sourceKind == kind)
        return true;
    warn(m_vtSources, formatText(Translate("[2034]Список источников содержит объекты только одного вида: локальные и "
                                           "сетевые или на FTP.%sЧтобы добавить эти объекты, сначала удалите объекты "
                                           "другого вида."),
                                 {QStringLiteral("\n")}));
    return false;
}

void TaskEditor::addFtpSources()
{
    if (!sameKindOfSources(FtpSources))
        return;
    // The FTP chooser starts from the list's server only when the list already holds FTP sources.
    const bool ftp = m_sourceKind == FtpSources && !m_sources.isEmpty();
    const std::optional<FtpChoice> chosen = chooseFtpSources(this, &m_dm.db(), ftp ? m_sourceAccess : QString());
    if (!chosen || chosen->objects.isEmpty())
        return;
    m_sourceKind = FtpSources;
    // The chosen server's settings replace the access for the whole list, since one list has one
    // server.
    m_sourceAccess = chosen->settings;
    int last = -1;
    for (const TSourceData& source : chosen->objects) {
        // An object whose normalised path is already listed replaces that entry in place instead
        // of being added twice. last records the row of the object handled most recently.
        const auto same = std::find_if(m_sources.begin(), m_sources.end(), [&](const TSourceData& s) {
            return normalisedLocalFolder(s.fullpath) == normalisedLocalFolder(source.fullpath);
        });
        if (same != m_sources.end()) {
            *same = source;
            last = int(same - m_sources.begin());
        } else {
            m_sources << source;
            last = int(m_sources.size() - 1);
        }
    }
    fillSources();
    // One new folder is tuned at once.
    if (chosen->objects.size() == 1 && chosen->objects.front().isFolder()) {
        m_vtSources->setCurrentItem(m_vtSources->topLevelItem(last));
        editSelectedSource();
    }
}

void TaskEditor::changeFtpSettings()
{
    // Changes the server settings of the whole FTP source list; a cancelled dialog keeps the old
    // ones.
    if (const std::optional<QString> record = editFTPSettings(this, m_sourceAccess)) {
        m_sourceAccess = *record;
        fillSources();
    }
}

void TaskEditor::addSources()
{
    if (!sameKindOfSources(LocalSources))
        return;
    const std::optional<TMassSourceData> chosen = chooseSources(this);
    if (!chosen)
        return;
    for (const TSourceData& source : *chosen) {
        // Local duplicates are matched with sameLocalSource() and replaced in place.
        const auto same = std::find_if(m_sources.begin(), m_sources.end(),
                                       [&](const TSourceData& s) { return sameLocalSource(s.fullpath, source.fullpath); });
        if (same != m_sources.end())
            *same = source;
        else
            m_sources << source;
    }
    fillSources();
}

// Edits the current source. others holds every source but this one, so the editor can compare
// against the rest. Nothing happens when no row is current or the editSource hook is empty.
void TaskEditor::editSelectedSource()
{
    const int at = m_vtSources->indexOfTopLevelItem(m_vtSources->currentItem());
    if (at < 0 || !editSource)
        return;
    TMassSourceData others = m_sources;
    others.removeAt(at);
    // FTP sources use the FTP editor, which may also return new server settings for the whole
    // list.
    if (m_sourceKind == FtpSources) {
        if (const std::optional<FtpSourceEdit> changed = editFtpSourceObject(this, m_sources[at], m_sourceAccess, others)) {
            m_sources[at] = changed->object;
            m_sourceAccess = changed->settings;
            fillSources();
        }
        return;
    }
    if (const std::optional<TSourceData> changed = editSource(this, m_sources[at], others)) {
        m_sources[at] = *changed;
        fillSources();
    }
}

// Adds a local or network folder starting from an empty path, and selects it as the last row.
void TaskEditor::addStorage()
{
    if (const std::optional<TStoragePath> chosen = chooseStorage(this, TStoragePath{})) {
        m_storages << *chosen;
        fillStorages();
        m_vtStorages->setCurrentItem(m_vtStorages->topLevelItem(m_vtStorages->topLevelItemCount() - 1));
    }
}

// Adds an FTP folder the same way and selects it as the last row.
void TaskEditor::addFtpStorage()
{
    if (const std::optional<TStoragePath> chosen = chooseFtpStorage(this, &m_dm.db(), TStoragePath{})) {
        m_storages << *chosen;
        fillStorages();
        m_vtStorages->setCurrentItem(m_vtStorages->topLevelItem(m_vtStorages->topLevelItemCount() - 1));
    }
}

// Edits the current storage with the chooser that matches its kind; a cancelled chooser leaves it
// unchanged.
void TaskEditor::editStorage()
{
    const int at = m_vtStorages->indexOfTopLevelItem(m_vtStorages->currentItem());
    if (at < 0)
        return;
    const std::optional<TStoragePath> chosen = m_storages[at].TypePath == FtpStorage
                                                   ? chooseFtpStorage(this, &m_dm.db(), m_storages[at])
                                                   : chooseStorage(this, m_storages[at]);
    if (chosen) {
        m_storages[at] = *chosen;
        fillStorages();
    }
}

// ---- moving between pages ----

TaskEditor::Page TaskEditor::currentPage() const
{
    // Falls back to the first page when the stack index is outside m_pages, for example -1.
    return m_pages.value(m_stack->currentIndex(), m_pages.first());
}

// Pages not in this dialog's set are ignored, so editTask() and the checks can ask for any page.
// The list row, stack, title and step text are updated together.
void TaskEditor::showPage(Page page)
{
    const int at = int(m_pages.indexOf(page));
    if (at < 0)
        return;
    m_pageList->setCurrentRow(at);
    m_stack->setCurrentIndex(at);
    m_lblPageTitle->setText(m_pageList->item(at)->text().trimmed());
    showStep();
}

// The wizard shows "step n of m", disables Back on the first step, and turns Next into a bold
// Finish on the last one, where the hint is hidden. The editor shows the row id instead, hides
// Back and labels the button OK.
void TaskEditor::showStep()
{
    const int at = m_stack->currentIndex();
    if (isWizard()) {
        m_lblStep->setText(formatText(Translate(m_group ? "[964]Мастер создания группы.  Шаг %s из %s."
                                                        : "[515]Мастер создание задания.  Шаг %s из %s."),
                                      {QString::number(at + 1), QString::number(m_pages.size())}));
        m_btnBack->setEnabled(at > 0);
        const bool last = at == m_pages.size() - 1;
        m_btnNext->setText(last ? m_finishText : m_nextText);
        if (m_nextHint)
            m_nextHint->setVisible(!last);
        QFont font = m_btnNext->font();
        font.setBold(last);
        m_btnNext->setFont(font);
    } else {
        m_lblStep->setText(formatText(Translate(m_group ? "[45]id группы: %d" : "[35]id задания: %d"),
                                      {QString::number(m_id)}));
        m_btnBack->hide();
        m_btnNext->setText(m_okText);
    }
}

// Checks only the page being left, and refuses synchronisation of FTP sources as soon as the type
// page is left. On the last page it saves, and it closes only when save() returns an id above 0.
void TaskEditor::next()
{
    const int at = m_stack->currentIndex();
    if (!checkPage(m_pages[at]))
        return;
    if (m_pages[at] == TypePage && type() == 4 && m_sourceKind == FtpSources) {
        warn(nullptr, Translate("[671]Программа не поддерживает синхронизацию c FTP-серверов."));
        return;
    }
    if (at == m_pages.size() - 1) {
        if (save() > 0)
            QDialog::accept();
        return;
    }
    showPage(m_pages[at + 1]);
}

// Going back checks nothing.
void TaskEditor::back()
{
    const int at = m_stack->currentIndex();
    if (at > 0)
        showPage(m_pages[at - 1]);
}

// Wizard acceptance, for example Enter on the default button, goes through next(), so the dialog
// never closes without the checks and the save.
void TaskEditor::accept()
{
    if (isWizard()) {
        next();
        return;
    }
    if (save() > 0)
        QDialog::accept();
}

// The wizard asks before discarding its input; the editor closes at once.
void TaskEditor::reject()
{
    if (isWizard() && !askYesNo(this, Translate("[34]Внимание!"),
                                Translate("[27]Отменить сделанные изменения и закрыть окно?"), true))
        return;
    QDialog::reject();
}

// Always returns false, so checks can end with return warn(...).
bool TaskEditor::warn(QWidget* focus, const QString& text)
{
    showMessage(this, u' ' + Translate("[34]Внимание!"), text, MessageIcon::Warning);
    if (focus)
        focus->setFocus();
    return false;
}

// ---- checks ----

bool TaskEditor::checkPage(Page page)
{
    // Shows the failing page first, so the widget that gets the focus is visible.
    auto fail = [this, page](QWidget* focus, const QString& text) {
        showPage(page);
        return warn(focus, text);
    };
    switch (page) {
    case NamePage:
    case GroupNamePage: {
        QLineEdit* edit = page == NamePage ? m_edName : m_edGroupName;
        const QString name = edit->text().trimmed();
        // The name is trimmed, so a name of spaces only counts as empty.
        if (name.isEmpty())
            return fail(edit, formatText(Translate("[828]Поле \"%s\" не заполнено."),
                                         {Translate(page == NamePage ? "[852]Наименование задания "
                                                                     : "[963]Наименование группы")
                                              .trimmed()}));
        // Duplicate names are looked up in the database with the edited row's id passed along.
        if (taskNameExists(m_dm.db(), name, m_id))
            return fail(edit, formatText(Translate("[231]Задание или группа с именем \"%s\" уже существует!%sНеобходимо "
                                                   "указать другое наименование.."),
                                         {name, QStringLiteral("\n")}));
        return true;
    }
    case SourcesPage:
        if (m_sources.isEmpty())
            return fail(m_vtSources, Translate("[118]Не указаны исходные данные."));
        return true;
    case TypePage:
        return true;
    case StoragesPage: {
        const bool sync = type() == 4;
        // A folder on a disk that is not mounted is refused when the user gives it; one the task
        // had already only keeps its note (the disk may be plugged in at the next run).
        TMassStoragePaths stored;
        try {
            stored = ParseStoragePaths(m_row.value(QStringLiteral("StoragePaths")).toString(), false);
        } catch (const ZKError&) {
        }
        // Returns an empty note for a local folder the row already held, and otherwise returns the
        // folder's note only when it refuses the folder.
        const auto refusedNote = [this, &stored](const QString& path) {
            for (const TStoragePath& s : std::as_const(stored))
                if (s.TypePath == LocalStorage && normalisedLocalFolder(s.fullpath) == normalisedLocalFolder(path))
                    return StorageFolderNote{};
            const StorageFolderNote note = storageFolderNote(path, mountTable);
            return note.refused ? note : StorageFolderNote{};
        };
        TMassSourceData sources = m_sources;
        // Existing tasks have no sources page, so their sources come from the stored row.
        if (sources.isEmpty() && !m_row.isEmpty()) {
            try {
                sources = ReadSourceData(m_row.value(QStringLiteral("SourceData")).toString()).items;
            } catch (const ZKError&) {
            }
        }
        if (sync) {
            // A chosen target wins over the typed text.
            const QString path = m_target ? m_target->fullpath : m_edTarget->text().trimmed();
            if (path.isEmpty())
                return fail(m_edTarget, formatText(Translate("[828]Поле \"%s\" не заполнено."),
                                                   {Translate("[297]Обновляемая папка")}));
            // isValidPath() reports invalid characters as a negative value; the flag tells it
            // whether the path is on an FTP server.
            if (isValidPath(path, m_target && m_target->TypePath == FtpStorage) < 0)
                return fail(m_edTarget, formatText(Translate("[37]Строка \"%s\" содержит недопустимые символы."), {path}));
            if (!m_target || m_target->TypePath == LocalStorage)
                if (const StorageFolderNote note = refusedNote(path); note.refused)
                    return fail(m_edTarget, note.text);
            // Synchronisation cannot work on ZIP-packed copies, so it is refused while the ZIP
            // page has packing on.
            if (m_packing)
                return fail(m_edTarget, Translate("[430]Обновление ZIP-архивов не поддерживается."));
            for (const TSourceData& source : std::as_const(sources)) {
                // A target inside a source would copy itself; a target above one would delete it.
                if (insideOrSame(path, source.fullpath) || insideOrSame(source.fullpath, path))
                    return fail(m_edTarget,
                                formatText(Translate("[52]Путь \"%s\" совпадает с одним из исходных объектов для "
                                                     "резервного копирования."),
                                           {path}));
            }
            return true;
        }
        if (m_storages.isEmpty())
            return fail(m_vtStorages, Translate("[379]Не указано ни одной папки для хранения резервных копий."));
        for (const TStoragePath& storage : std::as_const(m_storages)) {
            if (isValidPath(storage.fullpath, storage.TypePath == FtpStorage) < 0)
                return fail(m_vtStorages,
                            formatText(Translate("[37]Строка \"%s\" содержит недопустимые символы."), {storage.fullpath}));
            if (storage.TypePath == LocalStorage)
                if (const StorageFolderNote note = refusedNote(storage.fullpath); note.refused)
                    return fail(m_vtStorages, note.text);
            // In the storage list only a local folder equal to a source is refused, unlike the
            // nesting test for the synchronisation target.
            for (const TSourceData& source : std::as_const(sources)) {
                if (storage.TypePath == LocalStorage && sameLocalSource(storage.fullpath, source.fullpath))
                    return fail(m_vtStorages,
                                formatText(Translate("[52]Путь \"%s\" совпадает с одним из исходных объектов для "
                                                     "резервного копирования."),
                                           {storage.fullpath}));
            }
        }
        const QString naming = m_cbTemplateNaming->currentText().trimmed();
        for (const QChar c : naming) {
            if (QStringLiteral("\"*/:<>?\\|").contains(c) || c.unicode() < 32)
                return fail(m_cbTemplateNaming,
                            formatText(Translate("[58]Поле \"%s\" содержит недопустимый символ %s"),
                                       {Translate("[386]Шаблон наименования резервных копий"), QString(c)}));
        }
        if (naming.isEmpty())
            return fail(m_cbTemplateNaming, formatText(Translate("[828]Поле \"%s\" не заполнено."),
                                                       {Translate("[386]Шаблон наименования резервных копий")}));
        return true;
    }
    case ZipPage:
    case ConditionsPage:
    case ProgramsPage:
    case NotificationPage:
    case OtherPage: {
        // Option pages run their own checks; on failure only the page is shown here.
        TaskOptionPage* options = m_optionPages.value(page);
        if (options && !options->check()) {
            showPage(page);
            return false;
        }
        return true;
    }
    case SchedulePage:
        // A scheduled row needs a schedule code.
        if (m_rbSchedule->isChecked() && m_raspisCode.isEmpty())
            return fail(m_btnSchedule,
                        formatText(Translate("[594]Расписание не задано!%sУкажите расписание, нажав кнопку "
                                             "\"Изменить\" или выберите \"Не запускать по расписанию\"."),
                                   {QStringLiteral("\n")}));
        return true;
    }
    return true;
}

// ---- saving ----

int TaskEditor::save()
{
    // Checks every page, not just the current one, and stops at the first failure, which checkPage
    // shows. 0 means nothing was saved.
    for (Page page : std::as_const(m_pages))
        if (!checkPage(page))
            return 0;
    // The editor reaches save() without next(), so synchronisation of FTP sources is refused here
    // too.
    if (!m_group && type() == 4 && m_sourceKind == FtpSources) {
        showPage(TypePage);
        warn(nullptr, Translate("[671]Программа не поддерживает синхронизацию c FTP-серверов."));
        return 0;
    }
    Database& db = m_dm.db();
    const bool scheduled = m_rbSchedule->isChecked();
    // A row that was unscheduled and now is, with a code, counts as a schedule change, so its
    // timetable is computed below.
    if (!m_row.isEmpty() && !m_row.value(QStringLiteral("IsScheduled")).toBool() && scheduled && !m_raspisCode.isEmpty())
        m_scheduleChanged = true;

    QVariantMap columns;
    columns.insert(QStringLiteral("IsScheduled"), scheduled);
    // Schedule columns are written only when there is a code, and ExpiredAction only for a
    // scheduled row. Otherwise an existing row is left with NULL from the clearing update.
    if (!m_raspisCode.isEmpty()) {
        columns.insert(QStringLiteral("RaspisCode"), m_raspisCode);
        columns.insert(QStringLiteral("RaspisString"), m_raspisString);
    }
    if (scheduled)
        columns.insert(QStringLiteral("ExpiredAction"), m_expiredActions->checkedId());
    // Each option page adds its own columns to the map.
    for (TaskOptionPage* page : std::as_const(m_optionPages))
        page->save(columns);
    // For an existing row parent is only read here. parent_id is a kept column and is not
    // rewritten, so the group checkbox takes effect only for a new task.
    int parent = m_row.isEmpty() ? -1 : m_row.value(QStringLiteral("parent_id")).toInt();
    if (m_group) {
        columns.insert(QStringLiteral("name"), m_edGroupName->text().trimmed());
    } else {
        const int t = type();
        columns.insert(QStringLiteral("name"), m_edName->text().trimmed());
        // The comment is trimmed and cut to 250 characters.
        columns.insert(QStringLiteral("comment"), m_memComment->toPlainText().trimmed().left(250));
        // Sources and backup counters are written only for a new task; an existing row keeps them
        // through kKeptColumns.
        if (m_id == 0) {
            TMassSourceData sources = m_sources;
            for (TSourceData& s : sources)
                s.NeedCreateThisFolder = s.isFolder() && t != 4;
            const bool ftp = m_sourceKind == FtpSources && !sources.isEmpty();
            columns.insert(QStringLiteral("SourceData"),
                           PackSourceData(ftp ? FtpSources : LocalSources, ftp ? m_sourceAccess : QString(), sources));
            columns.insert(QStringLiteral("BackupsCountFull"), 0);
            columns.insert(QStringLiteral("BackupsCountSmall"), 0);
            parent = m_chkMoveToGroup->isChecked() ? m_cbGroups->currentData().toInt() : -1;
        }
        columns.insert(QStringLiteral("BackupType"), t);
        // QuotaFull is written only for types 1-3 with the limit ticked; otherwise it stays NULL,
        // which load() reads as no limit.
        if (t <= 3 && m_chkIsQuotaFull->isChecked())
            columns.insert(QStringLiteral("QuotaFull"), m_spnQuotaFull->value());
        if (t == 2 || t == 3)
            columns.insert(QStringLiteral("QuotaSmall"), m_spnQuotaSmall->value());
        TMassStoragePaths storages;
        if (t == 4) {
            // With no chosen target, the typed text is saved as a local folder.
            TStoragePath target = m_target.value_or(TStoragePath{m_edTarget->text().trimmed(), LocalStorage, {}, 0});
            // Paths on a server are written as local ones: no trailing "/" but for the root.
            target.fullpath = normalisedLocalFolder(target.fullpath);
            storages << target;
            columns.insert(QStringLiteral("DoNotDeleteSyncFiles"), m_chkDoNotDeleteSyncFiles->isChecked());
            // The list of the previous run belongs to the old target: at a new one it would hide
            // changes of the same size.
            TMassStoragePaths before;
            try {
                before = ParseStoragePaths(m_row.value(QStringLiteral("StoragePaths")).toString(), false);
            } catch (const ZKError&) {
            }
            // PrevSyncSourceFiles is a kept column, so it is cleared here explicitly when there
            // was no stored path, the path changed (from /mnt/a to /mnt/b, say), or the row was
            // not of type 4 before.
            if (before.isEmpty() || before.first().fullpath != target.fullpath ||
                m_row.value(QStringLiteral("BackupType")).toInt() != 4)
                columns.insert(QStringLiteral("PrevSyncSourceFiles"), QVariant());
        } else {
            storages = m_storages;
            columns.insert(QStringLiteral("TemplateNaming"), m_cbTemplateNaming->currentText().trimmed());
        }
        // Each storage's index is set to its position in the list and its path is normalised
        // before packing.
        for (int i = 0; i < storages.size(); ++i) {
            storages[i].index = i;
            storages[i].fullpath = normalisedLocalFolder(storages[i].fullpath);
        }
        columns.insert(QStringLiteral("StoragePaths"), PackStoragePathsText(storages));
        // The threshold is written only when the checkbox is enabled and ticked; otherwise the
        // column stays NULL.
        if (m_chkDiskSpaceWarning->isEnabled() && m_chkDiskSpaceWarning->isChecked())
            columns.insert(QStringLiteral("DiskSpaceWarning"), m_spnDiskSpaceWarning->value());
    }

    Savepoint transaction(db);
    // The writes from here to commit() are made inside the savepoint.
    int id = m_id;
    if (id == 0) {
        QSqlQuery q;
        // A new row goes after its siblings: with sorts 1, 2 and 5 it gets 6, and COALESCE gives 1
        // when there are none.
        RunSQL(db, QStringLiteral("SELECT COALESCE(MAX(sort), 0) + 1 FROM Tasks WHERE parent_id=?"), &q, {parent});
        const int sort = q.next() ? q.value(0).toInt() : 1;
        q.finish();
        // The insert sets only the parent, position and kind (0 for a group, 1 for a task); every
        // other column comes from the update below.
        RunSQL(db, QStringLiteral("INSERT INTO Tasks (parent_id, sort, TaskType) VALUES (?, ?, ?)"), &q,
               {parent, sort, m_group ? 0 : 1});
        // The new row's id is used as the key for all the writes that follow.
        id = q.lastInsertId().toInt();
    } else {
        // Every column but the kept ones is emptied first, so that an option switched off leaves
        // nothing behind.
        QSqlQuery q;
        // Reads the table's column names from an empty-or-not query record and sets every column
        // that is not kept to NULL, so an option whose page no longer writes it ends up NULL.
        RunSQL(db, QStringLiteral("SELECT * FROM Tasks WHERE id=?"), &q, {id});
        const QSqlRecord record = q.record();
        QStringList cleared;
        for (int i = 0; i < record.count(); ++i)
            if (!kKeptColumns.contains(record.fieldName(i)))
                cleared << record.fieldName(i) + QStringLiteral("=NULL");
        q.finish();
        RunSQL(db, QStringLiteral("UPDATE Tasks SET ") + cleared.join(u',') + QStringLiteral(" WHERE id=?"), nullptr, {id});
    }
    QStringList sets;
    QVariantList values;
    // QVariantMap iterates in key order, and names and values are gathered in the same pass, so
    // each "?" meets its value. The id goes last for the WHERE. The map always holds IsScheduled,
    // so the SET list is never empty.
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        sets << it.key() + QStringLiteral("=?");
        values << it.value();
    }
    values << id;
    RunSQL(db, QStringLiteral("UPDATE Tasks SET ") + sets.join(u',') + QStringLiteral(" WHERE id=?"), nullptr, values);
    // In a new group the ticked tasks become members with sort 1, 2, … in list order and are
    // unscheduled. The top level is then renumbered from 1 by sort and id. For example, with A=1,
    // B=2 and C=3 the group gets 4; after B moves in, A, C and the group become 1, 2 and 3.
    if (m_group && m_id == 0 && m_vtTopTasks) {
        // The ticked tasks become the new group's members, numbered in their order; the top level
        // closes its gaps.
        int member = 0;
        for (int i = 0; i < m_vtTopTasks->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = m_vtTopTasks->topLevelItem(i);
            if (item->checkState(0) == Qt::Checked)
                RunSQL(db, QStringLiteral("UPDATE Tasks SET parent_id=?, sort=?, IsScheduled=0 WHERE id=?"), nullptr,
                       {id, ++member, item->data(0, kIdRole)});
        }
        QSqlQuery q;
        RunSQL(db, QStringLiteral("SELECT id FROM Tasks WHERE parent_id=-1 ORDER BY sort, id"), &q);
        QVector<int> top;
        while (q.next())
            top << q.value(0).toInt();
        q.finish();
        for (int i = 0; i < top.size(); ++i)
            RunSQL(db, QStringLiteral("UPDATE Tasks SET sort=? WHERE id=?"), nullptr, {i + 1, top[i]});
    }
    transaction.commit();
    // The last local folder in the list is remembered in the settings; the list is scanned from
    // the end and the scan stops at the first hit.
    for (auto it = m_storages.crbegin(); it != m_storages.crend(); ++it) {
        if (it->TypePath == LocalStorage) {
            m_dm.settings().write(QStringLiteral("LastLocalStoragePath"), it->fullpath);
            break;
        }
    }
    // The timetable is computed only for scheduled rows that are new or whose schedule changed.
    if (scheduled && (m_scheduleChanged || m_id == 0))
        CalcTimeTableIfNeeded(db, id, false);
    // Kept so that editTask() can report the id after exec() returns.
    m_savedId = id;
    return id;
}

// Opens the editor, optionally on a page given by its position in the dialog's own page list
// (out-of-range positions are ignored). It returns the saved id, or 0 when cancelled.
int editTask(QWidget* parent, DataModule& dm, int id, bool group, int page)
{
    TaskEditor editor(dm, id, group, parent);
    if (page >= 0 && page < editor.pages().size())
        editor.showPage(editor.pages()[page]);
    return editor.exec() == QDialog::Accepted ? editor.savedId() : 0;
}

} // namespace tb::ui
