/*
 * Holds the cancel flag, the byte counters and the registered archive reader that a restore and a
 * verification share. The constructor wraps the channel's cancel test, so both cancel() and the
 * caller's own test stop transfers. Under a mutex, cancel() also stops a reader that a ReaderScope
 * registered.
 */
#include "storage/restore/JobControl.h"

#include "storage/zip/ZipReader.h"

namespace tb {

JobControl::JobControl(TransferChannel channel, std::function<void(int percent)> progress)
    : m_channel(std::move(channel)), m_progress(std::move(progress))
{
    // Transfers under way (FTP downloads) test the channel: cancel() reaches them through it.
    m_channel.cancelled = [this, outer = std::move(m_channel.cancelled)] {
        return m_cancel.load() || (outer && outer());
    };
}

void JobControl::cancel()
{
    m_cancel = true;
    std::lock_guard lock(m_readerMutex);
    if (m_reader)
        m_reader->cancel();
}

void JobControl::addDone(qint64 bytes)
{
    m_done += bytes;
    if (!m_progress || m_total <= 0)
        return;
    // Whole percent, clamped to 0–100: 150 done of 400 gives 37, and a done count above the total
    // stays at 100.
    const int percent = int(qBound(qint64(0), m_done * 100 / m_total, qint64(100)));
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        m_progress(percent);
    }
}

JobControl::ReaderScope::ReaderScope(JobControl& job, ZipReader& reader) : m_job(job)
{
    std::lock_guard lock(job.m_readerMutex);
    job.m_reader = &reader;
    if (job.m_cancel)
        reader.cancel();
}

JobControl::ReaderScope::~ReaderScope()
{
    std::lock_guard lock(m_job.m_readerMutex);
    m_job.m_reader = nullptr;
}

} // namespace tb
