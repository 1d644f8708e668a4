#pragma once

#include "tests/support/TestSupport.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/schedule/ScheduleForm.h"
#include "ui/schedule/ScheduleTimeForm.h"
#include "ui/schedule/TimeForm.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace tb::test {

// English texts, a fixed drive list for device events, and a private XDG config folder (the
// autostart entry is written there).
class ScheduleUi : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TempDir> m_config;
};

// Clicks the child button `name` of `window`.
void click(QWidget& window, const char* name);
// Shows a dialog without its own event loop and waits until it is on screen.
void showAndWait(QWidget& window);

// Message boxes shown while it lives are answered with OK and their texts kept.
class WarningCatcher {
public:
    WarningCatcher();
    QStringList texts() const { return *m_texts; }

private:
    std::shared_ptr<QStringList> m_texts;
    std::unique_ptr<QTimer> m_timer;
};

// Presses OK of a nested dialog, which is to close.
void pressOk(QDialog& dialog);
// Presses OK and expects the one warning `warning` and the dialog still open.
void expectRefused(QDialog& dialog, const QString& warning);

// Adds a time code to the time list dialog through its time code dialog: `fill` sets the fields,
// then OK is pressed.
void addTimeCode(ui::ScheduleTimeForm& list, int evType, const std::function<void(ui::TimeForm&)>& fill);
// Opens the time list dialog with the button `button` of the schedule dialog; `act` edits the
// list, then OK is pressed.
void editTimes(ui::ScheduleForm& form, const char* button,
               const std::function<void(ui::ScheduleTimeForm&)>& act);

// Sets the time field `name` of a window.
void setTime(QWidget& window, const char* name, int hour, int minute);
// Types `text` into the spin box `name` in place of its value.
void typeNumber(QWidget& window, const char* name, int value);

} // namespace tb::test
