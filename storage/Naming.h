#pragma once

#include <QDateTime>
#include <QString>

namespace tb {

// The genitive month name (1..12) translated into `language` (empty: the interface language),
// e.g. "[487]Марта" for March. An out-of-range month gives "".
QString monthName(int month, const QString& language = {});

// The backup name of one run: `tmpl` with its bracketed variables replaced by parts of `moment`,
// in a fixed order, each variable only at its first occurrence in the text as it stands after the
// variables before it ("[YYYY]" "[yyyy]" "[YY]" "[yy]" "[MM]" "[M]" "[DD]" "[dd]" "[D]" "[d]"
// "[HH]" "[hh]" "[H]" "[h]" "[mm]" "[m]" "[SS]" "[ss]" "[S]" "[s]" "[Month]" "[month]"; matching
// is case-sensitive). "[month]" is the lower-case month name except in an English interface.
// A backslash of the template becomes "/": it nests the backup in folders, as "/" does.
// An invalid moment traces "GetFn: tmp=..., dt=..., tm=..." and throws ZKError.
QString GetFn(const QString& tmpl, const QDateTime& moment);

// Whether `tmpl` holds a variable of GetFn: its names then change with the moment of the run, and
// two runs closer than the template's precision get the same one.
bool hasDateVariables(const QString& tmpl);

// The form of a backup name that tells it from an earlier backup of the same name: `name` with
// " (number)" after it, number 2 and up.
QString numberedBackupName(const QString& name, int number);

} // namespace tb
