/*
 * Makes every unhandled failure end one way: write a crash log into the data folder, run the
 * clean-up where possible, start the executable with "-crashreport <pid>", then exit. install()
 * fills fixed global buffers beforehand (paths, argv, header, state text), so onFatalSignal needs
 * only open, write, fork and exec on them. fail() is the path for terminate and for exceptions
 * leaving event handlers, and builds its log with Qt. Both paths claim g_failingThread by
 * compare-exchange, so only the first failing thread reports. The state text is double-buffered
 * and renewed by renderState whenever the status provider is asked.
 */
#include "app/crash/CrashHandler.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "codec/KeyValue.h"

#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QSemaphore>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace tb::crash {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kPathSize = 4096;
// Largest state text in bytes. renderState cuts the context to half this many characters when the
// rendered lines are longer.
constexpr std::size_t kStateSize = 64 * 1024;

// ---- prepared by install() for the signal handler ----
bool g_installed = false;
pid_t g_pid = 0;
// The path buffers are filled by install(), because the signal handler can neither allocate nor
// call Qt. Each holds at most kPathSize - 1 bytes and a NUL.
char g_dataFolder[kPathSize];
char g_draftPath[kPathSize];
char g_executable[kPathSize];
char g_pidText[24];
char g_reportArgument[] = "-crashreport";
// Arguments of the report process: executable, "-crashreport", pid, and a null terminator.
char* g_argv[4];
char g_header[1024];
// The signal handlers run on this stack (SA_ONSTACK), so a failure that exhausted the normal stack
// can still be reported.
alignas(16) char g_alternateStack[256 * 1024];

// The state lines, written whole into the buffer not in use and then switched to.
struct StateText {
    char text[kStateSize];
    std::size_t length = 0;
};
// renderState writes the buffer g_stateIndex does not point to and only then switches the index,
// so a reader of the index always sees a complete text.
StateText g_state[2];
std::atomic<int> g_stateIndex{0};
std::atomic<bool> g_started{false};
// Last status values, kept apart from the text so that fail() on another thread can use them
// without asking the provider.
std::atomic<bool> g_databaseConnected{false};
std::atomic<int> g_runningTaskId{0};

// The thread reporting the first failure (0: none yet), and whether its crash log is written.
std::atomic<pid_t> g_failingThread{0};
std::atomic<bool> g_logWritten{false};

std::function<ProgramStatus()> g_provider;
std::function<void()> g_cleanUp;

// The signal handler reads and writes these atomics, so they must not fall back to locks.
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

pid_t currentThread()
{
    // Kernel thread id. The main thread's id equals the process id, which is how fail() and
    // writeSignalLog tell the main thread from the others.
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void copyText(char* target, std::size_t size, const QByteArray& text)
{
    // Copies at most size - 1 bytes and always terminates the copy: size 4 and text "abcdef" store
    // "abc".
    const std::size_t n = std::min<std::size_t>(size - 1, static_cast<std::size_t>(text.size()));
    std::memcpy(target, text.constData(), n);
    target[n] = '\0';
}

// ---- async-signal-safe helpers ----

void writeAll(int fd, const char* data, std::size_t size)
{
    // Retries after EINTR and after short writes. Any other error, or a write of zero bytes, ends
    // it silently.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

// Digits are built backwards from the end of the buffer and padded with zeros up to minDigits: 255
// in base 16 with minDigits 4 gives "00ff".
void writeNumber(int fd, unsigned long long value, int base, int minDigits = 1)
{
    char buffer[32];
    char* p = buffer + sizeof(buffer);
    int digits = 0;
    do {
        *--p = "0123456789abcdef"[value % static_cast<unsigned>(base)];
        value /= static_cast<unsigned>(base);
        ++digits;
    } while (value != 0 || digits < minDigits);
    writeAll(fd, p, static_cast<std::size_t>(buffer + sizeof(buffer) - p));
}

// Creates the folder and its missing parents.
void makeFolders(char* path)
{
    // Each "/" after the first character is set to NUL in place so that each prefix can be
    // created, then put back. The path must therefore be writable. mkdir errors, such as a folder
    // that already exists, are ignored.
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(path, 0700);
        *p = '/';
    }
    mkdir(path, 0700);
}

// Starts the report process. True when its executable was started (the exec succeeded).
bool startReporter()
{
    int pipeFds[2];
    // Both ends are close-on-exec. A successful exec closes the child's write end, so the parent's
    // read sees end of file (0). A failed exec writes its errno first, so the read returns a
    // positive count.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // _Fork runs no fork handlers, which lets it be called from a signal handler.
    const pid_t child = _Fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        // Nothing of the failing process but the standard streams goes along; the signal being
        // handled must not stay blocked in the new program.
        const unsigned keep = static_cast<unsigned>(pipeFds[1]);
        // Closes descriptors 3 to keep - 1 and keep + 1 upwards, leaving the standard streams and
        // the pipe's write end open.
        if (keep > 3)
            syscall(SYS_close_range, 3u, keep - 1, 0u);
        syscall(SYS_close_range, keep + 1, ~0u, 0u);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(g_executable, g_argv, environ);
        const int error = errno;
        writeAll(pipeFds[1], reinterpret_cast<const char*>(&error), sizeof(error));
        _exit(127);
    }
    close(pipeFds[1]);
    int error = 0;
    ssize_t n;
    do
        n = read(pipeFds[0], &error, sizeof(error));
    while (n < 0 && errno == EINTR);
    close(pipeFds[0]);
    return n == 0; // the pipe closed on a successful exec
}

// Restores the default action and unblocks the signal, which stays blocked while its own handler
// runs. Raising it again then ends the process by that signal. _exit with 128 + signal is used
// only if the raise returns.
[[noreturn]] void dieBySignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

const char* signalText(int signal)
{
    switch (signal) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating-point exception";
    case SIGABRT: return "Aborted";
    default: return "Fatal signal";
    }
}

// Uses only raw writes of the text prepared by install() and renderState. If the draft cannot be
// opened, nothing is written.
void writeSignalLog(int signal, const siginfo_t* info, pid_t thread)
{
    makeFolders(g_dataFolder);
    const int fd = open(g_draftPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    writeText(fd, g_header);
    writeText(fd, kThreadKey);
    writeNumber(fd, static_cast<unsigned long long>(thread), 10);
    writeText(fd, thread == g_pid ? " (main thread)\n" : " (other thread)\n");
    writeText(fd, kTypeKey);
    writeText(fd, signalName(signal));
    writeText(fd, "\n");
    writeText(fd, kMessageKey);
    writeText(fd, signalText(signal));
    writeText(fd, " (signal ");
    writeNumber(fd, static_cast<unsigned long long>(signal), 10);
    writeText(fd, ")");
    // For SIGABRT there is no address to show. Other signals print si_addr as 16 hex digits.
    if (signal != SIGABRT && info) {
        writeText(fd, " at address 0x");
        writeNumber(fd, reinterpret_cast<std::uintptr_t>(info->si_addr), 16, 16);
    }
    writeText(fd, "\n");
    // renderState stops switching once g_failingThread is set, so this buffer stays unchanged
    // while it is written out.
    const StateText& state = g_state[g_stateIndex.load()];
    writeAll(fd, state.text, state.length);
    writeText(fd, kCallStackLine);
    writeText(fd, "\n");
    void* frames[128];
    // backtrace_symbols_fd writes to the descriptor without allocating, unlike backtrace_symbols.
    // The unwinder was already loaded by install().
    backtrace_symbols_fd(frames, backtrace(frames, 128), fd);
    close(fd);
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const pid_t self = currentThread();
    pid_t first = 0;
    // The first failing thread wins the compare-exchange. On failure, first holds the winner's id.
    if (!g_failingThread.compare_exchange_strong(first, self)) {
        if (first != self)
            for (;;)
                pause(); // the first failure ends the process
        // A failure while this thread reports an earlier one: report that one if its log is there.
        if (g_logWritten.load() && startReporter())
            _exit(0);
        dieBySignal(signal);
    }
    // g_logWritten is set only after the log has been written, so a second failure on this thread
    // knows whether there is a log to report.
    writeSignalLog(signal, info, self);
    g_logWritten = true;
    if (startReporter())
        _exit(0);
    dieBySignal(signal);
}

// ---- the normal paths ----

QString demangled(const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Falls back to the raw name when demangling fails. __cxa_demangle allocates with malloc,
    // hence free. free(nullptr) does nothing.
    const QString result = status == 0 && text ? QString::fromLocal8Bit(text) : QString::fromLocal8Bit(name);
    std::free(text);
    return result;
}

// Type and message of the exception being handled.
Failure describeCurrentException()
{
    Failure f;
    const std::type_info* type = abi::__cxa_current_exception_type();
    f.type = type ? demangled(type->name()) : QStringLiteral("unknown exception");
    try {
        // Rethrowing inside the try is what lets the catch clauses see the current exception by
        // its type. ZKError is tried first.
        throw;
    } catch (const ZKError& e) {
        f.message = e.text();
    } catch (const std::exception& e) {
        f.message = exceptionText(e);
    } catch (...) {
        f.message = QStringLiteral("unknown exception");
    }
    return f;
}

// The critical-error context as a crash log may carry it: every password value masked, since the
// log is kept in the data folder and sent to the maker.
QString reportedContext()
{
    return maskPasswords(criticalError());
}

void renderState(const ProgramStatus& status)
{
    // The atomics are updated even after a failure has started, so statusSeenLast reflects the
    // last provider answer.
    g_started = status.started;
    g_databaseConnected = status.databaseConnected;
    g_runningTaskId = status.runningTaskId;
    if (g_failingThread.load() != 0)
        return; // a signal handler may be reading the buffer in use
    ProgramState state{status.started, status.databaseConnected, status.runningTaskId, reportedContext()};
    QByteArray text = stateLines(state).toUtf8();
    // When the text is too long, the context is cut to its first 32768 characters and the lines
    // are rendered again.
    if (text.size() > static_cast<qsizetype>(kStateSize)) {
        state.context = state.context.left(static_cast<qsizetype>(kStateSize) / 2);
        text = stateLines(state).toUtf8();
    }
    // Writes into the buffer not in use, then publishes it by storing its index.
    const int next = 1 - g_stateIndex.load();
    std::memcpy(g_state[next].text, text.constData(), static_cast<std::size_t>(text.size()));
    g_state[next].length = static_cast<std::size_t>(text.size());
    g_stateIndex = next;
}

ProgramStatus statusSeenLast()
{
    return {g_started.load(), g_databaseConnected.load(), g_runningTaskId.load()};
}

void runCleanUp(bool mainThread)
{
    if (!g_cleanUp)
        return;
    if (mainThread) {
        try {
            g_cleanUp();
        } catch (...) {
        }
        return;
    }
    if (!qApp)
        return;
    // The failing thread waits as for a synchronous message, but not for ever: the main thread may
    // itself be waiting for the failing one.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        qApp,
        [done] {
            try {
                g_cleanUp();
            } catch (...) {
            }
            done->release();
        },
        Qt::QueuedConnection);
    // Waits at most 5000 ms, then goes on to start the reporter either way.
    done->tryAcquire(1, 5000);
}

[[noreturn]] void onTerminate()
{
    Failure f;
    // Inside a terminate handler, current_exception gives the exception that caused terminate, or
    // null when there was none.
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (...) {
            f = describeCurrentException();
        }
    } else {
        f.type = QStringLiteral("std::terminate");
        f.message = QStringLiteral("terminate called without an active exception");
    }
    f.callStack = currentCallStack();
    fail(f);
    // The reporting thread itself ended up here: its own signal handler decides.
    std::abort();
}

} // namespace

QString draftLogPath(qint64 pid)
{
    // Pid 4711 gives "<data folder>CrashLog-4711.tmp". The data folder already ends with "/".
    return dataFolder() + QStringLiteral("CrashLog-") + QString::number(pid) + QStringLiteral(".tmp");
}

void install()
{
    g_pid = getpid();
    copyText(g_dataFolder, kPathSize, QFile::encodeName(dataFolder()));
    copyText(g_draftPath, kPathSize, QFile::encodeName(draftLogPath(g_pid)));
    // readlink does not terminate its result and returns -1 on failure; the failure case leaves an
    // empty path.
    const ssize_t n = readlink("/proc/self/exe", g_executable, kPathSize - 1);
    g_executable[n > 0 ? n : 0] = '\0';
    std::snprintf(g_pidText, sizeof(g_pidText), "%d", static_cast<int>(g_pid));
    g_argv[0] = g_executable;
    g_argv[1] = g_reportArgument;
    g_argv[2] = g_pidText;
    g_argv[3] = nullptr;
    copyText(g_header, sizeof(g_header),
             (headerLine() + u'\n' + QLatin1String(kProcessKey) + QString::number(g_pid) + u'\n').toUtf8());
    // Renders the default state, so the signal handler has state lines before any provider is set.
    renderState({});

    // The first call loads the unwinder, which a signal handler must not do.
    void* frames[4];
    backtrace(frames, 4);

    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof(g_alternateStack);
    // sigaltstack applies to the calling thread only, which is why install runs before other
    // threads start.
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // sa_mask is empty, so the other fatal signals stay deliverable while a handler runs. Only the
    // signal being handled is blocked.
    for (int s : kFatalSignals)
        sigaction(s, &action, nullptr);
    std::set_terminate(onTerminate);
    g_installed = true;
}

bool installed()
{
    return g_installed;
}

void setStatusProvider(std::function<ProgramStatus()> provider)
{
    g_provider = std::move(provider);
    // The timer is created once and owned by the application object. Without an application
    // object, no timer is made and only the direct refresh below happens.
    static QTimer* timer = nullptr;
    if (!timer && qApp) {
        timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [] { refreshStatus(); });
        timer->start(250);
    }
    refreshStatus();
}

void refreshStatus()
{
    if (!g_provider)
        return;
    try {
        // An exception from the provider is dropped, and the last rendered state stays in place.
        renderState(g_provider());
    } catch (...) {
    }
}

void setCleanUp(std::function<void()> cleanUp)
{
    g_cleanUp = std::move(cleanUp);
}

void fail(const Failure& failure)
{
    const pid_t self = currentThread();
    pid_t first = 0;
    // The same thread coming back returns to its caller. Any other thread waits until the process
    // ends.
    if (!g_failingThread.compare_exchange_strong(first, self)) {
        if (first == self)
            return;
        for (;;)
            pause();
    }
    const bool mainThread = self == getpid();
    ProgramStatus status = statusSeenLast();
    // Only the main thread asks the provider. Other threads use the values renderState last
    // stored.
    if (mainThread && g_provider) {
        try {
            status = g_provider();
        } catch (...) {
        }
    }
    const ProgramState state{status.started, status.databaseConnected, status.runningTaskId, reportedContext()};
    const QByteArray log = buildCrashLog(failure, state, getpid(), self, mainThread).toUtf8();
    makeFolders(g_dataFolder);
    const int fd = open(g_draftPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        writeAll(fd, log.constData(), static_cast<std::size_t>(log.size()));
        close(fd);
    }
    g_logWritten = true;

    // The clean-up runs after the log is on disk, so a clean-up that hangs or fails loses no log.
    runCleanUp(mainThread);
    if (startReporter())
        _exit(0);
    // When the reporter cannot be started, the log goes to standard error instead and the exit
    // code is 1.
    std::fprintf(stderr, "%s", log.constData());
    std::fprintf(stderr, "The error report could not be started: %s\n", g_executable);
    _exit(1);
}

void failWithCurrentException(const QString& receiver)
{
    Failure f = describeCurrentException();
    f.receiver = receiver;
    f.callStack = currentCallStack();
    fail(f);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        QString where;
        // Gives, for example, QTimer "tick", event 1. A null receiver leaves it empty, so no
        // receiver line is written.
        if (receiver)
            where = QString::fromLatin1(receiver->metaObject()->className()) + QStringLiteral(" \"") +
                    receiver->objectName() + QStringLiteral("\", event ") + QString::number(event ? event->type() : 0);
        failWithCurrentException(where);
        return false;
    }
}

} // namespace tb::crash
