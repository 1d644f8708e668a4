/*
 * Brings an existing task database up to schema version 1.3 and keeps a few derived values in it
 * consistent. UpdateDBVerIfNeeded reads DBVer from INI and runs every step from that version on,
 * each inside its own Savepoint together with the write of the next DBVer, so a failing step
 * leaves both data and version as they were. After the steps, or at once when the version is
 * current, addProgramColumns adds the columns kept outside the versions. The column helpers read
 * the schema first and skip work already done, and the rows a step changes are read into memory
 * before any write.
 */
#include "store/Upgrade.h"

#include "base/CriticalError.h"
#include "base/Trace.h"
#include "codec/DayNumber.h"
#include "codec/KeyValue.h"
#include "codec/Messages.h"
#include "codec/Scramble.h"
#include "codec/TimeTable.h"
#include "store/Database.h"
#include "store/Savepoint.h"
#include "store/Schema.h"
#include "store/Settings.h"

#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>

#include <vector>

namespace tb {

namespace {

// Line end written by convertSourceDataFrom10 after every line it keeps or adds.
const QString crlf = QStringLiteral("\r\n");

// Table and column names below are constants of this file, never input: they are written into the
// statements (SQLite cannot bind names); every value is bound.

struct ColumnInfo {
    QString type;
    bool notNull = false;
};

std::optional<ColumnInfo> columnInfo(Database& db, const QString& table, const QString& column)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT type, \"notnull\" FROM pragma_table_info(?) WHERE name=? COLLATE NOCASE"), &q,
           {table, column});
    if (!q.next())
        return std::nullopt;
    return ColumnInfo{q.value(0).toString(), q.value(1).toInt() != 0};
}

bool tableExists(Database& db, const QString& table)
{
    QSqlQuery q;
    RunSQL(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE"), &q, {table});
    return q.next();
}

// ALTER TABLE ... ADD COLUMN, skipped when the column is there already.
void addColumn(Database& db, const QString& table, const QString& column, const QString& type)
{
    // Existing rows get NULL in the new column; every type passed here allows NULL.
    if (!columnInfo(db, table, column))
        RunSQL(db, QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + column + u' ' + type);
}

// ALTER TABLE ... DROP COLUMN, skipped when the column is gone already.
void dropColumn(Database& db, const QString& table, const QString& column)
{
    if (columnInfo(db, table, column))
        RunSQL(db, QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP COLUMN ") + column);
}

// ALTER COLUMN ... <type> NULL, which SQLite lacks: a new column of the wanted type takes the
// values, the old one is dropped and the new one renamed. Skipped when the column already has
// that type and allows NULL.
void alterColumn(Database& db, const QString& table, const QString& column, const QString& type)
{
    const std::optional<ColumnInfo> info = columnInfo(db, table, column);
    // The type is compared as declared text: a nullable column declared "varchar(255)" is left
    // alone, while one declared "TEXT" or "VARCHAR(255) NOT NULL" is rebuilt. A missing column is
    // not created.
    if (!info || (info->type.compare(type, Qt::CaseInsensitive) == 0 && !info->notNull))
        return;
    // The copy must come before the drop. The rebuilt column ends up last in the table's column
    // order.
    const QString temporary = column + QStringLiteral("_tb_new");
    RunSQL(db, QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + temporary + u' ' + type +
                   QStringLiteral(" NULL"));
    RunSQL(db, QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + temporary + u'=' + column);
    RunSQL(db, QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP COLUMN ") + column);
    RunSQL(db, QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" RENAME COLUMN ") + temporary +
                   QStringLiteral(" TO ") + column);
}

// NULL is false; text is true when it is "true" in any case or parses as a nonzero integer, so " 1
// " is true while "1.0" and "yes" are false; other values are true when their integer value is
// nonzero.
bool truth(const QVariant& v)
{
    if (v.isNull())
        return false;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        return s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || (s.toLongLong() != 0);
    }
    return v.toLongLong() != 0;
}

// A date/time column value: ISO text in local time (the store's form) or a day number.
QDateTime dateTimeValue(const QVariant& v)
{
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
        return fromDayNumber(v.toDouble());
    QString text = v.toString().trimmed();
    // Turns the space between date and time, as SQLite's date functions write it, into the "T"
    // that Qt's ISO parser needs; a date alone is shorter and passes unchanged.
    if (text.size() > 10 && text[10] == u' ')
        text[10] = u'T';
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid()) {
        TDateTime day = 0;
        if (dayNumberFromText(text, &day))
            dt = fromDayNumber(day);
    }
    if (!dt.isValid())
        throw ZKError(msg::dateTimeText(v.toString()));
    return dt;
}

void insertSettingIfAbsent(Settings& settings, Database& db, const QString& name, const QString& value,
                           const QString& comment)
{
    if (settings.contains(name))
        return;
    RunSQL(db, QStringLiteral("INSERT INTO INI (name, value, comment) VALUES (?, ?, ?)"), nullptr,
           {name, value, comment});
}

struct IdText {
    qint64 id;
    QVariant a;
    QVariant b;
};

// Reads every row of a two-column query before anything is written (statements still reading a
// table must not overlap the schema changes).
std::vector<IdText> readRows(Database& db, const QString& sql, const QVariantList& values = {})
{
    std::vector<IdText> rows;
    QSqlQuery q;
    RunSQL(db, sql, &q, values);
    // With fewer columns, a and b stay invalid QVariants, which read as empty text.
    const int columns = q.record().count();
    while (q.next())
        rows.push_back({q.value(0).toLongLong(), columns > 1 ? q.value(1) : QVariant(),
                        columns > 2 ? q.value(2) : QVariant()});
    return rows;
}

// --- Step 1.0 -> 1.1 -------------------------------------------------------------------------

void step10to11(Database& db, Settings& settings, const UpgradeEnvironment& env)
{
    const QString tasks = QStringLiteral("Tasks");
    const QString backups = QStringLiteral("Backups");
    addColumn(db, tasks, QStringLiteral("NeedStorePath"), QStringLiteral("BOOLEAN NULL"));
    addColumn(db, tasks, QStringLiteral("TimeZoneDifferent"), QStringLiteral("BOOLEAN NULL"));
    addColumn(db, tasks, QStringLiteral("GMT_source"), QStringLiteral("INTEGER NULL"));
    addColumn(db, tasks, QStringLiteral("GMT_dest"), QStringLiteral("INTEGER NULL"));
    // Defaults only for tasks of TaskType 1; other tasks keep NULL. Each UPDATE follows the
    // addColumn that makes its column.
    RunSQL(db, QStringLiteral("UPDATE Tasks SET TimeZoneDifferent=0 WHERE TaskType=1"));
    addColumn(db, tasks, QStringLiteral("isEmptyFoldersEnabled"), QStringLiteral("BOOLEAN NULL"));
    RunSQL(db, QStringLiteral("UPDATE Tasks SET isEmptyFoldersEnabled=1 WHERE TaskType=1"));
    // Both tables' ZIPpassword become nullable VARCHAR(255); alterColumn skips a table where this
    // is already so.
    alterColumn(db, tasks, QStringLiteral("ZIPpassword"), QStringLiteral("VARCHAR(255)"));
    alterColumn(db, backups, QStringLiteral("ZIPpassword"), QStringLiteral("VARCHAR(255)"));

    // Moves a NeedStorePath line out of each task's SourceData into the new column; a row is
    // written only when its text or that flag changed.
    for (const IdText& row : readRows(db, QStringLiteral("SELECT id, SourceData FROM Tasks "
                                                         "WHERE TaskType=1 AND SourceData IS NOT NULL"))) {
        const QString old = row.a.toString();
        const ConvertedSourceData c = convertSourceDataFrom10(old);
        // Set only when the old text had a NeedStorePath line, which convertSourceDataFrom10 then
        // left out of c.text.
        if (c.needStorePath)
            RunSQL(db, QStringLiteral("UPDATE Tasks SET SourceData=?, NeedStorePath=? WHERE id=?"), nullptr,
                   {c.text, *c.needStorePath ? 1 : 0, row.id});
        else if (c.text != old)
            RunSQL(db, QStringLiteral("UPDATE Tasks SET SourceData=? WHERE id=?"), nullptr, {c.text, row.id});
    }
    for (const IdText& row : readRows(db, QStringLiteral("SELECT id, SourceData FROM Backups WHERE SourceData IS NOT NULL"))) {
        const QString old = row.a.toString();
        const QString text = convertSourceDataFrom10(old).text;
        if (text != old)
            RunSQL(db, QStringLiteral("UPDATE Backups SET SourceData=? WHERE id=?"), nullptr, {text, row.id});
    }

    // The deletion comes first, so the log links and counts that follow are computed from the rows
    // left. UpdateBackupsCount passes over tasks whose type is outside 1..3, so type 4 tasks keep
    // their stored counts.
    RunSQL(db, QStringLiteral("DELETE FROM Backups WHERE task_id IN (SELECT id FROM Tasks WHERE BackupType=4) "
                              "OR ThisBackupType=4"));
    // The program's own rule after deleting backups: no run log may point at one that is gone.
    ClearLogBackupIdsOfDeletedBackups(db);
    UpdateBackupsCount(db);
    RunSQL(db, QStringLiteral("UPDATE Tasks SET DoArchive=0 WHERE BackupType=4"));

    insertSettingIfAbsent(settings, db, QStringLiteral("ShowErrorIfError"), QStringLiteral("1"),
                          QStringLiteral("Показать текст ошибки"));
    insertSettingIfAbsent(settings, db, QStringLiteral("RestartProgramIfError"), QStringLiteral("1"),
                          QStringLiteral("Перезапуск программы в случае ошибки"));

    // A TempFolder value containing the text "3.0" is replaced by a fixed subfolder of the system
    // temp folder; a missing row reads as empty and is not written.
    if (settings.read(QStringLiteral("TempFolder")).contains(QLatin1String("3.0"))) {
        const QString folder = QDir::cleanPath(env.systemTempFolder + QStringLiteral("/Tarvel Backup"));
        settings.write(QStringLiteral("TempFolder"), folder);
    }

    addColumn(db, QStringLiteral("Log"), QStringLiteral("SynchResult"), QStringLiteral("BLOB NULL"));
    addColumn(db, QStringLiteral("Log"), QStringLiteral("ThisBackupType"), QStringLiteral("SMALLINT NULL"));
    for (const char* column : {"AddedCount", "UpdatedCount", "DeletedCount", "DeletedFiles"})
        dropColumn(db, backups, QLatin1String(column));
    RunSQL(db, QStringLiteral("DROP TABLE IF EXISTS Setup"));
}

// --- Step 1.1 -> 1.2 -------------------------------------------------------------------------

void moveTimeTables(Database& db)
{
    // Folds each scheduled task's rows of a separate TimeTable table into its TimeTable column,
    // sorted by dt with timed rows first, then drops that table. Rows of tasks whose IsScheduled
    // is 0 are not copied and go with the drop.
    if (!tableExists(db, QStringLiteral("TimeTable")))
        return;
    for (const IdText& task : readRows(db, QStringLiteral("SELECT id FROM Tasks WHERE IsScheduled<>0"))) {
        TMassTimeTable mass;
        QSqlQuery q;
        RunSQL(db, QStringLiteral("SELECT * FROM TimeTable WHERE task_id=? ORDER BY dt ASC, isTimed DESC"), &q,
               {task.id});
        while (q.next()) {
            TTimeTable e;
            e.dt = dateTimeValue(q.value(QStringLiteral("dt")));
            e.weekday = q.value(QStringLiteral("weekday")).toInt();
            e.isTimed = truth(q.value(QStringLiteral("isTimed")));
            e.evType = q.value(QStringLiteral("evType")).toInt();
            e.TimeCodePart_notTimed = q.value(QStringLiteral("TimeCodePart_notTimed")).toString();
            e.TimeCodePart_notTimed.replace(u'|', u'#');
            e.started = truth(q.value(QStringLiteral("started")));
            e.MayBeExpired = truth(q.value(QStringLiteral("MayBeExpired")));
            mass.push_back(std::move(e));
        }
        q = QSqlQuery();
        RunSQL(db, QStringLiteral("UPDATE Tasks SET TimeTable=? WHERE id=?"), nullptr,
               {TimeTableColumn(mass), task.id});
    }
    RunSQL(db, QStringLiteral("DROP TABLE IF EXISTS TimeTable"));
}

// Reads all rows first, then writes each of the two columns only when convertAccessSeparators
// changed it; NULL columns read as empty text and stay unchanged.
void convertAccessTexts(Database& db, const QString& table)
{
    for (const IdText& row : readRows(db, QStringLiteral("SELECT id, StoragePaths, SourceData FROM ") + table)) {
        const QString storage = row.a.toString();
        const QString source = row.b.toString();
        const QString newStorage = convertAccessSeparators(storage);
        const QString newSource = convertAccessSeparators(source);
        if (newStorage != storage)
            RunSQL(db, QStringLiteral("UPDATE ") + table + QStringLiteral(" SET StoragePaths=? WHERE id=?"), nullptr,
                   {newStorage, row.id});
        if (newSource != source)
            RunSQL(db, QStringLiteral("UPDATE ") + table + QStringLiteral(" SET SourceData=? WHERE id=?"), nullptr,
                   {newSource, row.id});
    }
}

void step11to12(Database& db, Settings& settings, const UpgradeEnvironment& env)
{
    const QString tasks = QStringLiteral("Tasks");
    RunSQL(db, QStringLiteral("DROP TABLE IF EXISTS Queue"));
    dropColumn(db, tasks, QStringLiteral("IsEnabled"));
    dropColumn(db, QStringLiteral("Backups"), QStringLiteral("checkDateTime"));
    dropColumn(db, tasks, QStringLiteral("TimeZoneDifferent"));
    dropColumn(db, tasks, QStringLiteral("GMT_source"));
    dropColumn(db, tasks, QStringLiteral("GMT_dest"));
    addColumn(db, tasks, QStringLiteral("TimeTable"), QStringLiteral("BLOB NULL"));
    addColumn(db, tasks, QStringLiteral("PrevSyncSourceFiles"), QStringLiteral("BLOB NULL"));
    addColumn(db, tasks, QStringLiteral("DoNotDeleteSyncFiles"), QStringLiteral("BOOLEAN NULL"));
    addColumn(db, tasks, QStringLiteral("AttachZIP_maxSizeMB"), QStringLiteral("TEXT NULL"));
    addColumn(db, tasks, QStringLiteral("ActionAfterTask"), QStringLiteral("VARCHAR(15) NULL"));

    moveTimeTables(db);

    convertAccessTexts(db, tasks);
    convertAccessTexts(db, QStringLiteral("Backups"));

    // Same '|' to '#' change inside the schedule code; instr skips rows without '|'.
    RunSQL(db, QStringLiteral("UPDATE Tasks SET RaspisCode=replace(RaspisCode, '|', '#') WHERE instr(RaspisCode, '|')>0"));

    // The setting is stored scrambled: it is unscrambled, its '|' turned into '#', and scrambled
    // again, and written only when it had a '|'. An empty setting is skipped.
    const QString proxy = settings.read(QStringLiteral("SendErrorHTTPproxy"));
    if (!proxy.isEmpty()) {
        try {
            QString plain = unscramblePassword(proxy);
            if (plain.contains(u'|')) {
                plain.replace(u'|', u'#');
                settings.write(QStringLiteral("SendErrorHTTPproxy"), scramblePassword(plain));
            }
        } catch (const ZKError&) {
            // An unreadable proxy setting stays as it is: the report dialog asks for it again.
            Trace(QStringLiteral("DM.UpdateDBVerIfNeeded: SendErrorHTTPproxy cannot be read, left unchanged"));
        }
    }

    // These removals are outside the database: a rollback of this step does not bring the files
    // back, and a missing file is no error.
    for (const char* name : {"sysall.ini", "back.pid"})
        QFile::remove(QDir(env.dataFolder).filePath(QLatin1String(name)));
    settings.remove(QStringLiteral("widthFsDT"));
    settings.remove(QStringLiteral("heightDTForm"));
}

// Columns this program keeps beyond the versioned schema; each is added once, whatever the version.
// StorageVolumes: where each folder storage of a backup was mounted when it was recorded.
// DeletedList: what a differential or incremental backup's run no longer found of its reference list
// (NULL, as in older data: not known).
// VerifyAfterRun: the task reads each new backup back after its run (NULL, as in older data: no).
// SMTPSecurity: the protection of the report mail's connection (mail::MailSecurity; NULL, as in
// older data: STARTTLS when offered, a login only over an encrypted connection).
// ConfirmedEmptySources: source folders the user confirmed as really emptied, for the next run.
// With them the index of unfinished runs (schema::unfinishedRunsIndexStatement).
void addProgramColumns(Database& db)
{
    addColumn(db, QStringLiteral("Backups"), QStringLiteral("StorageVolumes"), QStringLiteral("TEXT NULL"));
    addColumn(db, QStringLiteral("Backups"), QStringLiteral("DeletedList"), QStringLiteral("BLOB NULL"));
    addColumn(db, QStringLiteral("Tasks"), QStringLiteral("VerifyAfterRun"), QStringLiteral("BOOLEAN NULL"));
    addColumn(db, QStringLiteral("Tasks"), QStringLiteral("SMTPSecurity"), QStringLiteral("INTEGER NULL"));
    addColumn(db, QStringLiteral("Tasks"), QStringLiteral("ConfirmedEmptySources"), QStringLiteral("TEXT NULL"));
    RunSQL(db, schema::unfinishedRunsIndexStatement());
}

// One upgrade: from is the version number it starts at (1.0 → 10), and run makes the change to
// from + 1.
struct Step {
    int from;
    void (*run)(Database&, Settings&, const UpgradeEnvironment&);
};

// Kept in ascending order, since UpdateDBVerIfNeeded runs them in array order from the start
// version on. The last one changes nothing; its effect is the loop's write of DBVer 1.3.
const Step steps[] = {
    {10, step10to11},
    {11, step11to12},
    {12, [](Database&, Settings&, const UpgradeEnvironment&) {}},
};

QString versionText(int number)
{
    return QString::number(number / 10) + u'.' + QString::number(number % 10);
}

// "1.0" -> 10; 0 for a text that is not a version this program can upgrade from.
int versionNumber(const QString& text)
{
    // Exactly digit, point, digit: "1.2" → 12, while "1.20" or "01.2" give 0; numbers outside
    // 10..13, such as 14 from "1.4", also give 0.
    if (text.size() != 3 || !text[0].isDigit() || text[1] != u'.' || !text[2].isDigit())
        return 0;
    const int number = text[0].digitValue() * 10 + text[2].digitValue();
    return number >= 10 && number <= 13 ? number : 0;
}

} // namespace

// NeedStorePath lines are dropped and set needStorePath, true only for the value "1", the last
// such line winning; with none it stays empty. "FTPAddress=x" becomes "accessParam=FTPAddress=x".
// A line starting with objectType=1 or objectType=3 is followed by "NeedCreateThisFolder=1", and
// "SourceData_Type=1" by an empty "accessParam=". Every line written ends with CRLF, the last one
// too.
ConvertedSourceData convertSourceDataFrom10(const QString& text)
{
    ConvertedSourceData out;
    const QStringList lines = splitLines(text);
    out.text.reserve(text.size() + 64);
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("NeedStorePath"))) {
            out.needStorePath = getValLine(line, QStringLiteral("NeedStorePath")) == u"1";
            continue;
        }
        if (line.startsWith(QLatin1String("FTPAddress=")))
            out.text += QStringLiteral("accessParam=");
        out.text += line + crlf;
        if (line.startsWith(QLatin1String("objectType=1")) || line.startsWith(QLatin1String("objectType=3")))
            out.text += QStringLiteral("NeedCreateThisFolder=1") + crlf;
        else if (line == u"SourceData_Type=1")
            out.text += QStringLiteral("accessParam=") + crlf;
    }
    return out;
}

// Works in place and keeps the length: on each line starting with accessParam= in any case, '|'
// after the key becomes '#', so "accessParam=a|b\r\n" becomes "accessParam=a#b\r\n". Lines are
// split at '\n'; other lines stay as they are.
QString convertAccessSeparators(const QString& text)
{
    QString out = text;
    const QLatin1String key("accessParam=");
    qsizetype start = 0;
    while (start < out.size()) {
        qsizetype end = out.indexOf(u'\n', start);
        if (end < 0)
            end = out.size();
        if (QStringView(out).mid(start, end - start).startsWith(key, Qt::CaseInsensitive)) {
            for (qsizetype i = start + key.size(); i < end; ++i)
                if (out[i] == u'|')
                    out[i] = u'#';
        }
        start = end + 1;
    }
    return out;
}

void UpdateDBVerIfNeeded(Database& db, Settings& settings, const UpgradeEnvironment& environment)
{
    // A missing row and an empty value both read as empty and stop with a critical error.
    const QString version = settings.read(QStringLiteral("DBVer"));
    if (version.isEmpty()) {
        const QString text = QStringLiteral("DM.UpdateDBVerIfNeeded: Error reading DBVer from INI");
        setCriticalError(text);
        throw ZKError(text);
    }
    // Already current: only the program's own columns and the index are added.
    if (version == QLatin1String(schema::currentVersion)) {
        addProgramColumns(db);
        return;
    }
    const int start = versionNumber(version);
    if (start == 0) {
        setCriticalError(QStringLiteral("DM.UpdateDBVerIfNeeded: DBVer=") + version);
        throw ZKError(msg::unknownDatabaseVersion(version));
    }
    // From 1.0 all three steps run, each in its own savepoint; from 1.2 only the last. A failure
    // in a later step keeps the earlier ones, with DBVer naming the last version reached.
    for (const Step& step : steps) {
        if (step.from < start)
            continue;
        const QString from = versionText(step.from);
        const QString to = versionText(step.from + 1);
        Trace(QStringLiteral("DM.UpdateDBVerIfNeeded: ") + from + QStringLiteral(" -> ") + to);
        try {
            // DBVer is written inside the savepoint, so the changes and the new version land
            // together or not at all.
            Savepoint transaction(db);
            step.run(db, settings, environment);
            settings.write(QStringLiteral("DBVer"), to);
            transaction.commit();
        } catch (...) {
            setCriticalError(QStringLiteral("DM.UpdateDBVerIfNeeded: step ") + from + QStringLiteral(" -> ") + to +
                             QStringLiteral(". ") + criticalError());
            throw;
        }
    }
    addProgramColumns(db);
}

// Only task types 1..3 are recounted. Full backups have ThisBackupType 1, and lastFullId is the
// last of them in dtCreate, id order. For types 2 and 3 the small count is the task's own-type
// backups with an id above lastFullId; for type 1 the stored small count is kept. For example, a
// type 2 task with a full 5, type-2 6, full 9, and type-2 10 and 12 gets 2 and 2.
void UpdateBackupsCount(Database& db, std::optional<int> taskId)
{
    struct TaskRow {
        qint64 id;
        int type;
        QVariant full;
        QVariant small;
    };
    std::vector<TaskRow> tasks;
    {
        QSqlQuery q;
        if (taskId)
            RunSQL(db, QStringLiteral("SELECT id,BackupType,BackupsCountFull,BackupsCountSmall FROM Tasks WHERE id=?"), &q,
                   {*taskId});
        else
            RunSQL(db, QStringLiteral("SELECT id,BackupType,BackupsCountFull,BackupsCountSmall FROM Tasks"), &q);
        while (q.next())
            tasks.push_back({q.value(0).toLongLong(), q.value(1).toInt(), q.value(2), q.value(3)});
    }
    for (const TaskRow& t : tasks) {
        if (t.type < 1 || t.type > 3)
            continue;
        qint64 fullCount = 0;
        qint64 lastFullId = 0;
        std::vector<std::pair<qint64, int>> backups; // id, type, in creation order
        {
            QSqlQuery q;
            RunSQL(db, QStringLiteral("SELECT id,ThisBackupType, dtCreate FROM Backups WHERE task_id=? ORDER BY dtCreate, id"),
                   &q, {t.id});
            while (q.next()) {
                backups.emplace_back(q.value(0).toLongLong(), q.value(1).toInt());
                if (backups.back().second == 1) {
                    ++fullCount;
                    lastFullId = backups.back().first;
                }
            }
        }
        qint64 smallCount = t.small.isNull() ? 0 : t.small.toLongLong();
        if (t.type != 1) {
            smallCount = 0;
            for (const auto& [id, type] : backups)
                smallCount += type == t.type && id > lastFullId;
        }
        // A NULL count counts as changed and gets stored; the row is written only when something
        // differs.
        const bool fullChanged = t.full.isNull() || t.full.toLongLong() != fullCount;
        const bool smallChanged = t.type != 1 && (t.small.isNull() || t.small.toLongLong() != smallCount);
        if (fullChanged || smallChanged)
            RunSQL(db, QStringLiteral("UPDATE Tasks SET BackupsCountFull=?, BackupsCountSmall=? WHERE id=?"), nullptr,
                   {fullCount, t.small.isNull() && t.type == 1 ? QVariant() : QVariant(smallCount), t.id});
    }
}

// Removes a task's log rows, backup rows and the task row in one savepoint: either all three go
// or, on a failure, none.
void DeleteTaskRecords(Database& db, int taskId)
{
    Savepoint transaction(db);
    RunSQL(db, QStringLiteral("DELETE FROM Log WHERE task_id=?"), nullptr, {taskId});
    RunSQL(db, QStringLiteral("DELETE FROM Backups WHERE task_id=?"), nullptr, {taskId});
    RunSQL(db, QStringLiteral("DELETE FROM Tasks WHERE id=?"), nullptr, {taskId});
    transaction.commit();
}

void ClearLogBackupIdsOfDeletedBackups(Database& db)
{
    // Rows whose backup_id is NULL are not touched, since NULL NOT IN (...) is not true.
    RunSQL(db, QStringLiteral("UPDATE Log SET backup_id=NULL WHERE backup_id NOT IN (select id from backups)"));
}

void ClearBackupLogIdsOfDeletedLogs(Database& db)
{
    RunSQL(db, QStringLiteral("UPDATE Backups SET log_id=NULL WHERE log_id NOT IN (select id from Log)"));
}

} // namespace tb
