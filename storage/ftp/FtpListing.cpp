#include "storage/ftp/FtpListing.h"

namespace tb {

TFTPList parseUnixListing(const QString&, const QDateTime&, const FtpLinkProbe&, QVector<FtpSkippedName>*)
{
    return {};
}

TFTPList parseMlsdListing(const QString&, const FtpLinkProbe&, QVector<FtpSkippedName>*)
{
    return {};
}

QString unusableFtpName(const QString&)
{
    return {};
}

} // namespace tb
