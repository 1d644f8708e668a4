// Questions asked through the windows, answered as a user would, and their answers when the
// program runs without dialogs.
#include "ui/Dialogs.h"
#include "ui/ExpiredTaskForm.h"
#include "tests/ui/ModalAnswer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using Answer = test::ModalAnswer<QDialog>;

TEST(Questions, ThreeWayRequestAnswersWithTheButtonPressed)
{
    const QStringList buttons = {QStringLiteral("Cancel the current task"), QStringLiteral("Cancel all tasks"),
                                 QStringLiteral("Close")};
    // -1 stands for closing the window without a choice. Values 0 to 2 press btnChoice0 to
    // btnChoice2, and the result must equal the same number.
    for (int pressed = -1; pressed < 3; ++pressed) {
        SCOPED_TRACE(pressed);
        // The answer object has to exist before askRequest, because its timer runs inside the
        // dialog's modal loop.
        Answer answer([pressed](QDialog& d) {
            ASSERT_EQ(d.objectName(), QStringLiteral("TRequestForm"));
            if (pressed < 0)
                d.reject(); // Escape or the window's close button
            else
                d.findChild<QPushButton*>(QStringLiteral("btnChoice%1").arg(pressed))->click();
        });
        EXPECT_EQ(askRequest(nullptr, QStringLiteral("Cancel"), QStringLiteral("Two more are waiting."), buttons), pressed);
    }
}

TEST(Questions, QuestionWithOptionGivesTheBoxForYesOnly)
{
    struct Case {
        const char* name;
        bool initially;
        bool tick;
        bool yes;
        std::optional<bool> expected;
    };
    // Clicking toggles the box, so a box offered ticked and then clicked ends cleared. A No gives
    // no value, whatever the box shows.
    const Case cases[] = {
        {"yes as offered", false, false, true, false},
        {"yes with the box ticked", false, true, true, true},
        {"yes with a ticked box cleared", true, true, true, false},
        {"no", false, true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer([&c](QDialog& d) {
            if (c.tick)
                d.findChild<QCheckBox*>(QStringLiteral("chkOption"))->click();
            auto* box = d.findChild<QDialogButtonBox*>();
            box->button(c.yes ? QDialogButtonBox::Yes : QDialogButtonBox::No)->click();
        });
        EXPECT_EQ(askYesNoWithOption(nullptr, QStringLiteral(" Start"), QStringLiteral("Run \"Nightly\" now?"),
                                     QStringLiteral("Force a FULL backup"), c.initially),
                  c.expected);
    }
}

TEST(Questions, WithoutDialogsTheDefaultsAnswerAndMissedRunsWait)
{
    // With this variable set no window opens and each question returns at once. Here askYesNo
    // answers yes when its last argument is false and no when it is true, askRequest picks the
    // first button, and the option keeps its initial state.
    qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
    EXPECT_TRUE(askYesNo(nullptr, QStringLiteral("Exit"), QStringLiteral("Close?"), false));
    EXPECT_FALSE(askYesNo(nullptr, QStringLiteral("Cancel"), QStringLiteral("Cancel the task?"), true));
    EXPECT_EQ(askRequest(nullptr, QStringLiteral("Cancel"), QStringLiteral("?"), {QStringLiteral("a"), QStringLiteral("b")}), 0);
    EXPECT_EQ(askYesNoWithOption(nullptr, QString(), QString(), QString(), true), std::optional<bool>(true));
    const QVector<ExpiredRun> runs = {{1, QStringLiteral("a"), 1, QDateTime::currentDateTime()},
                                      {2, QStringLiteral("b"), 0, QDateTime::currentDateTime()}};
    // Every missed run is postponed, with one choice per run in the same order.
    EXPECT_EQ(ExpiredTaskForm::ask(runs), (QVector<ExpiredChoice>{ExpiredChoice::Postpone, ExpiredChoice::Postpone}));
    // Clearing the variable lets later tests in the same process show their windows again. The
    // EXPECT checks above do not stop the test, so this line is reached.
    qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
}

} // namespace
} // namespace tb::ui
