#pragma once

#include <QString>
#include <QStringList>

namespace tb {

// Display texts of schedules. All texts are translated into the current language; times and
// dates use the system locale's short formats.

// Fills the "%s" and "%d" places of a translated pattern in order ("%%" gives "%").
QString formatText(const QString& pattern, const QStringList& args);

// One time code as text: the long form for the schedule-time list, the short form for summaries.
// Throws ZKError (critical-error context set) for a malformed part or an unknown kind.
QString TimeCodePart_toStr(int evType, const QString& part, bool isShortResult);

// Short texts of all entries of a time code list joined by "; ", or "< не задано >" for none.
QString getTimeString(const QString& timeCodeList);

// The `RaspisString` column: a summary of a schedule code; empty for no schedule or an unknown
// type. Throws ZKError for a malformed code.
QString getRaspisString(const QString& raspisCode);

// A duration as hours, minutes and seconds; "более 24 часов" from 25 hours on. With `english`
// the dictionary's English texts are used whatever the current language.
QString SecToString(qint64 seconds, bool english = false);

} // namespace tb
