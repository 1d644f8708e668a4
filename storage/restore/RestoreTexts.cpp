/*
 * Builds the log texts shared by restore and verification. spaceShortage asks the channel for a
 * folder's free space and, only when that space is known and too small, joins the caller's message
 * with the spaceDetail line.
 */
#include "storage/restore/RestoreTexts.h"

#include "base/Translator.h"
#include "storage/SizeText.h"

namespace tb::restoretext {

LogText leavesTarget()
{
    return LogText::tr(QStringLiteral("[1962]Путь ведет за пределы папки восстановления: файл не записан."));
}

LogText ftpSourcesUnavailable()
{
    return LogText::tr(
        QStringLiteral("[1961]Восстановление файлов FTP-источников в исходное расположение "
                       "появится в следующей версии программы. Восстановите их в указанную папку."));
}

LogText spaceDetail(qint64 free, qint64 needed)
{
    // The lambda keeps the two byte counts and formats them when the line is output, so one
    // LogText gives either language, each size in automatic units with two decimals.
    return LogText([free, needed](bool english) -> QString {
        return formatText(Translate(QStringLiteral("[517]Сейчас свободно: %s, а требуется: %s"),
                                    english ? QStringLiteral("en") : QString()),
                          {FormatSize(SizeUnit::Auto, english, 2, free), FormatSize(SizeUnit::Auto, english, 2, needed)});
    });
}

std::optional<LogText> spaceShortage(const TransferChannel& channel, const QString& message,
                                     const QString& folder, qint64 needed)
{
    const qint64 free = channel.available(folder);
    // A negative free value means the space could not be read, which gives no error, just like
    // enough room. Example: free 500, needed 800 returns the message; free 800, needed 800 returns
    // nothing.
    if (free < 0 || free >= needed)
        return std::nullopt;
    return LogText::tr(message, {folder}) + u". " + spaceDetail(free, needed);
}

} // namespace tb::restoretext
