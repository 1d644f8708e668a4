#pragma once

#include <QString>

namespace tb::crash {

// The crash log: a text file written by the failing process and read by the report process.
//
//   Tarvel Backup 3.3 (build 1) crash log
//     1.1 Process: 4711
//     2.1 Thread: 4713 (other thread)
//     2.5 Type: SIGSEGV
//     2.6 Message: Segmentation fault at address 0x0000000000000000
//     2.7 Receiver: QTimer "tick", event 1            (exceptions from event handlers only)
//     3.1 Started: 1
//     3.2 Database connected: 1
//     3.3 Running task: 5
//     3.4 Context (Base64): UmVhZFNvdXJjZURhdGE6IC4uLg==
//   Call stack:
//   <one frame a line>
//
// Lines end with LF. Type and message are single lines. The context is the critical-error context
// in Base64 of its UTF-8 bytes, since it may hold line breaks.

inline constexpr char kProcessKey[] = "  1.1 Process: ";
inline constexpr char kThreadKey[] = "  2.1 Thread: ";
inline constexpr char kTypeKey[] = "  2.5 Type: ";
inline constexpr char kMessageKey[] = "  2.6 Message: ";
inline constexpr char kReceiverKey[] = "  2.7 Receiver: ";
inline constexpr char kStartedKey[] = "  3.1 Started: ";
inline constexpr char kDatabaseKey[] = "  3.2 Database connected: ";
inline constexpr char kTaskKey[] = "  3.3 Running task: ";
inline constexpr char kContextKey[] = "  3.4 Context (Base64): ";
inline constexpr char kCallStackLine[] = "Call stack:";

// The failure itself.
struct Failure {
    QString type;     // the exception's class or the signal's name
    QString message;
    QString receiver; // the object whose event handler failed, when known
    QString callStack;
};

// The program at the moment of the failure.
struct ProgramState {
    bool started = false;           // the start-up sequence had completed
    bool databaseConnected = false; // the main connection was open
    int runningTaskId = 0;          // 0: no run in progress
    QString context;                // the critical-error context
};

// The first line of every crash log of this program.
QString headerLine();
// The state lines 3.1 to 3.4, each ending with LF.
QString stateLines(const ProgramState& state);
// A whole crash log.
QString buildCrashLog(const Failure& failure, const ProgramState& state, qint64 pid, qint64 thread, bool mainThread);

// The error text of a report: in the first line that begins with "  2.5 Type", what follows its
// first ":" and the character after it; CR LF; the same part of the line after it.
QString errorTextOf(const QString& log);
// The state lines read back; missing lines read as the defaults.
ProgramState stateOf(const QString& log);

// The frames of the calling thread's stack, one a line, with C++ names demangled.
QString currentCallStack();

} // namespace tb::crash
