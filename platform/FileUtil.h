#pragma once

#include <QString>

namespace tb::fileutil {

// Flushes a file's data (or a folder's entries) to the disk. False on failure.
bool syncPath(const QString& path);

// Renames `from` over `to` in one step and makes the rename durable. Both must lie in one file
// system. On failure `to` is untouched and `error` holds the system's text.
bool replaceFile(const QString& from, const QString& to, QString* error = nullptr);

// Copies `source` to `target` so that `target` is either absent/old or complete: the data goes to
// "<target>.part" first, is flushed, and is renamed over `target`. Keeps the modification time
// and permissions. `error` gets the system's text on failure.
bool copyFileAtomic(const QString& source, const QString& target, QString* error = nullptr);

// Text of the last system error (errno).
QString lastSystemError();

} // namespace tb::fileutil
