// The FTP settings dialog on a real X server: the checks of OK field by field, the record it
// builds, SFTP with a key file, and accepting a TLS server's key against pyftpdlib on loopback.
#include "ui/ftp/FtpSettingsForm.h"
#include "storage/ftp/FtpClient.h"
#include "tests/mail/SmtpPeer.h"
#include "tests/ui/ftp/FtpUiFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tb::ui {
namespace {

class FtpSettingsFormTest : public test::FtpUiFixture {
protected:
    // Records a test failure naming the widget when no child with that object name exists.
    template <class T> static T* child(TFTPSettingsForm& form, const char* name)
    {
        T* widget = form.findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    static void setText(TFTPSettingsForm& form, const char* name, const QString& text)
    {
        child<QLineEdit>(form, name)->setText(text);
    }
    // setCurrentIndex alone does not emit activated, which Qt emits only for user choices, so it
    // is emitted by hand to run the form's reaction to a protocol change.
    static void chooseProtocol(TFTPSettingsForm& form, int index)
    {
        QComboBox* protocol = child<QComboBox>(form, "cbProtocol");
        protocol->setCurrentIndex(index);
        emit protocol->activated(index);
    }
    static bool waitIdle(TFTPSettingsForm& form)
    {
        return test::waitFor([&] { return !form.busy(); });
    }
};

// One row of the OK-check table. An empty message means OK must pass, and focus is the field
// expected to hold focus after a refusal, or null when focus is not checked.
struct CheckCase {
    const char* name;
    std::function<void(TFTPSettingsForm&)> change;
    QString message; // "" when OK passes
    const char* focus;
};

TEST_F(FtpSettingsFormTest, RefusesEachFaultyFieldWithItsMessage)
{
    // Returns a change that sets one line edit; the value is captured by copy because the closure
    // runs after the builder returns.
    auto text = [](const char* field, const QString& value) {
        return [=](TFTPSettingsForm& form) { form.findChild<QLineEdit*>(QLatin1String(field))->setText(value); };
    };
    auto proxy = [](const QString& host, const QString& port) {
        return [=](TFTPSettingsForm& form) {
            form.findChild<QCheckBox*>(QStringLiteral("chkProxy"))->setChecked(true);
            form.findChild<QLineEdit*>(QStringLiteral("edProxyHost"))->setText(host);
            form.findChild<QLineEdit*>(QStringLiteral("edProxyPort"))->setText(port);
        };
    };
    // Switches to protocol index 1 (SFTP) and turns on the key file before filling the file name
    // and password.
    auto sftpKey = [](const QString& file, const QString& password) {
        return [=](TFTPSettingsForm& form) {
            chooseProtocol(form, 1);
            form.findChild<QCheckBox*>(QStringLiteral("chkKeyFile"))->setChecked(true);
            form.findChild<QLineEdit*>(QStringLiteral("edKeyFile"))->setText(file);
            form.findChild<QLineEdit*>(QStringLiteral("edPassword"))->setText(password);
        };
    };
    // The file's content is not a real key. SftpKeyWithoutPassword still passes, so OK checks only
    // that the file can be read, and a key file makes the password optional.
    const QString key = dir().write(QStringLiteral("id_test"), "not really a key\n");
    const QString portText = QStringLiteral("The port is missing or not valid (a number from 1 to 65535).");
    // Port checks use the 1 to 65535 range message for empty, too large and negative values, but a
    // separate message for "2l", which is not a number.
    const std::vector<CheckCase> cases = {
        {"EmptyAddress", text("edAddress", QStringLiteral("  ")), QStringLiteral("No FTP server address is given."), "edAddress"},
        {"AddressWithFolder", text("edAddress", QStringLiteral("ftp.example.com/pub")),
         QStringLiteral("Enter a host name or an IP address (without any folders)."), "edAddress"},
        {"AddressWithSeparator", text("edAddress", QStringLiteral("ftp#example.com")),
         QStringLiteral("The text \"ftp#example.com\" contains characters that are not allowed."), "edAddress"},
        {"Ipv6Address", text("edAddress", QStringLiteral("fd00::1")), QString(), nullptr},
        {"EmptyPort", text("edPort", QString()), portText, "edPort"},
        {"PortNotANumber", text("edPort", QStringLiteral("2l")), QStringLiteral("The port must be a number."), "edPort"},
        {"PortTooLarge", text("edPort", QStringLiteral("70000")), portText, "edPort"},
        {"PortNegative", text("edPort", QStringLiteral("-21")), portText, "edPort"},
        {"EmptyLogin", text("edLogin", QString()), QStringLiteral("No login is given."), "edLogin"},
        {"EmptyPassword", text("edPassword", QString()), QStringLiteral("No password is given."), "edPassword"},
        {"LoginWithSeparator", text("edLogin", QStringLiteral("us;er")),
         QStringLiteral("The text \"us;er\" contains characters that are not allowed."), "edLogin"},
        {"AnonymousNeedsNoLogin",
         [](TFTPSettingsForm& form) {
             form.findChild<QRadioButton*>(QStringLiteral("rbAnonymous"))->click();
             form.findChild<QLineEdit*>(QStringLiteral("edLogin"))->clear();
             form.findChild<QLineEdit*>(QStringLiteral("edPassword"))->clear();
         },
         QString(), nullptr},
        {"ProxyWithoutHost", proxy(QString(), QStringLiteral("8021")), QStringLiteral("No server address is given."),
         "edProxyHost"},
        {"ProxyPortNotANumber", proxy(QStringLiteral("gate.example.com"), QStringLiteral("x")),
         QStringLiteral("The port must be a number."), "edProxyPort"},
        {"SftpWithoutKeyFile", sftpKey(QString(), QString()), QStringLiteral("No SSH key file is given."), "edKeyFile"},
        {"SftpKeyFileUnreadable", sftpKey(QStringLiteral("/nonexistent/id_test"), QString()),
         QStringLiteral("The SSH key file \"/nonexistent/id_test\" cannot be read."), nullptr},
        {"SftpKeyWithoutPassword", sftpKey(key, QString()), QString(), nullptr},
    };
    // Each case gets a fresh form loaded with the fixture record, so the one changed field is the
    // only thing that can fail.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFTPSettingsForm form;
        form.load(record());
        form.show();
        c.change(form);
        // accept runs the checks. On failure it keeps the dialog visible and leaves the message in
        // lastMessage.
        form.accept();
        if (c.message.isEmpty()) {
            EXPECT_EQ(form.result(), QDialog::Accepted) << form.lastMessage().toStdString();
            continue;
        }
        EXPECT_EQ(form.lastMessage(), c.message);
        EXPECT_TRUE(form.isVisible());
        if (c.focus) {
            EXPECT_EQ(form.focusWidget()->objectName(), QLatin1String(c.focus));
        }
    }
}

TEST_F(FtpSettingsFormTest, BuildsTheRecordOfTheFieldsAndReadsItBack)
{
    // Every field of an FTP record survives the dialog unchanged.
    FTPSettings full = settings();
    // Every field is set away from its default, so a field the dialog drops or changes makes the
    // two records differ.
    full.useProxy = true;
    full.proxyHost = QStringLiteral("gate.example.com");
    full.proxyPort = QStringLiteral("8021");
    full.tls = FtpTls::Required;
    full.verifyCertificate = false;
    full.fingerprint = QString(64, u'a');
    full.tryCount = 7;
    full.timeout = 42;
    TFTPSettingsForm form;
    form.load(BuildFTPSettings(full));
    form.accept();
    ASSERT_EQ(form.result(), QDialog::Accepted) << form.lastMessage().toStdString();
    EXPECT_EQ(form.record(), BuildFTPSettings(full));
    // The record built by the dialog never holds the password in plain text.
    EXPECT_FALSE(form.record().contains(test::ftpUiPassword)); // stored scrambled

    // New settings start as newFTPSettings() says.
    TFTPSettingsForm fresh;
    // An empty record loads the defaults: port 21, TLS when offered, certificate checks on,
    // passive mode, a 15-second timeout and 3 tries.
    fresh.load(QString());
    EXPECT_EQ(child<QLineEdit>(fresh, "edPort")->text(), QStringLiteral("21"));
    EXPECT_EQ(child<QComboBox>(fresh, "cbTls")->currentIndex(), int(FtpTls::WhenOffered));
    EXPECT_TRUE(child<QCheckBox>(fresh, "chkVerifyCertificate")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(fresh, "chkPassive")->isChecked());
    EXPECT_EQ(child<QSpinBox>(fresh, "spnTimeout")->value(), 15);
    EXPECT_EQ(child<QSpinBox>(fresh, "spnTryCount")->value(), 3);
    // The spaces around the address are trimmed: the expected record holds "ftp.example.com".
    setText(fresh, "edAddress", QStringLiteral(" ftp.example.com "));
    // Anonymous login needs no login or password, so only the address has to be filled.
    child<QRadioButton>(fresh, "rbAnonymous")->click();
    fresh.accept();
    ASSERT_EQ(fresh.result(), QDialog::Accepted) << fresh.lastMessage().toStdString();
    FTPSettings expected = newFTPSettings();
    expected.address = QStringLiteral("ftp.example.com");
    expected.isAnonymous = true;
    EXPECT_EQ(ReadFTPSettings(fresh.record()), expected);
}

TEST_F(FtpSettingsFormTest, SftpTakesALoginWithAKeyFileAndItsOwnPort)
{
    const QString key = dir().write(QStringLiteral("id_test"), "key\n");
    TFTPSettingsForm form;
    form.load(record());
    form.show();
    // The port is set to 21 first so the switch to 22 shows the form setting the SFTP port itself.
    setText(form, "edPort", QStringLiteral("21"));
    chooseProtocol(form, 1);
    EXPECT_EQ(child<QLineEdit>(form, "edPort")->text(), QStringLiteral("22"));
    // Anonymous login and the proxy are hidden for SFTP, and the key file option is shown.
    EXPECT_FALSE(child<QRadioButton>(form, "rbAnonymous")->isVisible());
    EXPECT_FALSE(child<QCheckBox>(form, "chkProxy")->isVisible());
    EXPECT_TRUE(child<QCheckBox>(form, "chkKeyFile")->isVisible());
    child<QCheckBox>(form, "chkKeyFile")->setChecked(true);
    setText(form, "edKeyFile", key);
    // An empty password passes because a key file is given.
    setText(form, "edPassword", QString());
    form.accept();
    ASSERT_EQ(form.result(), QDialog::Accepted) << form.lastMessage().toStdString();
    const FTPSettings s = ReadFTPSettings(form.record());
    EXPECT_EQ(s.protocol, FtpProtocol::Sftp);
    EXPECT_EQ(s.port, QStringLiteral("22"));
    EXPECT_EQ(s.sshKeyFile, key);
    // The login comes unchanged from the fixture record.
    EXPECT_EQ(s.login, QStringLiteral("user"));
    EXPECT_TRUE(s.password.isEmpty());

    // Back to FTP: the usual port again, and a key file no longer counts.
    TFTPSettingsForm again;
    again.load(form.record());
    again.show();
    // Reloading the SFTP record restores the protocol and the key file checkbox.
    EXPECT_EQ(child<QComboBox>(again, "cbProtocol")->currentIndex(), 1);
    EXPECT_TRUE(child<QCheckBox>(again, "chkKeyFile")->isChecked());
    // Switching back to FTP returns the port to 21.
    chooseProtocol(again, 0);
    EXPECT_EQ(child<QLineEdit>(again, "edPort")->text(), QStringLiteral("21"));
    // FTP needs a password again (see the EmptyPassword case).
    setText(again, "edPassword", QStringLiteral("pw"));
    again.accept();
    ASSERT_EQ(again.result(), QDialog::Accepted) << again.lastMessage().toStdString();
    // The key file is left out of an FTP record even though the checkbox was still ticked.
    EXPECT_TRUE(ReadFTPSettings(again.record()).sshKeyFile.isEmpty());
}

TEST_F(FtpSettingsFormTest, AcceptsTheKeyOfATlsServerAndConnectsWithIt)
{
    // The server requires TLS with a self-made certificate, which ordinary certificate checks
    // reject.
    const test::Certificate cert = test::makeCertificate(dir());
    serve({QStringLiteral("--tls"), cert.cert, cert.key, QStringLiteral("--tls-required")});
    FTPSettings tls = settings();
    tls.tls = FtpTls::WhenOffered;
    TFTPSettingsForm form;
    form.load(BuildFTPSettings(tls));
    form.show();

    // The test's own certificate fails the usual checks.
    child<QPushButton>(form, "btnTest")->click();
    ASSERT_TRUE(waitIdle(form));
    EXPECT_TRUE(form.lastMessage().startsWith(QStringLiteral("Error:"))) << form.lastMessage().toStdString();

    QString asked;
    form.askAcceptKey = [&](QWidget*, const QString& text) {
        asked = text;
        return true;
    };
    child<QPushButton>(form, "btnAcceptKey")->click();
    ASSERT_TRUE(waitIdle(form));
    // The expected fingerprint is read from the server independently of the form and has 64
    // characters.
    const QString expected = probeServerKey(tls).fingerprint;
    ASSERT_EQ(expected.size(), 64);
    EXPECT_EQ(child<QLineEdit>(form, "edFingerprint")->text(), expected);
    // Trusting the key makes TLS required.
    EXPECT_EQ(child<QComboBox>(form, "cbTls")->currentIndex(), int(FtpTls::Required));
    EXPECT_TRUE(asked.startsWith(QStringLiteral("The server \"127.0.0.1\" shows this key:"))) << asked.toStdString();

    // With the key pinned, the same server that failed before now connects.
    child<QPushButton>(form, "btnTest")->click();
    ASSERT_TRUE(waitIdle(form));
    EXPECT_EQ(form.lastMessage(), QStringLiteral("Connected to the FTP server."));
    form.accept();
    ASSERT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(ReadFTPSettings(form.record()).fingerprint, expected);
    EXPECT_EQ(ReadFTPSettings(form.record()).tls, FtpTls::Required);

    // Another address is another server: the accepted key goes.
    TFTPSettingsForm other;
    other.load(form.record());
    other.show();
    // The address is changed by typed keys rather than setText. Appending "1" makes it a different
    // server, so the accepted fingerprint is cleared.
    child<QLineEdit>(other, "edAddress")->setFocus();
    QTest::keyClicks(child<QLineEdit>(other, "edAddress"), QStringLiteral("1"));
    EXPECT_TRUE(child<QLineEdit>(other, "edFingerprint")->text().isEmpty());
}

} // namespace
} // namespace tb::ui
