/*
 * Implements the line reader for both text and UTF-8 views, plus the key-line split and the writer
 * checks that the codecs use. The reader keeps a position and a line count: next slices the
 * following line and advances both, and take and takeValue build on it and throw ZKError naming
 * the line. The to... conversions turn a taken value into a number or day number and also throw on
 * failure. The class is instantiated explicitly for QStringView and QByteArrayView because its
 * members are defined in this file.
 */
#include "codec/LineReader.h"

#include "base/CriticalError.h"
#include "codec/DayNumber.h"
#include "codec/Messages.h"

#include <charconv>

namespace tb {

template <class View>
bool BasicLineReader<View>::onlyBlankRest() const
{
    // Scans from the current position without moving it, so a caller may still read the rest
    // afterwards.
    for (qsizetype i = m_pos; i < m_text.size(); ++i) {
        const char16_t c = textUnit(m_text[i]);
        if (c != u'\r' && c != u'\n' && c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

template <class View>
bool BasicLineReader<View>::next(View* line)
{
    const qsizetype n = m_text.size();
    if (m_pos >= n)
        return false;
    qsizetype end = m_text.indexOf(typename View::value_type(u'\n'), m_pos);
    if (end < 0)
        end = n;
    qsizetype stop = end;
    // The CR is dropped only when the line has at least one character before the LF.
    if (stop > m_pos && textUnit(m_text[stop - 1]) == u'\r')
        --stop;
    *line = m_text.sliced(m_pos, stop - m_pos);
    // Moves past the LF. On a last line without an LF this goes to size()+1, which atEnd still
    // reports as the end.
    m_pos = end + 1;
    ++m_line;
    return true;
}

template <class View>
View BasicLineReader<View>::take()
{
    View line;
    // The text ended before this line, so the message names the line that was expected, one past
    // the last one read.
    if (!next(&line))
        throw ZKError(msg::endsEarly(m_line + 1));
    return line;
}

template <class View>
View BasicLineReader<View>::takeValue(QLatin1String key)
{
    const View line = take();
    View value;
    // take has already counted the line here, so m_line is the number of the line lacking its key.
    if (!splitKeyLine(line, key, &value))
        throw ZKError(msg::expectedKey(m_line, QString(QString(key) + u'=')));
    return value;
}

template <class View>
void BasicLineReader<View>::skip(qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        take();
}

namespace {

// The number in an ASCII text with blanks around it; false when it is anything else.
template <class View>
bool parseInt64(View text, qint64* result)
{
    const View t = text.trimmed();
    char buf[32];
    qsizetype n = 0;
    // The length limit keeps every character inside `buf`, and an empty or overlong text fails
    // without parsing.
    bool ok = !t.isEmpty() && t.size() < qsizetype(sizeof buf);
    for (qsizetype i = 0; ok && i < t.size(); ++i) {
        const char16_t u = textUnit(t[i]);
        ok = u < 128;
        buf[n++] = char(u);
    }
    if (ok) {
        const char* begin = buf;
        // std::from_chars does not accept a leading "+", so it is skipped. A lone "+" is left to
        // from_chars, which rejects it.
        if (n > 1 && buf[0] == '+')
            ++begin;
        const auto res = std::from_chars(begin, buf + n, *result);
        // The whole buffer must be consumed: "12a" stops early and fails, and a value outside
        // qint64 gives result_out_of_range.
        ok = res.ec == std::errc() && res.ptr == buf + n;
    }
    return ok;
}

bool readInt64(QStringView text, qint64* result)
{
    return parseInt64(text, result);
}

// Bytes beyond ASCII are read as their text, so that both kinds of text trim the same blanks.
bool readInt64(QByteArrayView utf8, qint64* result)
{
    for (const char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80)
            return parseInt64(QStringView(lineText(utf8)), result);
    return parseInt64(utf8, result);
}

} // namespace

template <class View>
qint64 BasicLineReader<View>::toInt64(View value) const
{
    qint64 result = 0;
    if (!readInt64(value, &result))
        throw ZKError(msg::notANumber(m_line, lineText(value)));
    return result;
}

template <class View>
int BasicLineReader<View>::toInt(View value) const
{
    const qint64 v = toInt64(value);
    // The range is checked after the 64-bit parse, so "3000000000" fails with the same
    // not-a-number message.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw ZKError(msg::notANumber(m_line, lineText(value)));
    return int(v);
}

template <class View>
double BasicLineReader<View>::toDayNumber(View value) const
{
    TDateTime day = 0;
    if (!dayNumberFromText(value, &day))
        throw ZKError(msg::notADateTime(m_line, lineText(value)));
    return day;
}

// These explicit instantiations are needed because the member templates are defined only in this
// file.
template class BasicLineReader<QStringView>;
template class BasicLineReader<QByteArrayView>;

bool splitKeyLine(QStringView line, QLatin1String key, QStringView* value)
{
    // The length test needs at least one character past the key, so "key" alone is refused while
    // "key=" gives an empty value.
    if (line.size() <= key.size() || line[key.size()] != u'=' ||
        line.left(key.size()).compare(key, Qt::CaseInsensitive) != 0)
        return false;
    *value = line.mid(key.size() + 1);
    return true;
}

bool splitKeyLine(QByteArrayView line, QLatin1String key, QByteArrayView* value)
{
    if (line.size() <= key.size() || line[key.size()] != '=' ||
        line.first(key.size()).compare(QByteArrayView(key.data(), key.size()), Qt::CaseInsensitive) != 0)
        return false;
    *value = line.sliced(key.size() + 1);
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
