/*
 * Supplies the SQL that builds a new, empty database at the current schema version: the Tasks,
 * Backups, Log and INI tables, their indexes and the starting INI rows. The partial index of
 * unfinished runs comes from one function, so a new database and an upgraded one get the same
 * statement.
 */
#include "store/Schema.h"

namespace tb::schema {

// Kinds: counter = INTEGER PRIMARY KEY AUTOINCREMENT, yes/no = BOOLEAN (0/1), text = TEXT or
// VARCHAR(n), memo = TEXT, compressed memo = BLOB (a zlib stream), date/time = DATETIME (ISO text
// in local time, so that ordering by the column orders by time).
QStringList createStatements()
{
    // Run in list order: each CREATE INDEX and INSERT needs its table made before it. The DBVer
    // row must equal schema::currentVersion so that UpdateDBVerIfNeeded runs no step on this
    // database; the columns addProgramColumns adds (StorageVolumes, DeletedList, VerifyAfterRun,
    // SMTPSecurity, ConfirmedEmptySources) are already here, so each of its addColumn calls skips.
    return {
        QStringLiteral(R"(CREATE TABLE Tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent_id INTEGER,
    sort INTEGER,
    name VARCHAR(255),
    comment VARCHAR(255),
    TaskType INTEGER,
    IsScheduled BOOLEAN,
    RaspisCode TEXT,
    RaspisString TEXT,
    TimeTable BLOB NULL,
    ExpiredAction INTEGER,
    BackupType INTEGER,
    DoArchive BOOLEAN,
    SourceData TEXT,
    StoragePaths TEXT,
    NeedStorePath BOOLEAN NULL,
    isEmptyFoldersEnabled BOOLEAN NULL,
    TemplateNaming VARCHAR(255),
    ZIPcompressionLevel INTEGER,
    ZIPSplit BOOLEAN,
    ZIPVolumeSize INTEGER,
    ZIPEncryptMethod INTEGER NULL,
    ZIPpassword VARCHAR(255) NULL,
    ZIPDoNotCompressTypes TEXT,
    DiskSpaceWarning INTEGER NULL,
    AttachZIP_maxSizeMB TEXT NULL,
    QuotaFull INTEGER NULL,
    QuotaSmall INTEGER NULL,
    BackupsCountFull INTEGER,
    BackupsCountSmall INTEGER,
    PrevSyncSourceFiles BLOB NULL,
    DoNotDeleteSyncFiles BOOLEAN NULL,
    ActionAfterTask VARCHAR(15) NULL,
    NeedExecute_1 BOOLEAN,
    ExecuteCommand_1 TEXT,
    LimitExecute_1 INTEGER,
    BreakIfNoExecute_1 BOOLEAN,
    PauseAfterExecute_1 INTEGER,
    NeedExecute_2 BOOLEAN,
    ExecuteCommand_2 TEXT,
    LimitExecute_2 INTEGER,
    PauseBeforeExecute_2 INTEGER,
    IsCondFileFolder BOOLEAN,
    CondObjType INTEGER,
    CondPath TEXT,
    CondExists INTEGER,
    IsCondHost BOOLEAN,
    Host TEXT,
    PingSettings TEXT,
    IsCondApp BOOLEAN,
    App TEXT,
    RunningType INTEGER,
    EmailNotifyType INTEGER,
    NetsendNotifyType INTEGER,
    ScreenNotifyType INTEGER,
    FromEmail TEXT,
    SMTPhost TEXT,
    SMTPport INTEGER,
    IsSMTPauth BOOLEAN,
    SMTPlogin TEXT,
    SMTPpwd TEXT,
    isDetailedReport BOOLEAN,
    DetailedRecipients TEXT,
    DetailedLanguage INTEGER,
    isShortReport BOOLEAN,
    ShortRecipients TEXT,
    ShortLanguage INTEGER,
    Subject TEXT,
    NetsendRecipient TEXT,
    VerifyAfterRun BOOLEAN NULL,
    SMTPSecurity INTEGER NULL,
    ConfirmedEmptySources TEXT NULL
))"),
        QStringLiteral(R"(CREATE TABLE Backups (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id INTEGER,
    log_id INTEGER NULL,
    dtCreate DATETIME,
    ThisBackupType INTEGER,
    Backup_id_full INTEGER NULL,
    isArchive BOOLEAN,
    VolumeCount INTEGER,
    ArchiveSize VARCHAR(20),
    DataSize VARCHAR(20),
    FilesCount INTEGER,
    FailedCount INTEGER,
    FailedList BLOB NULL,
    FilesOK BLOB,
    StoragePaths TEXT,
    SourceData TEXT,
    ZIPpassword VARCHAR(255) NULL,
    ZIPEncryptMethod INTEGER NULL,
    isCuttedInfo BOOLEAN,
    StorageVolumes TEXT NULL,
    DeletedList BLOB NULL
))"),
        QStringLiteral(R"(CREATE TABLE Log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id INTEGER,
    task_start DATETIME,
    log BLOB,
    status INTEGER,
    backup_id INTEGER NULL,
    ThisBackupType SMALLINT NULL,
    SynchResult BLOB NULL
))"),
        QStringLiteral(R"(CREATE TABLE INI (
    name VARCHAR(255),
    value VARCHAR(255),
    comment VARCHAR(255)
))"),
        QStringLiteral("CREATE INDEX Backups_task ON Backups(task_id)"),
        QStringLiteral("CREATE INDEX Log_task ON Log(task_id, task_start)"),
        unfinishedRunsIndexStatement(),
        QStringLiteral("CREATE INDEX INI_name ON INI(name)"),
        QStringLiteral("INSERT INTO INI (name,value,comment) VALUES ('DBVer','1.3','Версия базы данных')"),
        QStringLiteral("INSERT INTO INI (name,value,comment) VALUES "
                       "('ShowErrorIfError','1','Показать текст ошибки')"),
        QStringLiteral("INSERT INTO INI (name,value,comment) VALUES "
                       "('RestartProgramIfError','1','Перезапуск программы в случае ошибки')"),
    };
}

// A partial index holding only the Log rows that match unfinishedRunCondition. SQLite uses a
// partial index only for a query whose WHERE implies the index's WHERE, so queries for unfinished
// runs should use the same constant. IF NOT EXISTS lets addProgramColumns run it on every start
// without failing, also on a database made by createStatements.
QString unfinishedRunsIndexStatement()
{
    // The condition text is appended as it stands; it is a constant of the schema, not input.
    return QStringLiteral("CREATE INDEX IF NOT EXISTS Log_unfinished ON Log(id) WHERE ") +
           QLatin1String(unfinishedRunCondition);
}

} // namespace tb::schema
