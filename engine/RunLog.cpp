#include "engine/RunLog.h"

#include "app/Trace.h"

#include <QLocale>

namespace tb {

namespace {

struct TagText {
    const char16_t* text;
    LogTag tag;
};
constexpr TagText tagTexts[] = {
    {u"Error: ", LogTag::Error},    {u"Warning: ", LogTag::Warning},   {u"Command: ", LogTag::Command},
    {u"E-mail: ", LogTag::EMail},   {u"Net Send: ", LogTag::NetSend}, {u"<<< ", LogTag::Marker},
};

// Length of the timestamp prefix at the start of `line`, or 0 when it has none.
qsizetype prefixLength(const QString& line)
{
    const qsizetype dateEnd = line.indexOf(QStringLiteral("  "));
    if (dateEnd <= 0)
        return 0;
    const qsizetype timeEnd = line.indexOf(QStringLiteral("  "), dateEnd + 2);
    if (timeEnd <= dateEnd + 2)
        return 0;
    const QLocale locale = QLocale::system();
    if (!locale.toDate(line.left(dateEnd), QLocale::ShortFormat).isValid())
        return 0;
    return timeEnd + 2;
}

} // namespace

LogTag tagOf(const QString& textAfterPrefix)
{
    for (const TagText& t : tagTexts)
        if (textAfterPrefix.startsWith(QStringView(t.text)))
            return t.tag;
    return LogTag::None;
}

LogTag lineTag(const QString& line)
{
    const LogTag own = tagOf(line);
    if (own != LogTag::None)
        return own;
    const qsizetype prefix = prefixLength(line);
    return prefix > 0 ? tagOf(line.mid(prefix)) : LogTag::None;
}

QString logPrefix()
{
    return trace::timestampPrefix();
}

void LogLines::add(const QString& line, LogTag tag)
{
    lines.push_back(line);
    tags.push_back(tag);
}

void LogLines::clear()
{
    lines.clear();
    tags.clear();
    english.clear();
}

void RunLog::add(const QString& line, LogTag tag)
{
    std::lock_guard lock(m_mutex);
    m_log.add(line, tag);
    ++m_revision;
}

void RunLog::addEnglish(const QString& line)
{
    std::lock_guard lock(m_mutex);
    m_log.english.push_back(line);
}

void RunLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
    ++m_revision;
}

QStringList RunLog::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_log.lines;
}

QStringList RunLog::english() const
{
    std::lock_guard lock(m_mutex);
    return m_log.english;
}

qsizetype RunLog::size() const
{
    std::lock_guard lock(m_mutex);
    return m_log.lines.size();
}

bool RunLog::hasErrors() const
{
    std::lock_guard lock(m_mutex);
    return m_log.hasErrors();
}

bool RunLog::hasWarnings() const
{
    std::lock_guard lock(m_mutex);
    return m_log.hasWarnings();
}

quint64 RunLog::revision() const
{
    std::lock_guard lock(m_mutex);
    return m_revision;
}

QString RunLog::text(quint64* revision) const
{
    std::lock_guard lock(m_mutex);
    if (revision)
        *revision = m_revision;
    return m_log.lines.join(QStringLiteral("\r\n"));
}

} // namespace tb
