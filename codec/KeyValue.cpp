#include "codec/KeyValue.h"

#include "app/CriticalError.h"

namespace tb {

namespace {
qsizetype findName(const QString& record, const QString& name)
{
    return record.indexOf(name + u'=', 0, Qt::CaseInsensitive);
}
} // namespace

QString getVal(const QString& record, const QString& name)
{
    const qsizetype at = findName(record, name);
    if (at < 0)
        return {};
    const qsizetype start = at + name.size() + 1;
    qsizetype end = start;
    while (end < record.size() && record[end] != u'#' && record[end] != u';')
        ++end;
    return record.mid(start, end - start);
}

QString getValLine(const QString& line, const QString& name)
{
    const qsizetype at = findName(line, name);
    if (at < 0)
        return {};
    return line.mid(at + name.size() + 1);
}

QStringList FastParseString(const QString& text, const QString& separator)
{
    if (separator.isEmpty() || separator == u",") {
        setCriticalError(QStringLiteral("FastParseString: st=") + text + QStringLiteral(", separ=") + separator);
        throw ZKError(QStringLiteral("FastParseString: the separator must not be empty or \",\""));
    }
    if (text.isEmpty())
        return {};
    return text.split(separator, Qt::KeepEmptyParts);
}

QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = n;
        qsizetype stop = end;
        if (stop > start && text[stop - 1] == u'\r')
            --stop;
        lines.push_back(text.mid(start, stop - start));
        start = end + 1;
    }
    return lines;
}

} // namespace tb
