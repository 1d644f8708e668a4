/*
 * Defines the run-log text type and the transfer channel, plus the storage checks built on them:
 * free space, folder creation, low-space warning and network share access. A LogText holds a
 * builder rather than a string, so each log can ask for its own language when the line is written.
 * Each TransferChannel member forwards to an optional callback and does nothing, or falls back,
 * when that callback is null. The checks report through channel.error, and most of them add the
 * shared "[534]" line before returning false.
 */
#include "storage/transfer/TransferChannel.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/StatusLines.h"
#include "storage/Drives.h"
#include "storage/Paths.h"
#include "storage/SizeText.h"
#include "storage/transfer/FileCopy.h"
#include "storage/zip/ZipText.h"

namespace tb {

// The lambda ignores the language flag, so the same string goes to both logs.
LogText::LogText(const QString& plain) : m_build([plain](bool) -> QString { return plain; }) {}

LogText LogText::tr(const QString& text, const QStringList& args)
{
    // Translation is deferred until text() is called, so one LogText gives the user's-language
    // line and the English line. The arguments are filled in after translating, so both languages
    // get the same path or number.
    return LogText([text, args](bool english) -> QString {
        const QString translated = Translate(text, english ? QStringLiteral("en") : QString());
        return args.isEmpty() ? translated : formatText(translated, args);
    });
}

LogText LogText::operator+(const LogText& other) const
{
    // Both operands are captured by value, so the sum stays valid after the temporaries it was
    // built from are gone.
    return LogText(
        [a = *this, b = other](bool english) -> QString { return a.text(english) + b.text(english); });
}

void TransferChannel::write(const LogText& text) const
{
    // The builder runs once for each log that is set, so a run without an English log never
    // translates to English.
    if (log)
        log(text.text(false));
    if (logEn)
        logEn(text.text(true));
}

void TransferChannel::setStatus(int line, const QString& text) const
{
    if (status)
        status(line, text);
}

qint64 TransferChannel::available(const QString& path) const
{
    // The member callback hides the free function's name, so the fallback has to be qualified with
    // the namespace.
    return freeSpace ? freeSpace(path) : tb::freeSpace(path);
}

QString volumeRoot(const QString& path)
{
    // A network path's root is its "//computer/share" prefix, so any folders on one share compare
    // equal.
    if (isNetworkPath(path)) {
        const ComputerShare cs = CompAndShare(path);
        return QStringLiteral("//") + cs.computer + u'/' + cs.share;
    }
    const QString mount = mountPointOf(path);
    // A path with no known mount point counts as lying on the root volume.
    return mount.isEmpty() ? QStringLiteral("/") : mount;
}

namespace {
// Built once at namespace scope; its translation still happens only when the line is written.
const LogText rejected = LogText::tr(QStringLiteral("[534]Операция отклонена."));

QString purposeMessage(SpacePurpose purpose)
{
    switch (purpose) {
    case SpacePurpose::CopyArchive:
        return QStringLiteral("[720]Недостаточно места для копирования резервной копии в \"%s\"");
    case SpacePurpose::PlainCopy:
        return QStringLiteral("[760]Недостаточно свободного места для создания резервной копии в \"%s\"");
    case SpacePurpose::FtpDownload:
        return QStringLiteral("[157]Недостаточно места для скачивания данных с FTP в папку \"%s\"");
    case SpacePurpose::Synchronise:
        break;
    }
    // Synchronise, and any value outside the enum, end up here.
    return QStringLiteral("[641]Недостаточно свободного места для синхронизации данных в \"%s\"");
}

LogText sizeText(qint64 bytes)
{
    return LogText(
        [bytes](bool english) -> QString { return FormatSize(SizeUnit::Auto, english, 2, bytes); });
}
} // namespace

bool CheckDiskSpaceForData(const TransferChannel& channel, const QString& path, SpacePurpose purpose,
                           qint64 size)
{
    try {
        const qint64 free = channel.available(path);
        // Unknown free space (-1) and a cancelled run both pass, so neither blocks the run nor
        // logs an error. With 1 GB free and size 2 GB, the code goes on to log both sizes.
        if (free < 0 || free >= size || channel.isCancelled())
            return true;
        // The detail is translated inside the builder below, and both sizes are formatted per
        // language there.
        const LogText detail = LogText::tr(QStringLiteral("[517]Сейчас свободно: %s, а требуется: %s"));
        channel.error(LogText::tr(purposeMessage(purpose), {path}) + u". " +
                      LogText([detail, free, size](bool english) -> QString {
                          return formatText(detail.text(english),
                                            {FormatSize(SizeUnit::Auto, english, 2, free),
                                             FormatSize(SizeUnit::Auto, english, 2, size)});
                      }));
        channel.error(rejected);
        return false;
    } catch (const ZKError&) {
        // Only ZKError is traced with the call's arguments and then rethrown; other exceptions
        // pass through untouched.
        Trace(QStringLiteral("BSThread.CheckDiskSpaceForData: path=\"") + path +
              QStringLiteral("\", DataSize=") + QString::number(size) + QStringLiteral(", tp=") +
              QString::number(int(purpose)));
        throw;
    }
}

bool createFolders(const TransferChannel& channel, const QString& path, FolderMode mode, const QString& shown)
{
    const int error = filecopy::makeFolders(path);
    // A non-zero error code is logged unless the run was cancelled meanwhile.
    if (error == 0 || channel.isCancelled())
        return true;
    // The folder is always named: a storage path the user typed (a disk that is not there, a file
    // in its way) is found only by its name.
    channel.error(LogText::tr(QStringLiteral("[759]Ошибка создания папки \"%s\"."), {shown.isEmpty() ? path : shown}) +
                  u" " + ziptext::systemError(error));
    // Fail mode logs only the folder error and leaves the decision to the caller.
    if (mode == FolderMode::Reject)
        channel.error(rejected);
    return false;
}

void lowSpaceWarning(const TransferChannel& channel, const QString& path, qint64 thresholdMB)
{
    try {
        const qint64 free = channel.available(path);
        // The threshold is in megabytes and free is in bytes. With a 500 MB threshold, 600 MiB
        // free returns here, while 400 MiB or exactly 500 MiB gives the warning.
        if (free < 0 || double(thresholdMB) < double(free) / 1048576.0)
            return;
        const QString root = volumeRoot(path);
        const QString text = isNetworkPath(path)
                                 ? QStringLiteral("[98]Свободного места в \"%s\" осталось")
                                 : QStringLiteral("[103]Свободного места на диске \"%s\" осталось");
        channel.warning(LogText::tr(text, {root}) + u"  " + sizeText(free));
    } catch (...) {
        // The warning is a courtesy; nothing of the run depends on it.
    }
}

bool WNetConnectIfNeeded(const TransferChannel& channel, const TStoragePath& storage,
                         QStringList& connectedPaths)
{
    // Only network paths that have an access record and a connector need a connection.
    if (!isNetworkPath(storage.fullpath) || storage.accessParam.isEmpty() || !channel.connectShare)
        return true;
    try {
        const QString share = volumeRoot(storage.fullpath);
        // Matching by share root, not by full path, means two storages on one share connect only
        // once.
        for (const QString& connected : std::as_const(connectedPaths))
            if (volumeRoot(connected) == share)
                return true;
        channel.setStatus(statusLine::Detail,
                          Translate(QStringLiteral("[556]Получение доступа к сетевой папке ...")));
        const QString error = channel.connectShare(storage.fullpath, storage.accessParam);
        if (error.isEmpty()) {
            // The path is recorded only on success, so a refused share is tried again on the next
            // call.
            connectedPaths << storage.fullpath;
            return true;
        }
        channel.error(LogText(error));
        channel.error(rejected);
        return false;
    } catch (const ZKError&) {
        Trace(QStringLiteral("BSThread.WNetConnectIfNeeded: storage.fullpath=\"") + storage.fullpath + u'"');
        throw;
    }
}

} // namespace tb
