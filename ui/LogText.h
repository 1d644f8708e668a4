#pragma once

#include <QColor>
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

// Appends `lines` to the end of `view`, each line as its own paragraph in its colour, every
// "http://" or "https://" address in it as a link, and scrolls to the end. The text already in
// the view is left as it is, so a growing log can be followed by appending the new lines only.
void appendLogLines(QTextEdit* view, const QStringList& lines);

// Prepares a view for log texts: read-only, no line wrapping, the system's fixed font at
// `pointSize`; a click on a web link opens it in the desktop's browser (other links do nothing).
void setupLogView(QTextBrowser* view, int pointSize);

} // namespace tb::ui
