#pragma once

#include "storage/transfer/TransferChannel.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <mutex>

namespace tb {

class ZipReader;

// What the restore and the verification share: their channel, a cancel flag that also stops the
// archive being read at once, and the whole percent of the bytes done.
class JobControl {
public:
    JobControl(TransferChannel channel, std::function<void(int percent)> progress);
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    // Stops the job between files (a reading archive at once); safe from any thread.
    void cancel();

protected:
    bool cancelled() const { return m_channel.isCancelled(); }
    qint64 total() const { return m_total; }
    void setTotal(qint64 bytes) { m_total = bytes; }
    void addTotal(qint64 bytes) { m_total += bytes; }
    qint64 done() const { return m_done; }
    void setDone(qint64 bytes) { m_done = bytes; }
    // Counts bytes done and reports the percent when it changed.
    void addDone(qint64 bytes);

    // While it lives, cancel() stops `reader` too (also when the job was cancelled before).
    class ReaderScope {
    public:
        ReaderScope(JobControl& job, ZipReader& reader);
        ~ReaderScope();
        ReaderScope(const ReaderScope&) = delete;
        ReaderScope& operator=(const ReaderScope&) = delete;

    private:
        JobControl& m_job;
    };

    // The caller's channel whose cancel test also answers cancel().
    TransferChannel m_channel;

private:
    std::function<void(int)> m_progress;
    qint64 m_total = 0;
    qint64 m_done = 0;
    int m_lastPercent = -1;
    std::atomic_bool m_cancel{false};
    std::mutex m_readerMutex;
    ZipReader* m_reader = nullptr;
};

} // namespace tb
