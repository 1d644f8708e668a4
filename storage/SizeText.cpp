#include "storage/SizeText.h"

#include "base/Translator.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>

namespace tb {

namespace {

// Inserts the locale's group separator into a run of decimal digits, every three from the right.
QString groupDigits(const QString& digits, const QString& separator)
{
    QString out;
    out.reserve(digits.size() + digits.size() / 3 * separator.size());
    const qsizetype lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out += QStringView(digits).left(lead);
    for (qsizetype i = lead; i < digits.size(); i += 3)
        out += separator + QStringView(digits).mid(i, 3);
    return out;
}

// `intPart` and `fraction` are plain ASCII digits; the sign comes separately.
QString localNumber(bool negative, const QString& intPart, const QString& fraction)
{
    const QLocale locale;
    QString out = negative ? locale.negativeSign() : QString();
    out += groupDigits(intPart, locale.groupSeparator());
    if (!fraction.isEmpty())
        out += locale.decimalPoint() + fraction;
    return out;
}

} // namespace

QString formatCount(qint64 value)
{
    // The magnitude of the smallest qint64 does not fit a qint64: take its digits unsigned.
    const quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    return localNumber(value < 0, QString::number(magnitude), {});
}

QString FormatSize(SizeUnit unit, bool english, int decimals, qint64 size)
{
    if (size == -1)
        return {};
    decimals = std::clamp(decimals, 0, 18);
    if (unit == SizeUnit::Auto) {
        if (size <= 1024) {
            unit = SizeUnit::Bytes;
            decimals = 0;
        } else if (size <= 1048576) {
            unit = SizeUnit::KB;
        } else if (size <= 1073741824) {
            unit = SizeUnit::MB;
        } else {
            unit = SizeUnit::GB;
        }
    } else if (unit != SizeUnit::Bytes && size > -1024 && size < 1024) {
        // A size under 1 KB in a larger unit reads "0 KB": it is given in bytes, exactly.
        unit = SizeUnit::Bytes;
        decimals = 0;
    }

    QString number;
    if (unit == SizeUnit::Bytes) {
        // Exact: a double would lose the last digits of sizes above 2^53.
        number = formatCount(size);
        if (decimals > 0)
            number += QLocale().decimalPoint() + QString(decimals, u'0');
    } else {
        const int shifts = unit == SizeUnit::KB ? 1 : unit == SizeUnit::MB ? 2 : 3;
        double value = double(size);
        for (int i = 0; i < shifts; ++i)
            value /= 1024.0;
        // Fixed notation in the C locale gives plain digits; halves round away from zero.
        const QString plain = QString::number(std::abs(value), 'f', decimals);
        const qsizetype dot = plain.indexOf(u'.');
        // No sign in front of a value that rounds to zero.
        const bool negative = value < 0 && std::any_of(plain.cbegin(), plain.cend(),
                                                       [](QChar c) { return c.isDigit() && c != u'0'; });
        number = localNumber(negative, dot < 0 ? plain : plain.left(dot),
                             dot < 0 ? QString() : plain.mid(dot + 1));
    }

    QString name;
    switch (unit) {
    case SizeUnit::Bytes: name = QStringLiteral("[787]байт"); break;
    case SizeUnit::KB: name = QStringLiteral("[251]КБ"); break;
    case SizeUnit::MB: name = QStringLiteral("[392]MБ"); break;
    default: name = QStringLiteral("[811]ГБ"); break;
    }
    return number + u' ' + Translate(name, english ? QStringLiteral("en") : QString());
}

QString sizeWithBytes(qint64 bytes, bool english)
{
    const QString text = FormatSize(SizeUnit::Auto, english, 2, bytes);
    const QString exact = FormatSize(SizeUnit::Bytes, english, 0, bytes);
    return text == exact ? text : text + QStringLiteral(" (") + exact + u')';
}

} // namespace tb
