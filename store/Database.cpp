/*
 * Wraps one named Qt SQLite connection per Database object and adds the routines around it:
 * opening with retries, running statements with up to three attempts, checking or restoring a
 * damaged file header, and making compact or snapshot copies through VACUUM INTO. connect() turns
 * on WAL mode, sets a 30-second busy timeout and narrows the file to owner access. open() calls
 * connect() in a loop and runs repairDatabaseFile after the first failure. RunSQL reconnects a
 * closed connection before it runs and brackets the work with the busy-cursor hook that
 * setBusyCursorHook installs. compactDatabase and snapshotDatabase both build a fresh copy with
 * vacuumInto and then move it into place with fileutil::replaceFile.
 */
#include "store/Database.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "platform/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUuid>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace tb {

namespace {

// A function-local static gives one process-wide hook. It is empty until setBusyCursorHook fills
// it, and BusyGuard checks it before calling it.
std::function<void(bool)>& busyHook()
{
    static std::function<void(bool)> hook;
    return hook;
}

// SQLite waits this long on a locked database before a statement fails with a busy error. Both
// connect() and the integrity check use it.
constexpr int busyTimeoutMs = 30000;
constexpr char sqliteMagic[] = "SQLite format 3"; // followed by a NUL: 16 bytes

// Falls back to a fixed text so that no thrown ZKError or trace line ever carries an empty
// message.
QString errorText(const QSqlError& e)
{
    QString text = e.text();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

void execOrThrow(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw ZKError(errorText(q.lastError()));
}

} // namespace

// The connection is only registered here; nothing touches the file until connect().
Database::Database(QString path, QString connectionName) : m_path(std::move(path)), m_name(std::move(connectionName))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
}

// The handle is dropped before removeDatabase so that no copy of the connection is still in use
// while Qt removes it by name.
Database::~Database()
{
    disconnect();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

// Calling it on an open connection does nothing, so it can be used as an "ensure connected" step.
void Database::connect()
{
    if (m_db.isOpen())
        return;
    m_db.setDatabaseName(m_path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(busyTimeoutMs));
    if (!m_db.open())
        throw ZKError(errorText(m_db.lastError()));
    try {
        // Reading the schema proves that the file is a database at all.
        execOrThrow(m_db, QStringLiteral("PRAGMA journal_mode=WAL"));
        execOrThrow(m_db, QStringLiteral("PRAGMA synchronous=NORMAL"));
        execOrThrow(m_db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
    } catch (...) {
        // Closing before rethrowing means a file that fails these checks is never left half-open.
        // The next connect() then starts from scratch.
        m_db.close();
        throw;
    }
    // The file is narrowed to owner read and write only after it has proved to be a working
    // database.
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
}

void Database::disconnect()
{
    if (m_db.isOpen())
        m_db.close();
}

bool Database::isConnected() const
{
    return m_db.isOpen();
}

// The handle comes back as a QVariant tagged "sqlite3*"; any other driver or an invalid handle
// gives nullptr instead of a wrong cast.
void* Database::sqliteHandle() const
{
    const QVariant v = m_db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.data());
}

void Database::open(const std::function<void(int)>& beforeAttempt)
{
    QString lastError;
    // There are five attempts with 150 ms after each failure, the fifth included. A header repair
    // runs only after the first failure. For example, if attempts 1 and 2 fail and attempt 3
    // succeeds, the sequence is fail, sleep, repair, fail, sleep, success. If every attempt fails,
    // the text of the last error is thrown.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (beforeAttempt)
            beforeAttempt(attempt);
        try {
            disconnect();
            connect();
            return;
        } catch (const ZKError& e) {
            lastError = e.text();
        }
        QThread::msleep(150);
        if (attempt == 1) {
            try {
                // Mode 0 only appears in the repair's trace prefix. A repair failure is traced but
                // not thrown, so the remaining attempts still run.
                repairDatabaseFile(m_path, 0);
            } catch (const ZKError& e) {
                Trace(e.text());
            }
        }
    }
    throw ZKError(lastError);
}

void setBusyCursorHook(std::function<void(bool)> hook)
{
    busyHook() = std::move(hook);
}

void RunSQL(Database& db, const QString& sql, QSqlQuery* query, const QVariantList& values, bool busyCursor)
{
    if (!db.isConnected()) {
        Trace(trace::timestampPrefix() + QStringLiteral("RunSQL: cn.Connected=false. Reconnect,  SQL=\"") + sql);
        db.connect();
    }
    // The destructor turns the busy cursor off on every way out, including the throw after the
    // third failure.
    struct BusyGuard {
        bool on;
        explicit BusyGuard(bool b) : on(b && busyHook())
        {
            if (on)
                busyHook()(true);
        }
        ~BusyGuard()
        {
            if (on)
                busyHook()(false);
        }
    } guard(busyCursor);

    // tryCount runs 0, 1, 2: each failure is traced and recorded as a critical error, and the
    // third one throws. Each retry prepares the statement again and binds the values again.
    for (int tryCount = 0;; ++tryCount) {
        QSqlQuery local(db.connection());
        QSqlQuery& q = query ? *query : local;
        // A caller-supplied query is replaced with a fresh one on the current connection, so a
        // retry does not reuse a failed prepare. Only the internal query is made forward-only.
        if (query)
            *query = QSqlQuery(db.connection());
        if (!query)
            q.setForwardOnly(true);
        bool ok = q.prepare(sql);
        if (ok) {
            for (const QVariant& v : values)
                q.addBindValue(v);
            ok = q.exec();
        }
        if (ok)
            return;
        const QString context = QStringLiteral("RunSQL: ") + errorText(q.lastError()) + QStringLiteral(", tryCount=") +
                                QString::number(tryCount) + QStringLiteral(", LastSQLString=\"") + sql +
                                QStringLiteral("\", qr.name=") + (query ? QStringLiteral("qr") : QString()) +
                                QStringLiteral(", cn.connected=") +
                                (db.isConnected() ? QStringLiteral("true") : QStringLiteral("false"));
        setCriticalError(context);
        Trace(trace::timestampPrefix() + context);
        if (tryCount == 2)
            throw ZKError(errorText(q.lastError()));
    }
}

void repairDatabaseFile(const QString& path, int mode)
{
    const QString shown = QStringLiteral("EH565(sh=") + QString::number(mode) + QStringLiteral("): ");
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadWrite))
        throw ZKError(shown + file.errorString());
    const QByteArray head = file.read(100);
    // Fewer than 16 bytes cannot hold the magic string, so the file is left untouched and no error
    // is raised.
    if (head.size() < 16) {
        Trace(QStringLiteral("RepairDatabase: file too short to be a database: ") + path);
        return;
    }
    const QByteArray magic(sqliteMagic, sizeof sqliteMagic); // with its NUL
    // The payload fractions at offsets 21..23 are fixed (64, 32, 32) in every database file: when
    // they are there, only the magic string was damaged; otherwise the file is not ours to touch.
    const bool restOfHeaderIsSound = head.size() >= 24 && quint8(head[21]) == 64 && quint8(head[22]) == 32 &&
                                     quint8(head[23]) == 32;
    if (head.left(16) != magic && !restOfHeaderIsSound) {
        Trace(QStringLiteral("RepairDatabase: not a database file, left unchanged: ") + path);
        return;
    }
    // The magic is damaged but bytes 21 to 23 are sound: only the first 16 bytes are rewritten,
    // then they are flushed and synced to disk.
    if (head.left(16) != magic) {
        // Only the magic string is ours to restore; the rest of the header describes the file.
        if (!file.seek(0) || file.write(magic) != 16 || !file.flush())
            throw ZKError(shown + file.errorString());
        file.close();
        fileutil::syncPath(path);
        Trace(QStringLiteral("RepairDatabase: restored the header magic of ") + path);
        return;
    }
    // With an intact magic the file is only checked. integrity_check results are traced, and
    // nothing is changed.
    file.close();

    QString result;
    {
        // A unique connection name lets this check run next to any open Database connection to the
        // same file.
        const QString name = QStringLiteral("repair-") + QUuid::createUuid().toString(QUuid::Id128);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(busyTimeoutMs));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA integrity_check"))) {
                QStringList lines;
                while (q.next())
                    lines << q.value(0).toString();
                result = lines.join(QStringLiteral("; "));
            } else {
                result = errorText(q.lastError());
            }
            // The query and the handle are released before removeDatabase, in the same order as in
            // the destructor.
            q = QSqlQuery();
            db.close();
        } else {
            result = errorText(db.lastError());
        }
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    Trace(QStringLiteral("RepairDatabase: integrity_check of ") + path + QStringLiteral(": ") + result);
}

bool compactionDue(const QDate& day, bool shuttingDown, bool criticalErrorHandled)
{
    // Compaction is due on days 5, 10, 15, 20, 25 and 30 of a month, and never during shutdown or
    // after a critical error was handled.
    return !shuttingDown && !criticalErrorHandled && day.isValid() && day.day() % 5 == 0;
}

namespace {

// Writes a consistent copy of the database at `path` into `target` (which must not exist). The
// target is made empty, 0600 and never through a link, before SQLite fills it: SQLite would create
// it readable by everyone (as far as the umask lets it), and the copy's folder may be shared.
void vacuumInto(const QString& path, const QString& target)
{
    {
        // O_EXCL makes the call fail if the target already exists. This is why callers remove any
        // earlier copy first.
        const int fd = ::open(QFile::encodeName(target).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw ZKError(QStringLiteral("cannot create ") + target + QStringLiteral(": ") +
                          fileutil::lastSystemError());
        ::close(fd);
    }
    const QString name = QStringLiteral("vacuum-") + QUuid::createUuid().toString(QUuid::Id128);
    QString error;
    {
        Database db(path, name);
        db.connect();
        QSqlQuery q(db.connection());
        if (!q.prepare(QStringLiteral("VACUUM INTO ?")))
            error = errorText(q.lastError());
        else {
            q.addBindValue(target);
            if (!q.exec())
                error = errorText(q.lastError());
        }
    }
    // The error is acted on only after the Database scope has ended, so the source connection is
    // closed before the partial copy is removed.
    if (!error.isEmpty()) {
        QFile::remove(target);
        throw ZKError(error);
    }
    if (!fileutil::syncPath(target))
        throw ZKError(QStringLiteral("cannot flush ") + target + QStringLiteral(": ") + fileutil::lastSystemError());
}

} // namespace

void compactDatabase(const QString& path, const std::function<void(const char*)>& step)
{
    auto at = [&step](const char* name) {
        if (step)
            step(name);
    };
    try {
        const QString folder = QFileInfo(path).absolutePath();
        // The copy has a fixed name in the database's own folder, so a copy left by an earlier
        // failed run is found and removed at the start of the next one.
        const QString target = folder + QStringLiteral("/TarvelBackup_.tid");
        at("remove-stale");
        if (QFileInfo::exists(target))
            QFile::remove(target);
        if (QFileInfo::exists(target))
            return; // a stale copy that cannot go: no compaction this time

        at("vacuum");
        vacuumInto(path, target);

        // A -wal file still holding frames belongs to the old file; renaming over it would pair the
        // new file with foreign frames. Closing the last connection normally removes it.
        at("check-wal");
        const QFileInfo wal(path + QStringLiteral("-wal"));
        if (wal.exists() && wal.size() > 0) {
            QFile::remove(target);
            Trace(QStringLiteral("CleanUp(CompactDatabase: skipped, the database is still in use)"));
            return;
        }

        at("rename");
        QString error;
        // The fresh copy replaces the live file. Any error text from replaceFile becomes the
        // thrown ZKError.
        if (!fileutil::replaceFile(target, path, &error))
            throw ZKError(error);
        at("done");
    } catch (const ZKError& e) {
        // Only failures that throw are recorded as critical errors. The two early returns, for a
        // stale copy and for a busy WAL file, just skip compaction.
        setCriticalError(QStringLiteral("Compact Database error: ") + e.text());
        throw;
    }
}

void snapshotDatabase(const QString& path, const QString& target)
{
    const QString temp = target + QStringLiteral(".new");
    // Any ".new" file left from an earlier run is removed first, because vacuumInto refuses an
    // existing target.
    QFile::remove(temp);
    vacuumInto(path, temp);
    QString error;
    // If the move fails, the new copy is removed and the existing snapshot at `target` stays as it
    // was.
    if (!fileutil::replaceFile(temp, target, &error)) {
        QFile::remove(temp);
        throw ZKError(error);
    }
}

} // namespace tb
