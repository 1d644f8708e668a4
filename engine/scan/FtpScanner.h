#pragma once

#include "engine/scan/Scanner.h"

namespace tb {

class TFTP;

// Walks the sources of an FTP source list (`SourceData_Type` 2) on the server named by its
// `accessParam`, with the rules of the local scan: the same relative paths (from the "/"-separated
// server paths), masks, excluded sub-objects, empty folders and change test; no attribute filter
// and no hidden flag. Source paths of the records are the paths on the server.
//
// Folders are read with LIST, where links stay links (some servers show a link in MLSD as the
// folder it leads to). Links to files are taken as the files they lead to; links to folders are
// reported and left out (never walked, so a link can never lead the scan round in a circle), as
// are other objects the server lists (devices, pipes).
//
// Messages: "[309]" before connecting, "[485]" once connected, or "Error: [658]" with the reason
// and ScanServerUnreachable. A folder that cannot be listed is a warning with the server's
// message, a missing single file "[154]", and a scan that reached nothing ends with the "[244]"
// error (ScanNothingReachable).
//
// `session` is the connection to use (it is connected here and left connected for the caller to
// close); without one the scan makes its own and closes it at the end. Throws ZKError for a
// malformed source list.
ScanResult scanFtp(const ScanRequest& request, TFTP* session = nullptr);

} // namespace tb
