// One instance per user: a second start hands its arguments over and ends.
#include "platform/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tb {
namespace {

// The first instance may take its time over a forwarded text (a login window waits for the user);
// the second start has its answer before that, and ends.
TEST(SingleInstance, TheSecondStartIsAnsweredBeforeTheTextIsHandled)
{
    test::TempDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString title = QStringLiteral("Forwarding test");
    SingleInstance first(title);
    ASSERT_TRUE(first.tryLock());
    ASSERT_TRUE(first.listen());

    std::atomic<bool> answered{false};
    bool answeredWhileHandling = false;
    QString received;
    QObject::connect(&first, &SingleInstance::messageReceived, [&](const QString& text) {
        // Handling waits, with events going on, until the sender has its answer (5 s at most).
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (answered)
                wait.quit();
        });
        poll.start(10);
        QTimer::singleShot(5000, &wait, &QEventLoop::quit);
        wait.exec();
        answeredWhileHandling = answered;
        received = text;
    });

    std::thread second([&] {
        SingleInstance other(title);
        EXPECT_FALSE(other.tryLock());
        answered = other.forward(QStringLiteral("-q#"), 3000);
    });
    QElapsedTimer waited;
    waited.start();
    while (received.isEmpty() && waited.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answeredWhileHandling);
    EXPECT_EQ(received, QStringLiteral("-q#"));
    qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace tb
