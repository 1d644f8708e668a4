#include "storage/records/BackupRecord.h"
#include "storage/records/DeleteBackup.h"
#include "tests/storage/records/RecordsTestSupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

constexpr int treeFiles = 300;

// A child process deletes a backup and is killed by SIGKILL part way: at chosen progress reports
// and at random moments from outside. Afterwards the database is sound, no row claims a backup
// whose files are not all there, no folder under a backup's name is incomplete, the neighbouring
// backup is whole, and the next deletion works normally.
TEST(KillTest, KilledDeletionNeverLeavesARowClaimingLessThanItsFiles)
{
    test::TestDatabase data;
    test::TempDir dir;
    const int task = data.addTask(u"t"_s, -1, 1);
    const QString storage = dir.file(u"storage"_s);
    BackupFacts facts;
    facts.taskId = task;
    facts.filesCount = treeFiles;
    const auto addBackup = [&](const QString& location) {
        test::makeTree(location, treeFiles);
        return insertBackupRow(data.db(), facts, {}, {}, test::packedEntries({location}));
    };
    const QString neighbour = storage + u"/neighbour"_s;
    const int neighbourId = addBackup(neighbour);

    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);
    struct Round {
        int killAt;      // progress report the child dies at; 0: killed from outside
        int delayMicros; // outside: wait before the kill
    };
    std::vector<Round> rounds = {{1, 0}, {25, 0}, {60, 0}, {99, 0}};
    for (int i = 0; i < 4; ++i)
        rounds.push_back({0, int(random.bounded(10000))});

    for (size_t r = 0; r < rounds.size(); ++r) {
        SCOPED_TRACE(testing::Message() << "round " << r << " kill at " << rounds[r].killAt << " delay "
                                        << rounds[r].delayMicros);
        const QString location = storage + u"/b"_s + QString::number(r);
        const int id = addBackup(location);

        QProcess child;
        child.start(QStringLiteral(TB_RECORDS_KILL_CHILD),
                    {data.path(), QString::number(id), location, QString::number(rounds[r].killAt)});
        ASSERT_TRUE(child.waitForReadyRead(60000));
        if (rounds[r].killAt == 0) {
            QThread::usleep(rounds[r].delayMicros);
            child.kill();
        }
        ASSERT_TRUE(child.waitForFinished(60000));

        EXPECT_EQ(data.value(u"PRAGMA integrity_check"_s).toString(), u"ok"_s);
        const bool listed =
            data.value(u"SELECT StoragePaths FROM Backups WHERE id=?"_s, {id}).toString().contains(location);
        if (listed || test::existsNoFollow(location)) {
            EXPECT_EQ(test::countEntries(location), treeFiles) << "listed " << listed;
        }
        EXPECT_EQ(test::countEntries(neighbour), treeFiles);
        EXPECT_TRUE(data.value(u"SELECT id FROM Backups WHERE id=?"_s, {neighbourId}).isValid());

        if (listed) {
            TDeleteBackupClass deleter(data.db());
            TDeleteBackupClass::Options silent;
            silent.silent = true;
            EXPECT_EQ(deleter.deleteBackup(id, location, silent), TDeleteBackupClass::Done);
        }
        EXPECT_FALSE(data.value(u"SELECT id FROM Backups WHERE id=?"_s, {id}).isValid());
    }
}

} // namespace
} // namespace tb
