#pragma once

#include <QByteArrayView>
#include <QLatin1String>
#include <QString>
#include <QStringView>

namespace tb {

// Walks the lines of a packed text without copying it: lines end at LF, a CR before the LF is
// dropped, and a final line break adds no line (as splitLines). The failing take... calls throw
// ZKError with a translated message that names the line (counted from 1).
// `View` is QStringView for a text, or QByteArrayView for its UTF-8 bytes (large lists are read
// straight from their decompressed bytes, without a UTF-16 copy of the whole text).
template <class View>
class BasicLineReader {
public:
    explicit BasicLineReader(View text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // True when only blanks and line breaks remain.
    bool onlyBlankRest() const;
    // Number of the line last returned (0 before the first).
    qsizetype lineNumber() const { return m_line; }

    // The next line, or false at the end.
    bool next(View* line);
    // The next line; throws when the text has ended.
    View take();
    // The value of the next line, which must begin with `key` "=" (any letter case).
    View takeValue(QLatin1String key);
    // Skips `count` lines; throws when the text ends first.
    void skip(qsizetype count);

    // Numbers and flags of the current line.
    qint64 toInt64(View value) const;
    int toInt(View value) const;
    double toDayNumber(View value) const;

private:
    View m_text;
    qsizetype m_pos = 0;
    qsizetype m_line = 0;
};

using LineReader = BasicLineReader<QStringView>;
using Utf8LineReader = BasicLineReader<QByteArrayView>;

// A line as a text of its own.
inline QString lineText(QStringView line)
{
    return line.toString();
}
inline QString lineText(QByteArrayView utf8)
{
    return QString::fromUtf8(utf8);
}

// Whether `line` begins with `key` "=" (letter case ignored); `value` gets the rest.
bool splitKeyLine(QStringView line, QLatin1String key, QStringView* value);
bool splitKeyLine(QByteArrayView line, QLatin1String key, QByteArrayView* value);

// The writers' side: flags are "1" and "0"; a value holding a line feed would end its line early
// and is refused with ZKError. A carriage return inside a value reads back as written (readers
// drop only the one before each line feed), so it is kept.
QString flagText(bool on);
void requireOneLine(QStringView value);

} // namespace tb
