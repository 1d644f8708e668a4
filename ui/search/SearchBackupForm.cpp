/*
 * Shows the missing locations handed in as a list with a tick per row, lets the user pick a local
 * or FTP folder and looks for the ticked items there, as often as wanted with other folders. Row i
 * of the list stands for m_items[i]: ticks flow from the rows into m_items through itemChanged,
 * and showItems copies ticks, states and new paths back. Picking a folder, through the menu or
 * setFolder, starts a search at once. searchBackups writes its results into m_items, which the
 * opener reads through items() after OK.
 */
#include "ui/search/SearchBackupForm.h"

#include "base/Translator.h"
#include "storage/ftp/TFTP.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

QString warningCaption()
{
    return u' ' + Translate(QStringLiteral("[34]Внимание!"));
}

} // namespace

TSearchBackupForm::TSearchBackupForm(QVector<SearchItem> items, Services services, QWidget* parent)
    : QDialog(parent), m_items(std::move(items)), m_services(std::move(services))
{
    setObjectName(QStringLiteral("TSearchBackupForm"));
    setWindowTitle(QStringLiteral("[764]Расположение резервных копий"));
    auto* layout = new QVBoxLayout(this);

    auto* title = new QLabel(QStringLiteral("[761]Укажите новое расположение резервных копий"), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* explanation = new QLabel(
        QStringLiteral("[758]Причины недоступности резервных копий:\r\n    - был изменен путь к папке с резервными "
                       "копиями (папка была переименована или перемещена в другое место, изменена буква диска)\r\n"
                       "    - были изменены параметры доступа к папке с резервными копиями (изменился логин, "
                       "пароль, имя сервера)\r\n    - и т.п.\r\n\r\nРекомендуется привести список резервных копий в "
                       "соответствие с их реальным местом расположения на диске. Укажите новую папку с "
                       "резервными копиями в поле ввода, расположенном ниже."),
        this);
    explanation->setObjectName(QStringLiteral("lblExplanation"));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    layout->addWidget(new QLabel(QStringLiteral("[763]Новая папка с резервными копиями"), this));
    auto* folderRow = new QHBoxLayout;
    m_edFolder = new QLineEdit(this);
    m_edFolder->setObjectName(QStringLiteral("edFolder"));
    m_edFolder->setReadOnly(true);
    folderRow->addWidget(m_edFolder, 1);
    m_btnChoose = new QPushButton(QStringLiteral("[57]Выбрать"), this);
    m_btnChoose->setObjectName(QStringLiteral("btnChoose"));
    auto* menu = new QMenu(m_btnChoose);
    QAction* chooseLocal = menu->addAction(QStringLiteral("[282]Локальная / сетевая папка"));
    chooseLocal->setObjectName(QStringLiteral("actChooseLocal"));
    QAction* chooseFtp = menu->addAction(QStringLiteral("[183]Папка на FTP"));
    chooseFtp->setObjectName(QStringLiteral("actChooseFtp"));
    m_btnChoose->setMenu(menu);
    folderRow->addWidget(m_btnChoose);
    m_btnClear = new QPushButton(QStringLiteral("[768]Очистить"), this);
    m_btnClear->setObjectName(QStringLiteral("btnClear"));
    folderRow->addWidget(m_btnClear);
    m_btnSearch = new QPushButton(QStringLiteral("[2050]Искать"), this);
    m_btnSearch->setObjectName(QStringLiteral("btnSearch"));
    folderRow->addWidget(m_btnSearch);
    layout->addLayout(folderRow);

    layout->addWidget(new QLabel(QStringLiteral("[762]Резервные копии, которые оказались недоступны"), this));
    m_vtBackups = new QTreeWidget(this);
    m_vtBackups->setObjectName(QStringLiteral("vtBackups"));
    m_vtBackups->setRootIsDecorated(false);
    m_vtBackups->setHeaderLabels({Translate(QStringLiteral("[863]Полный путь")),
                                  Translate(QStringLiteral("[466]Состояние")),
                                  Translate(QStringLiteral("[789]Новый путь"))});
    layout->addWidget(m_vtBackups, 1);
    m_lblResult = new QLabel(this);
    m_lblResult->setObjectName(QStringLiteral("lblResult"));
    m_lblResult->setWordWrap(true);
    layout->addWidget(m_lblResult);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("[810]ОК"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("[13]Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(buttons);
    translateWindow(this);
    setWindowTitle(Translate(QStringLiteral("[764]Расположение резервных копий")));

    // One top-level row per item, in the same order: itemChanged and showItems rely on this index
    // match. Ticks and the other columns are filled by showItems.
    for (const SearchItem& item : m_items) {
        auto* row = new QTreeWidgetItem(m_vtBackups);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setText(PathColumn, item.oldShown); // the user's own paths are never translated
        row->setToolTip(PathColumn, item.oldShown);
    }
    m_vtBackups->header()->setSectionResizeMode(PathColumn, QHeaderView::Stretch);
    m_vtBackups->header()->setSectionResizeMode(NewPathColumn, QHeaderView::Stretch);
    showItems();
    // Runs before the connections and with no folder, so it only sets the placeholder text and
    // disables the clear and search buttons; no search starts.
    setFolder(std::nullopt);

    connect(chooseLocal, &QAction::triggered, this, [this] { choose(false); });
    connect(chooseFtp, &QAction::triggered, this, [this] { choose(true); });
    connect(m_btnClear, &QPushButton::clicked, this, [this] {
        m_folder.reset();
        setFolder(std::nullopt);
    });
    connect(m_btnSearch, &QPushButton::clicked, this, &TSearchBackupForm::search);
    // itemChanged also fires for text changes, so only the path column's check state is copied,
    // and only for a row that maps to an item; showItems blocks this signal while it sets ticks
    // itself.
    connect(m_vtBackups, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        const int i = m_vtBackups->indexOfTopLevelItem(row);
        if (column == PathColumn && i >= 0 && i < m_items.size())
            m_items[i].ticked = row->checkState(PathColumn) == Qt::Checked;
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(760, 520);
}

void TSearchBackupForm::choose(bool ftp)
{
    const ChooseFolder& chooser = ftp ? m_services.chooseFtp : m_services.chooseLocal;
    // A chooser that is not set, like the FTP one in builds without the browser, leaves the menu
    // item without effect.
    if (!chooser)
        return;
    // The chooser starts from the current folder only when that folder is of the kind asked for,
    // so switching between local and FTP starts from an empty entry. The chosen entry's type is
    // then forced to the menu item's kind.
    TStoragePath current = m_folder.value_or(TStoragePath{});
    if (m_folder && (m_folder->TypePath == FtpStorage) != ftp)
        current = TStoragePath{};
    if (std::optional<TStoragePath> chosen = chooser(this, current)) {
        chosen->TypePath = ftp ? FtpStorage : LocalStorage;
        setFolder(chosen);
    }
}

void TSearchBackupForm::setFolder(const std::optional<TStoragePath>& folder)
{
    m_folder = folder;
    m_edFolder->setText(folder ? shownLocation(*folder) : Translate(QStringLiteral("[799]< не выбрана >")));
    // Once a folder is chosen the button changes it.
    m_btnChoose->setText(Translate(folder ? QStringLiteral("[928]Изменить ...") : QStringLiteral("[57]Выбрать")));
    m_btnClear->setEnabled(folder.has_value());
    m_btnSearch->setEnabled(folder.has_value());
    // Choosing a folder searches at once; clearing it does not.
    if (folder)
        search();
}

void TSearchBackupForm::search()
{
    // The tick warning comes before the folder check, so with nothing ticked that is what the user
    // hears first.
    bool anyTicked = false;
    for (const SearchItem& item : m_items)
        anyTicked = anyTicked || item.ticked;
    if (!anyTicked) {
        showMessage(this, warningCaption(), Translate(QStringLiteral("[766]Необходимо отметить резервные копии.")),
                    MessageIcon::Warning);
        return;
    }
    if (!m_folder) {
        showMessage(this, warningCaption(), Translate(QStringLiteral("[765]Папка для поиска не выбрана.")),
                    MessageIcon::Warning);
        return;
    }
    SearchOutcome outcome;
    {
        // The wait panel exists, and the window stays disabled, only for the search itself; the
        // block ends both before any message.
        WaitPanelForm wait(Translate(QStringLiteral("[752]Идет проверка наличия резервных копий на диске...")));
        setEnabled(false);
        TFTP ftp;
        outcome = searchBackups(m_items, *m_folder, m_services.shares, ftp);
        setEnabled(true);
    }
    // An unreachable folder means nothing was searched: the items and the searched flag stay as
    // they were and the list is not refreshed.
    if (!outcome.error.isEmpty()) {
        showMessage(this, u' ' + Translate(QStringLiteral("[571]Ошибка")), outcome.error, MessageIcon::Error);
        return;
    }
    // From here on the state column shows results; before the first successful search it stays
    // blank.
    m_searched = true;
    showItems();
    const QString save = Translate(QStringLiteral("[786]Для сохранения результата поиска нажмите ОК."));
    QString text;
    QColor colour;
    // Green when every ticked item is found. Otherwise blue if any item is found, those from
    // earlier searches included, and red if none is. For example, 2 of 5 found gives blue text
    // with the save hint, and 0 of 5 gives red text without it.
    if (outcome.allTickedFound) {
        text = Translate(QStringLiteral("[777]Все резервные копии найдены.")) + u' ' + save;
        colour = QColor(0, 128, 0);
    } else {
        text = formatText(Translate(QStringLiteral("[780]Найдено копий (%d из %d). Вы можете продолжить поиск выбрав "
                                                   "другую папку с резервными копиями.")),
                          {QString::number(outcome.found), QString::number(outcome.total)});
        if (outcome.found > 0)
            text += u' ' + save;
        colour = outcome.found > 0 ? QColor(Qt::blue) : QColor(Qt::red);
    }
    m_lblResult->setText(text);
    QPalette palette = m_lblResult->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_lblResult->setPalette(palette);
    showMessage(this, u' ' + Translate(QStringLiteral("[716]Результат")), text,
                outcome.allTickedFound ? MessageIcon::Information : MessageIcon::Warning);
}

void TSearchBackupForm::showItems()
{
    // Blocking itemChanged keeps the ticks set below from being written back into m_items. The
    // loop stops at the shorter of the item and row counts.
    const QSignalBlocker blocker(m_vtBackups);
    for (int i = 0; i < m_items.size() && i < m_vtBackups->topLevelItemCount(); ++i) {
        const SearchItem& item = m_items[i];
        QTreeWidgetItem* row = m_vtBackups->topLevelItem(i);
        row->setCheckState(PathColumn, item.ticked ? Qt::Checked : Qt::Unchecked);
        // The state is blank before the first search and for an unticked item never found; a found
        // item keeps showing found even when unticked.
        row->setText(StateColumn, !m_searched || (!item.ticked && !item.found) ? QString()
                                  : item.found ? Translate(QStringLiteral("[771]Найден"))
                                               : Translate(QStringLiteral("[775]Не найден")));
        // The colour is set even while the text is blank: green for found, red otherwise.
        row->setForeground(StateColumn, item.found ? QColor(0, 128, 0) : QColor(Qt::red));
        row->setText(NewPathColumn, item.newShown);
        row->setToolTip(NewPathColumn, item.newShown);
    }
}

void TSearchBackupForm::keyPressEvent(QKeyEvent* event)
{
    // F1 opens this window's help topic; every other key, Escape included, goes to the dialog's
    // own handling.
    if (event->key() == Qt::Key_F1) {
        openHelp(this, QStringLiteral("ViewBackups"), QStringLiteral("CheckBackups"));
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace tb::ui
