#include "engine/RunLog.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/Compress.h"
#include "store/Database.h"
#include "store/Savepoint.h"
#include "store/Schema.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QSqlQuery>
#include <QUuid>

#include <zlib.h>

#include <algorithm>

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

qsizetype RunLog::add(const QString& line, LogTag tag)
{
    std::lock_guard lock(m_mutex);
    m_log.add(line, tag);
    ++m_revision;
    return m_log.lines.size() - 1;
}

qsizetype RunLog::add(const QString& line, LogTag tag, const QString& english)
{
    std::lock_guard lock(m_mutex);
    m_log.add(line, tag);
    ++m_revision;
    const qsizetype index = m_log.lines.size() - 1;
    insertEnglish(english, index);
    return index;
}

void RunLog::addEnglish(const QString& line, qsizetype of)
{
    std::lock_guard lock(m_mutex);
    insertEnglish(line, of);
}

void RunLog::addEnglish(const QString& line)
{
    std::lock_guard lock(m_mutex);
    insertEnglish(line, m_log.lines.size() - 1);
}

void RunLog::insertEnglish(const QString& line, qsizetype of)
{
    // Nearly always the end: only a line of another thread can stand behind it.
    qsizetype at = m_log.english.size();
    while (at > 0 && m_englishOf[at - 1] > of)
        --at;
    m_log.english.insert(at, line);
    m_englishOf.insert(at, of);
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
    // A list of its own, never one that shares the log's buffer: the log goes on growing on
    // another thread while the caller holds the copy.
    QStringList out;
    out.reserve(std::max<qsizetype>(m_log.lines.size() - first, 0));
    for (qsizetype i = std::max<qsizetype>(first, 0); i < m_log.lines.size(); ++i)
        out.append(m_log.lines[i]);
    return out;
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

// ---------------------------------------------------------------------------------------------
// LogSaver

namespace {

constexpr qint64 minSaveIntervalMs = 250; // at most four timed saves a second
constexpr qint64 saveCostFactor = 4;      // and never more than a fifth of the time saving

} // namespace

LogSaver::LogSaver(const RunLog& log, QString databasePath) : m_log(log), m_databasePath(std::move(databasePath)) {}

LogSaver::~LogSaver()
{
    stop();
}

void LogSaver::start(const QString& traceContext)
{
    std::lock_guard lock(m_mutex);
    if (m_running || m_stopping)
        return;
    m_traceContext = traceContext;
    m_running = true;
    m_thread = std::thread([this] { loop(); });
}

void LogSaver::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return;
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    std::lock_guard lock(m_mutex);
    m_running = false;
}

void LogSaver::setTimedSaves(bool on)
{
    std::lock_guard lock(m_mutex);
    m_timed = on;
}

void LogSaver::setRow(int logId, int backupId)
{
    {
        std::lock_guard lock(m_mutex);
        m_logId = logId;
        m_backupId = backupId;
    }
    // Lines may be waiting for a row to go to.
    m_wake.notify_all();
}

void LogSaver::lineAdded()
{
    std::unique_lock lock(m_mutex);
    wakeForLine(lock);
}

void LogSaver::lineAdded(int logId, int backupId)
{
    std::unique_lock lock(m_mutex);
    m_logId = logId;
    m_backupId = backupId;
    wakeForLine(lock);
}

void LogSaver::wakeForLine(std::unique_lock<std::mutex>& lock)
{
    // One wake-up per save, not per line.
    if (m_linePending || !m_timed)
        return;
    m_linePending = true;
    lock.unlock();
    m_wake.notify_all();
}

void LogSaver::saveNow()
{
    std::unique_lock lock(m_mutex);
    if (!m_running || m_stopping)
        return;
    const quint64 request = ++m_requested;
    m_wake.notify_all();
    m_saved.wait(lock, [&] { return m_served >= request || !m_running; });
}

void LogSaver::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        const auto asked = [this] { return m_stopping || m_requested != m_served; };
        m_wake.wait(lock, [&] { return asked() || (m_linePending && m_logId > 0); });
        // A new line waits for its moment; a request or the stop does not.
        if (!asked())
            m_wake.wait_until(lock, m_nextTimedSave, asked);
        const bool last = m_stopping;
        const quint64 request = m_requested;
        const int logId = m_logId;
        const int backupId = m_backupId;
        m_linePending = false;
        lock.unlock();
        // Everything added before `request` was asked for is in the log now.
        const qint64 took = save(logId, backupId);
        lock.lock();
        m_nextTimedSave = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::max(minSaveIntervalMs, saveCostFactor * took));
        m_served = request;
        m_saved.notify_all();
        if (last)
            break;
    }
    lock.unlock();
    // The connection belongs to this thread: it goes with it.
    m_db.reset();
}

qint64 LogSaver::save(int logId, int backupId)
{
    if (logId == 0)
        return 0;
    if (m_log.revision() == m_savedRevision && logId == m_savedLogId && backupId == m_savedBackupId)
        return 0;
    QElapsedTimer took;
    took.start();
    auto failed = [this](const QString& why) {
        Trace(QStringLiteral("BSThread.SaveLog: ") + why + m_traceContext);
        // The next save starts afresh rather than extend a broken stream or use a broken connection.
        m_compressor.reset();
        m_db.reset();
    };
    try {
        if (!m_db) {
            m_db = std::make_unique<Database>(m_databasePath, QStringLiteral("LogSaver-") +
                                                                  QUuid::createUuid().toString(QUuid::Id128));
            m_db->connect();
        }
        quint64 revision = 0;
        m_compressor.feed(m_log.linesFrom(m_compressor.fed(), &revision));
        const QByteArray packed = m_compressor.stream();
        if (backupId > 0)
            RunSQL(*m_db, QStringLiteral("UPDATE Log SET log=?, backup_id=COALESCE(backup_id, ?) WHERE id=?"), nullptr,
                   {packed, backupId, logId});
        else
            RunSQL(*m_db, QStringLiteral("UPDATE Log SET log=? WHERE id=?"), nullptr, {packed, logId});
        m_savedRevision = revision;
        m_savedLogId = logId;
        m_savedBackupId = backupId;
    } catch (const std::exception& e) {
        failed(exceptionText(e));
    } catch (...) {
        failed(QStringLiteral("unknown error"));
    }
    return took.elapsed();
}

bool appendStoredLogLine(Database& db, int logId, const QString& line, const QVariant& status)
{
    Savepoint transaction(db);
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT log, status FROM Log WHERE id=?"), &q, {logId});
    if (!q.next())
        return false;
    QString text = Decompress(q.value(0).toByteArray());
    const QVariant newStatus = status.isNull() ? q.value(1) : status;
    q.finish();
    if (!text.isEmpty())
        text += QStringLiteral("\r\n");
    text += logPrefix() + line;
    RunSQL(db, QStringLiteral("UPDATE Log SET log=?, status=? WHERE id=?"), nullptr, {Compress(text), newStatus, logId});
    transaction.commit();
    return true;
}

int finishInterruptedRuns(Database& db)
{
    QList<int> ids;
    {
        QSqlQuery q;
        // A row without a status shows as one going on too; the index of the condition serves it.
        static_assert(logStatus::running == 0);
        RunSQL(db,
               QStringLiteral("SELECT id FROM Log WHERE ") + QLatin1String(schema::unfinishedRunCondition) +
                   QStringLiteral(" ORDER BY id"),
               &q);
        while (q.next())
            ids << q.value(0).toInt();
    }
    const QString line =
        QStringLiteral("Command: ") +
        Translate(QStringLiteral("[2400]Выполнение задания прервано: программа завершилась раньше, чем задание."));
    for (const int id : ids) {
        try {
            appendStoredLogLine(db, id, line, logStatus::cancelled);
        } catch (const std::exception& e) {
            // A log that cannot be read keeps its text; the row still stops claiming a run.
            Trace(QStringLiteral("finishInterruptedRuns: ") + exceptionText(e) + QStringLiteral(", log_id=") +
                  QString::number(id));
            RunSQL(db, QStringLiteral("UPDATE Log SET status=? WHERE id=?"), nullptr, {logStatus::cancelled, id});
        }
    }
    return int(ids.size());
}

} // namespace tb
