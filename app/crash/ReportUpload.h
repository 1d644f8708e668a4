#pragma once

#include <QByteArray>
#include <QString>

namespace tb::crash {

// One error report for the maker's report service: a multipart form POST with the fields
// "eurekalog", "debug_info" and "EmptyField".
struct UploadRequest {
    QString url;         // http or https only; certificates are checked
    QString caFile;      // certificates to trust instead of the system's store (empty: the system's)
    QString proxyRecord; // the unscrambled proxy record (IsProxy, ProxyServer, ProxyPort, IsProxyAuth, ...)
    QByteArray crashLog;
    QByteArray debugInfo;
};

struct UploadResult {
    QByteArray reply;
    QString failure; // why no answer came (or the HTTP status of a refusal); empty otherwise
    // The service answers "1" when it took the report.
    bool accepted() const { return failure.isEmpty() && reply.trimmed() == "1"; }
};

// Sends the report and waits for the answer (at most two minutes). Never throws.
UploadResult uploadReport(const UploadRequest& request);

} // namespace tb::crash
