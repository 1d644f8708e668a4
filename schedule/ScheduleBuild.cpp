/*
 * Converts between the schedule editor's state and schedule codes, and between a time code's part
 * text and the fields of its dialog. scheduleStateFromCode parses a code with parseRaspisCode and
 * copies the fields of the code's type into a default state. scheduleCodeOf and buildRaspisCode go
 * the other way and end in makeRaspisCode. scheduleStateProblem and timeCodeProblem each return
 * the first translated reason why a state or a field set cannot be written. Parts are read with
 * getVal, and every pause is clamped to pauseLimits, so reading, defaults and checks share one
 * table of limits.
 */
#include "schedule/ScheduleBuild.h"

#include "base/Translator.h"
#include "codec/KeyValue.h"

#include <QVector>

#include <algorithm>

namespace tb {

namespace {

// The one format used both to read and to write time fields, so a written field always reads back.
const QString kHhMm = QStringLiteral("HH:mm");

QString hhmm(const QTime& time)
{
    return time.toString(kHhMm);
}

// An "HH:MM" field, or `fallback` when absent or malformed.
QTime timeField(const QString& part, const QString& name, const QTime& fallback)
{
    // getVal looks the key up in the '#'-separated part text.
    const QString text = getVal(part, name);
    const QTime time = QTime::fromString(text, kHhMm);
    // Both conditions must hold: exactly five characters and a valid time. For example, "07:30"
    // gives 07:30, while "25:00" or an empty text gives `fallback`.
    return text.size() == 5 && time.isValid() ? time : fallback;
}

// A pause in seconds. A number outside the kind's limits is clamped: for kind 1, "2" gives 5 and
// "5000" gives 1000. Text that is not a number gives the kind's initial pause, 15 for kind 1.
int pauseField(int evType, const QString& part, const QString& name)
{
    const PauseLimits limits = pauseLimits(evType);
    bool ok = false;
    const int value = getVal(part, name).toInt(&ok);
    return ok ? std::clamp(value, limits.min, limits.max) : limits.initial;
}

// Writes "1" or "0", the two values timeCodeFieldsOf tests for.
QString onlyOnceFlag(bool onlyOnce)
{
    return onlyOnce ? QStringLiteral("1") : QStringLiteral("0");
}

QString missingTime()
{
    return Translate(QStringLiteral("[59]Время не задано!"));
}

} // namespace

// The caller must pass 0 to 6; the index is not checked against the array.
QString weekdayCaption(int index)
{
    static const char* const captions[] = {"[339]Понедельник", "[340]Вторник", "[341]Среда",
                                           "[342]Четверг",     "[343]Пятница", "[344]Суббота",
                                           "[345]Воскресенье"};
    return QString::fromUtf8(captions[index]);
}

// Only the once-only date depends on `today`; every other field keeps the struct's initializer.
ScheduleEditorState defaultScheduleState(const QDate& today)
{
    ScheduleEditorState state;
    state.day = today;
    return state;
}

// A ZKError from parseRaspisCode passes through unchanged. Fields of the types the code is not of
// keep their defaults, so switching the type in the editor shows the defaults.
ScheduleEditorState scheduleStateFromCode(const QString& raspisCode, const QDate& today)
{
    ScheduleEditorState state = defaultScheduleState(today);
    const ScheduleCode code = parseRaspisCode(raspisCode);
    switch (code.type) {
    case stOnce:
        state.type = stOnce;
        state.day = code.day;
        state.time = code.time;
        break;
    case stEveryNDays:
        state.type = stEveryNDays;
        state.nDays = code.n;
        state.dayList = code.timeCodes;
        break;
    case stWeekly:
        state.type = stWeekly;
        state.nWeeks = code.n;
        // Clearing first matters because the defaults tick Monday to Friday. Groups "1,3" and "5"
        // must tick indices 0, 2 and 4 and nothing else.
        state.weekdayOn.fill(false);
        for (const WeekGroup& group : code.groups)
            for (QChar digit : group.weekdays)
                if (digit >= u'1' && digit <= u'7') {
                    // Weekday digits 1 to 7 map to indices 0 to 6. The commas between digits fail
                    // the range test and are skipped.
                    const int index = digit.unicode() - u'1';
                    state.weekdayOn[index] = true;
                    state.weekdayLists[index] = group.timeCodes;
                }
        break;
    case stMonthly:
        state.type = stMonthly;
        state.nMonths = code.n;
        // Cleared so that only the code's days are on. readMonthDays keeps every day within 1 to
        // 31, so each day is a valid index of the 32-element array.
        state.monthDayOn.fill(false);
        for (int day : code.monthDays)
            state.monthDayOn[day] = true;
        state.lastDay = code.lastDay;
        state.monthList = code.timeCodes;
        break;
    default:
        // No schedule, or a type this version does not know: the editor offers the defaults.
        break;
    }
    return state;
}

QString scheduleStateProblem(const ScheduleEditorState& state, const QDateTime& now)
{
    switch (state.type) {
    case stOnce:
        // Seconds are dropped, as scheduleCodeOf does when it writes the time. A moment equal to
        // `now` is accepted; only an earlier one is refused.
        if (QDateTime(state.day, QTime(state.time.hour(), state.time.minute())) < now)
            return Translate(QStringLiteral("[275]Вы указали прошедшую дату."));
        return {};
    case stEveryNDays:
        return state.dayList.isEmpty() ? missingTime() : QString();
    case stWeekly: {
        bool anyDay = false;
        for (int d = 0; d < 7; ++d) {
            if (!state.weekdayOn[d])
                continue;
            anyDay = true;
            // Days are checked Monday first, so the earliest ticked weekday without times is the
            // one reported, prefixed with its caption.
            if (state.weekdayLists[d].isEmpty())
                return Translate(weekdayCaption(d)) + QStringLiteral(": ") + missingTime();
        }
        return anyDay ? QString() : Translate(QStringLiteral("[606]Необходимо выбрать дни недели."));
    }
    case stMonthly: {
        // The search starts at index 1 because index 0 is unused. "Last day" alone counts as a
        // chosen day.
        const bool anyDay = state.lastDay || std::find(state.monthDayOn.begin() + 1, state.monthDayOn.end(),
                                                       true) != state.monthDayOn.end();
        if (!anyDay)
            return Translate(QStringLiteral("[61]Необходимо выбрать дни месяца."));
        return state.monthList.isEmpty() ? missingTime() : QString();
    }
    default:
        return {};
    }
}

// Only the chosen type's fields are copied. stNone or an unknown type gives a code with nothing
// but its type, which makeRaspisCode writes as the empty text.
ScheduleCode scheduleCodeOf(const ScheduleEditorState& state)
{
    ScheduleCode code;
    code.type = state.type;
    switch (state.type) {
    case stOnce:
        code.day = state.day;
        code.time = QTime(state.time.hour(), state.time.minute());
        break;
    case stEveryNDays:
        code.n = state.nDays;
        code.timeCodes = state.dayList;
        break;
    case stWeekly: {
        code.n = state.nWeeks;
        // Unticked days keep empty lists, which groupWeekdays skips, so their stored times never
        // reach the code. Ticked days with equal lists merge: Monday and Wednesday with list A and
        // Friday with list B give the groups "1,3" (A) and "5" (B).
        QVector<QString> lists(7);
        for (int d = 0; d < 7; ++d)
            if (state.weekdayOn[d])
                lists[d] = state.weekdayLists[d];
        code.groups = groupWeekdays(lists);
        break;
    }
    case stMonthly:
        code.n = state.nMonths;
        // Walking 1 to 31 in order yields the ascending day numbers that ScheduleCode expects.
        for (int day = 1; day <= 31; ++day)
            if (state.monthDayOn[day])
                code.monthDays.push_back(day);
        code.lastDay = state.lastDay;
        code.timeCodes = state.monthList;
        break;
    default:
        break;
    }
    return code;
}

QString buildRaspisCode(const ScheduleEditorState& state)
{
    return makeRaspisCode(scheduleCodeOf(state));
}

// Each result is {min, max, initial}. Every kind other than 1 and 4 gets 0 to 1000, starting at 0.
PauseLimits pauseLimits(int evType)
{
    switch (evType) {
    case evStartup:
        return {5, 1000, 15};
    case evDevice:
        return {1, 1000, 3};
    default:
        return {0, 1000, 0};
    }
}

TimeCodeFields defaultTimeCodeFields(int evType)
{
    TimeCodeFields fields;
    fields.pause = pauseLimits(evType).initial;
    return fields;
}

TimeCodeFields timeCodeFieldsOf(int evType, const QString& part)
{
    TimeCodeFields fields = defaultTimeCodeFields(evType);
    // An empty part is the text of a new time code, so it gets the defaults.
    if (part.isEmpty())
        return fields;
    switch (evType) {
    case evStartup:
        fields.pause = pauseField(evType, part, QStringLiteral("PKon"));
        // For kinds 1 and 5, onlyOnce stays true unless the flag is exactly "0". For kind 4 it is
        // true only when the flag is exactly "1", so a missing flag gives false.
        fields.onlyOnce = getVal(part, QStringLiteral("onlyOneTime")) != u"0";
        break;
    case evFixedTime:
        fields.time = timeField(part, QStringLiteral("time"), fields.time);
        break;
    case evPeriodic: {
        const QString interval = getVal(part, QStringLiteral("interval"));
        // Hours unless the text contains 'm'. The unit letter is cut off before the number is
        // read: "30m" gives 30 minutes and "2h" gives 2 hours. A non-number keeps the interval at
        // 1; a number is clamped to 1..1000.
        fields.hours = !interval.contains(u'm');
        bool ok = false;
        const int n = interval.left(interval.size() - 1).toInt(&ok);
        if (ok)
            fields.interval = std::clamp(n, 1, maxTimeCodeInterval);
        // The window is on whenever "timestart" is present. Each bound falls back on its own to
        // its default, 00:00 or 23:00, when it is malformed.
        fields.window = !getVal(part, QStringLiteral("timestart")).isEmpty();
        if (fields.window) {
            fields.from = timeField(part, QStringLiteral("timestart"), fields.from);
            fields.to = timeField(part, QStringLiteral("timeend"), fields.to);
        }
        break;
    }
    case evDevice:
        fields.device = getVal(part, QStringLiteral("DeviceInsertOn"));
        fields.pause = pauseField(evType, part, QStringLiteral("pauseAfterInsert"));
        fields.onlyOnce = getVal(part, QStringLiteral("onlyOneTime")) == u"1";
        break;
    case evShutdown:
        fields.pause = pauseField(evType, part, QStringLiteral("PKoff"));
        fields.onlyOnce = getVal(part, QStringLiteral("onlyOneTime")) != u"0";
        break;
    default:
        break;
    }
    return fields;
}

QString timeCodeProblem(int evType, const TimeCodeFields& fields)
{
    // Compared in minutes of the day, so an equal start and end is refused too, for example 08:00
    // to 08:00.
    if (evType == evPeriodic && fields.window &&
        fields.from.hour() * 60 + fields.from.minute() >= fields.to.hour() * 60 + fields.to.minute())
        return Translate(QStringLiteral("[2]Интервал времени задан неверно."));
    if (evType != evDevice)
        return {};
    // Only the emptiness test and the messages use the trimmed name; the character tests scan the
    // text as typed.
    const QString name = fields.device.trimmed();
    if (name.isEmpty())
        return Translate(QStringLiteral("[996]Имя диска не задано."));
    // File-name characters are tested first, so a name holding both kinds of character gets this
    // message rather than the delimiter message.
    static const QString forbidden = QStringLiteral("\"*/:;<>?\\|");
    // "#", "=" and the parentheses delimit the fields of a time code and the weekly groups of a
    // schedule code; a line break would split the stored time table. A name holding them would
    // be read back as another name or as a broken schedule.
    static const QString delimiters = QStringLiteral("#=()");
    bool badChar = false, delimiter = false;
    for (QChar c : fields.device) {
        badChar = badChar || forbidden.contains(c);
        delimiter = delimiter || delimiters.contains(c) || c.category() == QChar::Other_Control;
    }
    if (badChar)
        return formatText(Translate(QStringLiteral("[37]Строка \"%s\" содержит недопустимые символы.")),
                          {name});
    if (delimiter)
        return formatText(
            Translate(QStringLiteral("[1760]Имя диска \"%s\" не может содержать символы #, =, ( и ), а также "
                                     "управляющие символы.")),
            {name});
    return {};
}

// Writes the keys in the order timeCodeFieldsOf reads them. For example, kind 3 with the window
// 08:00 to 18:00 and 30 minutes gives "timestart=08:00#timeend=18:00#interval=30m". The drive name
// is written as typed, untrimmed.
QString timeCodePart(int evType, const TimeCodeFields& fields)
{
    switch (evType) {
    case evStartup:
        return QStringLiteral("PKon=") + QString::number(fields.pause) + QStringLiteral("#onlyOneTime=") +
               onlyOnceFlag(fields.onlyOnce);
    case evFixedTime:
        return QStringLiteral("time=") + hhmm(fields.time);
    case evPeriodic: {
        QString part;
        if (fields.window)
            part = QStringLiteral("timestart=") + hhmm(fields.from) + QStringLiteral("#timeend=") +
                   hhmm(fields.to) + u'#';
        return part + QStringLiteral("interval=") + QString::number(fields.interval) +
               (fields.hours ? u'h' : u'm');
    }
    case evDevice:
        return QStringLiteral("DeviceInsertOn=") + fields.device + QStringLiteral("#pauseAfterInsert=") +
               QString::number(fields.pause) + QStringLiteral("#onlyOneTime=") +
               onlyOnceFlag(fields.onlyOnce);
    case evShutdown:
        return QStringLiteral("PKoff=") + QString::number(fields.pause) + QStringLiteral("#onlyOneTime=") +
               onlyOnceFlag(fields.onlyOnce);
    default:
        return {};
    }
}

} // namespace tb
