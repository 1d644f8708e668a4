#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tb::processes {

// Executable paths of the running processes that this user may inspect ("/proc/<pid>/exe").
// A process whose executable cannot be read is listed by its short name ("/proc/<pid>/comm",
// at most 15 characters) without a folder.
QStringList loaded();

// Whether a process of `name` is running, compared without regard to case: with `fullPath` the
// whole executable path, else only file names (the file name of `name` against that of each
// executable, or against a process's short name, which the system cuts to 15 characters).
bool isLoaded(const QString& name, bool fullPath = false);

// Splits a command line into a program and its arguments by the shell's quoting rules: blanks
// separate words; '...' keeps everything literally; "..." keeps everything but a backslash
// before ", \\, $ or ` (and a backslash-newline pair, which vanishes); outside quotes a backslash
// keeps the next character. Nothing is expanded (no variables, no "~", no patterns): the words
// go to the program as they are, never through a shell. False, with `error` set, for an unmatched
// quote or an empty command.
bool splitCommandLine(const QString& commandLine, QStringList* words, QString* error);

// A thread that starts programs for others. Linux keeps a nice value per thread, and a new
// process takes that of the thread that starts it: a run thread that lowers (or raises) its own
// priority starts its programs through a starter made before it did, and they run at the
// priority the program itself has. Changing the nice value in the new process instead would not
// do: without the privilege for it (root or CAP_SYS_NICE, or a high enough RLIMIT_NICE) a nice
// value can only be raised, never lowered again, so a program started from a run thread at idle
// priority (19) would stay at 19.
class Starter {
public:
    Starter();
    ~Starter();
    Starter(const Starter&) = delete;
    Starter& operator=(const Starter&) = delete;

    // Runs `work` on the starter's thread and returns when it is done. `work` must not throw.
    void run(const std::function<void()>& work);

private:
    std::mutex m_callMutex; // one call at a time
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()>* m_work = nullptr;
    bool m_stopping = false;
    std::thread m_thread;
};

// How a program started by runProgram was left.
enum class ProgramEnd { NotStarted, Ended, LeftRunning, Cancelled };

struct ProgramRun {
    ProgramEnd end = ProgramEnd::NotStarted;
    int errorCode = 0;  // the system's error number when the start failed
    QString errorText;  // the system's text for it
    int exitCode = -1;  // when it ended
    qint64 pid = 0;
};

// Starts the command line as a new process (own process group, standard channels on /dev/null,
// no descriptors of ours) and waits: `limitSeconds` -1 not at all, 0 until it ends, N at most N
// seconds. `cancelled` is polled every 100 ms and ends the wait. A program still running when the
// wait ends is left running (and reaped in the background when it ends). With `starter` the
// program is started on the starter's thread (and so at its priority), else on the calling one.
// Thread-safe.
ProgramRun runProgram(const QString& commandLine, int limitSeconds, const std::function<bool()>& cancelled = {},
                      Starter* starter = nullptr);

} // namespace tb::processes
