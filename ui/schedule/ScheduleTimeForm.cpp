/*
 * Edits one day set's time list in a modal dialog. The list arrives as ';'-separated time code
 * entries, and each entry is parsed into a tree row that keeps its kind and stored part in item
 * data roles. Rows are added from a kind menu through TimeForm, edited and deleted, and are kept
 * sorted by kind and then part. updateState switches between the list and an empty-list message,
 * enables the buttons and refreshes a preview of the times of a single selected periodic row.
 * timeCodes() joins the rows back in sorted order, and applyToAll() tells the caller whether to
 * copy them to every weekday.
 */
#include "ui/schedule/ScheduleTimeForm.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/KeyValue.h"
#include "schedule/DayTimeList.h"
#include "schedule/ScheduleText.h"
#include "ui/Dialogs.h"
#include "ui/schedule/ScheduleWidgets.h"
#include "ui/schedule/TimeForm.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tb::ui {

using namespace schedule;

namespace {

// Data roles in column 0 holding a row's kind and its stored part; codeOf rebuilds codes only from
// these, never from the visible text.
constexpr int kKindRole = Qt::UserRole;
constexpr int kPartRole = Qt::UserRole + 1;

TTimeCode codeOf(const QTreeWidgetItem* row)
{
    return {static_cast<quint8>(row->data(0, kKindRole).toInt()), row->data(0, kPartRole).toString()};
}

// Orders rows by kind number first, then by the stored part compared as a string.
bool rowBefore(const TTimeCode& a, const TTimeCode& b)
{
    return a.evType != b.evType ? a.evType < b.evType : a.part < b.part;
}

// The menu items in the order offered, with their kinds.
struct MenuItem {
    int evType;
    const char* text;
};
// Each action gets its kind as data; showAddMenu passes that kind to addTimeCode, which also uses
// it to find the caption.
const MenuItem kMenuItems[] = {
    {evFixedTime, "[16]В указанное время"},
    {evPeriodic, "[356]Периодически"},
    {evDevice, "[18]При подключении сменного устройства (флешки, сменного HDD)"},
    {evStartup, "[17]При включении ПК (загрузке Windows)"},
    {evShutdown, "[909]При выключении ПК"},
};

} // namespace

// A static function object; the add and edit paths check it for null and pass an empty list of
// names in that case.
std::function<QStringList()> ScheduleTimeForm::driveNames = [] { return TimeForm::deviceNameChoices(); };

ScheduleTimeForm::ScheduleTimeForm(const QString& timeCodes, bool weekly, bool applyToAll, QWidget* parent)
    : QDialog(parent), m_weekly(weekly)
{
    setObjectName(QStringLiteral("TScheduleTimeForm"));
    setWindowTitle(QStringLiteral("[327]Время"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("[19]Таблица времени выполнения"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* hint =
        new QLabel(QStringLiteral("[20]Ниже приведена таблица времени выполнения. Нажмите \"Добавить\" и "
                                  "выберите время. Затем нажмите \"ОК\"."),
                   this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* middle = new QHBoxLayout;
    m_listOrEmpty = new QStackedWidget(this);
    m_vtTimes = new QTreeWidget(m_listOrEmpty);
    m_vtTimes->setObjectName(QStringLiteral("vtTimes"));
    m_vtTimes->setRootIsDecorated(false);
    m_vtTimes->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_vtTimes->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_vtTimes->setHeaderLabels({Translate(QStringLiteral("[327]Время"))});
    m_vtTimes->header()->setStretchLastSection(true);
    m_lblEmpty = new QLabel(m_listOrEmpty);
    m_lblEmpty->setObjectName(QStringLiteral("lblEmpty"));
    m_lblEmpty->setAlignment(Qt::AlignCenter);
    m_lblEmpty->setWordWrap(true);
    m_lblEmpty->setFrameShape(QFrame::StyledPanel);
    m_lblEmpty->setBackgroundRole(QPalette::Base);
    m_lblEmpty->setAutoFillBackground(true);
    m_listOrEmpty->addWidget(m_vtTimes);
    m_listOrEmpty->addWidget(m_lblEmpty);
    middle->addWidget(m_listOrEmpty, 3);
    m_mmPreview = new QPlainTextEdit(this);
    m_mmPreview->setObjectName(QStringLiteral("mmPreview"));
    m_mmPreview->setReadOnly(true);
    m_mmPreview->setMaximumWidth(110);
    m_mmPreview->hide();
    middle->addWidget(m_mmPreview, 1);
    auto* buttons = new QVBoxLayout;
    m_btnAdd = new QPushButton(QStringLiteral("[26]Добавить"), this);
    m_btnAdd->setObjectName(QStringLiteral("btnAdd"));
    m_btnEdit = new QPushButton(QStringLiteral("[928]Изменить"), this);
    m_btnEdit->setObjectName(QStringLiteral("btnEdit"));
    m_btnDelete = new QPushButton(QStringLiteral("[23]Удалить"), this);
    m_btnDelete->setObjectName(QStringLiteral("btnDelete"));
    buttons->addWidget(m_btnAdd);
    buttons->addWidget(m_btnEdit);
    buttons->addWidget(m_btnDelete);
    buttons->addStretch();
    middle->addLayout(buttons);
    layout->addLayout(middle, 1);

    m_chkApplyAll =
        new QCheckBox(QStringLiteral("[109]Применить выбранное время для всех дней недели"), this);
    m_chkApplyAll->setObjectName(QStringLiteral("chkApplyAll"));
    // The box is visible only for a weekday list, and starts checked only when the caller asks for
    // it on a weekday.
    m_chkApplyAll->setChecked(weekly && applyToAll);
    m_chkApplyAll->setVisible(weekly);
    layout->addWidget(m_chkApplyAll);
    addOkCancel(this, layout);
    installScheduleHelp(this);

    m_addMenu = new QMenu(this);
    m_addMenu->setObjectName(QStringLiteral("pmAdd"));
    for (const MenuItem& item : kMenuItems) {
        QAction* action = m_addMenu->addAction(timeCodeIcon(item.evType), QString::fromUtf8(item.text));
        action->setObjectName(QStringLiteral("actKind%1").arg(item.evType));
        action->setData(item.evType);
    }
    translateWindow(this);
    // The empty-list message is set after translateWindow, so it is translated here, with a line
    // break in place of %s.
    m_lblEmpty->setText(
        formatText(Translate(QStringLiteral("[998]Время не указано.%sНажмите \"Добавить\" и укажите время.")),
                   {QStringLiteral("\n")}));

    connect(m_btnAdd, &QPushButton::clicked, this, &ScheduleTimeForm::showAddMenu);
    connect(m_btnEdit, &QPushButton::clicked, this, &ScheduleTimeForm::editSelected);
    connect(m_btnDelete, &QPushButton::clicked, this, &ScheduleTimeForm::deleteSelected);
    connect(m_vtTimes, &QTreeWidget::itemDoubleClicked, this, &ScheduleTimeForm::editSelected);
    connect(m_vtTimes, &QTreeWidget::itemSelectionChanged, this, &ScheduleTimeForm::updateState);

    // A trailing ';' is dropped before splitting, so "a;b;" gives two entries, not an empty third
    // one, and an empty string gives no rows. An entry that fails to parse gets no row and is
    // named in the warning, so OK drops it from timeCodes().
    QString text = timeCodes;
    if (text.endsWith(u';'))
        text.chop(1);
    QStringList unread;
    if (!text.isEmpty())
        for (const QString& entry : text.split(u';')) {
            try {
                addRow(parseTimeCodeEntry(entry));
            } catch (const ZKError&) {
                unread.push_back(entry);
            }
        }
    if (!unread.isEmpty())
        m_readProblem = formatText(Translate(QStringLiteral("[1761]Расписание не удалось прочитать: %s")),
                                   {unread.join(QStringLiteral("; "))});
    // The stored order need not match rowBefore, so the rows are sorted once after loading.
    sortRows();
    updateState();
    resize(620, 360);
}

void ScheduleTimeForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A zero-delay timer shows the warning over the dialog once it is on screen, and clearing the
    // text keeps it from appearing again on a later show.
    if (!m_readProblem.isEmpty()) {
        const QString problem = std::exchange(m_readProblem, QString());
        QTimer::singleShot(0, this, [this, problem] { warn(this, problem); });
    }
}

QTreeWidgetItem* ScheduleTimeForm::addRow(const TTimeCode& code)
{
    auto* row = new QTreeWidgetItem(m_vtTimes);
    setRow(row, code);
    return row;
}

void ScheduleTimeForm::setRow(QTreeWidgetItem* row, const TTimeCode& code)
{
    // The roles are set before the text, so a part that cannot be shown is still kept exactly;
    // only the visible text falls back to the raw part.
    row->setData(0, kKindRole, code.evType);
    row->setData(0, kPartRole, code.part);
    row->setIcon(0, timeCodeIcon(code.evType));
    try {
        row->setText(0, TimeCodePart_toStr(code.evType, code.part, false));
    } catch (const ZKError&) {
        // A part this version cannot show is kept as it is stored.
        row->setText(0, code.part);
    }
}

void ScheduleTimeForm::sortRows()
{
    // Taking the rows out forgets their selection.
    const QList<QTreeWidgetItem*> selected = m_vtTimes->selectedItems();
    QTreeWidgetItem* current = m_vtTimes->currentItem();
    QList<QTreeWidgetItem*> rows = m_vtTimes->invisibleRootItem()->takeChildren();
    std::stable_sort(rows.begin(), rows.end(), [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        return rowBefore(codeOf(a), codeOf(b));
    });
    m_vtTimes->addTopLevelItems(rows);
    if (current)
        m_vtTimes->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* row : selected)
        row->setSelected(true);
    updateState();
}

QString ScheduleTimeForm::timeCodes() const
{
    QStringList entries;
    // Entries come out in the tree's order, which sortRows keeps sorted, joined by ';' with no
    // trailing separator; with no rows the result is an empty string.
    for (int i = 0; i < m_vtTimes->topLevelItemCount(); ++i)
        entries.push_back(timeCodeEntry(codeOf(m_vtTimes->topLevelItem(i))));
    return entries.join(u';');
}

bool ScheduleTimeForm::applyToAll() const
{
    return m_weekly && m_chkApplyAll->isChecked();
}

QString ScheduleTimeForm::result() const
{
    // The list with "A" in front when it is to apply to every weekday.
    return (applyToAll() ? QStringLiteral("A") : QString()) + timeCodes();
}

void ScheduleTimeForm::showAddMenu()
{
    // The menu drops just above the button.
    const QSize size = m_addMenu->sizeHint();
    // exec blocks until an item is chosen or the menu is closed; closing it returns null and adds
    // nothing.
    QAction* chosen = m_addMenu->exec(m_btnAdd->mapToGlobal(QPoint(0, -size.height())));
    if (chosen)
        addTimeCode(chosen->data().toInt());
}

void ScheduleTimeForm::addTimeCode(int evType)
{
    QString caption;
    // TimeForm's caption is the text of the kind's action with its '&' marks removed and a leading
    // blank added.
    for (QAction* action : m_addMenu->actions())
        if (action->data().toInt() == evType)
            caption = u' ' + action->text().remove(u'&');
    TimeForm form(evType, {}, caption, driveNames ? driveNames() : QStringList(), this);
    if (form.exec() != QDialog::Accepted)
        return;
    const TTimeCode code{static_cast<quint8>(evType), form.part()};
    QTreeWidgetItem* row = nullptr;
    // A code equal to an existing row is not added twice; that row is selected instead, and only a
    // newly added row needs a re-sort.
    for (int i = 0; i < m_vtTimes->topLevelItemCount() && !row; ++i)
        if (codeOf(m_vtTimes->topLevelItem(i)) == code)
            row = m_vtTimes->topLevelItem(i);
    const bool isNew = !row;
    if (isNew)
        row = addRow(code);
    m_vtTimes->clearSelection();
    row->setSelected(true);
    m_vtTimes->setCurrentItem(row);
    if (isNew)
        sortRows();
    m_vtTimes->scrollToItem(row);
    updateState();
}

void ScheduleTimeForm::editSelected()
{
    const QList<QTreeWidgetItem*> selected = m_vtTimes->selectedItems();
    // Works only with exactly one row selected, the same rule that enables the Edit button, so a
    // double click while several rows are selected does nothing.
    if (selected.size() != 1)
        return;
    QTreeWidgetItem* row = selected.front();
    const TTimeCode code = codeOf(row);
    TimeForm form(code.evType, code.part,
                  u' ' + Translate(QStringLiteral("[577] Изменение времени")).trimmed(),
                  driveNames ? driveNames() : QStringList(), this);
    if (form.exec() != QDialog::Accepted)
        return;
    // The kind stays the same and only the part changes; a new part can move the row, hence the
    // re-sort.
    setRow(row, {code.evType, form.part()});
    sortRows();
    m_vtTimes->scrollToItem(row);
    showPreview();
}

void ScheduleTimeForm::deleteSelected()
{
    const QList<QTreeWidgetItem*> selected = m_vtTimes->selectedItems();
    if (selected.isEmpty())
        return;
    // Deleting a tree item takes it out of its tree, so updateState then finds the remaining count
    // and shows the empty message if no rows are left.
    qDeleteAll(selected);
    updateState();
}

void ScheduleTimeForm::keyPressEvent(QKeyEvent* event)
{
    // Delete removes rows only while the list has focus, so the key keeps its usual meaning
    // elsewhere in the dialog.
    if (event->key() == Qt::Key_Delete && focusWidget() == m_vtTimes) {
        deleteSelected();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ScheduleTimeForm::updateState()
{
    const bool empty = m_vtTimes->topLevelItemCount() == 0;
    m_listOrEmpty->setCurrentWidget(empty ? static_cast<QWidget*>(m_lblEmpty) : m_vtTimes);
    const qsizetype selected = m_vtTimes->selectedItems().size();
    // Edit needs exactly one selected row, while Delete needs at least one.
    m_btnEdit->setEnabled(selected == 1);
    m_btnDelete->setEnabled(selected > 0);
    showPreview();
}

void ScheduleTimeForm::showPreview()
{
    const QList<QTreeWidgetItem*> selected = m_vtTimes->selectedItems();
    // Only a single selected periodic entry gets a preview; any other selection, or an entry that
    // fails to build, hides it.
    const TTimeCode code = selected.size() == 1 ? codeOf(selected.front()) : TTimeCode{};
    if (code.evType != evPeriodic) {
        m_mmPreview->hide();
        return;
    }
    // The dialog's own list: the shared lists of the calculation are not touched, so no running
    // calculation is waited for.
    auto day = std::make_unique<DayTimeList>();
    try {
        BuildDayTimeList(*day, timeCodeEntry(code));
    } catch (const ZKError&) {
        m_mmPreview->hide();
        return;
    }
    const QLocale locale = QLocale::system();
    QStringList lines;
    for (const DayTimeItem& item : *day)
        lines.push_back(locale.toString(QTime(item.minute / 60, item.minute % 60), QLocale::ShortFormat));
    // getVal reads the "timestart" value from the stored part; when it is empty, two ".." lines
    // follow the listed times.
    if (getVal(code.part, QStringLiteral("timestart")).isEmpty())
        lines << QStringLiteral("..") << QStringLiteral("..");
    m_mmPreview->setPlainText(lines.join(u'\n'));
    m_mmPreview->show();
}

} // namespace tb::ui
