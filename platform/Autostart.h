#pragma once

#include <QString>

namespace tb::autostart {

// The autostart entry "<XDG config>/autostart/<name>.desktop" that starts the program with the
// session ("-minimize -startup").
QString entryPath(const QString& name);

// Creates the entry when it does not exist yet. Returns an error text, empty on success.
QString create(const QString& name, const QString& executable, const QString& description);
// Deletes the entry when it exists. Returns an error text, empty on success.
QString remove(const QString& name);
bool exists(const QString& name);

// Quotes one argument of an Exec line by the desktop-entry rules.
QString quoteExecArgument(const QString& argument);

} // namespace tb::autostart
