#pragma once

#include "codec/StoragePaths.h"
#include "ui/ftp/FtpSession.h"
#include "ui/startup/Startup.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;

namespace tb::ui {

// The FTP settings dialog (`TFTPSettingsForm`): edits one FTP settings record (FTP with optional
// TLS, or SFTP), checks the fields on OK, tests a connection and accepts the server's key. The
// record comes back only when the dialog was closed with OK.
class TFTPSettingsForm : public QDialog {
    Q_OBJECT
public:
    explicit TFTPSettingsForm(QWidget* parent = nullptr);

    // Fills the fields from a record; an empty record starts from newFTPSettings().
    void load(const QString& record);
    // The record built from the fields (valid after OK).
    const QString& record() const { return m_record; }
    // The last warning or result shown (tests read it while message boxes are suppressed).
    const QString& lastMessage() const { return m_lastMessage; }
    // Busy with a connection test or a key probe.
    bool busy() const;

    void accept() override;
    void reject() override;

    // Asks whether to accept a server key; Yes by default. Tests answer it.
    std::function<bool(QWidget* parent, const QString& text)> askAcceptKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The settings of the fields when every check passes; else the first failure was shown and
    // its field focused.
    std::optional<FTPSettings> checkedSettings();
    bool fail(QWidget* field, const QString& text);
    void warn(const QString& text, MessageIcon icon = MessageIcon::Warning);
    void protocolChanged();
    void fitHeight();
    void updateEnabling();
    void testConnection();
    void acceptServerKey();
    void chooseKeyFile();
    void setBusy(bool busy);
    FtpSession& session();
    bool isSftp() const;

    QString m_record;
    QString m_lastMessage;
    FtpSessionPtr m_session;

    QLabel* m_lblHeader = nullptr;
    QComboBox* m_cbProtocol = nullptr;
    QLineEdit* m_edAddress = nullptr;
    QLineEdit* m_edPort = nullptr;
    QComboBox* m_cbTls = nullptr;
    QCheckBox* m_chkVerifyCertificate = nullptr;
    QLineEdit* m_edFingerprint = nullptr;
    QPushButton* m_btnAcceptKey = nullptr;
    QPushButton* m_btnForgetKey = nullptr;
    QRadioButton* m_rbAnonymous = nullptr;
    QRadioButton* m_rbRegistered = nullptr;
    QLineEdit* m_edLogin = nullptr;
    QLineEdit* m_edPassword = nullptr;
    QCheckBox* m_chkKeyFile = nullptr;
    QLineEdit* m_edKeyFile = nullptr;
    QToolButton* m_btnKeyFile = nullptr;
    QSpinBox* m_spnTimeout = nullptr;
    QCheckBox* m_chkPassive = nullptr;
    QCheckBox* m_chkProxy = nullptr;
    QLineEdit* m_edProxyHost = nullptr;
    QLineEdit* m_edProxyPort = nullptr;
    QSpinBox* m_spnTryCount = nullptr;
    QFormLayout* m_frmServer = nullptr;
    QFormLayout* m_frmUser = nullptr;
    QFormLayout* m_frmConnection = nullptr;
    QLayout* m_keyFileRow = nullptr;
    QLayout* m_proxyRow = nullptr;
    QWidget* m_pnlFields = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_btnTest = nullptr;
    QPushButton* m_btnOK = nullptr;
};

// Opens the settings dialog on a record (empty: new settings); the new record, or nothing when
// cancelled.
std::optional<QString> editFTPSettings(QWidget* parent, const QString& record);

} // namespace tb::ui
