/*
 * Inspects running processes through /proc, splits command lines into words by shell quoting
 * rules, and starts programs with posix_spawnp. runProgram splits the line, builds argv, sets the
 * child's descriptors, signals and process group, spawns directly or through a Starter's thread,
 * then polls waitpid until the program ends, the wait is cancelled or the deadline passes. A
 * program no longer waited for goes to a detached thread that reaps it.
 */
#include "platform/Processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tb::processes {

namespace {

constexpr qsizetype shortNameLength = 15; // the system's limit for /proc/<pid>/comm

QString fileNameOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the whole text is returned.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

QStringList loaded()
{
    QStringList result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        // Only entries that parse as numbers (process ids) are kept.
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString base = QStringLiteral("/proc/") + entry;
        // An empty target means the link could not be read; such a process falls back to its comm
        // name.
        QString exe = QFile::symLinkTarget(base + QStringLiteral("/exe"));
        if (!exe.isEmpty()) {
            // The executable was replaced or removed while the process runs.
            if (exe.endsWith(QStringLiteral(" (deleted)")))
                exe.chop(10);
            result << exe;
            continue;
        }
        QFile comm(base + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) {
            const QString name = QString::fromLocal8Bit(comm.readAll()).trimmed();
            if (!name.isEmpty())
                result << name;
        }
    }
    return result;
}

bool isLoaded(const QString& name, bool fullPath)
{
    // Without fullPath only the file name of `name` counts, e.g. "/usr/bin/editor" becomes
    // "editor".
    const QString wanted = fullPath ? name.trimmed() : fileNameOf(name.trimmed());
    if (wanted.isEmpty())
        return false;
    for (const QString& process : loaded()) {
        const bool hasFolder = process.contains(u'/');
        if (fullPath) {
            // With fullPath, short names without a folder can never match.
            if (hasFolder && process.compare(wanted, Qt::CaseInsensitive) == 0)
                return true;
            continue;
        }
        // A comm name has no folder and is cut to 15 characters, so the wanted name is cut the
        // same way: "averylongprogramname" is compared as "averylongprogra".
        if (hasFolder) {
            if (fileNameOf(process).compare(wanted, Qt::CaseInsensitive) == 0)
                return true;
        } else if (process.compare(wanted.left(shortNameLength), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool splitCommandLine(const QString& commandLine, QStringList* words, QString* error)
{
    words->clear();
    QString word;
    bool inWord = false;
    const qsizetype n = commandLine.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = commandLine[i];
        // A blank ends a word only if one was started, so runs of blanks add nothing, while ''
        // sets inWord and yields an empty argument: a '' b gives a, "", b.
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inWord)
                words->push_back(word);
            word.clear();
            inWord = false;
        } else if (c == u'\'') {
            // Everything up to the next ' is taken literally, backslashes included, and the word
            // goes on after it: ab'c d' gives "abc d".
            const qsizetype close = commandLine.indexOf(u'\'', i + 1);
            if (close < 0) {
                *error = QStringLiteral("unmatched ' in the command line");
                return false;
            }
            word += commandLine.mid(i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == u'"') {
            qsizetype j = i + 1;
            for (; j < n && commandLine[j] != u'"'; ++j) {
                // Inside double quotes a backslash before any other character stays as it is.
                if (commandLine[j] == u'\\' && j + 1 < n) {
                    const QChar next = commandLine[j + 1];
                    if (next == u'"' || next == u'\\' || next == u'$' || next == u'`') {
                        word += next;
                        ++j;
                        continue;
                    }
                    if (next == u'\n') {
                        ++j;
                        continue;
                    }
                }
                word += commandLine[j];
            }
            if (j >= n) {
                *error = QStringLiteral("unmatched \" in the command line");
                return false;
            }
            inWord = true;
            i = j;
        } else if (c == u'\\') {
            // A backslash as the very last character adds nothing but still starts a word.
            if (i + 1 < n) {
                ++i;
                if (commandLine[i] != u'\n')
                    word += commandLine[i];
            }
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words->push_back(word);
    if (words->isEmpty()) {
        *error = QStringLiteral("the command line is empty");
        return false;
    }
    return true;
}

namespace {

// Collects a program's exit status once it ends, so that a program left running never stays
// behind as a zombie.
void reapLater(pid_t pid)
{
    // waitpid blocks until the child ends and is retried only when a signal interrupts it.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Owns the spawn file actions and attributes so they are destroyed on every return of runProgram.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

Starter::Starter()
{
    // The worker leaves only when stopping with no work pending, so work handed over before the
    // destructor still runs; the lock is released while the work runs.
    m_thread = std::thread([this] {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_work || m_stopping; });
            if (!m_work)
                return;
            lock.unlock();
            (*m_work)();
            lock.lock();
            m_work = nullptr;
            m_changed.notify_all();
        }
    });
}

Starter::~Starter()
{
    {
        std::lock_guard lock(m_mutex);
        // Setting m_stopping under the lock means the worker cannot miss it between its check and
        // its wait.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Starter::run(const std::function<void()>& work)
{
    // m_work points at the caller's function, which stays alive because run returns only after the
    // worker has cleared it; m_callMutex keeps a second caller from overwriting it meanwhile.
    std::lock_guard call(m_callMutex);
    std::unique_lock lock(m_mutex);
    m_work = &work;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_work == nullptr; });
}

ProgramRun runProgram(const QString& commandLine, int limitSeconds, const std::function<bool()>& cancelled,
                      Starter* starter)
{
    ProgramRun run;
    QStringList words;
    QString splitError;
    if (!splitCommandLine(commandLine, &words, &splitError)) {
        run.errorCode = EINVAL;
        run.errorText = splitError;
        return run;
    }
    // argv points into storage, so storage must not change once argv is built; the final nullptr
    // ends the list.
    std::vector<QByteArray> storage;
    for (const QString& w : words)
        storage.push_back(QFile::encodeName(w));
    std::vector<char*> argv;
    for (QByteArray& b : storage)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    // Descriptors 0 to 2 are reopened on /dev/null, read-only for 0 and write-only for 1 and 2;
    // everything from 3 up is closed in the child.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // These signals start at their default action in the child, with an empty mask, whatever the
    // calling thread blocks or handles.
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Group 0 makes the child leader of a new group named by its own id.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    int rc = 0;
    // The lambda captures by reference, so rc and pid are written back even when a Starter runs it
    // on another thread.
    const std::function<void()> spawn = [&] {
        // posix_spawnp searches PATH when argv[0] has no slash and returns its error number
        // instead of setting errno.
        rc = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    };
    if (starter)
        starter->run(spawn);
    else
        spawn();
    if (rc != 0) {
        run.errorCode = rc;
        run.errorText = QString::fromLocal8Bit(std::strerror(rc));
        return run;
    }
    run.pid = pid;
    if (limitSeconds < 0) {
        run.end = ProgramEnd::LeftRunning;
        reapLater(pid);
        return run;
    }
    // 0 waits forever; N waits N*1000 ms, e.g. 5 gives 5000.
    QDeadlineTimer deadline = limitSeconds == 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                : QDeadlineTimer(qint64(limitSeconds) * 1000);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so cancellation and the deadline are checked
        // between polls.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.end = ProgramEnd::Ended;
            // A program ended by a signal has no exit status and reports -1.
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
        if (done < 0 && errno != EINTR) {
            // Somebody else collected it: it has ended.
            run.end = ProgramEnd::Ended;
            return run;
        }
        // Cancelling only stops the wait; the program keeps running and is reaped in the
        // background.
        if (cancelled && cancelled()) {
            run.end = ProgramEnd::Cancelled;
            reapLater(pid);
            return run;
        }
        if (deadline.hasExpired()) {
            run.end = ProgramEnd::LeftRunning;
            reapLater(pid);
            return run;
        }
        const qint64 remaining = deadline.remainingTime(); // -1: no limit
        ::usleep(useconds_t(remaining < 0 || remaining > 100 ? 100 : std::max<qint64>(remaining, 1)) * 1000);
    }
}

} // namespace tb::processes
