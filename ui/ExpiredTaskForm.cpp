/*
 * Builds and runs the missed-runs dialog: a wrapped label, a tree with one row per run (name,
 * latest missed time, and a combo box with the action), "all" buttons that set every row at once,
 * and OK/Cancel. Each row's combo box is pushed into m_actions in the order of the runs, so
 * choices() maps row i back to run i through the shared kActions table. ask() is the entry point:
 * it skips the dialog for an empty list, postpones every run when dialogs are suppressed or the
 * dialog is not accepted, and otherwise returns the rows' choices.
 */
#include "ui/ExpiredTaskForm.h"

#include "base/Trace.h"
#include "base/Translator.h"
#include "ui/Dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

// The actions in the order of their combo box entries.
constexpr ExpiredChoice kActions[] = {ExpiredChoice::Run, ExpiredChoice::Skip, ExpiredChoice::Postpone};

// The combo box index of a choice, found by its position in kActions; a choice not in the table
// falls back to 0, which is Run.
int actionIndex(ExpiredChoice choice)
{
    for (int i = 0; i < 3; ++i)
        if (kActions[i] == choice)
            return i;
    return 0;
}

} // namespace

ExpiredTaskForm::ExpiredTaskForm(const QVector<ExpiredRun>& runs, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TExpiredTaskForm"));
    setWindowTitle(Translate(QStringLiteral("[988]Просроченные задания")));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(this);
    text->setWordWrap(true);
    layout->addWidget(text);

    m_vtExpired = new QTreeWidget(this);
    m_vtExpired->setObjectName(QStringLiteral("vtExpired"));
    m_vtExpired->setRootIsDecorated(false);
    // The rows carry only their combo boxes as input, so rows themselves are never selected.
    m_vtExpired->setSelectionMode(QAbstractItemView::NoSelection);
    m_vtExpired->setHeaderLabels({Translate(QStringLiteral("[859]Наименование")),
                                  Translate(QStringLiteral("[611]Просроченное время")),
                                  Translate(QStringLiteral("[609]Действие"))});
    layout->addWidget(m_vtExpired);

    auto* buttons = new QHBoxLayout;
    auto* runAll = new QPushButton(QStringLiteral("[614]Выполнить все"), this);
    runAll->setObjectName(QStringLiteral("btnRunAll"));
    auto* skipAll = new QPushButton(QStringLiteral("[615]Пропустить все"), this);
    skipAll->setObjectName(QStringLiteral("btnSkipAll"));
    auto* ok = new QPushButton(QStringLiteral("[810]ОК"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("[13]Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(runAll);
    buttons->addWidget(skipAll);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(runAll, &QPushButton::clicked, this, [this] { setAll(ExpiredChoice::Run); });
    connect(skipAll, &QPushButton::clicked, this, [this] { setAll(ExpiredChoice::Skip); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Called once every fixed child exists; the label text and the rows are set after it.
    translateWindow(this);
    // The texts of the rows are the user's own names and are never translated.
    text->setText(Translate(QStringLiteral("[619]Имеются просроченные задания/группы, которые по какой-либо причине не "
                                           "были выполнены вовремя.\r\nВыберите действия справа которые необходимо "
                                           "выполнить."))
                      .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    const QStringList actionTexts = {Translate(QStringLiteral("[1700]Выполнить")),
                                     Translate(QStringLiteral("[1701]Пропустить")),
                                     Translate(QStringLiteral("[1702]Отложить"))};
    for (const ExpiredRun& run : runs) {
        auto* item = new QTreeWidgetItem(m_vtExpired);
        item->setText(0, run.name);
        // The run's id rides in the user role of the name column.
        item->setData(0, Qt::UserRole, run.id);
        // Local time in the form of the run log and the lists, without a time zone.
        item->setText(1, trace::timestampText(run.latest));
        // Rows whose taskType is 0 show their name in bold.
        if (run.taskType == 0) {
            QFont bold = item->font(0);
            bold.setBold(true);
            item->setFont(0, bold);
        }
        auto* action = new QComboBox(m_vtExpired);
        action->addItems(actionTexts);
        // Every row starts at Run; Run all, Skip all or the user change it.
        action->setCurrentIndex(actionIndex(ExpiredChoice::Run));
        m_vtExpired->setItemWidget(item, 2, action);
        // m_actions keeps the runs' order, which choices() relies on.
        m_actions.push_back(action);
    }
    // Sized once after all rows exist, so the columns fit the longest name and time.
    m_vtExpired->header()->resizeSections(QHeaderView::ResizeToContents);
    resize(640, 360);
}

QVector<ExpiredChoice> ExpiredTaskForm::choices() const
{
    QVector<ExpiredChoice> result;
    for (const QComboBox* action : m_actions)
        result.push_back(kActions[qBound(0, action->currentIndex(), 2)]);
    return result;
}

void ExpiredTaskForm::setAll(ExpiredChoice choice)
{
    for (QComboBox* action : m_actions)
        action->setCurrentIndex(actionIndex(choice));
}

QVector<ExpiredChoice> ExpiredTaskForm::ask(const QVector<ExpiredRun>& runs, QWidget* parent)
{
    // No runs, no dialog and no choices.
    if (runs.isEmpty())
        return {};
    if (dialogsSuppressed())
        return QVector<ExpiredChoice>(runs.size(), ExpiredChoice::Postpone);
    ExpiredTaskForm form(runs, parent);
    // Cancel, closing the window or any other non-accepted result postpones each run, giving one
    // Postpone per run.
    if (form.exec() != QDialog::Accepted)
        return QVector<ExpiredChoice>(runs.size(), ExpiredChoice::Postpone);
    return form.choices();
}

} // namespace tb::ui
