#include "ui/browser/JobRunner.h"

#include "base/CriticalError.h"
#include "base/Trace.h"

#include "storage/restore/BackupContent.h"
#include "store/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

#include <utility>

namespace tb::ui {

namespace {
std::atomic_int g_running{0};
// How long the program's end waits for a cancelled job (an FTP transfer may need a while to stop).
constexpr unsigned long kQuitWaitMs = 10000;
constexpr qint64 kBatchMs = 100;
} // namespace

JobRunner* JobRunner::start(Work work, std::function<void()> cancel)
{
    auto* runner = new JobRunner;
    runner->m_cancel = std::move(cancel);
    ++g_running;
    runner->m_thread = QThread::create([runner, work = std::move(work)] {
        // Lines wait here (on the job's thread alone) until a batch is due.
        QStringList pending;
        QElapsedTimer sinceSent;
        sinceSent.start();
        const auto send = [&] {
            if (!pending.isEmpty())
                emit runner->lines(std::exchange(pending, {}));
            sinceSent.restart();
        };
        TransferChannel channel;
        channel.log = [&](const QString& text) {
            pending << text;
            if (sinceSent.elapsed() >= kBatchMs)
                send();
        };
        channel.cancelled = [runner] { return runner->m_cancelled.load(); };
        QVariant result;
        try {
            result = work(*runner, channel);
        } catch (const std::exception& e) {
            // A failure of the job ends it with its message; it never leaves the thread.
            Trace(QStringLiteral("JobRunner: ") + exceptionText(e));
            pending << QStringLiteral("Error: ") + exceptionText(e);
        }
        send();
        emit runner->finished(result);
    });
    connect(runner->m_thread, &QThread::finished, runner, [runner] {
        --g_running;
        runner->m_thread->deleteLater();
        runner->deleteLater();
    });
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, runner, &JobRunner::waitAtQuit);
    // The thread starts once the caller is back in the event loop, so that the signals it connects
    // after this call are connected before the job can send anything.
    QMetaObject::invokeMethod(
        runner, [runner] { runner->m_thread->start(); }, Qt::QueuedConnection);
    return runner;
}

void JobRunner::cancel()
{
    m_cancelled = true;
    if (m_cancel)
        m_cancel();
}

void JobRunner::JobSlot::attach(JobControl* job)
{
    std::lock_guard lock(m_mutex);
    m_job = job;
    if (m_job && m_cancelled)
        m_job->cancel();
}

void JobRunner::JobSlot::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_job)
        m_job->cancel();
}

void JobRunner::leave(QPointer<JobRunner>& runner, QObject* window)
{
    if (!runner)
        return;
    runner->disconnect(window);
    runner->cancel();
    runner = nullptr;
}

int JobRunner::running()
{
    return g_running.load();
}

void JobRunner::waitAtQuit()
{
    cancel();
    m_thread->wait(kQuitWaitMs);
}

JobRunner* startBackupLoad(const QString& databasePath, int backupId, const QString& location, bool state)
{
    return JobRunner::start(
        [databasePath, backupId, location, state](JobRunner&, const TransferChannel&) -> QVariant {
            try {
                Database db(databasePath,
                            QStringLiteral("backup-load-") + QUuid::createUuid().toString(QUuid::Id128));
                db.connect();
                return QVariant::fromValue(
                    std::shared_ptr<const BackupContent>(state ? loadBackupState(db, backupId, location)
                                                               : loadBackup(db, backupId, location)));
            } catch (const std::exception& e) {
                return exceptionText(e);
            }
        });
}

} // namespace tb::ui
