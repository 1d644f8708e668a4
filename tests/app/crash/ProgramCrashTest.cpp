// The real program failing: a crash once it runs and an error of its start-up, each reported
// automatically through an authenticating HTTP proxy (tinyproxy) to the stand-in report service.
// Only the crash after a completed start-up starts the program again.
#include "app/crash/CrashLog.h"
#include "base/AppInfo.h"
#include "codec/Scramble.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/app/crash/ReportServer.h"
#include "tests/app/crash/TinyProxy.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace tb {
namespace {

using test::ReportServer;
using test::text;
using test::TinyProxy;
using test::waitFor;

// The program's title, used both for the data directory under XDG_DATA_HOME and for the name of
// the single-instance lock file in lockHolder.
const QString kTitle = AppInfo::current().title;
// Counted in the trace to tell how many times the program started: once when it is not restarted,
// twice when it is.
const QString kStartLine =
    QStringLiteral("------------------------- Start Program ---------------------------");

// Whether the process has ended; one left as a zombie, with nobody to reap it, has.
bool processGone(qint64 pid)
{
    // If /proc/<pid>/stat cannot be opened, the process no longer exists (or /proc is unreadable),
    // and it counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold spaces or ')', so the last ')' is searched
    // and the state letter is taken two characters after it. For example, in "1234 (tarvel-backup)
    // Z 1 …" the ')' is at 19 and mid(21, 1) is "Z". A line without ')' also counts as gone.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// One way of failing, run once per test instance: name labels the instance, args go to the failing
// run, and restarted says whether a restart line and a second, still-running instance are
// expected.
struct FailureCase {
    const char* name;
    QStringList args;
    const char* dbVersion; // empty: the template's own
    const char* errorText; // the report's error text (two lines)
    bool restarted;
};
// gtest prints the parameter through this in test names and failure messages, instead of dumping
// the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramCrash : public ::testing::TestWithParam<FailureCase> {
protected:
    // Each test gets a fresh home. The runtime directory is made owner-only, as the XDG
    // base-directory rules ask of a runtime directory. The built template database is copied in
    // before setSettings writes to it.
    void SetUp() override
    {
        QDir().mkpath(dataDir());
        QDir().mkpath(runtimeDir());
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::copy(test::programDir() + QStringLiteral("/model.spp"), databasePath()));
        QFile::setPermissions(databasePath(), QFile::ReadOwner | QFile::WriteOwner);
    }
    void TearDown() override
    {
        // Only the restarted instance can outlive the test body, for example when an assertion
        // stops the test before "-q" was sent. The failing process was already waited for.
        if (m_restartedPid > 0 && !processGone(m_restartedPid))
            ::kill(static_cast<pid_t>(m_restartedPid), SIGKILL);
    }

    QString dataDir() const { return home.file(QStringLiteral("data/") + kTitle); }
    QString dataFile(const QString& name) const { return dataDir() + u'/' + name; }
    QString databasePath() const { return dataFile(QStringLiteral("TarvelBackup.tid")); }
    QString runtimeDir() const { return home.file(QStringLiteral("run")); }
    QString program() const { return test::programDir() + QStringLiteral("/tarvel-backup"); }
    QString trace() const { return text(dataFile(QStringLiteral("trace.log"))); }

    // Opens the copied database and writes each pair before the program starts. It can be called
    // more than once; the second call only adds DBVer.
    void setSettings(const QList<std::pair<QString, QString>>& values)
    {
        Database db(databasePath(), QStringLiteral("test"));
        db.connect();
        Settings settings(db);
        for (const auto& [name, value] : values)
            settings.write(name, value);
    }

    // Every XDG directory points into the temporary home, so the program uses the copied database
    // and its own lock. The offscreen platform needs no display, and the fixed C.UTF-8 locale
    // keeps the checked texts independent of the machine.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("TARVEL_BACKUP_NO_DIALOGS"), QStringLiteral("1"));
        env.insert(QStringLiteral("TARVEL_BACKUP_TEST_HOOKS"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // The stored proxy record decides, not the environment's exceptions.
        env.insert(QStringLiteral("no_proxy"), QStringLiteral("127.0.0.1,localhost"));
        env.insert(QStringLiteral("NO_PROXY"), QStringLiteral("127.0.0.1,localhost"));
        return env;
    }

    // The process holding the program's single-instance lock.
    qint64 lockHolder() const
    {
        // The holder's pid comes from the lock file in the runtime directory. A stale lock, whose
        // process is gone or a zombie, gives 0, as does a missing file.
        QLockFile lock(runtimeDir() + u'/' + kTitle + u'-' + QString::number(getuid()) +
                       QStringLiteral(".lock"));
        qint64 pid = 0;
        return lock.getLockInfo(&pid, nullptr, nullptr) && !processGone(pid) ? pid : 0;
    }

    test::TempDir home;
    // Set only once the restart was seen, so that TearDown can kill that instance.
    qint64 m_restartedPid = 0;
};

TEST_P(ProgramCrash, ReportGoesThroughTheProxyWithoutAWindowAndOnlyACompletedStartRestarts)
{
    const FailureCase& c = GetParam();
    // Plain HTTP, with one reply given to the script. The port is 0 when the script printed no
    // number.
    const ReportServer server({QStringLiteral("1")}, false);
    ASSERT_GT(server.port(), 0);
    const TinyProxy proxy(QStringLiteral("reporter"), QStringLiteral("s3cret-word"));
    ASSERT_GT(proxy.port(), 0) << "tinyproxy did not start: " << proxy.log().toStdString();

    // The proxy record is '#'-separated name=value fields. It is stored scrambled, like a
    // password, under SendErrorHTTPproxy.
    const QString record = QStringLiteral("IsProxy=1#ProxyServer= 127.0.0.1 #ProxyPort=") +
                           QString::number(proxy.port()) +
                           QStringLiteral("#IsProxyAuth=1#ProxyLogin=reporter#ProxyPwd=s3cret-word");
    setSettings({{QStringLiteral("AutoSendIfError"), QStringLiteral("1")},
                 {QStringLiteral("ShowErrorIfError"), QStringLiteral("1")},
                 {QStringLiteral("RestartProgramIfError"), QStringLiteral("1")},
                 {QStringLiteral("EmailContactIfError"), QStringLiteral("me@example.com")},
                 {QStringLiteral("ErrorReportURL"), server.url()},
                 {QStringLiteral("SendErrorHTTPproxy"), scramblePassword(record)}});
    // The first character decides: "9.9" makes the start-up stop at an unknown database version,
    // and an empty text keeps the template's version.
    if (*c.dbVersion)
        setSettings({{QStringLiteral("DBVer"), QString::fromLatin1(c.dbVersion)}});

    QProcess failing;
    failing.setProcessEnvironment(environment());
    // The report process inherits the stream: what it prints stays readable after the program ended.
    const QString errors = home.file(QStringLiteral("stderr.txt"));
    // Append mode keeps the program's output and that of the report process, which writes later,
    // in one file.
    failing.setStandardErrorFile(errors, QIODevice::Append);
    failing.start(program(), c.args);
    // The failing program is expected to end by itself, normally and with code 0, after handling
    // its own failure.
    ASSERT_TRUE(failing.waitForFinished(60000));
    EXPECT_EQ(failing.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(failing.exitCode(), 0);
    // The report may still be on its way after the program ended, so the trace is polled for the
    // end marker for up to 60 s.
    ASSERT_TRUE(waitFor([&] { return trace().contains(QStringLiteral("<<< CriticalError: end")); }))
        << text(errors).toStdString();

    // One entry in the history, without the description's placeholder and its line.
    const QString history = text(dataFile(QStringLiteral("CriticalErrors.txt")));
    // Each entry in the history has one " Error date: " line, so the count is the number of
    // entries.
    EXPECT_EQ(history.count(QStringLiteral(" Error date: ")), 1) << history.toStdString();
    EXPECT_TRUE(
        history.contains(QStringLiteral("\r\n") + QString::fromUtf8(c.errorText) + QStringLiteral("\r\n")))
        << history.toStdString();
    EXPECT_FALSE(history.contains(QStringLiteral("< Describe it here >")));
    EXPECT_FALSE(history.contains(QString(49, u'-')));

    // Sent once, through the proxy, and neither the window nor any message was shown.
    EXPECT_FALSE(text(errors).contains(QStringLiteral("Error:\n"))) << text(errors).toStdString();
    const QList<QJsonObject> requests = server.requests();
    // Exactly one request must arrive; on failure, the proxy's log shows what it forwarded.
    ASSERT_EQ(requests.size(), 1) << proxy.log().toStdString();
    const QJsonObject& request = requests.first();
    // Only a request forwarded by the proxy carries a Via value naming tinyproxy; a direct
    // connection would lack it.
    EXPECT_TRUE(request.value(QStringLiteral("via")).toString().contains(QStringLiteral("tinyproxy/")))
        << "the report did not come through the proxy";
    EXPECT_EQ(request.value(QStringLiteral("path")).toString(), QStringLiteral("/bug_report.php"));
    const QJsonObject fields = request.value(QStringLiteral("fields")).toObject();
    // The uploaded log must equal the copy kept in the data directory, and the error text read
    // back from it must be the case's two lines.
    EXPECT_EQ(fields.value(QStringLiteral("eurekalog")).toString(),
              text(dataFile(QStringLiteral("LastEurekaLog.elf"))));
    EXPECT_EQ(crash::errorTextOf(fields.value(QStringLiteral("eurekalog")).toString()),
              QString::fromUtf8(c.errorText));
    // Only the key's presence is checked, whatever its value.
    EXPECT_TRUE(fields.contains(QStringLiteral("EmptyField")));
    // The debug info uses the same scrambling as the proxy record. Once unscrambled, it must hold
    // the error text on lines of its own and end with the contact address.
    const QString debug = unscramblePassword(fields.value(QStringLiteral("debug_info")).toString());
    EXPECT_TRUE(
        debug.contains(QStringLiteral("\r\n") + QString::fromUtf8(c.errorText) + QStringLiteral("\r\n")))
        << debug.toStdString();
    EXPECT_TRUE(debug.endsWith(QStringLiteral(", E-mail: me@example.com"))) << debug.toStdString();
    // The proxy password must not reach the trace.
    EXPECT_FALSE(text(dataFile(QStringLiteral("trace.log"))).contains(QStringLiteral("s3cret")));

    // The restart: once, with "-progrestarted" alone, and the restarted program keeps running.
    const QString traceText = trace();
    EXPECT_EQ(traceText.count(QStringLiteral("CriticalError: restart with -progrestarted")),
              c.restarted ? 1 : 0);
    // Without a restart, no live process holds the lock and the program started only once.
    if (!c.restarted) {
        EXPECT_EQ(lockHolder(), 0);
        EXPECT_EQ(traceText.count(kStartLine), 1);
        return;
    }
    // The restarted instance counts as started once the trace holds this step twice, once for each
    // run.
    ASSERT_TRUE(waitFor([&] { return trace().count(QStringLiteral("Init(21)")) == 2; }))
        << trace().toStdString();
    // After the restart, the lock holder is the restarted instance; its pid is kept for TearDown.
    m_restartedPid = lockHolder();
    ASSERT_GT(m_restartedPid, 0);
    const QByteArray cmdline = test::readAll(QStringLiteral("/proc/%1/cmdline").arg(m_restartedPid));
    // /proc cmdline is NUL-separated and ends with a NUL, so "prog\0-progrestarted\0" splits into
    // ["prog", "-progrestarted", ""]; mid(1) drops the program path.
    EXPECT_EQ(cmdline.split('\0').mid(1), QList<QByteArray>({"-progrestarted", ""}));

    // A second start tells it to quit; it leaves without another failure or start.
    QProcess quit;
    quit.setProcessEnvironment(environment());
    quit.start(program(), {QStringLiteral("-q")});
    ASSERT_TRUE(quit.waitForFinished(20000));
    ASSERT_TRUE(waitFor([&] { return processGone(m_restartedPid); })) << "the restarted program did not quit";
    // Quitting added no start, failure or history entry: still two starts, one end marker and one
    // entry.
    EXPECT_EQ(trace().count(kStartLine), 2);
    EXPECT_EQ(trace().count(QStringLiteral("<<< CriticalError: end")), 1);
    EXPECT_EQ(text(dataFile(QStringLiteral("CriticalErrors.txt"))).count(QStringLiteral(" Error date: ")), 1);
}

// Instances are named after the case, for example Failures/ProgramCrash.….../CrashAfterStartUp.
INSTANTIATE_TEST_SUITE_P(
    Failures, ProgramCrash,
    ::testing::Values(
        FailureCase{"CrashAfterStartUp",
                    {QStringLiteral("-test-crash-after-start")},
                    "",
                    "SIGSEGV\r\nSegmentation fault (signal 11) at address 0x0000000000000000",
                    true},
        // The start-up stops at a database of an unknown version, after the settings were readable.
        FailureCase{"StartUpErrorNeverRestarts",
                    {},
                    "9.9",
                    "tb::ZKError\r\nUnknown database version \"9.9\".",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tb
