#pragma once

// Deletion of backups on FTP storages through the FTP wrapper: the session the deletion operation
// opens for an FTP storage entry unless its services bring their own. An archive loses the volumes
// found in its folder (names compared regardless of case); a plain copy loses its remote tree,
// links removed as links and never followed.

#include "storage/records/DeleteBackup.h"

#include <memory>

namespace tb {

// A new session for one deletion; it connects with the entry's FTP settings record.
std::unique_ptr<FtpBackupSession> openFtpBackupSession();

} // namespace tb
