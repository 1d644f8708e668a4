/*
 * Expands a time code list into a fixed-size day list. Fixed-time entries give one minute,
 * periodic entries give a run of minutes, and every other event type is kept whole as an untimed
 * item. On a throw, the context of the list built so far is recorded and the error passed on.
 */
#include "schedule/DayTimeList.h"

#include "base/CriticalError.h"
#include "codec/KeyValue.h"
#include "schedule/ScheduleCode.h"

namespace tb {

void DayTimeList::clear()
{
    // Items beyond the count are never read; only the texts are released.
    for (int i = 0; i < m_count; ++i)
        m_items[static_cast<size_t>(i)].entry = QString();
    m_taken.reset();
    m_count = 0;
    m_untimed = 0;
}

bool DayTimeList::addTimed(int minute, quint8 evType)
{
    // Minutes 0 to 1439 are accepted; each also indexes the taken bitset.
    if (minute < 0 || minute >= maxTimed)
        throw ZKError(QStringLiteral("the minute %1 is outside the day").arg(minute));
    // Equal minutes are kept once, so at most 1440 timed and 100 untimed items ever fill the 1540
    // slots.
    if (m_taken.test(static_cast<size_t>(minute)))
        return false;
    m_taken.set(static_cast<size_t>(minute));
    DayTimeItem& item = m_items[static_cast<size_t>(m_count++)];
    item.minute = static_cast<qint16>(minute);
    item.isTimed = true;
    item.evType = evType;
    item.entry = QString();
    return true;
}

void DayTimeList::addUntimed(quint8 evType, const QString& entry)
{
    if (m_untimed >= maxUntimed)
        throw ZKError(QStringLiteral("a day holds more than %1 start, device and shutdown events").arg(maxUntimed));
    ++m_untimed;
    DayTimeItem& item = m_items[static_cast<size_t>(m_count++)];
    item.minute = 0;
    item.isTimed = false;
    item.evType = evType;
    item.entry = entry;
}

void BuildDayTimeList(DayTimeList& list, const QString& timeCodeList)
{
    list.clear();
    try {
        QString text = timeCodeList;
        if (text.endsWith(u';'))
            text.chop(1);
        if (text.isEmpty())
            return;
        for (const QString& entry : text.split(u';')) {
            const TTimeCode code = parseTimeCodeEntry(entry);
            switch (code.evType) {
            case evFixedTime:
                list.addTimed(minutesOfDay(getVal(code.part, QStringLiteral("time"))), evFixedTime);
                break;
            case evPeriodic: {
                const QString from = getVal(code.part, QStringLiteral("timestart"));
                const QString to = getVal(code.part, QStringLiteral("timeend"));
                const int start = from.isEmpty() ? 0 : minutesOfDay(from);
                // Without timeend the run goes to minute 1439; without timestart it begins at 0.
                const int end = to.isEmpty() ? DayTimeList::maxTimed - 1 : minutesOfDay(to);
                const int step = intervalMinutes(getVal(code.part, QStringLiteral("interval")));
                // Example: start 480, end 540, step 15 adds 480, 495, 510, 525 and 540; the end
                // itself is included.
                for (int t = start; t <= end; t += step)
                    list.addTimed(t, evPeriodic);
                break;
            }
            default:
                list.addUntimed(code.evType, entry);
                break;
            }
        }
    } catch (const ZKError&) {
        // The count tells how many items were built before the failing entry.
        setCriticalError(QStringLiteral("nTimeTable=") + QString::number(list.count()) +
                         QStringLiteral(", TimeCode_st=\"") + timeCodeList + u'"');
        throw;
    }
}

} // namespace tb
