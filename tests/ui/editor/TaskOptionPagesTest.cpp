// The option pages of the task editor as real widgets on a private X server, with the built
// dictionary: rows loaded and saved back, switched-off options, and the warnings of each check.
#include "ui/editor/TaskOptionPages.h"

#include "base/Translator.h"
#include "codec/Scramble.h"
#include "mail/Mail.h"
#include "tests/mail/SmtpPeer.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/ModalAnswer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tb::ui {
namespace {

using namespace Qt::StringLiterals;

struct Shown {
    QString caption;
    QString text;
};

// Builds "key=value (type)" items joined by ", ", so a failed round trip shows which column
// differs and whether only its type differs. For example, an int 700 prints as "ZIPVolumeSize=700
// (int)", while the string "700" prints with its own type name.
std::string dump(const QVariantMap& map)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << it.key() + u'=' + it.value().toString() + u" (" + QLatin1String(it.value().typeName()) + u')';
    return parts.join(u", "_s).toStdString();
}

// The helpers all work on the page that was last passed to show(), which owns it through m_page.
// Each test must therefore call show() before any other helper.
class OptionPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS"); // the warnings are real message boxes, answered below
        // The dictionary is set to English before and after each test. A test that switches to
        // "ru" then leaves nothing behind, and the English texts the other tests expect stay
        // valid.
        test::useDictionary(u"en"_s);
    }
    void TearDown() override { test::useDictionary(u"en"_s); }

    // A page in a window of its own, shown as the editor shows it.
    TaskOptionPage* show(TaskOptionPage* page)
    {
        // Resetting deletes any page shown earlier, so a test can call show() twice.
        // NotificationDefaultsOfATaskAndOfAGroup does this, and the helpers then see only the new
        // page.
        m_page.reset(page);
        page->resize(640, 520);
        page->show();
        // Waiting until the window is exposed lets later mouse clicks reach a mapped widget.
        // EXPECT rather than ASSERT lets the test go on and report more failures.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page));
        return page;
    }

    template <class T>
    T* child(const QString& name)
    {
        // findChild searches all descendants by object name. A missing widget fails the test with
        // its name in the message.
        T* found = m_page->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QLineEdit* edit(const QString& name) { return child<QLineEdit>(name); }
    // Returning QAbstractButton lets one helper serve check boxes, radio buttons and push buttons
    // alike.
    QAbstractButton* button(const QString& name) { return child<QAbstractButton>(name); }

    // Runs the page's check; the warning it showed (answered with OK) comes back.
    std::optional<Shown> check(bool expectPass = false)
    {
        // The answer is set up before check() runs, so any modal box opened inside check() is
        // recorded and accepted. If no box opens, shown stays empty.
        std::optional<Shown> shown;
        test::ModalAnswer<QMessageBox> answer([&shown](QMessageBox& box) {
            shown = Shown{box.windowTitle(), box.text()};
            box.accept();
        });
        // expectPass defaults to false because most calls expect a refusal. The page's verdict
        // must match the box that was or was not shown.
        EXPECT_EQ(m_page->check(), expectPass);
        return shown;
    }
    // The check fails with `text`, in a warning box, and the focus on `focus`.
    void expectRefused(const QString& text, const QString& focus, const char* what)
    {
        const std::optional<Shown> shown = check();
        // The ASSERT ends the helper before shown is used, for a check that refused without a box
        // or passed.
        ASSERT_TRUE(shown) << what;
        EXPECT_EQ(shown->caption, u"Warning"_s) << what;
        EXPECT_EQ(shown->text, text) << what;
        ASSERT_NE(m_page->focusWidget(), nullptr) << what;
        // The page must move the keyboard focus to the offending widget. The focus is compared by
        // object name.
        EXPECT_EQ(m_page->focusWidget()->objectName(), focus) << what;
    }
    void expectPasses(const char* what)
    {
        const std::optional<Shown> shown = check(true);
        // A passing check must show no box at all. If one appeared, its text goes into the failure
        // message.
        EXPECT_FALSE(shown) << what << ": " << (shown ? shown->text.toStdString() : std::string());
    }
    QVariantMap saved() const
    {
        // save() starts from an empty map, so the result holds only the columns the page writes.
        // Tests can then assert that a column is absent.
        QVariantMap columns;
        m_page->save(columns);
        return columns;
    }
    void expectRoundTrip(const QVariantMap& row)
    {
        // Loading and then saving must give back exactly the same map, with equal keys, values and
        // QVariant types. The int 700 of ZIPVolumeSize, for example, must come back as an int.
        m_page->load(row);
        const QVariantMap out = saved();
        EXPECT_EQ(out, row) << "saved: " << dump(out) << "\nloaded: " << dump(row);
    }

    // The page is deleted at the end of the fixture or on the next show().
    // ClosingThePageWhileTheMailTestWaits resets it earlier on purpose.
    std::unique_ptr<TaskOptionPage> m_page;
};

// A click on the indicator of a check box or radio button, as a user makes it.
void clickBox(QAbstractButton* box)
{
    // Press and release are sent at x = 8, half-way down the widget, near its left edge. The
    // widget's own mouse handling then toggles it and emits its signals.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

QString emptyField(const QString& caption)
{
    // For example, the caption "Password" gives: The field "Password" is empty.
    return u"The field \""_s + caption + u"\" is empty."_s;
}

// ---- ZIP ----

QVariantMap packingRow()
{
    // The row has packing, encryption and split all on. Its keys must be exactly the columns the
    // page saves in that state, or the round trip fails. The password is stored scrambled, as the
    // page stores it.
    return {{u"DoArchive"_s, true},
            {u"ZIPcompressionLevel"_s, 3},
            {u"ZIPEncryptMethod"_s, 2},
            {u"ZIPpassword"_s, scramblePassword(u"s3cret#;"_s)},
            {u"ZIPSplit"_s, true},
            {u"ZIPVolumeSize"_s, 700},
            {u"ZIPDoNotCompressTypes"_s, u"zip,rar,7z"_s}};
}

TEST_F(OptionPagesTest, ZipPageKeepsTheStoredPasswordWithoutShowingIt)
{
    show(makeZipPage(nullptr));
    // The loaded scrambled password must survive the round trip even though the password fields
    // stay empty.
    expectRoundTrip(packingRow());
    // The password is never put back into a field in clear.
    EXPECT_TRUE(edit(u"edPwdZip"_s)->text().isEmpty());
    EXPECT_TRUE(edit(u"edPwdZip2"_s)->text().isEmpty());
    // The placeholder is the only sign on screen that a password is stored.
    EXPECT_EQ(edit(u"edPwdZip"_s)->placeholderText(), u"Password set"_s);
    // Empty fields pass here because a password is already stored. In ZipPageRefusals, where none
    // is stored, the same empty field is refused.
    expectPasses("untouched password");
    test::saveScreenshot(m_page.get(), u"options-zip"_s);

    // A new password replaces it, scrambled.
    QTest::keyClicks(edit(u"edPwdZip"_s), u"n3w"_s);
    QTest::keyClicks(edit(u"edPwdZip2"_s), u"n3w"_s);
    expectPasses("new password");
    // Typing the same text in both fields replaces the stored password. The saved column
    // unscrambles to the typed text.
    EXPECT_EQ(unscramblePassword(saved().value(u"ZIPpassword"_s).toString()), u"n3w"_s);
}

TEST_F(OptionPagesTest, ZipPageSwitchedOffLeavesOnlyThePackingFlag)
{
    show(makeZipPage(nullptr));
    bool packing = true;
    // packing starts as true, so the later EXPECT_FALSE proves the signal was emitted with false.
    QObject::connect(m_page.get(), &TaskOptionPage::packingChanged, [&packing](bool on) { packing = on; });
    m_page->load(packingRow());
    clickBox(child<QRadioButton>(u"rbSimpleCopy"_s));
    EXPECT_FALSE(packing);
    EXPECT_FALSE(child<QComboBox>(u"cbCompressionLevel"_s)->isEnabled());
    // Switched off, the page writes only DoArchive = false and drops every other ZIP column.
    EXPECT_EQ(saved(), (QVariantMap{{u"DoArchive"_s, false}}));

    // Packing without password and split: only the level and the type list join the flag.
    m_page->load({});
    EXPECT_EQ(edit(u"edDoNotCompressTypes"_s)->text(),
              u"avi,mpg,vob,wmv,mkv,mp4,flv,mp3,wav,bmp,tif,jpg,jpeg,pcx,gif,png,zip,rar"_s);
    clickBox(child<QRadioButton>(u"rbDoArchive"_s));
    EXPECT_TRUE(packing);
    EXPECT_FALSE(edit(u"edPwdZip"_s)->isEnabled());
    // With encryption and split off, their columns are left out. Level 1 is what a new row saves.
    EXPECT_EQ(saved(), (QVariantMap{{u"DoArchive"_s, true},
                                    {u"ZIPcompressionLevel"_s, 1},
                                    {u"ZIPDoNotCompressTypes"_s,
                                     u"avi,mpg,vob,wmv,mkv,mp4,flv,mp3,wav,bmp,tif,jpg,jpeg,pcx,gif,png,zip,rar"_s}}));
}

TEST_F(OptionPagesTest, ZipPageRefusals)
{
    show(makeZipPage(nullptr));
    // No password is stored, so turning on encryption requires a typed one.
    m_page->load({{u"DoArchive"_s, true}});
    clickBox(button(u"chkEncrypt"_s));
    // The checks run in a fixed order: first the password, then its repetition, then whether the
    // two match. Each step fixes only the current fault and reveals the next.
    expectRefused(emptyField(u"Password"_s), u"edPwdZip"_s, "no password");
    QTest::keyClicks(edit(u"edPwdZip"_s), u"abc"_s);
    expectRefused(emptyField(u"Password (again)"_s), u"edPwdZip2"_s, "no repetition");
    QTest::keyClicks(edit(u"edPwdZip2"_s), u"abd"_s);
    expectRefused(u"The two passwords do not match."_s, u"edPwdZip2"_s, "different repetition");
    // Showing the password in clear switches the echo mode and drops the repetition check. "abc"
    // against "abd" then passes.
    button(u"chkShowPwdZIP"_s)->click();
    EXPECT_EQ(edit(u"edPwdZip"_s)->echoMode(), QLineEdit::Normal);
    expectPasses("a shown password is not repeated");
    // A '?' in the type list is refused, and the focus moves to that field.
    edit(u"edDoNotCompressTypes"_s)->setText(u"avi,mp?"_s);
    expectRefused(u"The text \"avi,mp?\" contains characters that are not allowed."_s, u"edDoNotCompressTypes"_s,
                  "bad type list");
}

// ---- Conditions ----

TEST_F(OptionPagesTest, ConditionsPageRoundTripAndSwitchedOff)
{
    show(makeConditionsPage(nullptr));
    // All three conditions are on. PingSettings uses the same count:seconds form as the default
    // "4:10" below.
    const QVariantMap row{{u"IsCondFileFolder"_s, true}, {u"CondObjType"_s, 1},
                          {u"CondPath"_s, u"/mnt/usb/ready"_s}, {u"CondExists"_s, 1},
                          {u"IsCondHost"_s, true},       {u"Host"_s, u"nas.example.com"_s},
                          {u"PingSettings"_s, u"7:25"_s}, {u"IsCondApp"_s, true},
                          {u"App"_s, u"postgres"_s},      {u"RunningType"_s, 1}};
    expectRoundTrip(row);
    test::saveScreenshot(m_page.get(), u"options-conditions"_s);

    // An empty PingSettings loads as 4 packets of 10 seconds.
    m_page->load({{u"IsCondHost"_s, true}, {u"Host"_s, u"h"_s}});
    EXPECT_EQ(saved().value(u"PingSettings"_s), QVariant(u"4:10"_s));

    m_page->load(row);
    // The three boxes are on in the row, so each click turns one of them off.
    for (const char* box : {"chkCondFileFolder", "chkCondHost", "chkCondApp"})
        clickBox(button(QLatin1String(box)));
    EXPECT_FALSE(edit(u"edHost"_s)->isEnabled());
    // Each switched-off condition keeps only its flag and drops its other columns.
    EXPECT_EQ(saved(), (QVariantMap{{u"IsCondFileFolder"_s, false}, {u"IsCondHost"_s, false}, {u"IsCondApp"_s, false}}));
}

TEST_F(OptionPagesTest, ConditionsPageRefusals)
{
    show(makeConditionsPage(nullptr));
    // All three conditions are on and no value is given. Each fix below exposes the next refusal,
    // in the order file or folder, then host, then program.
    m_page->load({{u"IsCondFileFolder"_s, true}, {u"IsCondHost"_s, true}, {u"IsCondApp"_s, true}});
    expectRefused(u"The file path is not given!"_s, u"edObjectPath"_s, "file");
    // Index 1 of the object combo changes the wording from file to folder.
    child<QComboBox>(u"cbObject"_s)->setCurrentIndex(1);
    expectRefused(u"The folder path is not given!"_s, u"edObjectPath"_s, "folder");
    edit(u"edObjectPath"_s)->setText(u"/tmp"_s);
    expectRefused(u"The IP address or computer name is not given!"_s, u"edHost"_s, "host");
    edit(u"edHost"_s)->setText(u"localhost"_s);
    expectRefused(u"The program's file name is not given!"_s, u"edApplication"_s, "program");
    // A name made only of spaces counts as not given.
    edit(u"edApplication"_s)->setText(u"  "_s);
    expectRefused(u"The program's file name is not given!"_s, u"edApplication"_s, "blank program");
    edit(u"edApplication"_s)->setText(u"firefox"_s);
    expectPasses("all given");
}

TEST_F(OptionPagesTest, PingTestReportsAnUnreachableHost)
{
    show(makeConditionsPage(nullptr));
    m_page->load({{u"IsCondHost"_s, true}});
    auto* test = button(u"btnTestPing"_s);
    std::optional<Shown> shown;
    {
        test::ModalAnswer<QMessageBox> answer([&shown](QMessageBox& box) {
            shown = Shown{box.windowTitle(), box.text()};
            box.accept();
        });
        test->click();
        ASSERT_TRUE(answer.done());
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, u"The IP address or computer name is not given!"_s);

    // The ".invalid" top-level domain is reserved and never resolves, so the ping must report the
    // host as unreachable.
    edit(u"edHost"_s)->setText(u"no-such-host.invalid"_s);
    shown.reset();
    test::ModalAnswer<QMessageBox> answer([&shown](QMessageBox& box) {
        shown = Shown{box.windowTitle(), box.text()};
        box.accept();
    });
    test->click();
    // While the ping runs, the button is disabled and a wait text is shown. The text is compared
    // through Translate, so the test follows whatever the dictionary holds for that entry.
    EXPECT_FALSE(test->isEnabled());
    EXPECT_EQ(child<QLabel>(u"lblPingWait"_s)->text(), Translate(u"[80]Пожалуйста, подождите ..."_s));
    // The outcome arrives asynchronously. This waits up to 60 s for its box, after which the
    // button is enabled again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.done(); }, 60000));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, u"Host \"no-such-host.invalid\" is unreachable."_s);
    EXPECT_TRUE(test->isEnabled());
}

// ---- External programs ----

TEST_F(OptionPagesTest, ProgramsPageRoundTripsEveryWaitingChoice)
{
    show(makeProgramsPage(nullptr));
    // The first round trip uses LimitExecute 0 for both programs. The next two use 90 and then -1,
    // so each waiting choice is loaded and saved once, together with the pause and break columns.
    QVariantMap row{{u"NeedExecute_1"_s, true},        {u"ExecuteCommand_1"_s, u"/usr/bin/dump --all"_s},
                    {u"LimitExecute_1"_s, 0},           {u"PauseAfterExecute_1"_s, 12},
                    {u"BreakIfNoExecute_1"_s, true},    {u"NeedExecute_2"_s, true},
                    {u"ExecuteCommand_2"_s, u"notify-send done"_s}, {u"LimitExecute_2"_s, 0},
                    {u"PauseBeforeExecute_2"_s, 3}};
    expectRoundTrip(row);
    test::saveScreenshot(m_page.get(), u"options-programs"_s);
    row[u"LimitExecute_1"_s] = 90;
    row[u"PauseAfterExecute_1"_s] = 0;
    row[u"BreakIfNoExecute_1"_s] = false;
    row[u"LimitExecute_2"_s] = 45;
    expectRoundTrip(row);
    row[u"LimitExecute_2"_s] = -1;
    row[u"PauseBeforeExecute_2"_s] = 0;
    expectRoundTrip(row);

    // A new row: the program after the run is not waited for.
    m_page->load({});
    EXPECT_TRUE(child<QRadioButton>(u"rbDontWait"_s)->isChecked());
    EXPECT_TRUE(child<QRadioButton>(u"rbLimitExecute_1"_s)->isChecked());
    EXPECT_EQ(saved(), (QVariantMap{{u"NeedExecute_1"_s, false}, {u"NeedExecute_2"_s, false}}));
}

TEST_F(OptionPagesTest, ProgramsPageRefusesATickedProgramWithoutCommand)
{
    show(makeProgramsPage(nullptr));
    // Only the second program is ticked and it has a command, so the check passes. Ticking the
    // first program without a command then makes the check refuse.
    m_page->load({{u"NeedExecute_2"_s, true}, {u"ExecuteCommand_2"_s, u"x"_s}});
    expectPasses("only after");
    button(u"chkNeedExecute_1"_s)->click();
    expectRefused(u"The command line of the program is not given!"_s, u"edExecuteCommand_1"_s, "before");
    edit(u"edExecuteCommand_1"_s)->setText(u"y"_s);
    // A command of one space counts as not given. The focus goes to the second program's field.
    edit(u"edExecuteCommand_2"_s)->setText(u" "_s);
    expectRefused(u"The command line of the program is not given!"_s, u"edExecuteCommand_2"_s, "after");
}

// ---- Notification ----

QVariantMap mailRow()
{
    return {{u"EmailNotifyType"_s, 2},
            {u"Subject"_s, u"Backup [TaskName] -[Result]"_s},
            {u"FromEmail"_s, u"me@example.com"_s},
            {u"SMTPhost"_s, u"smtp.example.com"_s},
            {u"SMTPport"_s, 587},
            {u"SMTPSecurity"_s, int(mail::MailSecurity::Tls)},
            {u"IsSMTPauth"_s, true},
            {u"SMTPlogin"_s, u"me"_s},
            {u"SMTPpwd"_s, scramblePassword(u"pw"_s)},
            {u"isDetailedReport"_s, true},
            {u"DetailedRecipients"_s, u"a@example.com, b@example.org"_s},
            {u"DetailedLanguage"_s, 0},
            {u"isShortReport"_s, true},
            {u"ShortRecipients"_s, u"sms@example.com"_s},
            {u"ShortLanguage"_s, 0},
            {u"AttachZIP_maxSizeMB"_s, 25},
            {u"NetsendNotifyType"_s, 1},
            {u"NetsendRecipient"_s, u"OFFICE-PC"_s},
            {u"ScreenNotifyType"_s, 3}};
}

TEST_F(OptionPagesTest, NotificationPageRoundTripAndSwitchedOff)
{
    // The false argument builds the task page. NotificationDefaultsOfATaskAndOfAGroup passes true
    // to get the group page, with [GroupName] in its subject and the help topic "Groups".
    show(makeNotificationPage(nullptr, false));
    // Backup type 3 with packing on keeps the attachment box enabled, so AttachZIP_maxSizeMB
    // survives the round trip.
    m_page->setBackupType(3);
    m_page->setPacking(true);
    expectRoundTrip(mailRow());
    // The loaded SMTP password stays masked.
    EXPECT_EQ(edit(u"edSMTPpwd"_s)->echoMode(), QLineEdit::Password);
    test::saveScreenshot(m_page.get(), u"options-notification"_s);

    // The archive is attached only by a packing task that is not a synchronisation.
    m_page->setBackupType(4);
    EXPECT_FALSE(button(u"chkAttachZIP_maxSizeMB"_s)->isEnabled());
    // A disabled attachment box drops its column from the saved row.
    EXPECT_FALSE(saved().contains(u"AttachZIP_maxSizeMB"_s));
    m_page->setBackupType(1);
    m_page->setPacking(false);
    // With packing off, the column stays out even for backup type 1.
    EXPECT_FALSE(saved().contains(u"AttachZIP_maxSizeMB"_s));

    // E-mail and net send off: only the three notification types are written.
    child<QComboBox>(u"cbNotifyType"_s)->setCurrentIndex(0);
    child<QComboBox>(u"cbNetsendNotifyType"_s)->setCurrentIndex(0);
    EXPECT_FALSE(edit(u"edFromEmail"_s)->isEnabled());
    expectPasses("nothing to check");
    // Only the three notification types are written, and ScreenNotifyType keeps its loaded 3.
    EXPECT_EQ(saved(), (QVariantMap{{u"EmailNotifyType"_s, 0}, {u"NetsendNotifyType"_s, 0}, {u"ScreenNotifyType"_s, 3}}));

    // Authentication and the short report off drop their columns.
    m_page->load(mailRow());
    // Both boxes are on in mailRow, so these clicks turn authentication and the short report off.
    button(u"chkSMTPAuth"_s)->click();
    button(u"chkShort"_s)->click();
    const QVariantMap columns = saved();
    for (const QString& gone : {u"SMTPlogin"_s, u"SMTPpwd"_s, u"ShortRecipients"_s, u"ShortLanguage"_s})
        EXPECT_FALSE(columns.contains(gone)) << gone.toStdString();
    EXPECT_EQ(columns.value(u"IsSMTPauth"_s), QVariant(false));
    EXPECT_EQ(columns.value(u"isShortReport"_s), QVariant(false));

    // A damaged stored SMTP password loads as empty and is asked for again.
    QVariantMap damaged = mailRow();
    // A stored value that does not unscramble loads as an empty field. The check then asks for the
    // password again.
    damaged[u"SMTPpwd"_s] = u"not*base64"_s;
    m_page->load(damaged);
    EXPECT_TRUE(edit(u"edSMTPpwd"_s)->text().isEmpty());
    expectRefused(emptyField(u"Password"_s), u"edSMTPpwd"_s, "damaged password");
}

TEST_F(OptionPagesTest, NotificationDefaultsOfATaskAndOfAGroup)
{
    show(makeNotificationPage(nullptr, true));
    // An empty row on the group page gives the group subject, port 25 and the detailed report
    // ticked.
    m_page->load({});
    EXPECT_EQ(edit(u"edSubject"_s)->text(), u"Tarvel Backup([CompName]): [GroupName] -[Result]"_s);
    EXPECT_EQ(edit(u"edSMTPport"_s)->text(), u"25"_s);
    EXPECT_TRUE(child<QCheckBox>(u"chkDetailed"_s)->isChecked());
    m_page->setBackupType(3);
    m_page->setPacking(true);
    child<QComboBox>(u"cbNotifyType"_s)->setCurrentIndex(1);
    // Even with backup type 3, packing and e-mail on, the group page keeps the attachment box
    // disabled.
    EXPECT_FALSE(button(u"chkAttachZIP_maxSizeMB"_s)->isEnabled()); // a group attaches nothing
    EXPECT_EQ(m_page->helpTopic(), u"Groups"_s);

    // The second show() deletes the group page and tests the task page.
    show(makeNotificationPage(nullptr, false));
    m_page->load({});
    EXPECT_EQ(edit(u"edSubject"_s)->text(), u"Tarvel Backup([CompName]): [TaskName] -[Result]"_s);
    // English program language: English is the only report language.
    EXPECT_EQ(child<QComboBox>(u"cbDetailedBodyLanguage"_s)->count(), 1);
    EXPECT_EQ(child<QComboBox>(u"cbDetailedBodyLanguage"_s)->itemText(0), u"English"_s);
}

TEST_F(OptionPagesTest, NotificationRefusals)
{
    show(makeNotificationPage(nullptr, false));
    // %1 receives the whole text of the recipients field, as in the trailing comma case below.
    const QString badList = u"The recipient list is not valid: %1\r\nThe e-mail addresses must be valid and "
                            u"separated by commas."_s;
    // Each case starts from a valid mailRow and spoils one field. The case name goes into every
    // failure message.
    const struct {
        const char* name;
        const char* field;
        QString value;
        QString message;
        const char* focus;
    } cases[] = {
        {"empty subject", "edSubject", u" "_s, emptyField(u"Subject"_s), "edSubject"},
        {"bad sender", "edFromEmail", u"me@example"_s, u"The sender's e-mail address of the report is not valid."_s,
         "edFromEmail"},
        {"empty sender", "edFromEmail", {}, emptyField(u"E-mail"_s), "edFromEmail"},
        {"bad server", "edSMTPhost", u"smtp..example.com"_s, u"The SMTP server address is not valid."_s, "edSMTPhost"},
        {"empty server", "edSMTPhost", {}, emptyField(u"SMTP"_s), "edSMTPhost"},
        {"empty port", "edSMTPport", {}, emptyField(u"Port"_s), "edSMTPport"},
        {"port with letters", "edSMTPport", u"25a"_s, u"Enter a whole number."_s, "edSMTPport"},
        {"port too large", "edSMTPport", u"70000"_s, u"The port must be a whole number from 1 to 65535."_s, "edSMTPport"},
        {"port zero", "edSMTPport", u"0"_s, u"The port must be a whole number from 1 to 65535."_s, "edSMTPport"},
        {"empty login", "edSMTPLogin", {}, emptyField(u"Login"_s), "edSMTPLogin"},
        {"empty password", "edSMTPpwd", {}, emptyField(u"Password"_s), "edSMTPpwd"},
        {"empty recipients", "edDetailedRecipients", {}, emptyField(u"Recipients (e-mail addresses separated by commas)"_s),
         "edDetailedRecipients"},
        {"trailing comma", "edDetailedRecipients", u"a@example.com,"_s, badList.arg(u"a@example.com,"_s),
         "edDetailedRecipients"},
        {"one bad address", "edShortRecipients", u"a@example.com, b@@example.com"_s,
         badList.arg(u"a@example.com, b@@example.com"_s), "edShortRecipients"},
        {"bad net send recipient", "edNetsendRecipient", u"office pc"_s,
         u"The IP address or computer name is not valid."_s, "edNetsendRecipient"},
        {"empty net send recipient", "edNetsendRecipient", {}, emptyField(u"IP address or computer name"_s),
         "edNetsendRecipient"},
    };
    auto* tabs = child<QTabWidget>(u"pgNotification"_s);
    for (const auto& c : cases) {
        m_page->load(mailRow());
        // Tab 2 is selected first, so the page has to switch tabs to reveal the offending field.
        // The EXPECT after the refusal verifies that switch.
        tabs->setCurrentIndex(2);
        edit(QLatin1String(c.field))->setText(c.value);
        // "25a" and "70000" get different messages: the first is not a whole number, the second is
        // outside 1 to 65535. "0" gets the range message too.
        expectRefused(c.message, QLatin1String(c.focus), c.name);
        // The tab of the offending field is the one shown.
        EXPECT_TRUE(tabs->currentWidget()->isAncestorOf(edit(QLatin1String(c.field)))) << c.name;
    }

    m_page->load(mailRow());
    button(u"chkDetailed"_s)->click();
    button(u"chkShort"_s)->click();
    // With both reports off there is nobody to send to. The focus goes to the detailed report box.
    expectRefused(u"No recipients are given"_s, u"chkDetailed"_s, "no report");

    m_page->load(mailRow());
    // ';' separates addresses like ',', and spaces around the separators are accepted.
    edit(u"edDetailedRecipients"_s)->setText(u"a@example.com;b@example.org , c@example.net"_s);
    expectPasses("\";\" separates like \",\"");
    // Without e-mail notification the e-mail fields are not checked.
    edit(u"edFromEmail"_s)->setText(u"nonsense"_s);
    child<QComboBox>(u"cbNotifyType"_s)->setCurrentIndex(0);
    expectPasses("e-mail off");
}

// Answers every message box with OK as it comes, keeping what each said.
class BoxAnswers {
public:
    // The timer polls every 20 ms for the active modal widget, so boxes opened later by
    // asynchronous work are answered in turn. The "answered" property keeps a box that is still
    // closing from being recorded twice.
    BoxAnswers()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Modal widgets that are not message boxes are left alone.
            if (!box || box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            shown.push_back({box->windowTitle(), box->text()});
            box->accept();
        });
        m_timer.start(20);
    }
    bool waitFor(size_t count) const
    {
        // Returns true once at least count boxes have been recorded, or false after 60 s.
        return QTest::qWaitFor([&] { return shown.size() >= count; }, 60000);
    }
    std::vector<Shown> shown;

private:
    // The timer is a member, so answering stops when the BoxAnswers object is destroyed. The tests
    // therefore create a new one for each run.
    QTimer m_timer;
};

// The notification page's row for the SMTP server of the test on this machine.
QVariantMap testServerRow(int port, const QString& password = u"s3cret"_s)
{
    // Only the server, port, login, password and security are changed; the reports and recipients
    // come from mailRow.
    QVariantMap row = mailRow();
    row[u"SMTPhost"_s] = u"127.0.0.1"_s;
    row[u"SMTPport"_s] = port;
    row[u"SMTPlogin"_s] = u"bob"_s;
    // The default "s3cret" matches the login "bob:s3cret" given to the test server. Passing
    // "wrong" makes the server refuse the login.
    row[u"SMTPpwd"_s] = scramblePassword(password);
    row[u"SMTPSecurity"_s] = int(mail::MailSecurity::None); // the test server offers no encryption
    return row;
}

TEST_F(OptionPagesTest, NotificationConnectionSecurity)
{
    show(makeNotificationPage(nullptr, false));
    QComboBox* security = child<QComboBox>(u"cbSMTPSecurity"_s);
    // Collects the texts of the security combo in list order.
    const auto items = [security] {
        QStringList texts;
        for (int i = 0; i < security->count(); ++i)
            texts << security->itemText(i);
        return texts;
    };
    const QStringList three{u"STARTTLS (required)"_s, u"TLS from the start (port 465)"_s,
                            u"None (the login and the mail are sent unencrypted)"_s};

    // A new task: STARTTLS required; "none" only when chosen.
    m_page->load({});
    EXPECT_EQ(items(), three);
    EXPECT_EQ(security->currentText(), three[0]);
    // E-mail has to be turned on (index 1) for SMTPSecurity to be saved at all; with e-mail off,
    // only the notification types are written.
    child<QComboBox>(u"cbNotifyType"_s)->setCurrentIndex(1);
    EXPECT_EQ(saved().value(u"SMTPSecurity"_s), QVariant(int(mail::MailSecurity::StartTls)));

    // A task made before the choice existed keeps "when offered", listed for it alone.
    QVariantMap older = mailRow();
    // A null QVariant stands for a row that has no security setting. It adds a fourth item at
    // index 3, which is saved as WhenOffered.
    older[u"SMTPSecurity"_s] = QVariant();
    m_page->load(older);
    EXPECT_EQ(items(), three + QStringList{u"STARTTLS when the server offers it (a login only when encrypted)"_s});
    EXPECT_EQ(security->currentIndex(), 3);
    EXPECT_EQ(saved().value(u"SMTPSecurity"_s), QVariant(int(mail::MailSecurity::WhenOffered)));
    test::saveScreenshot(m_page.get(), u"options-notification-security"_s);
    // Loading a row that has a value removes the fourth item again.
    m_page->load(mailRow());
    EXPECT_EQ(items(), three);

    // The usual port follows the choice made by the user.
    edit(u"edSMTPport"_s)->setText(u"25"_s);
    security->setFocus();
    QTest::keyClick(security, Qt::Key_Up); // from TLS to STARTTLS
    EXPECT_EQ(security->currentIndex(), 0);
    QTest::keyClick(security, Qt::Key_Down);
    EXPECT_EQ(edit(u"edSMTPport"_s)->text(), u"465"_s);
    QTest::keyClick(security, Qt::Key_Down);
    EXPECT_EQ(security->currentText(), three[2]);
    EXPECT_EQ(edit(u"edSMTPport"_s)->text(), u"25"_s);
    EXPECT_EQ(saved().value(u"SMTPSecurity"_s), QVariant(int(mail::MailSecurity::None)));
}

// A server that offers no STARTTLS gets no login from the mail test, unless "none" is chosen.
TEST_F(OptionPagesTest, MailTestSendsNoLoginWithoutEncryption)
{
    // The test server accepts the login bob:s3cret and offers no STARTTLS. Both StartTls and the
    // null "when offered" choice must stop with an error that names the "Connection security"
    // setting.
    test::SmtpPeer peer({u"--login"_s, u"bob:s3cret"_s});
    ASSERT_TRUE(peer.started()) << peer.startError().toStdString();
    show(makeNotificationPage(nullptr, false));
    for (const QVariant& choice : {QVariant(int(mail::MailSecurity::StartTls)), QVariant()}) {
        QVariantMap row = testServerRow(peer.port());
        row[u"SMTPSecurity"_s] = choice;
        m_page->load(row);
        // A new BoxAnswers per pass keeps shown[0] the box of that pass.
        BoxAnswers answers;
        button(u"btnTestEmail"_s)->click();
        ASSERT_TRUE(answers.waitFor(1));
        EXPECT_EQ(answers.shown[0].caption, u"Error"_s);
        EXPECT_TRUE(answers.shown[0].text.contains(u"\"Connection security\""_s)) << answers.shown[0].text.toStdString();
    }
    // Neither pass may send a login or a mail to the unencrypted server.
    EXPECT_TRUE(peer.authAttempts().isEmpty());
    EXPECT_TRUE(peer.mails().isEmpty());
}

TEST_F(OptionPagesTest, MailTestSendsEachReportThroughTheServer)
{
    test::SmtpPeer peer({u"--login"_s, u"bob:s3cret"_s});
    ASSERT_TRUE(peer.started()) << peer.startError().toStdString();
    show(makeNotificationPage(nullptr, false));
    m_page->load(testServerRow(peer.port()));
    BoxAnswers answers;
    button(u"btnTestEmail"_s)->click();
    // The form waits for the server without holding the window up.
    EXPECT_FALSE(m_page->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_EQ(child<QLabel>(u"lblTestEmail"_s)->text(), u"Sending a test message. Please wait ..."_s);
    test::saveScreenshot(m_page.get(), u"options-notification-mail-test"_s);

    // A prompt comes before the short report is sent, then the final "Done" box. The detailed mail
    // goes out before the prompt.
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_EQ(answers.shown[0].text, u"Press OK to test sending the short report."_s);
    EXPECT_EQ(answers.shown[1].caption, u"Done"_s);
    EXPECT_EQ(answers.shown[1].text, u"The test message was sent to: a@example.com, b@example.org, sms@example.com\r\n"
                                     u"Please check the mailbox to make sure the message has arrived."_s);
    EXPECT_TRUE(m_page->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(child<QLabel>(u"lblTestEmail"_s)->text().isEmpty());

    // Two mails arrive: the detailed report to its two recipients and the short report to the
    // third. Both are sent with the login "bob".
    const QVector<test::ReceivedMail> mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails[0].envelopeTo, (QStringList{u"a@example.com"_s, u"b@example.org"_s}));
    EXPECT_EQ(mails[0].envelopeFrom, u"me@example.com"_s);
    EXPECT_EQ(mails[0].login, u"bob"_s);
    EXPECT_EQ(mails[0].header(u"subject"_s), u"Tarvel Backup: test message"_s);
    EXPECT_EQ(mails[0].header(u"body"_s), u"Test message from Tarvel Backup. If you have received it, the settings for "
                                          u"sending the detailed report by e-mail are correct."_s);
    EXPECT_EQ(mails[1].envelopeTo, QStringList{u"sms@example.com"_s});
    EXPECT_EQ(mails[1].header(u"body"_s), u"Test message from Tarvel Backup. If you have received it, the settings for "
                                          u"sending the short report by e-mail are correct."_s);
}

TEST_F(OptionPagesTest, MailTestInTheReportLanguagesAndItsFailure)
{
    test::SmtpPeer peer({u"--login"_s, u"bob:s3cret"_s});
    ASSERT_TRUE(peer.started()) << peer.startError().toStdString();
    // The Russian dictionary makes the boxes Russian. DetailedLanguage 2 and ShortLanguage 1 give
    // the transliterated detailed mail and the English short mail checked below.
    test::useDictionary(u"ru"_s);
    show(makeNotificationPage(nullptr, false));
    QVariantMap row = testServerRow(peer.port());
    row[u"DetailedLanguage"_s] = 2;
    row[u"ShortLanguage"_s] = 1;
    m_page->load(row);
    {
        BoxAnswers answers;
        button(u"btnTestEmail"_s)->click();
        ASSERT_TRUE(answers.waitFor(2));
        EXPECT_EQ(answers.shown[0].text, u"Нажмите ОК для проверки отправки краткого отчета."_s);
    }
    const QVector<test::ReceivedMail> mails = peer.mails();
    ASSERT_EQ(mails.size(), 2);
    // Transliterated, then English.
    EXPECT_EQ(mails[0].header(u"subject"_s), u"Tarvel Backup: testovoe soobschenie"_s);
    EXPECT_EQ(mails[0].header(u"body"_s), u"Testovoe soobschenie programmy Tarvel Backup. Esli vy poluchili eto "
                                          u"soobschenie, znachit parametry otpravki podrobnogo otcheta na e-mail "
                                          u"nastroeny korrektno."_s);
    EXPECT_EQ(mails[1].header(u"subject"_s), u"Tarvel Backup: test message"_s);

    // A refused login stops at the first mail with the server's reason.
    m_page->load(testServerRow(peer.port(), u"wrong"_s));
    BoxAnswers answers;
    button(u"btnTestEmail"_s)->click();
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.shown[0].caption, u"Ошибка"_s);
    EXPECT_EQ(answers.shown[0].text, u"Ошибка аутентификации на почтовом сервере \"127.0.0.1\" для пользователя: bob. "
                                     u"535 5.7.8 Authentication credentials invalid"_s);
    // The mail count stays at the 2 mails from the first run, so the refused login sent nothing.
    EXPECT_EQ(peer.mails().size(), 2);
}

TEST_F(OptionPagesTest, ClosingThePageWhileTheMailTestWaits)
{
    // A server that takes the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    show(makeNotificationPage(nullptr, false));
    m_page->load(testServerRow(silent.serverPort()));
    button(u"btnTestEmail"_s)->click();
    ASSERT_FALSE(m_page->isEnabled());
    // Waiting until the page has connected ensures the page is deleted mid-test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 30000));
    // The server-side socket is kept so its state shows whether the page dropped the connection.
    QTcpSocket* client = silent.nextPendingConnection();
    // Deleting the page during the wait must restore the cursor at once.
    m_page.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The test stops: it drops its connection, and its late outcome finds no page.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }, 30000));
    // A further 200 ms of event loop lets any late outcome of the stopped test arrive while this
    // test is still running.
    QTest::qWait(200);
}

TEST_F(OptionPagesTest, NetsendTestRunsTheConfiguredCommand)
{
    // The script copies its standard input to a file "stdin" next to itself. With "fail" as its
    // first argument, it writes a reason to standard error and exits with 1.
    test::TempDir dir;
    // Keeps what it reads; with a first argument "fail" it says why and fails.
    const QString script = dir.write(u"netsend.sh"_s, "#!/bin/sh\n"
                                                      "cat > \"$(dirname \"$0\")/stdin\"\n"
                                                      "[ \"$1\" = fail ] && { echo 'NT_STATUS_HOST_UNREACHABLE' >&2; exit 1; }\n"
                                                      "exit 0\n");
    // The script needs the owner's execute permission to run as a command.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The page gets a function that reads the shared string on each click. The loop changes the
    // command between clicks without rebuilding the page.
    auto command = std::make_shared<QString>(script + u" -M %recipient%"_s);
    show(makeNotificationPage(nullptr, false, [command] { return *command; }));
    m_page->load(mailRow());

    // Three runs: a succeeding command, a failing one, and a program that does not exist.
    const QString tests[] = {script + u" -M %recipient%"_s, script + u" fail %recipient%"_s,
                             u"no-such-netsend-program -M %recipient%"_s};
    std::vector<Shown> shown;
    for (const QString& c : tests) {
        *command = c;
        BoxAnswers answers;
        button(u"btnTestNetsend"_s)->click();
        ASSERT_TRUE(answers.waitFor(1)) << c.toStdString();
        shown.push_back(answers.shown[0]);
    }
    EXPECT_EQ(shown[0].text, u"A test message was sent over the local network (Net Send) to: OFFICE-PC\r\n"
                             u"Check whether it has arrived."_s);
    // The test message reaches the command on its standard input.
    EXPECT_EQ(QString::fromUtf8(test::readAll(dir.file(u"stdin"_s))),
              u"Test message from Tarvel Backup. If you have received it, notification over the local network works."_s);
    EXPECT_EQ(shown[1].caption, u"Error"_s);
    // The command's standard error is appended after the failure line.
    EXPECT_EQ(shown[1].text,
              u"The test message could not be sent over the local network (Net Send).\r\nNT_STATUS_HOST_UNREACHABLE"_s);
    // A missing program gives a warning that names both the program and the "NetSendCommand"
    // setting.
    EXPECT_EQ(shown[2].caption, u"Warning"_s);
    EXPECT_EQ(shown[2].text, u"The program \"no-such-netsend-program\" that sends messages over the local network is "
                             u"not installed. Install it, or name another command in the program setting "
                             u"\"NetSendCommand\"."_s);
}

TEST_F(OptionPagesTest, RussianNotificationPageOffersThreeReportLanguages)
{
    test::useDictionary(u"ru"_s);
    show(makeNotificationPage(nullptr, false));
    m_page->load(mailRow());
    auto* languages = child<QComboBox>(u"cbShortBodyLanguage"_s);
    // In Russian, three report languages are offered, and index 2 is the transliteration.
    ASSERT_EQ(languages->count(), 3);
    EXPECT_EQ(languages->itemText(2), u"Транслитерация (РУС -> LAT)"_s);
    EXPECT_EQ(button(u"chkSMTPAuth"_s)->text(), u"Аутентификация"_s);
    test::saveScreenshot(m_page.get(), u"options-notification-ru"_s);
}

// ---- Other settings ----

TEST_F(OptionPagesTest, OtherPageRoundTripsEveryAction)
{
    show(makeOtherPage(nullptr));
    // Each action, including the empty one, must round trip. VerifyAfterRun is varied alongside it
    // so both of its values are covered.
    for (const QString& action : {u""_s, u"logoff"_s, u"reboot"_s, u"shutdown"_s, u"hibernate"_s, u"sleep"_s})
        expectRoundTrip({{u"NeedStorePath"_s, true},
                         {u"isEmptyFoldersEnabled"_s, false},
                         {u"VerifyAfterRun"_s, !action.isEmpty()},
                         {u"ActionAfterTask"_s, action}});
    m_page->load({});
    // An empty row saves the defaults: NeedStorePath off, empty folders on, no verification and no
    // action.
    EXPECT_EQ(saved(), (QVariantMap{{u"NeedStorePath"_s, false}, {u"isEmptyFoldersEnabled"_s, true},
                                    {u"VerifyAfterRun"_s, false}, {u"ActionAfterTask"_s, u""_s}}));
    // Index 4 is expected to show "Hibernate".
    child<QComboBox>(u"cbActionAfterTask"_s)->setCurrentIndex(4);
    EXPECT_EQ(child<QComboBox>(u"cbActionAfterTask"_s)->currentText(), u"Hibernate"_s);
    test::saveScreenshot(m_page.get(), u"options-other"_s);
}

} // namespace
} // namespace tb::ui
