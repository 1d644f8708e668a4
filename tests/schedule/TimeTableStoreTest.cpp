/*
 * Checks how computed time tables are written to and read back from the TimeTable column of Tasks,
 * and which rows on-demand and start-up recalculation rewrite. Each test gets a new database at
 * the current schema in a temporary folder, with tracing into a log file there. Tasks are inserted
 * through addTask, the store functions run with the fixed clock kNow, and the column is compared
 * with tables that fresh() computes from the same clock, so no expectation depends on the real
 * time.
 */
#include "base/Trace.h"
#include "schedule/CalcTimeTable.h"
#include "store/Database.h"
#include "store/Schema.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace tb {
namespace {

// Fixed clock passed to every calculation so that computed tables are the same on each run.
const QDateTime kNow(QDate(2024, 3, 6), QTime(10, 30));
const QString kDaily = QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=12:00)");

// Computes a table for code over timeTableHorizon moments from now; the tests use it as the
// expected result of any store function run with the same clock.
TMassTimeTable fresh(const QString& code, const QDateTime& now = kNow)
{
    TMassTimeTable table;
    CalcTimeTable(table, code, timeTableHorizon, false, now);
    return table;
}

// A database at the current schema with tasks inserted by the tests.
class TimeTableStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        trace::configure(dir.file(QStringLiteral("trace.log")), true);
        db = std::make_unique<Database>(dir.file(QStringLiteral("TarvelBackup.tid")), QStringLiteral("schedule"));
        db->connect();
        for (const QString& sql : schema::createStatements())
            RunSQL(*db, sql);
    }
    void TearDown() override
    {
        db.reset();
        trace::configure({}, false);
    }

    // The sort column takes the id and the name is built from it, so only the scheduling fields
    // vary between tasks. Table may be a null QVariant, an empty QByteArray or encoded bytes,
    // which lets the tests tell NULL from empty.
    void addTask(int id, int parentId, int taskType, bool scheduled, const QString& code, const QVariant& table)
    {
        RunSQL(*db,
               QStringLiteral("INSERT INTO Tasks (id, parent_id, sort, name, TaskType, IsScheduled, RaspisCode, TimeTable) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
               nullptr, {id, parentId, id, QStringLiteral("task %1").arg(id), taskType, scheduled, code, table});
    }
    // Returns the raw column value. A missing row is recorded as a test failure, and q.value(0) is
    // still returned.
    QVariant column(int id)
    {
        QSqlQuery q;
        RunSQL(*db, QStringLiteral("SELECT TimeTable FROM Tasks WHERE id=?"), &q, {id});
        EXPECT_TRUE(q.next());
        return q.value(0);
    }
    TMassTimeTable stored(int id) { return ParseTimeTable(column(id).toByteArray()); }

    test::TempDir dir;
    std::unique_ptr<Database> db;
};

TEST_F(TimeTableStore, SavedTablesReadBackAndAnEmptyTableIsAnEmptyValue)
{
    addTask(1, -1, 1, true, kDaily, QVariant());
    const TMassTimeTable table = fresh(kDaily);
    ASSERT_FALSE(table.isEmpty());
    SaveTimeTable(*db, 1, table);
    EXPECT_EQ(stored(1), table);

    // Saving an empty table stores an empty but non-null value, as the next two checks require.
    SaveTimeTable(*db, 1, {});
    const QVariant value = column(1);
    EXPECT_FALSE(value.isNull());
    EXPECT_TRUE(value.toByteArray().isEmpty());
}

TEST_F(TimeTableStore, ATaskOfAScheduledGroupKeepsItsStoredTable)
{
    // Computed ten days before kNow, so it differs from fresh(kDaily) and shows whether task 11
    // was rewritten.
    const QByteArray old = TimeTableColumn(fresh(kDaily, kNow.addDays(-10)));
    addTask(10, -1, 0, true, kDaily, QByteArray());
    addTask(11, 10, 1, true, kDaily, old);
    addTask(20, -1, 0, false, QString(), QByteArray());
    addTask(21, 20, 1, true, kDaily, QByteArray());
    addTask(30, -1, 1, true, kDaily, QByteArray());

    // Task 11 sits under scheduled group 10 and must keep its table. Task 21 sits under
    // unscheduled group 20 and is calculated, as is top-level task 30. Id 99 has no row, and the
    // loop expects that to cause no failure.
    for (int id : {11, 21, 30, 99})
        CalcTimeTableIfNeeded(*db, id, false, kNow);
    EXPECT_EQ(column(11).toByteArray(), old);
    EXPECT_EQ(stored(21), fresh(kDaily));
    EXPECT_EQ(stored(30), fresh(kDaily));
}

TEST_F(TimeTableStore, StartUpPassFillsEmptyTablesExtendsExhaustedOnesAndSkipsDamagedRows)
{
    const TMassTimeTable ahead = fresh(QStringLiteral("ScheduleType=2 NDays=1 Time=(evType=2 time=08:00)"));
    const TMassTimeTable exhausted = fresh(kDaily, kNow.addDays(-7));
    addTask(1, -1, 1, true, kDaily, QByteArray());                       // empty: calculated
    addTask(2, -1, 1, true, kDaily, TimeTableColumn(ahead));             // a moment ahead: left alone
    addTask(3, -1, 1, true, kDaily, QByteArray("not a zlib stream"));    // damaged: skipped
    addTask(4, -1, 1, true, kDaily, TimeTableColumn(exhausted));         // all moments past: extended
    addTask(5, -1, 1, false, kDaily, QByteArray());                      // not scheduled

    // An empty callback means nothing can stop the pass early.
    RecalcAllTimeTables(*db, {}, kNow);

    EXPECT_EQ(stored(1), fresh(kDaily));
    EXPECT_EQ(column(2).toByteArray(), TimeTableColumn(ahead));
    EXPECT_EQ(column(3).toByteArray(), QByteArray("not a zlib stream"));
    const TMassTimeTable extended = stored(4);
    // The extended table keeps every old moment and appends one horizon's worth computed from
    // kNow, which the next two checks confirm part by part.
    ASSERT_EQ(extended.size(), exhausted.size() + timeTableHorizon);
    EXPECT_EQ(extended.mid(0, exhausted.size()), exhausted);
    EXPECT_EQ(extended.mid(exhausted.size()), fresh(kDaily));
    EXPECT_TRUE(column(5).toByteArray().isEmpty());
    // The damaged row is reported in the trace log with its id rather than being overwritten.
    EXPECT_TRUE(QString::fromUtf8(test::readAll(dir.file(QStringLiteral("trace.log"))))
                    .contains(QStringLiteral("RecalcAllTimeTables: task_id=3")));
}

TEST_F(TimeTableStore, StartUpPassStopsWhenTheSessionEnds)
{
    addTask(1, -1, 1, true, kDaily, QByteArray());
    addTask(2, -1, 1, true, kDaily, QByteArray());
    int asked = 0;
    // The callback returns true on its first call. It is asked once, after the first task has been
    // filled, and the second task stays empty.
    RecalcAllTimeTables(*db, [&] { return ++asked == 1; }, kNow);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(stored(1).isEmpty());
    EXPECT_TRUE(stored(2).isEmpty());
}

} // namespace
} // namespace tb
