// The critical-error path with real processes: a probe program fails, its report process writes
// the history, sends the report to a stand-in service on loopback and restarts the probe.
#include "app/crash/CrashLog.h"
#include "base/AppInfo.h"
#include "codec/Scramble.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/app/crash/ReportServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

namespace tb {
namespace {

using test::certificate;
using test::ReportServer;
using test::text;
using test::waitFor;

// The application title names the data folder under XDG_DATA_HOME, and each history entry's
// Application line must contain it.
const QString kTitle = AppInfo::current().title;
// These are the separator line and the placeholder that a report's text carries. The older entry
// written by CrashModes contains both, and afterwards neither may appear anywhere in the history,
// including in that older entry.
const QString kHyphens = QString(49, u'-');
const QString kPlaceholder = QStringLiteral("< Describe it here >");

// Each test gets its own temporary home holding a copy of the model database in the data folder.
// runProbe points every probe and report process at that home, so tests cannot see each other's
// files.
class CrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(dataDir());
        // The copy comes from the program folder. setPermissions then makes it readable and
        // writable by the owner, whatever the source allowed, so setSetting and the report process
        // can write to it.
        ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), databasePath()));
        QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::WriteOwner);
    }

    // The tests read the probe's notes, trace and history here, so this path must match the data
    // folder the probe derives from the XDG_DATA_HOME that runProbe sets.
    QString dataDir() const { return home.file(QStringLiteral("data/") + kTitle); }
    QString dataFile(const QString& name) const { return dataDir() + u'/' + name; }
    QString databasePath() const { return dataFile(QStringLiteral("TarvelBackup.tid")); }
    QString stderrPath() const { return home.file(QStringLiteral("stderr.txt")); }

    // Each helper opens its own connection to the database file. A value written here is on disk
    // before the probe starts, and a value read here comes from the file after the report process
    // ended.
    void setSetting(const QString& name, const QString& value)
    {
        Database db(databasePath(), QStringLiteral("test"));
        db.connect();
        Settings(db).write(name, value);
    }
    QString setting(const QString& name)
    {
        Database db(databasePath(), QStringLiteral("test"));
        db.connect();
        return Settings(db).read(name, QStringLiteral("<none>"));
    }
    int addTask(const QString& name)
    {
        Database db(databasePath(), QStringLiteral("test"));
        db.connect();
        QSqlQuery q;
        // This inserts a top-level task (parent -1) and then reads its id back by name, so task
        // names must be unique within a test. The result is 0 when no row comes back.
        RunSQL(db, QStringLiteral("INSERT INTO Tasks (parent_id, sort, name, TaskType) VALUES (-1, 1, ?, 1)"), nullptr, {name});
        RunSQL(db, QStringLiteral("SELECT id FROM Tasks WHERE name=?"), &q, {name});
        return q.next() ? q.value(0).toInt() : 0;
    }

    // Counts finished report runs by the end marker that each report process leaves in trace.log.
    int reportsEnded() const
    {
        return static_cast<int>(text(dataFile(QStringLiteral("trace.log"))).count(QStringLiteral("<<< CriticalError: end")));
    }

    // Runs the probe until it has failed and its report process has ended.
    void crash(const QStringList& args)
    {
        // The count is taken before the run, so markers left by earlier crashes in the same test
        // cannot end the wait.
        const int before = reportsEnded();
        runProbe(args);
        // The probe ends before its report process does, so waiting for the probe alone would not
        // be enough. On a timeout, the collected stderr is printed to help find the cause.
        ASSERT_TRUE(waitFor([&] { return reportsEnded() > before; })) << text(stderrPath()).toStdString();
    }

    // Runs the probe until it has ended.
    void runProbe(const QStringList& args)
    {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Data, config and runtime folders all lie in the temporary home, so nothing is read from
        // or written to the real user's folders.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        // With the no-dialogs variable set, the report process prints the window's title and text
        // to stderr instead of showing it, which CrashDecisions checks. The offscreen platform
        // lets a QApplication start without a display.
        env.insert(QStringLiteral("TARVEL_BACKUP_NO_DIALOGS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A fixed locale keeps the texts and the history's OS line independent of the machine
        // running the test.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        probe.setProcessEnvironment(env);
        // The report process inherits the stream: what it prints stays readable after the probe ended.
        probe.setStandardErrorFile(stderrPath(), QIODevice::Append);
        // TB_CRASH_PROBE is the probe program's path, fixed when the test is built.
        probe.start(QStringLiteral(TB_CRASH_PROBE), args);
        // Even after a failure the probe must end with a normal exit and code 0. A crash handling
        // that let the signal or abort end the process would fail these checks.
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0);
    }

    // restarted.txt gets one line for each start with -progrestarted, so its line count is the
    // number of restarts.
    int restarts() const
    {
        return static_cast<int>(text(dataFile(QStringLiteral("restarted.txt"))).count(u'\n'));
    }

    // The history's entries, each as its lines (without the line breaks).
    QList<QStringList> historyEntries() const
    {
        // The history uses CRLF line breaks. Each entry begins at its "Error date" header line,
        // and any lines before the first header are dropped.
        QList<QStringList> entries;
        for (const QString& line : text(dataFile(QStringLiteral("CriticalErrors.txt"))).split(QStringLiteral("\r\n"))) {
            if (line.startsWith(QStringLiteral("===================================== Error date: ")))
                entries.append(QStringList());
            if (!entries.isEmpty())
                entries.last() << line;
        }
        return entries;
    }

    test::TempDir home;
};

// ---- the ways a program fails ----

struct FailureCase {
    const char* name;
    const char* mode;
    const char* type;
    const char* message;
    // This flag is false for signals (segv, overflow) and true for terminate, thread exceptions
    // and event exceptions.
    bool cleanUp; // the program's clean-up ran (on the main thread)
};

class CrashModes : public CrashTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CrashModes, EachCrashGivesOneEntryAndTheHistoryKeepsNoPlaceholder)
{
    const FailureCase& c = GetParam();
    // This is an entry in the older form, still holding the separator and placeholder. The report
    // process must keep it as an entry but rewrite the history without those two lines.
    const QString older = QStringLiteral("===================================== Error date: 01.01.2026 10:00:00 "
                                         "=====================================\r\nolder entry\r\n") +
                          kHyphens + QStringLiteral("\r\n") + kPlaceholder + QStringLiteral("\r\ndebug level=\"\"\r\n");
    {
        QFile f(dataFile(QStringLiteral("CriticalErrors.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(older.toUtf8());
    }

    // Each run fails twice at about the same moment; two runs in a row.
    crash({QString::fromLatin1(c.mode)});
    // Each run fails twice but must add exactly one entry. Two runs plus the older entry must
    // therefore give three entries, with the second run appending after the first.
    crash({QString::fromLatin1(c.mode)});

    const QList<QStringList> entries = historyEntries();
    ASSERT_EQ(entries.size(), 3) << text(dataFile(QStringLiteral("CriticalErrors.txt"))).toStdString();
    EXPECT_EQ(entries[0][1], QStringLiteral("older entry"));
    for (int i = 1; i < 3; ++i) {
        const QStringList& e = entries[i];
        ASSERT_GE(e.size(), 13);
        EXPECT_EQ(e[2], QString::fromLatin1(c.type));
        EXPECT_TRUE(e[3].startsWith(QString::fromLatin1(c.message))) << e[3].toStdString();
        EXPECT_EQ(e[5], QStringLiteral("What you were doing when the error occurred:"));
        EXPECT_TRUE(e[10].startsWith(QStringLiteral("Application: ") + kTitle + QStringLiteral(",  Build number: ")));
        EXPECT_TRUE(e[11].startsWith(QStringLiteral("OS: ")) && e[11].endsWith(QStringLiteral(", LangID=English")));
        // The context is kept scrambled with scramblePassword. Here it is the default "Probe:
        // mode=<mode>" that the probe sets.
        EXPECT_EQ(e[12], QStringLiteral("debug level=\"") + scramblePassword(QStringLiteral("Probe: mode=") +
                                                                             QString::fromLatin1(c.mode)) + u'"');
    }
    const QString history = text(dataFile(QStringLiteral("CriticalErrors.txt")));
    EXPECT_FALSE(history.contains(kPlaceholder));
    EXPECT_FALSE(history.contains(kHyphens));
    // Only the first failure is reported. In event mode, the second exception is thrown during the
    // clean-up of the first, and it must not reach the history.
    EXPECT_FALSE(history.contains(QStringLiteral("Event 2 failed")));

    // This is the crash log of the last crash. Its "2.5 Type" line must carry the failure type,
    // with the newlines around it.
    const QString log = text(dataFile(QStringLiteral("LastEurekaLog.elf")));
    EXPECT_TRUE(log.contains(QStringLiteral("\n  2.5 Type: ") + QString::fromLatin1(c.type) + u'\n'));
    // More than three lines after "Call stack:" show that a stack was actually captured.
    EXPECT_GT(log.mid(log.indexOf(QStringLiteral("Call stack:\n"))).count(u'\n'), 3) << log.toStdString();
    EXPECT_EQ(crash::errorTextOf(log).section(QStringLiteral("\r\n"), 0, 0), QString::fromLatin1(c.type));
    // The per-process crash-log drafts named CrashLog-* must be removed once the report is done.
    EXPECT_TRUE(QDir(dataDir()).entryList({QStringLiteral("CrashLog-*")}).isEmpty()); // the drafts are gone

    // One clean-up per crash, on the main thread; none after a signal.
    EXPECT_EQ(text(dataFile(QStringLiteral("cleanup.txt"))),
              c.cleanUp ? QStringLiteral("main thread\nmain thread\n") : QString());
}

// Each case's name field becomes the test name. For overflow only a message prefix is given,
// because the faulting address varies.
INSTANTIATE_TEST_SUITE_P(
    Failures, CrashModes,
    ::testing::Values(
        FailureCase{"SegmentationFault", "segv", "SIGSEGV", "Segmentation fault (signal 11) at address 0x0000000000000000", false},
        FailureCase{"StackOverflow", "overflow", "SIGSEGV", "Segmentation fault (signal 11) at address 0x", false},
        FailureCase{"Terminate", "terminate", "std::terminate", "terminate called without an active exception", true},
        FailureCase{"ExceptionLeavesThread", "thread", "std::runtime_error", "worker failed", true},
        FailureCase{"ExceptionLeavesEventHandler", "event", "tb::ZKError", "Event 1 failed", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the window and the restart ----

struct DecisionCase {
    const char* name;
    QStringList args;
    const char* showSetting;
    const char* restartSetting;
    // windowShown means the report printed "Error:" to stderr; restarted means the trace records a
    // restart and restarted.txt appears.
    bool windowShown;
    bool restarted;
};

class CrashDecisions : public CrashTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(CrashDecisions, WindowAndRestartFollowSettingsAndStartState)
{
    const DecisionCase& c = GetParam();
    // The settings are written before the crash, and the report process reads them from the
    // database.
    setSetting(QStringLiteral("ShowErrorIfError"), QString::fromLatin1(c.showSetting));
    setSetting(QStringLiteral("RestartProgramIfError"), QString::fromLatin1(c.restartSetting));
    crash(c.args);

    // Without dialogs the report process prints the window's title and report instead of showing it.
    EXPECT_EQ(text(stderrPath()).contains(QStringLiteral("Error:\n")), c.windowShown)
        << text(stderrPath()).toStdString();
    const QString trace = text(dataFile(QStringLiteral("trace.log")));
    // The report process writes this trace line when it decides to start the program again.
    EXPECT_EQ(trace.contains(QStringLiteral("CriticalError: restart with -progrestarted")), c.restarted);
    if (c.restarted)
        EXPECT_TRUE(waitFor([&] { return QFile::exists(dataFile(QStringLiteral("restarted.txt"))); }));
    else
        EXPECT_FALSE(QFile::exists(dataFile(QStringLiteral("restarted.txt"))));
}

// The cases cover these rules. A restart happens only when the probe says start-up finished
// ("started"). ShowErrorIfError=1 shows the window. Without a database connection ("nodb") the
// window is shown although the setting is 0, and the program is not restarted.
INSTANTIATE_TEST_SUITE_P(
    Decisions, CrashDecisions,
    ::testing::Values(
        DecisionCase{"StartedRestarts", {QStringLiteral("event"), QStringLiteral("started")}, "0", "1", false, true},
        DecisionCase{"StartUpNotFinishedNeverRestarts", {QStringLiteral("event")}, "0", "1", false, false},
        DecisionCase{"RestartSwitchedOff", {QStringLiteral("segv"), QStringLiteral("started")}, "1", "0", true, false},
        DecisionCase{"NoDatabaseShowsWindowAnyway", {QStringLiteral("event"), QStringLiteral("nodb"), QStringLiteral("started")},
                     "0", "1", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A program that fails soon after every start is restarted three times within ten minutes, no
// more; the next start by the user says why, and the count begins anew.
TEST_F(CrashTest, AutomaticRestartsStopAfterThreeInTenMinutesAndTheNextStartSaysWhy)
{
    setSetting(QStringLiteral("ShowErrorIfError"), QStringLiteral("0"));
    setSetting(QStringLiteral("RestartProgramIfError"), QStringLiteral("1"));
    // Restarts older than ten minutes do not count.
    const QString old = QDateTime::currentDateTimeUtc().addSecs(-11 * 60).toString(Qt::ISODate);
    {
        QFile f(dataFile(QStringLiteral("CrashRestarts.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("restart %1\nrestart %1\nrestart %1\n").arg(old).toUtf8());
    }
    const QStringList failing{QStringLiteral("event"), QStringLiteral("started")};
    // Each crash must give exactly one restart. Waiting until restarted.txt reaches that count
    // keeps the next crash after the previous restart.
    for (int restart = 1; restart <= 3; ++restart) {
        crash(failing);
        ASSERT_TRUE(waitFor([&] { return restarts() == restart; })) << restart;
    }
    // This is the fourth crash within ten minutes. The trace must give the reason exactly once,
    // and after a second's wait there must still be only three restarts.
    crash(failing);
    const QString stop = QStringLiteral("CriticalError: no restart: 3 automatic restarts within 10 minutes");
    EXPECT_EQ(text(dataFile(QStringLiteral("trace.log"))).count(stop), 1);
    QThread::msleep(1000);
    EXPECT_EQ(restarts(), 3);
    EXPECT_EQ(text(dataFile(QStringLiteral("trace.log"))).count(QStringLiteral("CriticalError: restart with -progrestarted")), 3);

    // The next start by the user tells it once.
    runProbe({QStringLiteral("start")});
    // The user's start prints to stderr a message that names the history file's path, ending with
    // a closing quote.
    const QString told = text(stderrPath());
    EXPECT_TRUE(told.contains(dataFile(QStringLiteral("CriticalErrors.txt")) + u'"')) << told.toStdString();
    EXPECT_TRUE(text(dataFile(QStringLiteral("trace.log"))).contains(QStringLiteral("CriticalError: the automatic restart was stopped")));
    // A second user start prints nothing more, so the notice is given only once.
    runProbe({QStringLiteral("start")});
    EXPECT_EQ(text(stderrPath()), told);

    // After the notice the count has begun anew, so this crash is restarted again.
    crash(failing);
    EXPECT_TRUE(waitFor([&] { return restarts() == 4; }));
}

// A folder where the record of restarts belongs: the limit cannot be kept, so the program is not
// restarted (rather than restarted without end), and the folder stays as it is.
TEST_F(CrashTest, NoRestartWhenTheRestartsCannotBeRecorded)
{
    setSetting(QStringLiteral("ShowErrorIfError"), QStringLiteral("0"));
    setSetting(QStringLiteral("RestartProgramIfError"), QStringLiteral("1"));
    // A folder standing where CrashRestarts.txt belongs makes the record impossible to write. The
    // "kept" folder inside it proves that the report process does not remove that folder.
    ASSERT_TRUE(QDir().mkpath(dataFile(QStringLiteral("CrashRestarts.txt/kept"))));
    crash({QStringLiteral("event"), QStringLiteral("started")});
    QThread::msleep(1000);
    EXPECT_EQ(restarts(), 0);
    const QString trace = text(dataFile(QStringLiteral("trace.log")));
    EXPECT_TRUE(trace.contains(QStringLiteral("CrashRestarts.txt\" could not be written; no restart"))) << trace.toStdString();
    EXPECT_FALSE(trace.contains(QStringLiteral("CriticalError: restart with -progrestarted"))) << trace.toStdString();
    // The limit message must be absent too: the failure to write is the only reason given.
    EXPECT_FALSE(trace.contains(QStringLiteral("automatic restarts within"))) << trace.toStdString();
    EXPECT_TRUE(QFileInfo(dataFile(QStringLiteral("CrashRestarts.txt/kept"))).isDir());
}

// A report process for a process that left no crash log of its own does nothing.
TEST_F(CrashTest, AReportWithoutACrashLogDoesNothing)
{
    // The server would accept a report, and every setting favours sending, showing and restarting.
    // Any action taken by the report process would therefore show up in the checks below.
    const ReportServer server({QStringLiteral("1")}, false);
    ASSERT_GT(server.port(), 0);
    setSetting(QStringLiteral("ErrorReportURL"), server.url());
    setSetting(QStringLiteral("AutoSendIfError"), QStringLiteral("1"));
    setSetting(QStringLiteral("ShowErrorIfError"), QStringLiteral("1"));
    setSetting(QStringLiteral("RestartProgramIfError"), QStringLiteral("1"));
    {
        QFile f(dataFile(QStringLiteral("LastEurekaLog.elf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A crash log from an earlier crash, which must stay exactly as it is.
        f.write("the last real crash");
    }
    // A process of this machine that did not fail (the test itself), and one that does not exist.
    for (const qint64 pid : {static_cast<qint64>(QCoreApplication::applicationPid()), qint64(999999999)}) {
        runProbe({QStringLiteral("-crashreport"), QString::number(pid)});
        EXPECT_TRUE(text(dataFile(QStringLiteral("trace.log")))
                        .contains(QStringLiteral("CriticalError: process %1 left no crash log; nothing is reported").arg(pid)));
    }
    // Nothing may be printed or sent, no history may be created, nothing may be restarted, and no
    // end marker may appear, since no report ran.
    EXPECT_TRUE(text(stderrPath()).isEmpty()) << text(stderrPath()).toStdString();
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(text(dataFile(QStringLiteral("LastEurekaLog.elf"))), QStringLiteral("the last real crash"));
    EXPECT_FALSE(QFile::exists(dataFile(QStringLiteral("CriticalErrors.txt"))));
    EXPECT_FALSE(QFile::exists(dataFile(QStringLiteral("restarted.txt"))));
    EXPECT_EQ(reportsEnded(), 0);
}

// ---- automatic sending ----

struct SendCase {
    const char* name;
    const char* reply;
    bool tls;
    bool trustCertificate;
    bool throughProxy;
    bool accepted;
};

class CrashSending : public CrashTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(CrashSending, AutomaticReportReachesTheServiceAndSuccessIsRemembered)
{
    const SendCase& c = GetParam();
    if (c.tls) {
        // TLS cases need a certificate made with openssl for the local server, and they stop here
        // if none could be made.
        ASSERT_TRUE(certificate().made) << "openssl could not make a certificate";
    }
    // The server answers each request with the given reply. As the cases show, "1" counts as
    // accepted and "0" as refused.
    const ReportServer server({QString::fromLatin1(c.reply)}, c.tls);
    ASSERT_GT(server.port(), 0);

    // The probe receives this id through task=, and the debug text must then name the task with
    // its id and name.
    const int task = addTask(QStringLiteral("Docs"));
    // Proxy settings use the #-separated record. When the proxy is off, its other fields hold
    // values that must not be used. Through a proxy, the ReportServer itself answers as the proxy,
    // with a login.
    const QString proxy =
        c.throughProxy ? QStringLiteral("IsProxy=1#ProxyServer=127.0.0.1#ProxyPort=") + QString::number(server.port()) +
                             QStringLiteral("#IsProxyAuth=1#ProxyLogin=reporter#ProxyPwd=s3cret-word")
                       : QStringLiteral("IsProxy=0#ProxyServer=proxy.example#ProxyPort=3128#IsProxyAuth=0#ProxyLogin=#ProxyPwd=");
    // Through a proxy the service's host is never looked up here: the proxy forwards.
    const QString url = c.throughProxy ? QStringLiteral("http://reports.invalid/bug_report.php")
                                       : server.url(c.tls ? QStringLiteral("https") : QStringLiteral("http"));
    setSetting(QStringLiteral("ErrorReportURL"), url);
    if (c.trustCertificate)
        setSetting(QStringLiteral("ErrorReportCAFile"), certificate().cert);
    setSetting(QStringLiteral("AutoSendIfError"), QStringLiteral("1"));
    setSetting(QStringLiteral("ShowErrorIfError"), QStringLiteral("1"));
    // The spaces around the address are there on purpose. The address is stored trimmed only after
    // the service accepted a report; otherwise the stored value stays as written.
    setSetting(QStringLiteral("EmailContactIfError"), QStringLiteral(" me@example.com "));
    setSetting(QStringLiteral("SendErrorHTTPproxy"), scramblePassword(proxy));

    // Without "started" the probe is not restarted, so the only effect checked is the automatic
    // sending.
    crash({QStringLiteral("event"), QStringLiteral("task=") + QString::number(task)});

    // Automatic: neither the window nor any message.
    EXPECT_FALSE(text(stderrPath()).contains(QStringLiteral("Error:"))) << text(stderrPath()).toStdString();
    const QList<QJsonObject> requests = server.requests();
    if (c.tls && !c.trustCertificate) {
        // When the certificate is not trusted, the connection is refused and no request reaches
        // the server.
        EXPECT_TRUE(requests.isEmpty()); // the certificate was refused before anything was sent
    } else {
        ASSERT_EQ(requests.size(), 1);
        const QJsonObject request = requests.first();
        const QJsonObject fields = request.value(QStringLiteral("fields")).toObject();
        EXPECT_EQ(request.value(QStringLiteral("path")).toString(),
                  c.throughProxy ? url : QStringLiteral("/bug_report.php"));
        EXPECT_EQ(request.value(QStringLiteral("proxy_auth")).toString(),
                  c.throughProxy ? QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("reporter:s3cret-word").toBase64())
                                 : QString());
        EXPECT_EQ(fields.value(QStringLiteral("eurekalog")).toString(), text(dataFile(QStringLiteral("LastEurekaLog.elf"))));
        // The EmptyField field must be present in the request with an empty value.
        EXPECT_TRUE(fields.contains(QStringLiteral("EmptyField")));
        EXPECT_EQ(fields.value(QStringLiteral("EmptyField")).toString(), QString());
        const QString debug = unscramblePassword(fields.value(QStringLiteral("debug_info")).toString());
        // debug_info is scrambled. Its CRLF lines must hold the type and the first failure's
        // message.
        EXPECT_TRUE(debug.contains(QStringLiteral("\r\ntb::ZKError\r\nEvent 1 failed\r\n"))) << debug.toStdString();
        EXPECT_TRUE(debug.contains(kPlaceholder)); // the window's text as it stands, with its placeholder
        // The debug text ends with the running task, then the context, then the trimmed e-mail
        // address.
        EXPECT_TRUE(debug.endsWith(QStringLiteral("\r\n\r\n, CurrentTask: (id=") + QString::number(task) +
                                   QStringLiteral(", name=\"Docs\") Probe: mode=event, E-mail: me@example.com")))
            << debug.toStdString();
    }
    EXPECT_EQ(setting(QStringLiteral("EmailContactIfError")),
              c.accepted ? QStringLiteral("me@example.com") : QStringLiteral(" me@example.com "));
    EXPECT_EQ(setting(QStringLiteral("SendErrorHTTPproxy")), scramblePassword(proxy));
    // The proxy password goes to the proxy only.
    EXPECT_FALSE(text(dataFile(QStringLiteral("trace.log"))).contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(text(dataFile(QStringLiteral("CriticalErrors.txt"))).contains(QStringLiteral("s3cret")));
    // "report sent" is traced only when the service accepted the report.
    EXPECT_EQ(text(dataFile(QStringLiteral("trace.log"))).contains(QStringLiteral("CriticalError: report sent")), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Sending, CrashSending,
    ::testing::Values(SendCase{"ServiceTakesIt", "1", false, false, false, true},
                      SendCase{"ServiceRefusesIt", "0", false, false, false, false},
                      SendCase{"ThroughAuthenticatingProxy", "1", false, false, true, true},
                      SendCase{"HttpsWithTrustedCertificate", "1", true, true, false, true},
                      SendCase{"HttpsWithUnknownCertificate", "1", true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- passwords in the context ----

TEST_F(CrashTest, PasswordsOfTheContextAreMaskedInAllThatIsKeptAndSent)
{
    const ReportServer server({QStringLiteral("1")}, false);
    ASSERT_GT(server.port(), 0);
    setSetting(QStringLiteral("ErrorReportURL"), server.url());
    setSetting(QStringLiteral("AutoSendIfError"), QStringLiteral("1"));
    // The context contains password values after the separators #, ; and | across CRLF lines. Each
    // such value must become ***, while every other pair stays as it is.
    const QString context = QStringLiteral("ReadAccessParam: accessParam=login=u#password=Secret1\r\n"
                                           "SendMail: SMTPlogin=m#SMTPpwd=Secret2#SMTPport=25\r\n"
                                           "ZipFolder: ZIPpassword=Secret3;FTPpassword=Secret4|ProxyPwd=Secret5");
    const QString masked = QStringLiteral("ReadAccessParam: accessParam=login=u#password=***\r\n"
                                          "SendMail: SMTPlogin=m#SMTPpwd=***#SMTPport=25\r\n"
                                          "ZipFolder: ZIPpassword=***;FTPpassword=***|ProxyPwd=***");
    crash({QStringLiteral("event"), QStringLiteral("context=") + context});

    // The crash log kept and the one sent.
    EXPECT_EQ(crash::stateOf(text(dataFile(QStringLiteral("LastEurekaLog.elf")))).context, masked);
    const QList<QJsonObject> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject fields = requests.first().value(QStringLiteral("fields")).toObject();
    EXPECT_EQ(crash::stateOf(fields.value(QStringLiteral("eurekalog")).toString()).context, masked);
    // The report's debug information and the history.
    const QString debug = unscramblePassword(fields.value(QStringLiteral("debug_info")).toString());
    // No e-mail address is set here, so the debug text ends with an empty ", E-mail: ".
    EXPECT_TRUE(debug.endsWith(QStringLiteral("\r\n\r\n") + masked + QStringLiteral(", E-mail: "))) << debug.toStdString();
    const QList<QStringList> entries = historyEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].contains(QStringLiteral("debug level=\"") + scramblePassword(masked) + u'"'))
        << entries[0].join(u'\n').toStdString();
    // No "Secret" may appear in the trace, not even from the values that were masked out.
    EXPECT_FALSE(text(dataFile(QStringLiteral("trace.log"))).contains(QStringLiteral("Secret")));
}

} // namespace
} // namespace tb
