// A small program that fails on purpose, in the ways the critical-error path must catch, twice at
// about the same moment. It also serves as its own report process and as the restarted program.
//
//   tb_crash_probe <mode> [started] [nodb] [task=<id>] [context=<text>]
//     segv       the main thread and a second thread write through a null pointer
//     overflow   the main thread runs out of stack
//     terminate  two threads call std::terminate
//     thread     two threads leave their run() with an exception
//     event      two timer events throw; the second comes while the first is being reported
//   The critical-error context is "Probe: mode=<mode>" unless given.
//   tb_crash_probe -crashreport <pid>   the report process
//   tb_crash_probe -progrestarted       the restarted program: leaves "restarted.txt" in the data folder
//   tb_crash_probe start                a start by the user: says why an automatic restart was
//                                       stopped, as the program does, and ends
#include "app/crash/CrashHandler.h"
#include "app/crash/ErrorReport.h"
#include "app/crash/RestartLimit.h"
#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"

#include <QFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

int* volatile g_nowhere = nullptr;
volatile bool g_deepEnough = false;

// Runs the main thread out of stack: the handler must run on its own stack.
int recurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_deepEnough)
        return frame[0];
    return recurse(depth + 1) + frame[0];
}

void writeNote(const QString& name, const QByteArray& text)
{
    QFile f(tb::dataFolder() + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(text + '\n');
}

class ThrowingThread : public QThread {
public:
    explicit ThrowingThread(std::latch& go) : m_go(go) {}
    void run() override
    {
        m_go.arrive_and_wait();
        throw std::runtime_error("worker failed");
    }

private:
    std::latch& m_go;
};

} // namespace

int main(int argc, char** argv)
{
    tb::setProgramFolder(QStringLiteral(TB_PROGRAM_DIR));
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (tb::crash::isReportMode(arguments)) {
        QApplication app(argc, argv);
        return tb::crash::runReport(arguments);
    }
    if (arguments.value(0) == u"-progrestarted") {
        writeNote(QStringLiteral("restarted.txt"), "restarted");
        return 0;
    }
    if (arguments.value(0) == u"start") {
        QApplication app(argc, argv);
        tb::trace::configure(tb::dataFolder() + QStringLiteral("trace.log"), true);
        tb::crash::tellStoppedRestart(nullptr);
        return 0;
    }

    tb::crash::install();
    tb::crash::Application app(argc, argv);
    const QString mode = arguments.value(0);
    tb::crash::ProgramStatus status;
    status.started = arguments.contains(QStringLiteral("started"));
    status.databaseConnected = !arguments.contains(QStringLiteral("nodb"));
    for (const QString& a : arguments)
        if (a.startsWith(u"task="))
            status.runningTaskId = a.mid(5).toInt();
    tb::crash::setStatusProvider([status] { return status; });
    tb::crash::setCleanUp([] {
        const bool mainThread = syscall(SYS_gettid) == getpid();
        writeNote(QStringLiteral("cleanup.txt"), mainThread ? "main thread" : "other thread");
        // Events still waiting (the second failure of "event") are delivered during the clean-up.
        QCoreApplication::processEvents();
    });
    QString context = QStringLiteral("Probe: mode=") + mode;
    for (const QString& a : arguments)
        if (a.startsWith(u"context="))
            context = a.mid(8);
    tb::setCriticalError(context);
    // A signal handler reports the state as last taken (every 250 ms), not a moment later.
    tb::crash::refreshStatus();

    // Every failing thread and the main thread meet before the failures.
    std::latch go(mode == u"segv" ? 2 : 3);
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<QThread>> workers;
    if (mode == u"segv") {
        threads.emplace_back([&go] {
            go.arrive_and_wait();
            *g_nowhere = 1;
        });
        go.arrive_and_wait();
        *g_nowhere = 2;
    } else if (mode == u"overflow") {
        return recurse(0);
    } else if (mode == u"terminate") {
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&go] {
                go.arrive_and_wait();
                std::terminate();
            });
        go.arrive_and_wait();
    } else if (mode == u"thread") {
        for (int i = 0; i < 2; ++i) {
            workers.push_back(std::make_unique<ThrowingThread>(go));
            workers.back()->start();
        }
        go.arrive_and_wait();
    } else if (mode == u"event") {
        for (int i = 0; i < 2; ++i)
            QTimer::singleShot(0, [i] { throw tb::ZKError(QStringLiteral("Event %1 failed").arg(i + 1)); });
    } else {
        return 2;
    }
    // The failure ends the process; nothing here is meant to be reached.
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    app.exec();
    for (std::thread& t : threads)
        t.join();
    return 3;
}
