#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

namespace tb {

// Walks the lines of a packed text without copying it: lines end at LF, a CR before the LF is
// dropped, and a final line break adds no line (as splitLines). The failing take... calls throw
// ZKError with a translated message that names the line (counted from 1).
class LineReader {
public:
    explicit LineReader(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // True when only blanks and line breaks remain.
    bool onlyBlankRest() const;
    // Number of the line last returned (0 before the first).
    qsizetype lineNumber() const { return m_line; }

    // The next line, or false at the end.
    bool next(QStringView* line);
    // The next line; throws when the text has ended.
    QStringView take();
    // The value of the next line, which must begin with `key` "=" (any letter case).
    QStringView takeValue(QLatin1String key);
    // Skips `count` lines; throws when the text ends first.
    void skip(qsizetype count);

    // Numbers and flags of the current line.
    qint64 toInt64(QStringView value) const;
    int toInt(QStringView value) const;
    double toDayNumber(QStringView value) const;

private:
    QStringView m_text;
    qsizetype m_pos = 0;
    qsizetype m_line = 0;
};

// Whether `line` begins with `key` "=" (letter case ignored); `value` gets the rest.
bool splitKeyLine(QStringView line, QLatin1String key, QStringView* value);

// The writers' side: flags are "1" and "0"; a value holding a line feed would end its line early
// and is refused with ZKError. A carriage return inside a value reads back as written (readers
// drop only the one before each line feed), so it is kept.
QString flagText(bool on);
void requireOneLine(QStringView value);

} // namespace tb
