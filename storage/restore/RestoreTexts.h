#pragma once

// Texts of the restore and the verification that more than one place writes.

#include "storage/transfer/TransferChannel.h"

#include <optional>

namespace tb::restoretext {

// "[1962]": why an entry is not written (its path would lead out of the restore's target).
LogText leavesTarget();
// "[1961]": restoring the files of FTP sources to their place is not available yet.
LogText ftpSourcesUnavailable();
// "[517]": the free space and the space needed, as sizes.
LogText spaceDetail(qint64 free, qint64 needed);
// Nothing when the volume of `folder` holds `needed` bytes or its free space is unknown; else the
// error to log: `message` ("[352]" or "[358]") naming `folder`, ". " and the "[517]" detail.
std::optional<LogText> spaceShortage(const TransferChannel& channel, const QString& message,
                                     const QString& folder, qint64 needed);
// "[358]": the temporary folder's volume lacks room.
inline const QString tempFolderFull = QStringLiteral("[358]Недостаточно свободного места во временной папке \"%s\"");

} // namespace tb::restoretext
