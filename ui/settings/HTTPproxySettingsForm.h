#pragma once

#include "ui/settings/SystemProxy.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;

namespace tb::ui {

// The HTTP proxy used to send error reports (`THTTPproxySettingsForm`). It edits the plain proxy
// record "IsProxy=0/1#ProxyServer=...#ProxyPort=...#IsProxyAuth=0/1#ProxyLogin=...#ProxyPwd=...";
// the caller keeps the record scrambled wherever it stores it.
class HTTPproxySettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit HTTPproxySettingsForm(const QString& record, QWidget* parent = nullptr);

    // The record built from the fields; meaningful after OK.
    QString record() const;
    void accept() override;
    // Fills the fields from the proxy the system or the desktop uses, and says how it went.
    void readSystemSettings();

    // Where the system's proxy is read (the session's settings by default; tests replace it).
    std::function<std::optional<SystemProxy>()> systemProxy;

private:
    void updateEnabling();
    void warn(QLineEdit* focus, const QString& text);

    QCheckBox* m_chkIsProxy = nullptr;
    QLineEdit* m_edProxyServer = nullptr;
    QLineEdit* m_edProxyPort = nullptr;
    QCheckBox* m_chkProxyAuth = nullptr;
    QLineEdit* m_edProxyLogin = nullptr;
    QLineEdit* m_edProxyPwd = nullptr;
};

} // namespace tb::ui
