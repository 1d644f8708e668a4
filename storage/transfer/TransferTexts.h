#pragma once

// Texts and small helpers shared by the parts of the build and copy (folder storages, FTP
// storages, FTP sources). Internal to storage/transfer.

#include "base/Translator.h"
#include "codec/SourceFile.h"
#include "storage/Paths.h"
#include "storage/SizeText.h"
#include "storage/transfer/TransferChannel.h"

#include <QElapsedTimer>
#include <QString>

namespace tb::transfertext {

inline QString language(bool english)
{
    return english ? QStringLiteral("en") : QString();
}

inline LogText sizeText(qint64 bytes, SizeUnit unit = SizeUnit::Auto, int decimals = 2)
{
    return LogText([=](bool english) -> QString { return FormatSize(unit, english, decimals, bytes); });
}

inline LogText durationText(qint64 seconds)
{
    return LogText([seconds](bool english) -> QString { return SecToString(seconds, english); });
}

inline LogText number(qint64 value)
{
    return LogText(QString::number(value));
}

// "[N]text" with its ` "%s"` place (and the blank before it) left out: the caption or reason
// form of a message that names a path elsewhere.
inline LogText withoutPlace(const QString& text, const QString& place = QStringLiteral(" \"%s\""))
{
    return LogText(
        [text, place](bool english) -> QString { return Translate(text, language(english)).remove(place); });
}

// The storage label of storage `position` (from 1) of `count`, in both languages.
inline LogText labelText(int position, int count)
{
    return LogText(
        [position, count](bool english) -> QString { return storageLabel(position, count, language(english)); });
}

inline const QString textSucceeded = QStringLiteral("[746]Операция выполнена успешно.");
inline const QString textDuration = QStringLiteral("[277]Время операции");
inline const QString textExists = QStringLiteral("[725]Резервная копия \"%s\" уже существует.");
inline const QString textCreating = QStringLiteral("[794]Создание резервной копии \"%s\"");
inline const QString textBuildFailed = QStringLiteral("[150]Ошибка создания архива.");
inline const QString textFailed = QStringLiteral("[391]Операция завершилась неудачей.");
inline const QString textVanished = QStringLiteral("[463]Папка \"%s\" стала недоступной.");
inline const QString textRejected = QStringLiteral("[534]Операция отклонена.");
inline const QString textCopyError = QStringLiteral("[639]Ошибка копирования файла \"%s\"");
inline const QString textForeignWork =
    QStringLiteral("[2172]Рабочая папка \"%s\" уже существует, и создало ее не это задание: она оставлена как есть.");
inline const QString textFolderError = QStringLiteral("[759]Ошибка создания папки \"%s\".");
inline const QString textNotCopied = QStringLiteral("[724]Файл \"%s\" не был скопирован.");
inline const QString textUnknownReason = QStringLiteral("[179]Причина неизвестна");
inline const QString textFileSkipped = QStringLiteral("[84]Файл \"%s\" пропущен.");
inline const QString textFolderSkipped = QStringLiteral("[78]Папка \"%s\" пропущена.");
inline const QString textCannotRead = QStringLiteral(
    "[627]Не удалось прочитать \"%s\". Вероятно, объект используется системой или другим приложением.");
inline const QString textCopyToFolder = QStringLiteral("[159]Копирование резервной копии в папку \"%s\"");
inline const QString textNotMounted =
    QStringLiteral("[1750]Диск, который должен быть смонтирован в \"%s\", не подключен.");
inline const QString textStorageSkipped = QStringLiteral("[1751]Место хранения пропущено.");
inline const QString textNoTempFolder = QStringLiteral(
    "[192]Временная папка не задана. Необходимо указать временную папку в настройках задания.");
inline const QString textNotAllHere = QStringLiteral(
    "[1753]Не все файлы попали в это место хранения: резервная копия \"%s\" в нём не сохранена.");

inline LogText elapsedText(const QElapsedTimer& timer)
{
    return LogText::tr(textDuration) + u": " + durationText(timer.elapsed() / 1000);
}

inline QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

inline QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The relative path of an entry as a path below the backup ("|" → "/").
inline QString relativeFsPath(const TSourceFile& entry)
{
    return entry.relativePath().replace(u'|', u'/');
}

// The warning of a file whose path is too long for this system (and the reason it keeps).
inline LogText pathLengthLine(const QString& path)
{
    return LogText([path](bool english) -> QString {
        return pathLengthReason(path, language(english)) + u' ' + pathLengthAdvice(language(english));
    });
}

} // namespace tb::transfertext
