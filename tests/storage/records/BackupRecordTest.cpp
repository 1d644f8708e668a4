/*
 * These tests check how backup rows are written to the Backups table, each against its own
 * TestDatabase. A test adds a task, fills BackupFacts, inserts a row with insertBackupRow and
 * reads the columns back with SQL. FilesOK and FailedList are stored compressed and are read back
 * through Decompress and ParseFilesOK. StoragePaths is packed text that ParseStoragePaths reads
 * back. The tests also cover the task counters, the link to a full backup, later storage updates,
 * the cases that must throw ZKError, and the refresh instruction text.
 */
#include "storage/records/BackupRecord.h"
#include "base/CriticalError.h"
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/StoragePaths.h"
#include "tests/storage/records/RecordsTestSupport.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

using test::sourceRecord;

// One parameterized row: the source records with their success flags and reasons, the first
// storage entry, and the FilesOK and FailedList contents expected from them.
struct RowCase {
    const char* name;
    TMassSourceFile files;
    TStoragePath firstStorage; // fullpath: the backup's location there
    bool isArchive;
    QString expectedBackupPath;
    QStringList expectedFilesOk; // relative paths in FilesOK
    QStringList expectedFailed;  // FailedList lines
};

// gtest prints parameter values with PrintTo, so printing only the name keeps failure output
// short.
void PrintTo(const RowCase& c, std::ostream* os)
{
    *os << c.name;
}

// Anonymous FTP with an explicit port, used to show that the recorded URL leaves the port out.
const QString ftpSettings = QStringLiteral("FTPAddress=ftp.example.org#FTPport=2121#IsAnonymous=1");

std::vector<RowCase> rowCases()
{
    // Relative paths use '|' between folders, and a trailing '|' marks a folder. Failed lines read
    // "number|source|reason", where the number is 2 for files and 1 for folders in these cases.
    // Only successful entries reach FilesOK. A "\r\n" in a reason becomes two spaces, so each
    // failure stays one line of the list.
    return {
        {"plain copy where a file and an empty folder failed in the first storage",
         {sourceRecord(u"/src/a.txt"_s, u"a.txt"_s, true),
          sourceRecord(u"/src/b.txt"_s, u"b.txt"_s, false, u"Permission denied"_s),
          sourceRecord(u"/src/empty/"_s, u"empty|"_s, false, u"Cannot create the folder"_s),
          sourceRecord(u"/src/kept/"_s, u"kept|"_s, true)},
         test::storageEntry(u"/st/2012-05-05 10-00"_s),
         false,
         u"/st/2012-05-05 10-00/"_s,
         {u"a.txt"_s, u"kept|"_s},
         {u"2|/src/b.txt|Permission denied"_s, u"1|/src/empty/|Cannot create the folder"_s}},
        {"archive with every entry stored",
         {sourceRecord(u"/src/a.txt"_s, u"a.txt"_s, true),
          sourceRecord(u"/src/d/c.txt"_s, u"d|c.txt"_s, true)},
         test::storageEntry(u"/st/2012-05-05.zip"_s),
         true,
         QString(),
         {u"a.txt"_s, u"d|c.txt"_s},
         {}},
        {"plain copy on an FTP storage records the URL without the port",
         {sourceRecord(u"/src/a.txt"_s, u"a.txt"_s, true)},
         test::storageEntry(u"/backups/2012-05-05"_s, FtpStorage, ftpSettings),
         false,
         u"ftp://ftp.example.org/backups/2012-05-05/"_s,
         {u"a.txt"_s},
         {}},
        {"a reason with line breaks stays one line",
         {sourceRecord(u"/src/x.txt"_s, u"x.txt"_s, false, u"first\r\nsecond"_s)},
         test::storageEntry(u"/st/b"_s),
         false,
         u"/st/b/"_s,
         {},
         {u"2|/src/x.txt|first  second"_s}},
    };
}

class BackupRowTest : public ::testing::TestWithParam<RowCase> {
protected:
    // Each test object owns a fresh database, so ids and rows never carry over between cases.
    test::TestDatabase data;
};

TEST_P(BackupRowTest, FileListsHoldWhatReachedTheFirstStorage)
{
    const RowCase& c = GetParam();
    BackupFacts facts;
    facts.taskId = data.addTask(u"t"_s, -1, 1);
    facts.isArchive = c.isArchive;
    facts.created = QDateTime(QDate(2012, 5, 5), QTime(10, 0));
    // The backup path stored in FilesOK is derived from the first storage. It is empty for an
    // archive and ends with '/' for a plain copy.
    const int id = insertBackupRow(data.db(), facts, c.files, filesOkBackupPath(c.firstStorage, c.isArchive),
                                   PackStoragePathsText({c.firstStorage}));

    QString backupPath;
    const TMassSourceFile listed = ParseFilesOK(
        Decompress(data.value(u"SELECT FilesOK FROM Backups WHERE id=?"_s, {id}).toByteArray()), &backupPath);
    EXPECT_EQ(backupPath, c.expectedBackupPath);
    QStringList relative;
    for (const TSourceFile& f : listed)
        relative << f.relativePath();
    EXPECT_EQ(relative, c.expectedFilesOk);

    EXPECT_EQ(data.value(u"SELECT FailedCount FROM Backups WHERE id=?"_s, {id}).toInt(),
              c.expectedFailed.size());
    const QVariant failed = data.value(u"SELECT FailedList FROM Backups WHERE id=?"_s, {id});
    // With no failures FailedList is NULL rather than empty compressed text. FailedCount always
    // equals the number of failed lines.
    if (c.expectedFailed.isEmpty())
        EXPECT_TRUE(failed.isNull());
    else
        EXPECT_EQ(Decompress(failed.toByteArray()).split(u"\r\n"_s), c.expectedFailed);
}

INSTANTIATE_TEST_SUITE_P(Rows, BackupRowTest, ::testing::ValuesIn(rowCases()));

class BackupRecordTest : public ::testing::Test {
protected:
    // This uses EXPECT rather than ASSERT because gtest ASSERTs work only in functions returning
    // void.
    QSqlRecord row(int id)
    {
        QSqlQuery q;
        RunSQL(data.db(), u"SELECT * FROM Backups WHERE id=?"_s, &q, {id});
        EXPECT_TRUE(q.next());
        return q.record();
    }

    test::TestDatabase data;
};

TEST_F(BackupRecordTest, ColumnsOfArchivesAndPlainCopies)
{
    const int task = data.addTask(u"t"_s, -1, 1);
    BackupFacts archive;
    archive.taskId = task;
    archive.logId = 17;
    archive.created = QDateTime(QDate(2012, 5, 5), QTime(10, 0, 7));
    archive.sourceData = u"SourceData_Type=1"_s;
    // Both sizes exceed the range of a 32-bit int, and reading them back as text compares all
    // their digits exactly.
    archive.dataSize = 5'000'000'000;
    archive.filesCount = 2;
    archive.isArchive = true;
    archive.volumeCount = 3;
    archive.archiveSize = 4'100'000'000;
    archive.zipPassword = u"c2VjcmV0"_s;
    archive.zipEncryptMethod = 3;
    archive.compressionLevel = 9;
    const int a = insertBackupRow(data.db(), archive, {}, {}, test::packedEntries({u"/st/a.zip"_s}));
    const QSqlRecord r = row(a);
    // With the type left at its default, the row records type 1 and no full-backup link.
    EXPECT_EQ(r.value(u"isCuttedInfo"_s).toInt(), 0);
    EXPECT_EQ(r.value(u"task_id"_s).toInt(), task);
    EXPECT_EQ(r.value(u"ThisBackupType"_s).toInt(), 1);
    EXPECT_TRUE(r.value(u"Backup_id_full"_s).isNull());
    EXPECT_EQ(r.value(u"isArchive"_s).toInt(), 1);
    EXPECT_EQ(r.value(u"VolumeCount"_s).toInt(), 3);
    EXPECT_EQ(r.value(u"ArchiveSize"_s).toString(), u"4100000000"_s);
    EXPECT_EQ(r.value(u"DataSize"_s).toString(), u"5000000000"_s);
    EXPECT_EQ(r.value(u"FilesCount"_s).toInt(), 2);
    EXPECT_EQ(r.value(u"ZIPpassword"_s).toString(), u"c2VjcmV0"_s);
    EXPECT_EQ(r.value(u"ZIPEncryptMethod"_s).toInt(), 3);
    EXPECT_EQ(r.value(u"dtCreate"_s).toDateTime(), archive.created);
    EXPECT_EQ(r.value(u"log_id"_s).toInt(), 17);
    EXPECT_EQ(r.value(u"SourceData"_s).toString(), u"SourceData_Type=1"_s);
    EXPECT_EQ(ParseStoragePaths(r.value(u"StoragePaths"_s).toString(), false).value(0).fullpath,
              u"/st/a.zip"_s);

    // The same facts written as a plain copy: the archive-only columns must be NULL even though
    // the facts still carry their values.
    BackupFacts plain = archive;
    plain.isArchive = false;
    const int p = insertBackupRow(data.db(), plain, {}, u"/st/b/"_s, test::packedEntries({u"/st/b"_s}));
    const QSqlRecord q = row(p);
    EXPECT_EQ(q.value(u"isArchive"_s).toInt(), 0);
    for (const char* column : {"VolumeCount", "ArchiveSize", "ZIPpassword", "ZIPEncryptMethod"})
        EXPECT_TRUE(q.value(QLatin1String(column)).isNull()) << column;
}

// The counters follow every new row; a differential or incremental row names the full backup it
// builds on, the latest one unless the caller names another.
TEST_F(BackupRecordTest, DependantsNameTheirFullBackupAndCountersFollow)
{
    const int task = data.addTask(u"t"_s, -1, 1, {{u"BackupType"_s, 2}});
    BackupFacts facts;
    facts.taskId = task;
    int minute = 0;
    // Each row is created one minute after the previous one and gets its own storage path, so
    // insertion order is unambiguous.
    const auto add = [&](int type, int fullId = 0) {
        facts.type = type;
        facts.fullBackupId = fullId;
        facts.created = QDateTime(QDate(2012, 5, 5), QTime(10, minute++));
        return insertBackupRow(data.db(), facts, {}, {},
                               test::packedEntries({u"/st/x"_s + QString::number(minute)}));
    };
    // Order of rows: full1, diff1, full2, diff2, diff3, then named with full1 given explicitly.
    // Each dependent row without a named full links the latest full at the time it is inserted.
    const int full1 = add(1);
    const int diff1 = add(2);
    const int full2 = add(1);
    const int diff2 = add(2);
    const int diff3 = add(2);
    const int named = add(2, full1);
    EXPECT_EQ(data.value(u"SELECT Backup_id_full FROM Backups WHERE id=?"_s, {diff1}).toInt(), full1);
    EXPECT_EQ(data.value(u"SELECT Backup_id_full FROM Backups WHERE id=?"_s, {diff2}).toInt(), full2);
    EXPECT_EQ(data.value(u"SELECT Backup_id_full FROM Backups WHERE id=?"_s, {diff3}).toInt(), full2);
    EXPECT_EQ(data.value(u"SELECT Backup_id_full FROM Backups WHERE id=?"_s, {named}).toInt(), full1);
    // Two full rows were added. Three dependent rows follow full2, matching BackupsCountSmall.
    EXPECT_EQ(data.value(u"SELECT BackupsCountFull FROM Tasks WHERE id=?"_s, {task}).toInt(), 2);
    EXPECT_EQ(data.value(u"SELECT BackupsCountSmall FROM Tasks WHERE id=?"_s, {task}).toInt(), 3);
}

TEST_F(BackupRecordTest, GrowingStorageListAndRefusedWrites)
{
    const int task = data.addTask(u"t"_s, -1, 1);
    BackupFacts facts;
    facts.taskId = task;
    const int id = insertBackupRow(data.db(), facts, {}, {}, test::packedEntries({u"/s1/b"_s}));
    // The update replaces both StoragePaths and SourceData of an existing row.
    updateBackupStorages(data.db(), id, test::packedEntries({u"/s1/b"_s, u"/s2/b"_s}), u"new sources"_s);
    const TMassStoragePaths stored = ParseStoragePaths(
        data.value(u"SELECT StoragePaths FROM Backups WHERE id=?"_s, {id}).toString(), false);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].fullpath, u"/s2/b"_s);
    EXPECT_EQ(data.value(u"SELECT SourceData FROM Backups WHERE id=?"_s, {id}).toString(), u"new sources"_s);

    // A row that is gone is an error, not a silent success.
    EXPECT_THROW(updateBackupStorages(data.db(), id + 100, test::packedEntries({u"/s1/b"_s}), {}), ZKError);
    // A path a file list cannot hold leaves the database as it was.
    const QVariant before = data.value(u"SELECT count(*) FROM Backups"_s);
    // A newline in a path cannot be held in a line-based file list, so the insert throws. The
    // unchanged row count shows that no partial row was left.
    EXPECT_THROW(insertBackupRow(data.db(), facts, {sourceRecord(u"/src/a\nb"_s, u"a\nb"_s, true)}, {},
                                 test::packedEntries({u"/s1/c"_s})),
                 ZKError);
    EXPECT_EQ(data.value(u"SELECT count(*) FROM Backups"_s), before);
}

TEST(RefreshInstruction, Text)
{
    // The text is "1:RefreshBackups:" followed by '#'-separated fields, where the bool becomes
    // isDeleted=1 or 0.
    EXPECT_EQ(refreshBackupsInstruction(5, 9, true), u"1:RefreshBackups:task_id=5#backup_id=9#isDeleted=1"_s);
    EXPECT_EQ(refreshBackupsInstruction(5, 0, false),
              u"1:RefreshBackups:task_id=5#backup_id=0#isDeleted=0"_s);
}

} // namespace
} // namespace tb
