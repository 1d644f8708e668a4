#pragma once

#include <QString>

namespace tb {

// A host name or address as typed in a server field: only ASCII letters, digits, "-", "." and
// "_"; no ".."; neither begins nor ends with ".". 0 when the text is empty after trimming, -1 when
// it is invalid, 1 when it is valid (the trimmed text is judged).
int isValidServerName(const QString& text);

// An e-mail address: exactly one "@", at least one ".", only ASCII letters, digits and "@", "+",
// "-", ".", "_"; no "..", no "." beside the "@", neither begins nor ends with "." or "@". 0 when
// the text is empty after trimming, -1 when it is invalid, 1 when it is valid.
int isValidEmail(const QString& text);

// An IPv6 address, bare ("fd00::1") or in brackets ("[fd00::1]").
bool isIPv6Literal(const QString& text);

} // namespace tb
