#pragma once

#include "base/Translator.h"

#include <QString>
#include <QStringList>

namespace tb {

// Display texts of schedules. All texts are translated into the current language; times and
// dates use the system locale's short formats.

// One time code as text: the long form for the schedule-time list, the short form for summaries.
// Throws ZKError (critical-error context set) for a malformed part or an unknown kind.
QString TimeCodePart_toStr(int evType, const QString& part, bool isShortResult);

// Short texts of all entries of a time code list joined by "; ", or "< не задано >" for none.
QString getTimeString(const QString& timeCodeList);

// The `RaspisString` column: a summary of a schedule code; empty for no schedule or an unknown
// type. Throws ZKError for a malformed code.
QString getRaspisString(const QString& raspisCode);

} // namespace tb
