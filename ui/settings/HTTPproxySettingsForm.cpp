/*
 * Edits the HTTP proxy settings kept as one record text of key=value fields joined by "#". The
 * constructor fills the controls from a record, and record() builds the text back from them.
 * accept() lets the dialog close only when the fields pass its checks and the scrambled record
 * fits the settings' value length. Toggling either checkbox reruns updateEnabling, so fields are
 * editable only while their checkboxes allow it.
 */
#include "ui/settings/HTTPproxySettingsForm.h"

#include "base/Translator.h"
#include "codec/KeyValue.h"
#include "codec/Scramble.h"
#include "store/Settings.h"
#include "ui/Dialogs.h"
#include "ui/Help.h"
#include "ui/editor/InputChecks.h"
#include "ui/editor/OptionPageParts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tb::ui {

using namespace options;

namespace {

// Writes a checkbox as "1" or "0", the form the constructor compares against when reading a
// record.
QString bit(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

HTTPproxySettingsForm::HTTPproxySettingsForm(const QString& record, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("THTTPproxySettingsForm"));
    setWindowTitle(QStringLiteral("Proxy settings"));
    // The system proxy reader is a member set here; readSystemSettings checks it before calling it
    // and warns when it is empty or returns nothing.
    systemProxy = readSessionProxy;

    auto* layout = new QVBoxLayout(this);
    m_chkIsProxy = checkBox(this, "chkIsProxy", QStringLiteral("[665]Использовать Proxy для HTTP"));
    layout->addWidget(m_chkIsProxy);
    auto* server = new QFormLayout;
    server->setContentsMargins(20, 0, 0, 0);
    m_edProxyServer = lineEdit(this, "edProxyServer", 100);
    m_edProxyPort = lineEdit(this, "edProxyPort", 5);
    server->addRow(QStringLiteral("Proxy"), m_edProxyServer);
    server->addRow(QStringLiteral("Port"), m_edProxyPort);
    m_chkProxyAuth = checkBox(this, "chkProxyAuth", QStringLiteral("[465]Аутентификация"));
    server->addRow(m_chkProxyAuth);
    layout->addLayout(server);
    auto* auth = new QFormLayout;
    auth->setContentsMargins(40, 0, 0, 0);
    m_edProxyLogin = lineEdit(this, "edProxyLogin", 60);
    m_edProxyPwd = lineEdit(this, "edProxyPwd", 60);
    m_edProxyPwd->setEchoMode(QLineEdit::Password);
    auth->addRow(QStringLiteral("[930]Логин"), m_edProxyLogin);
    auth->addRow(QStringLiteral("[304]Пароль"), m_edProxyPwd);
    layout->addLayout(auth);
    auto* btnSystem = new QPushButton(QStringLiteral("[582]Получить настройки Proxy из IE"), this);
    btnSystem->setObjectName(QStringLiteral("btnGetSystemProxy"));
    layout->addWidget(btnSystem, 0, Qt::AlignLeft);
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(buttons);
    translateWindow(this);

    connect(buttons, &QDialogButtonBox::accepted, this, &HTTPproxySettingsForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &HTTPproxySettingsForm::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { openHelp(this, QStringLiteral("Settings")); });
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            [this] { openHelp(this, QStringLiteral("Settings")); });
    connect(btnSystem, &QPushButton::clicked, this, &HTTPproxySettingsForm::readSystemSettings);
    connect(m_chkIsProxy, &QCheckBox::toggled, this, &HTTPproxySettingsForm::updateEnabling);
    connect(m_chkProxyAuth, &QCheckBox::toggled, this, &HTTPproxySettingsForm::updateEnabling);

    m_chkIsProxy->setChecked(getVal(record, QStringLiteral("IsProxy")) == u"1");
    m_edProxyServer->setText(getVal(record, QStringLiteral("ProxyServer")));
    const QString port = getVal(record, QStringLiteral("ProxyPort"));
    // A record without a port shows 0 rather than an empty field.
    m_edProxyPort->setText(port.isEmpty() ? QStringLiteral("0") : port);
    const bool withAuth = getVal(record, QStringLiteral("IsProxyAuth")) == u"1";
    m_chkProxyAuth->setChecked(withAuth);
    // Login and password are loaded only when the record has authentication on; otherwise those
    // fields start empty even if the record holds values.
    if (withAuth) {
        m_edProxyLogin->setText(getVal(record, QStringLiteral("ProxyLogin")));
        m_edProxyPwd->setText(getVal(record, QStringLiteral("ProxyPwd")));
    }
    updateEnabling();
    setMinimumWidth(380);
}

void HTTPproxySettingsForm::updateEnabling()
{
    const bool on = m_chkIsProxy->isChecked();
    enable({m_edProxyServer, m_edProxyPort, m_chkProxyAuth}, on);
    // Login and password need both checkboxes ticked: a proxy that is on with authentication off
    // leaves them disabled.
    enable({m_edProxyLogin, m_edProxyPwd}, on && m_chkProxyAuth->isChecked());
}

QString HTTPproxySettingsForm::record() const
{
    // The fields come in a fixed order; server and port are trimmed, login and password are kept
    // as typed. For example, proxy on, host h, port 8080, no authentication and empty login boxes
    // give IsProxy=1#ProxyServer=h#ProxyPort=8080#IsProxyAuth=0#ProxyLogin=#ProxyPwd=.
    return QStringLiteral("IsProxy=") + bit(m_chkIsProxy->isChecked()) + QStringLiteral("#ProxyServer=") +
           m_edProxyServer->text().trimmed() + QStringLiteral("#ProxyPort=") + m_edProxyPort->text().trimmed() +
           QStringLiteral("#IsProxyAuth=") + bit(m_chkProxyAuth->isChecked()) + QStringLiteral("#ProxyLogin=") +
           m_edProxyLogin->text() + QStringLiteral("#ProxyPwd=") + m_edProxyPwd->text();
}

void HTTPproxySettingsForm::warn(QLineEdit* focus, const QString& text)
{
    showMessage(this, u' ' + Translate("[34]Внимание!"), text, MessageIcon::Warning);
    // Focus moves to the field at fault after the message.
    focus->setFocus(Qt::OtherFocusReason);
}

void HTTPproxySettingsForm::accept()
{
    auto empty = [this](QLineEdit* edit, const QString& caption) {
        warn(edit, formatText(Translate("[828]Поле \"%s\" не заполнено."), {Translate(caption)}));
    };
    // The field checks run only with the proxy on, in this order: server, port empty, port
    // numeric, port range, then login and password when authentication is on. The first failure
    // warns and keeps the dialog open; for example, port "80a" fails the numeric check before the
    // range check is reached.
    if (m_chkIsProxy->isChecked()) {
        if (m_edProxyServer->text().trimmed().isEmpty())
            return empty(m_edProxyServer, QStringLiteral("Proxy"));
        const QString port = m_edProxyPort->text().trimmed();
        if (port.isEmpty())
            return empty(m_edProxyPort, QStringLiteral("Port"));
        bool isNumber = false;
        port.toInt(&isNumber);
        if (!isNumber)
            return warn(m_edProxyPort, Translate("[567]Необходимо ввести целое число."));
        if (!isValidPort(port))
            return warn(m_edProxyPort, Translate("[1841]Номер порта должен быть целым числом от 1 до 65535."));
        if (m_chkProxyAuth->isChecked()) {
            if (m_edProxyLogin->text().trimmed().isEmpty())
                return empty(m_edProxyLogin, QStringLiteral("[930]Логин"));
            // The password is tested untrimmed, so one made of spaces counts as filled, while the
            // login must hold more than spaces.
            if (m_edProxyPwd->text().isEmpty())
                return empty(m_edProxyPwd, QStringLiteral("[304]Пароль"));
        }
    }
    // "#" and ";" separate the record's fields: a value holding one would be read back cut short.
    for (QLineEdit* edit : {m_edProxyServer, m_edProxyPort, m_edProxyLogin, m_edProxyPwd}) {
        // Covers all four fields even with the proxy off, since record() writes them all.
        if (!hasRecordSeparator(edit->text()))
            continue;
        // A password is not shown: the message names the characters it may not hold.
        const QString shown = edit == m_edProxyPwd ? QStringLiteral("#;") : edit->text();
        return warn(edit, formatText(Translate("[37]Строка \"%s\" содержит недопустимые символы."), {shown}));
    }
    // The limit is compared with the scrambled record, not the plain one; the warning focuses the
    // server field whichever field made the record long.
    if (scramblePassword(record()).size() > Settings::maxValueLength)
        return warn(m_edProxyServer, Translate("[1888]Настройки Proxy слишком длинные: их зашифрованная форма не "
                                               "помещается в настройках программы. Сократите логин или пароль."));
    QDialog::accept();
}

void HTTPproxySettingsForm::readSystemSettings()
{
    const std::optional<SystemProxy> proxy = systemProxy ? systemProxy() : std::nullopt;
    if (!proxy) {
        showMessage(this, u' ' + Translate("[34]Внимание!"),
                    Translate("[161]Не удалось прочитать настройки Proxy из Internet Explorer."), MessageIcon::Warning);
        return;
    }
    // Ticking the proxy box fires toggled, which enables the fields being filled. Authentication
    // is ticked only when the system gives a login; with none, the authentication box and its
    // fields keep what they held.
    m_chkIsProxy->setChecked(true);
    m_edProxyServer->setText(proxy->host);
    m_edProxyPort->setText(proxy->port);
    if (!proxy->login.isEmpty()) {
        m_chkProxyAuth->setChecked(true);
        m_edProxyLogin->setText(proxy->login);
        m_edProxyPwd->setText(proxy->password);
    }
    showMessage(this, Translate("[170]Готово!"), Translate("[546]Настройки Proxy из Internet Explorer прочитаны успешно."),
                MessageIcon::Information);
}

} // namespace tb::ui
