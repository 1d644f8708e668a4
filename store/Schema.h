#pragma once

#include <QString>
#include <QStringList>

namespace tb::schema {

// Version of the schema this program writes and expects.
inline constexpr char currentVersion[] = "1.3";

// Statements that create an empty database at the current version: the four tables and the
// settings rows every database carries (`DBVer` and those the upgrades insert).
QStringList createStatements();

// `Log` rows of runs going on (status 0, or none yet): the start looks for those an earlier process
// left. The index of that condition (made by createStatements and, for older databases, by the
// upgrade) spares it reading every stored log, which lies before the status in each row.
inline constexpr char unfinishedRunCondition[] = "status=0 OR status IS NULL";
QString unfinishedRunsIndexStatement();

} // namespace tb::schema
