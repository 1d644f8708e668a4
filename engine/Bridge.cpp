#include "engine/Bridge.h"

#include <zlib.h>


namespace tb::bridge {

QByteArray compressLines(const QStringList& lines)
{
    const QByteArray plain = lines.join(QStringLiteral("\r\n")).toUtf8();
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray packed(qsizetype(size), Qt::Uninitialized);
    // The fastest level: a running task's log is recompressed many times, and its text is
    // repetitive enough that level 1 stays close to the default ratio.
    const int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                             reinterpret_cast<const Bytef*>(plain.constData()), uLong(plain.size()), 1);
    if (rc != Z_OK)
        return {};
    packed.resize(qsizetype(size));
    return packed;
}

} // namespace tb::bridge
