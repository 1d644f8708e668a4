/*
 * Tests how chooseBackupType picks the type of the next run for a task (full, differential,
 * incremental or synchronisation) from the backups already recorded for it, and how local scans
 * compare files against reference lists built from those backups. Each test gets a fresh database
 * carrying the full schema in a temporary directory, plus an empty source folder. addBackup writes
 * Backups rows with a compressed list of files, write creates files with a fixed modification time
 * so change detection is deterministic, and scan runs scanLocal over the folder, optionally
 * against a reference list.
 */
#include "codec/Compress.h"
#include "codec/FileLists.h"
#include "codec/SourceData.h"
#include "engine/scan/BackupType.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <utime.h>

namespace tb {
namespace {

class BackupTypeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db = std::make_unique<Database>(dir.file(QStringLiteral("t.tid")), QStringLiteral("types"));
        db->connect();
        for (const QString& sql : schema::createStatements())
            RunSQL(*db, sql);
        source = dir.file(QStringLiteral("src"));
        QDir().mkpath(source);
    }

    // Records a backup of task 1 made `minutes` after a fixed moment, holding `files`.
    int addBackup(int type, int minutes, const TMassSourceFile& files = {}, int fullId = 0)
    {
        // DataSize is stored as text holding the sum of the file sizes, which unchangedSinceFull
        // later reads back as previousFullDataSize.
        qint64 bytes = 0;
        for (const TSourceFile& f : files)
            bytes += f.size;
        RunSQL(*db,
               QStringLiteral("INSERT INTO Backups (task_id, dtCreate, ThisBackupType, Backup_id_full, DataSize, FilesOK) "
                              "VALUES (1, ?, ?, ?, ?, ?)"),
               nullptr,
               {QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(minutes * 60), type,
                fullId ? QVariant(fullId) : QVariant(), QString::number(bytes), Compress(PackFilesOK(QString(), files, false))});
        QSqlQuery q;
        // The new row's id is taken as the largest id in the table, which holds because ids only
        // grow within a test.
        RunSQL(*db, QStringLiteral("SELECT max(id) FROM Backups"), &q);
        q.next();
        return q.value(0).toInt();
    }

    ScanResult scan(const TMassSourceFile* reference = nullptr)
    {
        TSourceData s;
        s.fullpath = source;
        s.objectType = 1;
        s.masks = QStringLiteral("*.*");
        ScanRequest r;
        r.sourceList = PackSourceData(LocalSources, QString(), {s});
        // With no reference, scan returns every file in the folder, so a full backup can be
        // recorded from it.
        r.reference = reference;
        return scanLocal(r);
    }

    void write(const QString& name, const QByteArray& data, qint64 mtime)
    {
        dir.write(QStringLiteral("src/") + name, data);
        // Both access and modification times are set to mtime, so a later scan sees exactly the
        // timestamp the test chose.
        struct utimbuf t {};
        t.actime = t.modtime = time_t(mtime);
        ::utime(QFile::encodeName(source + u'/' + name).constData(), &t);
    }

    static QStringList names(const ScanResult& r)
    {
        QStringList out;
        for (const TSourceFile& f : r.files)
            out << f.relativePath();
        // Sorted so the comparisons do not depend on the order in which the scan visits files.
        out.sort();
        return out;
    }

    test::TempDir dir;
    std::unique_ptr<Database> db;
    QString source;
};

TEST_F(BackupTypeTest, DecisionRules)
{
    struct Case {
        const char* name;
        int configured;
        QVariant quotaFull, quotaSmall;
        bool forceFull;
        QVector<int> existing; // types of earlier backups, oldest first
        int expectedType;
        const char* reasonNumber; // "[N]" the reason starts with, or ""
    };
    // Incrementals (3) are counted against QuotaSmall after the last full: with a quota of 3, two
    // allow another one and three force a full with reason [736]. A differential among them is not
    // counted. With QuotaSmall empty every run is full, and with QuotaFull 2 three fulls still
    // give a full with no reason.
    const Case cases[] = {
        {"first differential run is full", 2, {}, 3, false, {}, 1, "[455]"},
        {"forced full copy", 2, {}, 3, true, {1, 2}, 1, "[874]"},
        {"too many full backups", 2, 2, 3, false, {1, 1, 1}, 1, ""},
        {"room for one more incremental", 3, {}, 3, false, {1, 3, 3}, 3, ""},
        {"fourth incremental is full", 3, {}, 3, false, {1, 3, 3, 3}, 1, "[736]"},
        {"a differential made earlier does not count", 3, {}, 3, false, {1, 2, 3, 3}, 3, ""},
        {"empty QuotaSmall: always full", 2, {}, {}, false, {1}, 1, "[246]"},
        {"full task", 1, {}, {}, false, {1}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSQL(*db, QStringLiteral("DELETE FROM Backups"));
        int minute = 0;
        int full = 0;
        for (int type : c.existing) {
            // Each non-full backup points at the most recent full backup before it, as a real
            // chain would.
            const int id = addBackup(type, ++minute, {}, type == 1 ? 0 : full);
            if (type == 1)
                full = id;
        }
        TypeTask task;
        task.id = 1;
        task.configuredType = c.configured;
        task.quotaFull = c.quotaFull;
        task.quotaSmall = c.quotaSmall;
        const TypeChoice choice = chooseBackupType(*db, task, c.forceFull);
        EXPECT_EQ(choice.thisType, c.expectedType);
        // The reason must start with the case's "[N]" prefix, and the next check requires an empty
        // reason exactly when no prefix is expected.
        EXPECT_EQ(choice.reason.left(qstrlen(c.reasonNumber)), QLatin1String(c.reasonNumber)) << choice.reason.toStdString();
        EXPECT_EQ(choice.reason.isEmpty(), *c.reasonNumber == 0);
        EXPECT_TRUE(choice.failure.isEmpty());
    }
}

TEST_F(BackupTypeTest, SynchronisationRefusesArchivesAndFtpSources)
{
    TypeTask task;
    task.id = 1;
    task.configuredType = 4;
    task.doArchive = true;
    // Type 4 fails with [430] when archiving is on and with [671] for SourceData_Type=2; only the
    // third setup yields a type.
    EXPECT_TRUE(chooseBackupType(*db, task, false).failure.startsWith(QStringLiteral("[430]")));
    task.doArchive = false;
    task.sourceData = QStringLiteral("SourceData_Type=2\r\naccessParam=\r\n");
    EXPECT_TRUE(chooseBackupType(*db, task, false).failure.startsWith(QStringLiteral("[671]")));
    task.sourceData = QStringLiteral("SourceData_Type=1\r\naccessParam=\r\n");
    EXPECT_EQ(chooseBackupType(*db, task, false).thisType, 4);
}

TEST_F(BackupTypeTest, IncrementalChainAndDifferentialReferences)
{
    write(QStringLiteral("a.txt"), "aaaa", 1300000000);
    write(QStringLiteral("b.txt"), "bbbb", 1300000000);
    const ScanResult first = scan();
    const int full = addBackup(1, 1, first.files);

    // Run 2: a same-size edit and a new file.
    write(QStringLiteral("a.txt"), "AAAA", 1300000500);
    write(QStringLiteral("c.txt"), "c", 1300000500);
    TMassSourceFile reference = loadReferenceList(*db, 1, 3);
    const ScanResult second = scan(&reference);
    EXPECT_EQ(names(second), (QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
    addBackup(3, 2, second.files, full);

    // Run 3: only b changed since run 2; the reference holds run 2's versions of a and c.
    write(QStringLiteral("b.txt"), "bbbbbb", 1300000900);
    reference = loadReferenceList(*db, 1, 3);
    // The incremental reference merges the full backup with the later incrementals, giving one
    // entry each for a, b and c.
    EXPECT_EQ(reference.size(), 3);
    const ScanResult third = scan(&reference);
    EXPECT_EQ(names(third), QStringList{QStringLiteral("b.txt")});
    addBackup(3, 3, third.files, full);

    // Run 4: nothing changed.
    reference = loadReferenceList(*db, 1, 3);
    EXPECT_TRUE(scan(&reference).files.isEmpty());

    // A differential run compares with the full backup alone: everything changed since then.
    reference = loadReferenceList(*db, 1, 2);
    EXPECT_EQ(names(scan(&reference)), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
}

TEST_F(BackupTypeTest, UnchangedFullNoticesTouchedFiles)
{
    write(QStringLiteral("a.txt"), "aaaa", 1300000000);
    write(QStringLiteral("b.txt"), "bb", 1300000000);
    addBackup(1, 1, scan().files);
    TypeTask task;
    task.id = 1;
    task.configuredType = 1;
    const TypeChoice choice = chooseBackupType(*db, task, false);
    EXPECT_EQ(choice.previousFullFiles, 2);
    // The full backup recorded two files of 4 and 2 bytes, giving 6.
    EXPECT_EQ(choice.previousFullDataSize, 6);
    EXPECT_TRUE(unchangedSinceFull(*db, choice, scan()));

    // Only the modification time moves, by one second, and that alone is enough for
    // unchangedSinceFull to return false.
    write(QStringLiteral("a.txt"), "aaaa", 1300000001); // touched, same size
    EXPECT_FALSE(unchangedSinceFull(*db, choice, scan()));
}

} // namespace
} // namespace tb
