/*
 * Converts between local date-times, epoch milliseconds and day numbers, and between day numbers
 * and their text. Both date directions count from dayZero, and compose turns whole days plus
 * milliseconds of the day into a day number whose fraction runs forward. The writers print through
 * std::to_chars with 15 significant digits and swap in the locale's separator. The readers copy
 * the trimmed text into an ASCII buffer, turn "," into "." and parse it with std::from_chars, so
 * the UTF-16 and byte overloads share one template.
 */
#include "codec/DayNumber.h"

#include "codec/Context.h"
#include "codec/Messages.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <ctime>

namespace tb {

namespace {

constexpr qint64 msPerDay = 86400000;
// About 27 000 years either way: far beyond any real moment, well inside QDate's range.
constexpr double maxDays = 1e7;

QDate dayZero()
{
    return QDate(1899, 12, 30);
}

// Whole days and milliseconds of the day -> day number (negative days keep a forward fraction).
TDateTime compose(qint64 days, qint64 msOfDay)
{
    const double fraction = double(msOfDay) / double(msPerDay);
    // Example: days -1 and msOfDay 21600000 give fraction 0.25 and the result -1.25, which is 29
    // December 1899, 06:00.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

} // namespace

TDateTime toDayNumber(const QDateTime& moment)
{
    if (!moment.isValid())
        return 0;
    const QDateTime local = moment.toLocalTime();
    return compose(dayZero().daysTo(local.date()), local.time().msecsSinceStartOfDay());
}

QDateTime fromDayNumber(TDateTime day)
{
    if (!std::isfinite(day) || std::fabs(day) > maxDays)
        return {};
    double whole = std::trunc(day);
    // trunc rounds toward zero and the fraction is taken as an absolute value: -1.25 gives whole
    // -1 and ms 21600000, the reverse of compose.
    qint64 ms = std::llround(std::fabs(day - whole) * double(msPerDay));
    // Example: 0.99999999999 rounds to 86400000 ms, so the result is day 1 at 00:00 rather than an
    // invalid QTime.
    if (ms >= msPerDay) {
        // Rounding reached the next midnight: the day after (or before, counting backwards).
        ms -= msPerDay;
        whole += day >= 0 ? 1 : -1;
    }
    const QDate date = dayZero().addDays(qint64(whole));
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)));
}

TDateTime dayNumberFromEpochMs(qint64 msecsSinceEpoch)
{
    qint64 secs = msecsSinceEpoch / 1000;
    qint64 ms = msecsSinceEpoch % 1000;
    // C++ division truncates toward zero, so -1 ms first gives secs 0 and ms -1; the adjustment
    // makes that secs -1 and ms 999.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = std::time_t(secs);
    std::tm parts{};
    // If the C library cannot convert the time, Qt's own local-time conversion is used instead.
    if (!localtime_r(&t, &parts))
        return toDayNumber(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch));
    const QDate date(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    // A leap second (tm_sec 60) is clamped to 59 so that the milliseconds of the day stay below
    // one whole day.
    const qint64 msOfDay = (qint64(parts.tm_hour) * 3600 + parts.tm_min * 60 + qMin(parts.tm_sec, 59)) * 1000 + ms;
    return compose(dayZero().daysTo(date), msOfDay);
}

QChar localeDecimalSeparator()
{
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

void appendDayNumber(QString& out, TDateTime day, QChar separator)
{
    if (!std::isfinite(day))
        throw ZKError(msg::dateTimeText(QString::number(day)));
    char buf[64];
    // 15 significant digits in general format fit well within 64 characters; the '.' that to_chars
    // writes is swapped for `separator` in the loop below.
    const auto res = std::to_chars(buf, buf + sizeof buf, day, std::chars_format::general, 15);
    for (const char* p = buf; p != res.ptr; ++p)
        out += *p == '.' ? separator : QChar(QLatin1Char(*p));
}

QString dayNumberToText(TDateTime day, QChar separator)
{
    QString out;
    appendDayNumber(out, day, separator);
    return out;
}

namespace {

template <class View>
bool readDayNumber(View text, TDateTime* day)
{
    text = text.trimmed();
    char buf[64];
    // A text of 64 or more units is refused outright, so the copy below can never overrun the
    // buffer.
    if (text.isEmpty() || text.size() >= qsizetype(sizeof buf))
        return false;
    qsizetype n = 0;
    for (const auto c : text) {
        const char16_t u = textUnit(c);
        if (u > 127)
            return false;
        // from_chars accepts only "." as the decimal point; a second separator then stops the
        // parse early and fails the end check below.
        buf[n++] = u == u',' ? '.' : char(u);
    }
    double value = 0;
    const auto res = std::from_chars(buf, buf + n, value, std::chars_format::general);
    // res.ptr must reach the end of the buffer, so trailing characters are refused; "inf" and
    // "nan" do parse but then fail the isfinite test.
    if (res.ec != std::errc() || res.ptr != buf + n || !std::isfinite(value))
        return false;
    *day = value;
    return true;
}

} // namespace

bool dayNumberFromText(QStringView text, TDateTime* day)
{
    return readDayNumber(text, day);
}

bool dayNumberFromText(QByteArrayView text, TDateTime* day)
{
    // Bytes beyond ASCII are read as their text, so that blanks are trimmed as in a text.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return readDayNumber(QStringView(QString::fromUtf8(text)), day);
    return readDayNumber(text, day);
}

QString dateTimeToText(const QDateTime& moment, QChar separator)
{
    return dayNumberToText(toDayNumber(moment), separator);
}

QDateTime dateTimeFromText(QStringView text)
{
    return withContext([&]() -> QString { return QStringLiteral("dateTimeFromText: st=") + text.toString(); },
                       [&] {
                           TDateTime day = 0;
                           if (!dayNumberFromText(text, &day))
                               throw ZKError(msg::dateTimeText(text));
                           return fromDayNumber(day);
                       });
}

} // namespace tb
