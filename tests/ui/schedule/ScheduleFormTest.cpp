// The schedule dialog and its time list dialog driven as a user would: the codes they make, the
// same code again when a code is opened and confirmed, what the calculation makes of them, and
// the input they refuse.
#include "codec/TimeTable.h"
#include "schedule/CalcTimeTable.h"
#include "schedule/ScheduleText.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/schedule/ScheduleUiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSet>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using test::addTimeCode;
using test::click;
using test::editTimes;
using test::ModalAnswer;
using test::setTime;
using test::typeNumber;

class ScheduleFormTest : public test::ScheduleUi {};

void chooseType(ScheduleForm& form, int type)
{
    // Picks the schedule type by combo row, assuming the rows follow the type numbers with type 1
    // in the first row; the weekly case's code, ScheduleType=3, comes from the third row, index 2.
    form.findChild<QComboBox*>(QStringLiteral("cbScheduleType"))->setCurrentIndex(type - 1);
}

void setTicked(ScheduleForm& form, int weekday, bool on)
{
    // The weekday boxes are named chk1 to chk7, the same numbers the code's Days list uses.
    auto* box = form.findChild<QCheckBox*>(QStringLiteral("chk%1").arg(weekday));
    // Clicks only when the state differs, since a click toggles; a click rather than setChecked so
    // the form reacts as it would to the user.
    if (box->isChecked() != on)
        box->click();
}

auto fixedTime(int hour, int minute)
{
    // Captures hour and minute by value, so the lambda stays valid after fixedTime returns and can
    // fill a TimeForm that addTimeCode opens later.
    return [=](TimeForm& f) { setTime(f, "edTime", hour, minute); };
}

// Opens the dialog on `code`, presses OK and returns what it gives.
QString confirmed(const QString& code)
{
    ScheduleForm form(code, QStringLiteral(" Schedule"));
    test::showAndWait(form);
    click(form, "btnOK");
    // The code is streamed into the failure message so that, inside a loop over codes, a failure
    // shows which one it was.
    EXPECT_EQ(form.result(), QDialog::Accepted) << code.toStdString();
    // Returns the code even when the dialog was not accepted, so the caller's comparison fails too
    // and shows what came back.
    return form.code();
}

QDateTime at(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

// One user scenario: drive fills a new form, code is the exact string OK must give, and table
// checks what CalcTimeTable makes of it.
struct BuiltCase {
    const char* name;
    std::function<void(ScheduleForm&)> drive;
    QString code;
    // What the calculation makes of the code, as of a Wednesday morning.
    std::function<void(const TMassTimeTable&)> table;
};

// A fixed reference moment, 7 January 2026 at 06:00, so the expected tables do not depend on the
// day the test runs.
const QDateTime kWednesday = at(2026, 1, 7, 6, 0);

TEST_F(ScheduleFormTest, DialogsMakeTheCodesTheCalculationReads)
{
    // Relative to today because the dialog refuses a one-time date that has passed, as the refusal
    // test shows; a fixed date would start failing.
    const QDate tomorrow = QDate::currentDate().addDays(1);
    const BuiltCase cases[] = {
        {"once, tomorrow at 07:05",
         [&](ScheduleForm& f) {
             chooseType(f, stOnce);
             f.findChild<QDateEdit*>(QStringLiteral("OneTimeDate"))->setDate(tomorrow);
             setTime(f, "OneTimeTime", 7, 5);
         },
         QStringLiteral("ScheduleType=1 Day=") + tomorrow.toString(QStringLiteral("dd.MM.yyyy")) +
             QStringLiteral(" Time=07:05"),
         [&](const TMassTimeTable& t) {
             ASSERT_EQ(t.size(), 1);
             // The single entry is exactly the date and time entered.
             EXPECT_EQ(t[0].dt, QDateTime(tomorrow, QTime(7, 5)));
         }},
        {"every 3 days at two times and every 2 hours from 09:00 to 17:00",
         [](ScheduleForm& f) {
             // No chooseType here: a new form starts as the every-N-days type, as the refusal case
             // "every day without times" also shows.
             typeNumber(f, "spnType2_days", 3);
             editTimes(f, "btnTimeDay", [](ScheduleTimeForm& list) {
                 // Times go in out of order (12:30, the periodic one, then 08:00), yet the
                 // expected code lists 08:00, 12:30 and then the periodic code, so the list keeps
                 // its own order.
                 addTimeCode(list, evFixedTime, fixedTime(12, 30));
                 addTimeCode(list, evPeriodic, [](TimeForm& t) {
                     typeNumber(t, "edInterval", 2);
                     click(t, "chkWindow");
                     setTime(t, "edFrom", 9, 0);
                     setTime(t, "edTo", 17, 0);
                 });
                 addTimeCode(list, evFixedTime, fixedTime(8, 0));
             });
         },
         QStringLiteral("ScheduleType=2 NDays=3 Time=(evType=2 time=08:00;evType=2 time=12:30;"
                        "evType=3 timestart=09:00#timeend=17:00#interval=2h)"),
         [](const TMassTimeTable& t) {
             // 08:00, 09:00, 11:00, 12:30, 13:00, 15:00, 17:00 on every third day
             ASSERT_EQ(t.size(), 5 * 7);
             // a day's fixed times first, then the periodic moments
             EXPECT_EQ(t[0].dt, at(2026, 1, 7, 8, 0));
             // Moments per day are 08:00 and 12:30 plus 09:00, 11:00, 13:00, 15:00 and 17:00
             // (every 2 h, both window ends included), seven in all, on five days: 7 + 7·4 = 35.
             EXPECT_EQ(t[1].dt, at(2026, 1, 7, 12, 30));
             EXPECT_EQ(t[2].dt, at(2026, 1, 7, 9, 0));
             // Index 7 is the first moment of the second day: 7 January plus 3 days is 10 January.
             EXPECT_EQ(t[7].dt, at(2026, 1, 10, 8, 0));
         }},
        {"Monday to Friday with one list, Saturday with another",
         [](ScheduleForm& f) {
             chooseType(f, stWeekly);
             // All lists are empty, so the first list goes to every weekday.
             editTimes(f, "btnTimeWeek1", [](ScheduleTimeForm& list) {
                 // Every weekday list is still empty, so the list opens with apply-to-all on.
                 EXPECT_TRUE(list.applyToAll());
                 addTimeCode(list, evFixedTime, fixedTime(8, 0));
             });
             // Ticks Saturday; Sunday stays unticked but its list was filled by apply-to-all, and
             // the code below leaves it out because only ticked days are written.
             setTicked(f, 6, true);
             // weekdayLists is indexed from zero, so index 6 holds weekday 7.
             EXPECT_EQ(f.state().weekdayLists[6],
                       QStringLiteral("evType=2 time=08:00")); // Sunday, not ticked
             // Saturday's list through its label.
             ModalAnswer<ScheduleTimeForm> answer([](ScheduleTimeForm& list) {
                 // Monday's list is no longer empty, so Saturday's list opens without apply-to-all
                 // and holds the copied 08:00, which is deleted and replaced by 10:00.
                 EXPECT_FALSE(list.applyToAll());
                 list.list()->topLevelItem(0)->setSelected(true);
                 click(list, "btnDelete");
                 addTimeCode(list, evFixedTime, fixedTime(10, 0));
                 click(list, "btnOK");
             });
             QTest::mouseClick(f.findChild<QLabel*>(QStringLiteral("lblTimeWeek6")), Qt::LeftButton);
             EXPECT_TRUE(answer.done());
         },
         QStringLiteral("ScheduleType=3 NWeeks=1 Days=1,2,3,4,5(evType=2 time=08:00);6(evType=2 time=10:00)"),
         [](const TMassTimeTable& t) {
             QSet<int> weekdays;
             for (const TTimeTable& e : t) {
                 weekdays.insert(e.weekday);
                 EXPECT_EQ(e.dt.time(), e.weekday == 6 ? QTime(10, 0) : QTime(8, 0));
             }
             // Sunday never appears, though its list holds 08:00, because it is not ticked.
             EXPECT_EQ(weekdays, (QSet<int>{1, 2, 3, 4, 5, 6}));
             // The reference is Wednesday 06:00, so this week's Monday and Tuesday are past and
             // the first entry is Wednesday at 08:00.
             EXPECT_EQ(t.front().dt, at(2026, 1, 7, 8, 0)); // this week from today on
         }},
        {"every 2 months on the 1st, the 15th and the last day",
         [](ScheduleForm& f) {
             chooseType(f, stMonthly);
             typeNumber(f, "spnMonths", 2);
             // Day 1 is already ticked on a new form; the refusal case clicks it off to leave no
             // day.
             click(f, "day15");
             click(f, "dayLast");
             editTimes(f, "btnTimeMonth",
                       [](ScheduleTimeForm& list) { addTimeCode(list, evFixedTime, fixedTime(23, 0)); });
         },
         QStringLiteral("ScheduleType=4 NMonths=2 NumDays=(1,15,last) Time=(evType=2 time=23:00)"),
         [](const TMassTimeTable& t) {
             ASSERT_GE(t.size(), 3);
             // From 7 January the 1st has passed, so the first entries are the 15th and the 31st
             // (the last day); with NMonths=2 the next month is March, not February.
             EXPECT_EQ(t[0].dt, at(2026, 1, 15, 23, 0));
             EXPECT_EQ(t[1].dt, at(2026, 1, 31, 23, 0));
             EXPECT_EQ(t[2].dt, at(2026, 3, 1, 23, 0));
         }},
        {"device and session events every day",
         [](ScheduleForm& f) {
             editTimes(f, "btnTimeDay", [](ScheduleTimeForm& list) {
                 addTimeCode(list, evShutdown, [](TimeForm&) {});
                 addTimeCode(list, evDevice, [](TimeForm& t) {
                     // Row 0 of the drive combo appears in the code as DeviceInsertOn=BACKUP.
                     t.findChild<QComboBox*>(QStringLiteral("cbDrive"))->setCurrentIndex(0);
                 });
                 addTimeCode(list, evStartup, [](TimeForm& t) {
                     typeNumber(t, "edPauseStart", 30);
                     // The startup event gets a 30 pause and onlyOneTime=0 from the every-time
                     // choice; shutdown, left untouched, keeps PKoff=0#onlyOneTime=1.
                     click(t, "rbStartEvery");
                 });
             });
         },
         QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=1 PKon=30#onlyOneTime=0;"
                        "evType=4 DeviceInsertOn=BACKUP#pauseAfterInsert=3#onlyOneTime=1;"
                        "evType=5 PKoff=0#onlyOneTime=1)"),
         [](const TMassTimeTable& t) {
             // Three events on each of five calculated days; the code lists them by event type 1,
             // 4, 5 whatever order they were added in.
             ASSERT_EQ(t.size(), 5 * 3);
             EXPECT_FALSE(t[0].isTimed);
             // An event entry carries its own part of the code, word for word.
             EXPECT_EQ(t[1].TimeCodePart_notTimed,
                       QStringLiteral("evType=4 DeviceInsertOn=BACKUP#pauseAfterInsert=3#onlyOneTime=1"));
             EXPECT_EQ(t[2].evType, evShutdown);
         }},
    };
    for (const BuiltCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty code opens the form on its defaults.
        ScheduleForm form({}, QStringLiteral(" New schedule"));
        test::showAndWait(form);
        c.drive(form);
        click(form, "btnOK");
        ASSERT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.code(), c.code);
        // The text the form gives matches getRaspisString of the expected code.
        EXPECT_EQ(form.text(), getRaspisString(c.code));

        TMassTimeTable table;
        // Calculated from the form's own code as of kWednesday, not from the expected string.
        CalcTimeTable(table, form.code(), timeTableHorizon, false, kWednesday);
        c.table(table);

        // Opened on its code, the dialog shows what was entered and gives the same code.
        ScheduleForm again(form.code(), QStringLiteral(" Schedule"));
        // A form opened on the code must give the same code from its state as the form it came
        // from, and OK without changes must give the code back.
        EXPECT_EQ(scheduleCodeOf(again.state()), scheduleCodeOf(form.state()));
        EXPECT_EQ(confirmed(form.code()), c.code);
    }
}

TEST_F(ScheduleFormTest, StoredCodesComeBackUnchanged)
{
    // A year ahead, so the once-code stays in the future and the dialog accepts it unchanged.
    const QString day = QDate::currentDate().addYears(1).toString(QStringLiteral("dd.MM.yyyy"));
    // Each code is already in the dialog's own order, and they cover edge values: NDays=1000, a
    // minute interval, three weekday lists with two-week spacing, a drive name with trailing
    // blanks, only the last day, and day 31.
    const QString codes[] = {
        QStringLiteral("ScheduleType=1 Day=") + day + QStringLiteral(" Time=00:00"),
        QStringLiteral("ScheduleType=2 NDays=1000 Time=(evType=3 interval=1m)"),
        QStringLiteral(
            "ScheduleType=3 NWeeks=2 Days=1,3(evType=2 time=08:00);2,7(evType=3 timestart=08:00#timeend="
            "09:00#interval=30m);5(evType=5 PKoff=0#onlyOneTime=1)"),
        QStringLiteral("ScheduleType=3 NWeeks=1 Days=7(evType=4 DeviceInsertOn=MY DISK  "
                       "#pauseAfterInsert=3#onlyOneTime=0)"),
        QStringLiteral("ScheduleType=4 NMonths=12 NumDays=(last) Time=(evType=1 PKon=15#onlyOneTime=1)"),
        QStringLiteral(
            "ScheduleType=4 NMonths=1 NumDays=(2,9,31) Time=(evType=2 time=06:00;evType=2 time=18:00)"),
    };
    for (const QString& code : codes)
        EXPECT_EQ(confirmed(code), code);
}

struct RefusalCase {
    const char* name;
    std::function<void(ScheduleForm&)> drive;
    // The exact text the refused OK must show.
    QString warning;
};

TEST_F(ScheduleFormTest, IncompleteSchedulesAreRefusedAndKept)
{
    // Gives the monthly-without-days case a time, so the only thing missing is a day.
    const auto withTime = [](ScheduleTimeForm& list) { addTimeCode(list, evFixedTime, fixedTime(8, 0)); };
    const RefusalCase cases[] = {
        {"once, a minute ago",
         [](ScheduleForm& f) {
             chooseType(f, stOnce);
             // Date and time come from one instant, so the pair is in the past even just after
             // midnight, when a minute ago is yesterday.
             const QDateTime past = QDateTime::currentDateTime().addSecs(-60);
             f.findChild<QDateEdit*>(QStringLiteral("OneTimeDate"))->setDate(past.date());
             setTime(f, "OneTimeTime", past.time().hour(), past.time().minute());
         },
         QStringLiteral("The date and time you set have already passed.")},
        {"every day without times", [](ScheduleForm&) {}, QStringLiteral("No time is set!")},
        {"weekly without weekdays",
         [](ScheduleForm& f) {
             chooseType(f, stWeekly);
             for (int d = 1; d <= 7; ++d)
                 setTicked(f, d, false);
         },
         QStringLiteral("Choose the days of the week.")},
        {"Wednesday ticked without times",
         [&](ScheduleForm& f) {
             chooseType(f, stWeekly);
             editTimes(f, "btnTimeWeek1", [&](ScheduleTimeForm& list) {
                 withTime(list);
                 // Turns off apply-to-all so only Monday gets 08:00; the loop below leaves Monday
                 // as it is, unticks the rest and ticks Wednesday, which has no time.
                 click(list, "chkApplyAll"); // Monday's alone
             });
             for (int d = 2; d <= 7; ++d)
                 setTicked(f, d, d == 3);
         },
         QStringLiteral("Wednesday: No time is set!")},
        {"monthly without days",
         [&](ScheduleForm& f) {
             chooseType(f, stMonthly);
             // Clicks off day 1, the only day ticked on a new form.
             click(f, "day1");
             editTimes(f, "btnTimeMonth", withTime);
         },
         QStringLiteral("Choose the days of the month.")},
        {"monthly without times", [](ScheduleForm& f) { chooseType(f, stMonthly); },
         QStringLiteral("No time is set!")},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleForm form({}, QStringLiteral(" New schedule"));
        test::showAndWait(form);
        c.drive(form);
        // Kept to show that a refused OK leaves every entered value in place and gives no code.
        const ScheduleEditorState entered = form.state();
        test::expectRefused(form, c.warning);
        EXPECT_TRUE(form.code().isEmpty());
        EXPECT_EQ(form.state(), entered);
    }
}

TEST_F(ScheduleFormTest, EditScheduleGivesNothingWhenCancelled)
{
    const QString code = QStringLiteral("ScheduleType=2 NDays=2 Time=(evType=2 time=08:00)");
    {
        ModalAnswer<ScheduleForm> answer([](ScheduleForm& f) {
            typeNumber(f, "spnType2_days", 5);
            QTest::keyClick(&f, Qt::Key_Escape);
        });
        // Escape after changing the days gives std::nullopt, not the changed code.
        EXPECT_EQ(editSchedule(nullptr, code, QStringLiteral(" Nightly")), std::nullopt);
    }
    ModalAnswer<ScheduleForm> answer([](ScheduleForm& f) {
        // The title is expected without the leading blank of the argument.
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Nightly"));
        typeNumber(f, "spnType2_days", 5);
        click(f, "btnOK");
    });
    const std::optional<ScheduleResult> result = editSchedule(nullptr, code, QStringLiteral(" Nightly"));
    ASSERT_TRUE(result.has_value());
    // Only NDays changes; the 08:00 time is kept.
    EXPECT_EQ(result->code, QStringLiteral("ScheduleType=2 NDays=5 Time=(evType=2 time=08:00)"));
    EXPECT_EQ(result->text, getRaspisString(result->code));
}

TEST_F(ScheduleFormTest, UnreadableCodeIsReportedAndTheDefaultsOffered)
{
    const QString code = QStringLiteral("ScheduleType=3 NWeeks=0 Days=1(evType=2 time=08:00)");
    test::WarningCatcher warnings;
    ScheduleForm form(code, QStringLiteral(" Schedule"));
    test::showAndWait(form);
    // The warning may come after the form is shown, so poll up to 500 times 20 ms, 10 s in all,
    // stopping at the first warning.
    for (int i = 0; i < 500 && warnings.texts().isEmpty(); ++i)
        QTest::qWait(20);
    ASSERT_EQ(warnings.texts().size(), 1);
    EXPECT_EQ(warnings.texts().front(), QStringLiteral("The schedule could not be read: ") + code);
    // The form falls back to the defaults for today rather than showing a part of the code.
    EXPECT_EQ(form.state(), defaultScheduleState(QDate::currentDate()));
}

TEST_F(ScheduleFormTest, TimeListKeepsItsRowsSortedAndEachOnce)
{
    ScheduleTimeForm list(QStringLiteral("evType=3 interval=2h;evType=2 time=12:00;evType=2 time=08:00"),
                          false);
    test::showAndWait(list);
    EXPECT_FALSE(list.findChild<QCheckBox*>(QStringLiteral("chkApplyAll"))->isVisible());
    // Rows given out of order come back sorted: fixed times by time, then the periodic code.
    EXPECT_EQ(list.timeCodes(),
              QStringLiteral("evType=2 time=08:00;evType=2 time=12:00;evType=3 interval=2h"));

    // The same fixed time again selects its row.
    addTimeCode(list, evFixedTime, fixedTime(12, 0));
    // The duplicate 12:00 adds no row; the count stays 3 and the existing row, index 1, is
    // selected.
    EXPECT_EQ(list.list()->topLevelItemCount(), 3);
    ASSERT_EQ(list.list()->selectedItems().size(), 1);
    EXPECT_EQ(list.list()->selectedItems().front(), list.list()->topLevelItem(1));

    // A startup event added as it opens gives PKon=15#onlyOneTime=1 and sorts first.
    addTimeCode(list, evStartup, [](TimeForm&) {});
    addTimeCode(list, evFixedTime, fixedTime(7, 0));
    EXPECT_EQ(list.timeCodes(),
              QStringLiteral("evType=1 PKon=15#onlyOneTime=1;evType=2 time=07:00;"
                             "evType=2 time=08:00;evType=2 time=12:00;evType=3 interval=2h"));
    // The new 07:00 row, now at index 1 behind the startup row, is the one selected.
    EXPECT_EQ(list.list()->selectedItems().front(), list.list()->topLevelItem(1));

    // A changed time moves to its place and stays selected.
    list.list()->clearSelection();
    list.list()->topLevelItem(1)->setSelected(true);
    {
        ModalAnswer<TimeForm> answer([](TimeForm& f) {
            EXPECT_EQ(f.windowTitle(), QStringLiteral("Change the time"));
            setTime(f, "edTime", 23, 0);
            click(f, "btnOK");
        });
        click(list, "btnEdit");
        EXPECT_TRUE(answer.done());
    }
    EXPECT_EQ(list.timeCodes(),
              QStringLiteral("evType=1 PKon=15#onlyOneTime=1;evType=2 time=08:00;"
                             "evType=2 time=12:00;evType=2 time=23:00;evType=3 interval=2h"));
    // 07:00 changed to 23:00 moves after 12:00 to index 3 and keeps the selection.
    EXPECT_EQ(list.list()->selectedItems().front(), list.list()->topLevelItem(3));

    // Ctrl+A and Delete empty the list; the hint takes its place.
    list.list()->setFocus();
    // The list needs focus for the key clicks to reach it; Ctrl+A selects every row so Delete
    // removes them all.
    QTest::keyClick(list.list(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list.list(), Qt::Key_Delete);
    EXPECT_TRUE(list.timeCodes().isEmpty());
    EXPECT_FALSE(list.list()->isVisible());
    // With no rows the list is hidden and the empty hint shows instead.
    EXPECT_TRUE(list.findChild<QLabel*>(QStringLiteral("lblEmpty"))->isVisible());
    test::saveScreenshot(&list, QStringLiteral("schedule-timelist-empty"));
}

TEST_F(ScheduleFormTest, PeriodicRowShowsItsMomentsOfTheDay)
{
    ScheduleTimeForm list(
        QStringLiteral("evType=2 time=07:00;evType=3 timestart=08:00#timeend=09:00#interval=30m;"
                       "evType=3 interval=6h"),
        true);
    test::showAndWait(list);
    QPlainTextEdit* preview = list.preview();
    EXPECT_FALSE(preview->isVisible());
    const auto shortTime = [](int h, int m) {
        // The preview is compared in the system locale's short time format.
        return QLocale::system().toString(QTime(h, m), QLocale::ShortFormat);
    };

    // rows: 07:00, every 6 hours, every 30 minutes from 08:00 to 09:00
    list.list()->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->toPlainText().split(u'\n'),
              (QStringList{shortTime(8, 0), shortTime(8, 30), shortTime(9, 0)}));
    test::saveScreenshot(&list, QStringLiteral("schedule-timelist-preview"));

    list.list()->clearSelection();
    list.list()->topLevelItem(1)->setSelected(true);
    // Without a window the 6-hour row starts at 00:00: 00:00, 06:00, 12:00, 18:00, then two ".."
    // lines.
    EXPECT_EQ(preview->toPlainText().split(u'\n'),
              (QStringList{shortTime(0, 0), shortTime(6, 0), shortTime(12, 0), shortTime(18, 0),
                           QStringLiteral(".."), QStringLiteral("..")}));

    // Row 1 is still selected, so this makes a selection of two rows, and the preview hides.
    list.list()->topLevelItem(0)->setSelected(true); // two rows
    EXPECT_FALSE(preview->isVisible());
    list.list()->clearSelection();
    list.list()->topLevelItem(0)->setSelected(true); // a fixed time
    // A single fixed time shows no preview either; only a lone periodic row does.
    EXPECT_FALSE(preview->isVisible());
}

TEST_F(ScheduleFormTest, AddMenuOpensTheTimeCodeDialogOfTheChosenKind)
{
    ScheduleTimeForm list({}, true, true);
    test::showAndWait(list);
    // An empty list opens with the empty hint showing.
    EXPECT_TRUE(list.findChild<QLabel*>(QStringLiteral("lblEmpty"))->isVisible());
    test::saveScreenshot(&list, QStringLiteral("schedule-timelist-weekday-empty"));

    ModalAnswer<TimeForm> answer([](TimeForm& f) {
        EXPECT_EQ(f.evType(), evDevice);
        EXPECT_EQ(f.windowTitle(),
                  QStringLiteral("When a removable device is connected (USB stick, external drive)"));
        // Row 1 of the drive combo gives DeviceInsertOn=USB STICK in the result.
        f.findChild<QComboBox*>(QStringLiteral("cbDrive"))->setCurrentIndex(1);
        click(f, "btnOK");
    });
    // The menu is a popup of its own: its item is clicked once it shows.
    bool chosen = false;
    QTimer popup;
    // The timer fires every 20 ms while the menu is open; chosen makes sure the item is clicked
    // once, since the timer is never stopped.
    QObject::connect(&popup, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || chosen)
            return;
        chosen = true;
        test::saveScreenshot(menu, QStringLiteral("schedule-timelist-add-menu"));
        QAction* device = menu->findChild<QAction*>(QStringLiteral("actKind4"));
        // Clicks at the middle of the item's rectangle, as a user would.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(device).center());
    });
    // Started before the click, because clicking Add shows the menu and returns only after an item
    // is chosen.
    popup.start(20);
    click(list, "btnAdd");
    EXPECT_TRUE(chosen);
    EXPECT_TRUE(answer.done());
    // The result is the device code with a leading "A".
    EXPECT_EQ(list.result(),
              QStringLiteral("AevType=4 DeviceInsertOn=USB STICK#pauseAfterInsert=3#onlyOneTime=1"));
    test::saveScreenshot(&list, QStringLiteral("schedule-timelist-weekday"));
}

TEST_F(ScheduleFormTest, EveryTypeOnScreen)
{
    // Tomorrow, so the once form shows a date still to come.
    const QString day = QDate::currentDate().addDays(1).toString(QStringLiteral("dd.MM.yyyy"));
    struct Shot {
        QString code;
        const char* name;
    };
    const Shot shots[] = {
        {QStringLiteral("ScheduleType=1 Day=") + day + QStringLiteral(" Time=20:00"), "schedule-form-1-once"},
        {QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=1 PKon=15#onlyOneTime=1;evType=2 time=08:00;"
                        "evType=3 timestart=09:00#timeend=18:00#interval=2h)"),
         "schedule-form-2-daily"},
        {QStringLiteral(
             "ScheduleType=3 NWeeks=1 Days=1,2,3,4,5(evType=2 time=08:00);6(evType=4 DeviceInsertOn=USB "
             "STICK#pauseAfterInsert=3#onlyOneTime=1)"),
         "schedule-form-3-weekly"},
        {QStringLiteral("ScheduleType=4 NMonths=1 NumDays=(1,15,last) Time=(evType=2 time=23:00)"),
         "schedule-form-4-monthly"},
    };
    for (const Shot& shot : shots) {
        ScheduleForm form(shot.code, QStringLiteral(" Schedule of \"Nightly\""));
        test::showAndWait(form);
        // Each of the four types must give a non-empty result from saveScreenshot.
        EXPECT_FALSE(test::saveScreenshot(&form, QString::fromUtf8(shot.name)).isEmpty());
    }
    // From here on the dialogs use the ru dictionary; the weekly form and a list with its periodic
    // row selected, so its preview shows, are shot once more.
    test::useDictionary(QStringLiteral("ru"));
    ScheduleForm form(shots[2].code, QStringLiteral(" Расписание"));
    test::showAndWait(form);
    test::saveScreenshot(&form, QStringLiteral("schedule-form-3-weekly-ru"));
    ScheduleTimeForm list(
        QStringLiteral("evType=2 time=07:00;evType=3 timestart=08:00#timeend=09:00#interval=30m"), true);
    test::showAndWait(list);
    list.list()->topLevelItem(1)->setSelected(true);
    test::saveScreenshot(&list, QStringLiteral("schedule-timelist-ru"));
}

} // namespace
} // namespace tb::ui
