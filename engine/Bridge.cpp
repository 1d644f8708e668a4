#include "engine/Bridge.h"

#include <QLocale>

#include <zlib.h>

#include <cmath>

namespace tb::bridge {

namespace {
const QDate dayZero(1899, 12, 30);
constexpr double msPerDay = 86400000.0;
} // namespace

QString dayNumberText(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    const double days =
        double(dayZero.daysTo(local.date())) + double(local.time().msecsSinceStartOfDay()) / msPerDay;
    QString text = QString::number(days, 'g', 15);
    text.replace(u'.', QLocale::system().decimalPoint());
    return text;
}

QDateTime dayNumberToDateTime(const QString& text)
{
    QString normal = text.trimmed();
    normal.replace(u',', u'.');
    bool ok = false;
    const double days = normal.toDouble(&ok);
    if (!ok || !std::isfinite(days) || std::fabs(days) > 3.0e6)
        return {};
    const double whole = std::floor(days);
    qint64 ms = std::llround((days - whole) * msPerDay);
    qint64 day = qint64(whole);
    if (ms >= qint64(msPerDay)) {
        ms -= qint64(msPerDay);
        ++day;
    }
    return QDateTime(dayZero.addDays(day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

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
