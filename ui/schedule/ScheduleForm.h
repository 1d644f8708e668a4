#pragma once

#include "schedule/ScheduleBuild.h"

#include <QDialog>
#include <QString>

#include <array>
#include <optional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;
class QToolButton;

namespace tb::ui {

struct ScheduleResult {
    QString code; // the `RaspisCode` column
    QString text; // the `RaspisString` column
};

// Opens the schedule dialog on `code` (may be empty) with the window caption `caption`; nothing
// when it is cancelled.
std::optional<ScheduleResult> editSchedule(QWidget* parent, const QString& code, const QString& caption);

// The schedule dialog (`TScheduleForm`): the schedule type with its period, weekdays or month
// days, and a time list per day set, each edited in the time list dialog. OK checks the input
// and builds the schedule code and its display text.
class ScheduleForm : public QDialog {
    Q_OBJECT
public:
    // Day sets whose time lists the dialog edits.
    enum DaySet { EveryNDays = 0, Monday = 1, Sunday = 7, Monthly = 8 };

    ScheduleForm(const QString& code, const QString& caption, QWidget* parent = nullptr);

    // The code and text built by OK.
    QString code() const { return m_code; }
    QString text() const { return m_text; }
    // The input as the controls show it now.
    ScheduleEditorState state() const;

    // Opens the time list dialog for a day set (the lists' buttons and labels).
    void editTimes(int daySet);

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The "Time" row of a day set: its list's label and edit button.
    QHBoxLayout* timeListRow(QWidget* page, int daySet, const char* labelName, const char* buttonName,
                             QLabel** label, QPushButton** button);
    QWidget* buildOncePage();
    QWidget* buildDailyPage();
    QWidget* buildWeeklyPage();
    QWidget* buildMonthlyPage();
    void showState(const ScheduleEditorState& state);
    void showLists();
    void weekdayToggled(int index);
    QString& listOf(int daySet);

    QString m_code;
    QString m_text;
    QString m_readProblem;
    // The lists are kept here; the labels only show them.
    QString m_dayList;
    std::array<QString, 7> m_weekdayLists;
    QString m_monthList;

    QComboBox* m_cbScheduleType = nullptr;
    QStackedWidget* m_pages = nullptr;
    QDateEdit* m_oneTimeDate = nullptr;
    QTimeEdit* m_oneTimeTime = nullptr;
    QSpinBox* m_spnDays = nullptr;
    QLabel* m_lblDayTime = nullptr;
    QPushButton* m_btnTimeDay = nullptr;
    QSpinBox* m_spnWeeks = nullptr;
    std::array<QCheckBox*, 7> m_chkWeekday = {};
    std::array<QLabel*, 7> m_lblTimeWeek = {};
    std::array<QPushButton*, 7> m_btnTimeWeek = {};
    QSpinBox* m_spnMonths = nullptr;
    std::array<QToolButton*, 32> m_monthDay = {}; // index = day; 0 unused
    QToolButton* m_lastDay = nullptr;
    QLabel* m_lblMonthTime = nullptr;
    QPushButton* m_btnTimeMonth = nullptr;
};

} // namespace tb::ui
