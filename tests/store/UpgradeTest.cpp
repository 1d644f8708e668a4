// Schema upgrades from "1.0" to "1.3" on real SQLite files, the derived backup counters and the
// referential rules.
#include "codec/Scramble.h"
#include "codec/SourceData.h"
#include "codec/StoragePaths.h"
#include "codec/TimeTable.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "store/Settings.h"
#include "store/Upgrade.h"
#include "base/CriticalError.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

namespace tb {
namespace {

// Runs one statement and discards any result rows.
void exec(Database& db, const QString& sql, const QVariantList& values = {})
{
    RunSQL(db, sql, nullptr, values);
}

// Returns the first column of the first row, or an invalid QVariant when the query yields no row.
QVariant value(Database& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q;
    RunSQL(db, sql, &q, values);
    return q.next() ? q.value(0) : QVariant();
}

// Collects the first column of every row as text, in the query's order.
QStringList column(Database& db, const QString& sql)
{
    QSqlQuery q;
    RunSQL(db, sql, &q);
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out;
}

// Every row of every table, as text, for "nothing changed" comparisons.
QStringList dump(Database& db)
{
    QStringList out;
    // Tables are visited by name and rows by rowid, so two dumps of an unchanged file compare
    // equal line by line.
    for (const QString& table : column(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"))) {
        out << QStringLiteral("table ") + table;
        QSqlQuery q;
        RunSQL(db, QStringLiteral("SELECT * FROM \"") + table + QStringLiteral("\" ORDER BY rowid"), &q);
        while (q.next()) {
            QStringList fields;
            for (int i = 0; i < q.record().count(); ++i) {
                const QVariant v = q.value(i);
                // Byte columns are written as hex and NULL as the word NULL, so a blob and an
                // empty text are told apart.
                fields << (v.isNull() ? QStringLiteral("NULL")
                                      : v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                                                             : v.toString());
            }
            out << fields.join(u'|');
        }
    }
    // The CREATE text of every table, index and trigger is appended as well, so a schema change
    // shows up even when no row changes.
    out << column(db, QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name"));
    return out;
}

// (column, type, not null) of a table, sorted: the end state compared with a new database.
QStringList shape(Database& db, const QString& table)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT name, upper(type), \"notnull\" FROM pragma_table_info(?) ORDER BY name COLLATE NOCASE"),
           &q, {table});
    QStringList out;
    while (q.next())
        out << q.value(0).toString() + u' ' + q.value(1).toString() + u' ' + q.value(2).toString();
    return out;
}

// The "1.0" schema: today's tables without the columns the upgrades add, with the columns they
// drop, the old ZIPpassword columns, and the Setup, Queue and TimeTable tables.
QStringList schema10()
{
    QStringList statements;
    // Starts from the current CREATE statements and edits them back, so the old schema follows any
    // later change to the current one.
    for (QString sql : schema::createStatements()) {
        // The current INI inserts are skipped; the DBVer row of "1.0" is added at the end instead.
        if (sql.contains(QLatin1String("INSERT INTO INI")))
            continue;
        // Removes a whole column line together with its newline and four-space indent; the EXPECT
        // fails when the current statement no longer holds that exact line, so a schema change
        // cannot silently leave a column in place.
        auto cut = [&](const char* line) {
            const QString text = QStringLiteral("\n    ") + QLatin1String(line);
            EXPECT_TRUE(sql.contains(text)) << line;
            sql.remove(text);
        };
        if (sql.startsWith(QLatin1String("CREATE TABLE Tasks"))) {
            // These are the Tasks columns the upgrade steps add.
            for (const char* line : {"NeedStorePath BOOLEAN NULL,", "isEmptyFoldersEnabled BOOLEAN NULL,",
                                     "TimeTable BLOB NULL,", "PrevSyncSourceFiles BLOB NULL,",
                                     "DoNotDeleteSyncFiles BOOLEAN NULL,", "AttachZIP_maxSizeMB TEXT NULL,",
                                     "ActionAfterTask VARCHAR(15) NULL,"})
                cut(line);
            cut("ZIPpassword VARCHAR(255) NULL,");
            // The old Tasks had IsEnabled and a 50-character ZIPpassword that is NOT NULL with an
            // empty default.
            sql.replace(QStringLiteral("TaskType INTEGER,"),
                        QStringLiteral("TaskType INTEGER,\n    IsEnabled BOOLEAN,\n    ZIPpassword VARCHAR(50) NOT NULL DEFAULT '',"));
        } else if (sql.startsWith(QLatin1String("CREATE TABLE Backups"))) {
            cut("ZIPpassword VARCHAR(255) NULL,");
            // Backups gets back the counter, deleted-file and check columns that the upgrades
            // drop, and the old ZIPpassword.
            sql.replace(QStringLiteral("isCuttedInfo BOOLEAN"),
                        QStringLiteral("isCuttedInfo BOOLEAN,\n    ZIPpassword VARCHAR(50),\n    AddedCount INTEGER,\n"
                                       "    UpdatedCount INTEGER,\n    DeletedCount INTEGER,\n    DeletedFiles TEXT,\n"
                                       "    checkDateTime DATETIME"));
        } else if (sql.startsWith(QLatin1String("CREATE TABLE Log"))) {
            // The old Log lacks ThisBackupType and the SynchResult column, which is the last one
            // and so is removed with its leading comma.
            cut("ThisBackupType SMALLINT NULL,");
            sql.replace(QStringLiteral(",\n    SynchResult BLOB NULL"), QString());
        }
        statements << sql;
    }
    // The old tables are appended after the edited ones.
    statements << QStringLiteral("CREATE TABLE Setup (name TEXT, value TEXT)")
               << QStringLiteral("CREATE TABLE Queue (id INTEGER PRIMARY KEY, task_id INTEGER, dt DATETIME)")
               << QStringLiteral("CREATE TABLE TimeTable (id INTEGER PRIMARY KEY AUTOINCREMENT, task_id INTEGER, dt DATETIME, "
                                 "weekday INTEGER, isTimed BOOLEAN, evType INTEGER, TimeCodePart_notTimed TEXT, "
                                 "started BOOLEAN, MayBeExpired BOOLEAN)")
               << QStringLiteral("INSERT INTO INI (name,value,comment) VALUES ('DBVer','1.0','Версия базы данных')")
               // Records every write of DBVer.
               << QStringLiteral("CREATE TABLE DBVerWrites (value TEXT)")
               << QStringLiteral("CREATE TRIGGER DBVerUpdated AFTER UPDATE ON INI WHEN new.name='DBVer' "
                                 "BEGIN INSERT INTO DBVerWrites VALUES (new.value); END")
               << QStringLiteral("CREATE TRIGGER DBVerInserted AFTER INSERT ON INI WHEN new.name='DBVer' "
                                 "BEGIN INSERT INTO DBVerWrites VALUES (new.value); END");
    return statements;
}

// Old lists end every line, the last included, with CR LF.
const QString crlf = QStringLiteral("\r\n");
const QString storagePassword = QStringLiteral("netPass");

// Each item becomes one line ending in CR LF, so the result also ends with CR LF.
QString lines(std::initializer_list<const char*> items)
{
    QString text;
    for (const char* item : items)
        text += QString::fromUtf8(item) + crlf;
    return text;
}

// An old local source list, with the NeedStorePath line and without NeedCreateThisFolder lines.
const QString oldLocalSources = lines({"SourceData_Type=1", "NeedStorePath=1", "fullpath=/home/u/Docs", "objectType=1",
                                       "IsInclusiveMask=0", "masks=*.tmp", "excludedAttr=faHidden", "excludedObjects=-1",
                                       "isHidden=0", "fullpath=/home/u/a.txt", "objectType=2", "isHidden=0"});
// After conversion an empty accessParam line follows the type line, NeedStorePath is gone, and
// NeedCreateThisFolder=1 follows objectType=1 but not the file's objectType=2.
const QString newLocalSources = lines({"SourceData_Type=1", "accessParam=", "fullpath=/home/u/Docs", "objectType=1",
                                       "NeedCreateThisFolder=1", "IsInclusiveMask=0", "masks=*.tmp",
                                       "excludedAttr=faHidden", "excludedObjects=-1", "isHidden=0",
                                       "fullpath=/home/u/a.txt", "objectType=2", "isHidden=0"});
// An old FTP source list: the settings line without its "accessParam=" and with "|" separators.
const QString oldFtpSources = lines({"SourceData_Type=2", "FTPAddress=ftp.example.org|FTPport=21|FTPlogin=u",
                                     "fullpath=/pub", "objectType=3", "IsInclusiveMask=1", "masks=*.*",
                                     "excludedObjects="});
// The converted FTP list moves the settings line under accessParam= with "#" separators, and also
// gains NeedCreateThisFolder=1 after objectType=3.
const QString newFtpSources = lines({"SourceData_Type=2", "accessParam=FTPAddress=ftp.example.org#FTPport=21#FTPlogin=u",
                                     "fullpath=/pub", "objectType=3", "NeedCreateThisFolder=1", "IsInclusiveMask=1",
                                     "masks=*.*", "excludedObjects="});

// Two storage entries in the old form: the first has a login and a scrambled password in its
// access text, the second an FTP access text; both use "|" as separator.
QString oldStorages()
{
    return QStringLiteral("fullpath=/mnt/backup\r\nTypePath=1\r\naccessParam=login=u|password=") +
           scramblePassword(storagePassword) + QStringLiteral("\r\nfullpath=/in\r\nTypePath=2\r\naccessParam=FTPAddress=h|FTPport=21\r\n");
}

class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_env gets the temp dir and a tmp path inside it; the converted TempFolder is expected
        // under that tmp path.
        m_db = std::make_unique<Database>(m_dir.file(QStringLiteral("TarvelBackup.tid")), QStringLiteral("upgrade"));
        m_db->connect();
        m_settings = std::make_unique<Settings>(*m_db);
        m_env = UpgradeEnvironment{m_dir.path(), m_dir.file(QStringLiteral("tmp"))};
    }

    void create10()
    {
        for (const QString& sql : schema10())
            exec(*m_db, sql);
    }

    // Builds a "1.0" data set that touches every conversion: a group, tasks of four backup types,
    // old source and storage texts, a time table with a Queue row, and settings and files the
    // upgrade removes.
    void fill10()
    {
        Database& db = *m_db;
        // IsEnabled is fixed at 1 and both counters at 0, so later counter values can only come
        // from the upgrade; ifnull turns a null password into the empty text the old NOT NULL
        // column demands.
        const QString taskSql = QStringLiteral(
            "INSERT INTO Tasks (id, parent_id, sort, name, TaskType, IsEnabled, IsScheduled, RaspisCode, BackupType, "
            "DoArchive, SourceData, StoragePaths, ZIPpassword, BackupsCountFull, BackupsCountSmall) "
            "VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ifnull(?, ''), 0, 0)");
        // Task 1 is a group (TaskType 0, no parent); task 2 is its scheduled full-backup child
        // whose RaspisCode holds "|"; tasks 3, 4 and 5 have BackupType 2, 4 and 3, and task 4 has
        // DoArchive 1.
        exec(db, taskSql, {1, -1, 1, QStringLiteral("Group"), 0, 0, QVariant(), QVariant(), 0, QVariant(), QVariant(), QString()});
        exec(db, taskSql, {2, 1, 1, QStringLiteral("Full"), 1, 1,
                           QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=1 PKon=15|onlyOneTime=1)"), 1, 1,
                           oldLocalSources, oldStorages(), QStringLiteral("zp")});
        exec(db, taskSql, {3, -1, 2, QStringLiteral("Diff"), 1, 0, QVariant(), 2, 1, oldFtpSources, oldStorages(), QString()});
        exec(db, taskSql, {4, -1, 3, QStringLiteral("Sync"), 1, 0, QVariant(), 4, 1, QVariant(), QVariant(), QString()});
        exec(db, taskSql, {5, -1, 4, QStringLiteral("Incr"), 1, 0, QVariant(), 3, 0, QVariant(), QVariant(), QString()});

        const QString backupSql = QStringLiteral("INSERT INTO Backups (id, task_id, dtCreate, ThisBackupType, SourceData, "
                                                 "StoragePaths, ZIPpassword, AddedCount) VALUES (?, ?, ?, ?, ?, ?, ?, 7)");
        struct B {
            int id, task;
            const char* created;
            int type;
        };
        // Backup 31 is a type-4 row of a full task and 30 the row of the synchronisation task;
        // both are expected to disappear. Backup 14 has a higher id than 11 but an earlier date.
        for (const B& b : {B{1, 2, "2012-01-01T10:00:00", 1}, B{2, 2, "2012-01-02T10:00:00", 1},
                           B{31, 2, "2012-01-03T10:00:00", 4}, // a synchronisation row of a full task
                           B{14, 3, "2011-12-31T10:00:00", 1}, B{10, 3, "2012-01-01T10:00:00", 2},
                           B{11, 3, "2012-01-02T10:00:00", 1}, B{12, 3, "2012-01-03T10:00:00", 2},
                           B{13, 3, "2012-01-04T10:00:00", 2}, B{15, 3, "2012-01-05T10:00:00", 3},
                           B{30, 4, "2012-01-01T10:00:00", 4}, B{40, 5, "2012-01-01T10:00:00", 3},
                           B{41, 5, "2012-01-02T10:00:00", 3}})
            exec(db, backupSql, {b.id, b.task, QString::fromLatin1(b.created), b.type,
                                 b.id == 11 ? QVariant(oldFtpSources) : QVariant(), b.id == 11 ? QVariant(oldStorages()) : QVariant(),
                                 b.id == 1 ? QVariant(QStringLiteral("bp")) : QVariant()});

        // Log row 1 points at backup 30 and must lose that reference; row 2 points at backup 1 and
        // keeps it.
        exec(db, QStringLiteral("INSERT INTO Log (id, task_id, task_start, status, backup_id) VALUES "
                                "(1, 4, '2012-01-01T10:00:00', 1, 30), (2, 2, '2012-01-01T10:00:00', 1, 1)"));

        const QString ttSql = QStringLiteral("INSERT INTO TimeTable (task_id, dt, weekday, isTimed, evType, "
                                             "TimeCodePart_notTimed, started, MayBeExpired) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        // The rows of task 2 are inserted out of order: a later date first, then a non-timed and a
        // timed entry of the same date.
        exec(db, ttSql, {2, QStringLiteral("2012-03-15T10:00:00"), 4, 1, 2, QString(), 0, 1});
        exec(db, ttSql, {2, QStringLiteral("2012-03-14T00:00:00"), 3, 0, 1, QStringLiteral("evType=1 PKon=15|onlyOneTime=1"), 1, 0});
        exec(db, ttSql, {2, QStringLiteral("2012-03-14T00:00:00"), 3, 1, 2, QString(), 0, 1});
        // Task 3 has IsScheduled 0, so its time table row is expected not to reach its TimeTable
        // column.
        exec(db, ttSql, {3, QStringLiteral("2012-03-14T00:00:00"), 3, 1, 2, QString(), 0, 1}); // not scheduled
        exec(db, QStringLiteral("INSERT INTO Queue (task_id, dt) VALUES (2, '2012-03-14T00:00:00')"));
        exec(db, QStringLiteral("INSERT INTO Setup VALUES ('a', 'b')"));

        // Old values to convert: a fixed temp path, a scrambled proxy text using "|", and two form
        // sizes that are expected to vanish, along with both files written below.
        m_settings->write(QStringLiteral("TempFolder"), QStringLiteral("C:\\Temp\\Tarvel Backup 3.0"));
        m_settings->write(QStringLiteral("SendErrorHTTPproxy"), scramblePassword(QStringLiteral("proxy|8080|pu|pp")));
        m_settings->write(QStringLiteral("widthFsDT"), QStringLiteral("500"));
        m_settings->write(QStringLiteral("heightDTForm"), QStringLiteral("300"));
        m_dir.write(QStringLiteral("sysall.ini"), "old");
        m_dir.write(QStringLiteral("back.pid"), "old");
    }

    // Runs the whole check-and-upgrade on the fixture's database, settings and environment.
    void upgrade() { UpdateDBVerIfNeeded(*m_db, *m_settings, m_env); }
    QStringList versionWrites() { return column(*m_db, QStringLiteral("SELECT value FROM DBVerWrites ORDER BY rowid")); }

    test::TempDir m_dir;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<Settings> m_settings;
    UpgradeEnvironment m_env;
};

TEST_F(UpgradeTest, From10ReachesTheCurrentSchemaWithConvertedData)
{
    create10();
    fill10();
    upgrade();
    Database& db = *m_db;

    // The trigger rows show each step writing DBVer once, in step order.
    EXPECT_EQ(versionWrites(), (QStringList{QStringLiteral("1.1"), QStringLiteral("1.2"), QStringLiteral("1.3")}));
    EXPECT_EQ(m_settings->read(QStringLiteral("DBVer")), QStringLiteral("1.3"));

    // The same tables and columns as a new database.
    {
        // A new database in its own temp dir, built from the current statements, is the reference
        // shape.
        test::TempDir freshDir;
        Database fresh(freshDir.file(QStringLiteral("fresh.tid")), QStringLiteral("fresh"));
        fresh.connect();
        for (const QString& sql : schema::createStatements())
            exec(fresh, sql);
        for (const QString& table : {QStringLiteral("Tasks"), QStringLiteral("Backups"), QStringLiteral("Log"), QStringLiteral("INI")}) {
            SCOPED_TRACE(table.toStdString());
            EXPECT_EQ(shape(db, table), shape(fresh, table));
        }
        // The three old tables must be gone, and the index names must equal those of a new
        // database.
        EXPECT_EQ(column(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name IN "
                                            "('Setup','Queue','TimeTable')")),
                  QStringList());
        EXPECT_EQ(column(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name")),
                  column(fresh, QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' ORDER BY name")));
    }

    // Source lists, NeedStorePath and the access texts.
    EXPECT_EQ(value(db, QStringLiteral("SELECT SourceData FROM Tasks WHERE id=2")).toString(), newLocalSources);
    EXPECT_EQ(value(db, QStringLiteral("SELECT NeedStorePath FROM Tasks WHERE id=2")).toInt(), 1);
    EXPECT_TRUE(value(db, QStringLiteral("SELECT NeedStorePath FROM Tasks WHERE id=3")).isNull());
    EXPECT_EQ(value(db, QStringLiteral("SELECT SourceData FROM Tasks WHERE id=3")).toString(), newFtpSources);
    EXPECT_EQ(value(db, QStringLiteral("SELECT SourceData FROM Backups WHERE id=11")).toString(), newFtpSources);
    EXPECT_EQ(ReadSourceData(newFtpSources).accessParam, QStringLiteral("FTPAddress=ftp.example.org#FTPport=21#FTPlogin=u"));
    // Both the task's and backup 11's storage texts convert the same way: the password unscrambles
    // to the stored one and the FTP access text uses "#".
    for (const char* sql : {"SELECT StoragePaths FROM Tasks WHERE id=2", "SELECT StoragePaths FROM Backups WHERE id=11"}) {
        const TMassStoragePaths paths = ParseStoragePaths(value(db, QString::fromLatin1(sql)).toString(), false);
        ASSERT_EQ(paths.size(), 2) << sql;
        EXPECT_EQ(ReadAccessParam(paths[0].accessParam), (AccessParam{QStringLiteral("u"), storagePassword}));
        EXPECT_EQ(paths[1].accessParam, QStringLiteral("FTPAddress=h#FTPport=21"));
    }
    EXPECT_EQ(value(db, QStringLiteral("SELECT RaspisCode FROM Tasks WHERE id=2")).toString(),
              QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=1 PKon=15#onlyOneTime=1)"));
    // The group task 1 (TaskType 0) keeps NULL; the four other tasks get 1.
    EXPECT_EQ(column(db, QStringLiteral("SELECT ifnull(isEmptyFoldersEnabled, 'NULL') FROM Tasks ORDER BY id")),
              (QStringList{QStringLiteral("NULL"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")}));
    EXPECT_EQ(value(db, QStringLiteral("SELECT ZIPpassword FROM Tasks WHERE id=2")).toString(), QStringLiteral("zp"));
    EXPECT_EQ(value(db, QStringLiteral("SELECT ZIPpassword FROM Backups WHERE id=1")).toString(), QStringLiteral("bp"));

    // The time table moved into its column, in time order with timed entries first.
    const TMassTimeTable table = ParseTimeTable(value(db, QStringLiteral("SELECT TimeTable FROM Tasks WHERE id=2")).toByteArray());
    ASSERT_EQ(table.size(), 3);
    // Entries are sorted by time; of the two at midnight on the 14th the timed one comes first,
    // and the non-timed one's code gets "#" in place of "|".
    EXPECT_EQ(table[0], (TTimeTable{QDateTime(QDate(2012, 3, 14), QTime(0, 0)), 3, true, 2, QString(), false, true}));
    EXPECT_EQ(table[1], (TTimeTable{QDateTime(QDate(2012, 3, 14), QTime(0, 0)), 3, false, 1,
                                    QStringLiteral("evType=1 PKon=15#onlyOneTime=1"), true, false}));
    EXPECT_EQ(table[2].dt, QDateTime(QDate(2012, 3, 15), QTime(10, 0)));
    EXPECT_TRUE(value(db, QStringLiteral("SELECT TimeTable FROM Tasks WHERE id=3")).isNull());

    // Synchronisation backups are gone, with the log's reference; counters recomputed.
    EXPECT_EQ(column(db, QStringLiteral("SELECT id FROM Backups ORDER BY id")),
              (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("10"), QStringLiteral("11"),
                           QStringLiteral("12"), QStringLiteral("13"), QStringLiteral("14"), QStringLiteral("15"),
                           QStringLiteral("40"), QStringLiteral("41")}));
    // Removing backup 30 cleared Log row 1's reference, while row 2 still points at backup 1.
    EXPECT_EQ(column(db, QStringLiteral("SELECT ifnull(backup_id, 'NULL') FROM Log ORDER BY id")),
              (QStringList{QStringLiteral("NULL"), QStringLiteral("1")}));
    // The synchronisation task's DoArchive goes from 1 to 0.
    EXPECT_EQ(value(db, QStringLiteral("SELECT DoArchive FROM Tasks WHERE id=4")).toInt(), 0);
    // Expected counters for tasks 2 to 5: task 2 keeps its two fulls once row 31 is gone; task 3's
    // 2/2 counts fulls 14 and 11 and matches the two type-2 rows 12 and 13 dated after 11, not row
    // 10 before it nor the type-3 row 15; task 4 has no rows left; task 5 has two type-3 rows.
    EXPECT_EQ(column(db, QStringLiteral("SELECT BackupsCountFull || '/' || BackupsCountSmall FROM Tasks WHERE id>1 ORDER BY id")),
              (QStringList{QStringLiteral("2/0"), QStringLiteral("2/2"), QStringLiteral("0/0"), QStringLiteral("0/2")}));

    // Settings rows and files.
    EXPECT_EQ(m_settings->read(QStringLiteral("ShowErrorIfError")), QStringLiteral("1"));
    EXPECT_EQ(m_settings->read(QStringLiteral("RestartProgramIfError")), QStringLiteral("1"));
    EXPECT_EQ(m_settings->read(QStringLiteral("TempFolder")), m_dir.file(QStringLiteral("tmp/Tarvel Backup")));
    // The start-up moves that shared default to the user's private one: nothing is made there.
    EXPECT_FALSE(QFileInfo::exists(m_dir.file(QStringLiteral("tmp/Tarvel Backup"))));
    EXPECT_EQ(unscramblePassword(m_settings->read(QStringLiteral("SendErrorHTTPproxy"))), QStringLiteral("proxy#8080#pu#pp"));
    EXPECT_FALSE(m_settings->contains(QStringLiteral("widthFsDT")));
    EXPECT_FALSE(m_settings->contains(QStringLiteral("heightDTForm")));
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("sysall.ini"))));
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("back.pid"))));

    // A second start changes nothing.
    const QStringList before = dump(db);
    upgrade();
    EXPECT_EQ(dump(db), before);
}

TEST_F(UpgradeTest, LaterVersionsRunOnlyTheRemainingSteps)
{
    // From "1.1" only two version writes are expected, from "1.2" only one.
    for (const auto& [start, writes] : {std::pair{"1.1", QStringList{QStringLiteral("1.2"), QStringLiteral("1.3")}},
                                        std::pair{"1.2", QStringList{QStringLiteral("1.3")}}}) {
        SCOPED_TRACE(start);
        test::TempDir dir;
        Database db(dir.file(QStringLiteral("db.tid")), QStringLiteral("later"));
        db.connect();
        Settings settings(db);
        for (const QString& sql : schema10())
            exec(db, sql);
        const QString original = oldFtpSources;
        // The old FTP list, whose settings line has no accessParam= key, is the text both skipped
        // steps would otherwise change.
        exec(db, QStringLiteral("INSERT INTO Tasks (id, TaskType, SourceData) VALUES (1, 1, ?)"), {original});
        exec(db, QStringLiteral("UPDATE INI SET value=? WHERE name='DBVer'"), {QString::fromLatin1(start)});
        // Drops the trigger rows from schema10's insert and from the UPDATE above, so only writes
        // made by the upgrade are compared.
        exec(db, QStringLiteral("DELETE FROM DBVerWrites"));
        UpdateDBVerIfNeeded(db, settings, UpgradeEnvironment{dir.path(), dir.path()});
        EXPECT_EQ(column(db, QStringLiteral("SELECT value FROM DBVerWrites ORDER BY rowid")), writes);
        // Step 1.0 -> 1.1 did not run: the old lines stay; step 1.1 -> 1.2 replaced "|" only on access lines.
        EXPECT_EQ(value(db, QStringLiteral("SELECT SourceData FROM Tasks")).toString(), original);
    }
}

TEST_F(UpgradeTest, AFailedStepLeavesItsStartAndRunsAgainLater)
{
    create10();
    fill10();
    // A time table row whose dt cannot be read makes the 1.1 -> 1.2 step fail after the 1.0 -> 1.1
    // step has finished.
    exec(*m_db, QStringLiteral("INSERT INTO TimeTable (task_id, dt, weekday, isTimed, evType) VALUES (2, 'someday', 1, 1, 2)"));
    // Clears the stored critical error first, so the check below sees only this run's text.
    setCriticalError({});
    EXPECT_THROW(upgrade(), ZKError);
    EXPECT_TRUE(criticalError().startsWith(QStringLiteral("DM.UpdateDBVerIfNeeded: step 1.1 -> 1.2. ")))
        << criticalError().toStdString();
    // The first step's version stays written; the failed step did not advance DBVer.
    EXPECT_EQ(m_settings->read(QStringLiteral("DBVer")), QStringLiteral("1.1"));
    // Everything of the failed step was undone: its first statements included.
    EXPECT_EQ(value(*m_db, QStringLiteral("SELECT count(*) FROM Queue")).toInt(), 1);
    EXPECT_EQ(shape(*m_db, QStringLiteral("Tasks")).filter(QStringLiteral("IsEnabled ")).size(), 1);
    EXPECT_TRUE(m_settings->contains(QStringLiteral("widthFsDT")));

    // With the date repaired, the same database is upgraded again from "1.1".
    exec(*m_db, QStringLiteral("UPDATE TimeTable SET dt='2012-03-16T08:00:00' WHERE dt='someday'"));
    upgrade();
    // "1.1" appears once: the rerun starts at the failed step and does not repeat the first one.
    EXPECT_EQ(versionWrites(), (QStringList{QStringLiteral("1.1"), QStringLiteral("1.2"), QStringLiteral("1.3")}));
    // Four entries: task 2's three rows plus the repaired one.
    EXPECT_EQ(ParseTimeTable(value(*m_db, QStringLiteral("SELECT TimeTable FROM Tasks WHERE id=2")).toByteArray()).size(), 4);
}

TEST_F(UpgradeTest, VersionChecks)
{
    // The current statements leave the database at the newest version.
    for (const QString& sql : schema::createStatements())
        exec(*m_db, sql);
    const QStringList before = dump(*m_db);
    upgrade(); // "1.3": nothing to do
    EXPECT_EQ(dump(*m_db), before);

    struct Case {
        QVariant stored;
        const char* message;
    };
    // An empty text and NULL give the fixed reading error; other unknown versions give an error
    // whose text contains the stored value.
    const Case cases[] = {
        {QString(), "DM.UpdateDBVerIfNeeded: Error reading DBVer from INI"},
        {QVariant(), "DM.UpdateDBVerIfNeeded: Error reading DBVer from INI"},
        {QStringLiteral("2.0"), nullptr},
        {QStringLiteral("1.4"), nullptr},
        {QStringLiteral("abc"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // An invalid QVariant binds as NULL.
        exec(*m_db, QStringLiteral("UPDATE INI SET value=? WHERE name='DBVer'"), {c.stored});
        try {
            upgrade();
            // Reached only when upgrade returns without throwing.
            ADD_FAILURE() << "no error";
        } catch (const ZKError& e) {
            if (c.message)
                EXPECT_EQ(e.text(), QString::fromLatin1(c.message));
            else
                EXPECT_TRUE(e.text().contains(c.stored.toString())) << e.text().toStdString();
        }
    }
    // With no DBVer row at all, upgrade must throw too; its text is not checked.
    exec(*m_db, QStringLiteral("DELETE FROM INI WHERE name='DBVer'"));
    EXPECT_THROW(upgrade(), ZKError);
}

TEST(UpgradeConversions, SourceListsOf10)
{
    struct Case {
        const char* name;
        QString old;
        QString converted;
        std::optional<bool> needStorePath;
    };
    // needStorePath is set only when the list has a NeedStorePath line, as true or false from 1 or
    // 0; an empty input stays empty with no accessParam line added, and lone LF breaks come out as
    // CR LF.
    const Case cases[] = {
        {"local", oldLocalSources, newLocalSources, true},
        {"ftp", oldFtpSources, QString(newFtpSources).replace(u'#', u'|'), std::nullopt}, // "|" stays until 1.2
        {"store_path_off", lines({"SourceData_Type=1", "NeedStorePath=0"}), lines({"SourceData_Type=1", "accessParam="}), false},
        {"lone_lf_lines", QStringLiteral("SourceData_Type=1\nfullpath=/a\nobjectType=2"),
         lines({"SourceData_Type=1", "accessParam=", "fullpath=/a", "objectType=2"}), std::nullopt},
        {"empty", QString(), QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion is checked on its own here, without the later separator step.
        const ConvertedSourceData out = convertSourceDataFrom10(c.old);
        EXPECT_EQ(out.text, c.converted);
        EXPECT_EQ(out.needStorePath, c.needStorePath);
    }
}

TEST(UpgradeConversions, AccessSeparators)
{
    struct Case {
        const char* text;
        const char* converted;
    };
    // Only the value of an accessParam line changes "|" to "#"; fullpath and masks lines keep "|",
    // the key matches in any case, LF and CR LF lines both work, and an empty text stays empty.
    const Case cases[] = {
        {"fullpath=/a|b\r\nTypePath=1\r\naccessParam=login=u|password=p\r\n",
         "fullpath=/a|b\r\nTypePath=1\r\naccessParam=login=u#password=p\r\n"},
        {"SourceData_Type=2\naccessParam=FTPAddress=h|FTPport=21\nmasks=a|b", "SourceData_Type=2\naccessParam=FTPAddress=h#FTPport=21\nmasks=a|b"},
        {"ACCESSPARAM=a|b", "ACCESSPARAM=a#b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(convertAccessSeparators(QString::fromUtf8(c.text)), QString::fromUtf8(c.converted));
    }
}

// Starts from the current schema with two tasks of BackupType 2 whose counters are a stale 9/9;
// each gets backups id task*10+0..2, the first full and the others type 2, on 1 to 3 January, and
// each backup and its log row share an id and point at each other.
class RecordsTest : public UpgradeTest {
protected:
    void SetUp() override
    {
        UpgradeTest::SetUp();
        for (const QString& sql : schema::createStatements())
            exec(*m_db, sql);
        for (int task : {1, 2}) {
            exec(*m_db, QStringLiteral("INSERT INTO Tasks (id, TaskType, BackupType, BackupsCountFull, BackupsCountSmall) "
                                       "VALUES (?, 1, 2, 9, 9)"),
                 {task});
            for (int i = 0; i < 3; ++i) {
                const int id = task * 10 + i;
                exec(*m_db, QStringLiteral("INSERT INTO Backups (id, task_id, ThisBackupType, dtCreate, log_id) VALUES (?, ?, ?, ?, ?)"),
                     {id, task, i == 0 ? 1 : 2, QStringLiteral("2012-01-0%1T00:00:00").arg(i + 1), id});
                exec(*m_db, QStringLiteral("INSERT INTO Log (id, task_id, backup_id) VALUES (?, ?, ?)"), {id, task, id});
            }
        }
    }
};

TEST_F(RecordsTest, CountersOfOneTaskLeaveTheOthers)
{
    // Counting only task 1 gives it one full and two type-2 rows, and task 2 keeps 9/9.
    UpdateBackupsCount(*m_db, 1);
    EXPECT_EQ(column(*m_db, QStringLiteral("SELECT BackupsCountFull || '/' || BackupsCountSmall FROM Tasks ORDER BY id")),
              (QStringList{QStringLiteral("1/2"), QStringLiteral("9/9")}));
    exec(*m_db, QStringLiteral("DELETE FROM Backups WHERE id=20"));
    // Without a task id every task is counted; task 2 has lost its full row 20, so it gets 0/2.
    UpdateBackupsCount(*m_db);
    EXPECT_EQ(column(*m_db, QStringLiteral("SELECT BackupsCountFull || '/' || BackupsCountSmall FROM Tasks ORDER BY id")),
              (QStringList{QStringLiteral("1/2"), QStringLiteral("0/2")}));
}

TEST_F(RecordsTest, DeletingATaskTakesItsRecordsAndReferencesAreCleared)
{
    // Task 1's row, backups and log rows go; task 2's three backups remain.
    DeleteTaskRecords(*m_db, 1);
    EXPECT_EQ(column(*m_db, QStringLiteral("SELECT id FROM Tasks")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(value(*m_db, QStringLiteral("SELECT count(*) FROM Backups WHERE task_id=1")).toInt(), 0);
    EXPECT_EQ(value(*m_db, QStringLiteral("SELECT count(*) FROM Log WHERE task_id=1")).toInt(), 0);
    EXPECT_EQ(value(*m_db, QStringLiteral("SELECT count(*) FROM Backups")).toInt(), 3);

    // Deleting backup 21 and log 22 leaves log 21 and backup 22 pointing at rows that no longer
    // exist.
    exec(*m_db, QStringLiteral("DELETE FROM Backups WHERE id=21"));
    exec(*m_db, QStringLiteral("DELETE FROM Log WHERE id=22"));
    ClearLogBackupIdsOfDeletedBackups(*m_db);
    ClearBackupLogIdsOfDeletedLogs(*m_db);
    // Only the dangling references became NULL; the 20/20 pair is untouched.
    EXPECT_EQ(column(*m_db, QStringLiteral("SELECT id || ':' || ifnull(backup_id, 'NULL') FROM Log ORDER BY id")),
              (QStringList{QStringLiteral("20:20"), QStringLiteral("21:NULL")}));
    EXPECT_EQ(column(*m_db, QStringLiteral("SELECT id || ':' || ifnull(log_id, 'NULL') FROM Backups ORDER BY id")),
              (QStringList{QStringLiteral("20:20"), QStringLiteral("22:NULL")}));
}

} // namespace
} // namespace tb
