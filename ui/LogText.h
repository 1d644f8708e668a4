#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

class QTextBrowser;
class QTextEdit;

namespace tb::ui {

// How the windows show a run log: one line per paragraph, coloured by its tag, web addresses as
// links. Used by the log page of the main window and by the on-screen notification.

// The colour of one log line: red for errors ("Error:", ": Errors"), dark blue RGB(0, 0, 150) for
// "Warning:", "Command:" and "RegMessage:"; an invalid colour (the view's own text colour) for
// every other line.
QColor logLineColour(const QString& line);

// Splits a log text at CR LF, LF or CR; a text without characters has no lines.
QStringList logTextLines(const QString& text);

// One line as the log pane shows it.
struct ShownLogLine {
    QString text;
    qsizetype timeLength = 0; // characters of the leading time and its two blanks; 0 without
    bool isDate = false;      // the date of the lines below it
};

// A run's lines as the log pane shows them: a line that starts with the timestamp prefix (a date
// that begins with a digit and holds two groups of digits, two blanks, a time with hours, minutes
// and seconds, two blanks or the line's end) keeps only its time and text, or shows empty when it
// is a time-only line; its date stands once on a line of its own above the first such line and
// again above the first line of each later day. Any other line stands as it is. The lines shown
// for the first n lines of a log are always the first lines shown for the whole log, so a growing
// log is followed by appending.
QList<ShownLogLine> shownLogLines(const QStringList& lines);

// Appends `lines` to the end of `view`, each line as its own paragraph in its colour, every
// "http://" or "https://" address in it as a link, and scrolls to the end. The text already in
// the view is left as it is, so a growing log can be followed by appending the new lines only.
void appendLogLines(QTextEdit* view, const QStringList& lines);
// The same for lines made by shownLogLines: a date line in bold, and a timed line that wraps goes
// on under its text, not under its time.
void appendLogLines(QTextEdit* view, const QList<ShownLogLine>& lines);

// Prepares a view for log texts: read-only, no line wrapping, the system's fixed font at
// `pointSize` (0: at the size of the view's own font, the window's); a click on a web link opens
// it in the desktop's browser (other links do nothing).
void setupLogView(QTextBrowser* view, int pointSize);

} // namespace tb::ui
