#include "app/AppInfo.h"
#include "app/startup/Startup.h"
#include "codec/Scramble.h"
#include "platform/Autostart.h"
#include "platform/NamedBlocks.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace tb {
namespace {

TEST(StartFlags, ExactOptionsAndTheMinimizeSubstring)
{
    struct Case {
        const char* name;
        QStringList args;
        bool minimizedStart, minimizeWindow, quit, restarted, startup;
    };
    const Case cases[] = {
        {"none", {}, false, false, false, false, false},
        {"autostart", {QStringLiteral("-minimize"), QStringLiteral("-startup")}, true, true, false, false, true},
        {"slash form only skips the prompt", {QStringLiteral("/Minimize")}, true, false, false, false, false},
        {"quit and restarted", {QStringLiteral("-q"), QStringLiteral("-progrestarted")}, false, false, true, true, false},
        {"options are case-sensitive", {QStringLiteral("-Q"), QStringLiteral("-STARTUP")}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StartFlags f = StartFlags::parse(c.args);
        EXPECT_EQ(f.minimizedStart, c.minimizedStart);
        EXPECT_EQ(f.minimizeWindow, c.minimizeWindow);
        EXPECT_EQ(f.quitWhenIdle, c.quit);
        EXPECT_EQ(f.restarted, c.restarted);
        EXPECT_EQ(f.startedWithSession, c.startup);
    }
}

TEST(StartPassword, ExactPasswordAndLooseAnswer)
{
    const QString stored = scramblePassword(QStringLiteral("Секрет 1"));
    EXPECT_TRUE(startpassword::matches(QStringLiteral("Секрет 1"), stored));
    EXPECT_FALSE(startpassword::matches(QStringLiteral("секрет 1"), stored));
    EXPECT_TRUE(startpassword::answerMatches(QStringLiteral(" Мой  Кот "), QStringLiteral("мойкот")));
    EXPECT_FALSE(startpassword::answerMatches(QStringLiteral("мой пёс"), QStringLiteral("мойкот")));
}

TEST(StartPassword, RefusesPasswordsWhoseStoredFormWouldBeCut)
{
    // Base64 grows by 4/3: 189 bytes give 252 characters, 192 give 256.
    EXPECT_TRUE(startpassword::validateNew(QString(189, u'x')).isEmpty());
    EXPECT_FALSE(startpassword::validateNew(QString(192, u'x')).isEmpty());
    // Multi-byte characters count by their UTF-8 size.
    EXPECT_FALSE(startpassword::validateNew(QString(100, QChar(0x0416))).isEmpty());
}

TEST(SettingsCopy, DueOncePerDayUnlessEveryStart)
{
    test::TempDir dir;
    const QString copy = dir.write(QStringLiteral("TarvelBackup.tid"), "x");
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_FALSE(settingsCopyDue(false, copy, now));
    EXPECT_TRUE(settingsCopyDue(true, copy, now));
    EXPECT_TRUE(settingsCopyDue(false, copy, now.addDays(1)));
    EXPECT_TRUE(settingsCopyDue(false, dir.file(QStringLiteral("missing.tid")), now));
}

// The start-up sequence in this process, with the user's folders in a temporary place.
class StartupSequenceTest : public ::testing::Test {
protected:
    struct RecordingUi : StartupUi {
        QStringList messages;
        int passwordAsked = 0;
        void showMessage(const QString&, const QString& text, MessageIcon) override { messages << text; }
        void showWaitPanel(const QString&) override {}
        void hideWaitPanel() override {}
        bool askStartPassword() override
        {
            ++passwordAsked;
            return true;
        }
    };

    void SetUp() override
    {
        qputenv("XDG_DATA_HOME", home.file(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.file(QStringLiteral("config")).toUtf8());
        setProgramFolder(test::programDir());
    }
    void TearDown() override
    {
        namedBlocks::removeAll();
        setProgramFolder({});
    }

    QString readIni(const QString& dbPath, const QString& name)
    {
        Database db(dbPath, QStringLiteral("check"));
        db.connect();
        return Settings(db).read(name, QStringLiteral("<none>"));
    }

    test::TempDir home;
    RecordingUi ui;
};

TEST_F(StartupSequenceTest, FirstStartPreparesEverything)
{
    DataModule dm;
    ASSERT_TRUE(dm.create(ui));
    StartupSequence seq(dm, ui, StartFlags::parse({}));
    ASSERT_TRUE(seq.run()) << ui.messages.join(u'\n').toStdString();
    EXPECT_TRUE(ui.messages.isEmpty());
    EXPECT_EQ(ui.passwordAsked, 1);

    const QString db = dataFolder() + QLatin1String(databaseFileName);
    EXPECT_TRUE(QFileInfo::exists(db));
    EXPECT_EQ(QFileInfo(dataFolder()).permissions() & 0x0077, 0); // no group or other rights
    EXPECT_TRUE(autostart::exists(AppInfo::current().title));
    const QString entry = QString::fromUtf8(test::readAll(autostart::entryPath(AppInfo::current().title)));
    EXPECT_TRUE(entry.contains(QStringLiteral(" -minimize -startup\n"))) << entry.toStdString();

    for (const char* name : {"BSThread_file", "Poruchenia", "Command_buffer", "Queue_buffer", "Global_buffer"})
        EXPECT_NE(namedBlocks::open(QLatin1String(name)), nullptr) << name;
    EXPECT_EQ(namedBlocks::open(QStringLiteral("BSThread_file"))->capacity(), 10 * 65536);

    Settings& s = dm.settings();
    EXPECT_EQ(s.read(QStringLiteral("DBVer")), QStringLiteral("1.3"));
    EXPECT_EQ(s.read(QStringLiteral("GUID")).size(), 38);
    EXPECT_TRUE(s.read(QStringLiteral("LastConnectedProgram")).startsWith(AppInfo::current().title + QStringLiteral("  ")));
    EXPECT_EQ(s.read(QStringLiteral("DuplicateSettingsFolder")), dataFolder() + QStringLiteral("settings_copy"));
    EXPECT_EQ(s.read(QStringLiteral("DuplicateSettingsEveryRunning")), QStringLiteral("0"));
    EXPECT_FALSE(s.read(QStringLiteral("TempFolder")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dataFolder() + QStringLiteral("settings_copy/TarvelBackup.tid")));
}

TEST_F(StartupSequenceTest, FirstStartTakesTheNewestEarlierVersionsDatabase)
{
    for (const QString& version : {QStringLiteral("3.0"), QStringLiteral("3.2")}) {
        const QString path = dataFolderOfVersion(version) + QLatin1String(databaseFileName);
        QDir().mkpath(dataFolderOfVersion(version));
        ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        Database db(path, QStringLiteral("mark"));
        db.connect();
        Settings(db).write(QStringLiteral("marker"), version);
    }
    DataModule dm;
    ASSERT_TRUE(dm.create(ui));
    StartupSequence seq(dm, ui, StartFlags::parse({QStringLiteral("-minimize")}));
    ASSERT_TRUE(seq.run());
    EXPECT_EQ(ui.passwordAsked, 0); // a minimized start asks when the window is first shown
    EXPECT_EQ(dm.settings().read(QStringLiteral("marker")), QStringLiteral("3.2"));
}

TEST_F(StartupSequenceTest, MissingProgramFilesStopTheDataModule)
{
    test::TempDir program;
    for (const char* name : {"zk.lng", "zk.ini", "model.spp"})
        QFile::copy(test::programDir() + u'/' + QLatin1String(name), program.file(QLatin1String(name)));
    setProgramFolder(program.path());
    DataModule dm;
    EXPECT_FALSE(dm.create(ui));
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_EQ(ui.messages[0], QStringLiteral("File \"") + program.path() + QStringLiteral("/help/index.html\" not found."));
}

} // namespace
} // namespace tb
