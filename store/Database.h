#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>

namespace tb {

// One SQLite connection to the task database. Each thread opens its own; the connection is
// named after its owner and removed from Qt's registry when the object goes away.
class Database {
public:
    Database(QString path, QString connectionName);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Connects once (WAL, busy timeout, foreign pragmas). Throws ZKError with the driver's text.
    void connect();
    void disconnect();
    bool isConnected() const;

    // Connects in up to 5 attempts with 150 ms between them; after the first failure the file is
    // repaired. The last failure's text is thrown.
    void open(const std::function<void(int attempt)>& beforeAttempt = {});

    QSqlDatabase& connection() { return m_db; }
    const QString& path() const { return m_path; }
    const QString& connectionName() const { return m_name; }

    // The SQLite handle of this connection (for the backup API and tests).
    void* sqliteHandle() const;

private:
    QString m_path;
    QString m_name;
    QSqlDatabase m_db;
};

// Runs one statement; values are always bound parameters. With `query` a result set is expected
// and stays in `query`; without one the statement is executed and its result dropped. A closed
// connection is reconnected first. A failing statement is tried up to three times at once;
// every failure sets the critical-error context and writes a trace line, the third is thrown.
void RunSQL(Database& db, const QString& sql, QSqlQuery* query = nullptr, const QVariantList& values = {},
            bool busyCursor = false);

// Hook through which a window shows the busy cursor around user-started statements.
void setBusyCursorHook(std::function<void(bool busy)> hook);

// Repairs a database file whose header was left damaged: restores SQLite's 16-byte magic string
// when that alone is broken; otherwise runs an integrity check and traces its result. The -wal
// and -journal files are never touched (they hold committed data). Throws ZKError "EH565(...)".
void repairDatabaseFile(const QString& path, int mode = 0);

// Whether the database is compacted at exit on `day` (days of the month divisible by 5, and
// neither while the system shuts down nor while a critical error is handled).
bool compactionDue(const QDate& day, bool shuttingDown, bool criticalErrorHandled);

// Writes a compacted copy of the database at `path` into "<folder>/TarvelBackup_.tid" and
// renames it over the original. Whatever moment this is interrupted at, `path` holds either the
// old or the new complete database. `step` is called before each step with its name (tests stop
// the work there by throwing). Throws ZKError on failure, with the critical-error context set.
void compactDatabase(const QString& path, const std::function<void(const char* step)>& step = {});

// Takes a consistent copy of a database that may be open elsewhere, its "-wal" included, into
// `target` (the settings copy, the first start's copy of an earlier version's database): `VACUUM
// INTO` a temporary file beside the target and an atomic rename. The copy is 0600 from its start.
void snapshotDatabase(const QString& path, const QString& target);

} // namespace tb
