/*
 * Reads fields out of "name=value" records and lines, splits packed lists, and masks password
 * values before a record goes into an error context. getVal, getValLine and FastParseString do
 * their work inside withContext and give it a lambda that builds the context text. Every such text
 * passes the record through maskPasswords first.
 */
#include "codec/KeyValue.h"

#include "codec/Context.h"

namespace tb {

namespace {

qsizetype findName(const QString& record, const QString& name)
{
    // The "=" is part of the pattern, so "user" does not match "username=x", but "name" still
    // matches inside "username=".
    return record.indexOf(name + u'=', 0, Qt::CaseInsensitive);
}

bool endsValue(QChar c)
{
    return c == u'#' || c == u';' || c == u'|' || c == u'\r' || c == u'\n';
}

// Field names whose values are passwords; a name ending in one of these is masked too
// ("FTPpassword", "ZIPpassword").
const QLatin1String secretNames[] = {QLatin1String("password"), QLatin1String("proxypwd"),
                                     QLatin1String("smtppwd")};

// Compares the characters just before the "=" at `equalsAt` with each secret name, so
// "FTPpassword" matches by its last eight characters. The size check keeps mid from reading before
// the start of the text.
bool isSecretNameBefore(const QString& text, qsizetype equalsAt)
{
    for (const QLatin1String& name : secretNames) {
        if (equalsAt >= name.size() &&
            QStringView(text).mid(equalsAt - name.size(), name.size()).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QString getVal(const QString& record, const QString& name)
{
    return withContext(
        [&]() -> QString {
            return QStringLiteral("getVal: st=") + maskPasswords(record) + QStringLiteral(", param_st=") + name;
        },
        [&] {
            const qsizetype at = findName(record, name);
            if (at < 0)
                return QString();
            // Skips the name and its "=". The value runs to the next "#" or ";" or to the end, so
            // "a=1#b=2" gives "1" for "a" and "2" for "b".
            const qsizetype start = at + name.size() + 1;
            qsizetype end = start;
            while (end < record.size() && record[end] != u'#' && record[end] != u';')
                ++end;
            return record.mid(start, end - start);
        });
}

QString getValLine(const QString& line, const QString& name)
{
    return withContext(
        [&]() -> QString {
            return QStringLiteral("getVal: st=") + maskPasswords(line) + QStringLiteral(", param_st=") + name;
        },
        [&] {
            const qsizetype at = findName(line, name);
            if (at < 0)
                return QString();
            // Unlike getVal, separators do not end the value here: "x=1#2" gives "1#2".
            return line.mid(at + name.size() + 1);
        });
}

QString maskPasswords(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype copiedTo = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Only an "=" preceded by a secret name starts masking. All other characters are copied
        // later in bulk, starting from `copiedTo`.
        if (text[i] != u'=' || !isSecretNameBefore(text, i))
            continue;
        qsizetype end = i + 1;
        while (end < n && !endsValue(text[end]))
            ++end;
        out += QStringView(text).mid(copiedTo, i + 1 - copiedTo);
        // An empty value stays empty, so "password=#" is unchanged, while "FTPpassword=abc#x=1"
        // becomes "FTPpassword=***#x=1".
        if (end > i + 1)
            out += QStringLiteral("***");
        copiedTo = end;
        // Resumes at the terminator, which is then copied with the next chunk.
        i = end - 1;
    }
    out += QStringView(text).mid(copiedTo);
    return out;
}

QStringList FastParseString(const QString& text, const QString& separator)
{
    // This is checked before withContext, so this failure records its own critical error with the
    // masked text and then throws.
    if (separator.isEmpty() || separator == u",") {
        setCriticalError(QStringLiteral("FastParseString: st=") + maskPasswords(text) + QStringLiteral(", separ=") +
                         separator);
        throw ZKError(QStringLiteral("FastParseString: the separator must not be empty or \",\""));
    }
    return withContext(
        [&]() -> QString {
            return QStringLiteral("FastParseString: st=") + maskPasswords(text) + QStringLiteral(", separ=") +
                   separator;
        },
        [&] {
            if (text.isEmpty())
                return QStringList();
            // KeepEmptyParts makes "a||b|" split at "|" into "a", "", "b" and "". The empty text
            // is handled first because split would give one empty piece.
            return text.split(separator, Qt::KeepEmptyParts);
        });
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
        // Only the CR directly before the LF is dropped. The loop ends when `start` reaches the
        // end, so a final line break adds no empty line, while "a\n\nb" still yields an empty
        // middle line.
        if (stop > start && text[stop - 1] == u'\r')
            --stop;
        lines.push_back(text.mid(start, stop - start));
        start = end + 1;
    }
    return lines;
}

} // namespace tb
