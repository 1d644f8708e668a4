#pragma once

#include <QString>

namespace tb::mail {

// Russian text written in Latin letters, for reports read where Cyrillic cannot be shown (an SMS
// gateway, an old mail reader). Kept as they are: line feed, carriage return, the printable ASCII
// characters from the blank to "~" except the apostrophe and the backslash, and the numero sign
// "№". Cyrillic letters become Latin ones (Ё "Yo", Ж "J", Х "H", Ц "C", Ч "Ch", Ш "Sh", Щ "Sch",
// Ю "Yu", Я "Ya", Ъ and Ь an apostrophe), keeping their case. Every other character is dropped.
QString translit(const QString& text);

} // namespace tb::mail
