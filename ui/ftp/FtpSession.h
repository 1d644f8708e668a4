#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace tb {
class TFTP;
}

namespace tb::ui {

// The FTP wrapper of one window on a thread of its own: the window posts calls, which run one
// after another on that thread with the same `TFTP` (and so the same connection), and gets each
// call's end back on its own thread. The window stays responsive while a server is slow.
//
// A window never deletes the session: release() cancels the call in progress and lets the
// session free itself once its thread has closed the connection, without waiting for it.
class FtpSession : public QObject {
    Q_OBJECT
public:
    FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Runs `call` on the session's thread, then `done` on the owner's thread. After release() no
    // `done` runs any more.
    void run(std::function<void(TFTP& ftp)> call, std::function<void()> done);
    // Calls posted and not yet done.
    int pending() const { return m_pending; }
    // Stops the call in progress (the wrapper's cancel check) and every call after it.
    void cancel() { m_cancelled = true; }
    void release();

    // The session's thread (tests wait for it to end).
    QThread* thread() { return &m_thread; }

signals:
    // The wrapper's protocol log and connection notes (the password hidden), on the owner's thread.
    void logLine(const QString& text);

private:
    ~FtpSession() override;

    QThread m_thread;
    QObject* m_context = nullptr;      // lives on m_thread; freed when it ends
    std::unique_ptr<TFTP> m_ftp;       // used on m_thread only
    std::atomic_bool m_cancelled = false;
    bool m_released = false;
    int m_pending = 0;
};

// Deleter for owning a session: release() instead of delete.
struct FtpSessionRelease {
    void operator()(FtpSession* session) const { session->release(); }
};
using FtpSessionPtr = std::unique_ptr<FtpSession, FtpSessionRelease>;

} // namespace tb::ui
