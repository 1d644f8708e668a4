// Run results on the desktop's notification service, over a private session bus with a recording
// service in the place of the desktop's.
#include "ui/DesktopNotifier.h"

#include "tests/ui/PrivateBus.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

TEST(DesktopNotifier, SendsTheResultAndOpensTheWindowOnItsAction)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";
    DesktopNotifier notifier(bus.connect(QStringLiteral("client")));
    // No service on the bus yet: nothing is sent.
    EXPECT_FALSE(notifier.notify(QStringLiteral("Task \"A\" run finished"), QStringLiteral("Result: x"), 1));

    test::RecordingNotifications service(bus.connect(QStringLiteral("service")));
    ASSERT_TRUE(notifier.notify(QStringLiteral("Task \"Mail\" run finished"),
                                QStringLiteral("Result: There are errors"), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls.size() == 1; }, 10000));
    const auto& call = service.calls[0];
    EXPECT_EQ(call.summary, QStringLiteral("Task \"Mail\" run finished"));
    EXPECT_EQ(call.body, QStringLiteral("Result: There are errors"));
    EXPECT_EQ(call.icon, QStringLiteral("dialog-error"));
    ASSERT_EQ(call.actions.size(), 2);
    EXPECT_EQ(call.actions[0], QStringLiteral("default"));
    EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), 2);

    QSignalSpy opened(&notifier, &DesktopNotifier::openRequested);
    QTest::qWait(100); // the reply with the id has come back
    service.invoke(call.id + 100, QStringLiteral("default")); // another program's notification
    service.invoke(call.id, QStringLiteral("default"));
    ASSERT_TRUE(opened.wait(10000));
    QTest::qWait(100);
    EXPECT_EQ(opened.count(), 1);

    ASSERT_TRUE(notifier.notify(QStringLiteral("Group \"Nightly\" run finished"), QStringLiteral("Result: OK"), 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.calls.size() == 2; }, 10000));
    EXPECT_EQ(service.calls[1].icon, QStringLiteral("dialog-warning"));
    EXPECT_EQ(service.calls[1].hints.value(QStringLiteral("urgency")).toInt(), 1);
}

} // namespace
} // namespace tb::ui
