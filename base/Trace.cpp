/*
 * Holds the trace file path and on/off flag behind one mutex and appends timestamped lines to that
 * file; start decides from the file's age whether tracing runs and writes the opening lines.
 * Timestamps use the system locale's short date and its long time with the zone fields removed.
 */
#include "base/Trace.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <mutex>

namespace tb {

namespace {
std::mutex g_mutex;
QString g_path;
bool g_enabled = false;
} // namespace

namespace trace {

StartInfo decide(const QString& path, const QDateTime& now)
{
    StartInfo info;
    const QFileInfo fi(path);
    if (!fi.exists())
        return info;
    // Creation time is not available on every file system; the modification time then stands in.
    QDateTime created = fi.birthTime();
    if (!created.isValid())
        created = fi.lastModified();
    // Counted in calendar days: a file made 179 days ago keeps tracing on, one made 180 days ago
    // turns it off. A missing file keeps the defaults, on with age 1.
    info.ageDays = created.date().daysTo(now.date());
    info.enabled = info.ageDays < maxAgeDays;
    return info;
}

void configure(const QString& path, bool enabled)
{
    std::lock_guard lock(g_mutex);
    g_path = path;
    g_enabled = enabled;
}

void start(const QString& path)
{
    const StartInfo info = decide(path);
    configure(path, info.enabled);
    Trace(QStringLiteral("------------------------- Start Program ---------------------------"));
    Trace(QStringLiteral("Age of trace file: ") + QString::number(info.ageDays) + QStringLiteral(" of ") +
          QString::number(maxAgeDays) + QStringLiteral(" day(s)"));
}

void setEnabled(bool enabled)
{
    std::lock_guard lock(g_mutex);
    g_enabled = enabled;
}

bool enabled()
{
    std::lock_guard lock(g_mutex);
    return g_enabled;
}

QString path()
{
    std::lock_guard lock(g_mutex);
    return g_path;
}

QString longTimeText(const QTime& time)
{
    // The locale's long format without its zone fields ("t"), quoted literals left alone.
    static const QString format = [] {
        const QString full = QLocale::system().timeFormat(QLocale::LongFormat);
        QString result;
        bool quoted = false;
        for (const QChar c : full) {
            if (c == u'\'')
                quoted = !quoted;
            // Apostrophes are kept and toggle quoting, so a literal t inside quotes survives;
            // simplified then removes the blanks left where a zone field stood, e.g. "HH:mm:ss t"
            // becomes "HH:mm:ss".
            if (quoted || c != u't')
                result += c;
        }
        return result.simplified();
    }();
    return QLocale::system().toString(time, format);
}

QString timestampText(const QDateTime& at)
{
    const QDateTime local = at.timeSpec() == Qt::LocalTime ? at : at.toLocalTime();
    return QLocale::system().toString(local.date(), QLocale::ShortFormat) + QStringLiteral("  ") + longTimeText(local.time());
}

QString timestampPrefix(const QDateTime& at)
{
    return timestampText(at) + QStringLiteral("  ");
}

} // namespace trace

void Trace(const QString& text)
{
    try {
        // The line is built before the lock is taken and the append happens under it, so lines
        // from different threads do not interleave; the file is reopened in append mode for each
        // line.
        const QString line = trace::timestampPrefix() + text + QStringLiteral("\r\n");
        std::lock_guard lock(g_mutex);
        if (!g_enabled || g_path.isEmpty())
            return;
        QFile file(g_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line.toUtf8());
    } catch (...) {
        // Tracing must never disturb the caller.
    }
}

} // namespace tb
