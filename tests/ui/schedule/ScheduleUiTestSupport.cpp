/*
 * Helpers for the schedule dialog tests. The fixture gives each test English texts, a fresh
 * temporary folder as XDG_CONFIG_HOME, and a fixed two-name drive list. The free functions find a
 * named child widget, assert that it exists, and then drive it the way a user would.
 * WarningCatcher polls for a visible modal message box, keeps its text and answers it. pressOk and
 * expectRefused are built on click. addTimeCode and editTimes set up a ModalAnswer before the call
 * that opens the nested dialog, then check that the answer ran.
 */
#include "tests/ui/schedule/ScheduleUiTestSupport.h"

#include "tests/schedule/ScheduleTestSupport.h"

#include <QApplication>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

namespace tb::test {

void ScheduleUi::SetUp()
{
    useDictionary(QStringLiteral("en"));
    m_config = std::make_unique<TempDir>();
    qputenv("XDG_CONFIG_HOME", m_config->path().toLocal8Bit());
    // The static hook is replaced and is not restored in TearDown, so the fixed list stays in
    // place after the test.
    ui::ScheduleTimeForm::driveNames = [] {
        return QStringList{QStringLiteral("BACKUP"), QStringLiteral("USB STICK")};
    };
}

void ScheduleUi::TearDown()
{
    qunsetenv("XDG_CONFIG_HOME");
}

void click(QWidget& window, const char* name)
{
    auto* button = window.findChild<QAbstractButton*>(QLatin1String(name));
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failure.
    ASSERT_NE(button, nullptr) << name;
    // A disabled button ignores click(), so this check makes a silent no-op show up as a failure.
    ASSERT_TRUE(button->isEnabled()) << name;
    button->click();
}

void showAndWait(QWidget& window)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

WarningCatcher::WarningCatcher()
    : m_texts(std::make_shared<QStringList>()), m_timer(std::make_unique<QTimer>())
{
    // The lambda holds its own copy of the shared list, so texts() and the timer slot read and
    // write the same QStringList.
    QObject::connect(m_timer.get(), &QTimer::timeout, [texts = m_texts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Only a visible modal QMessageBox is answered; any other modal dialog is left alone.
        if (!box || !box->isVisible())
            return;
        texts->push_back(box->text());
        box->accept();
    });
    // The 20 ms timer fires only while an event loop runs, such as the message box's own; it stops
    // when the catcher is destroyed with its QTimer.
    m_timer->start(20);
}

void pressOk(QDialog& dialog)
{
    click(dialog, "btnOK");
    if (dialog.isVisible()) {
        ADD_FAILURE() << dialog.objectName().toStdString() << " refused its input";
        dialog.reject(); // a nested dialog left open would never return
    }
}

void expectRefused(QDialog& dialog, const QString& warning)
{
    {
        // The catcher goes out of scope before the visibility checks below, so it catches only
        // boxes raised by this one click.
        WarningCatcher warnings;
        click(dialog, "btnOK");
        EXPECT_EQ(warnings.texts(), QStringList{warning});
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

void addTimeCode(ui::ScheduleTimeForm& list, int evType, const std::function<void(ui::TimeForm&)>& fill)
{
    ModalAnswer<ui::TimeForm> answer([&](ui::TimeForm& form) {
        fill(form);
        pressOk(form);
    });
    list.addTimeCode(evType);
    EXPECT_TRUE(answer.done());
}

void editTimes(ui::ScheduleForm& form, const char* button,
               const std::function<void(ui::ScheduleTimeForm&)>& act)
{
    ModalAnswer<ui::ScheduleTimeForm> answer([&](ui::ScheduleTimeForm& list) {
        act(list);
        pressOk(list);
    });
    click(form, button);
    EXPECT_TRUE(answer.done()) << button;
}

void setTime(QWidget& window, const char* name, int hour, int minute)
{
    auto* edit = window.findChild<QTimeEdit*>(QLatin1String(name));
    ASSERT_NE(edit, nullptr) << name;
    edit->setTime(QTime(hour, minute));
}

void typeNumber(QWidget& window, const char* name, int value)
{
    auto* spin = window.findChild<QSpinBox*>(QLatin1String(name));
    ASSERT_NE(spin, nullptr) << name;
    // Select all so the typed digits replace the old value rather than being added to it.
    // interpretText then commits the text without waiting for focus to leave. A value outside the
    // spin box's range fails the ASSERT_EQ below.
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, QString::number(value));
    spin->interpretText();
    ASSERT_EQ(spin->value(), value) << name;
}

} // namespace tb::test
