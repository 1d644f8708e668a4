// The settings dialog as a real window on a private X server, over the template database: every
// setting shown and stored back, the order of the writes, the checks of OK, autostart entries
// under a temporary configuration folder, and the proxy record kept scrambled.
#include "ui/settings/SettingsForm.h"

#include "base/AppInfo.h"
#include "codec/Scramble.h"
#include "platform/Autostart.h"
#include "storage/Drives.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/support/Screenshots.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/StartedWindow.h"
#include "ui/settings/HTTPproxySettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace tb::ui {
namespace {

using namespace Qt::StringLiterals;

struct Shown {
    QString caption;
    QString text;
};

using Values = std::map<QString, QString>;

class SettingsFormTest : public test::ModelDatabaseFixture {
protected:
    void SetUp() override
    {
        test::ModelDatabaseFixture::SetUp();
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS"); // warnings are real message boxes, answered below
        settings = std::make_unique<Settings>(dm.db());
        DriveInfo root;
        root.mountPoint = u"/"_s;
        DriveInfo usb;
        usb.mountPoint = u"/media/user/USB"_s;
        usb.kind = DriveKind::Removable;
        DriveInfo share;
        share.mountPoint = u"/mnt/share"_s;
        share.kind = DriveKind::Remote;
        share.fileSystem = u"cifs"_s;
        share.uncPath = u"//server/share"_s;
        driveTable().set({root, usb, share});
    }
    void TearDown() override
    {
        form.reset();
        driveTable().set({});
        settings.reset();
        test::ModelDatabaseFixture::TearDown();
    }

    void clearSettings() { RunSQL(dm.db(), u"DELETE FROM INI"_s); }
    void store(const Values& values)
    {
        for (const auto& [name, value] : values)
            settings->write(name, value);
    }
    QStringList storedNames()
    {
        QSqlQuery q;
        RunSQL(dm.db(), u"SELECT name FROM INI ORDER BY rowid"_s, &q);
        QStringList names;
        while (q.next())
            names << q.value(0).toString();
        return names;
    }

    SettingsForm& open(const QDateTime& lastCopy = {})
    {
        form = std::make_unique<SettingsForm>(*settings, dm.db().path(), lastCopy);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }

    template <class T>
    T* child(const char* name)
    {
        T* found = form->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }
    QAbstractButton* button(const char* name) { return child<QAbstractButton>(name); }
    bool checked(const char* name) { return button(name)->isChecked(); }

    // Presses OK; the warning it showed (answered with OK) comes back.
    std::optional<Shown> pressOk()
    {
        std::optional<Shown> shown;
        test::ModalAnswer<QMessageBox> answer([&shown](QMessageBox& box) {
            shown = Shown{box.windowTitle(), box.text()};
            box.accept();
        });
        button("btnOK")->click();
        return shown;
    }
    bool accepted() const { return form->result() == QDialog::Accepted && !form->isVisible(); }

    std::unique_ptr<Settings> settings;
    std::unique_ptr<SettingsForm> form;
};

// A click on the indicator of a check box or radio button, as a user makes it.
void clickBox(QAbstractButton* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// An empty settings table shows every default, and OK writes the settings in their fixed order.
TEST_F(SettingsFormTest, EmptyTableShowsDefaultsAndOkWritesThemInOrder)
{
    clearSettings();
    open();
    EXPECT_EQ(child<QTabWidget>("pgSettings")->currentIndex(), 0);
    EXPECT_EQ(child<QTabWidget>("pgSettings")->tabText(0), u" General "_s);
    EXPECT_EQ(child<QComboBox>("cbPrior")->currentIndex(), 1);
    EXPECT_TRUE(checked("rbTip1"));
    EXPECT_FALSE(child<QSpinBox>("spnShowHint")->isEnabled());
    EXPECT_EQ(child<QSpinBox>("spnShowHint")->value(), 5);
    EXPECT_EQ(child<QSpinBox>("spnStoreLog")->value(), 60);
    EXPECT_EQ(child<QComboBox>("cbRememberOnClose")->currentIndex(), 0);
    EXPECT_EQ(edit("edTempFolder")->text(), QString());
    EXPECT_FALSE(checked("chkShowErrorIfError"));
    EXPECT_FALSE(checked("chkAutoSendIfError"));
    EXPECT_FALSE(checked("chkRestartProgramIfError"));
    EXPECT_TRUE(checked("chkShowToolTip"));
    EXPECT_FALSE(checked("chkStartAtWindowsStartup"));
    EXPECT_TRUE(checked("rbNoDuplicate"));
    EXPECT_EQ(edit("edDuplicateSettingsFolder")->text(), dataFolder() + u"settings_copy"_s);
    EXPECT_FALSE(edit("edDuplicateSettingsFolder")->isEnabled());
    EXPECT_FALSE(button("btnDuplicateFolder")->isEnabled());
    EXPECT_FALSE(button("rbOnceDay")->isEnabled());
    EXPECT_TRUE(checked("rbOnceDay"));
    EXPECT_TRUE(child<QLabel>("lblLastDate")->isHidden());
    EXPECT_TRUE(child<QLabel>("lblDescription")->text().contains(dm.db().path()));
    EXPECT_EQ(form->proxyRecord(), QString());

    EXPECT_FALSE(pressOk());
    EXPECT_TRUE(accepted());
    EXPECT_EQ(storedNames(), QStringList({u"prior"_s, u"ShowToolTip"_s, u"StoreLog"_s, u"ShowHint"_s,
                                          u"RememberedActionOnClose"_s, u"TempFolder"_s, u"SendErrorHTTPproxy"_s,
                                          u"ShowErrorIfError"_s, u"RestartProgramIfError"_s, u"AutoSendIfError"_s,
                                          u"EmailContactIfError"_s, u"DuplicateSettingsFolder"_s}));
    const Values expected = {{u"prior"_s, u"2"_s},
                             {u"ShowToolTip"_s, u"1"_s},
                             {u"StoreLog"_s, u"60"_s},
                             {u"ShowHint"_s, u"1"_s},
                             {u"RememberedActionOnClose"_s, u"0"_s},
                             {u"TempFolder"_s, QString()},
                             {u"SendErrorHTTPproxy"_s, QString()},
                             {u"ShowErrorIfError"_s, u"0"_s},
                             {u"RestartProgramIfError"_s, u"0"_s},
                             {u"AutoSendIfError"_s, u"0"_s},
                             {u"EmailContactIfError"_s, QString()},
                             {u"DuplicateSettingsFolder"_s, QString()}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(settings->read(name, u"<absent>"_s), value) << name.toStdString();
}

// What is stored comes back into the controls and, after OK, is stored unchanged.
TEST_F(SettingsFormTest, StoredSettingsRoundTrip)
{
    struct Case {
        const char* name;
        Values values;
        const char* tip;
        int hintSeconds;
    };
    const Case cases[] = {
        {"high priority, no pop-up, copy at every start",
         {{u"prior"_s, u"3"_s},
          {u"ShowHint"_s, u"0"_s},
          {u"StoreLog"_s, u"365"_s},
          {u"RememberedActionOnClose"_s, u"2"_s},
          {u"TempFolder"_s, u"/var/tmp/Tarvel Backup"_s},
          {u"ShowErrorIfError"_s, u"1"_s},
          {u"AutoSendIfError"_s, u"0"_s},
          {u"RestartProgramIfError"_s, u"1"_s},
          {u"EmailContactIfError"_s, u"me@example.org"_s},
          {u"ShowToolTip"_s, u"0"_s},
          {u"DuplicateSettingsFolder"_s, u"/media/user/USB/copy"_s},
          {u"DuplicateSettingsEveryRunning"_s, u"1"_s}},
         "rbTip3", 5},
        {"low priority, pop-up for 30 seconds, no copy",
         {{u"prior"_s, u"1"_s},
          {u"ShowHint"_s, u"30"_s},
          {u"StoreLog"_s, u"1"_s},
          {u"RememberedActionOnClose"_s, u"1"_s},
          {u"TempFolder"_s, u"/"_s},
          {u"ShowErrorIfError"_s, u"0"_s},
          {u"AutoSendIfError"_s, u"1"_s},
          {u"RestartProgramIfError"_s, u"0"_s},
          {u"EmailContactIfError"_s, QString()},
          {u"ShowToolTip"_s, u"1"_s},
          {u"DuplicateSettingsFolder"_s, QString()},
          {u"DuplicateSettingsEveryRunning"_s, u"1"_s}},
         "rbTip2", 30},
        {"normal priority, pop-up for 1800 seconds, copy once a day",
         {{u"prior"_s, u"2"_s},
          {u"ShowHint"_s, u"1800"_s},
          {u"StoreLog"_s, u"1000"_s},
          {u"RememberedActionOnClose"_s, u"0"_s},
          {u"TempFolder"_s, u"/home/user/tmp"_s},
          {u"ShowErrorIfError"_s, u"0"_s},
          {u"AutoSendIfError"_s, u"0"_s},
          {u"RestartProgramIfError"_s, u"0"_s},
          {u"EmailContactIfError"_s, u"x@y.z"_s},
          {u"ShowToolTip"_s, u"1"_s},
          {u"DuplicateSettingsFolder"_s, u"/srv/copies"_s},
          {u"DuplicateSettingsEveryRunning"_s, u"0"_s}},
         "rbTip2", 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettings();
        store(c.values);
        open();
        EXPECT_EQ(child<QComboBox>("cbPrior")->currentIndex(), c.values.at(u"prior"_s).toInt() - 1);
        EXPECT_TRUE(checked(c.tip));
        EXPECT_EQ(child<QSpinBox>("spnShowHint")->value(), c.hintSeconds);
        EXPECT_EQ(child<QSpinBox>("spnShowHint")->isEnabled(), QByteArray(c.tip) == "rbTip2");
        EXPECT_EQ(child<QSpinBox>("spnStoreLog")->value(), c.values.at(u"StoreLog"_s).toInt());
        EXPECT_EQ(edit("edTempFolder")->text(), c.values.at(u"TempFolder"_s));
        const bool copying = !c.values.at(u"DuplicateSettingsFolder"_s).isEmpty();
        EXPECT_EQ(checked("rbDuplicate"), copying);
        EXPECT_EQ(button("rbEveryRunning")->isEnabled(), copying);
        EXPECT_EQ(checked("rbEveryRunning"), c.values.at(u"DuplicateSettingsEveryRunning"_s) == u"1");
        EXPECT_FALSE(pressOk());
        EXPECT_TRUE(accepted());
        for (const auto& [name, value] : c.values)
            EXPECT_EQ(settings->read(name, u"<absent>"_s), value) << name.toStdString();
    }
}

// Values no control can show are brought into range, and unreadable ones give the defaults.
TEST_F(SettingsFormTest, OutOfRangeAndUnreadableValues)
{
    clearSettings();
    store({{u"prior"_s, u"7"_s},
           {u"ShowHint"_s, u"5000"_s},
           {u"StoreLog"_s, u"many"_s},
           {u"RememberedActionOnClose"_s, u"-1"_s},
           {u"SendErrorHTTPproxy"_s, u"not*base64"_s}});
    open();
    EXPECT_EQ(child<QComboBox>("cbPrior")->currentIndex(), 2);
    EXPECT_TRUE(checked("rbTip2"));
    EXPECT_EQ(child<QSpinBox>("spnShowHint")->value(), 1800);
    EXPECT_EQ(child<QSpinBox>("spnStoreLog")->value(), 60);
    EXPECT_EQ(child<QComboBox>("cbRememberOnClose")->currentIndex(), 0);
    EXPECT_EQ(form->proxyRecord(), QString());
    EXPECT_FALSE(pressOk());
    EXPECT_EQ(settings->read(u"ShowHint"_s), u"1800"_s);
    EXPECT_EQ(settings->read(u"StoreLog"_s), u"60"_s);
}

// Showing the error window and sending the report without asking exclude each other.
TEST_F(SettingsFormTest, ErrorWindowAndAutomaticReportExcludeEachOther)
{
    store({{u"ShowErrorIfError"_s, u"1"_s}, {u"AutoSendIfError"_s, u"1"_s}});
    open();
    QAbstractButton* show = button("chkShowErrorIfError");
    QAbstractButton* send = button("chkAutoSendIfError");
    EXPECT_FALSE(show->isChecked() && send->isChecked());
    clickBox(show);
    EXPECT_TRUE(show->isChecked());
    EXPECT_FALSE(send->isChecked());
    clickBox(send);
    EXPECT_TRUE(send->isChecked());
    EXPECT_FALSE(show->isChecked());
    clickBox(send);
    EXPECT_FALSE(send->isChecked());
    EXPECT_FALSE(show->isChecked()); // unchecking one leaves the other alone
    clickBox(send);
    EXPECT_FALSE(pressOk());
    EXPECT_EQ(settings->read(u"AutoSendIfError"_s), u"1"_s);
    EXPECT_EQ(settings->read(u"ShowErrorIfError"_s), u"0"_s);
}

// The temporary folder must be a local folder whose name holds no character tools choke on.
TEST_F(SettingsFormTest, TemporaryFolderChecks)
{
    const QString invalid = u"The text \"%1\" contains characters that are not allowed."_s;
    const QString notLocal = u"The temporary folder must be on this computer, not on a network drive!"_s;
    const QString gvfs = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                         u"/gvfs/smb-share:server=nas,share=tmp/work"_s;
    struct Case {
        const char* name;
        QString typed;
        QString message; // empty: accepted
        QString stored;
    };
    const Case cases[] = {
        {"empty is accepted and stored empty", u"   "_s, {}, QString()},
        {"blanks and trailing slashes dropped", u"  /var/tmp/tb//  "_s, {}, u"/var/tmp/tb"_s},
        {"the root keeps its slash", u"/"_s, {}, u"/"_s},
        {"a removable drive is local", u"/media/user/USB/tmp"_s, {}, u"/media/user/USB/tmp"_s},
        {"backslash and colon are name characters here", u"/tmp/a\\b:c"_s, {}, u"/tmp/a\\b:c"_s},
        {"double quote", u"/tmp/\"x\""_s, invalid.arg(u"/tmp/\"x\""_s), {}},
        {"asterisk", u"/tmp/*"_s, invalid.arg(u"/tmp/*"_s), {}},
        {"less than", u"/tmp/<x"_s, invalid.arg(u"/tmp/<x"_s), {}},
        {"greater than", u"/tmp/x>"_s, invalid.arg(u"/tmp/x>"_s), {}},
        {"question mark", u"/tmp/x?"_s, invalid.arg(u"/tmp/x?"_s), {}},
        {"vertical bar", u"/tmp/a|b"_s, invalid.arg(u"/tmp/a|b"_s), {}},
        {"a share by its network name", u"//server/share/tmp"_s, notLocal, {}},
        {"a folder on a mounted share", u"/mnt/share/tmp"_s, notLocal, {}},
        {"the mount point of a share", u"/mnt/share"_s, notLocal, {}},
        {"a relative path", u"tmp/tb"_s, notLocal, {}},
        {"the desktop's mount of a remote place", gvfs, notLocal, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettings();
        settings->write(u"TempFolder"_s, u"/old"_s);
        open();
        child<QTabWidget>("pgSettings")->setCurrentIndex(1);
        edit("edTempFolder")->setText(c.typed);
        const std::optional<Shown> shown = pressOk();
        if (c.message.isEmpty()) {
            EXPECT_FALSE(shown) << (shown ? shown->text.toStdString() : std::string());
            EXPECT_TRUE(accepted());
            EXPECT_EQ(settings->read(u"TempFolder"_s), c.stored);
            continue;
        }
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->caption, u"Warning"_s);
        EXPECT_EQ(shown->text, c.message);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(child<QTabWidget>("pgSettings")->currentIndex(), 0);
        EXPECT_EQ(form->focusWidget(), edit("edTempFolder"));
        EXPECT_EQ(storedNames(), QStringList{u"TempFolder"_s}) << "nothing else is stored";
        EXPECT_EQ(settings->read(u"TempFolder"_s), u"/old"_s);
        form->reject();
    }
}

// The copy folder is needed when copying is chosen, and must be a full local path.
TEST_F(SettingsFormTest, SettingsCopyFolderChecks)
{
    const QString wholePath = u"Give the full path of a folder on this computer (it begins with a single \"/\"). "
                              "Mount a network folder first and give the path where it is mounted."_s;
    struct Case {
        const char* name;
        bool copy;
        QString typed;
        bool everyRunning;
        QString message;
        QString storedFolder;
        QString storedEvery;
    };
    const Case cases[] = {
        {"no copy clears the folder and keeps the frequency", false, u"/ignored"_s, true, {}, QString(), u"0"_s},
        {"blank folder", true, u"   "_s, false, u"The folder path is not given!"_s, u"/old/copy"_s, u"0"_s},
        {"relative folder", true, u"copies"_s, false, wholePath, u"/old/copy"_s, u"0"_s},
        {"network name", true, u"//nas/copies"_s, false, wholePath, u"/old/copy"_s, u"0"_s},
        {"invalid character", true, u"/copies|x"_s, false,
         u"The text \"/copies|x\" contains characters that are not allowed."_s, u"/old/copy"_s, u"0"_s},
        {"trimmed, without trailing slash, every start", true, u" /media/user/USB/copies/ "_s, true, {},
         u"/media/user/USB/copies"_s, u"1"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store({{u"DuplicateSettingsFolder"_s, u"/old/copy"_s}, {u"DuplicateSettingsEveryRunning"_s, u"0"_s}});
        open();
        clickBox(button(c.copy ? "rbDuplicate" : "rbNoDuplicate"));
        EXPECT_EQ(edit("edDuplicateSettingsFolder")->isEnabled(), c.copy);
        edit("edDuplicateSettingsFolder")->setText(c.typed);
        if (c.copy)
            clickBox(button(c.everyRunning ? "rbEveryRunning" : "rbOnceDay"));
        else
            button("rbEveryRunning")->setChecked(c.everyRunning);
        const std::optional<Shown> shown = pressOk();
        EXPECT_EQ(shown ? shown->text : QString(), c.message);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(child<QTabWidget>("pgSettings")->currentIndex(), 1);
            EXPECT_EQ(form->focusWidget(), edit("edDuplicateSettingsFolder"));
            form->reject();
        }
        EXPECT_EQ(settings->read(u"DuplicateSettingsFolder"_s), c.storedFolder);
        EXPECT_EQ(settings->read(u"DuplicateSettingsEveryRunning"_s), c.storedEvery);
    }
}

// The folder buttons start the chooser at the field's text; a choice replaces it, none keeps it.
TEST_F(SettingsFormTest, FolderButtonsReplaceTheTextWithTheChoice)
{
    store({{u"TempFolder"_s, u"/var/tmp"_s}, {u"DuplicateSettingsFolder"_s, u"/srv/copy"_s}});
    open();
    QStringList starts;
    QString answer = u"/home/user/chosen"_s;
    form->browse = [&](QWidget*, const QString& start) {
        starts << start;
        return answer;
    };
    button("btnTempFolder")->click();
    EXPECT_EQ(edit("edTempFolder")->text(), u"/home/user/chosen"_s);
    answer.clear();
    button("btnDuplicateFolder")->click();
    EXPECT_EQ(edit("edDuplicateSettingsFolder")->text(), u"/srv/copy"_s);
    EXPECT_EQ(starts, QStringList({u"/var/tmp"_s, u"/srv/copy"_s}));
}

// The box creates and removes the session's autostart entry; a failure is told and the rest is
// stored all the same.
TEST_F(SettingsFormTest, AutostartEntryFollowsTheBox)
{
    const QString title = AppInfo::current().title;
    const QString entry = autostart::entryPath(title);
    ASSERT_TRUE(entry.startsWith(home.path())) << entry.toStdString();
    open();
    EXPECT_FALSE(checked("chkStartAtWindowsStartup"));
    clickBox(button("chkStartAtWindowsStartup"));
    EXPECT_FALSE(pressOk());
    ASSERT_TRUE(QFileInfo::exists(entry));
    EXPECT_TRUE(QString::fromUtf8(test::readAll(entry)).contains(u" -minimize -startup"_s));

    open();
    EXPECT_TRUE(checked("chkStartAtWindowsStartup"));
    clickBox(button("chkStartAtWindowsStartup"));
    EXPECT_FALSE(pressOk());
    EXPECT_FALSE(QFileInfo::exists(entry));

    // A file where the autostart folder belongs: the entry cannot be written.
    const QString folder = QFileInfo(entry).absolutePath();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open();
    clickBox(button("chkStartAtWindowsStartup"));
    clickBox(button("rbDuplicate"));
    edit("edDuplicateSettingsFolder")->setText(u"/srv/after-the-error"_s);
    const std::optional<Shown> shown = pressOk();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->caption, u"Error"_s);
    EXPECT_TRUE(shown->text.startsWith(u"Unable to create startup shortcut for "_s)) << shown->text.toStdString();
    EXPECT_TRUE(accepted());
    EXPECT_EQ(settings->read(u"DuplicateSettingsFolder"_s), u"/srv/after-the-error"_s);
}

// The proxy record is edited unscrambled in the dialog, stored scrambled on OK and left alone when
// the dialog is closed with Escape.
TEST_F(SettingsFormTest, ProxyRecordIsStoredScrambledOnlyOnOk)
{
    const QString before = u"IsProxy=1#ProxyServer=old.example#ProxyPort=8080#IsProxyAuth=0#ProxyLogin=#ProxyPwd="_s;
    const QString after = u"IsProxy=1#ProxyServer=new.example#ProxyPort=3128#IsProxyAuth=1#ProxyLogin=me#ProxyPwd=pw"_s;
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "OK" : "Escape");
        settings->write(u"SendErrorHTTPproxy"_s, scramblePassword(before));
        open();
        EXPECT_EQ(form->proxyRecord(), before);
        test::ModalAnswer<HTTPproxySettingsForm> proxy([](HTTPproxySettingsForm& dialog) {
            dialog.findChild<QLineEdit*>(u"edProxyServer"_s)->setText(u"new.example"_s);
            dialog.findChild<QLineEdit*>(u"edProxyPort"_s)->setText(u"3128"_s);
            dialog.findChild<QCheckBox*>(u"chkProxyAuth"_s)->setChecked(true);
            dialog.findChild<QLineEdit*>(u"edProxyLogin"_s)->setText(u"me"_s);
            dialog.findChild<QLineEdit*>(u"edProxyPwd"_s)->setText(u"pw"_s);
            dialog.findChild<QPushButton*>(u"btnOK"_s)->click();
        });
        button("btnProxy")->click();
        ASSERT_TRUE(proxy.done());
        EXPECT_EQ(form->proxyRecord(), after);
        EXPECT_EQ(settings->read(u"SendErrorHTTPproxy"_s), scramblePassword(before)) << "nothing stored before OK";
        if (keep)
            EXPECT_FALSE(pressOk());
        else
            QTest::keyClick(form.get(), Qt::Key_Escape);
        EXPECT_FALSE(form->isVisible());
        const QString stored = settings->read(u"SendErrorHTTPproxy"_s);
        EXPECT_FALSE(stored.contains(u"example"_s));
        EXPECT_EQ(unscramblePassword(stored), keep ? after : before);
    }
}

// The copy made at this start is dated on the second page.
TEST_F(SettingsFormTest, LastSettingsCopyIsShownWhenOneWasMade)
{
    const QDateTime copied(QDate(2026, 3, 14), QTime(9, 26, 53));
    open(copied);
    QLabel* label = child<QLabel>("lblLastDate");
    child<QTabWidget>("pgSettings")->setCurrentIndex(1);
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().startsWith(u"The settings file was last copied: "_s)) << label->text().toStdString();
    EXPECT_TRUE(label->text().contains(QLocale::system().toString(copied.date(), QLocale::ShortFormat)));
    EXPECT_TRUE(label->text().contains(u"26:53"_s));
}

// Both pages in both languages, for a person to look at.
TEST_F(SettingsFormTest, Screenshots)
{
    store({{u"ShowHint"_s, u"10"_s}, {u"TempFolder"_s, u"/home/user/.cache/Tarvel Backup"_s}});
    for (const QString& language : {u"en"_s, u"ru"_s}) {
        test::useDictionary(language);
        open(QDateTime::currentDateTime());
        auto* pages = child<QTabWidget>("pgSettings");
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            EXPECT_FALSE(test::saveScreenshot(form.get(), u"settings-page%1-%2"_s.arg(i + 1).arg(language)).isEmpty());
        }
        // Every text fits: no control is narrower than its text asks.
        for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
            if (b->isVisibleTo(form.get()) && !b->text().isEmpty()) {
                EXPECT_GE(b->width(), b->sizeHint().width())
                    << b->objectName().toStdString() << " in " << language.toStdString();
            }
        }
        form->reject();
    }
}

} // namespace
} // namespace tb::ui
