// The error window on a real X server, sending to the stand-in report service; and the real
// program, whose database cannot be opened, showing it.
#include "app/crash/ErrorForm.h"
#include "base/AppInfo.h"
#include "codec/Scramble.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/app/crash/ReportServer.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/settings/HTTPproxySettingsForm.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tb::crash {
namespace {

using test::ModalAnswer;
using test::ReportServer;
using test::text;
using test::waitFor;

// Each test gets a temporary folder holding a copy of the model database and uses the English
// dictionary. The form reads and writes settings through the database path given in its
// ErrorReport.
class ErrorFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::useDictionary(QStringLiteral("en"));
        ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), databasePath()));
        QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::WriteOwner);
    }

    QString databasePath() const { return dir.file(QStringLiteral("TarvelBackup.tid")); }
    QString setting(const QString& name)
    {
        Database db(databasePath(), QStringLiteral("test"));
        db.connect();
        return Settings(db).read(name, QStringLiteral("<none>"));
    }

    // The report text is built from a type line and a message line plus the program and database
    // paths. The function waits until the window is exposed, so that later clicks reach it.
    std::unique_ptr<ErrorForm> openForm(ErrorReport& report, const QString& email)
    {
        const QString reportText = buildReportText(QStringLiteral("tb::ZKError\r\nRunSQL: the disk is full"),
                                                   QCoreApplication::applicationFilePath(), databasePath());
        auto form = std::make_unique<ErrorForm>(report, reportText, email, QStringLiteral("IsProxy=0"), false);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return form;
    }

    // Clicks Send and answers the message box it shows with `button`; returns the box's text.
    static QString sendAndAnswer(ErrorForm& form, QMessageBox::StandardButton button)
    {
        QString shown;
        // ModalAnswer handles the next QMessageBox when it opens. This is needed because the click
        // below blocks in the box's own event loop until the box is answered. The box's text is
        // taken before the button is clicked.
        const ModalAnswer<QMessageBox> answer([&](QMessageBox& box) {
            shown = box.text();
            box.button(button)->click();
        });
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("btnSend")), Qt::LeftButton);
        // done() confirms that a message box actually appeared and was answered.
        EXPECT_TRUE(answer.done());
        return shown;
    }

    test::TempDir dir;
};

TEST_F(ErrorFormTest, WithoutEmailTheAnswerNoKeepsTheWindowOpenOnTheEmailField)
{
    const ReportServer server({QStringLiteral("1")}, false);
    ErrorReport report{QStringLiteral("log"), QStringLiteral("ctx"), server.url(), {}, databasePath()};
    const std::unique_ptr<ErrorForm> form = openForm(report, {});

    // Answering No to sending anonymously must send nothing, keep the window open with focus on
    // the e-mail field, and store no address.
    const QString question = sendAndAnswer(*form, QMessageBox::No);
    EXPECT_EQ(question, QStringLiteral("You have not entered your e-mail address.\nIf we need more details about "
                                       "this error, we will not be able to contact you.\n\nSend the error report "
                                       "anonymously?"));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->focusWidget(), form->findChild<QLineEdit*>(QStringLiteral("edEmail")));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(setting(QStringLiteral("EmailContactIfError")), QStringLiteral("<none>"));
}

TEST_F(ErrorFormTest, FailedSendingKeepsTheWindowOpenForAProxyAndTheNextTryIsRemembered)
{
    // The server refuses the first request and accepts the second.
    const ReportServer server({QStringLiteral("0"), QStringLiteral("1")}, false);
    ErrorReport report{QStringLiteral("log"), QStringLiteral("ctx"), server.url(), {}, databasePath()};
    // The leading space in the address must be gone when the address is stored after a successful
    // send.
    const std::unique_ptr<ErrorForm> form = openForm(report, QStringLiteral(" me@example.com"));
    form->findChild<QPlainTextEdit*>(QStringLiteral("mmoReport"))->appendPlainText(QStringLiteral("I pressed Run."));

    // After a failed send the window stays open, Send is enabled again, the sending label is
    // hidden and no address is stored.
    EXPECT_EQ(sendAndAnswer(*form, QMessageBox::Ok), QStringLiteral("The message could not be sent."));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("btnSend"))->isEnabled());
    EXPECT_FALSE(form->findChild<QLabel*>(QStringLiteral("lblSending"))->isVisible());
    EXPECT_EQ(setting(QStringLiteral("EmailContactIfError")), QStringLiteral("<none>"));

    // The next try goes through a proxy that wants a login (the stand-in serves as one too).
    {
        // The proxy dialog is modal, so it is filled in and confirmed from within ModalAnswer
        // while the btnProxy click waits.
        const ModalAnswer<ui::HTTPproxySettingsForm> answer([&](ui::HTTPproxySettingsForm& dialog) {
            dialog.findChild<QCheckBox*>(QStringLiteral("chkIsProxy"))->setChecked(true);
            dialog.findChild<QLineEdit*>(QStringLiteral("edProxyServer"))->setText(QStringLiteral("127.0.0.1"));
            dialog.findChild<QLineEdit*>(QStringLiteral("edProxyPort"))->setText(QString::number(server.port()));
            dialog.findChild<QCheckBox*>(QStringLiteral("chkProxyAuth"))->setChecked(true);
            dialog.findChild<QLineEdit*>(QStringLiteral("edProxyLogin"))->setText(QStringLiteral("reporter"));
            dialog.findChild<QLineEdit*>(QStringLiteral("edProxyPwd"))->setText(QStringLiteral("pw"));
            QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        });
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("btnProxy")), Qt::LeftButton);
        ASSERT_TRUE(answer.done());
    }
    const QString record = QStringLiteral("IsProxy=1#ProxyServer=127.0.0.1#ProxyPort=") + QString::number(server.port()) +
                           QStringLiteral("#IsProxyAuth=1#ProxyLogin=reporter#ProxyPwd=pw");
    // The form keeps the dialog's values as a #-separated record and uses it for the next try.
    EXPECT_EQ(form->proxyRecord(), record);

    // This time the send succeeds. The window closes as accepted, and the trimmed address and the
    // scrambled proxy record are stored.
    EXPECT_EQ(sendAndAnswer(*form, QMessageBox::Ok),
              QStringLiteral("The error report has been sent. Thank you for your help!\nIf needed, we will contact you shortly."));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(setting(QStringLiteral("EmailContactIfError")), QStringLiteral("me@example.com"));
    EXPECT_EQ(setting(QStringLiteral("SendErrorHTTPproxy")), scramblePassword(record));
    const QList<QJsonObject> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The second request went through the proxy, so its request line carries the full URL.
    EXPECT_EQ(requests[1].value(QStringLiteral("path")).toString(), server.url());
    EXPECT_EQ(requests[1].value(QStringLiteral("proxy_auth")).toString(),
              QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("reporter:pw").toBase64()));
    const QString debug = unscramblePassword(
        requests[1].value(QStringLiteral("fields")).toObject().value(QStringLiteral("debug_info")).toString());
    // The line the user added to the report comes before the context and the e-mail address.
    EXPECT_TRUE(debug.contains(QStringLiteral("\r\nI pressed Run.\r\n\r\nctx, E-mail: me@example.com")))
        << debug.toStdString();
}

TEST_F(ErrorFormTest, ShowsEveryPartInEnglishAndRussian)
{
    ErrorReport report{QStringLiteral("log"), QStringLiteral("ctx"), QStringLiteral("http://127.0.0.1:9/bug_report.php"), {},
                       databasePath()};
    // The dictionary is switched before each form opens, so the title and the placeholder follow
    // the language. A screenshot is saved for each language.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        test::useDictionary(language);
        const std::unique_ptr<ErrorForm> form = openForm(report, QStringLiteral("me@example.com"));
        EXPECT_EQ(form->windowTitle(), language == u"en" ? QStringLiteral("Error") : QStringLiteral("Ошибка"));
        const QString shot = test::saveScreenshot(form.get(), QStringLiteral("TErrorForm-") + language);
        EXPECT_FALSE(shot.isEmpty());
        const auto* heading = form->findChild<QLabel*>(QStringLiteral("lblHeading"));
        EXPECT_TRUE(heading->text().contains(AppInfo::current().title));
        EXPECT_EQ(form->findChild<QLineEdit*>(QStringLiteral("edEmail"))->maxLength(), 100);
        EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("btnSend"))->isDefault());
        EXPECT_FALSE(form->findChild<QLabel*>(QStringLiteral("lblSending"))->isVisible());
        const QStringList lines = form->reportText().split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), 11);
        EXPECT_EQ(lines[1], QStringLiteral("tb::ZKError"));
        EXPECT_EQ(lines[2], QStringLiteral("RunSQL: the disk is full"));
        EXPECT_EQ(lines[5], QString(49, u'-'));
        EXPECT_EQ(lines[6], language == u"en" ? QStringLiteral("< Describe it here >") : QStringLiteral("< Опишите здесь >"));
    }
    // The dictionary is set back so that later tests start in English.
    test::useDictionary(QStringLiteral("en"));
}

// The real program: the start-up cannot open the database, so the window is shown although
// ShowErrorIfError is not set, and the program is not started again.
TEST(ProgramCriticalError, UnreadableDatabaseShowsTheErrorWindowAndNoRestart)
{
    test::TempDir home;
    const QString title = AppInfo::current().title;
    const QString data = home.file(QStringLiteral("data/") + title);
    // A folder takes the database file's name, so the program's start-up cannot open the database.
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/TarvelBackup.tid"))); // a folder: no database opens it
    QDir().mkpath(home.file(QStringLiteral("run")));
    // The runtime folder gets owner-only read, write and execute permissions, as Qt expects of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(home.file(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.file(QStringLiteral("run")));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The no-dialogs variable is removed so that the report process shows the real window on the
    // test's display.
    env.remove(QStringLiteral("TARVEL_BACKUP_NO_DIALOGS"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(test::programDir() + QStringLiteral("/tarvel-backup"));
    ASSERT_TRUE(program.waitForFinished(60000));
    // The program itself must end with code 0 while its report process goes on to show the window.
    EXPECT_EQ(program.exitCode(), 0);

    // The report process shows the window on this test's display.
    const auto tool = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    QString window;
    ASSERT_TRUE(waitFor([&] {
        // Searches the visible windows for one titled exactly "Error", retrying until it appears.
        window = tool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Error$")});
        return !window.isEmpty();
    })) << "the error window did not appear";
    const QString trace = text(data + QStringLiteral("/trace.log"));
    EXPECT_TRUE(trace.contains(QStringLiteral("<<< CriticalError: ErrorText=\"tb::ZKError\r\nInit: Error reading file TarvelBackup.tid.")))
        << trace.toStdString();

    // Focuses the first matching window and presses Escape to close it. The report process then
    // ends, writing the end marker without a restart and adding the entry to the history.
    tool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.section(u'\n', 0, 0)});
    tool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([&] { return text(data + QStringLiteral("/trace.log")).contains(QStringLiteral("<<< CriticalError: end")); }));
    EXPECT_FALSE(text(data + QStringLiteral("/trace.log")).contains(QStringLiteral("restart with -progrestarted")));
    EXPECT_TRUE(text(data + QStringLiteral("/CriticalErrors.txt")).contains(QStringLiteral("\r\ntb::ZKError\r\nInit: Error reading file")));
}

} // namespace
} // namespace tb::crash
