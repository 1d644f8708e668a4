#include "storage/ftp/TFTP.h"

namespace tb {

TFTP::TFTP() = default;
TFTP::~TFTP() { disconnect(); }
void TFTP::setStatusCallback(StatusCallback c) { m_status = std::move(c); }
void TFTP::setLogCallback(LogCallback c) { m_log = std::move(c); }
void TFTP::setCancelCheck(std::function<bool()> c) { m_cancelled = std::move(c); }
bool TFTP::connect(const QString& record) { return connect(ReadFTPSettings(record)); }
bool TFTP::connect(const FTPSettings& s) { m_settings = s; return connectOnce(); }
bool TFTP::connected() const { return m_client.isConnected(); }
bool TFTP::enterFolder(const QString&) { return false; }
bool TFTP::listFolder(const QString&, TFTPList&) { return false; }
bool TFTP::listTree(const QString&, const std::function<bool(const QString&, const TFTPList&)>&,
                    const std::function<void(const QString&, const QString&)>&) { return false; }
bool TFTP::deleteFile(const QString&) { return false; }
int TFTP::deleteTree(const QString&, const std::function<void(int)>&) { return 0; }
void TFTP::disconnect() { m_client.disconnect(); }
const FTPSettings& TFTP::settings() const { return m_settings; }
bool TFTP::connectOnce() { return false; }
void TFTP::log(const QString&) const {}
void TFTP::status(const QString&) const {}
int TFTP::deleteTreeIn(const QString&, int deleted, const std::function<void(int)>&, bool&) { return deleted; }

} // namespace tb
