#pragma once

// Texts of the restore and the verification that more than one place writes.

#include "storage/transfer/TransferChannel.h"

namespace tb::restoretext {

// "[1962]": why an entry is not written (its path would lead out of the restore's target).
LogText leavesTarget();
// "[1961]": restoring the files of FTP sources to their place is not available yet.
LogText ftpSourcesUnavailable();
// "[517]": the free space and the space needed, as sizes.
LogText spaceDetail(qint64 free, qint64 needed);

} // namespace tb::restoretext
