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
    return LogText([free, needed](bool english) -> QString {
        return formatText(Translate(QStringLiteral("[517]Сейчас свободно: %s, а требуется: %s"),
                                    english ? QStringLiteral("en") : QString()),
                          {FormatSize(SizeUnit::Auto, english, 2, free), FormatSize(SizeUnit::Auto, english, 2, needed)});
    });
}

} // namespace tb::restoretext
