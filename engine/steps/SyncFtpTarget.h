#pragma once

#include "engine/steps/SyncTarget.h"

namespace tb {

// The synchronisation target on an FTP server: `storage` is an FTP storage (its folder on the
// server and its FTP settings record). Transfers go through one run connection with the storage's
// connection attempts and the broken-transfer rule of the FTP copy; the scan of the target uses a
// connection of its own (it runs beside the source scan). Links on the server are never followed:
// a link is an entry of the target like a file and is deleted as such. A file is uploaded under a
// hidden temporary name beside its place and renamed into it once complete; it then gets the
// source's modification time (MFMT) where the server offers that, and the target keeps no times
// (keepsTimes() false) where it does not.
std::unique_ptr<SyncTarget> makeFtpTarget(const TransferChannel& channel, const TStoragePath& storage);

} // namespace tb
