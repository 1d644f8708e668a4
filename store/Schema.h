#pragma once

#include <QStringList>

namespace tb::schema {

// Version of the schema this program writes and expects.
inline constexpr char currentVersion[] = "1.3";

// Statements that create an empty database at the current version: the four tables and the
// settings rows every database carries (`DBVer` and those the upgrades insert).
QStringList createStatements();

} // namespace tb::schema
