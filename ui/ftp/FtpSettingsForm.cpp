/*
 * Edits one FTP or SFTP connection settings record in a modal dialog. load() parses a record into
 * the fields; updateEnabling() and fitHeight() show only the rows that go with the chosen
 * protocol; checkedSettings() validates the fields into an FTPSettings value. accept() turns that
 * value back into the record that editFTPSettings() returns, and cancelling returns nothing. The
 * connection test and the server-key probe run on an FtpSession made on first use; setBusy() locks
 * the fields while a call is pending, and each result is shown on the dialog's thread through
 * warn(), which also keeps the last text in m_lastMessage.
 */
#include "ui/ftp/FtpSettingsForm.h"

#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "base/Translator.h"
#include "codec/HostName.h"
#include "codec/KeyValue.h"
#include "storage/ftp/FtpClient.h"
#include "storage/ftp/TFTP.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace tb::ui {

namespace {

QString warningCaption()
{
    return u' ' + Translate("[34]Внимание!");
}

// Builds a named edit with a length cap and an accessible name; the caps used below are 250 for
// hosts, 5 for ports, 80 for login and password, 64 for the fingerprint and 1024 for the key file.
QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength, const QString& accessibleName)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(maxLength);
    edit->setAccessibleName(accessibleName);
    return edit;
}

QSpinBox* spinBox(QWidget* parent, const char* name, const QString& accessibleName)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    // The range 1 to 500 bounds both the timeout in seconds and the try count; load() replaces
    // zero or negative values with 5 before setting them.
    spin->setRange(1, 500);
    spin->setAccessibleName(accessibleName);
    return spin;
}

// A port as typed: "" when it is valid, else the message for it. A number is a text of digits,
// "+" and "-" only; it must then be one of the ports 1 to 65535.
QString portProblem(const QString& text)
{
    // Leading and trailing spaces are ignored, so " 21 " passes as 21. "+21" passes the character
    // check and converts to 21. "2a" fails with the numeric message. "-" passes the character
    // check but does not convert, and "0" or "70000" convert but are out of range; all three get
    // the not-set message.
    const QString port = text.trimmed();
    if (port.isEmpty())
        return Translate("[555]Не задан или неверно задан порт.");
    for (const QChar c : port)
        if (!c.isDigit() && c != u'+' && c != u'-')
            return Translate("[503]Порт должен иметь числовое значение.");
    bool ok = false;
    const int value = port.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return Translate("[555]Не задан или неверно задан порт.");
    return {};
}

bool isValidHost(const QString& host)
{
    // A name is accepted only when the server-name check returns exactly 1; an IPv6 literal is
    // accepted on its own.
    return isValidServerName(host) == 1 || isIPv6Literal(host);
}

// Values of the record's fields cannot hold its separators: they would cut the field short.
bool hasSeparator(const QString& text)
{
    return text.contains(u'#') || text.contains(u';') || text.contains(u'=');
}

QString invalidText(const QString& text)
{
    // The %s in the message is replaced by the offending text, which callers pass trimmed.
    return formatText(Translate("[37]Строка \"%s\" содержит недопустимые символы."), {text});
}

} // namespace

TFTPSettingsForm::TFTPSettingsForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TFTPSettingsForm"));
    setWindowTitle(QStringLiteral("[922] Настройки FTP"));
    // The question is a replaceable function; acceptServerKey() stores a probed fingerprint only
    // when it returns true.
    askAcceptKey = [](QWidget* parent, const QString& text) {
        return askYesNo(parent, warningCaption(), text, true);
    };

    auto* layout = new QVBoxLayout(this);
    m_lblHeader = new QLabel(this);
    m_lblHeader->setObjectName(QStringLiteral("lblHeader"));
    m_lblHeader->setWordWrap(true);
    layout->addWidget(m_lblHeader);

    m_pnlFields = new QWidget(this);
    auto* fields = new QVBoxLayout(m_pnlFields);
    fields->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pnlFields, 1);

    // The server.
    auto* grpServer = new QGroupBox(m_pnlFields);
    // The three form layouts are kept so updateEnabling() can hide rows by their widget or layout,
    // and fitHeight() can activate them before measuring.
    auto* server = m_frmServer = new QFormLayout(grpServer);
    m_cbProtocol = new QComboBox(grpServer);
    m_cbProtocol->setObjectName(QStringLiteral("cbProtocol"));
    m_cbProtocol->addItems({QStringLiteral("FTP"), QStringLiteral("SFTP")});
    m_cbProtocol->setAccessibleName(QStringLiteral("[2020]Протокол"));
    server->addRow(QStringLiteral("[2020]Протокол"), m_cbProtocol);
    auto* addressRow = new QHBoxLayout;
    m_edAddress = lineEdit(grpServer, "edAddress", 250, QStringLiteral("[932]FTP сервер"));
    m_edPort = lineEdit(grpServer, "edPort", 5, QStringLiteral("[407]Порт"));
    // Wide enough for six zero digits plus a 16-pixel margin, which leaves room for the five
    // characters the edit allows.
    m_edPort->setMaximumWidth(m_edPort->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 16);
    auto* lblPort = new QLabel(QStringLiteral("[407]Порт"), grpServer);
    lblPort->setBuddy(m_edPort);
    addressRow->addWidget(m_edAddress, 1);
    addressRow->addWidget(lblPort);
    addressRow->addWidget(m_edPort);
    server->addRow(QStringLiteral("[932]FTP сервер"), addressRow);
    auto* lblTls = new QLabel(QStringLiteral("[2021]Шифрование"), grpServer);
    m_cbTls = new QComboBox(grpServer);
    m_cbTls->setObjectName(QStringLiteral("cbTls"));
    // In the order of FtpTls.
    m_cbTls->addItems({Translate("[2022]Без шифрования"), Translate("[2023]TLS, если сервер его поддерживает"),
                       Translate("[2024]Только TLS")});
    m_cbTls->setAccessibleName(QStringLiteral("[2021]Шифрование"));
    lblTls->setBuddy(m_cbTls);
    server->addRow(lblTls, m_cbTls);
    m_chkVerifyCertificate = new QCheckBox(QStringLiteral("[2025]Проверять сертификат сервера"), grpServer);
    m_chkVerifyCertificate->setObjectName(QStringLiteral("chkVerifyCertificate"));
    server->addRow(m_chkVerifyCertificate);
    auto* keyRow = new QHBoxLayout;
    m_edFingerprint = lineEdit(grpServer, "edFingerprint", 64, QStringLiteral("[2026]Принятый ключ сервера"));
    m_edFingerprint->setReadOnly(true);
    m_edFingerprint->setPlaceholderText(QStringLiteral("[2032]не принят"));
    m_btnAcceptKey = new QPushButton(QStringLiteral("[2027]Принять ключ сервера..."), grpServer);
    m_btnAcceptKey->setObjectName(QStringLiteral("btnAcceptKey"));
    m_btnForgetKey = new QPushButton(QStringLiteral("[768]Очистить"), grpServer);
    m_btnForgetKey->setObjectName(QStringLiteral("btnForgetKey"));
    keyRow->addWidget(m_edFingerprint, 1);
    keyRow->addWidget(m_btnAcceptKey);
    keyRow->addWidget(m_btnForgetKey);
    server->addRow(QStringLiteral("[2026]Принятый ключ сервера"), keyRow);
    fields->addWidget(grpServer);

    // The user.
    auto* grpUser = new QGroupBox(m_pnlFields);
    auto* user = m_frmUser = new QFormLayout(grpUser);
    m_rbAnonymous = new QRadioButton(QStringLiteral("[408]Анонимный пользователь (anonymous)"), grpUser);
    m_rbAnonymous->setObjectName(QStringLiteral("rbAnonymous"));
    m_rbRegistered = new QRadioButton(QStringLiteral("[409]Зарегистрированный пользователь"), grpUser);
    m_rbRegistered->setObjectName(QStringLiteral("rbRegistered"));
    // The group makes the two radio buttons exclusive, so toggling one always toggles the other.
    auto* userKind = new QButtonGroup(this);
    userKind->addButton(m_rbAnonymous);
    userKind->addButton(m_rbRegistered);
    user->addRow(m_rbAnonymous);
    user->addRow(m_rbRegistered);
    m_edLogin = lineEdit(grpUser, "edLogin", 80, QStringLiteral("[930]Логин"));
    m_edPassword = lineEdit(grpUser, "edPassword", 80, QStringLiteral("[304]Пароль"));
    m_edPassword->setEchoMode(QLineEdit::Password);
    user->addRow(QStringLiteral("[930]Логин"), m_edLogin);
    user->addRow(QStringLiteral("[304]Пароль"), m_edPassword);
    auto* keyFileRow = new QHBoxLayout;
    // The whole key-file row is kept so it can be hidden as one row for FTP.
    m_keyFileRow = keyFileRow;
    m_chkKeyFile = new QCheckBox(QStringLiteral("[2028]Ключ SSH из файла"), grpUser);
    m_chkKeyFile->setObjectName(QStringLiteral("chkKeyFile"));
    m_edKeyFile = lineEdit(grpUser, "edKeyFile", 1024, QStringLiteral("[2028]Ключ SSH из файла"));
    m_btnKeyFile = new QToolButton(grpUser);
    m_btnKeyFile->setObjectName(QStringLiteral("btnKeyFile"));
    m_btnKeyFile->setText(QStringLiteral("..."));
    m_btnKeyFile->setToolTip(QStringLiteral("[2033]Выберите файл ключа SSH"));
    m_btnKeyFile->setAccessibleName(QStringLiteral("[2033]Выберите файл ключа SSH"));
    keyFileRow->addWidget(m_edKeyFile, 1);
    keyFileRow->addWidget(m_btnKeyFile);
    user->addRow(m_chkKeyFile, keyFileRow);
    fields->addWidget(grpUser);

    // The connection.
    auto* grpConnection = new QGroupBox(m_pnlFields);
    auto* connection = m_frmConnection = new QFormLayout(grpConnection);
    auto* timeoutRow = new QHBoxLayout;
    m_spnTimeout = spinBox(grpConnection, "spnTimeout", QStringLiteral("[25]Таймаут"));
    timeoutRow->addWidget(m_spnTimeout);
    timeoutRow->addWidget(new QLabel(QStringLiteral("[525]секунд"), grpConnection));
    timeoutRow->addStretch();
    connection->addRow(QStringLiteral("[25]Таймаут"), timeoutRow);
    auto* tryCountRow = new QHBoxLayout;
    m_spnTryCount = spinBox(grpConnection, "spnTryCount", QStringLiteral("[266]Попыток соединения"));
    tryCountRow->addWidget(m_spnTryCount);
    tryCountRow->addStretch();
    connection->addRow(QStringLiteral("[266]Попыток соединения"), tryCountRow);
    m_chkPassive = new QCheckBox(QStringLiteral("[413]Пассивный режим"), grpConnection);
    m_chkPassive->setObjectName(QStringLiteral("chkPassive"));
    connection->addRow(m_chkPassive);
    m_chkProxy = new QCheckBox(QStringLiteral("[412]Использовать Proxy для FTP"), grpConnection);
    m_chkProxy->setObjectName(QStringLiteral("chkProxy"));
    connection->addRow(m_chkProxy);
    auto* proxyRow = new QHBoxLayout;
    m_proxyRow = proxyRow;
    m_edProxyHost = lineEdit(grpConnection, "edProxyHost", 250, QStringLiteral("[937]Proxy сервер"));
    m_edProxyPort = lineEdit(grpConnection, "edProxyPort", 5, QStringLiteral("[407]Порт"));
    // The proxy port edit takes the width already set for the server port edit.
    m_edProxyPort->setMaximumWidth(m_edPort->maximumWidth());
    auto* lblProxyPort = new QLabel(QStringLiteral("[407]Порт"), grpConnection);
    lblProxyPort->setBuddy(m_edProxyPort);
    proxyRow->addWidget(m_edProxyHost, 1);
    proxyRow->addWidget(lblProxyPort);
    proxyRow->addWidget(m_edProxyPort);
    connection->addRow(QStringLiteral("[937]Proxy сервер"), proxyRow);
    fields->addWidget(grpConnection);

    m_busy = new QProgressBar(this);
    m_busy->setObjectName(QStringLiteral("pbBusy"));
    // A range of 0 to 0 makes the bar run as an indeterminate busy indicator.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumHeight(8);
    m_busy->hide();
    layout->addWidget(m_busy);

    auto* buttons = new QDialogButtonBox(this);
    m_btnTest = buttons->addButton(QStringLiteral("[411]Проверить"), QDialogButtonBox::ActionRole);
    m_btnTest->setObjectName(QStringLiteral("btnTest"));
    m_btnOK = buttons->addButton(QStringLiteral("[810]ОК"), QDialogButtonBox::AcceptRole);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_btnOK->setDefault(true);
    auto* cancel = buttons->addButton(QStringLiteral("[13]Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(buttons);
    translateWindow(this);

    connect(m_btnOK, &QPushButton::clicked, this, &TFTPSettingsForm::accept);
    connect(cancel, &QPushButton::clicked, this, &TFTPSettingsForm::reject);
    connect(m_btnTest, &QPushButton::clicked, this, &TFTPSettingsForm::testConnection);
    connect(m_btnAcceptKey, &QPushButton::clicked, this, &TFTPSettingsForm::acceptServerKey);
    // Clearing the fingerprint fires textChanged, which calls updateEnabling() and so disables the
    // clear button itself.
    connect(m_btnForgetKey, &QPushButton::clicked, m_edFingerprint, &QLineEdit::clear);
    connect(m_btnKeyFile, &QToolButton::clicked, this, &TFTPSettingsForm::chooseKeyFile);
    // activated fires only on a user's choice, not on setCurrentIndex(), so load() does not
    // rewrite the port or clear the loaded key.
    connect(m_cbProtocol, &QComboBox::activated, this, &TFTPSettingsForm::protocolChanged);
    // An accepted key belongs to the server it was read from.
    for (QLineEdit* edit : {m_edAddress, m_edPort})
        connect(edit, &QLineEdit::textEdited, m_edFingerprint, &QLineEdit::clear);
    connect(m_rbRegistered, &QRadioButton::clicked, this, [this] {
        updateEnabling();
        m_edLogin->setFocus();
    });
    // toggled fires on both checking and unchecking; because the radio buttons are exclusive,
    // watching the anonymous button also covers the registered one.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{m_rbAnonymous, m_chkProxy, m_chkKeyFile})
        connect(b, &QAbstractButton::toggled, this, &TFTPSettingsForm::updateEnabling);
    connect(m_cbTls, &QComboBox::currentIndexChanged, this, &TFTPSettingsForm::updateEnabling);
    connect(m_edFingerprint, &QLineEdit::textChanged, this, &TFTPSettingsForm::updateEnabling);

    // Filling the fields from new settings makes the dialog usable even when load() is never
    // called with a record.
    load(QString());
}

void TFTPSettingsForm::load(const QString& record)
{
    m_lblHeader->setText(formatText(Translate("[480]Укажите настройки доступа к FTP-серверу.%sВнимание! Если у вас "
                                              "используется файрвол, то необходимо разрешить программе %s работу в "
                                              "качестве FTP-клиента."),
                                    {QStringLiteral("\n\n"), AppInfo::current().title}));
    // Cleared so the record stays empty until accept() builds a new one.
    m_record.clear();
    FTPSettings s = newFTPSettings();
    // An empty or whitespace-only record keeps the new-settings defaults.
    if (!record.trimmed().isEmpty()) {
        try {
            s = ReadFTPSettings(record);
        } catch (const ZKError& e) {
            // What can still be read is shown; the rest starts as for new settings.
            Trace(QStringLiteral("TFTPSettingsForm: ") + e.text());
            // s still holds the new-settings defaults because the failed read never assigned to
            // it; only these four keys overwrite them, so the protocol, password, TLS and proxy
            // stay at their defaults.
            s.address = getVal(record, QStringLiteral("FTPAddress")).trimmed();
            s.port = getVal(record, QStringLiteral("FTPport")).trimmed();
            s.isAnonymous = getVal(record, QStringLiteral("IsAnonymous")) == u"1";
            s.login = getVal(record, QStringLiteral("FTPlogin")).trimmed();
        }
    }
    // The combo index follows the item order of the constructor: 0 for FTP, 1 for SFTP.
    m_cbProtocol->setCurrentIndex(s.protocol == FtpProtocol::Sftp ? 1 : 0);
    m_edAddress->setText(s.address);
    m_edPort->setText(s.port);
    m_cbTls->setCurrentIndex(int(s.tls));
    m_chkVerifyCertificate->setChecked(s.verifyCertificate);
    m_edFingerprint->setText(s.fingerprint);
    (s.isAnonymous && s.protocol == FtpProtocol::Ftp ? m_rbAnonymous : m_rbRegistered)->setChecked(true);
    m_edLogin->setText(s.login);
    m_edPassword->setText(s.password);
    m_chkKeyFile->setChecked(!s.sshKeyFile.isEmpty());
    m_edKeyFile->setText(s.sshKeyFile);
    // A stored timeout of 0 or less shows as 5, which also stays inside the spin box range.
    m_spnTimeout->setValue(s.timeout > 0 ? s.timeout : 5);
    m_spnTryCount->setValue(s.tryCount > 0 ? s.tryCount : 5);
    m_chkPassive->setChecked(s.isPassiveMode);
    m_chkProxy->setChecked(s.useProxy);
    m_edProxyHost->setText(s.proxyHost);
    m_edProxyPort->setText(s.proxyPort);
    // Rows are shown or hidden before fitHeight() measures, since hidden rows change the size
    // hint.
    updateEnabling();
    fitHeight();
    m_edAddress->setFocus();
}

bool TFTPSettingsForm::isSftp() const
{
    return m_cbProtocol->currentIndex() == 1;
}

// Example: switching FTP to SFTP with port "21" or an empty port sets "22", while a port of "2121"
// stays as it is. The fingerprint is cleared because a key read under one protocol does not belong
// to the other.
void TFTPSettingsForm::protocolChanged()
{
    // The usual port goes with the protocol; a port of the user's own stays.
    const QString port = m_edPort->text().trimmed();
    if (isSftp() && (port.isEmpty() || port == u"21"))
        m_edPort->setText(QStringLiteral("22"));
    else if (!isSftp() && (port.isEmpty() || port == u"22"))
        m_edPort->setText(QStringLiteral("21"));
    // SFTP has no anonymous login, so the registered button is forced on.
    if (isSftp())
        m_rbRegistered->setChecked(true);
    m_edFingerprint->clear();
    updateEnabling();
    fitHeight();
}

// Without activating the inner layouts first, sizeHint() would still count rows that were just
// hidden. The width only grows to the hint, which keeps a width the user made wider, while the
// height always becomes the hint, so it can shrink as well as grow.
void TFTPSettingsForm::fitHeight()
{
    // The window takes the height of the rows the protocol shows: the inner layouts first.
    for (QLayout* inner : {static_cast<QLayout*>(m_frmServer), static_cast<QLayout*>(m_frmUser),
                           static_cast<QLayout*>(m_frmConnection), m_pnlFields->layout(), layout()})
        inner->activate();
    resize(qMax(width(), sizeHint().width()), sizeHint().height());
}

void TFTPSettingsForm::updateEnabling()
{
    const bool sftp = isSftp();
    // TLS counts only for FTP with an encryption choice other than none. Example: FTP with no
    // encryption disables certificate checking and the accept-key button.
    const bool tls = !sftp && m_cbTls->currentIndex() != int(FtpTls::None);
    m_frmServer->setRowVisible(m_cbTls, !sftp);
    m_frmServer->setRowVisible(m_chkVerifyCertificate, !sftp);
    m_chkVerifyCertificate->setEnabled(tls);
    // A plain FTP server shows no key.
    m_btnAcceptKey->setEnabled(sftp || tls);
    m_btnForgetKey->setEnabled(!m_edFingerprint->text().isEmpty());
    m_frmUser->setRowVisible(m_rbAnonymous, !sftp);
    m_frmUser->setRowVisible(m_rbRegistered, !sftp);
    m_frmUser->setRowVisible(m_keyFileRow, sftp);
    // SFTP always needs a login, so the login and password stay enabled whatever the hidden radio
    // buttons hold.
    const bool registered = sftp || m_rbRegistered->isChecked();
    m_edLogin->setEnabled(registered);
    m_edPassword->setEnabled(registered);
    m_edKeyFile->setEnabled(m_chkKeyFile->isChecked());
    m_btnKeyFile->setEnabled(m_chkKeyFile->isChecked());
    m_frmConnection->setRowVisible(m_chkPassive, !sftp);
    m_frmConnection->setRowVisible(m_chkProxy, !sftp);
    m_frmConnection->setRowVisible(m_proxyRow, !sftp);
    m_edProxyHost->setEnabled(m_chkProxy->isChecked());
    m_edProxyPort->setEnabled(m_chkProxy->isChecked());
}

// Always returns false, so callers can write `return fail(...), std::nullopt;` and the comma
// operator discards it. With a null field the message is shown and focus stays where it is.
bool TFTPSettingsForm::fail(QWidget* field, const QString& text)
{
    warn(text);
    if (field)
        field->setFocus();
    return false;
}

void TFTPSettingsForm::warn(const QString& text, MessageIcon icon)
{
    m_lastMessage = text;
    // The Information icon gets the done caption; every other icon gets the warning caption.
    showMessage(this, icon == MessageIcon::Information ? u' ' + Translate("[514]Готово") : warningCaption(), text,
                icon);
}

// The checks follow the order of the fields on screen, and the first failure stops with its
// message and moves focus to that field. Example: an address "host/dir" fails at the slash check
// before the host check runs.
std::optional<FTPSettings> TFTPSettingsForm::checkedSettings()
{
    const QString address = m_edAddress->text().trimmed();
    if (address.isEmpty())
        return fail(m_edAddress, Translate("[497]Не указан FTP-адрес.")), std::nullopt;
    if (address.contains(u'/') || address.contains(u'\\'))
        return fail(m_edAddress, Translate("[933]Необходимо указать имя или IP адрес (без указания папок).")),
               std::nullopt;
    if (!isValidHost(address))
        return fail(m_edAddress, invalidText(address)), std::nullopt;
    if (const QString problem = portProblem(m_edPort->text()); !problem.isEmpty())
        return fail(m_edPort, problem), std::nullopt;
    const bool sftp = isSftp();
    const bool registered = sftp || m_rbRegistered->isChecked();
    const bool withKey = sftp && m_chkKeyFile->isChecked();
    if (registered) {
        if (m_edLogin->text().trimmed().isEmpty())
            return fail(m_edLogin, Translate("[923]Логин не задан.")), std::nullopt;
        // With an SSH key file the password may be left empty.
        if (!withKey && m_edPassword->text().isEmpty())
            return fail(m_edPassword, Translate("[500]Не указан пароль.")), std::nullopt;
    }
    // The login is checked for separators even for an anonymous user, since it is stored either
    // way.
    if (hasSeparator(m_edLogin->text()))
        return fail(m_edLogin, invalidText(m_edLogin->text().trimmed())), std::nullopt;
    if (withKey) {
        if (m_edKeyFile->text().trimmed().isEmpty())
            return fail(m_edKeyFile, Translate("[2030]Не указан файл ключа SSH.")), std::nullopt;
        if (hasSeparator(m_edKeyFile->text()))
            return fail(m_edKeyFile, invalidText(m_edKeyFile->text().trimmed())), std::nullopt;
    }
    // The proxy applies only to FTP, so its host and port are checked only when it is in use.
    const bool proxy = !sftp && m_chkProxy->isChecked();
    if (proxy) {
        const QString host = m_edProxyHost->text().trimmed();
        if (host.isEmpty())
            return fail(m_edProxyHost, Translate("[501]Не указан адрес сервера.")), std::nullopt;
        if (!isValidHost(host))
            return fail(m_edProxyHost, invalidText(host)), std::nullopt;
        if (const QString problem = portProblem(m_edProxyPort->text()); !problem.isEmpty())
            return fail(m_edProxyPort, problem), std::nullopt;
    }

    // Values of hidden or disabled fields are still stored (proxy host and port, certificate
    // check), except the TLS choice, which is none for SFTP, and the key file, which is empty
    // unless it is in use.
    FTPSettings s;
    s.protocol = sftp ? FtpProtocol::Sftp : FtpProtocol::Ftp;
    s.address = address;
    s.port = m_edPort->text().trimmed();
    s.isAnonymous = !registered;
    s.login = m_edLogin->text().trimmed();
    s.password = m_edPassword->text();
    s.timeout = m_spnTimeout->value();
    s.isPassiveMode = m_chkPassive->isChecked();
    s.useProxy = proxy;
    s.proxyHost = m_edProxyHost->text().trimmed();
    s.proxyPort = m_edProxyPort->text().trimmed();
    s.tryCount = m_spnTryCount->value();
    s.tls = sftp ? FtpTls::None : FtpTls(m_cbTls->currentIndex());
    s.verifyCertificate = m_chkVerifyCertificate->isChecked();
    s.fingerprint = m_edFingerprint->text().trimmed();
    s.sshKeyFile = withKey ? m_edKeyFile->text().trimmed() : QString();
    // What the connection itself refuses (a key file that cannot be read, a line break in the
    // password) is told here rather than at the first run.
    const QString problem = checkFTPSettings(s);
    if (!problem.isEmpty())
        return fail(nullptr, problem), std::nullopt;
    return s;
}

void TFTPSettingsForm::accept()
{
    // OK is also disabled while busy; this keeps Enter from accepting while a test is pending.
    if (busy())
        return;
    const std::optional<FTPSettings> settings = checkedSettings();
    if (!settings)
        return;
    try {
        // Building the record can throw; the message is then shown and the dialog stays open.
        m_record = BuildFTPSettings(*settings);
    } catch (const ZKError& e) {
        fail(nullptr, e.text());
        return;
    }
    QDialog::accept();
}

void TFTPSettingsForm::reject()
{
    // A test in progress ends on its own thread; the dialog does not wait for it.
    m_session.reset();
    setBusy(false);
    QDialog::reject();
}

void TFTPSettingsForm::keyPressEvent(QKeyEvent* event)
{
    // F1 opens the help topic for this dialog instead of passing the key on.
    if (event->key() == Qt::Key_F1) {
        openHelp(this, QStringLiteral("CreateNewTask"));
        return;
    }
    QDialog::keyPressEvent(event);
}

FtpSession& TFTPSettingsForm::session()
{
    // Made on first use and then reused, so a test and a key probe run one after the other on the
    // same thread.
    if (!m_session)
        m_session.reset(new FtpSession);
    return *m_session;
}

bool TFTPSettingsForm::busy() const
{
    return m_session && m_session->pending() > 0;
}

void TFTPSettingsForm::setBusy(bool busy)
{
    // Cancel stays enabled so that a slow test can be abandoned through reject().
    m_pnlFields->setEnabled(!busy);
    m_btnTest->setEnabled(!busy);
    m_btnOK->setEnabled(!busy);
    m_busy->setVisible(busy);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TFTPSettingsForm::testConnection()
{
    const std::optional<FTPSettings> settings = checkedSettings();
    // The fields are validated before the busy check, so a test already running is never queued a
    // second time.
    if (!settings || busy())
        return;
    setBusy(true);
    // Shared between both lambdas: it is written on the session's thread and read only in `done`,
    // which is posted after `call` has returned. An empty text means the connection succeeded.
    auto error = std::make_shared<QString>();
    session().run(
        [settings = *settings, error](TFTP& ftp) {
            if (!ftp.connect(settings))
                *error = ftp.lastError();
            // Disconnects even after a failed connect, so the next call on the session starts
            // without a connection.
            ftp.disconnect();
        },
        [this, error] {
            setBusy(false);
            if (error->isEmpty())
                warn(Translate("[485]Соединение с FTP сервером установлено."), MessageIcon::Information);
            else
                warn(Translate("[306]Ошибка:") + u' ' + *error);
        });
}

void TFTPSettingsForm::acceptServerKey()
{
    std::optional<FTPSettings> settings = checkedSettings();
    if (!settings || busy())
        return;
    // The key is read without any accepted one: the server may have a new key.
    settings->fingerprint.clear();
    setBusy(true);
    auto key = std::make_shared<FtpServerKey>();
    // The probe runs on the session's thread but does not use the session's TFTP. The address is
    // captured by value for the question, because `settings` is copied into the first lambda.
    session().run([settings = *settings, key](TFTP&) { *key = probeServerKey(settings); },
                  [this, key, address = settings->address] {
                      setBusy(false);
                      // An empty fingerprint means the probe failed; the reason in its error text
                      // is shown instead of a question.
                      if (key->fingerprint.isEmpty()) {
                          warn(formatText(Translate("[2035]Не удалось получить ключ сервера: %s"), {key->error}));
                          return;
                      }
                      const QString question =
                          formatText(Translate("[2031]Сервер \"%s\" показывает ключ:%s%s%sДоверять этому ключу?"),
                                     {address, QStringLiteral("\n\n"), key->description, QStringLiteral("\n\n")});
                      // The question is also recorded as the last message, although it is shown
                      // through askAcceptKey rather than warn().
                      m_lastMessage = question;
                      // An empty askAcceptKey accepts nothing.
                      if (askAcceptKey && askAcceptKey(this, question)) {
                          m_edFingerprint->setText(key->fingerprint);
                          // A server whose key is trusted is never used without TLS again.
                          if (!isSftp())
                              m_cbTls->setCurrentIndex(int(FtpTls::Required));
                      }
                  });
}

void TFTPSettingsForm::chooseKeyFile()
{
    // The file dialog starts in the .ssh folder of the home directory when the field is empty,
    // otherwise at the typed path.
    const QString start = m_edKeyFile->text().trimmed().isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh")
                                                                  : m_edKeyFile->text().trimmed();
    const QString file = QFileDialog::getOpenFileName(this, Translate("[2033]Выберите файл ключа SSH"), start);
    // Cancelling the file dialog returns an empty name and leaves the field as it was.
    if (!file.isEmpty())
        m_edKeyFile->setText(file);
}

// The dialog lives on the stack for one exec(). The returned record is the one built in accept();
// cancelling, or closing the dialog, yields nothing.
std::optional<QString> editFTPSettings(QWidget* parent, const QString& record)
{
    TFTPSettingsForm form(parent);
    form.load(record);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    return form.record();
}

} // namespace tb::ui
