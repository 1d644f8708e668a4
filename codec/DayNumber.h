#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringView>

namespace tb {

// The code of one element of a text held as UTF-16 or as (UTF-8) bytes: the readers of packed
// texts work on either.
inline char16_t textUnit(QChar c)
{
    return c.unicode();
}
inline char16_t textUnit(char c)
{
    return char16_t(static_cast<unsigned char>(c));
}

// A moment as a day number: whole days since 30 December 1899 plus the time of day as a fraction,
// in local wall-clock time. Before that day the whole part counts backwards while the fraction
// still runs forwards (-1.25 is 29 December 1899, 06:00), as the stored texts expect.
using TDateTime = double;

// Local date-time <-> day number, to the millisecond. An invalid date-time is day 0; a day number
// that is not finite or lies more than ten million days away gives an invalid date-time.
TDateTime toDayNumber(const QDateTime& moment);
QDateTime fromDayNumber(TDateTime day);
// Milliseconds since the Unix epoch (UTC) -> local day number; for scanners that hold raw times.
TDateTime dayNumberFromEpochMs(qint64 msecsSinceEpoch);

// The decimal separator of the current locale (QLocale()), used by every writer.
QChar localeDecimalSeparator();

// Text form inside packed texts: general format with up to 15 significant digits and `separator`
// as decimal separator (e.g. "41000,5"). Throws ZKError for a value that is not finite.
QString dayNumberToText(TDateTime day, QChar separator = localeDecimalSeparator());
// Appends the same text to `out` (the hot path of the file-list writers).
void appendDayNumber(QString& out, TDateTime day, QChar separator);
// Reads a day number written under any locale: "." and "," are both taken as the decimal
// separator, surrounding blanks are ignored, an exponent is accepted. False for anything else
// (empty text, other characters, a second separator, a value that is not finite).
bool dayNumberFromText(QStringView text, TDateTime* day);
bool dayNumberFromText(QByteArrayView text, TDateTime* day);

// The two directions in one step: local date-time <-> text.
QString dateTimeToText(const QDateTime& moment, QChar separator = localeDecimalSeparator());
// Throws ZKError when `text` is not a day number.
QDateTime dateTimeFromText(QStringView text);

} // namespace tb
