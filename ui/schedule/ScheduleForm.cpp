/*
 * Edits a task's schedule in a modal dialog. The constructor reads the stored code into a
 * ScheduleEditorState, falling back to today's defaults when the code cannot be read. showState
 * then spreads that state over four stacked pages, one per schedule type, and the type combo box
 * chooses which page is shown. The daily, weekly and monthly time lists live as stored strings in
 * the dialog's own fields, and labels only summarise them; editTimes replaces a list through the
 * time list dialog. On OK, state() gathers the controls back and scheduleStateProblem checks them;
 * the code and its display text are then built, so code() and text() carry results only after the
 * dialog is accepted.
 */
#include "ui/schedule/ScheduleForm.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "schedule/ScheduleText.h"
#include "ui/Dialogs.h"
#include "ui/schedule/ScheduleTimeForm.h"
#include "ui/schedule/ScheduleWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tb::ui {

using namespace schedule;

namespace {

// Colour for a time list label whose list holds at least one entry; an empty list keeps the page's
// own text colour.
const QColor kNavy(0, 0, 128);

// All three period spin boxes (days, weeks, months) share one range, so showState's setValue
// clamps any stored period into it before state() reads it back.
QSpinBox* periodSpin(QWidget* parent, const char* name)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(minSchedulePeriod, maxSchedulePeriod);
    return spin;
}

// "Every" [n] "days": the period row of a page.
QHBoxLayout* periodRow(QWidget* page, const char* before, QSpinBox* spin, const char* after)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QString::fromUtf8(before), page));
    row->addWidget(spin);
    row->addWidget(new QLabel(QString::fromUtf8(after), page));
    row->addStretch();
    return row;
}

// Summary label of a time list; the pointing-hand cursor marks it as clickable, and eventFilter
// turns a click on it into a click on the list's button.
QLabel* listLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setCursor(Qt::PointingHandCursor);
    label->setMinimumWidth(280);
    return label;
}

QPushButton* listButton(QWidget* parent, const QString& name)
{
    auto* button = new QPushButton(QStringLiteral("[928]Изменить"), parent);
    button->setObjectName(name);
    return button;
}

// A list that cannot be summed up is shown as it is stored.
QString listSummary(const QString& list)
{
    // getTimeString signals a list it cannot summarise by throwing ZKError; only that exception is
    // caught, and any other one passes through.
    try {
        return getTimeString(list);
    } catch (const ZKError&) {
        return list;
    }
}

} // namespace

// The form is read only after OK, because accept() sets code and text only once the check and the
// text build both succeed.
std::optional<ScheduleResult> editSchedule(QWidget* parent, const QString& code, const QString& caption)
{
    ScheduleForm form(code, caption, parent);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return ScheduleResult{form.code(), form.text()};
}

ScheduleForm::ScheduleForm(const QString& code, const QString& caption, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TScheduleForm"));
    auto* layout = new QVBoxLayout(this);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel(QStringLiteral("[38]Тип расписания"), this));
    m_cbScheduleType = new QComboBox(this);
    m_cbScheduleType->setObjectName(QStringLiteral("cbScheduleType"));
    typeRow->addWidget(m_cbScheduleType);
    typeRow->addStretch();
    layout->addLayout(typeRow);

    auto* frame = new QGroupBox(this);
    auto* frameLayout = new QVBoxLayout(frame);
    m_pages = new QStackedWidget(frame);
    m_pages->setObjectName(QStringLiteral("pgTypes"));
    m_pages->addWidget(buildOncePage());
    m_pages->addWidget(buildDailyPage());
    m_pages->addWidget(buildWeeklyPage());
    m_pages->addWidget(buildMonthlyPage());
    frameLayout->addWidget(m_pages);
    layout->addWidget(frame, 1);
    addOkCancel(this, layout);
    installScheduleHelp(this);
    translateWindow(this);
    // The type items are added after translateWindow, so each one goes through Translate itself;
    // their order must match the page order above, since combo index + 1 is the schedule type in
    // both showState and state().
    for (const char* type : {"[357]Один раз", "[355]Ежедневно", "[39]Еженедельно", "[330]Ежемесячно"})
        m_cbScheduleType->addItem(Translate(QString::fromUtf8(type)));
    // Changing the type only flips the page: the other pages keep their values, so switching back
    // loses nothing.
    connect(m_cbScheduleType, &QComboBox::currentIndexChanged, m_pages, &QStackedWidget::setCurrentIndex);
    setWindowTitle(caption.trimmed());

    const QDate today = QDate::currentDate();
    // Defaults come first, so a code that throws still leaves a complete state;
    // scheduleStateFromCode replaces it only when it succeeds.
    ScheduleEditorState state = defaultScheduleState(today);
    try {
        state = scheduleStateFromCode(code, today);
    } catch (const ZKError&) {
        // The dialog opens with the defaults; the stored code stays as it is unless OK is pressed.
        m_readProblem =
            formatText(Translate(QStringLiteral("[1761]Расписание не удалось прочитать: %s")), {code});
    }
    // A read problem found above is not warned about here; showEvent reports it once the dialog is
    // on screen.
    showState(state);
}

QWidget* ScheduleForm::buildOncePage()
{
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("tsOnce"));
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(QStringLiteral("[326]Дата"), page), 0, 0);
    m_oneTimeDate = newDateEdit(page, "OneTimeDate");
    grid->addWidget(m_oneTimeDate, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("[327]Время"), page), 1, 0);
    m_oneTimeTime = newTimeEdit(page, "OneTimeTime");
    grid->addWidget(m_oneTimeTime, 1, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(2, 1);
    return page;
}

// The button's lambda captures the day set, so editTimes knows which list to open; the label's
// event filter forwards its clicks to that same button.
QHBoxLayout* ScheduleForm::timeListRow(QWidget* page, int daySet, const char* labelName,
                                       const char* buttonName, QLabel** label, QPushButton** button)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("[327]Время"), page));
    *label = listLabel(page, QLatin1String(labelName));
    row->addWidget(*label, 1);
    *button = listButton(page, QLatin1String(buttonName));
    row->addWidget(*button);
    (*label)->installEventFilter(this);
    connect(*button, &QPushButton::clicked, this, [this, daySet] { editTimes(daySet); });
    return row;
}

QWidget* ScheduleForm::buildDailyPage()
{
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("tsDaily"));
    auto* layout = new QVBoxLayout(page);
    m_spnDays = periodSpin(page, "spnType2_days");
    layout->addLayout(periodRow(page, "[607]Каждый", m_spnDays, "[610]день"));
    layout->addLayout(
        timeListRow(page, EveryNDays, "lblType2_time", "btnTimeDay", &m_lblDayTime, &m_btnTimeDay));
    layout->addStretch();
    return page;
}

QWidget* ScheduleForm::buildWeeklyPage()
{
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("tsWeekly"));
    auto* layout = new QVBoxLayout(page);
    m_spnWeeks = periodSpin(page, "spnWeeks");
    layout->addLayout(periodRow(page, "[596]Каждую", m_spnWeeks, "[329]неделю"));
    auto* grid = new QGridLayout;
    // d runs 0..6 from Monday: the object names are chk1..chk7, and the button opens day set
    // Monday + d, that is 1..7. Toggling a box shows or hides that day's label and button through
    // weekdayToggled.
    for (int d = 0; d < 7; ++d) {
        m_chkWeekday[d] = new QCheckBox(weekdayCaption(d), page);
        m_chkWeekday[d]->setObjectName(QStringLiteral("chk%1").arg(d + 1));
        m_lblTimeWeek[d] = listLabel(page, QStringLiteral("lblTimeWeek%1").arg(d + 1));
        m_btnTimeWeek[d] = listButton(page, QStringLiteral("btnTimeWeek%1").arg(d + 1));
        grid->addWidget(m_chkWeekday[d], d, 0);
        grid->addWidget(m_lblTimeWeek[d], d, 1);
        grid->addWidget(m_btnTimeWeek[d], d, 2);
        m_lblTimeWeek[d]->installEventFilter(this);
        connect(m_chkWeekday[d], &QCheckBox::toggled, this, [this, d] { weekdayToggled(d); });
        connect(m_btnTimeWeek[d], &QPushButton::clicked, this, [this, d] { editTimes(Monday + d); });
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch();
    return page;
}

QWidget* ScheduleForm::buildMonthlyPage()
{
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("tsMonthly"));
    auto* layout = new QVBoxLayout(page);
    m_spnMonths = periodSpin(page, "spnMonths");
    layout->addLayout(periodRow(page, "[607]Каждый", m_spnMonths, "[41]месяц"));
    auto* days = new QGroupBox(QStringLiteral("[40]Дни месяца"), page);
    days->setObjectName(QStringLiteral("cbNumDays"));
    // A chosen day must stand out from the others at a glance.
    days->setStyleSheet(QStringLiteral(
        "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); "
        "border: 1px solid palette(dark); border-radius: 2px; }"));
    auto* grid = new QGridLayout(days);
    grid->setSpacing(2);
    // Days sit seven to a row: day 1 at row 0 column 0, day 31 at row 4 column 2. That leaves
    // columns 3..6 of row 4 free for the Last button below. m_monthDay is indexed by day, so slot
    // 0 stays null.
    for (int day = 1; day <= 31; ++day) {
        auto* button = new QToolButton(days);
        button->setObjectName(QStringLiteral("day%1").arg(day));
        button->setText(QString::number(day));
        button->setCheckable(true);
        button->setMinimumWidth(34);
        grid->addWidget(button, (day - 1) / 7, (day - 1) % 7);
        m_monthDay[day] = button;
    }
    m_lastDay = new QToolButton(days);
    m_lastDay->setObjectName(QStringLiteral("dayLast"));
    m_lastDay->setText(QStringLiteral("[338]Последний"));
    m_lastDay->setCheckable(true);
    m_lastDay->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(m_lastDay, 4, 3, 1, 4);
    auto* daysRow = new QHBoxLayout;
    daysRow->addWidget(days);
    daysRow->addStretch();
    layout->addLayout(daysRow);
    layout->addLayout(
        timeListRow(page, Monthly, "lblType4_time", "btnTimeMonth", &m_lblMonthTime, &m_btnTimeMonth));
    layout->addStretch();
    return page;
}

void ScheduleForm::showState(const ScheduleEditorState& state)
{
    // Types stOnce..stMonthly map to combo indices 0..3 by subtracting one, after an out-of-range
    // type is clamped to the nearer end. The page is also set directly, because the combo emits no
    // change when the index is already current.
    m_cbScheduleType->setCurrentIndex(std::clamp(state.type, int(stOnce), int(stMonthly)) - 1);
    m_pages->setCurrentIndex(m_cbScheduleType->currentIndex());
    m_oneTimeDate->setDate(state.day);
    m_oneTimeTime->setTime(state.time);
    m_spnDays->setValue(state.nDays);
    m_dayList = state.dayList;
    m_spnWeeks->setValue(state.nWeeks);
    m_weekdayLists = state.weekdayLists;
    // weekdayToggled is called for every day because setChecked emits toggled only on a change,
    // and an unchecked day's label and button must still be hidden.
    for (int d = 0; d < 7; ++d) {
        m_chkWeekday[d]->setChecked(state.weekdayOn[d]);
        weekdayToggled(d);
    }
    m_spnMonths->setValue(state.nMonths);
    for (int day = 1; day <= 31; ++day)
        m_monthDay[day]->setChecked(state.monthDayOn[day]);
    m_lastDay->setChecked(state.lastDay);
    m_monthList = state.monthList;
    // The list fields are copied above before this call, so the labels show the state's lists, not
    // the previous ones.
    showLists();
}

ScheduleEditorState ScheduleForm::state() const
{
    // Every page is read whatever type is chosen, mirroring showState.
    ScheduleEditorState s;
    s.type = m_cbScheduleType->currentIndex() + 1;
    s.day = m_oneTimeDate->date();
    s.time = m_oneTimeTime->time();
    s.nDays = m_spnDays->value();
    s.dayList = m_dayList;
    s.nWeeks = m_spnWeeks->value();
    for (int d = 0; d < 7; ++d)
        s.weekdayOn[d] = m_chkWeekday[d]->isChecked();
    s.weekdayLists = m_weekdayLists;
    s.nMonths = m_spnMonths->value();
    for (int day = 1; day <= 31; ++day)
        s.monthDayOn[day] = m_monthDay[day]->isChecked();
    s.lastDay = m_lastDay->isChecked();
    s.monthList = m_monthList;
    return s;
}

void ScheduleForm::showLists()
{
    // Each label starts from a fresh copy of its parent's palette, so a list that becomes empty
    // drops back from navy to the normal colour instead of keeping the old one.
    auto show = [](QLabel* label, const QString& list) {
        label->setText(listSummary(list));
        QPalette palette = label->parentWidget()->palette();
        if (!list.isEmpty())
            palette.setColor(QPalette::WindowText, kNavy);
        label->setPalette(palette);
    };
    show(m_lblDayTime, m_dayList);
    for (int d = 0; d < 7; ++d)
        show(m_lblTimeWeek[d], m_weekdayLists[d]);
    show(m_lblMonthTime, m_monthList);
}

void ScheduleForm::weekdayToggled(int index)
{
    // A hidden row is also disabled, so neither the button nor a forwarded label click can open
    // the list of an unchecked day.
    const bool on = m_chkWeekday[index]->isChecked();
    m_lblTimeWeek[index]->setEnabled(on);
    m_lblTimeWeek[index]->setVisible(on);
    m_btnTimeWeek[index]->setEnabled(on);
    m_btnTimeWeek[index]->setVisible(on);
}

// Maps a day set to the field holding its list: 1..7 give m_weekdayLists[0..6], 8 gives the
// monthly list, and every other value, EveryNDays included, gives the daily list. It returns a
// reference so editTimes can assign the edited list in place.
QString& ScheduleForm::listOf(int daySet)
{
    if (daySet >= Monday && daySet <= Sunday)
        return m_weekdayLists[daySet - Monday];
    return daySet == Monthly ? m_monthList : m_dayList;
}

void ScheduleForm::editTimes(int daySet)
{
    // The apply-to-all box starts checked only for a weekday while all seven weekday lists are
    // still empty, so the first list entered is offered for the whole week.
    const bool weekly = daySet >= Monday && daySet <= Sunday;
    const bool noWeekdayTimes = std::all_of(m_weekdayLists.begin(), m_weekdayLists.end(),
                                            [](const QString& list) { return list.isEmpty(); });
    ScheduleTimeForm form(listOf(daySet), weekly, weekly && noWeekdayTimes, this);
    if (form.exec() != QDialog::Accepted)
        return;
    // When the box is left checked, all seven weekday lists get the same codes, unchecked days
    // included; otherwise only this day set's list changes. Cancelling leaves every list as it
    // was.
    if (form.applyToAll())
        m_weekdayLists.fill(form.timeCodes());
    else
        listOf(daySet) = form.timeCodes();
    showLists();
}

bool ScheduleForm::eventFilter(QObject* watched, QEvent* event)
{
    // A mouse release on a time list label becomes a click on that label's own button. The event
    // is still passed on and never consumed.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_lblDayTime)
            m_btnTimeDay->click();
        else if (watched == m_lblMonthTime)
            m_btnTimeMonth->click();
        for (int d = 0; d < 7; ++d)
            if (watched == m_lblTimeWeek[d])
                m_btnTimeWeek[d]->click();
    }
    return QDialog::eventFilter(watched, event);
}

void ScheduleForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The warning goes through a zero-delay timer so the message box appears after the dialog is
    // shown, on top of it. exchange clears the text, so a later show does not warn again.
    if (!m_readProblem.isEmpty()) {
        const QString problem = std::exchange(m_readProblem, QString());
        QTimer::singleShot(0, this, [this, problem] { warn(this, problem); });
    }
}

void ScheduleForm::accept()
{
    // OK closes only when three steps pass in turn: the state is checked against the current date
    // and time, the code is built, and its display text is made.
    const ScheduleEditorState s = state();
    const QString problem = scheduleStateProblem(s, QDateTime::currentDateTime());
    if (!problem.isEmpty()) {
        warn(this, problem);
        // On a failed check, focus goes to the control most likely at fault: the time for a
        // one-time schedule, the list button for daily and monthly ones, and otherwise the button
        // of the first checked weekday without times.
        switch (s.type) {
        case stOnce:
            m_oneTimeTime->setFocus();
            break;
        case stEveryNDays:
            m_btnTimeDay->setFocus();
            break;
        case stMonthly:
            m_btnTimeMonth->setFocus();
            break;
        default:
            for (int d = 0; d < 7; ++d)
                if (m_chkWeekday[d]->isChecked() && m_weekdayLists[d].isEmpty()) {
                    m_btnTimeWeek[d]->setFocus();
                    break;
                }
        }
        return;
    }
    const QString code = buildRaspisCode(s);
    try {
        m_text = getRaspisString(code);
    } catch (const ZKError&) {
        // A time list read from the stored code that this version cannot show: it is to be
        // edited (the time list dialog leaves out what it cannot read) before it is saved again.
        warn(this,
             formatText(Translate(QStringLiteral("[1761]Расписание не удалось прочитать: %s")), {code}));
        return;
    }
    // m_code is set only after getRaspisString has succeeded, so a stored code always comes with
    // its text.
    m_code = code;
    QDialog::accept();
}

} // namespace tb::ui
