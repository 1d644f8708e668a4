#pragma once

#include "storage/restore/JobControl.h"
#include "storage/transfer/TransferChannel.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace tb::ui {

// Runs one restore or verification on a thread of its own. The job reports only through the
// runner's signals, which reach the windows queued (they live on the interface thread); it never
// calls a window. A window that closes while the job runs calls cancel() and goes: the runner
// lives on until the job has returned and then deletes itself, so closing never waits. When the
// program quits, jobs still running are cancelled and waited for.
class JobRunner : public QObject {
    Q_OBJECT
public:
    // `work` runs on the job's thread with the runner's channel (log lines become lines(), the
    // cancel test reads cancel()) and returns the job's result; `cancel` is called on the
    // interface thread to stop it. The job starts when the calling thread is back in its event
    // loop: connect the signals right after this call.
    using Work = std::function<QVariant(JobRunner& runner, const TransferChannel& channel)>;
    static JobRunner* start(Work work, std::function<void()> cancel = {});

    // Runs a restore or a verification: `Job` is made on the job's thread from `request` (its
    // progress going to percent()), cancel() reaches it at once, and its result type is the
    // finished() value. `keep` lives as long as the job (a folder it writes into).
    template <class Job, class Request>
    static JobRunner* startJob(Request request, std::shared_ptr<void> keep = {})
    {
        auto slot = std::make_shared<JobSlot>();
        return start(
            [slot, request, keep](JobRunner& runner, const TransferChannel& channel) {
                Request r = request;
                r.progress = [&runner](int value) { emit runner.percent(value); };
                Job job(std::move(r), channel);
                slot->attach(&job);
                const auto result = job.run();
                slot->attach(nullptr);
                return QVariant::fromValue(result);
            },
            [slot] { slot->cancel(); });
    }

    void cancel();
    bool isCancelled() const { return m_cancelled; }
    // A window that goes while its job runs: the job is cancelled and its signals no longer reach
    // `window`; it ends on its own thread. `runner` is cleared.
    static void leave(QPointer<JobRunner>& runner, QObject* window);
    // Jobs running now in the whole program.
    static int running();

signals:
    // Log lines of the job, sent in batches (at most about ten a second) so that a restore of a
    // million files does not flood the window; every line arrives before finished().
    void lines(const QStringList& texts);
    void percent(int value);
    // The job returned; `result` is what it gave.
    void finished(const QVariant& result);

private:
    // The job while it runs, for a cancel from the interface thread.
    class JobSlot {
    public:
        void attach(JobControl* job);
        void cancel();

    private:
        std::mutex m_mutex;
        JobControl* m_job = nullptr;
        bool m_cancelled = false;
    };

    JobRunner() = default;
    void waitAtQuit();

    std::function<void()> m_cancel;
    std::atomic_bool m_cancelled{false};
    QThread* m_thread = nullptr;
};

// Reads backup `backupId` at `location` on a thread and connection of its own (a list of a million
// entries must not stop a window): its own content, or with `state` the state of the sources as of
// it (loadBackupState). finished() carries a std::shared_ptr<const BackupContent>, or the failure's
// message as a QString.
JobRunner* startBackupLoad(const QString& databasePath, int backupId, const QString& location,
                           bool state = false);

} // namespace tb::ui
