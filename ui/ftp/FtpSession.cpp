#include "ui/ftp/FtpSession.h"

#include "storage/ftp/TFTP.h"

namespace tb::ui {

FtpSession::FtpSession() : m_context(new QObject)
{
    m_context->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("FtpSession"));
    m_thread.start();
}

FtpSession::~FtpSession()
{
    // Reached only after the thread has finished (release()).
    m_thread.wait();
}

void FtpSession::run(std::function<void(TFTP& ftp)> call, std::function<void()> done)
{
    if (m_released)
        return;
    ++m_pending;
    QMetaObject::invokeMethod(
        m_context,
        [this, call = std::move(call), done = std::move(done)]() mutable {
            if (!m_ftp) {
                m_ftp = std::make_unique<TFTP>();
                m_ftp->setCancelCheck([this] { return m_cancelled.load(); });
            }
            // Set before every call: disconnecting clears the wrapper's callbacks.
            m_ftp->setLogCallback([this](const QString& text) {
                QMetaObject::invokeMethod(
                    this,
                    [this, text] {
                        if (!m_released)
                            emit logLine(text);
                    },
                    Qt::QueuedConnection);
            });
            if (!m_cancelled)
                call(*m_ftp);
            // The session outlives every event posted to it: it is deleted only after its thread ended.
            QMetaObject::invokeMethod(
                this,
                [this, done = std::move(done)] {
                    --m_pending;
                    if (!m_released && done)
                        done();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void FtpSession::release()
{
    if (m_released)
        return;
    m_released = true;
    m_cancelled = true;
    connect(&m_thread, &QThread::finished, this, &QObject::deleteLater);
    // The connection is closed on the thread that made it, after the call in progress.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_ftp.reset();
            m_thread.quit();
        },
        Qt::QueuedConnection);
}

} // namespace tb::ui
