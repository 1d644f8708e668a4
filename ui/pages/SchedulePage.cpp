/*
 * Shows one task's schedule: its stored schedule text, its calculated start times grouped by day,
 * and a second stacked view used when the task belongs to a scheduled group. load() reads the task
 * row and either switches to the group view or parses the stored time table and passes it to
 * fillTimes(), which rebuilds the tree. change() opens the replaceable editSchedule editor, and
 * applySchedule() writes the result, recalculates or empties the table, and then calls load()
 * again so the page shows what was stored. The optional clock function is used for every "now"
 * comparison.
 */
#include "ui/pages/SchedulePage.h"

#include "ui/startup/Startup.h"

#include "base/Trace.h"

#include "base/Translator.h"
#include "schedule/CalcTimeTable.h"
#include "schedule/ScheduleCode.h"
#include "schedule/ScheduleText.h"
#include "store/Database.h"
#include "ui/Dialogs.h"
#include "ui/pages/PageTexts.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QPushButton>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tb::ui {

namespace {

// Qt's QDate::dayOfWeek numbering is used: 1 is Monday and 7 is Sunday. Any value outside 1..7,
// such as the 0 an invalid date gives, yields an empty string.
QString weekdayName(int weekday)
{
    // The bracketed numbers are keys for Translate; each entry is translated when it is returned,
    // not when the array is built.
    static const char16_t* const names[] = {u"[339]Понедельник", u"[340]Вторник", u"[341]Среда", u"[342]Четверг",
                                            u"[343]Пятница",     u"[344]Суббота", u"[345]Воскресенье"};
    if (weekday < 1 || weekday > 7)
        return {};
    return Translate(QString::fromUtf16(names[weekday - 1]));
}

// The text of an untimed entry: its event as the schedule shows it.
QString eventText(const TTimeTable& entry)
{
    try {
        // Parsing may throw; the catch below falls back to the raw stored text, so one bad entry
        // cannot break the whole list.
        const TTimeCode code = parseTimeCodeEntry(entry.TimeCodePart_notTimed);
        return TimeCodePart_toStr(code.evType, code.part, false);
    } catch (const std::exception&) {
        return entry.TimeCodePart_notTimed; // an unreadable entry is shown as it is stored
    }
}

// Order inside a day: untimed events first by their kind, then timed entries by time.
bool entryBefore(const TTimeTable& a, const TTimeTable& b)
{
    // Untimed entries sort ahead of timed ones. Untimed entries order among themselves by evType,
    // and timed entries by their full date-time.
    if (a.isTimed != b.isTimed)
        return !a.isTimed;
    if (!a.isTimed)
        return a.evType < b.evType;
    return a.dt < b.dt;
}

} // namespace

// Builds two pages in m_stack. Index 0 is the schedule view (label, change button, power-action
// box, times tree and last-time label). Index 1 is the group notice. The constructor ends with
// clear(), so the page starts with no task and a disabled change button.
SchedulePage::SchedulePage(DataModule& dm, QWidget* parent) : QWidget(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("tsSchedule"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    auto* schedule = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(schedule);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    m_lblSchedule = new QLabel(schedule);
    m_lblSchedule->setObjectName(QStringLiteral("lblSchedule"));
    m_lblSchedule->setWordWrap(true);
    QFont bold = m_lblSchedule->font();
    bold.setBold(true);
    m_lblSchedule->setFont(bold);
    // Double-clicking the schedule label is caught in eventFilter and opens the editor, the same
    // as the button.
    m_lblSchedule->installEventFilter(this);
    m_btnChange = new QPushButton(QStringLiteral("[928]Изменить .."), schedule);
    m_btnChange->setObjectName(QStringLiteral("btnChangeSchedule"));
    top->addWidget(m_lblSchedule, 1);
    top->addWidget(m_btnChange);
    layout->addLayout(top);
    m_chkActionAfterTask = new QCheckBox(
        QStringLiteral("--- ") + Translate(QStringLiteral("[204]Выключить ПК после выполнения заданий")), schedule);
    m_chkActionAfterTask->setObjectName(QStringLiteral("chkActionAfterTask"));
    layout->addWidget(m_chkActionAfterTask);

    m_vtTimes = new QTreeWidget(schedule);
    m_vtTimes->setObjectName(QStringLiteral("vtTimes"));
    m_vtTimes->setUniformRowHeights(true);
    setListCaptions(m_vtTimes, {QStringLiteral("[663] Время запуска"), QStringLiteral("[272] День недели"),
                                QStringLiteral("[104] Был запуск")});
    // Only the first two columns get fixed widths; the started column takes the rest.
    fitSections(m_vtTimes, {340, 140});
    layout->addWidget(m_vtTimes, 1);
    m_lblLastTime = new QLabel(schedule);
    m_lblLastTime->setObjectName(QStringLiteral("lblLastTime"));
    m_lblLastTime->setWordWrap(true);
    layout->addWidget(m_lblLastTime);
    m_stack->addWidget(schedule);

    m_lblInGroup = new QLabel(m_stack);
    m_lblInGroup->setObjectName(QStringLiteral("lblInGroup"));
    m_lblInGroup->setWordWrap(true);
    m_lblInGroup->setAlignment(Qt::AlignCenter);
    m_stack->addWidget(m_lblInGroup);
    // Runs after every widget and caption exists, so the untranslated bracketed captions set above
    // are covered.
    translateWindow(this);

    connect(m_btnChange, &QPushButton::clicked, this, &SchedulePage::change);
    // The box's click is forwarded as the page's afterTaskBoxClicked signal; setAfterTaskBox sets
    // it without clicking, so programmatic updates do not emit it.
    connect(m_chkActionAfterTask, &QCheckBox::clicked, this, &SchedulePage::afterTaskBoxClicked);
    clear();
}

void SchedulePage::clear()
{
    // m_id -1 makes change() and applySchedule() do nothing until load() finds a row.
    m_id = -1;
    m_code.clear();
    m_name.clear();
    m_stack->setCurrentIndex(0);
    m_lblSchedule->setText(Translate(QStringLiteral("[36]< не задано >")));
    m_btnChange->setEnabled(false);
    fillTimes({});
}

void SchedulePage::setAfterTaskBox(bool checked, const QString& caption)
{
    // An empty caption keeps the current text and changes only the checked state.
    if (!caption.isEmpty())
        m_chkActionAfterTask->setText(caption);
    m_chkActionAfterTask->setChecked(checked);
}

void SchedulePage::load(int id)
{
    QSqlQuery q;
    RunSQL(m_dm.db(),
           QStringLiteral("SELECT name, parent_id, IsScheduled, RaspisCode, RaspisString, TimeTable FROM Tasks "
                          "WHERE id=?"),
           &q, {id});
    // An unknown id behaves like no task: everything is cleared and m_id stays -1.
    if (!q.next()) {
        clear();
        return;
    }
    m_id = id;
    m_name = q.value(0).toString();
    // A NULL parent_id becomes -1, which skips the group lookup below.
    const int parentId = q.value(1).isNull() ? -1 : q.value(1).toInt();
    const bool scheduled = q.value(2).toBool();
    m_code = q.value(3).toString();
    const QString text = q.value(4).toString();
    const QByteArray column = q.value(5).toByteArray();
    // The first query is finished before the group query runs on the same connection.
    q.finish();

    if (parentId != -1) {
        QSqlQuery group;
        RunSQL(m_dm.db(), QStringLiteral("SELECT name, IsScheduled FROM Tasks WHERE id=?"), &group, {parentId});
        // Only a scheduled parent replaces the page; an unscheduled group, or a parent row that is
        // missing, falls through to the task's own schedule.
        if (group.next() && group.value(1).toBool()) {
            m_lblInGroup->setText(formatText(
                Translate(QStringLiteral("[172]Задание \"%s\" содержится в группе \"%s\".%sЗапуск задания "
                                         "осуществляется согласно расписанию этой группы.")),
                {m_name, group.value(0).toString(), QStringLiteral("\n")}));
            m_stack->setCurrentIndex(1);
            return;
        }
    }
    m_stack->setCurrentIndex(0);
    m_btnChange->setEnabled(true);
    // The stored text is shown only while the task is marked scheduled; an unscheduled task or an
    // empty text shows the "not set" caption.
    m_lblSchedule->setText(scheduled && !text.isEmpty() ? text : Translate(QStringLiteral("[36]< не задано >")));
    TMassTimeTable table;
    // An unscheduled task passes an empty table, so fillTimes hides the last-time label.
    if (scheduled) {
        try {
            table = ParseTimeTable(column);
        } catch (const std::exception&) {
            table.clear(); // a damaged table shows no times; the next calculation rewrites it
        }
    }
    fillTimes(table);
}

void SchedulePage::fillTimes(const TMassTimeTable& table)
{
    m_vtTimes->clear();
    // A set clock takes the place of the system time for the today, past and silver marks.
    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();

    // QMap keeps its keys ordered, so days appear in ascending date order whatever order the table
    // has.
    QMap<QDate, TMassTimeTable> days;
    for (const TTimeTable& entry : table)
        days[entry.dt.date()].push_back(entry);
    for (auto day = days.begin(); day != days.end(); ++day) {
        TMassTimeTable& entries = day.value();
        // stable_sort keeps the stored order of entries that entryBefore treats as equal, such as
        // two untimed entries of one evType.
        std::stable_sort(entries.begin(), entries.end(), entryBefore);
        const QDate date = day.key();
        const bool today = date == now.date();
        auto* dayRow = new QTreeWidgetItem(m_vtTimes);
        QString dateText = locale.toString(date, QLocale::ShortFormat);
        if (today)
            dateText += QStringLiteral(" (") + Translate(QStringLiteral("[621]сегодня")) + u')';
        dayRow->setText(TimeColumn, dateText);
        dayRow->setText(WeekdayColumn, weekdayName(date.dayOfWeek()));
        if (today) {
            QFont bold = dayRow->font(TimeColumn);
            bold.setBold(true);
            dayRow->setFont(TimeColumn, bold);
        } else if (date < now.date()) {
            dayRow->setForeground(TimeColumn, silverColour);
        }
        // Saturday (6) and Sunday (7) get a red weekday.
        if (date.dayOfWeek() >= 6)
            dayRow->setForeground(WeekdayColumn, QColor(Qt::red));
        for (const TTimeTable& entry : entries) {
            auto* row = new QTreeWidgetItem(dayRow);
            if (entry.isTimed) {
                row->setText(TimeColumn, trace::longTimeText(entry.dt.time()));
                if (entry.dt < now)
                    row->setForeground(TimeColumn, silverColour);
            } else {
                row->setText(TimeColumn, eventText(entry));
            }
            if (entry.started)
                row->setText(StartedColumn, QStringLiteral("+"));
        }
    }
    m_vtTimes->expandAll();

    if (table.isEmpty()) {
        m_lblLastTime->hide();
        return;
    }
    // The last calculated time is the largest dt over all entries, untimed ones included. It is
    // taken from the unsorted table because the per-day copies are grouped.
    const auto last = std::max_element(table.cbegin(), table.cend(),
                                       [](const TTimeTable& a, const TTimeTable& b) { return a.dt < b.dt; });
    m_lblLastTime->setText(formatText(Translate(QStringLiteral("[221]Последнее расчитанное время: %s%sДальнейший "
                                                               "дорасчет расписания происходит автоматически.")),
                                      {listDateTimeText(last->dt), QStringLiteral("\n")}));
    m_lblLastTime->show();
}

void SchedulePage::change()
{
    // There is no task row to edit until load() has found one.
    if (m_id < 0)
        return;
    // editSchedule is a std::function that can be replaced or emptied. When it is empty, an
    // information message is shown instead of opening an editor.
    if (!editSchedule) {
        showMessage(this, u' ' + Translate(QStringLiteral("[34]Внимание!")),
                    Translate(QStringLiteral("[1780]Эта функция пока недоступна.")), MessageIcon::Information);
        return;
    }
    const std::optional<ScheduleResult> chosen = editSchedule(this, m_code, m_name);
    if (chosen)
        applySchedule(*chosen);
}

void SchedulePage::applySchedule(const ScheduleResult& change)
{
    if (m_id < 0)
        return;
    // An empty code means "no schedule". The stored text is then written empty and IsScheduled
    // false.
    const bool scheduled = !change.code.isEmpty();
    RunSQL(m_dm.db(), QStringLiteral("UPDATE Tasks SET RaspisCode=?, RaspisString=?, IsScheduled=? WHERE id=?"), nullptr,
           {change.code, scheduled ? change.text : QString(), scheduled, m_id}, true);
    if (scheduled) {
        CalcTimeTableIfNeeded(m_dm.db(), m_id, false, clock ? clock() : QDateTime::currentDateTime());
    } else {
        // No schedule, no starts: an old table left behind would look like pending runs.
        TimeTableBusyMark mark;
        SaveTimeTable(m_dm.db(), m_id, {});
    }
    // m_id is copied first because load() calls clear() if the row has gone, and that resets m_id
    // to -1 before the signal is sent.
    const int id = m_id;
    load(id);
    emit changed(id);
}

bool SchedulePage::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the double-click; every other event goes to the default handling.
    if (watched == m_lblSchedule && event->type() == QEvent::MouseButtonDblClick) {
        change();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tb::ui
