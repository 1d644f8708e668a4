#include "engine/RunLog.h"

#include "app/CriticalError.h"
#include "app/Trace.h"

#include <QDateTime>
#include <QLocale>

#include <zlib.h>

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
    // Reading the local time consults the time-zone files; a run that writes thousands of lines
    // a second makes the same prefix once per second.
    thread_local qint64 cachedSecond = -1;
    thread_local QString cached;
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != cachedSecond) {
        cached = trace::timestampPrefix(QDateTime::fromSecsSinceEpoch(second));
        cachedSecond = second;
    }
    return cached;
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

QStringList RunLog::linesFrom(qsizetype first, quint64* revision) const
{
    std::lock_guard lock(m_mutex);
    if (revision)
        *revision = m_revision;
    return m_log.lines.mid(first);
}

struct LogCompressor::State {
    z_stream zs{};
    bool open = false;
};

LogCompressor::LogCompressor(int level) : m_level(level), m_state(std::make_unique<State>()) {}

LogCompressor::~LogCompressor()
{
    if (m_state->open)
        deflateEnd(&m_state->zs);
}

void LogCompressor::reset()
{
    if (m_state->open)
        deflateEnd(&m_state->zs);
    m_state = std::make_unique<State>();
    m_flushed.clear();
    m_fed = 0;
}

void LogCompressor::deflateInto(QByteArray& out, void* stream, int flush, const QByteArray& input)
{
    auto* zs = static_cast<z_stream*>(stream);
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    zs->avail_in = uInt(input.size());
    char buffer[64 * 1024];
    for (;;) {
        zs->next_out = reinterpret_cast<Bytef*>(buffer);
        zs->avail_out = sizeof buffer;
        const int rc = deflate(zs, flush);
        if (rc == Z_STREAM_ERROR) {
            setCriticalError(QStringLiteral("LogCompressor: deflate failed, lines=") + QString::number(m_fed));
            throw ZKError(QStringLiteral("LogCompressor: deflate failed"));
        }
        out.append(buffer, qsizetype(sizeof buffer - zs->avail_out));
        // Done when all input is taken and zlib had room to spare (or the stream is finished).
        if (rc == Z_STREAM_END || (zs->avail_in == 0 && zs->avail_out != 0))
            return;
    }
}

void LogCompressor::feed(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    if (!m_state->open) {
        if (deflateInit(&m_state->zs, m_level) != Z_OK) {
            setCriticalError(QStringLiteral("LogCompressor: deflateInit, level=") + QString::number(m_level));
            throw ZKError(QStringLiteral("LogCompressor: cannot start a zlib stream"));
        }
        m_state->open = true;
    }
    QString text = m_fed > 0 ? QStringLiteral("\r\n") : QString();
    text += lines.join(QStringLiteral("\r\n"));
    deflateInto(m_flushed, &m_state->zs, Z_NO_FLUSH, text.toUtf8());
    m_fed += lines.size();
}

QByteArray LogCompressor::stream()
{
    if (!m_state->open)
        feed({QString()}); // an empty log is the stream of the empty text
    // Finish a copy of the stream: what the original has written so far plus the copy's ending
    // is a complete stream, and the original goes on undisturbed.
    z_stream copy{};
    if (deflateCopy(&copy, &m_state->zs) != Z_OK) {
        setCriticalError(QStringLiteral("LogCompressor: deflateCopy, lines=") + QString::number(m_fed));
        throw ZKError(QStringLiteral("LogCompressor: out of memory"));
    }
    QByteArray ending;
    try {
        deflateInto(ending, &copy, Z_FINISH, {});
    } catch (...) {
        deflateEnd(&copy);
        throw;
    }
    deflateEnd(&copy);
    return m_flushed + ending;
}

} // namespace tb
