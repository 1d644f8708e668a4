/*
 * Writes and reads the crash log's line format, shared by the failing process and the report
 * process. buildCrashLog and stateLines produce lines with the key prefixes, flattening type,
 * message and receiver to one line each and storing the context as Base64. errorTextOf and stateOf
 * find lines again by their prefixes and accept CR LF line ends. currentCallStack captures the
 * calling thread's frames with C++ names demangled.
 */
#include "app/crash/CrashLog.h"

#include "base/AppInfo.h"

#include <QStringList>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>

namespace tb::crash {

namespace {

QString oneLine(QString text)
{
    // CR and LF each become a blank, so a value cannot start a line that would read as another
    // key.
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

QString key(const char* k)
{
    return QString::fromLatin1(k);
}

QStringList linesOf(const QString& log)
{
    QStringList lines = log.split(u'\n');
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    return lines;
}

// What follows the first ":" of a line and the character after it.
QString afterColon(const QString& line)
{
    return line.mid(line.indexOf(u':') + 2);
}

QString valueOf(const QStringList& lines, const char* k)
{
    const QString prefix = key(k);
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

// "module(mangled+0x12) [0x...]" with the mangled name replaced by its C++ form.
QString demangledFrame(const char* frame)
{
    QString text = QString::fromLocal8Bit(frame);
    const qsizetype open = text.indexOf(u'(');
    // "lib.so(_ZN2tb3fooEv+0x12) [0x5]" gives the name "_ZN2tb3fooEv" between "(" and "+". A frame
    // with no "(" or no name before "+" is returned unchanged.
    const qsizetype plus = text.indexOf(u'+', open + 1);
    if (open < 0 || plus <= open + 1)
        return text;
    const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLocal8Bit();
    int status = 0;
    char* name = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    if (status == 0 && name)
        text = text.left(open + 1) + QString::fromLocal8Bit(name) + text.mid(plus);
    std::free(name);
    return text;
}

} // namespace

QString headerLine()
{
    const AppInfo& info = AppInfo::current();
    return info.title + QStringLiteral(" (build ") + QString::number(info.build) + QStringLiteral(") crash log");
}

QString stateLines(const ProgramState& state)
{
    // The context goes through UTF-8 and Base64, so line breaks in it stay inside its one line.
    return key(kStartedKey) + (state.started ? u'1' : u'0') + u'\n' + key(kDatabaseKey) +
           (state.databaseConnected ? u'1' : u'0') + u'\n' + key(kTaskKey) + QString::number(state.runningTaskId) +
           u'\n' + key(kContextKey) + QString::fromLatin1(state.context.toUtf8().toBase64()) + u'\n';
}

QString buildCrashLog(const Failure& failure, const ProgramState& state, qint64 pid, qint64 thread, bool mainThread)
{
    QString log = headerLine() + u'\n' + key(kProcessKey) + QString::number(pid) + u'\n' + key(kThreadKey) +
                  QString::number(thread) + (mainThread ? QStringLiteral(" (main thread)") : QStringLiteral(" (other thread)")) +
                  u'\n' + key(kTypeKey) + oneLine(failure.type) + u'\n' + key(kMessageKey) + oneLine(failure.message) + u'\n';
    if (!failure.receiver.isEmpty())
        log += key(kReceiverKey) + oneLine(failure.receiver) + u'\n';
    log += stateLines(state) + key(kCallStackLine) + u'\n' + failure.callStack;
    // Adds the final LF when the call stack is empty or lacks one.
    if (!log.endsWith(u'\n'))
        log += u'\n';
    return log;
}

QString errorTextOf(const QString& log)
{
    const QStringList lines = linesOf(log);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(QStringLiteral("  2.5 Type")))
            continue;
        const QString next = i + 1 < lines.size() ? afterColon(lines[i + 1]) : QString();
        // Type "SIGSEGV" followed by message "Segmentation fault" gives "SIGSEGV\r\nSegmentation
        // fault". When the type line is the last line, only the type and CR LF remain.
        return afterColon(lines[i]) + QStringLiteral("\r\n") + next;
    }
    return {};
}

ProgramState stateOf(const QString& log)
{
    const QStringList lines = linesOf(log);
    ProgramState state;
    state.started = valueOf(lines, kStartedKey) == u"1";
    state.databaseConnected = valueOf(lines, kDatabaseKey) == u"1";
    state.runningTaskId = valueOf(lines, kTaskKey).toInt();
    // Invalid Base64 or a missing line give an empty context.
    state.context = QString::fromUtf8(QByteArray::fromBase64(valueOf(lines, kContextKey).toLatin1()));
    return state;
}

QString currentCallStack()
{
    void* frames[128];
    const int count = backtrace(frames, 128);
    char** symbols = backtrace_symbols(frames, count);
    // backtrace_symbols allocates one block for all the strings, freed below. Null means there is
    // no text.
    if (!symbols)
        return {};
    QString text;
    for (int i = 0; i < count; ++i)
        text += demangledFrame(symbols[i]) + u'\n';
    std::free(symbols);
    return text;
}

} // namespace tb::crash
