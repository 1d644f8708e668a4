#include "ui/LogText.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>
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

bool isWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

QColor logLineColour(const QString& line)
{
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
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    return text.split(breaks);
}

void appendLogLines(QTextEdit* view, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    bool first = view->document()->isEmpty();
    for (const QString& line : lines) {
        if (!first)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        first = false;
        QTextCharFormat plain;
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
            if (!colour.isValid())
                anchor.setForeground(view->palette().link());
            cursor.insertText(link.captured(), anchor);
            done = link.capturedEnd();
        }
        cursor.insertText(line.mid(done), plain);
    }
    cursor.endEditBlock();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

void setupLogView(QTextBrowser* view, int pointSize)
{
    view->setReadOnly(true);
    view->setLineWrapMode(QTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(pointSize);
    view->setFont(font);
    view->document()->setDefaultFont(font);
    view->setOpenLinks(false);
    QObject::connect(view, &QTextBrowser::anchorClicked, view, [](const QUrl& url) {
        if (isWebLink(url))
            QDesktopServices::openUrl(url);
    });
}

} // namespace tb::ui
