#pragma once

// What the build and copy steps need from the run that calls them, and the storage helpers that
// rest on it alone (free space, folder creation, network access, low-space warning).

#include "codec/StoragePaths.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tb {

// A run-log text built once per language: false for the user's language, true for English.
class LogText {
public:
    LogText() = default;
    // Text taken as it is in both languages (paths, numbers, separators).
    LogText(const QString& plain);
    LogText(const char16_t* plain) : LogText(QString::fromUtf16(plain)) {}
    explicit LogText(std::function<QString(bool english)> build) : m_build(std::move(build)) {}

    // "[N]text" translated, its "%s"/"%d" places filled in order.
    static LogText tr(const QString& text, const QStringList& args = {});

    QString text(bool english) const { return m_build ? m_build(english) : QString(); }
    LogText operator+(const LogText& other) const;

private:
    std::function<QString(bool english)> m_build;
};

// The run's side of every transfer operation. Run-log lines go to `log` (the user's language)
// and `logEn` (English; null when the run keeps no English log); both put the timestamp prefix in
// front, and an empty text is the time-only line. Everything is called on the run thread.
struct TransferChannel {
    std::function<void(const QString& line)> log;
    std::function<void(const QString& line)> logEn;
    // Status lines of the run: 3 operation, 4 detail, 5 percent ("" clears a line).
    std::function<void(int line, const QString& text)> status;
    // The run's cancel flag. It may wait while the run is suspended, so it is read only at
    // points where a pause is harmless (between files and chunks).
    std::function<bool()> cancelled;
    // Bytes available to the user on the volume of a path, -1 when unknown. Null: the file
    // system's answer (statvfs).
    std::function<qint64(const QString& path)> freeSpace;
    // Opens the network share of `path` with a storage's access record and returns "" or the
    // error text. Null: network paths are used as they are (shares mounted by the system).
    std::function<QString(const QString& path, const QString& access)> connectShare;
    // The shared value "isShuttingDown" reads "1": temporary objects are left alone.
    std::function<bool()> shuttingDown;

    // A line in both logs.
    void write(const LogText& text) const;
    void error(const LogText& text) const { write(LogText(QStringLiteral("Error: ")) + text); }
    void warning(const LogText& text) const { write(LogText(QStringLiteral("Warning: ")) + text); }
    void timeLine() const { write(LogText(QString())); }
    void setStatus(int line, const QString& text) const;
    bool isCancelled() const { return cancelled && cancelled(); }
    qint64 available(const QString& path) const;
};

// Why space is asked for (CheckDiskSpaceForData); each has its own message.
enum class SpacePurpose : int { CopyArchive = 1, PlainCopy = 2, FtpDownload = 3, Synchronise = 4 };

// True when the volume of `path` has room for `size` bytes, or its free space is unknown, or the
// run was cancelled. Otherwise logs the purpose's error with both sizes and "[534]" and returns
// false.
bool CheckDiskSpaceForData(const TransferChannel& channel, const QString& path, SpacePurpose purpose,
                           qint64 size);

// How a failed folder creation is reported: both log "[759]" with the folder and the system's
// message; Reject adds "[534]".
enum class FolderMode : int { Reject = 1, Fail = 2 };
// Creates `path` with its missing parents. A cancelled run counts as success. Messages name
// `shown` when given (the backup a work folder stands for), else `path`.
bool createFolders(const TransferChannel& channel, const QString& path, FolderMode mode,
                   const QString& shown = {});

// Logs "[98]"/"[103]" with the free space of the volume of `path` when at most `thresholdMB`
// megabytes are left. Never fails.
void lowSpaceWarning(const TransferChannel& channel, const QString& path, qint64 thresholdMB);

// Opens the network share of a storage given as "//computer/share/..." with a non-empty access
// record, once per run (`connectedPaths` remembers it). Local and mounted paths, and every path
// when the channel has no share connector, succeed at once. A refused connection logs the
// connector's text and "[534]" and returns false.
bool WNetConnectIfNeeded(const TransferChannel& channel, const TStoragePath& storage,
                         QStringList& connectedPaths);

// The volume a path's free space is told for: "//computer/share" of a network path, else the
// mount point that holds it.
QString volumeRoot(const QString& path);

} // namespace tb
