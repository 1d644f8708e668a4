/*
 * Keeps one process-wide critical-error context string behind a mutex, so any thread may set or
 * read it, and turns an exception's what() into display text.
 */
#include "base/CriticalError.h"

#include <mutex>

namespace tb {

namespace {
std::mutex g_mutex;
QString g_context;
} // namespace

void setCriticalError(const QString& context)
{
    std::lock_guard lock(g_mutex);
    g_context = context;
}

QString criticalError()
{
    std::lock_guard lock(g_mutex);
    return g_context;
}

QString exceptionText(const std::exception& e)
{
    const QString text = QString::fromStdString(e.what());
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

} // namespace tb
