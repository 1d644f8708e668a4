/*
 * Builds the translated error texts that the decoders and encoders throw. Each function passes a
 * fixed template through Translate and fills it with formatMessage. Line numbers and other numbers
 * are first turned into decimal text, and quoted values pass through shown so that a long value
 * cannot flood the message.
 */
#include "codec/Messages.h"

#include "base/Translator.h"
#include "codec/Context.h"

namespace tb::msg {

namespace {

// Values longer than this are cut: a 200-character value appears as its first 80 characters
// followed by "...", 83 characters in all.
constexpr qsizetype shownLength = 80;

QString shown(QStringView value)
{
    if (value.size() <= shownLength)
        return value.toString();
    return value.left(shownLength).toString() + QStringLiteral("...");
}

// Numbers are handed to formatMessage as decimal strings, the same as the quoted values.
QString lineNo(qsizetype line)
{
    return QString::number(line);
}

} // namespace

QString notANumber(qsizetype line, QStringView value)
{
    return formatMessage(Translate(QStringLiteral("[1100]Строка %d: \"%s\" не является числом.")),
                         {lineNo(line), shown(value)});
}

QString notADateTime(qsizetype line, QStringView value)
{
    return formatMessage(Translate(QStringLiteral("[1101]Строка %d: \"%s\" не является датой-временем.")),
                         {lineNo(line), shown(value)});
}

QString endsEarly(qsizetype line)
{
    return formatMessage(Translate(QStringLiteral("[1102]Текст обрывается на строке %d.")), {lineNo(line)});
}

QString expectedKey(qsizetype line, QStringView key)
{
    // takeValue passes the key with its "=" already appended, and the key is cut like any other
    // value.
    return formatMessage(Translate(QStringLiteral("[1103]Строка %d: ожидалось \"%s\".")), {lineNo(line), shown(key)});
}

QString invalidValue(qsizetype line, QStringView value)
{
    return formatMessage(Translate(QStringLiteral("[1104]Строка %d: недопустимое значение \"%s\".")),
                         {lineNo(line), shown(value)});
}

QString invalidField(QStringView field, QStringView value)
{
    // The field name is shown in full; only the value is cut.
    return formatMessage(Translate(QStringLiteral("[1113]Недопустимое значение поля \"%s\": \"%s\".")),
                         {field.toString(), shown(value)});
}

QString damagedCompressed(const QString& detail)
{
    // The detail is inserted uncut, unlike the values in the other messages.
    return formatMessage(Translate(QStringLiteral("[1105]Сжатые данные повреждены: %s")), {detail});
}

QString unpackedTooLarge(qint64 limit)
{
    // The limit is inserted as plain decimal text with no grouping.
    return formatMessage(Translate(QStringLiteral("[1106]Распакованные данные превышают %s байт.")),
                         {QString::number(limit)});
}

QString lineBreakInValue(QStringView value)
{
    return formatMessage(Translate(QStringLiteral("[1107]Значение не может содержать перевод строки: \"%s\"")),
                         {shown(value)});
}

QString separatorInField(QStringView field)
{
    // Only the field name is passed, so the offending value itself does not appear in this
    // message.
    return formatMessage(
        Translate(QStringLiteral("[1108]Значение поля \"%s\" не может содержать символы \"#\", \";\" и \"=\".")),
        {field.toString()});
}

QString unknownDatabaseVersion(QStringView version)
{
    return formatMessage(Translate(QStringLiteral("[1109]Неизвестная версия базы данных \"%s\".")),
                         {shown(version)});
}

QString noSuchStorage(qsizetype index)
{
    return formatMessage(Translate(QStringLiteral("[1110]Нет хранилища с номером %d.")), {QString::number(index)});
}

QString dateTimeText(QStringView value)
{
    return formatMessage(Translate(QStringLiteral("[1111]\"%s\" не является датой-временем.")), {shown(value)});
}

QString invalidCompressionLevel(int level)
{
    return formatMessage(Translate(QStringLiteral("[1112]Недопустимый уровень сжатия %d.")), {QString::number(level)});
}

} // namespace tb::msg
