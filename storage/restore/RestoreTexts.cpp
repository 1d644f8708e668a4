#include "storage/restore/RestoreTexts.h"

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

} // namespace tb::restoretext
