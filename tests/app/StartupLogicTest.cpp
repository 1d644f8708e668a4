/*
 * Checks the start-up logic: parsing of command-line flags, the start password and its recovery
 * answer, when the settings copy is due, and whole StartupSequence runs. The fixture points the
 * XDG data, config and cache variables at a temporary home and sets the program folder. Each
 * sequence test then builds a DataModule, calls create with a recording UI, runs a
 * StartupSequence, and inspects the files, modes, settings rows and named blocks the run left.
 * Named blocks are removed between loop cases and in TearDown, and TearDown also clears the
 * program folder.
 */
#include "base/AppInfo.h"
#include "ui/startup/Startup.h"
#include "base/Translator.h"
#include "codec/Compress.h"
#include "codec/Scramble.h"
#include "engine/RunLog.h"
#include "platform/Autostart.h"
#include "platform/NamedBlocks.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tb {
namespace {

TEST(StartFlags, ExactOptionsAndTheMinimizeSubstring)
{
    // Each row gives the arguments and the five flags expected from them, in order: minimized
    // start, minimized window, quit when idle, restarted, started with the session.
    struct Case {
        const char* name;
        QStringList args;
        bool minimizedStart, minimizeWindow, quit, restarted, startup;
    };
    // The table shows that the minimize word is also found in the slash form with a capital
    // letter. The other options are recognised only as written, so -Q and -STARTUP set nothing.
    // Here only -minimize together with -startup sets the minimized-window flag.
    const Case cases[] = {
        {"none", {}, false, false, false, false, false},
        {"autostart", {QStringLiteral("-minimize"), QStringLiteral("-startup")}, true, true, false, false, true},
        {"slash form: a minimized start with a normal window", {QStringLiteral("/Minimize")}, true, false, false, false, false},
        {"quit and restarted", {QStringLiteral("-q"), QStringLiteral("-progrestarted")}, false, false, true, true, false},
        {"options are case-sensitive", {QStringLiteral("-Q"), QStringLiteral("-STARTUP")}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE attaches the case name to any failure inside the loop, as in the other
        // tables here.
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
    // The stored form is the scrambled password; matches compares a typed password against it with
    // letter case kept.
    const QString stored = scramblePassword(QStringLiteral("Секрет 1"));
    EXPECT_TRUE(startpassword::matches(QStringLiteral("Секрет 1"), stored));
    // Only the case of the first letter differs, and that is enough to refuse it.
    EXPECT_FALSE(startpassword::matches(QStringLiteral("секрет 1"), stored));
    // answerMatches ignores letter case and spaces, so " Мой  Кот " equals "мойкот", while a
    // different word still fails.
    EXPECT_TRUE(startpassword::answerMatches(QStringLiteral(" Мой  Кот "), QStringLiteral("мойкот")));
    EXPECT_FALSE(startpassword::answerMatches(QStringLiteral("мой пёс"), QStringLiteral("мойкот")));
}

TEST(StartPassword, RefusesPasswordsWhoseStoredFormWouldBeCut)
{
    // Base64 grows by 4/3: 189 bytes give 252 characters, 192 give 256.
    EXPECT_TRUE(startpassword::validateNew(QString(189, u'x')).isEmpty());
    // A non-empty return is the error text. 192 bytes encode to exactly 256 characters and are
    // refused, while 189 bytes give 252 and pass. The 100 copies of U+0416 below take 200 bytes in
    // UTF-8, more than the 189 accepted here.
    EXPECT_FALSE(startpassword::validateNew(QString(192, u'x')).isEmpty());
    // Multi-byte characters count by their UTF-8 size.
    EXPECT_FALSE(startpassword::validateNew(QString(100, QChar(0x0416))).isEmpty());
}

TEST(SettingsCopy, DueOncePerDayUnlessEveryStart)
{
    test::TempDir dir;
    // The copy file is written just now, so its age is near zero for the calls below.
    const QString copy = dir.write(QStringLiteral("TarvelBackup.tid"), "x");
    const QDateTime now = QDateTime::currentDateTime();
    // With the first argument false and a fresh copy nothing is due; true makes it due at once; a
    // day later it is due again; a missing copy file is due as well.
    EXPECT_FALSE(settingsCopyDue(false, copy, now));
    EXPECT_TRUE(settingsCopyDue(true, copy, now));
    EXPECT_TRUE(settingsCopyDue(false, copy, now.addDays(1)));
    EXPECT_TRUE(settingsCopyDue(false, dir.file(QStringLiteral("missing.tid")), now));
}

// The start-up sequence in this process, with the user's folders in a temporary place.
class StartupSequenceTest : public ::testing::Test {
protected:
    // Test double for StartupUi: it records message texts, counts password prompts and answers
    // them with passwordGiven, and does nothing for the wait panel.
    struct RecordingUi : StartupUi {
        QStringList messages;
        int passwordAsked = 0;
        bool passwordGiven = true;
        bool tray = false; // the desktop has a tray
        void showMessage(const QString&, const QString& text, MessageIcon) override { messages << text; }
        void showWaitPanel(const QString&) override {}
        void hideWaitPanel() override {}
        bool askStartPassword() override
        {
            ++passwordAsked;
            return passwordGiven;
        }
        // A tray start needs both a tray on the desktop and the minimized-window flag, so
        // -minimize -startup hides the window only when tray is set.
        bool startsInTray(const StartFlags& flags) const override { return tray && flags.minimizeWindow; }
    };

    void SetUp() override
    {
        // These variables are set before any DataModule is made, so folders derived from them land
        // inside the temporary home.
        qputenv("XDG_DATA_HOME", home.file(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.file(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CACHE_HOME", home.file(QStringLiteral("cache")).toUtf8());
        // Program files such as model.spp come from the test program folder.
        setProgramFolder(test::programDir());
    }

    // The data folder holds a database made from the template, as after an earlier start.
    Settings& startedBefore(DataModule& dm)
    {
        // Creates the data folder and copies the template database there only when none exists
        // yet, so in a loop later calls reuse the database an earlier case left. It returns the
        // settings of the connected database.
        QDir().mkpath(dataFolder());
        const QString path = dataFolder() + QLatin1String(databaseFileName);
        if (!QFileInfo::exists(path))
            QFile::copy(test::programDir() + QStringLiteral("/model.spp"), path);
        dm.attachDatabase(path);
        dm.db().connect();
        return dm.settings();
    }

    static mode_t modeOf(const QString& path)
    {
        // lstat reads a link itself rather than its target. The setuid, setgid and sticky bits are
        // kept in the result. A failed call yields 07777, which equals no expected mode, so a
        // missing path fails the check.
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 07777;
    }
    void TearDown() override
    {
        // Removing the named blocks the runs created and clearing the program folder keeps the
        // next test from seeing this one's state.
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
    // create must succeed before the sequence is built; its failure messages go to the recording
    // UI.
    DataModule dm;
    ASSERT_TRUE(dm.create(ui));
    StartupSequence seq(dm, ui, StartFlags::parse({}));
    // On failure the collected messages are printed to explain it.
    ASSERT_TRUE(seq.run()) << ui.messages.join(u'\n').toStdString();
    EXPECT_TRUE(ui.messages.isEmpty());
    // With no arguments the window appears at once, so the password is asked exactly once.
    EXPECT_EQ(ui.passwordAsked, 1);

    const QString db = dataFolder() + QLatin1String(databaseFileName);
    EXPECT_TRUE(QFileInfo::exists(db));
    EXPECT_EQ(QFileInfo(dataFolder()).permissions() & 0x0077, 0); // no group or other rights
    EXPECT_TRUE(autostart::exists(AppInfo::current().title));
    const QString entry = QString::fromUtf8(test::readAll(autostart::entryPath(AppInfo::current().title)));
    // The entry's command ends with the two options that the StartFlags table parses into a
    // minimized window started with the session.
    EXPECT_TRUE(entry.contains(QStringLiteral(" -minimize -startup\n"))) << entry.toStdString();

    // The run creates each of these five named blocks.
    for (const char* name : {"BSThread_file", "Poruchenia", "Command_buffer", "Queue_buffer", "Global_buffer"})
        EXPECT_NE(namedBlocks::open(QLatin1String(name)), nullptr) << name;
    // The first block holds 10 × 65536 = 655360 bytes.
    EXPECT_EQ(namedBlocks::open(QStringLiteral("BSThread_file"))->capacity(), 10 * 65536);

    Settings& s = dm.settings();
    EXPECT_EQ(s.read(QStringLiteral("DBVer")), QStringLiteral("1.3"));
    // 38 is the length of a GUID in braced text form: 32 hex digits, four hyphens and two braces.
    EXPECT_EQ(s.read(QStringLiteral("GUID")).size(), 38);
    // The program title is followed by two spaces and further text.
    EXPECT_TRUE(s.read(QStringLiteral("LastConnectedProgram")).startsWith(AppInfo::current().title + QStringLiteral("  ")));
    EXPECT_EQ(s.read(QStringLiteral("DuplicateSettingsFolder")), dataFolder() + QStringLiteral("settings_copy"));
    EXPECT_EQ(s.read(QStringLiteral("DuplicateSettingsEveryRunning")), QStringLiteral("0"));
    EXPECT_EQ(s.read(QStringLiteral("TempFolder")), defaultTempFolder());
    // The copy of the settings is the user's alone, like the data folder.
    EXPECT_EQ(modeOf(dataFolder() + QStringLiteral("settings_copy")), 0700u);
    // The copied settings file inside it is owner read/write only.
    EXPECT_EQ(modeOf(dataFolder() + QStringLiteral("settings_copy/TarvelBackup.tid")), 0600u);
}

// The start password comes before the window first appears, whatever the arguments hold; only a
// window hidden in the tray leaves it to its first showing. A refusal ends the start.
TEST_F(StartupSequenceTest, PasswordBeforeTheWindowFirstAppears)
{
    struct Case {
        const char* name;
        QStringList args;
        bool tray;
        bool given;
        int asked;
        bool started;
    };
    // Only the "hidden in the tray" row, with a tray and both -minimize and -startup, skips the
    // prompt. The "refused" row makes run return false after one prompt.
    const Case cases[] = {
        {"no arguments", {}, true, true, 1, true},
        {"slash form", {QStringLiteral("/minimize")}, true, true, 1, true},
        {"an argument holding the word", {QStringLiteral("xMinimizex")}, false, true, 1, true},
        {"minimized into the task bar without a tray", {QStringLiteral("-minimize")}, false, true, 1, true},
        {"hidden in the tray", {QStringLiteral("-minimize"), QStringLiteral("-startup")}, true, true, 0, true},
        {"refused", {QStringLiteral("/minimize")}, true, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh UI, so its prompt counter starts at zero; the fixture's ui is not
        // used here.
        RecordingUi ui;
        ui.tray = c.tray;
        ui.passwordGiven = c.given;
        DataModule dm;
        ASSERT_TRUE(dm.create(ui));
        StartupSequence seq(dm, ui, StartFlags::parse(c.args));
        EXPECT_EQ(seq.run(), c.started);
        EXPECT_EQ(ui.passwordAsked, c.asked);
        // Blocks from this run are removed before the next case runs.
        namedBlocks::removeAll();
    }
}

// The default temporary folder is the user's own; the one folder earlier versions shared between
// all users is given up for it.
TEST_F(StartupSequenceTest, TemporaryFolderIsPrivateToTheUser)
{
    const QString own = home.file(QStringLiteral("mytemp"));
    struct Case {
        const char* name;
        QString stored;
        QString after;
    };
    // An empty stored value and the shared folder are both replaced by defaultTempFolder(); a
    // folder the user chose is kept.
    const Case cases[] = {
        {"none yet", QString(), defaultTempFolder()},
        {"the shared folder of earlier versions", QDir::tempPath() + QStringLiteral("/Tarvel Backup/"), defaultTempFolder()},
        {"a folder of the user's choice", own, own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // This DataModule lives only inside the block, so it is gone before the one below
            // opens the same database.
            DataModule dm;
            startedBefore(dm).write(QStringLiteral("TempFolder"), c.stored);
        }
        DataModule dm;
        ASSERT_TRUE(dm.create(ui));
        // A default-constructed StartFlags is used here rather than parsed arguments.
        ASSERT_TRUE(StartupSequence(dm, ui, StartFlags{}).run());
        EXPECT_EQ(dm.settings().read(QStringLiteral("TempFolder")), c.after);
        namedBlocks::removeAll();
    }
    // After all the cases the default folder exists with owner-only rights.
    EXPECT_EQ(modeOf(defaultTempFolder()), 0700u);
    EXPECT_FALSE(QFileInfo::exists(own)); // the user's own folder is checked by each run
}

TEST_F(StartupSequenceTest, FirstStartTakesTheNewestEarlierVersionsDatabase)
{
    // The earlier version is still open: what it last wrote is only in its "-wal" file.
    std::vector<std::unique_ptr<Database>> earlier;
    // Two earlier data folders are made, 3.0 then 3.2. Each gets a database copied from the
    // template, owner-only rights and a marker row naming its version.
    for (const QString& version : {QStringLiteral("3.0"), QStringLiteral("3.2")}) {
        const QString path = dataFolderOfVersion(version) + QLatin1String(databaseFileName);
        QDir().mkpath(dataFolderOfVersion(version));
        ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // The connections stay in earlier until the test ends, so they remain open during the run;
        // the second argument differs for each database.
        earlier.push_back(std::make_unique<Database>(path, QStringLiteral("mark ") + version));
        earlier.back()->connect();
        Settings(*earlier.back()).write(QStringLiteral("marker"), version);
    }
    DataModule dm;
    ASSERT_TRUE(dm.create(ui));
    StartupSequence seq(dm, ui, StartFlags::parse({QStringLiteral("-minimize")}));
    ASSERT_TRUE(seq.run());
    // The marker shows that the 3.2 database was taken, rows still held in its log included, and
    // not the 3.0 one.
    EXPECT_EQ(dm.settings().read(QStringLiteral("marker")), QStringLiteral("3.2"));
    // The database placed in the data folder is owner read/write only.
    EXPECT_EQ(modeOf(dataFolder() + QLatin1String(databaseFileName)), 0600u);
}

// A run goes on only in the process that started it: at start, a row that still shows one going
// on is what an earlier process left when it ended during the run. It is ended as a cancelled
// run is, with a line saying so after what the run wrote; finished rows stay as they are.
TEST_F(StartupSequenceTest, RunLeftGoingOnByAnEarlierProcessEndsAsCancelled)
{
    const QString path = dataFolder() + QLatin1String(databaseFileName);
    QDir().mkpath(dataFolder());
    ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // Two CRLF-separated log lines: what the unfinished runs had written before the earlier
    // process ended.
    const QString written = QStringLiteral("01.02.2026  10:00:00  <<< Начало\r\n01.02.2026  10:00:05  Копирование");
    struct Row {
        const char* name;
        int status;
        QByteArray log;
    };
    // Status 0 marks a run going on and a negative status is inserted as NULL; 1, 2 and 4 are
    // finished rows. Row order matches both the insertion and the ORDER BY id query below.
    const Row rows[] = {
        {"left going on", 0, Compress(written)},
        {"left going on before its first save", 0, QByteArray("")},
        {"without a status", -1, Compress(written)},
        {"ended with success", 1, Compress(QStringLiteral("успех"))},
        {"ended with errors", 2, Compress(QStringLiteral("Error: сбой"))},
        {"cancelled", 4, Compress(QStringLiteral("отменено"))},
    };
    {
        // This connection closes at the end of the block, before the DataModule opens the file.
        Database earlier(path, QStringLiteral("earlier process"));
        earlier.connect();
        // Every row uses task_id 7 and the current time as its start.
        for (const Row& r : rows)
            RunSQL(earlier, QStringLiteral("INSERT INTO Log (task_id, task_start, log, status) VALUES (7, ?, ?, ?)"),
                   nullptr, {QDateTime::currentDateTime(), r.log, r.status < 0 ? QVariant() : QVariant(r.status)});
    }
    DataModule dm;
    ASSERT_TRUE(dm.create(ui));
    StartupSequence seq(dm, ui, StartFlags::parse({}));
    ASSERT_TRUE(seq.run()) << ui.messages.join(u'\n').toStdString();

    QSqlQuery q;
    RunSQL(dm.db(), QStringLiteral("SELECT status, log FROM Log WHERE task_id=7 ORDER BY id"), &q);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(q.next());
        const QStringList lines = Decompress(q.value(1).toByteArray()).split(QStringLiteral("\r\n"));
        // Both status 0 rows and the NULL row are expected to end with status 4.
        if (r.status <= 0) {
            EXPECT_EQ(q.value(0).toInt(), 4);
            // The kept lines must be the written ones unchanged, or none for the row saved with an
            // empty log; only the last line is new.
            const QStringList before = r.log.isEmpty() ? QStringList() : written.split(QStringLiteral("\r\n"));
            EXPECT_EQ(lines.mid(0, lines.size() - 1), before);
            // The last line has the time it was noticed and the tag of a command.
            EXPECT_EQ(lineTag(lines.last()), LogTag::Command) << lines.last().toStdString();
            // The line ends with the current translation of entry 2400.
            EXPECT_TRUE(lines.last().endsWith(Translate(QStringLiteral("[2400]")))) << lines.last().toStdString();
            // Only the first ten characters of the current prefix are compared. In the format of
            // the written lines these are the date, so the clock moving between the run and this
            // check doesn't matter.
            EXPECT_TRUE(lines.last().startsWith(logPrefix().left(10))) << lines.last().toStdString();
        } else {
            EXPECT_EQ(q.value(0).toInt(), r.status);
            // Finished rows keep their status, and their compressed log byte for byte.
            EXPECT_EQ(q.value(1).toByteArray(), r.log);
        }
    }
}

TEST_F(StartupSequenceTest, MissingProgramFilesStopTheDataModule)
{
    test::TempDir program;
    // Only these three files are copied into the new program folder.
    for (const char* name : {"zk.lng", "zk.ini", "model.spp"})
        QFile::copy(test::programDir() + u'/' + QLatin1String(name), program.file(QLatin1String(name)));
    setProgramFolder(program.path());
    DataModule dm;
    EXPECT_FALSE(dm.create(ui));
    ASSERT_EQ(ui.messages.size(), 1);
    // create returns false with a single message naming help/index.html under the new program
    // folder.
    EXPECT_EQ(ui.messages[0], QStringLiteral("File \"") + program.path() + QStringLiteral("/help/index.html\" not found."));
}

} // namespace
} // namespace tb
