/*
 * Builds the translated, ready-to-show messages of the archive component. Each function passes a
 * fixed text through Translate and fills its "%s" slots, in argument order, with paths, reasons or
 * byte counts through format. zipSkipReasonText gives each ZipSkipReason its own text.
 */
#include "storage/zip/ZipText.h"

#include "base/Translator.h"
#include "storage/zip/ZipTypes.h"

#include <cstring>

namespace tb {

namespace ziptext {

// Slots are filled left to right, one per argument. Extra arguments are ignored, and a slot left
// without an argument stays as "%s".
QString format(const QString& pattern, const QStringList& args)
{
    QString text = pattern;
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = text.indexOf(QStringLiteral("%s"), from);
        if (at < 0)
            break;
        text.replace(at, 2, arg);
        // The search resumes after the inserted text, so a "%s" inside an argument is never
        // replaced: format("%s and %s", {"%s", "x"}) gives "%s and x".
        from = at + arg.size();
    }
    return text;
}

namespace {
// A count is shown as its plain decimal number followed by the translated unit word; 1048576 stays
// "1048576", not a rounded size.
QString bytes(quint64 n)
{
    return QString::number(n) + u' ' + Translate(QStringLiteral("[787]байт"));
}
} // namespace

QString cryptoUnavailable()
{
    return Translate(QStringLiteral("[1200]Ошибка шифрования: функции библиотеки libcrypto недоступны."));
}

// The reason comes second, after the path; callers pass systemError text here.
QString cannotOpenArchive(const QString& path, const QString& reason)
{
    return format(Translate(QStringLiteral("[1201]Не удалось открыть архив \"%s\": %s")), {path, reason});
}

QString notAnArchive(const QString& path)
{
    return format(Translate(QStringLiteral("[1202]Файл \"%s\" не является ZIP-архивом или повреждён.")), {path});
}

QString volumeMissing(const QString& path)
{
    return format(Translate(QStringLiteral("[1203]Не найден том архива \"%s\".")), {path});
}

QString entriesOverlap(const QString& path)
{
    return format(Translate(QStringLiteral(
                      "[1204]Архив \"%s\" повреждён: данные его записей перекрываются (так устроены ZIP-бомбы).")),
                  {path});
}

QString declaredTooLarge(quint64 declared, quint64 limit)
{
    // Both sizes go through bytes(), so the declared total and the limit read in the same unit.
    return format(Translate(QStringLiteral("[1205]Распаковка отклонена: записи архива объявляют %s данных при "
                                           "пределе %s (возможно, это ZIP-бомба).")),
                  {bytes(declared), bytes(limit)});
}

QString notEnoughSpace(quint64 needed, quint64 available)
{
    return format(Translate(QStringLiteral("[1206]Недостаточно места на диске для распаковки: нужно %s, свободно %s.")),
                  {bytes(needed), bytes(available)});
}

QString diskFull(const QString& path)
{
    return format(Translate(QStringLiteral("[1207]Недостаточно места на диске при записи \"%s\".")), {path});
}

QString writeFailed(const QString& path, const QString& reason)
{
    return format(Translate(QStringLiteral("[1208]Ошибка записи \"%s\": %s")), {path, reason});
}

QString archiveExists(const QString& path)
{
    return format(Translate(QStringLiteral("[1209]Файл \"%s\" уже существует.")), {path});
}

QString volumeTooSmall()
{
    return Translate(QStringLiteral("[1210]Размер тома архива слишком мал: нужно не менее 64 КБ."));
}

QString commentTooLong()
{
    return Translate(QStringLiteral("[1211]Комментарий архива длиннее 65535 байт."));
}

QString readFailed(const QString& path, const QString& reason)
{
    return format(Translate(QStringLiteral("[1212]Ошибка чтения \"%s\": %s")), {path, reason});
}

QString notOpen()
{
    return Translate(QStringLiteral("[1213]Архив не открыт."));
}

QString systemError(int error)
{
    // strerror text is in the locale's encoding, so it is decoded with fromLocal8Bit.
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace ziptext

QString zipSkipReasonText(ZipSkipReason reason)
{
    // Each enumerator has its own case. A value outside the enumeration falls through to the empty
    // string below.
    switch (reason) {
    case ZipSkipReason::CannotOpen:
        return Translate(QStringLiteral("[1220]Не удалось открыть файл"));
    case ZipSkipReason::ReadFailed:
        return Translate(QStringLiteral("[1221]Ошибка чтения файла"));
    case ZipSkipReason::NotRegular:
        return Translate(QStringLiteral("[1222]Это не обычный файл"));
    case ZipSkipReason::CannotCreate:
        return Translate(QStringLiteral("[1223]Не удалось создать файл"));
    case ZipSkipReason::Exists:
        return Translate(QStringLiteral("[1224]Файл уже существует"));
    case ZipSkipReason::UnsafeName:
        return Translate(QStringLiteral("[1225]Имя ведёт за пределы папки назначения"));
    case ZipSkipReason::NoDestination:
        return Translate(QStringLiteral("[1226]Не задан путь назначения"));
    case ZipSkipReason::PasswordNeeded:
        return Translate(QStringLiteral("[1227]Нужен пароль"));
    case ZipSkipReason::WrongPassword:
        return Translate(QStringLiteral("[1228]Неверный пароль"));
    case ZipSkipReason::Unsupported:
        return Translate(QStringLiteral("[1229]Метод сжатия или шифрования не поддерживается"));
    case ZipSkipReason::Damaged:
        return Translate(QStringLiteral("[1230]Данные повреждены"));
    case ZipSkipReason::CrcMismatch:
        return Translate(QStringLiteral("[1231]Контрольная сумма CRC не совпадает"));
    }
    return {};
}

} // namespace tb
