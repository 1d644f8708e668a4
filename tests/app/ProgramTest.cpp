// The real program, started as a user would start it, with the user's folders in a temporary place.
#include "app/AppInfo.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tb {
namespace {

const QString title = AppInfo::current().title;

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(runtimeDir());
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        for (QProcess* p : m_started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }

    QString runtimeDir() const { return home.file(QStringLiteral("run")); }
    QString dataDir() const { return home.file(QStringLiteral("data/") + title); }
    QString traceText() const
    {
        return QString::fromUtf8(test::readAll(dataDir() + QStringLiteral("/trace.log")));
    }

    QProcessEnvironment environment(const QString& platform = QStringLiteral("offscreen")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("TARVEL_BACKUP_NO_DIALOGS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return env;
    }

    QProcess* start(const QStringList& args, const QProcessEnvironment& env,
                    const QString& program = test::programDir() + QStringLiteral("/tarvel-backup"))
    {
        auto* p = new QProcess;
        m_started << p;
        p->setProcessEnvironment(env);
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Starts the first instance and waits until its start-up sequence has completed.
    QProcess* startFirst(const QProcessEnvironment& env)
    {
        QProcess* p = start({}, env);
        EXPECT_TRUE(waitFor([&] { return traceText().contains(QStringLiteral("Init(21)")); }))
            << p->readAllStandardError().toStdString();
        return p;
    }

    // A second start: forwards and must end by itself with code 0.
    void forward(const QStringList& args, const QProcessEnvironment& env)
    {
        QProcess* second = start(args, env);
        ASSERT_TRUE(second->waitForFinished(20000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
    }

    test::TempDir home;
    QList<QProcess*> m_started;
};

TEST_F(ProgramTest, FirstStartThenForwardedMinimizeAndQuit)
{
    const QProcessEnvironment env = environment();
    QProcess* first = startFirst(env);

    // Data folder, database from the template and the autostart entry.
    EXPECT_EQ(QFileInfo(dataDir()).permissions() & 0x0077, 0);
    EXPECT_TRUE(QFileInfo::exists(dataDir() + QStringLiteral("/TarvelBackup.tid")));
    const QString entry = home.file(QStringLiteral("config/autostart/") + title + QStringLiteral(".desktop"));
    EXPECT_TRUE(test::readAll(entry).contains(" -minimize -startup\n"));

    forward({QStringLiteral("-minimize")}, env);
    EXPECT_TRUE(waitFor(
        [&] { return traceText().contains(QStringLiteral("ForwardedCommandLine: \"-minimize#\"")); }));
    EXPECT_EQ(first->state(), QProcess::Running); // only hidden, still there

    forward({QStringLiteral("-q")}, env);
    ASSERT_TRUE(first->waitForFinished(20000)) << "the first instance did not quit after a forwarded -q";
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(traceText().contains(QStringLiteral("MyCleanUp(end)")));

    // The database is intact and at the current version after the exit (compaction may have run).
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("after"));
        db.setDatabaseName(dataDir() + QStringLiteral("/TarvelBackup.tid"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT value FROM INI WHERE name='DBVer'")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("1.3"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("after"));
}

TEST_F(ProgramTest, MissingDictionaryStopsWithItsMessage)
{
    test::TempDir program;
    const QString exe = program.file(QStringLiteral("tarvel-backup"));
    ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/tarvel-backup"), exe));
    for (const char* name : {"zk.ini", "model.spp"})
        QFile::copy(test::programDir() + u'/' + QLatin1String(name), program.file(QLatin1String(name)));

    QProcess* p = start({}, environment(), exe);
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitCode(), 0);
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("File \"") + program.file(QStringLiteral("zk.lng")) +
                             QStringLiteral("\" not found.")))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dataDir())); // stopped before anything was prepared
}

TEST_F(ProgramTest, UnwritableDataFolderGivesTheRightsMessage)
{
    // The folder exists but cannot be written. Root ignores permissions, so it gets a read-only
    // bind mount in a private mount namespace; other users get a folder without write permission.
    QDir().mkpath(dataDir());
    QProcess* p = nullptr;
    if (geteuid() == 0) {
        const QString script =
            QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\"");
        p = start({QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                   QStringLiteral("sh"), dataDir(), test::programDir() + QStringLiteral("/tarvel-backup")},
                  environment(), QStringLiteral("unshare"));
    } else {
        QFile::setPermissions(dataDir(), QFile::ReadOwner | QFile::ExeOwner);
        p = start({}, environment());
    }
    ASSERT_TRUE(p->waitForFinished(30000));
    QFile::setPermissions(dataDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(p->exitCode(), 0);
    const QString err = QString::fromUtf8(p->readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("You have no permission to write to the folder\n\"") +
                             QDir::cleanPath(dataDir()) + u'"'))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Restart the program.")));
    EXPECT_FALSE(QFileInfo::exists(dataDir() + QStringLiteral("/TarvelBackup.tid")));
}

// A real X server: the main window is mapped and visible on screen.
TEST_F(ProgramTest, MainWindowIsMappedOnARealDisplay)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_FAIL() << "Xvfb is not installed";
    int display = 0;
    for (display = 90 + int(getpid() % 50); QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display));)
        ++display;
    const QString name = QStringLiteral(":%1").arg(display);
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {name, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(xvfb.waitForStarted());
    ASSERT_TRUE(
        waitFor([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)); }));

    QProcessEnvironment env = environment(QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), name);
    QProcess* first = startFirst(env);

    auto windowInfo = [&] {
        QProcess info;
        info.start(QStringLiteral("xwininfo"),
                   {QStringLiteral("-display"), name, QStringLiteral("-name"), title});
        info.waitForFinished(5000);
        return QString::fromUtf8(info.readAllStandardOutput());
    };
    EXPECT_TRUE(waitFor([&] { return windowInfo().contains(QStringLiteral("Map State: IsViewable")); }))
        << windowInfo().toStdString();

    const QString shot = home.file(QStringLiteral("screen.png"));
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-display"), name, QStringLiteral("-window"), QStringLiteral("root"), shot});
    ASSERT_TRUE(import.waitForFinished(20000));
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3) << "the screen is blank: no window was drawn";

    forward({QStringLiteral("-q")}, env);
    EXPECT_TRUE(first->waitForFinished(20000));
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

// The program started with the session runs the task scheduled for that moment, and with "-q"
// ends once it is idle: a full backup, then (the sources changed) a differential one.
TEST_F(ProgramTest, TaskScheduledAtSessionStartMakesItsBackups)
{
    const QProcessEnvironment env = environment();
    QProcess* first = start({QStringLiteral("-minimize"), QStringLiteral("-q")}, env);
    ASSERT_TRUE(first->waitForFinished(30000));
    ASSERT_EQ(first->exitCode(), 0);

    const QString source = home.file(QStringLiteral("src"));
    const QString storage = home.file(QStringLiteral("storage"));
    home.write(QStringLiteral("src/a.txt"), "first\n");
    home.write(QStringLiteral("src/sub/b.bin"), QByteArray(300000, 'b'));
    const QString database = dataDir() + QStringLiteral("/TarvelBackup.tid");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "INSERT INTO Tasks (parent_id, sort, name, TaskType, BackupType, DoArchive, SourceData, "
            "StoragePaths, "
            "TemplateNaming, QuotaSmall, IsScheduled, RaspisCode) VALUES (-1, 1, 'Home', 1, 2, 0, ?, ?, "
            "'[YYYY]-[MM]-[DD] [hh]-[mm]-[ss]', 5, 1, 'ScheduleType=2 NDays=1 Time=(evType=1 "
            "PKon=0#onlyOneTime=0)')"));
        q.addBindValue(
            QStringLiteral("SourceData_Type=1\r\naccessParam=\r\nfullpath=%1\r\nobjectType=1\r\n"
                           "NeedCreateThisFolder=0\r\nIsInclusiveMask=1\r\nmasks=*.*\r\nexcludedAttr=\r\n"
                           "excludedObjects=\r\nisHidden=0\r\n")
                .arg(source));
        q.addBindValue(QStringLiteral("fullpath=%1\r\nTypePath=1\r\naccessParam=\r\n").arg(storage));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));

    const auto runAtSessionStart = [&] {
        QProcess* run =
            start({QStringLiteral("-minimize"), QStringLiteral("-startup"), QStringLiteral("-q")}, env);
        ASSERT_TRUE(run->waitForFinished(60000));
        EXPECT_EQ(run->exitCode(), 0) << run->readAllStandardError().toStdString();
    };
    const auto snapshot = [&](const QString& name) {
        QProcess cp;
        cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), source, home.file(name)});
        ASSERT_TRUE(cp.waitForFinished(20000));
    };
    runAtSessionStart();
    snapshot(QStringLiteral("snap1"));
    QThread::msleep(1100); // backup names differ by the second
    home.write(QStringLiteral("src/a.txt"), "second\n");
    runAtSessionStart();

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery q(QStringLiteral("SELECT group_concat(status) FROM Log"), db);
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("1,1"));
        QSqlQuery b(QStringLiteral("SELECT ThisBackupType, FilesCount FROM Backups ORDER BY id"), db);
        QStringList rows;
        while (b.next())
            rows << b.value(0).toString() + u'/' + b.value(1).toString();
        EXPECT_EQ(rows, QStringList({QStringLiteral("1/2"), QStringLiteral("2/1")}));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    // The full backup holds the sources of the first run; the full with the differential one over
    // it, those of the second.
    const QStringList backups = QDir(storage).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    ASSERT_EQ(backups.size(), 2);
    const auto same = [](const QString& a, const QString& b) {
        QProcess diff;
        diff.start(QStringLiteral("diff"), {QStringLiteral("-r"), a, b});
        diff.waitForFinished(20000);
        return diff.exitStatus() == QProcess::NormalExit && diff.exitCode() == 0;
    };
    EXPECT_TRUE(same(storage + u'/' + backups[0], home.file(QStringLiteral("snap1"))));
    const QString restored = home.file(QStringLiteral("restored"));
    QDir().mkpath(restored);
    for (const QString& backup : backups) {
        QProcess cp;
        cp.start(QStringLiteral("cp"),
                 {QStringLiteral("-a"), storage + u'/' + backup + QStringLiteral("/."), restored});
        cp.waitForFinished(20000);
    }
    EXPECT_TRUE(same(restored, source));
}

} // namespace
} // namespace tb
