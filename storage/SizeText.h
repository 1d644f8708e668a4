#pragma once

#include <QString>
#include <QtGlobal>

namespace tb {

// Units of FormatSize. Auto picks bytes up to 1024, KB up to 1 MiB, MB up to 1 GiB, GB above. A
// size under 1 KB (either sign) is given in bytes whatever unit is asked.
enum class SizeUnit { Auto = 0, Bytes = 1, KB = 2, MB = 3, GB = 4 };

// A size as "<number> <unit>": the number with thousands separators and `decimals` decimals (none
// for sizes that Auto shows in bytes), one blank and the translated unit name ("[787]байт",
// "[251]КБ", "[392]MБ", "[811]ГБ"), in English when `english` is set (the English run log).
// Separators follow the locale (QLocale(), the system's unless a default was set). -1 gives "".
QString FormatSize(SizeUnit unit, bool english, int decimals, qint64 size);

// "1.5 MB (1,572,864 bytes)": a size in automatic units and, when those are not bytes already, its
// exact bytes.
QString sizeWithBytes(qint64 bytes, bool english = false);

// A whole number with thousands separators (the "###,###,###0" picture of counts in logs).
QString formatCount(qint64 value);

} // namespace tb
