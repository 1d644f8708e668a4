// The queue window over the real queue and status blocks, and the missed-runs dialog.
#include "engine/RunQueue.h"
#include "engine/StatusChannel.h"
#include "platform/NamedBlocks.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/LocalZone.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/ExpiredTaskForm.h"
#include "ui/QueueForm.h"
#include "ui/pages/PageTexts.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

// Each test gets a database file of its own with the full schema and freshly created shared
// blocks. prepare() puts a run and its queue into those blocks and opens the form, and the helpers
// read the form's tree back as text. Table tests call TearDown() and SetUp() themselves between
// cases, so both must leave the fixture reusable.
class QueueFormTest : public ::testing::Test {
protected:
    // The dictionary is set first so every text the form builds is English. The counter is a
    // fixture member that TearDown() leaves alone, so the first case gets "queue-form-test-1" and
    // the next "queue-form-test-2", and no two databases of one test share a name or a file.
    void SetUp() override
    {
        test::useDictionary(QStringLiteral("en"));
        // Table cases set up again and again, each with a database of its own.
        const QString name = QStringLiteral("queue-form-test-%1").arg(++databases);
        // The database file lives in the fixture's temporary folder and is connected before any
        // statement runs through it.
        db = std::make_unique<Database>(dir.file(name + QStringLiteral(".tid")), name);
        db->connect();
        // Every create statement of the schema is run, so the Tasks table that addTask() fills
        // exists in the new, empty file.
        for (const QString& sql : schema::createStatements())
            RunSQL(*db, sql);
        // Creates the shared blocks through which SetStatusLine(), AddToQueue() and ReadQueue()
        // pass the run and the queue; TearDown() removes them all, so no state crosses from one
        // case to the next.
        createSharedBlocks();
    }
    // The form goes before the database because it was built on *db, and the blocks go last. Table
    // tests call this again before each SetUp(), so it must also work on a fixture that was
    // already torn down once.
    void TearDown() override
    {
        form.reset();
        db.reset();
        namedBlocks::removeAll();
    }

    // Inserts a top-level task (parent_id -1) named `name` and returns the id from the query's
    // lastInsertId(). The id is also kept in `ids`, where a second task of the same name replaces
    // the first.
    int addTask(const QString& name)
    {
        QSqlQuery q;
        RunSQL(*db, QStringLiteral("INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType) VALUES (-1, 1, ?, 1, 1)"),
               &q, {name});
        const int id = q.lastInsertId().toInt();
        ids[name] = id;
        return id;
    }
    // `run` becomes the run in progress (empty: none); the others are queued in order.
    void prepare(const QString& run, const QStringList& queued)
    {
        // An empty `run` leaves `running` and both status lines as they were, which is why table
        // tests reset `running` to 0 before calling here.
        if (!run.isEmpty()) {
            running = addTask(run);
            // The whole status block comes from the template for the running task at the current
            // moment; StartWay then sets the start text that the running row shows in its fourth
            // column ("Schedule").
            SetStatusLine(statusLine::WholeBlock, statusTemplate(running, QDateTime::currentDateTime()));
            SetStatusLine(statusLine::StartWay, QStringLiteral("Schedule"));
        }
        // Each name becomes a new task appended to the queue behind `running` with the start text
        // "Manually", so the list order is the queue order: {"Photos", "Mail"} gives positions 1
        // and 2.
        for (const QString& name : queued)
            AddToQueue(*db, running, addTask(name), QStringLiteral("Manually"), false, 4, QueueKind::Task, name);
        // The form gets a lambda, not the id, so it reads `running` again on each refresh; tests
        // that change `running` and then call RefreshQueueTimerTimer() rely on this.
        form = std::make_unique<QueueForm>(*db, [this] { return running; });
        form->show();
    }
    QTreeWidget& list() { return *form->list(); }
    // Texts of every column of the top-level row at `index`, left to right; the row must exist,
    // since topLevelItem() gives null past the end.
    QStringList row(int index)
    {
        QStringList texts;
        for (int c = 0; c < list().columnCount(); ++c)
            texts << list().topLevelItem(index)->text(c);
        return texts;
    }
    // Texts of column `c` for every top-level row, top to bottom; an empty list when the tree has
    // no rows.
    QStringList column(int c)
    {
        QStringList texts;
        for (int i = 0; i < list().topLevelItemCount(); ++i)
            texts << list().topLevelItem(i)->text(c);
        return texts;
    }
    void select(int index) { list().setCurrentItem(list().topLevelItem(index)); }
    QToolButton* button(const char* name) { return form->findChild<QToolButton*>(QLatin1String(name)); }
    QString label(const char* name) { return form->findChild<QLabel*>(QLatin1String(name))->text(); }
    // Names of the queued requests in order; their positions must be 1..N.
    QStringList queuedNames()
    {
        // ReadQueue() reads the queue block, not the form. EXPECT_EQ keeps going after a wrong
        // position, so every name is still collected: positions 1, 3 report the second request by
        // name and still return both names.
        QStringList names;
        const TMassQueue queue = ReadQueue();
        for (qsizetype i = 0; i < queue.size(); ++i) {
            EXPECT_EQ(queue[i].position, i + 1) << queue[i].name.toStdString();
            names << queue[i].name;
        }
        return names;
    }

    test::TempDir dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<QueueForm> form;
    QHash<QString, int> ids;
    // The id of the run in progress as the form's lambda reads it; 0 means no run.
    int running = 0;
    int databases = 0;
};

// A running task with two waiting requests, then the run handed on to the next request, then an
// empty queue; the form must follow each state after a refresh.
TEST_F(QueueFormTest, ListsTheRunInProgressAndTheWaitingRequests)
{
    prepare(QStringLiteral("Nightly"), {QStringLiteral("Photos"), QStringLiteral("Mail")});
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral(".   Task queue"))) << form->windowTitle().toStdString();
    EXPECT_EQ(label("lblTitle"), QStringLiteral("Running now: task \"Nightly\""));
    EXPECT_EQ(label("lblCount"), QStringLiteral("Tasks waiting in the queue: 2"));
    // One row for the running task plus one per waiting request: 1 + 2 = 3.
    ASSERT_EQ(list().topLevelItemCount(), 3);
    // The running row holds its state, order 1, the task name, the start text from the StartWay
    // line, and an empty last column.
    EXPECT_EQ(row(0), (QStringList{QStringLiteral("Running ..."), QStringLiteral("1"), QStringLiteral("Nightly"),
                                   QStringLiteral("Schedule"), QString()}));
    EXPECT_EQ(column(0), (QStringList{QStringLiteral("Running ..."), QStringLiteral("Waiting"), QStringLiteral("Waiting")}));
    // With a run, the order numbers continue from the running row: it is 1, so queue positions 1
    // and 2 show as 2 and 3.
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(column(2), (QStringList{QStringLiteral("Nightly"), QStringLiteral("Photos"), QStringLiteral("Mail")}));
    EXPECT_EQ(row(1)[3], QStringLiteral("Manually")); // the start info without its bracketed part
    // A waiting request's last column has text, unlike the running row's.
    EXPECT_FALSE(row(1)[4].isEmpty());

    // The run ends and the next request starts: the list follows the blocks by itself.
    select(2);
    // What the engine does when a run ends: the first request becomes the run, and the one left is
    // renumbered from 2 to 1 before the queue is written back. Before: run Nightly, Photos 1, Mail
    // 2. After: run Photos, Mail 1.
    TMassQueue queue = ReadQueue();
    running = queue.takeFirst().taskId;
    queue[0].position = 1;
    PackQueue(queue);
    // The refresh slot is called directly instead of waiting for the form's timer.
    form->RefreshQueueTimerTimer();
    EXPECT_EQ(column(2), (QStringList{QStringLiteral("Photos"), QStringLiteral("Mail")}));
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(list().currentItem()->text(2), QStringLiteral("Mail")); // the selection follows its task

    // With no run and no queue, the list empties and both labels show their empty-state texts.
    running = 0;
    ClearQueue();
    form->RefreshQueueTimerTimer();
    EXPECT_EQ(list().topLevelItemCount(), 0);
    EXPECT_EQ(label("lblTitle"), QStringLiteral("No task is running at the moment"));
    EXPECT_EQ(label("lblCount"), QStringLiteral("Tasks waiting in the queue: 0"));
}

// Without a run there is no running row, so the order column shows the queue positions themselves,
// starting at 1.
TEST_F(QueueFormTest, WithoutARunTheOrderIsThePosition)
{
    prepare({}, {QStringLiteral("Photos"), QStringLiteral("Mail")});
    EXPECT_EQ(column(0), (QStringList{QStringLiteral("Waiting"), QStringLiteral("Waiting")}));
    EXPECT_EQ(column(1), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

// Each case is built from scratch. With a run, row 0 is the running row and the requests sit at
// rows 1..N; without one they sit at rows 0..N-1. Delete, Up and Down are enabled only for exactly
// one selected request, Up never on the first and Down never on the last.
TEST_F(QueueFormTest, EditButtonsFollowTheSelection)
{
    struct Case {
        const char* name;
        bool run;
        int queued;
        QVector<int> selected;
        bool del, up, down;
    };
    const Case cases[] = {
        {"the running row", true, 3, {0}, false, false, false},
        {"first request", true, 3, {1}, true, false, true},
        {"middle request", true, 3, {2}, true, true, true},
        {"last request", true, 3, {3}, true, true, false},
        {"the only request", true, 1, {1}, true, false, false},
        {"two rows selected", true, 3, {1, 2}, false, false, false},
        {"nothing selected", true, 3, {}, false, false, false},
        {"first request without a run", false, 2, {0}, true, false, true},
        {"last request without a run", false, 2, {1}, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown() drops the previous case's form and database before a fresh database and fresh
        // blocks are made.
        TearDown();
        SetUp();
        // prepare() does not touch `running` when there is no run, so the previous case's id is
        // cleared here.
        running = 0;
        QStringList names;
        for (int i = 0; i < c.queued; ++i)
            names << QStringLiteral("Task %1").arg(i + 1);
        prepare(c.run ? QStringLiteral("Running") : QString(), names);
        // Whatever the form selected on opening is cleared, so the selection is exactly the case's
        // rows; an empty list leaves nothing selected.
        list().clearSelection();
        for (int index : c.selected)
            list().topLevelItem(index)->setSelected(true);
        EXPECT_EQ(button("btnDel")->isEnabled(), c.del);
        EXPECT_EQ(button("bToolUp")->isEnabled(), c.up);
        EXPECT_EQ(button("bToolDown")->isEnabled(), c.down);
    }
}

// Each edit is checked three ways: the queue block's order and its 1..N positions, the names and
// order numbers the tree shows, and the row selected afterwards. "A" is the running task when a
// case has a run, so the request at index i sits at row i + 1.
TEST_F(QueueFormTest, EditsKeepPositionsOneToN)
{
    struct Case {
        const char* name;
        bool run;
        QStringList queued;
        int selected; // row
        const char* button;
        QStringList after;
        QString selectedAfter; // empty: nothing selected
    };
    const QString b = QStringLiteral("B"), c = QStringLiteral("C"), d = QStringLiteral("D");
    // For example, Delete on row 2 with a run removes C from B, C, D, leaving B at 1 and D at 2.
    // Up on row 3 moves D before C and keeps D selected.
    const Case cases[] = {
        {"deleting the last request leaves the running row only", true, {b}, 1, "btnDel", {}, {}},
        {"deleting a middle request closes the gap", true, {b, c, d}, 2, "btnDel", {b, d}, {}},
        {"deleting the first request", true, {b, c, d}, 1, "btnDel", {c, d}, {}},
        {"up swaps with the one before", true, {b, c, d}, 3, "bToolUp", {b, d, c}, d},
        {"down swaps with the one after", true, {b, c, d}, 1, "bToolDown", {c, b, d}, b},
        {"the first request does not move up", true, {b, c}, 1, "bToolUp", {b, c}, b},
        {"the last request does not move down", true, {b, c}, 2, "bToolDown", {b, c}, c},
        {"the running row is not deleted", true, {b}, 0, "btnDel", {b}, QStringLiteral("A")},
        {"up without a run", false, {b, c}, 1, "bToolUp", {c, b}, c},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        running = 0;
        prepare(k.run ? QStringLiteral("A") : QString(), k.queued);
        select(k.selected);
        button(k.button)->click();
        // queuedNames() also fails the case when any position left by the edit is not 1..N.
        EXPECT_EQ(queuedNames(), k.after);
        QStringList shown = column(2);
        // The running row stays on top after every edit. Its order column reads "1" while requests
        // wait and is empty once the last request is deleted.
        if (k.run) {
            ASSERT_FALSE(shown.isEmpty());
            EXPECT_EQ(shown.takeFirst(), QStringLiteral("A"));
            EXPECT_EQ(row(0)[1], k.after.isEmpty() ? QString() : QStringLiteral("1"));
        }
        EXPECT_EQ(shown, k.after);
        QStringList order;
        // The expected order numbers continue after the running row: with a run and two requests
        // left they are "2", "3"; without a run they are "1", "2".
        for (qsizetype i = 0; i < k.after.size(); ++i)
            order << QString::number(i + 1 + (k.run ? 1 : 0));
        EXPECT_EQ(column(1).mid(k.run ? 1 : 0), order);
        // A delete leaves no selection. A move keeps the moved request selected, and a refused
        // move or delete keeps the row it was on.
        const QList<QTreeWidgetItem*> selected = list().selectedItems();
        EXPECT_EQ(selected.isEmpty() ? QString() : selected[0]->text(2), k.selectedAfter);
    }
}

// ---- the missed-runs dialog ----

using DialogScript = test::ModalAnswer<ExpiredTaskForm>;

// Clicks the push button with object name `name`; a missing name gives null and crashes the test.
void press(ExpiredTaskForm& form, const char* name)
{
    form.findChild<QPushButton*>(QLatin1String(name))->click();
}

// The action combo box of each row of the vtExpired tree, taken from the widget set on column 2; a
// row without a combo box there gives null.
QVector<QComboBox*> actions(ExpiredTaskForm& form)
{
    QVector<QComboBox*> boxes;
    auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("vtExpired"));
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        boxes << qobject_cast<QComboBox*>(tree->itemWidget(tree->topLevelItem(i), 2));
    return boxes;
}

// ask() shows the dialog modally and returns one choice per run, in the order of `runs`. A plain
// OK gives Run for every row. Leaving by Cancel or by closing the window gives Postpone for every
// row, whatever was chosen before.
TEST(ExpiredTaskForm, ChoicesOfTheRows)
{
    test::useDictionary(QStringLiteral("en"));
    const QDateTime latest(QDate(2024, 3, 5), QTime(9, 30));
    // Three missed runs; the middle one has 0 in its third field, and its latest moment is one day
    // earlier.
    const QVector<ExpiredRun> runs = {{7, QStringLiteral("Nightly"), 1, latest},
                                      {8, QStringLiteral("Office group"), 0, latest.addDays(-1)},
                                      {9, QStringLiteral("Photos"), 1, latest}};
    using C = ExpiredChoice;
    struct Case {
        const char* name;
        std::function<void(ExpiredTaskForm&)> act;
        QVector<ExpiredChoice> expected;
    };
    const Case cases[] = {
        {"every row runs unless changed", [](ExpiredTaskForm& f) { press(f, "btnOK"); }, {C::Run, C::Run, C::Run}},
        {"a choice per row",
         [](ExpiredTaskForm& f) {
             actions(f)[0]->setCurrentText(QStringLiteral("Skip"));
             actions(f)[2]->setCurrentText(QStringLiteral("Postpone"));
             press(f, "btnOK");
         },
         {C::Skip, C::Run, C::Postpone}},
        {"skip all",
         [](ExpiredTaskForm& f) {
             press(f, "btnSkipAll");
             press(f, "btnOK");
         },
         {C::Skip, C::Skip, C::Skip}},
        {"run all after skip all",
         [](ExpiredTaskForm& f) {
             press(f, "btnSkipAll");
             actions(f)[1]->setCurrentText(QStringLiteral("Postpone"));
             press(f, "btnRunAll");
             press(f, "btnOK");
         },
         {C::Run, C::Run, C::Run}},
        {"cancel decides nothing",
         [](ExpiredTaskForm& f) {
             press(f, "btnSkipAll");
             press(f, "btnCancel");
         },
         {C::Postpone, C::Postpone, C::Postpone}},
        {"closing the window decides nothing",
         [](ExpiredTaskForm& f) {
             press(f, "btnRunAll");
             f.close();
         },
         {C::Postpone, C::Postpone, C::Postpone}},
    };
    // `shown` is rebuilt for each case. The script runs once while the dialog is open, and done()
    // confirms it ran before ask() returned.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList shown;
        DialogScript script([&](ExpiredTaskForm& form) {
            auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("vtExpired"));
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                shown << tree->topLevelItem(i)->text(0);
            c.act(form);
        });
        EXPECT_EQ(ExpiredTaskForm::ask(runs), c.expected);
        EXPECT_TRUE(script.done());
        EXPECT_EQ(shown, (QStringList{QStringLiteral("Nightly"), QStringLiteral("Office group"), QStringLiteral("Photos")}));
    }
}

TEST(ExpiredTaskForm, RowsShowTheLatestMissedMomentAsTheListsDo)
{
    test::useDictionary(QStringLiteral("en"));
    // A zone whose name the locale's long time format would add; the moments are shown in local
    // time, without it, as the run log and the lists show times.
    QStringList shown;
    QStringList expected;
    {
        // The local zone is Tokyo only inside this block, so both the form and the expected texts
        // are built while it applies; the comparison runs after the zone is restored.
        const test::LocalZone zone("Asia/Tokyo");
        const QDateTime local(QDate(2024, 3, 5), QTime(9, 30, 15));
        // 14:45 UTC is 23:45 the same day in Tokyo (UTC+9), which is the local moment the expected
        // text is built from.
        const QDateTime utc(QDate(2023, 12, 31), QTime(14, 45), Qt::UTC);
        const QVector<ExpiredRun> runs = {{7, QStringLiteral("Nightly"), 1, local},
                                          {8, QStringLiteral("Office"), 0, utc}};
        ExpiredTaskForm form(runs);
        auto* tree = form.findChild<QTreeWidget*>(QStringLiteral("vtExpired"));
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        for (int i = 0; i < 2; ++i)
            shown << tree->topLevelItem(i)->text(1);
        EXPECT_TRUE(tree->topLevelItem(1)->font(0).bold()); // a group
        EXPECT_FALSE(tree->topLevelItem(0)->font(0).bold());
        EXPECT_EQ(actions(form)[0]->count(), 3);
        EXPECT_EQ(tree->headerItem()->text(1), QStringLiteral("Missed time"));
        expected = {listDateTimeText(local), listDateTimeText(QDateTime(QDate(2023, 12, 31), QTime(23, 45)))};
    }
    EXPECT_EQ(shown, expected);
    for (const QString& text : shown) {
        EXPECT_FALSE(text.contains(u"UTC")) << text.toStdString();
        EXPECT_FALSE(text.contains(u"JST")) << text.toStdString();
        EXPECT_FALSE(text.contains(u"+09")) << text.toStdString();
    }
}

// The title is the dictionary's text in the language of the program, never its raw number.
TEST(ExpiredTaskForm, TitleIsTranslated)
{
    // A new form is built for each language. English is restored afterwards for the tests that
    // follow.
    const QVector<ExpiredRun> runs = {{7, QStringLiteral("Nightly"), 1, QDateTime(QDate(2024, 3, 5), QTime(9, 30))}};
    for (const auto& [language, title] : {std::pair{"en", "Missed tasks"}, std::pair{"ru", "Просроченные задания"}}) {
        SCOPED_TRACE(language);
        test::useDictionary(QString::fromUtf8(language));
        ExpiredTaskForm form(runs);
        EXPECT_EQ(form.windowTitle().toStdString(), std::string(title));
    }
    test::useDictionary(QStringLiteral("en"));
}

} // namespace
} // namespace tb::ui
