/*
 * Tests the import of data from an older program version. FixtureReader serves old table rows from
 * memory, importOldData writes tasks, groups, schedules, storages, sources and backups into a test
 * database, and the test reads the rows back to check them. The template and path converters are
 * checked on their own. Further tests show that a task that fails conversion is skipped with a
 * single error line, and that a table that cannot be read throws ZKError with no task written.
 */
#include "ui/import/ImportData.h"

#include "base/CriticalError.h"
#include "codec/SourceData.h"
#include "store/Database.h"
#include "tests/engine/EngineTestSupport.h"

#include <QDir>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

// Serves old rows from in-memory tables. A table that was not filled throws ZKError, which is how
// UnreadableTablesWriteNothing makes the import fail.
class FixtureReader : public OldDataReader {
public:
    QHash<QString, QVector<OldRow>> tables;
    QVector<OldRow> rows(const QString& table) override
    {
        if (!tables.contains(table))
            throw ZKError(u"no table "_s + table);
        return tables.value(table);
    }
};

// Each letter run becomes a bracketed variable only once, so a second YYYY stays literal. Lower dd
// becomes [DD] and yy becomes [YY], while h, m, s, hh and HH keep their case. The prefix is put in
// front unchanged even when it holds letters.
TEST(OldTemplateTest, LettersBecomeVariablesOnce)
{
    const struct {
        const char* name;
        const char* prefix;
        const char* oldTemplate;
        const char* converted;
    } cases[] = {
        {"date", "arc_", "YYYY-MM-DD", "arc_[YYYY]-[MM]-[DD]"},
        {"second year stays", "", "YYYY YYYY", "[YYYY] YYYY"},
        {"short forms", "", "D.M.yy h-m-s", "[D].[M].[YY] [h]-[m]-[s]"},
        {"lower day and hour", "", "dd hh mm ss", "[DD] [hh] [mm] [ss]"},
        {"prefix untouched", "MyDD_", "HH", "MyDD_[HH]"},
        {"no letters", "x", "-_-", "x-_-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convertOldTemplate(QString::fromUtf8(c.prefix), QString::fromUtf8(c.oldTemplate)),
                  QString::fromUtf8(c.converted))
            << c.name;
}

class ImportDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::loadDictionary(); }

    // Builds a Tasks row with the fields every case needs. A null gr leaves the task without a
    // group, as Docs shows with its parent_id of -1.
    static OldRow task(int id, const QVariant& gr, int sort, const QString& name)
    {
        return {{u"id"_s, QString::number(id)}, {u"gr"_s, gr},       {u"sort"_s, QString::number(sort)},
                {u"name"_s, name},              {u"comment"_s, u"c"_s}, {u"archivePath"_s, u"C:\\Backup\\"_s},
                {u"doArchive"_s, u"0"_s},       {u"templateArch"_s, u"YYYY-MM-DD"_s}};
    }
    // A weekly schedule row at 10:30, every week, on the given day digits; the test reads "7" as
    // Sunday.
    static OldRow weekly(int taskId, const QString& days)
    {
        return {{u"task_id"_s, QString::number(taskId)}, {u"IsEnabled"_s, u"1"_s}, {u"raspis"_s, u"x"_s},
                {u"stype"_s, u"2"_s},   {u"nWeeks"_s, u"1"_s}, {u"daysOfWeek"_s, days},
                {u"isPeriodically"_s, u"0"_s}, {u"H"_s, u"10"_s}, {u"M"_s, u"30"_s}};
    }
    // Returns the first matching row's columns by name, or an empty hash when nothing matches.
    QVariantHash row(const QString& sql, const QVariantList& values)
    {
        QSqlQuery q;
        RunSQL(data.db(), sql, &q, values);
        QVariantHash out;
        if (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                out.insert(q.record().fieldName(i), q.value(i));
        return out;
    }

    test::TempDir dir;
    test::TestDatabase data;
    FixtureReader reader;
    QStringList lines;
};

// Older tasks: one alone with an archive setup, FTP and upload storages and a weekly schedule; two
// in group 2, the second without a schedule row; backups of which one is still on disk.
TEST_F(ImportDataTest, ConvertsTasksGroupsAndBackups)
{
    // An existing top-level task at sort 4 makes the imported top-level places start at 5.
    data.addTask(u"existing"_s, -1, 4);
    OldRow docs = task(7, QVariant(), 1, u"Docs"_s);
    docs.insert({{u"doArchive"_s, u"1"_s}, {u"compressionLevel"_s, u"9"_s}, {u"PwdZip"_s, u"zp"_s},
                 {u"SplitArch"_s, u"True"_s}, {u"TomSizeCustomArch"_s, u"100"_s}, {u"IsQuota"_s, u"1"_s},
                 {u"quota"_s, u"3"_s}, {u"isUploadFTP"_s, u"1"_s}, {u"FTPFolder"_s, u"backups"_s},
                 {u"FTPAddr"_s, u"ftp.example.org"_s}, {u"FTPAccess"_s, u"1"_s}, {u"FTPLogin"_s, u"u"_s},
                 {u"FTPPassword"_s, u"p"_s}, {u"isUploadFolder"_s, u"1"_s},
                 {u"UploadFolder"_s, u"\\\\srv\\share\\b\\"_s}, {u"prefixArch"_s, u"d_"_s},
                 {u"sendMail"_s, u"1"_s}, {u"sendOnlyErr"_s, u"1"_s}, {u"email"_s, u"a@x.org"_s},
                 {u"emailCopy"_s, u"b@x.org"_s}, {u"emailRepDetail"_s, u"0"_s},
                 {u"Subject"_s, QString(60, u's')}});
    // The rows come out of order: group 2 holds B (sort 2) and A (sort 1), and Docs stands alone.
    reader.tables[u"Tasks"_s] = {task(9, u"2"_s, 2, u"B"_s), docs, task(8, u"2"_s, 1, u"A"_s)};
    reader.tables[u"Schedule"_s] = {weekly(7, u"135"_s), weekly(8, u"7"_s)};
    reader.tables[u"TaskFiles"_s] = {
        {{u"task_id"_s, u"8"_s}, {u"fullpath"_s, u"C:\\Data\\"_s}, {u"isFolder"_s, u"1"_s},
         {u"IsInclusiveMask"_s, u"1"_s}, {u"mask"_s, u"*.doc"_s}, {u"IsRecurFolder"_s, u"1"_s},
         {u"ExcludeFolders"_s, u"tmp;cache"_s}},
        {{u"task_id"_s, u"8"_s}, {u"fullpath"_s, u"C:\\Flat"_s}, {u"isFolder"_s, u"1"_s},
         {u"IsRecurFolder"_s, u"0"_s}},
        {{u"task_id"_s, u"8"_s}, {u"fullpath"_s, u"C:\\one.txt"_s}, {u"isFolder"_s, u"0"_s}}};
    QDir().mkpath(dir.file(u"copy/sub"_s));
    dir.write(u"copy/sub/f.txt"_s, "12345");
    dir.write(u"copy/g.txt"_s, "123");
    const auto archive = [](int id, const QString& path, int count) {
        return OldRow{{u"id"_s, QString::number(id)}, {u"task_id"_s, u"7"_s}, {u"fullpath"_s, path},
                      {u"ArchCount"_s, QString::number(count)}, {u"YearCreate"_s, u"2009"_s},
                      {u"MonthCreate"_s, u"1"_s}, {u"DayCreate"_s, u"2"_s}, {u"HourCreate"_s, u"10"_s},
                      {u"MinCreate"_s, u"5"_s}, {u"SecCreate"_s, u"0"_s}};
    };
    // Archive 2 points to a missing file and archive 1 to the copy folder that exists.
    reader.tables[u"Archives"_s] = {archive(2, dir.file(u"gone.zip"_s), 2), archive(1, dir.file(u"copy"_s), 0)};

    ImportHooks hooks;
    hooks.log = [this](const QString& line) { lines << line; };
    hooks.now = QDateTime(QDate(2026, 12, 1), QTime(9, 0));
    // 3 counts the imported old tasks; the row made for group 2 is not counted.
    EXPECT_EQ(importOldData(data.db(), reader, hooks), 3);
    EXPECT_TRUE(lines.filter(u"Error:"_s).isEmpty()) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.filter(u"Warning:"_s).size(), 1);
    EXPECT_EQ(lines.first(), u"Заданий для импорта: 3"_s);

    // Places: the lone task first (no group sorts first), then the group with both of its tasks.
    const QVariantHash d = row(u"SELECT * FROM Tasks WHERE name='Docs'"_s, {});
    EXPECT_EQ(d[u"parent_id"_s].toInt(), -1);
    // Docs gets 5 and the group 6, continuing after the existing sort 4 with the groupless task
    // first.
    EXPECT_EQ(d[u"sort"_s].toInt(), 5);
    const QVariantHash g = row(u"SELECT * FROM Tasks WHERE TaskType=0"_s, {});
    EXPECT_EQ(g[u"name"_s].toString(), u"Группа заданий 2"_s);
    EXPECT_EQ(g[u"sort"_s].toInt(), 6);
    EXPECT_TRUE(g[u"IsScheduled"_s].toBool()); // the schedule of its first task (Sunday)
    EXPECT_EQ(data.value(u"SELECT COUNT(*) FROM Tasks WHERE TaskType=0"_s).toInt(), 1);
    const QVariantHash a = row(u"SELECT * FROM Tasks WHERE name='A'"_s, {});
    const QVariantHash b = row(u"SELECT * FROM Tasks WHERE name='B'"_s, {});
    EXPECT_EQ(a[u"parent_id"_s], g[u"id"_s]);
    EXPECT_EQ(b[u"parent_id"_s], g[u"id"_s]);
    EXPECT_EQ(a[u"sort"_s].toInt(), 1);
    EXPECT_EQ(b[u"sort"_s].toInt(), 2);
    EXPECT_FALSE(b[u"IsScheduled"_s].toBool()); // no schedule row: imported, unscheduled

    // The lone task's settings.
    EXPECT_EQ(d[u"TemplateNaming"_s].toString(), u"d_[YYYY]-[MM]-[DD]"_s);
    EXPECT_TRUE(d[u"DoArchive"_s].toBool());
    EXPECT_EQ(d[u"ZIPcompressionLevel"_s].toInt(), 9);
    EXPECT_EQ(d[u"ZIPEncryptMethod"_s].toInt(), 0);
    EXPECT_FALSE(d[u"ZIPpassword"_s].toString().isEmpty());
    // The ZIP password is stored scrambled: neither empty nor as given.
    EXPECT_NE(d[u"ZIPpassword"_s].toString(), u"zp"_s); // scrambled
    EXPECT_EQ(d[u"ZIPVolumeSize"_s].toInt(), 100);
    EXPECT_EQ(d[u"QuotaFull"_s].toInt(), 3);
    EXPECT_TRUE(d[u"IsScheduled"_s].toBool());
    EXPECT_FALSE(d[u"RaspisString"_s].toString().isEmpty());
    EXPECT_TRUE(d[u"TimeTable"_s].isValid() && !d[u"TimeTable"_s].isNull());
    // sendMail together with sendOnlyErr gives notify type 2.
    EXPECT_EQ(d[u"EmailNotifyType"_s].toInt(), 2);
    // The 60-character old subject is stored cut to 54 characters.
    EXPECT_EQ(d[u"Subject"_s].toString().size(), 54);
    EXPECT_EQ(d[u"ShortRecipients"_s].toString(), u"a@x.org,b@x.org"_s);
    // The three storages come in order: the archive path, the FTP folder made absolute, and the
    // upload folder as a UNC path with slashes.
    const TMassStoragePaths storages = ParseStoragePaths(d[u"StoragePaths"_s].toString(), false);
    ASSERT_EQ(storages.size(), 3);
    EXPECT_EQ(storages[0].fullpath, u"C:/Backup"_s);
    EXPECT_EQ(storages[1].fullpath, u"/backups"_s);
    EXPECT_EQ(storages[1].TypePath, FtpStorage);
    const FTPSettings ftp = ReadFTPSettings(storages[1].accessParam);
    EXPECT_EQ(ftp.address, u"ftp.example.org"_s);
    // The old row names neither the port nor the try count, so 21 and 3 come from defaults.
    EXPECT_EQ(ftp.port, u"21"_s);
    EXPECT_FALSE(ftp.isAnonymous);
    EXPECT_EQ(ftp.password, u"p"_s);
    EXPECT_EQ(ftp.tryCount, 3);
    EXPECT_EQ(storages[2].fullpath, u"//srv/share/b"_s);

    // Sources of A: recursive folder with its exclusions, a non-recursive folder, a file.
    const TSourceList sources = ReadSourceData(a[u"SourceData"_s].toString());
    ASSERT_EQ(sources.items.size(), 3);
    EXPECT_EQ(sources.items[0].fullpath, u"C:/Data"_s);
    // ExcludeFolders "tmp;cache" becomes two type-1 entries, each ending with ";". The
    // non-recursive folder gets "-1", and the file entry has object type 2.
    EXPECT_EQ(sources.items[0].excludedObjects, u"1:tmp;1:cache;"_s);
    EXPECT_EQ(sources.items[1].excludedObjects, u"-1"_s);
    EXPECT_EQ(sources.items[2].objectType, 2);
    // B had no TaskFiles rows, so its SourceData is empty.
    EXPECT_TRUE(b[u"SourceData"_s].toString().isEmpty());

    // Backups in the older order: the copy still there is read whole, the gone archive is cut.
    QSqlQuery q;
    RunSQL(data.db(), u"SELECT isCuttedInfo, isArchive, VolumeCount, FilesCount, DataSize, dtCreate, ZIPpassword "
                      "FROM Backups WHERE task_id=? ORDER BY id"_s, &q, {d[u"id"_s]});
    ASSERT_TRUE(q.next());
    EXPECT_FALSE(q.value(0).toBool());
    EXPECT_FALSE(q.value(1).toBool());
    EXPECT_EQ(q.value(3).toInt(), 2);
    // 8 bytes is 5 from f.txt plus 3 from g.txt, and 2 is the number of files read from the copy
    // on disk.
    EXPECT_EQ(q.value(4).toLongLong(), 8);
    ASSERT_TRUE(q.next());
    // The missing archive keeps only its old data: marked as cut, an archive, 2 volumes from
    // ArchCount, and 0 files.
    EXPECT_TRUE(q.value(0).toBool());
    EXPECT_TRUE(q.value(1).toBool());
    EXPECT_EQ(q.value(2).toInt(), 2);
    EXPECT_EQ(q.value(3).toInt(), 0);
    EXPECT_FALSE(q.next());
}

// A trailing separator is dropped except after a drive root, which keeps "C:/".
TEST(OldPathTest, SeparatorsBecomeSlashes)
{
    EXPECT_EQ(convertOldPath(u"C:\\Backup\\"_s), u"C:/Backup"_s);
    EXPECT_EQ(convertOldPath(u"C:\\"_s), u"C:/"_s);
    EXPECT_EQ(convertOldPath(u"\\\\pc\\share\\"_s), u"//pc/share"_s);
}

// A task that cannot be converted is logged and skipped; the next one is imported.
TEST_F(ImportDataTest, FailingTaskIsSkipped)
{
    reader.tables[u"Tasks"_s] = {task(1, QVariant(), 1, u"Bad"_s), task(2, QVariant(), 2, u"Good"_s)};
    reader.tables[u"Schedule"_s] = {};
    // The Bad task's file path holds a newline and fails conversion; only Good is written, and one
    // Error line names Bad.
    reader.tables[u"TaskFiles"_s] = {{{u"task_id"_s, u"1"_s}, {u"fullpath"_s, u"C:\\a\nb"_s}, {u"isFolder"_s, u"0"_s}}};
    reader.tables[u"Archives"_s] = {};
    ImportHooks hooks;
    hooks.log = [this](const QString& line) { lines << line; };
    EXPECT_EQ(importOldData(data.db(), reader, hooks), 1);
    const QStringList errors = lines.filter(u"Error: "_s);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(u"\"Bad\""_s));
    EXPECT_FALSE(data.value(u"SELECT id FROM Tasks WHERE name='Bad'"_s).isValid());
    EXPECT_TRUE(data.value(u"SELECT id FROM Tasks WHERE name='Good'"_s).isValid());
}

// An older file that cannot be read writes nothing.
TEST_F(ImportDataTest, UnreadableTablesWriteNothing)
{
    reader.tables[u"Tasks"_s] = {task(1, QVariant(), 1, u"A"_s)};
    // Only Tasks is filled, so reading any other table throws and the whole import stops with no
    // task written.
    EXPECT_THROW(importOldData(data.db(), reader, {}), ZKError);
    EXPECT_EQ(data.value(u"SELECT COUNT(*) FROM Tasks"_s).toInt(), 0);
}

} // namespace
} // namespace tb
