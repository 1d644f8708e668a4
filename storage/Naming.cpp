/*
 * Turns a backup-name template into the name of one run by replacing bracketed date and time
 * variables with parts of a moment. GetFn rejects an invalid moment, turns backslashes into
 * slashes, then walks a fixed table of variables and replaces each one once. It adds the
 * translated month name only when the template asks for it. hasDateVariables runs GetFn on a fixed
 * moment and compares the result, and numberedBackupName builds the suffixed form of a repeated
 * name.
 */
#include "storage/Naming.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"

#include <QLocale>

namespace tb {

namespace {

QString twoDigits(int value)
{
    // Zero-pads to at least two digits: 7 gives "07", and a value of 100 or more keeps all its
    // digits.
    return QStringLiteral("%1").arg(value, 2, 10, QChar(u'0'));
}

QString fourDigitYear(int year)
{
    // Pads to four digits, so the year 999 gives "0999" and the two-digit form taken from its
    // right end is "99".
    return QStringLiteral("%1").arg(year, 4, 10, QChar(u'0'));
}

void replaceFirst(QString& text, QStringView variable, const QString& value)
{
    // Only the first match is replaced; a second "[DD]" in the template stays as literal text.
    const qsizetype at = text.indexOf(variable);
    if (at >= 0)
        text.replace(at, variable.size(), value);
}

} // namespace

QString monthName(int month, const QString& language)
{
    static const char16_t* const names[] = {
        u"[258]Января", u"[319]Февраля", u"[487]Марта",    u"[608]Апреля",  u"[660]Мая",    u"[711]Июня",
        u"[738]Июля",   u"[816]Августа", u"[818]Сентября", u"[819]Октября", u"[825]Ноября", u"[941]Декабря",
    };
    if (month < 1 || month > 12)
        return {};
    return Translate(QString::fromUtf16(names[month - 1]), language);
}

QString GetFn(const QString& tmpl, const QDateTime& moment)
{
    if (!moment.isValid()) {
        const QLocale locale;
        // The context is formatted from the invalid moment itself, traced, and recorded as the
        // critical error before the exception leaves.
        const QString context = QStringLiteral("GetFn: tmp=") + tmpl + QStringLiteral(", dt=") +
                                locale.toString(moment.date(), QLocale::ShortFormat) +
                                QStringLiteral(", tm=") + locale.toString(moment.time(), QLocale::LongFormat);
        Trace(context);
        setCriticalError(context);
        throw ZKError(QStringLiteral("GetFn: the moment is not a valid date and time"));
    }
    const QDate date = moment.date();
    const QTime time = moment.time();
    const QString year = fourDigitYear(date.year());
    const QString shortYear = year.right(2);

    QString text = tmpl;
    text.replace(u'\\', u'/');
    const struct {
        QStringView variable;
        QString value;
    } steps[] = {
        {u"[YYYY]", year},
        {u"[yyyy]", year},
        {u"[YY]", shortYear},
        {u"[yy]", shortYear},
        {u"[MM]", twoDigits(date.month())},
        {u"[M]", QString::number(date.month())},
        {u"[DD]", twoDigits(date.day())},
        {u"[dd]", twoDigits(date.day())},
        {u"[D]", QString::number(date.day())},
        {u"[d]", QString::number(date.day())},
        {u"[HH]", twoDigits(time.hour())},
        {u"[hh]", twoDigits(time.hour())},
        {u"[H]", QString::number(time.hour())},
        {u"[h]", QString::number(time.hour())},
        {u"[mm]", twoDigits(time.minute())},
        {u"[m]", QString::number(time.minute())},
        {u"[SS]", twoDigits(time.second())},
        {u"[ss]", twoDigits(time.second())},
        {u"[S]", QString::number(time.second())},
        {u"[s]", QString::number(time.second())},
    };
    for (const auto& step : steps)
        replaceFirst(text, step.variable, step.value);

    // The month name is looked up only when one of its variables is present, and it is translated
    // into the interface language.
    if (text.contains(u"[Month]") || text.contains(u"[month]")) {
        const QString name = monthName(date.month());
        replaceFirst(text, u"[Month]", name);
        const bool english = translator().currentLanguageCode() == u"en";
        replaceFirst(text, u"[month]", english ? name : name.toLower());
    }
    return text;
}

bool hasDateVariables(const QString& tmpl)
{
    // Every variable gives digits or a month name in place of its bracketed text.
    QString fixed = tmpl;
    fixed.replace(u'\\', u'/');
    // On 2000-01-01 00:00 every variable yields digits or a name, never its own bracketed text, so
    // any replaced variable makes the result differ. The template is compared with its backslashes
    // turned into slashes because GetFn does the same. "Run [D]" gives "Run 1" and true; "Run"
    // gives false.
    return GetFn(tmpl, QDateTime(QDate(2000, 1, 1), QTime(0, 0))) != fixed;
}

QString numberedBackupName(const QString& name, int number)
{
    return name + QStringLiteral(" (") + QString::number(number) + u')';
}

} // namespace tb
