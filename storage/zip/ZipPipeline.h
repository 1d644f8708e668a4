#pragma once

// The threading shared by the writer and the reader: worker threads take entries in archive
// order, the calling thread consumes their results in the same order (so hooks run on it, in
// order), and progress is counted in bytes and reported in whole percent.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tb::zippipe {

// 0 asks for one thread per processor.
inline int threadCount(int requested)
{
    const int n = requested > 0 ? requested : int(std::thread::hardware_concurrency());
    return qBound(1, n, 64);
}

struct PooledJob {
    bool ready = false;         // guarded by the pool's lock
    std::exception_ptr error;   // a failure of the whole operation, raised again in order
};

template <typename Job, typename State>
class OrderedPool {
public:
    using Work = std::function<void(Job&, State&)>;
    // Under the lock: may the next job start now (the writer bounds the memory held ahead).
    using Admit = std::function<bool(const Job&)>;
    // Under the lock, once the work is done.
    using Finished = std::function<void(Job&)>;

    OrderedPool() = default;
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;
    ~OrderedPool() { stop(); }

    void start(int threads, Work work, Admit admit = {}, Finished finished = {})
    {
        m_work = std::move(work);
        m_admit = std::move(admit);
        m_finished = std::move(finished);
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { loop(); });
    }

    void submit(Job* job)
    {
        std::lock_guard lock(m_mutex);
        m_todo.push_back(job);
        m_workCv.notify_one();
    }

    // Runs `f` under the lock and lets waiting workers look again.
    template <typename F>
    void locked(F&& f)
    {
        {
            std::lock_guard lock(m_mutex);
            f();
        }
        m_workCv.notify_all();
    }

    // Waits until `job` is ready, calling `tick` (without the lock) about every 100 ms. False when
    // `cancelled` turned true first.
    bool wait(Job& job, const std::function<bool()>& cancelled, const std::function<void()>& tick)
    {
        std::unique_lock lock(m_mutex);
        m_awaited = &job;
        while (!job.ready) {
            if (cancelled())
                break;
            m_doneCv.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            tick();
            lock.lock();
        }
        m_awaited = nullptr;
        return job.ready && !cancelled();
    }

    // Lets the running jobs finish and ends the threads; jobs not started stay unready.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_workCv.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void loop()
    {
        State state;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_workCv.wait(lock, [this] { return m_stop || (!m_todo.empty() && (!m_admit || m_admit(*m_todo.front()))); });
            if (m_stop)
                return;
            Job* job = m_todo.front();
            m_todo.pop_front();
            lock.unlock();
            try {
                m_work(*job, state);
            } catch (...) {
                job->error = std::current_exception();
            }
            lock.lock();
            job->ready = true;
            if (m_finished)
                m_finished(*job);
            // Only the job waited for wakes the waiter: the others are ready when it gets to them.
            if (job == m_awaited)
                m_doneCv.notify_all();
        }
    }

    Work m_work;
    Admit m_admit;
    Finished m_finished;
    std::mutex m_mutex;
    std::condition_variable m_workCv;
    std::condition_variable m_doneCv;
    std::deque<Job*> m_todo;
    Job* m_awaited = nullptr; // the job wait() waits for
    std::vector<std::thread> m_threads;
    bool m_stop = false;
};

// Bytes done of a known total, reported through `hook` in whole percent: 0 first, then each new
// percent up to 99 while work goes on, 100 at the end.
class Progress {
public:
    explicit Progress(const std::function<void(int)>& hook) : m_hook(hook) {}
    std::atomic<quint64> done{0};
    void setTotal(quint64 total) { m_total = total; }
    void begin()
    {
        if (m_hook) {
            m_last = 0;
            m_hook(0);
        }
    }
    void report()
    {
        if (!m_hook || m_total == 0)
            return;
        const int percent = int(qMin<quint64>(99, done.load() * 100 / m_total));
        if (percent > m_last) {
            m_last = percent;
            m_hook(percent);
        }
    }
    void end()
    {
        if (m_hook && m_last < 100) {
            m_last = 100;
            m_hook(100);
        }
    }

private:
    const std::function<void(int)>& m_hook;
    quint64 m_total = 0;
    int m_last = -1;
};

} // namespace tb::zippipe
