// The real program, started as a user would start it, with the user's folders in a temporary place.
#include "base/AppInfo.h"
#include "codec/Scramble.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb {
namespace {

const QString title = AppInfo::current().title;
// The whole name of the main window and of the start's login (told apart by their size).
const QString mainWindowName = u'^' + QRegularExpression::escape(title) + u'$';

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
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

// A private X server (Xvfb) without a window manager or a tray, and what a user sees and types on it.
class XServer {
public:
    XServer()
    {
        // Xvfb picks a free display itself and names it on its standard output, so that servers
        // started side by side by parallel tests never share one.
        m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray number;
        m_ready = m_xvfb.waitForStarted() && waitFor([&] {
                      m_xvfb.waitForReadyRead(50);
                      number += m_xvfb.readAllStandardOutput();
                      return number.contains('\n');
                  });
        bool ok = false;
        m_display = number.trimmed().toInt(&ok);
        m_ready = m_ready && ok;
    }
    ~XServer()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }
    QString name() const { return QStringLiteral(":%1").arg(m_display); }

    // Ids of the viewable windows whose whole name matches `pattern`.
    QStringList viewable(const QString& pattern) const
    {
        return tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), pattern})
            .split(u'\n', Qt::SkipEmptyParts);
    }
    // The shown windows named by `pattern` that are at least (or, with `wide` false, less than)
    // 800 pixels wide: the login and the main window carry the same title and differ in size.
    QStringList viewable(const QString& pattern, bool wide) const
    {
        QStringList found;
        for (const QString& window : viewable(pattern)) {
            const QString shell = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                                   QStringLiteral("--shell"), window});
            const QRegularExpressionMatch width =
                QRegularExpression(QStringLiteral("^WIDTH=(\\d+)$"), QRegularExpression::MultilineOption).match(shell);
            if (width.hasMatch() && (width.captured(1).toInt() >= 800) == wide)
                found << window;
        }
        return found;
    }
    // Gives `window` the keyboard and types `text` followed by Return.
    void type(const QString& window, const QString& text) const
    {
        tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        if (!text.isEmpty())
            tool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
        tool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    }
    QString tool(const QString& program, const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name());
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private:
    int m_display = 0;
    QProcess m_xvfb;
    bool m_ready = false;
};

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
    EXPECT_TRUE(err.contains(QStringLiteral("You do not have permission to write to the folder\n\"") +
                             QDir::cleanPath(dataDir()) + u'"'))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Restart the program.")));
    EXPECT_FALSE(QFileInfo::exists(dataDir() + QStringLiteral("/TarvelBackup.tid")));
}

// A real X server: the main window is mapped and visible on screen.
TEST_F(ProgramTest, MainWindowIsMappedOnARealDisplay)
{
    const XServer x;
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";
    const QString name = x.name();

    QProcessEnvironment env = environment(QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), name);
    QProcess* first = startFirst(env);

    EXPECT_TRUE(waitFor([&] { return !x.viewable(mainWindowName).isEmpty(); }))
        << x.tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}).toStdString();

    const QString shot = home.file(QStringLiteral("screen.png"));
    x.tool(QStringLiteral("import"), {QStringLiteral("-display"), name, QStringLiteral("-window"),
                                      QStringLiteral("root"), shot});
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3) << "the screen is blank: no window was drawn";

    forward({QStringLiteral("-q")}, env);
    EXPECT_TRUE(first->waitForFinished(20000));
}

// With a start password, no main window is mapped before the right password: not with any
// argument that holds "minimize", not minimized into the task bar where there is no tray (Xvfb
// has none). Three wrong passwords end the program without it.
TEST_F(ProgramTest, NoMainWindowBeforeTheStartPassword)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) << "xdotool is not installed";
    const XServer x;
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";
    QDir().mkpath(dataDir());
    const QString database = dataDir() + QStringLiteral("/TarvelBackup.tid");
    ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), database));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("password"));
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO INI (name, value) VALUES ('p', ?)"));
        q.addBindValue(scramblePassword(QStringLiteral("s3cret")));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("password"));

    QProcessEnvironment env = environment(QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.name());
    env.remove(QStringLiteral("TARVEL_BACKUP_NO_DIALOGS")); // the login is a real window here
    struct Case {
        const char* name;
        QStringList args;
        QStringList typed; // the last one is right unless three are typed
    };
    const Case cases[] = {
        {"no arguments", {}, {QStringLiteral("s3cret")}},
        {"slash form", {QStringLiteral("/minimize")}, {QStringLiteral("wrong"), QStringLiteral("s3cret")}},
        {"minimized without a tray", {QStringLiteral("-minimize")}, {QStringLiteral("s3cret")}},
        {"three wrong passwords", {QStringLiteral("xMinimizex")},
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess* program = start(c.args, env);
        for (const QString& typed : c.typed) {
            QStringList login;
            ASSERT_TRUE(waitFor([&] {
                login = x.viewable(mainWindowName, false);
                return !login.isEmpty() || program->state() == QProcess::NotRunning;
            }));
            ASSERT_FALSE(login.isEmpty()) << "no login window";
            EXPECT_TRUE(x.viewable(mainWindowName, true).isEmpty()) << "the main window is there before the password";
            x.type(login.first(), typed);
            if (typed == u"s3cret")
                break;
            QStringList box;
            ASSERT_TRUE(waitFor([&] { return !(box = x.viewable(QStringLiteral("^Warning$"))).isEmpty(); }));
            EXPECT_TRUE(x.viewable(mainWindowName, true).isEmpty()) << "the main window is there before the password";
            // Return closes the box. On a loaded machine the key can reach the box before it has
            // the keyboard; it is pressed again until the box is gone.
            const bool closed = waitFor([&] {
                const QStringList open = x.viewable(QStringLiteral("^Warning$"));
                if (open.isEmpty())
                    return true;
                x.type(open.first(), QString());
                return waitFor([&] { return x.viewable(QStringLiteral("^Warning$")).isEmpty(); }, 3000);
            });
            ASSERT_TRUE(closed) << "the warning box did not close";
        }
        if (c.typed.size() == 3) {
            ASSERT_TRUE(program->waitForFinished(20000)) << "three wrong passwords did not end the program";
            EXPECT_EQ(program->exitCode(), 0);
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return !x.viewable(mainWindowName, true).isEmpty(); }));
        forward({QStringLiteral("-q")}, env);
        ASSERT_TRUE(program->waitForFinished(20000));
    }
}

// A second local user made for one test and removed after it (root only).
class LocalUser {
public:
    LocalUser()
    {
        m_name = QStringLiteral("tb-other-%1").arg(getpid());
        QProcess add;
        add.start(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-s"),
                                               QStringLiteral("/bin/sh"), m_name});
        if (!add.waitForFinished(20000) || add.exitCode() != 0)
            return;
        if (const passwd* pw = ::getpwnam(m_name.toLocal8Bit().constData())) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
    }
    ~LocalUser()
    {
        if (m_uid == 0)
            return;
        QProcess del;
        del.start(QStringLiteral("userdel"), {m_name});
        del.waitForFinished(20000);
    }
    bool exists() const { return m_uid != 0; }
    uid_t uid() const { return m_uid; }
    QString name() const { return m_name; }
    // Arguments of setpriv that run a program as this user.
    QStringList as(const QString& program, const QStringList& args = {}) const
    {
        return QStringList{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                           QStringLiteral("--clear-groups"), program} +
               args;
    }
    void own(const QString& path) const { ::chown(QFile::encodeName(path).constData(), m_uid, m_gid); }

private:
    QString m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

// Two users whose runtime folders are unusable (someone else holds both names) share one system
// temporary folder: the first user's program neither stops the second one's nor lets it read the
// first one's temporary folder or settings copy.
TEST_F(ProgramTest, AnotherUsersProgramIsNeitherBlockedNorLetIn)
{
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty())
        GTEST_SKIP() << "needs root and useradd to make a second user";
    const LocalUser other;
    ASSERT_TRUE(other.exists()) << "useradd failed";

    // The test's folder is traversable, so that each user reaches the folders given to it.
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
    const QString shared = home.file(QStringLiteral("tmp"));
    QDir().mkpath(shared);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    for (const QString& user : {QStringLiteral("root"), other.name()}) {
        const QString taken = shared + QStringLiteral("/runtime-") + user;
        QDir().mkpath(taken);
        ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
        QFile::setPermissions(taken, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const auto environmentOf = [&](const QString& userHome) {
        QProcessEnvironment env = environment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), shared);
        env.insert(QStringLiteral("HOME"), userHome);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.insert(QLatin1String(name), userHome + u'/' + QLatin1String(name));
        return env;
    };

    // The first user copies the settings at every start into a folder on a disk others can read.
    const QString firstHome = home.file(QStringLiteral("first"));
    const QProcessEnvironment first = environmentOf(firstHome);
    const QString firstData = firstHome + QStringLiteral("/XDG_DATA_HOME/") + title;
    const QString disk = home.file(QStringLiteral("disk"));
    QDir().mkpath(disk);
    QDir().mkpath(firstData);
    const QString database = firstData + QStringLiteral("/TarvelBackup.tid");
    ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), database));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
        db.setDatabaseName(database);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO INI (name, value) VALUES ('DuplicateSettingsFolder', ?), "
                                 "('DuplicateSettingsEveryRunning', '1')"));
        q.addBindValue(QString(disk + QStringLiteral("/copies")));
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("copy"));
    const auto traceOf = [](const QString& data) {
        return QString::fromUtf8(test::readAll(data + QStringLiteral("/trace.log")));
    };
    QProcess* firstProgram = start({}, first);
    ASSERT_TRUE(waitFor([&] { return traceOf(firstData).contains(QStringLiteral("Init(21)")); }))
        << firstProgram->readAllStandardError().toStdString();

    // The second user's program starts and keeps running.
    const QString secondHome = home.file(QStringLiteral("second"));
    QDir().mkpath(secondHome);
    other.own(secondHome);
    const QProcessEnvironment second = environmentOf(secondHome);
    const QString secondData = secondHome + QStringLiteral("/XDG_DATA_HOME/") + title;
    const QString program = test::programDir() + QStringLiteral("/tarvel-backup");
    QProcess* secondProgram = start(other.as(program), second, QStringLiteral("setpriv"));
    ASSERT_TRUE(waitFor([&] {
        return traceOf(secondData).contains(QStringLiteral("Init(21)")) ||
               secondProgram->state() == QProcess::NotRunning;
    }));
    EXPECT_EQ(secondProgram->state(), QProcess::Running)
        << "the second user's program ended: " << secondProgram->readAllStandardError().toStdString();

    // Nothing of the first user's is open to the second one.
    const auto secondCan = [&](const QString& command, const QString& path) {
        QProcess p;
        p.setProcessEnvironment(second);
        p.start(QStringLiteral("setpriv"), other.as(command, {path}));
        p.waitForFinished(20000);
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    const QString firstTemp = firstHome + QStringLiteral("/XDG_CACHE_HOME/") + title + QStringLiteral("/temp");
    ASSERT_TRUE(QFileInfo(firstTemp).isDir());
    ASSERT_TRUE(QFileInfo::exists(disk + QStringLiteral("/copies/TarvelBackup.tid")));
    EXPECT_TRUE(secondCan(QStringLiteral("ls"), disk)); // the disk itself is open to all
    EXPECT_FALSE(secondCan(QStringLiteral("ls"), firstTemp));
    EXPECT_FALSE(secondCan(QStringLiteral("ls"), disk + QStringLiteral("/copies")));
    EXPECT_FALSE(secondCan(QStringLiteral("cat"), disk + QStringLiteral("/copies/TarvelBackup.tid")));

    const auto quit = [&](const QProcessEnvironment& env, const QStringList& args, const QString& starter) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(starter, args);
        p.waitForFinished(20000);
    };
    quit(second, other.as(program, {QStringLiteral("-q")}), QStringLiteral("setpriv"));
    quit(first, {QStringLiteral("-q")}, program);
    EXPECT_TRUE(secondProgram->waitForFinished(20000));
    EXPECT_TRUE(firstProgram->waitForFinished(20000));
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
