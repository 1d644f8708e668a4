#pragma once

#include <QString>
#include <QStringList>

namespace tb {

// Key-value records: fields "name=value" joined by "#" (older records used ";"). Names compare
// without regard to case; the value is returned exactly as stored (scrambled passwords are
// case-sensitive). The first occurrence of "name=" wins, even inside a longer name.
QString getVal(const QString& record, const QString& name);

// Line form: the rest of the line after the first "name=" (any characters); "" when absent.
QString getValLine(const QString& line, const QString& name);

// The text with the value of every password field ("password", "FTPpassword", "ZIPpassword",
// "ProxyPwd", "SMTPpwd", in any case, also inside a longer name) shown as "***". Values end at
// "#", ";", "|" or a line break. Used for every critical-error context and trace line that
// carries a packed record or list.
QString maskPasswords(const QString& text);

// Splits `text` at every `separator`: blanks and commas are kept, an empty text gives no pieces,
// a separator at the very end gives an empty last piece. The separator must not be ",".
QStringList FastParseString(const QString& text, const QString& separator);

// Lines of a CR LF separated text (a lone LF is accepted too); a final line break adds no line.
QStringList splitLines(const QString& text);

} // namespace tb
