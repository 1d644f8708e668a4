/*
 * Turns run-log text into coloured, linked paragraphs of a text view. A log is split into lines,
 * shownLogLines may recast lines with a timestamp prefix into date headings and time-led lines,
 * and appendLogLines writes either form to the end of a QTextEdit, one block per line, coloured by
 * logLineColour and with web addresses from linkPattern made anchors. setupLogView prepares the
 * browser those lines go to and opens only clicked links that pass isWebLink.
 */
#include "ui/LogText.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QUrl>

namespace tb::ui {

namespace {

const QColor kHighlightColour(0, 0, 150);

// A web address runs to the next blank or quote; punctuation that ends a sentence is not part of it.
const QRegularExpression& linkPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(https?://[^\s"'<>]+?(?=[.,;:!?)\]]*(?:[\s"'<>]|$)))"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The parts of a timestamp prefix are short; a longer text before two blanks is no prefix.
constexpr qsizetype kLongestStampPart = 32;

// The time of a prefix: the locale's long time, so hours, minutes and seconds.
const QRegularExpression& timePattern()
{
    // Unanchored: the time text needs to contain such a group, for example "10:15:30" or
    // "9.05.00".
    static const QRegularExpression pattern(QStringLiteral(R"(\d{1,2}[:.]\d{2}[:.]\d{2})"));
    return pattern;
}

bool looksLikeDate(QStringView text)
{
    // A colon rules the text out, so a time standing first is never taken for a date.
    if (text.isEmpty() || !text.front().isDigit() || text.contains(u':'))
        return false;
    // Counts the runs of digits: "12.03.2024" has three groups, "12" only one and is refused.
    int groups = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i].isDigit() && (i == 0 || !text[i - 1].isDigit()))
            ++groups;
    return groups >= 2;
}

// The date, time and text of a line that starts with the timestamp prefix; false when it has none.
bool splitStamp(const QString& line, QStringView* date, QStringView* time, QStringView* text)
{
    const QStringView all(line);
    const qsizetype dateEnd = line.indexOf(QLatin1String("  "));
    // The date is the text before the first double blank and must be 1 to 32 characters long.
    if (dateEnd <= 0 || dateEnd > kLongestStampPart || !looksLikeDate(all.left(dateEnd)))
        return false;
    const qsizetype timeStart = dateEnd + 2;
    const qsizetype gap = line.indexOf(QLatin1String("  "), timeStart);
    // Without a second double blank the time runs to the line's end, which gives a time-only line
    // with empty text.
    const qsizetype timeEnd = gap < 0 ? line.size() : gap;
    const QStringView timeText = all.mid(timeStart, timeEnd - timeStart).trimmed();
    if (timeText.isEmpty() || timeText.size() > kLongestStampPart || !timePattern().match(timeText.toString()).hasMatch())
        return false;
    *date = all.left(dateEnd);
    *time = timeText;
    *text = gap < 0 ? QStringView() : all.mid(gap + 2);
    return true;
}

bool isWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

QColor logLineColour(const QString& line)
{
    // Errors are checked first, so a line with both an error and a warning tag is red.
    if (line.contains(QLatin1String("Error:")) || line.contains(QLatin1String(": Errors")))
        return QColor(Qt::red);
    if (line.contains(QLatin1String("Warning:")) || line.contains(QLatin1String("Command:"))
        || line.contains(QLatin1String("RegMessage:")))
        return kHighlightColour;
    return {};
}

QStringList logTextLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    // CR LF is tried before the single characters so it counts as one break. Empty parts are kept:
    // "a\r\n" gives "a" and an empty last line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    return text.split(breaks);
}

QList<ShownLogLine> shownLogLines(const QStringList& lines)
{
    QList<ShownLogLine> shown;
    // One extra slot for the date heading that the first timed line adds.
    shown.reserve(lines.size() + 1);
    // The date of the last heading shown; it starts empty, so the first timed line always gets
    // one.
    QStringView day;
    for (const QString& line : lines) {
        QStringView date, time, text;
        if (!splitStamp(line, &date, &time, &text)) {
            shown.push_back({line});
            continue;
        }
        // Compared by content, so a new heading appears only when the date text changes.
        if (date != day) {
            day = date;
            shown.push_back({date.toString(), 0, true});
        }
        if (text.trimmed().isEmpty())
            shown.push_back({});
        else
            shown.push_back({time.toString() + QLatin1String("  ") + text, time.size() + 2});
    }
    return shown;
}

void appendLogLines(QTextEdit* view, const QStringList& lines)
{
    // Plain lines carry no time, so no indent and no bold.
    QList<ShownLogLine> plain;
    plain.reserve(lines.size());
    for (const QString& line : lines)
        plain.push_back({line});
    appendLogLines(view, plain);
}

void appendLogLines(QTextEdit* view, const QList<ShownLogLine>& lines)
{
    if (lines.isEmpty())
        return;
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    // One edit block, so the whole append is a single change of the document.
    cursor.beginEditBlock();
    // An empty document already holds one empty block; the first line reuses it instead of leaving
    // an empty paragraph on top.
    bool first = view->document()->isEmpty();
    // Measured in the document's default font, the one setupLogView sets, so the indent matches
    // the drawn time.
    const QFontMetricsF metrics(view->document()->defaultFont());
    for (const ShownLogLine& shown : lines) {
        const QString& line = shown.text;
        QTextBlockFormat block;
        if (shown.timeLength > 0) {
            // A wrapped line goes on under its text: the whole paragraph is indented by the time's
            // width, its first line drawn back by as much.
            const qreal indent = metrics.horizontalAdvance(line.left(shown.timeLength));
            block.setLeftMargin(indent);
            block.setTextIndent(-indent);
        }
        if (!first)
            cursor.insertBlock(block, QTextCharFormat());
        else
            cursor.setBlockFormat(block);
        first = false;
        QTextCharFormat plain;
        if (shown.isDate)
            plain.setFontWeight(QFont::Bold);
        const QColor colour = logLineColour(line);
        if (colour.isValid())
            plain.setForeground(colour);
        qsizetype done = 0;
        auto links = linkPattern().globalMatch(line);
        while (links.hasNext()) {
            const QRegularExpressionMatch link = links.next();
            cursor.insertText(line.mid(done, link.capturedStart() - done), plain);
            QTextCharFormat anchor = plain;
            anchor.setAnchor(true);
            anchor.setAnchorHref(link.captured());
            anchor.setFontUnderline(true);
            // A line with a tag colour keeps that colour for its links too; other lines use the
            // palette's link colour.
            if (!colour.isValid())
                anchor.setForeground(view->palette().link());
            cursor.insertText(link.captured(), anchor);
            // The next plain piece starts after this link; the rest of the line follows after the
            // loop.
            done = link.capturedEnd();
        }
        cursor.insertText(line.mid(done), plain);
    }
    cursor.endEditBlock();
    // Scrolls to the end, so the newest line is in view after each append.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void setupLogView(QTextBrowser* view, int pointSize)
{
    view->setReadOnly(true);
    view->setLineWrapMode(QTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A positive size wins; otherwise the view's own point size is used when its font is sized in
    // points (a pixel-sized font reports no point size).
    if (pointSize > 0)
        font.setPointSize(pointSize);
    else if (view->font().pointSizeF() > 0)
        font.setPointSizeF(view->font().pointSizeF());
    view->setFont(font);
    view->document()->setDefaultFont(font);
    // The browser does not follow links itself; only the handler below acts on them.
    view->setOpenLinks(false);
    QObject::connect(view, &QTextBrowser::anchorClicked, view, [](const QUrl& url) {
        if (isWebLink(url))
            QDesktopServices::openUrl(url);
    });
}

} // namespace tb::ui
