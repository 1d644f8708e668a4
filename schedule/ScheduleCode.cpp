/*
 * Reads and writes the text forms of schedules: time-code entries ("evType=", a digit, a blank and
 * the part) joined by ";", and the `RaspisCode` text, which is "ScheduleType=", a digit and a
 * blank followed by the keys of that type. Each reader finds its key with indexOf and checks the
 * value after it, throwing ZKError when the value is malformed. parseRaspisCode also calls
 * setCriticalError with the whole code before rethrowing. makeRaspisCode writes exactly the keys
 * those readers search for, so a written code parses back.
 */
#include "schedule/ScheduleCode.h"

#include "base/CriticalError.h"

#include <algorithm>

namespace tb {

namespace {

// Seven characters long, which is why parseTimeCodeEntry reads the kind at index 7, the blank at
// index 8 and the part from index 9.
const QString kEntryPrefix = QStringLiteral("evType=");

// A decimal number made of digits only.
bool readNumber(QStringView text, int* value)
{
    // At most nine digits keeps the value below 10^9, inside int, so toInt cannot overflow.
    // isDigit also accepts non-ASCII digits, and the code-point test restricts input to ASCII 0 to
    // 9.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (QChar c : text)
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    *value = text.toInt();
    return true;
}

// The period length after `key` ("NDays=" ...), ended by the next space or the text's end.
int readPeriod(const QString& code, const QString& key)
{
    // Takes the first occurrence anywhere in the code: "ScheduleType=2 NDays=3 Time=(...)" gives
    // 3.
    const qsizetype at = code.indexOf(key);
    if (at < 0)
        throw ZKError(QStringLiteral("the schedule code lacks \"%1\"").arg(key));
    const qsizetype start = at + key.size();
    qsizetype end = code.indexOf(u' ', start);
    if (end < 0)
        end = code.size();
    int n = 0;
    // An empty value, a non-digit and 0 are all rejected.
    if (!readNumber(QStringView(code).mid(start, end - start), &n) || n < 1)
        throw ZKError(QStringLiteral("the period length \"%1\" is not a number from 1 on")
                          .arg(code.mid(start, end - start)));
    return n;
}

// The text between "Time=(" and the last ")".
QString readTimeList(const QString& code)
{
    const QString key = QStringLiteral("Time=(");
    const qsizetype at = code.indexOf(key);
    // Using the last ')' of the whole text lets the list itself hold parentheses: "Time=(a(b))"
    // gives "a(b)". "Time=()" gives the empty list; only a ')' before the list's start is refused.
    const qsizetype close = code.lastIndexOf(u')');
    if (at < 0 || close < at + key.size())
        throw ZKError(QStringLiteral("the schedule code lacks its time list \"Time=(...)\""));
    return code.mid(at + key.size(), close - at - key.size());
}

// Accepts forms such as "1" and "1,3,5": digits 1 to 7 at even positions and commas at odd ones.
// The odd length means the list neither starts nor ends with a comma. Repeated digits are not
// checked.
bool isWeekdayList(QStringView list)
{
    if (list.isEmpty())
        return false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const bool digitPlace = i % 2 == 0;
        const QChar c = list[i];
        if (digitPlace ? !(c >= u'1' && c <= u'7') : c != u',')
            return false;
    }
    return list.size() % 2 == 1;
}

// Groups of "Days=": weekday list "(" time code list ")", joined by ";".
QVector<WeekGroup> readWeekGroups(const QString& code)
{
    const QString key = QStringLiteral("Days=");
    const qsizetype at = code.indexOf(key);
    if (at < 0)
        throw ZKError(QStringLiteral("the schedule code lacks \"Days=\""));
    QVector<WeekGroup> groups;
    qsizetype pos = at + key.size();
    // Days= is the last key of a weekly code, so the groups run to the end of the text.
    while (pos < code.size()) {
        const qsizetype open = code.indexOf(u'(', pos);
        if (open < 0 || !isWeekdayList(QStringView(code).mid(pos, open - pos)))
            throw ZKError(QStringLiteral("the weekday group at \"%1\" is malformed").arg(code.mid(pos)));
        // A group ends at the first ")" that ends the text or is followed by ";" and a weekday.
        qsizetype close = open;
        for (;;) {
            close = code.indexOf(u')', close + 1);
            if (close < 0)
                throw ZKError(QStringLiteral("the weekday group at \"%1\" is not closed").arg(code.mid(pos)));
            if (close + 1 == code.size())
                break;
            if (code[close + 1] == u';' && close + 2 < code.size() && code[close + 2] >= u'1' &&
                code[close + 2] <= u'7')
                break;
        }
        groups.push_back({code.mid(pos, open - pos), code.mid(open + 1, close - open - 1)});
        // Skips the ")" and the ";". After the last group close + 1 equals the size, so pos passes
        // the end and the loop stops. For example, "Days=1(A);3(B)" gives "1" with A and "3" with
        // B.
        pos = close + 2;
    }
    // Reached when nothing follows "Days=".
    if (groups.isEmpty())
        throw ZKError(QStringLiteral("the weekly schedule names no weekday"));
    return groups;
}

void readMonthDays(const QString& code, ScheduleCode& out)
{
    const QString key = QStringLiteral("NumDays=");
    const qsizetype at = code.indexOf(key);
    if (at < 0)
        throw ZKError(QStringLiteral("the schedule code lacks \"NumDays=\""));
    const qsizetype start = at + key.size();
    qsizetype end = code.indexOf(u' ', start);
    if (end < 0)
        end = code.size();
    const QString list = code.mid(start, end - start);
    // The list runs to the next blank and must be wrapped in parentheses. "()" is accepted and
    // names no day.
    if (list.size() < 2 || !list.startsWith(u'(') || !list.endsWith(u')'))
        throw ZKError(QStringLiteral("the month-day list \"%1\" is malformed").arg(list));
    const QString inner = list.mid(1, list.size() - 2);
    // Empty items are skipped. After sorting and removing duplicates, "(15,1,15,last)" gives days
    // 1 and 15 with lastDay set.
    for (const QString& item : inner.split(u',', Qt::SkipEmptyParts)) {
        int day = 0;
        if (item == QStringLiteral("last"))
            out.lastDay = true;
        else if (readNumber(item, &day) && day >= 1 && day <= 31)
            out.monthDays.push_back(day);
        else
            throw ZKError(QStringLiteral("the month-day list \"%1\" holds \"%2\"").arg(list, item));
    }
    std::sort(out.monthDays.begin(), out.monthDays.end());
    out.monthDays.erase(std::unique(out.monthDays.begin(), out.monthDays.end()), out.monthDays.end());
}

// Zero-padded to two digits: 7 gives "07".
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

QString timeCodeEntry(const TTimeCode& code)
{
    // The part is not checked: {3, "interval=1h"} gives "evType=3 interval=1h".
    return kEntryPrefix + QString::number(code.evType) + u' ' + code.part;
}

TTimeCode parseTimeCodeEntry(const QString& entry)
{
    // Only kinds 1 to 5 pass. The part may be empty, as in "evType=1 ".
    if (entry.size() < 9 || !entry.startsWith(kEntryPrefix) || entry[7] < u'1' || entry[7] > u'5' ||
        entry[8] != u' ')
        throw ZKError(QStringLiteral("the time code \"%1\" is malformed").arg(entry));
    return {static_cast<quint8>(entry[7].unicode() - u'0'), entry.mid(9)};
}

TMassTimeCode parseTimeCodeList(const QString& list)
{
    QString text = list;
    // Only one trailing ';' is removed. An empty entry between separators throws, because
    // parseTimeCodeEntry refuses it. A text of ";" alone gives no entries.
    if (text.endsWith(u';'))
        text.chop(1);
    TMassTimeCode codes;
    if (text.isEmpty())
        return codes;
    for (const QString& entry : text.split(u';'))
        codes.push_back(parseTimeCodeEntry(entry));
    return codes;
}

QString packTimeCodeList(TMassTimeCode codes)
{
    // The list is taken by value, so the caller's order is untouched. The sort is stable, so equal
    // entries keep their relative order. Parts are compared as QStrings.
    std::stable_sort(codes.begin(), codes.end(), [](const TTimeCode& a, const TTimeCode& b) {
        return a.evType != b.evType ? a.evType < b.evType : a.part < b.part;
    });
    QStringList entries;
    for (const TTimeCode& code : codes)
        entries.push_back(timeCodeEntry(code));
    return entries.join(u';');
}

int minutesOfDay(const QString& hhmm)
{
    int h = 0, m = 0;
    // Exactly "HH:MM": "07:05" gives 425; "24:00" and "7:05" throw.
    if (hhmm.size() != 5 || hhmm[2] != u':' || !readNumber(QStringView(hhmm).left(2), &h) ||
        !readNumber(QStringView(hhmm).mid(3, 2), &m) || h > 23 || m > 59)
        throw ZKError(QStringLiteral("the time \"%1\" is not of the form HH:MM").arg(hhmm));
    return h * 60 + m;
}

int intervalMinutes(const QString& interval)
{
    int n = 0;
    const bool hours = interval.endsWith(u'h');
    // "2h" gives 120 and "30m" gives 30; "0m" and "h" throw. An empty text fails the suffix test
    // before chopped(1) is reached.
    if (!(hours || interval.endsWith(u'm')) || !readNumber(QStringView(interval).chopped(1), &n) || n < 1)
        throw ZKError(QStringLiteral("the interval \"%1\" is not a positive number of minutes (m) or hours (h)")
                          .arg(interval));
    return hours ? n * 60 : n;
}

QString makeRaspisCode(const ScheduleCode& code)
{
    // For example, type 2 with n = 3 and list L gives "ScheduleType=2 NDays=3 Time=(L)". A
    // once-only code is "Day=dd.MM.yyyy Time=HH:MM". stNone and unknown types give the empty text,
    // which parseRaspisCode reads back as stNone.
    const QString head = QStringLiteral("ScheduleType=") + QString::number(code.type) + u' ';
    switch (code.type) {
    case stOnce:
        return head + QStringLiteral("Day=") + code.day.toString(QStringLiteral("dd.MM.yyyy")) +
               QStringLiteral(" Time=") + twoDigits(code.time.hour()) + u':' + twoDigits(code.time.minute());
    case stEveryNDays:
        return head + QStringLiteral("NDays=") + QString::number(code.n) + QStringLiteral(" Time=(") +
               code.timeCodes + u')';
    case stWeekly: {
        QStringList groups;
        for (const WeekGroup& g : code.groups)
            groups.push_back(g.weekdays + u'(' + g.timeCodes + u')');
        return head + QStringLiteral("NWeeks=") + QString::number(code.n) + QStringLiteral(" Days=") +
               groups.join(u';');
    }
    case stMonthly:
        return head + QStringLiteral("NMonths=") + QString::number(code.n) + QStringLiteral(" NumDays=(") +
               monthDayList(code) + QStringLiteral(") Time=(") + code.timeCodes + u')';
    default:
        return {};
    }
}

ScheduleCode parseRaspisCode(const QString& raspisCode)
{
    ScheduleCode out;
    if (raspisCode.isEmpty())
        return out;
    try {
        const QString head = QStringLiteral("ScheduleType=");
        // "ScheduleType=" has 13 characters, so the type must be the single digit at index 13,
        // followed by the blank at index 14.
        if (raspisCode.size() < 15 || !raspisCode.startsWith(head) || !raspisCode[13].isDigit() ||
            raspisCode[14] != u' ')
            throw ZKError(QStringLiteral("the schedule code does not begin with \"ScheduleType=\", a digit and a blank"));
        // Digits 0 and 5 to 9 pass the check above and fall into the default case, which yields a
        // code of that type with no fields.
        out.type = raspisCode[13].unicode() - u'0';
        switch (out.type) {
        case stOnce: {
            const QString dayKey = QStringLiteral("Day="), timeKey = QStringLiteral("Time=");
            // Both keys may sit anywhere in the text. The date is the 10 characters after "Day="
            // and the time the 5 characters after "Time=".
            const qsizetype d = raspisCode.indexOf(dayKey), t = raspisCode.indexOf(timeKey);
            if (d < 0 || t < 0)
                throw ZKError(QStringLiteral("the one-time schedule lacks \"Day=\" or \"Time=\""));
            out.day = QDate::fromString(raspisCode.mid(d + dayKey.size(), 10), QStringLiteral("dd.MM.yyyy"));
            if (!out.day.isValid())
                throw ZKError(QStringLiteral("the day \"%1\" is not a date DD.MM.YYYY")
                                  .arg(raspisCode.mid(d + dayKey.size(), 10)));
            const int minutes = minutesOfDay(raspisCode.mid(t + timeKey.size(), 5));
            out.time = QTime(minutes / 60, minutes % 60);
            break;
        }
        case stEveryNDays:
            out.n = readPeriod(raspisCode, QStringLiteral("NDays="));
            out.timeCodes = readTimeList(raspisCode);
            break;
        case stWeekly:
            out.n = readPeriod(raspisCode, QStringLiteral("NWeeks="));
            out.groups = readWeekGroups(raspisCode);
            break;
        case stMonthly:
            out.n = readPeriod(raspisCode, QStringLiteral("NMonths="));
            readMonthDays(raspisCode, out);
            out.timeCodes = readTimeList(raspisCode);
            break;
        default:
            // Unknown types describe nothing to run.
            break;
        }
    } catch (const ZKError&) {
        // Records the whole code as context, then rethrows so that callers still see the error.
        setCriticalError(QStringLiteral("raspisCode=\"") + raspisCode + u'"');
        throw;
    }
    return out;
}

QString monthDayList(const ScheduleCode& code)
{
    QStringList items;
    // Days 1 and 15 with lastDay give "1,15,last"; no days and no "last" give the empty text.
    for (int day : code.monthDays)
        items.push_back(QString::number(day));
    if (code.lastDay)
        items.push_back(QStringLiteral("last"));
    return items.join(u',');
}

QVector<WeekGroup> groupWeekdays(const QVector<QString>& listPerWeekday)
{
    QVector<WeekGroup> groups;
    // Only the first seven entries count. Because d only increases, each group's digits ascend.
    // For example, ["A", "", "A", "B"] gives "1,3" with A and "4" with B.
    for (int d = 0; d < listPerWeekday.size() && d < 7; ++d) {
        const QString& list = listPerWeekday[d];
        if (list.isEmpty())
            continue;
        auto same = std::find_if(groups.begin(), groups.end(), [&](const WeekGroup& g) { return g.timeCodes == list; });
        if (same == groups.end())
            groups.push_back({QString::number(d + 1), list});
        else
            same->weekdays += u',' + QString::number(d + 1);
    }
    return groups;
}

} // namespace tb
