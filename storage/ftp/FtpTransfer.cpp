#include "storage/ftp/FtpTransfer.h"

namespace tb {

TFtpTransfer::TFtpTransfer(TransferChannel channel, const QString& record) : m_c(std::move(channel)), m_record(record) {}
TFtpTransfer::~TFtpTransfer() { disconnect(); }
bool TFtpTransfer::connect() { return false; }
void TFtpTransfer::disconnect() { m_client.disconnect(); }
bool TFtpTransfer::connected() const { return m_client.isConnected(); }
FtpStep TFtpTransfer::makeFolder(const QString&, const QString&, bool) { return FtpStep::Abandoned; }
FtpStep TFtpTransfer::upload(const QString&, const QString&, const Progress&) { return FtpStep::Abandoned; }
FtpStep TFtpTransfer::download(const QString&, const QString&, const Progress&) { return FtpStep::Abandoned; }
bool TFtpTransfer::uploadArchive(const QString&, int, const QString&, const Progress&) { return false; }
QString TFtpTransfer::urlOf(const QString&) const { return {}; }
FtpStep TFtpTransfer::transfer(Direction, const QString&, const QString&, const Progress&) { return FtpStep::Abandoned; }
bool TFtpTransfer::reconnect(const LogText&, const LogText&) { return false; }
bool TFtpTransfer::tryConnect(int, bool) { return false; }
void TFtpTransfer::connectFailed() {}

} // namespace tb
