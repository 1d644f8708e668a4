/*
 * Turns time codes and schedule codes into display text in the user's language. getRaspisString
 * parses a schedule code; for types 2 to 4 it describes each time list with getTimeString, which
 * parses the entries and renders each one in short form through TimeCodePart_toStr. Each of these
 * three functions catches ZKError, calls setCriticalError with its own input and rethrows, so a
 * failure inside passes through each level in turn. Times and dates use the system locale's short
 * format.
 */
#include "schedule/ScheduleText.h"

#include "base/CriticalError.h"
#include "base/Translator.h"
#include "codec/KeyValue.h"
#include "schedule/ScheduleCode.h"

#include <QLocale>
#include <QTime>

namespace tb {

namespace {

QString shortTime(const QString& hhmm)
{
    // Goes through minutesOfDay, so a malformed time throws ZKError rather than being shown.
    const int minutes = minutesOfDay(hhmm);
    return QLocale::system().toString(QTime(minutes / 60, minutes % 60), QLocale::ShortFormat);
}

QString pauseText(const QString& seconds)
{
    // The seconds text is shown exactly as stored, without being checked.
    return QStringLiteral(" (") + Translate(QStringLiteral("[673]пауза")) + u' ' + seconds + u' ' +
           Translate(QStringLiteral("[434]с.")) + u')';
}

// A period text: "1 " and the plural marker "(s)" vanish for one period; otherwise the marker
// becomes "s", so that translations can write "day(s)".
QString periodText(const QString& pattern, int n)
{
    // For a translation "every %d week(s)", n = 1 gives "every week" and n = 3 gives "every 3
    // weeks".
    QString text = formatText(Translate(pattern), {QString::number(n)});
    if (n == 1) {
        text.remove(QStringLiteral("1 "));
        text.remove(QStringLiteral("(s)"));
    } else {
        text.replace(QStringLiteral("(s)"), QStringLiteral("s"));
    }
    return text;
}

QString weekdayName(QChar digit)
{
    static const char* const names[] = {"[598]Пн", "[334]Вт", "[599]Ср", "[600]Чт",
                                        "[601]Пт", "[602]Сб", "[603]Вс"};
    // The digit must be '1' to '7'. Callers pass only weekday digits, after skipping the commas.
    return Translate(QString::fromUtf8(names[digit.unicode() - u'1']));
}

} // namespace

QString TimeCodePart_toStr(int evType, const QString& part, bool isShortResult)
{
    try {
        switch (evType) {
        case evStartup:
            if (isShortResult)
                return Translate(QStringLiteral("[353]При вкл.ПК"));
            // The PKon value is shown as stored, even when it is absent.
            return Translate(QStringLiteral("[354]При включении ПК")) + pauseText(getVal(part, QStringLiteral("PKon")));
        case evFixedTime:
            return Translate(QStringLiteral("[597]в")) + u' ' + shortTime(getVal(part, QStringLiteral("time")));
        case evPeriodic: {
            const QString interval = getVal(part, QStringLiteral("interval"));
            // Called only for its ZKError; the minute count it returns is not used.
            intervalMinutes(interval); // rejects a malformed interval
            QString text;
            // Exactly "1h" has its own wording. Otherwise the unit letter is cut off: "2h" puts
            // "2" into the hours text and "30m" puts "30" into the minutes text.
            if (interval == QStringLiteral("1h"))
                text = Translate(QStringLiteral("[346]Каждый час"));
            else if (interval.contains(u'h'))
                text = formatText(Translate(QStringLiteral("[335]Каждые %s час")), {interval.chopped(1)});
            else
                text = formatText(Translate(QStringLiteral("[337]Каждые %s мин")), {interval.chopped(1)});
            const QString start = getVal(part, QStringLiteral("timestart"));
            // The window is shown only when "timestart" is present. "timeend" then passes through
            // shortTime, so a missing end throws.
            if (!start.isEmpty())
                text += u' ' + Translate(QStringLiteral("[347]в интервале")) + u' ' +
                        Translate(QStringLiteral("[108]с")).trimmed() + u' ' + shortTime(start) + u' ' +
                        Translate(QStringLiteral("[348]по")) + u' ' +
                        shortTime(getVal(part, QStringLiteral("timeend")));
            return text;
        }
        case evDevice: {
            QString text = formatText(Translate(QStringLiteral("[122]При подкл.устр-ва \"%s\"")),
                                      {getVal(part, QStringLiteral("DeviceInsertOn"))});
            if (!isShortResult)
                text += QStringLiteral(" (") +
                        (getVal(part, QStringLiteral("onlyOneTime")) == QStringLiteral("0")
                             ? Translate(QStringLiteral("[149]каждый раз"))
                             : Translate(QStringLiteral("[180]1 раз в день"))) +
                        u')';
            return text;
        }
        case evShutdown: {
            QString text = isShortResult ? Translate(QStringLiteral("[910]При выкл.ПК"))
                                         : Translate(QStringLiteral("[909]При выключении ПК"));
            // An absent pause is the default pause of 0 seconds.
            const QString pause = getVal(part, QStringLiteral("PKoff"));
            if (!pause.isEmpty() && pause != QStringLiteral("0"))
                text += pauseText(pause);
            return text;
        }
        default:
            // Thrown inside the try, so an unknown kind gets the same context as a malformed part.
            throw ZKError(QStringLiteral("unknown event kind %1").arg(evType));
        }
    } catch (const ZKError&) {
        setCriticalError(QStringLiteral("TimeCodePart_toStr: evType=") + QString::number(evType) +
                         QStringLiteral(", timeCodePart=") + part + QStringLiteral(", isShortResult=") +
                         (isShortResult ? u'1' : u'0'));
        throw;
    }
}

QString getTimeString(const QString& timeCodeList)
{
    try {
        const TMassTimeCode codes = parseTimeCodeList(timeCodeList);
        // An empty list, or ";" alone, gives a translated placeholder rather than the empty text.
        if (codes.isEmpty())
            return Translate(QStringLiteral("[36]< не задано >"));
        QStringList texts;
        for (const TTimeCode& code : codes)
            texts.push_back(TimeCodePart_toStr(code.evType, code.part, true));
        return texts.join(QStringLiteral("; "));
    } catch (const ZKError&) {
        setCriticalError(QStringLiteral("getTimeString: timeCode=") + timeCodeList);
        throw;
    }
}

QString getRaspisString(const QString& raspisCode)
{
    // Kept outside the try because parseRaspisCode sets its own context before it throws. The
    // catch below only covers errors raised while describing the time lists.
    const ScheduleCode code = parseRaspisCode(raspisCode);
    try {
        switch (code.type) {
        case stOnce: {
            const QLocale locale = QLocale::system();
            return locale.toString(code.day, QLocale::ShortFormat) + QStringLiteral("  ") +
                   locale.toString(code.time, QLocale::ShortFormat);
        }
        case stEveryNDays:
            return periodText(QStringLiteral("[3]Каждый %d день"), code.n) + QStringLiteral(" (") +
                   getTimeString(code.timeCodes) + u')';
        case stWeekly: {
            QString text = periodText(QStringLiteral("[331]Каждую %d неделю"), code.n);
            // Groups are separated by ';', and each one shows its translated short weekday names
            // followed by its time list in parentheses.
            for (qsizetype i = 0; i < code.groups.size(); ++i) {
                const WeekGroup& group = code.groups[i];
                if (i > 0)
                    text += u';';
                QStringList days;
                for (QChar digit : group.weekdays)
                    if (digit != u',')
                        days.push_back(weekdayName(digit));
                text += u' ' + Translate(QStringLiteral("[212]в")) + u' ' + days.join(QStringLiteral(", ")) +
                        QStringLiteral(" (") + getTimeString(group.timeCodes) + u')';
            }
            return text;
        }
        case stMonthly: {
            QStringList days;
            // The days come out ascending, as parsed, with the translated "last" item after them.
            for (int day : code.monthDays)
                days.push_back(QString::number(day));
            if (code.lastDay)
                days.push_back(Translate(QStringLiteral("[338]Последний")));
            return periodText(QStringLiteral("[70]Каждый %d месяц"), code.n) + QStringLiteral(", ") +
                   Translate(QStringLiteral("[565]дни")) + QStringLiteral(": ") + days.join(QStringLiteral(", ")) +
                   QStringLiteral(" (") + getTimeString(code.timeCodes) + u')';
        }
        default:
            // stNone and unknown types give the empty text.
            return {};
        }
    } catch (const ZKError&) {
        setCriticalError(QStringLiteral("raspisCode=\"") + raspisCode + u'"');
        throw;
    }
}

} // namespace tb
