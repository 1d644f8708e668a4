// The HTTP proxy dialog as a real window: enabling, the checks of OK and the record it builds,
// and the proxy taken over from the environment or the desktop's settings.
#include "ui/settings/HTTPproxySettingsForm.h"

#include "codec/Scramble.h"
#include "store/Settings.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/settings/SystemProxy.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tb::ui {
namespace {

using namespace Qt::StringLiterals;

struct Shown {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
};

class ProxyFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
        test::useDictionary(u"en"_s);
    }
    void TearDown() override
    {
        form.reset();
        test::useDictionary(u"en"_s);
    }

    HTTPproxySettingsForm& open(const QString& record)
    {
        form = std::make_unique<HTTPproxySettingsForm>(record);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }
    QLineEdit* edit(const char* name) { return form->findChild<QLineEdit*>(QLatin1String(name)); }
    QCheckBox* box(const char* name) { return form->findChild<QCheckBox*>(QLatin1String(name)); }

    // Runs `act`; the message box it showed (answered with OK) comes back.
    std::optional<Shown> answered(const std::function<void()>& act)
    {
        std::optional<Shown> shown;
        test::ModalAnswer<QMessageBox> answer([&shown](QMessageBox& message) {
            shown = Shown{message.windowTitle(), message.text(), message.icon()};
            message.accept();
        });
        act();
        return shown;
    }
    std::optional<Shown> pressOk()
    {
        return answered([this] { form->findChild<QPushButton*>(u"btnOK"_s)->click(); });
    }

    std::unique_ptr<HTTPproxySettingsForm> form;
};

// Server, port and authentication only with the proxy on; login and password only with both.
TEST_F(ProxyFormTest, FieldsAreEnabledByTheBoxes)
{
    struct Case {
        bool proxy, auth;
        bool server, login;
    };
    for (const Case c : {Case{false, false, false, false}, Case{false, true, false, false},
                         Case{true, false, true, false}, Case{true, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "proxy " << c.proxy << ", authentication " << c.auth);
        open(QString());
        EXPECT_EQ(edit("edProxyPort")->text(), u"0"_s);
        box("chkIsProxy")->setChecked(c.proxy);
        box("chkProxyAuth")->setChecked(c.auth);
        EXPECT_EQ(edit("edProxyServer")->isEnabled(), c.server);
        EXPECT_EQ(edit("edProxyPort")->isEnabled(), c.server);
        EXPECT_EQ(box("chkProxyAuth")->isEnabled(), c.server);
        EXPECT_EQ(edit("edProxyLogin")->isEnabled(), c.login);
        EXPECT_EQ(edit("edProxyPwd")->isEnabled(), c.login);
    }
}

// A record is shown as stored; without authentication its login and password are not shown.
TEST_F(ProxyFormTest, ShowsTheRecord)
{
    open(u"IsProxy=1#ProxyServer=proxy.lan#ProxyPort=8080#IsProxyAuth=0#ProxyLogin=old#ProxyPwd=secret"_s);
    EXPECT_TRUE(box("chkIsProxy")->isChecked());
    EXPECT_EQ(edit("edProxyServer")->text(), u"proxy.lan"_s);
    EXPECT_EQ(edit("edProxyPort")->text(), u"8080"_s);
    EXPECT_FALSE(box("chkProxyAuth")->isChecked());
    EXPECT_EQ(edit("edProxyLogin")->text(), QString());
    EXPECT_EQ(edit("edProxyPwd")->text(), QString());
    EXPECT_FALSE(pressOk());
    EXPECT_EQ(form->record(), u"IsProxy=1#ProxyServer=proxy.lan#ProxyPort=8080#IsProxyAuth=0#ProxyLogin=#ProxyPwd="_s);

    open(u"IsProxy=1#ProxyServer=proxy.lan#ProxyPort=8080#IsProxyAuth=1#ProxyLogin=me#ProxyPwd=p=w"_s);
    EXPECT_EQ(edit("edProxyLogin")->text(), u"me"_s);
    EXPECT_EQ(edit("edProxyPwd")->text(), u"p=w"_s);
}

// OK refuses what the record cannot hold or the sender cannot use; the first failing field is
// focused and the dialog stays open.
TEST_F(ProxyFormTest, OkChecksTheFieldsAndBuildsTheRecord)
{
    const QString invalid = u"The text \"%1\" contains characters that are not allowed."_s;
    struct Case {
        const char* name;
        bool proxy;
        QString server, port;
        bool auth;
        QString login, password;
        QString message; // empty: accepted
        const char* focus;
        QString record;
    };
    const QString longText(60, u'x');
    const Case cases[] = {
        {"proxy off keeps the fields as typed", false, u"a"_s, u"abc"_s, false, {}, {}, {}, "",
         u"IsProxy=0#ProxyServer=a#ProxyPort=abc#IsProxyAuth=0#ProxyLogin=#ProxyPwd="_s},
        {"no server", true, u"  "_s, u"8080"_s, false, {}, {}, u"The field \"Proxy\" is empty."_s, "edProxyServer", {}},
        {"no port", true, u"proxy"_s, u" "_s, false, {}, {}, u"The field \"Port\" is empty."_s, "edProxyPort", {}},
        {"port not a number", true, u"proxy"_s, u"80a"_s, false, {}, {}, u"Enter a whole number."_s, "edProxyPort",
         {}},
        {"port 0", true, u"proxy"_s, u"0"_s, false, {}, {}, u"The port must be a whole number from 1 to 65535."_s,
         "edProxyPort", {}},
        {"port above 65535", true, u"proxy"_s, u"65536"_s, false, {}, {},
         u"The port must be a whole number from 1 to 65535."_s, "edProxyPort", {}},
        {"no login", true, u"proxy"_s, u"3128"_s, true, u" "_s, u"pw"_s, u"The field \"Login\" is empty."_s,
         "edProxyLogin", {}},
        {"no password", true, u"proxy"_s, u"3128"_s, true, u"me"_s, {}, u"The field \"Password\" is empty."_s,
         "edProxyPwd", {}},
        {"separator in the server", true, u"proxy#1"_s, u"3128"_s, false, {}, {}, invalid.arg(u"proxy#1"_s),
         "edProxyServer", {}},
        {"separator in the login", true, u"proxy"_s, u"3128"_s, true, u"dom;me"_s, u"pw"_s, invalid.arg(u"dom;me"_s),
         "edProxyLogin", {}},
        {"separator in the password is not shown", true, u"proxy"_s, u"3128"_s, true, u"me"_s, u"p#w"_s,
         invalid.arg(u"#;"_s), "edProxyPwd", {}},
        {"separator in a switched-off field", false, u"old;proxy"_s, u"0"_s, false, {}, {},
         invalid.arg(u"old;proxy"_s), "", {}},
        {"too long to store scrambled", true, u"proxy.example"_s, u"3128"_s, true, longText, longText,
         u"The proxy settings are too long: their scrambled form does not fit in the program's settings. Shorten "
         "the login or the password."_s,
         "edProxyServer", {}},
        {"server and port trimmed, login and password as typed", true, u" proxy.example "_s, u" 3128 "_s, true,
         u" me "_s, u" p=w "_s, {}, "",
         u"IsProxy=1#ProxyServer=proxy.example#ProxyPort=3128#IsProxyAuth=1#ProxyLogin= me #ProxyPwd= p=w "_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(QString());
        box("chkIsProxy")->setChecked(c.proxy);
        edit("edProxyServer")->setText(c.server);
        edit("edProxyPort")->setText(c.port);
        box("chkProxyAuth")->setChecked(c.auth);
        edit("edProxyLogin")->setText(c.login);
        edit("edProxyPwd")->setText(c.password);
        const std::optional<Shown> shown = pressOk();
        if (c.message.isEmpty()) {
            EXPECT_FALSE(shown) << (shown ? shown->text.toStdString() : std::string());
            EXPECT_EQ(form->result(), QDialog::Accepted);
            EXPECT_EQ(form->record(), c.record);
            EXPECT_LE(scramblePassword(form->record()).size(), Settings::maxValueLength);
            continue;
        }
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->caption, u"Warning"_s);
        EXPECT_EQ(shown->text, c.message);
        EXPECT_TRUE(form->isVisible());
        if (*c.focus) {
            EXPECT_EQ(form->focusWidget(), edit(c.focus));
        }
    }
}

// The proxy of the environment fills the fields, user and password included.
TEST_F(ProxyFormTest, ProxyIsTakenFromTheEnvironment)
{
    for (const char* name : {"HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
        qunsetenv(name);
    qputenv("https_proxy", "http://u:p@proxy.example:3128/");
    open(QString());
    const std::optional<Shown> shown =
        answered([this] { form->findChild<QPushButton*>(u"btnGetSystemProxy"_s)->click(); });
    qunsetenv("https_proxy");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->caption, u"Done"_s);
    EXPECT_EQ(shown->text, u"The proxy settings of the system were read successfully."_s);
    EXPECT_TRUE(box("chkIsProxy")->isChecked());
    EXPECT_EQ(edit("edProxyServer")->text(), u"proxy.example"_s);
    EXPECT_EQ(edit("edProxyPort")->text(), u"3128"_s);
    EXPECT_TRUE(box("chkProxyAuth")->isChecked());
    EXPECT_EQ(edit("edProxyLogin")->text(), u"u"_s);
    EXPECT_EQ(edit("edProxyPwd")->text(), u"p"_s);
    EXPECT_TRUE(edit("edProxyPwd")->isEnabled());
    EXPECT_FALSE(pressOk());
    EXPECT_EQ(form->record(),
              u"IsProxy=1#ProxyServer=proxy.example#ProxyPort=3128#IsProxyAuth=1#ProxyLogin=u#ProxyPwd=p"_s);
}

// No proxy anywhere: a warning, and the fields stay as they were.
TEST_F(ProxyFormTest, NoSystemProxyIsToldAndChangesNothing)
{
    open(u"IsProxy=0#ProxyServer=kept#ProxyPort=1#IsProxyAuth=0#ProxyLogin=#ProxyPwd="_s);
    form->systemProxy = [] { return std::optional<SystemProxy>(); };
    const std::optional<Shown> shown =
        answered([this] { form->findChild<QPushButton*>(u"btnGetSystemProxy"_s)->click(); });
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->caption, u"Warning"_s);
    EXPECT_EQ(shown->icon, QMessageBox::Warning);
    EXPECT_TRUE(shown->text.startsWith(u"No proxy was found"_s)) << shown->text.toStdString();
    EXPECT_FALSE(box("chkIsProxy")->isChecked());
    EXPECT_EQ(edit("edProxyServer")->text(), u"kept"_s);
}

// Where the session's proxy is found, first one wins.
TEST(SystemProxyTest, ReadsTheEnvironmentThenGnomeThenKde)
{
    test::TempDir dir;
    const QString kde = dir.write(u"kioslaverc"_s, "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.example 8080\n");
    const QString kdeOff = dir.write(u"kioslaverc-off"_s, "[Proxy Settings]\nProxyType=0\nhttpProxy=http://kde.example 8080\n");
    auto gnome = [](const char* mode) -> GsettingsRunner {
        const QString m = QString::fromLatin1(mode);
        return [m](const QStringList& args) -> std::optional<QString> {
            if (args.value(2) == u"mode")
                return u"'"_s + m + u"'\n"_s;
            if (args.value(2) == u"host")
                return u"'gnome.example'\n"_s;
            if (args.value(2) == u"port")
                return u"3128\n"_s;
            return std::nullopt;
        };
    };
    const GsettingsRunner noGsettings = [](const QStringList&) { return std::optional<QString>(); };
    struct Case {
        const char* name;
        QStringList environment;
        GsettingsRunner gsettings;
        QString kioslaverc;
        std::optional<SystemProxy> expected;
    };
    const Case cases[] = {
        {"https before http", {u"http_proxy=http://plain:80"_s, u"https_proxy=secure:443"_s}, noGsettings, kde,
         SystemProxy{u"secure"_s, u"443"_s, {}, {}}},
        {"upper-case form", {u"HTTP_PROXY=http://upper.example:8000/"_s}, gnome("manual"), kde,
         SystemProxy{u"upper.example"_s, u"8000"_s, {}, {}}},
        {"user and password decoded", {u"https_proxy=http://dom%5Cme:p%40ss%3Aw@proxy.example:3128/"_s}, noGsettings,
         {}, SystemProxy{u"proxy.example"_s, u"3128"_s, u"dom\\me"_s, u"p@ss:w"_s}},
        {"no port", {u"http_proxy=http://proxy.example/"_s}, noGsettings, {},
         SystemProxy{u"proxy.example"_s, u"0"_s, {}, {}}},
        {"empty variable skipped", {u"https_proxy="_s, u"http_proxy=next:1"_s}, noGsettings, {},
         SystemProxy{u"next"_s, u"1"_s, {}, {}}},
        {"GNOME manual", {}, gnome("manual"), kde, SystemProxy{u"gnome.example"_s, u"3128"_s, {}, {}}},
        {"GNOME off, KDE manual", {}, gnome("none"), kde, SystemProxy{u"kde.example"_s, u"8080"_s, {}, {}}},
        {"KDE not manual", {}, noGsettings, kdeOff, std::nullopt},
        {"nothing at all", {}, noGsettings, dir.file(u"missing"_s), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        for (const QString& pair : c.environment)
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        const std::optional<SystemProxy> found = readSystemProxy(environment, c.gsettings, c.kioslaverc);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->host, c.expected->host);
            EXPECT_EQ(found->port, c.expected->port);
            EXPECT_EQ(found->login, c.expected->login);
            EXPECT_EQ(found->password, c.expected->password);
        }
    }
}

TEST_F(ProxyFormTest, Screenshots)
{
    for (const QString& language : {u"en"_s, u"ru"_s}) {
        test::useDictionary(language);
        open(u"IsProxy=1#ProxyServer=proxy.example#ProxyPort=3128#IsProxyAuth=1#ProxyLogin=me#ProxyPwd=pw"_s);
        EXPECT_FALSE(test::saveScreenshot(form.get(), u"proxy-settings-"_s + language).isEmpty());
        for (QAbstractButton* b : form->findChildren<QAbstractButton*>())
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
    }
}

} // namespace
} // namespace tb::ui
