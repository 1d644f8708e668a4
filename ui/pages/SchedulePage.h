#pragma once

#include "codec/TimeTable.h"
#include "ui/schedule/ScheduleForm.h"

#include <QDate>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace tb {
class DataModule;
class Database;
}

namespace tb::ui {

// The schedule page: the schedule text, the computed start times day by day, and the power-action
// box of the main window.
class SchedulePage : public QWidget {
    Q_OBJECT
public:
    enum Column { TimeColumn = 0, WeekdayColumn, StartedColumn };

    // `dm` gives the main thread's connection when the page reads or writes (it may be attached
    // after the page is made).
    explicit SchedulePage(DataModule& dm, QWidget* parent = nullptr);

    void load(int id);
    void clear();
    int taskId() const { return m_id; }
    QTreeWidget* list() const { return m_vtTimes; }

    // The power-action box mirrors the main window's; set without a click.
    void setAfterTaskBox(bool checked, const QString& caption);

    // Stores a new schedule in the row (code, text, scheduled mark), calculates its time table
    // afresh and shows it. An empty code ends the schedule and empties the table.
    void applySchedule(const ScheduleResult& change);

    // Opens the schedule editor; nothing when cancelled. The program's own editor unless replaced.
    std::function<std::optional<ScheduleResult>(QWidget*, const QString& code, const QString& caption)> editSchedule =
        ui::editSchedule;
    // The clock of the past/today marks (tests fix it).
    std::function<QDateTime()> clock;

signals:
    void afterTaskBoxClicked(bool checked);
    // The row's schedule was written.
    void changed(int id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void change();
    void fillTimes(const TMassTimeTable& table);

    DataModule& m_dm;
    int m_id = -1;
    QString m_name;
    QString m_code;

    QStackedWidget* m_stack = nullptr;
    QLabel* m_lblInGroup = nullptr;
    QLabel* m_lblSchedule = nullptr;
    QPushButton* m_btnChange = nullptr;
    QCheckBox* m_chkActionAfterTask = nullptr;
    QTreeWidget* m_vtTimes = nullptr;
    QLabel* m_lblLastTime = nullptr;
};

} // namespace tb::ui
