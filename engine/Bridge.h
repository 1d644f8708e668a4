#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The few shared encodings the run engine needs from the packed-text and scheduling libraries,
// in one place so that the engine depends on them through this header only.
namespace tb::bridge {

// A moment as a decimal day number (days since 30 December 1899, local time) with the locale's
// decimal separator.
QString dayNumberText(const QDateTime& moment);
// Reads a day number written with "." or ","; an invalid date-time when the text is no number.
QDateTime dayNumberToDateTime(const QString& text);

// CR LF joined lines as a zlib stream (RFC 1950) of their UTF-8 text, as the compressed columns
// hold them.
QByteArray compressLines(const QStringList& lines);

} // namespace tb::bridge
