#include "storage/ftp/FtpClient.h"

namespace tb {

QString checkFTPSettings(const FTPSettings&) { return {}; }
int ftpTimeoutSeconds(const FTPSettings& s) { return s.timeout > 0 ? s.timeout : 15; }
int ftpTryCount(const FTPSettings& s) { return s.tryCount > 0 ? s.tryCount : 1; }

struct FtpClient::Impl {
    FTPSettings settings;
};

FtpClient::FtpClient() : d(std::make_unique<Impl>()) {}
FtpClient::~FtpClient() = default;
QString FtpClient::configure(const FTPSettings& s) { d->settings = s; return {}; }
const FTPSettings& FtpClient::settings() const { return d->settings; }
void FtpClient::setProtocolLog(std::function<void(const QString&)>) {}
void FtpClient::setCancelCheck(std::function<bool()>) {}
void FtpClient::setProgress(std::function<void(qint64)>) {}
bool FtpClient::connect() { return false; }
void FtpClient::disconnect() {}
bool FtpClient::isConnected() const { return false; }
bool FtpClient::changeDir(const QString&) { return false; }
bool FtpClient::makeDir(const QString&) { return false; }
bool FtpClient::removeDir(const QString&) { return false; }
bool FtpClient::deleteFile(const QString&) { return false; }
qint64 FtpClient::fileSize(const QString&) { return -1; }
QStringList FtpClient::features() { return {}; }
bool FtpClient::supportsResume() { return false; }
bool FtpClient::list(const QString&, TFTPList&, QVector<FtpSkippedName>*) { return false; }
FtpClient::ListStep FtpClient::failedStep() const { return ListStep::Enter; }
bool FtpClient::upload(const QString&, const QString&, qint64) { return false; }
bool FtpClient::download(const QString&, const QString&, qint64) { return false; }
QString FtpClient::errorText() const { return {}; }
QString FtpClient::lastReply() const { return {}; }
bool FtpClient::connectionLost() const { return true; }
bool FtpClient::wasCancelled() const { return false; }

FtpServerKey probeServerKey(const FTPSettings&) { return {}; }

} // namespace tb
