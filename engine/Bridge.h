#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The few shared encodings the run engine needs from the packed-text and scheduling libraries,
// in one place so that the engine depends on them through this header only.
namespace tb::bridge {

// CR LF joined lines as a zlib stream (RFC 1950) of their UTF-8 text, as the compressed columns
// hold them.
QByteArray compressLines(const QStringList& lines);

} // namespace tb::bridge
