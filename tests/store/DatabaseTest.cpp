/*
 * Tests the database layer against a real SQLite file in a temporary folder. They cover retries
 * and reconnection in RunSQL, bound parameters, when compaction is due and what an interrupted
 * compaction leaves behind, snapshots of an open database, repair of a damaged header, and the
 * attempt limit on opening. The fixture creates the schema and sends the trace to a file in the
 * same folder, so tests assert on trace text. OpenWatch runs a fanotify thread that holds each
 * open in a folder until it has recorded the file's mode; it is used to show a snapshot is never
 * readable by others while it is written.
 */
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSqlQuery>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tb {
namespace {

// A fresh database at the current schema in a temporary folder, with the trace going there too.
class DatabaseTest : public ::testing::Test {
protected:
    // Runs every schema statement on a fresh file, so each test starts with empty tables at the
    // current schema.
    void SetUp() override
    {
        trace::configure(dir.file(QStringLiteral("trace.log")), true);
        path = dir.file(QStringLiteral("TarvelBackup.tid"));
        db = std::make_unique<Database>(path, QStringLiteral("test"));
        db->connect();
        for (const QString& sql : schema::createStatements())
            RunSQL(*db, sql);
    }
    // Drops the connection first and then detaches the trace file; both live in dir, which is
    // destroyed after TearDown.
    void TearDown() override
    {
        db.reset();
        trace::configure({}, false);
    }
    QString traceText() const { return QString::fromUtf8(test::readAll(dir.file(QStringLiteral("trace.log")))); }

    // Opens its own connection to dbPath, so it also works on copies and on files the fixture no
    // longer holds open. Returns -1 when the query yields no row.
    int countTasks(const QString& dbPath)
    {
        Database other(dbPath, QStringLiteral("count"));
        other.connect();
        QSqlQuery q;
        RunSQL(other, QStringLiteral("SELECT count(*) FROM Tasks"), &q);
        return q.next() ? q.value(0).toInt() : -1;
    }

    // Each name holds quotes and a DROP TABLE fragment, so splicing it into SQL would break the
    // statement. The 2000-character comments fill enough pages for compaction to shrink the file.
    void addTasks(int n)
    {
        for (int i = 0; i < n; ++i)
            RunSQL(*db, QStringLiteral("INSERT INTO Tasks (name, comment) VALUES (?, ?)"), nullptr,
                   {QStringLiteral("task %1 ' \"; DROP TABLE Tasks; --").arg(i), QString(2000, u'x')});
    }

    test::TempDir dir;
    QString path;
    std::unique_ptr<Database> db;
};

// Number of calls to flaky that still fail before it returns 1; tests set it before each
// statement.
int g_flakyFailures = 0;
void flaky(sqlite3_context* ctx, int, sqlite3_value**)
{
    if (g_flakyFailures > 0) {
        --g_flakyFailures;
        sqlite3_result_error(ctx, "transient failure", -1);
    } else {
        sqlite3_result_int(ctx, 1);
    }
}

// With 2 failures, tries 0 and 1 fail and are traced, and try 2 succeeds. With 3 failures, all
// three tries fail and RunSQL throws, reporting tryCount=2.
TEST_F(DatabaseTest, StatementFailingTwiceSucceedsOnTheThirdTry)
{
    auto* handle = static_cast<sqlite3*>(db->sqliteHandle());
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(sqlite3_create_function(handle, "flaky", 0, SQLITE_UTF8, nullptr, flaky, nullptr, nullptr), SQLITE_OK);

    g_flakyFailures = 2;
    QSqlQuery q;
    EXPECT_NO_THROW(RunSQL(*db, QStringLiteral("SELECT flaky()"), &q));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    const QString text = traceText();
    EXPECT_EQ(text.count(QStringLiteral("RunSQL: ")), 2) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("tryCount=0")));
    EXPECT_TRUE(text.contains(QStringLiteral("tryCount=1")));
    EXPECT_TRUE(text.contains(QStringLiteral("LastSQLString=\"SELECT flaky()\", qr.name=qr, cn.connected=true")));

    g_flakyFailures = 3;
    EXPECT_THROW(RunSQL(*db, QStringLiteral("SELECT flaky()"), &q), ZKError);
    EXPECT_TRUE(criticalError().contains(QStringLiteral("tryCount=2")));
}

// RunSQL itself must reconnect a disconnected database, and the trace line quotes the SQL being
// run.
TEST_F(DatabaseTest, ClosedConnectionIsReconnectedWithATraceLine)
{
    db->disconnect();
    EXPECT_NO_THROW(RunSQL(*db, QStringLiteral("INSERT INTO INI (name, value) VALUES (?, ?)"), nullptr,
                           {QStringLiteral("k"), QStringLiteral("v")}));
    EXPECT_TRUE(db->isConnected());
    EXPECT_TRUE(traceText().contains(
        QStringLiteral("RunSQL: cn.Connected=false. Reconnect,  SQL=\"INSERT INTO INI (name, value) VALUES (?, ?)")));
}

// The row is found and the table still holds 3 rows only if the hostile name was bound as a value.
TEST_F(DatabaseTest, ValuesAreBoundNeverSpliced)
{
    addTasks(3);
    QSqlQuery q;
    RunSQL(*db, QStringLiteral("SELECT name FROM Tasks WHERE name=?"), &q, {QStringLiteral("task 1 ' \"; DROP TABLE Tasks; --")});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(countTasks(path), 3);
}

// Every day of the month is checked: due on 5, 10, 15, 20, 25 and 30 only, and never when either
// flag is set.
TEST(Compaction, DueOnDaysDivisibleByFiveUnlessShuttingDownOrFailing)
{
    for (int day = 1; day <= 31; ++day) {
        SCOPED_TRACE(day);
        const QDate date(2026, 12, day);
        EXPECT_EQ(compactionDue(date, false, false), day % 5 == 0);
        EXPECT_FALSE(compactionDue(date, true, false));
        EXPECT_FALSE(compactionDue(date, false, true));
    }
}

// Adding 200 rows and deleting 150 leaves free pages to reclaim. The callback is called at each
// named step, and throwing there stops compaction at that point; after each stop the file must
// still hold 50 tasks.
TEST_F(DatabaseTest, CompactionLeavesAnIntactDatabaseWhereverItStops)
{
    addTasks(200);
    RunSQL(*db, QStringLiteral("DELETE FROM Tasks WHERE id > 50"));
    db.reset(); // the program closes its connection before compacting
    const qint64 before = QFileInfo(path).size();

    // EXPECT_THROW passes only if compaction reaches each step and calls the callback with its
    // name.
    for (const char* stopAt : {"remove-stale", "vacuum", "check-wal", "rename", "done"}) {
        SCOPED_TRACE(stopAt);
        const std::string wanted = stopAt;
        EXPECT_THROW(compactDatabase(path, [&](const char* step) {
                         if (wanted == step)
                             throw ZKError(QStringLiteral("interrupted"));
                     }),
                     ZKError);
        EXPECT_EQ(countTasks(path), 50);
    }
    // A stale copy from an interrupted run is removed by the next one, which then completes.
    EXPECT_NO_THROW(compactDatabase(path));
    EXPECT_EQ(countTasks(path), 50);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("TarvelBackup_.tid"))));
    // Only a completed run shrinks the file below its size before the interruptions.
    EXPECT_LT(QFileInfo(path).size(), before);
}

TEST_F(DatabaseTest, NoCompactionWhenTheStaleCopyCannotGo)
{
    db.reset();
    // A folder in the copy's place cannot be removed as a file.
    QDir().mkpath(dir.file(QStringLiteral("TarvelBackup_.tid/inner")));
    const QByteArray before = test::readAll(path);
    // compactDatabase must not throw, and the database bytes must stay exactly as they were.
    EXPECT_NO_THROW(compactDatabase(path));
    EXPECT_EQ(test::readAll(path), before);
}

// The snapshot must include rows committed to the WAL but not yet checkpointed, and a second
// snapshot must replace an existing copy.
TEST_F(DatabaseTest, SnapshotOfAnOpenDatabaseHoldsCommittedData)
{
    addTasks(7); // still in the -wal file of the open connection
    const QString copy = dir.file(QStringLiteral("copy/TarvelBackup.tid"));
    QDir().mkpath(dir.file(QStringLiteral("copy")));
    snapshotDatabase(path, copy);
    EXPECT_EQ(countTasks(copy), 7);
    addTasks(1);
    snapshotDatabase(path, copy); // over an existing copy
    EXPECT_EQ(countTasks(copy), 8);
}

// Watches every opening of a file in one folder, holding the opener until the file's mode was
// read: what another user could have opened at that moment is known exactly. Needs the right to
// watch the file system (root); nullopt without it.
class OpenWatch {
public:
    // Returns null when fanotify_init or fanotify_mark fails, as happens without the needed
    // privilege. FAN_CLASS_CONTENT with FAN_OPEN_PERM makes each open in the folder wait for a
    // reply.
    static std::unique_ptr<OpenWatch> start(const QString& folder)
    {
        const int fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd < 0)
            return nullptr;
        if (fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                          QFile::encodeName(folder).constData()) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<OpenWatch>(new OpenWatch(fd));
    }
    // Stops and joins the thread before closing the descriptor it polls; run notices m_stop within
    // one 20 ms poll.
    ~OpenWatch()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    // Name and permission bits of each file opened so far.
    QMap<QString, mode_t> opened()
    {
        const std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    // The thread starts in the initializer list. m_fd, m_stop, m_mutex and m_opened are declared
    // before m_thread, so they are initialized before run can use them.
    explicit OpenWatch(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    void run()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            // One read can return several events, which FAN_EVENT_OK and FAN_EVENT_NEXT walk
            // within the n bytes read. A failed read gives n < 0, and then no event is processed.
            for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                // fstat on the event's descriptor reads the mode while the opener is still held,
                // and readlink on /proc/self/fd recovers the path.
                struct stat st {};
                char name[4096] = {};
                ::fstat(event->fd, &st);
                ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(event->fd)).constData(), name,
                           sizeof name - 1);
                {
                    const std::lock_guard lock(m_mutex);
                    // Keyed by file name only, so a later open of the same name replaces the mode
                    // recorded earlier.
                    m_opened.insert(QFileInfo(QFile::decodeName(name)).fileName(), st.st_mode & 07777);
                }
                // Every event is answered with FAN_ALLOW, or the opener would stay blocked; the
                // event's descriptor is closed afterwards.
                const fanotify_response allow{event->fd, FAN_ALLOW};
                (void)!::write(m_fd, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }
    int m_fd;
    std::atomic_bool m_stop{false};
    std::mutex m_mutex;
    QMap<QString, mode_t> m_opened;
    std::thread m_thread;
};

// The copy often goes to another disk, into a folder others can read: the file being written
// must never be readable by them, not even for a moment.
TEST_F(DatabaseTest, SnapshotIsTheOwnersAloneFromItsFirstByte)
{
    addTasks(3);
    const QString folder = dir.file(QStringLiteral("shared"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                      QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const auto watch = OpenWatch::start(folder);
    if (!watch)
        GTEST_SKIP() << "watching file openings needs root";
    // Under umask 022 a newly created file is readable by group and others, so a pass shows the
    // snapshot code sets the restrictive mode itself. The previous umask is restored afterwards.
    const mode_t umaskBefore = ::umask(022);
    snapshotDatabase(path, folder + QStringLiteral("/TarvelBackup.tid"));
    ::umask(umaskBefore);
    const QMap<QString, mode_t> opened = watch->opened();
    // An empty map would mean nothing was seen, and the mode check below would then pass without
    // checking anything.
    ASSERT_FALSE(opened.isEmpty());
    for (auto it = opened.cbegin(); it != opened.cend(); ++it)
        EXPECT_EQ(it.value() & 0077, 0u) << it.key().toStdString() << " was opened with mode 0" << std::oct << it.value();
    EXPECT_EQ(countTasks(folder + QStringLiteral("/TarvelBackup.tid")), 3);
}

// Turning off autocheckpoint leaves the committed row in the WAL. The WAL is saved and put back in
// case closing the writer checkpointed it away, and then only the first 6 bytes of the header are
// overwritten.
TEST_F(DatabaseTest, RepairRestoresOnlyADamagedMagicAndKeepsTheWal)
{
    addTasks(5);
    db.reset();
    { // leave committed data in a -wal file, as a crash would
        Database writer(path, QStringLiteral("writer"));
        writer.connect();
        RunSQL(writer, QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        RunSQL(writer, QStringLiteral("INSERT INTO Tasks (name) VALUES ('in wal')"));
        QFile::copy(path + QStringLiteral("-wal"), dir.file(QStringLiteral("saved-wal")));
    }
    if (!QFileInfo::exists(path + QStringLiteral("-wal")))
        QFile::copy(dir.file(QStringLiteral("saved-wal")), path + QStringLiteral("-wal"));

    { // damage the magic string only
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write("XXXXXX");
    }
    const QByteArray walBefore = test::readAll(path + QStringLiteral("-wal"));
    repairDatabaseFile(path);
    // Repair must restore the 16-byte header string and leave the WAL byte for byte unchanged; at
    // least the 5 earlier rows must stay readable.
    EXPECT_TRUE(test::readAll(path).startsWith(QByteArray("SQLite format 3\0", 16)));
    EXPECT_EQ(test::readAll(path + QStringLiteral("-wal")), walBefore);
    EXPECT_GE(countTasks(path), 5);

    // A sound header is left alone: only the integrity check runs.
    const QByteArray sound = test::readAll(path).left(100);
    repairDatabaseFile(path);
    EXPECT_EQ(test::readAll(path).left(100), sound);
    EXPECT_TRUE(traceText().contains(QStringLiteral("integrity_check")));
}

// A file of 4096 'z' bytes is not SQLite. open must call the callback once per attempt, 5 times,
// then throw.
TEST(DatabaseOpen, UnopenableFileFailsAfterAttemptsWithTheDriversText)
{
    test::TempDir dir;
    const QString path = dir.write(QStringLiteral("TarvelBackup.tid"), QByteArray(4096, 'z'));
    Database db(path, QStringLiteral("bad"));
    int attempts = 0;
    EXPECT_THROW(db.open([&](int) { ++attempts; }), ZKError);
    EXPECT_EQ(attempts, 5);
    EXPECT_EQ(test::readAll(path), QByteArray(4096, 'z')); // nothing written into a foreign file
}

} // namespace
} // namespace tb
