// Window tests on a real X server: a private Xvfb started for the test process, so that windows
// are mapped, laid out and painted as on a desktop (no window manager), with a notification area
// (trayer) where it is installed.
#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child of the test process: it ends with the test process, whatever way that ends, and
// keeps none of its output streams (a runner waiting for them would wait for the child too).
void detachChild()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

pid_t g_xvfb = 0;
pid_t g_tray = 0;

// Starts Xvfb on a display it picks itself (-displayfd); returns the display name, empty when
// Xvfb cannot be started.
std::string startXvfb()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    g_xvfb = fork();
    if (g_xvfb < 0)
        return {};
    if (g_xvfb == 0) {
        close(fds[0]);
        detachChild();
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return {};
    return ":" + number;
}

// A notification area on the display, when trayer is installed.
void startTray()
{
    g_tray = fork();
    if (g_tray == 0) {
        detachChild();
        execlp("trayer", "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "64",
               "--height", "24", "--SetDockType", "true", static_cast<char*>(nullptr));
        _exit(127);
    }
}

// Ends a child: SIGTERM, and SIGKILL when it has not ended after two seconds (a server that gets
// the signal between two waits may sleep on).
void endChild(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

void stopXvfb()
{
    endChild(g_tray);
    endChild(g_xvfb);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (listing) {
        // Test discovery needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    const std::string display = startXvfb();
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        stopXvfb();
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    startTray();
    int rc = 0;
    {
        QApplication app(argc, argv);
        // trayer takes a moment to claim the notification area; without it the tests run without one.
        QElapsedTimer waited;
        waited.start();
        while (g_tray > 0 && !QSystemTrayIcon::isSystemTrayAvailable() && waited.elapsed() < 3000) {
            if (waitpid(g_tray, nullptr, WNOHANG) == g_tray)
                g_tray = 0; // not installed or failed: no notification area
            QThread::msleep(20);
        }
        rc = RUN_ALL_TESTS();
    }
    stopXvfb();
    return rc;
}
