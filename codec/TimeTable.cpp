/*
 * Turns timetable entries into seven key=value lines each, with a blank line between entries, and
 * parses them back by position. The column form holds that text compressed, and an empty list maps
 * to an empty column. TimeTableBusyMark locks a scope over one process-wide flag: its constructor
 * waits for the flag and takes it, and its destructor frees it.
 */
#include "codec/TimeTable.h"

#include "codec/Compress.h"
#include "codec/Context.h"
#include "codec/DayNumber.h"
#include "codec/KeyValue.h"
#include "codec/LineReader.h"
#include "codec/Messages.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace tb {

namespace {

// Set while a TimeTableBusyMark exists anywhere in the process.
std::atomic_flag g_busy = ATOMIC_FLAG_INIT;

constexpr int linesPerEntry = 7;

// Reads the trimmed integer after a key of keyLength characters. qMin keeps a line shorter than
// its key in range, and lineNo is the 1-based number used in the error.
int number(const QString& line, int keyLength, qsizetype lineNo)
{
    bool ok = false;
    const int value = QStringView(line).mid(qMin<qsizetype>(keyLength, line.size())).trimmed().toInt(&ok);
    if (!ok)
        throw ZKError(msg::notANumber(lineNo, line));
    return value;
}

// True only for exactly "1" after the key, untrimmed.
bool flag(const QString& line, int keyLength)
{
    return QStringView(line).mid(qMin<qsizetype>(keyLength, line.size())) == u"1";
}

} // namespace

QStringList PackTimeTable(const TMassTimeTable& mass)
{
    return withContext(
        [&]() -> QString { return QStringLiteral("PackTimeTable: length(mass)=") + QString::number(mass.size()); },
        [&] {
            const QChar separator = localeDecimalSeparator();
            QStringList lines;
            lines.reserve(mass.size() * (linesPerEntry + 1));
            for (const TTimeTable& e : mass) {
                requireOneLine(e.TimeCodePart_notTimed);
                // A blank line goes only between entries, never before the first or after the
                // last.
                if (!lines.isEmpty())
                    lines << QString();
                lines << QStringLiteral("dt=") + dateTimeToText(e.dt, separator)
                      << QStringLiteral("weekday=") + QString::number(e.weekday)
                      << QStringLiteral("isTimed=") + flagText(e.isTimed)
                      << QStringLiteral("evType=") + QString::number(e.evType)
                      << QStringLiteral("TimeCodePart_notTimed=") + e.TimeCodePart_notTimed
                      << QStringLiteral("started=") + flagText(e.started)
                      << QStringLiteral("MayBeExpired=") + flagText(e.MayBeExpired);
            }
            return lines;
        });
}

QString PackTimeTableText(const TMassTimeTable& mass)
{
    const QStringList lines = PackTimeTable(mass);
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

TMassTimeTable ParseTimeTableText(const QString& text)
{
    return withContext([&]() -> QString { return QStringLiteral("ParseTimeTable: st=") + text; },
                       [&] {
                           const QStringList lines = splitLines(text);
                           TMassTimeTable mass;
                           for (qsizetype i = 0; i < lines.size() && lines[i].startsWith(QLatin1String("dt="));
                                i += linesPerEntry + 1) {
                               // An entry needs all seven lines: a text of three lines starting
                               // with "dt=" gives 0 + 7 > 3 and throws.
                               if (i + linesPerEntry > lines.size())
                                   throw ZKError(msg::endsEarly(lines.size() + 1));
                               TTimeTable e;
                               TDateTime day = 0;
                               if (!dayNumberFromText(QStringView(lines[i]).mid(3), &day) ||
                                   !(e.dt = fromDayNumber(day)).isValid())
                                   throw ZKError(msg::notADateTime(i + 1, lines[i]));
                               // The skipped lengths are those of "weekday=", "isTimed=",
                               // "evType=", "TimeCodePart_notTimed=", "started=" and
                               // "MayBeExpired="; the keys themselves are not checked.
                               e.weekday = number(lines[i + 1], 8, i + 2);
                               e.isTimed = flag(lines[i + 2], 8);
                               e.evType = number(lines[i + 3], 7, i + 4);
                               e.TimeCodePart_notTimed = lines[i + 4].mid(22);
                               e.started = flag(lines[i + 5], 8);
                               e.MayBeExpired = flag(lines[i + 6], 13);
                               mass.push_back(std::move(e));
                           }
                           return mass;
                       });
}

QByteArray TimeTableColumn(const TMassTimeTable& mass)
{
    // An empty list gives an empty column rather than compressed empty text, and ParseTimeTable
    // maps it back.
    if (mass.isEmpty())
        return {};
    return Compress(PackTimeTableText(mass), 6);
}

TMassTimeTable ParseTimeTable(const QByteArray& column)
{
    if (column.isEmpty())
        return {};
    QString text;
    // Only decompression runs under this context; parse errors carry ParseTimeTableText's own.
    withContext(
        [&]() -> QString { return QStringLiteral("ParseTimeTable: compressed length=") + QString::number(column.size()); },
        [&] { text = Decompress(column); });
    return ParseTimeTableText(text);
}

TimeTableBusyMark::TimeTableBusyMark()
{
    // Retries until the flag is taken. On the application's thread it processes events between
    // tries, so queued events still run while it waits; each try sleeps 10 ms. The flag has no
    // owning thread, so a thread already holding a mark must not construct another.
    while (g_busy.test_and_set(std::memory_order_acquire)) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

TimeTableBusyMark::~TimeTableBusyMark()
{
    // The release pairs with the constructor's acquire, so work done under the mark is visible to
    // the next holder.
    g_busy.clear(std::memory_order_release);
}

bool TimeTableBusyMark::isBusy()
{
    // Only reads the flag and never takes it; the answer can change right after the call.
    return g_busy.test(std::memory_order_acquire);
}

} // namespace tb
