#pragma once

#include "app/crash/CrashLog.h"

#include <QApplication>

#include <functional>

namespace tb::crash {

// How a failure ends the program. Every failure nobody handled — a fatal signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT), std::terminate (also an exception leaving a thread), an exception
// leaving an event handler, an error of the start-up — takes one way: the failing process writes
// the crash log into the data folder, runs the program's clean-up when it safely can, starts the
// same executable in its report mode ("-crashreport <pid>") and ends with code 0. The report
// process does all the rest (runReport in ErrorReport.h): settings, error window, history,
// sending, restart. The first failure of a process is the only one reported: a later failure on
// another thread waits for the process to end, and one on the reporting thread itself is ignored.
//
// A signal handler may do almost nothing safely (no allocation, no locks, no Qt), so what it
// writes was prepared beforehand: the paths, the arguments and the program's state, which the
// main thread renews every 250 ms from the status provider.

// What the program tells the handlers about itself; asked on the main thread only.
struct ProgramStatus {
    bool started = false;
    bool databaseConnected = false;
    int runningTaskId = 0;
};

// Installs the signal and terminate handlers. Call first in main, before any thread starts.
void install();
// Installed by install(): whether this process reports its failures.
bool installed();

// The source of the program's state, asked on the main thread (needs the application object).
void setStatusProvider(std::function<ProgramStatus()> provider);
// Asks the provider at once (after changes the handlers must not miss, such as the end of the
// start-up).
void refreshStatus();

// The program's clean-up in its critical-error form: runs on the main thread before the report
// process starts (for a failure on another thread it is handed to the main thread, which gets
// 5 seconds). Never called from a signal handler. Exceptions it raises are ignored.
void setCleanUp(std::function<void()> cleanUp);

// Ends the process through the critical-error path for `failure`. Returns only for a failure
// that comes while this same thread reports an earlier one (that one is ignored).
void fail(const Failure& failure);
// The same for the exception being handled (call inside a catch block); `receiver` names the
// object whose event handler raised it, when there is one.
void failWithCurrentException(const QString& receiver = {});

// The data folder file the failing process `pid` writes its crash log into.
QString draftLogPath(qint64 pid);

// The application object of the program: an exception that leaves an event handler ends the
// program through the critical-error path instead of unwinding through the event loop.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace tb::crash
