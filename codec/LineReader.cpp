#include "codec/LineReader.h"

#include "app/CriticalError.h"
#include "codec/DayNumber.h"
#include "codec/Messages.h"

#include <charconv>

namespace tb {

bool LineReader::onlyBlankRest() const
{
    for (qsizetype i = m_pos; i < m_text.size(); ++i) {
        const QChar c = m_text[i];
        if (c != u'\r' && c != u'\n' && c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

bool LineReader::next(QStringView* line)
{
    const qsizetype n = m_text.size();
    if (m_pos >= n)
        return false;
    qsizetype end = m_text.indexOf(u'\n', m_pos);
    if (end < 0)
        end = n;
    qsizetype stop = end;
    if (stop > m_pos && m_text[stop - 1] == u'\r')
        --stop;
    *line = m_text.mid(m_pos, stop - m_pos);
    m_pos = end + 1;
    ++m_line;
    return true;
}

QStringView LineReader::take()
{
    QStringView line;
    if (!next(&line))
        throw ZKError(msg::endsEarly(m_line + 1));
    return line;
}

QStringView LineReader::takeValue(QLatin1String key)
{
    const QStringView line = take();
    QStringView value;
    if (!splitKeyLine(line, key, &value))
        throw ZKError(msg::expectedKey(m_line, QString(QString(key) + u'=')));
    return value;
}

void LineReader::skip(qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        take();
}

qint64 LineReader::toInt64(QStringView value) const
{
    const QStringView t = value.trimmed();
    char buf[32];
    qsizetype n = 0;
    bool ok = !t.isEmpty() && t.size() < qsizetype(sizeof buf);
    for (qsizetype i = 0; ok && i < t.size(); ++i) {
        const char16_t u = t[i].unicode();
        ok = u < 128;
        buf[n++] = char(u);
    }
    qint64 result = 0;
    if (ok) {
        const char* begin = buf;
        if (n > 1 && buf[0] == '+')
            ++begin;
        const auto res = std::from_chars(begin, buf + n, result);
        ok = res.ec == std::errc() && res.ptr == buf + n;
    }
    if (!ok)
        throw ZKError(msg::notANumber(m_line, value));
    return result;
}

int LineReader::toInt(QStringView value) const
{
    const qint64 v = toInt64(value);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw ZKError(msg::notANumber(m_line, value));
    return int(v);
}

double LineReader::toDayNumber(QStringView value) const
{
    TDateTime day = 0;
    if (!dayNumberFromText(value, &day))
        throw ZKError(msg::notADateTime(m_line, value));
    return day;
}

bool splitKeyLine(QStringView line, QLatin1String key, QStringView* value)
{
    if (line.size() <= key.size() || line[key.size()] != u'=' ||
        line.left(key.size()).compare(key, Qt::CaseInsensitive) != 0)
        return false;
    *value = line.mid(key.size() + 1);
    return true;
}

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

void requireOneLine(QStringView value)
{
    if (value.contains(u'\n'))
        throw ZKError(msg::lineBreakInValue(value));
}

} // namespace tb
