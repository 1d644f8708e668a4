/*
 * Checks how Settings reads and writes name/value rows in an INI table: defaults on an empty
 * table, values cut to 255 characters, writes that skip an unchanged value, values stored as plain
 * text, and writes refused while the database is disconnected.
 */
#include "store/Database.h"
#include "store/Schema.h"
#include "store/Settings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tb {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The INI table is created by hand rather than from the schema, so each test starts with
        // no rows at all, not even the ones the schema inserts.
        db = std::make_unique<Database>(dir.file(QStringLiteral("s.tid")), QStringLiteral("settings"));
        db->connect();
        RunSQL(*db, QStringLiteral("CREATE TABLE INI (name VARCHAR(255), value VARCHAR(255), comment VARCHAR(255))"));
        settings = std::make_unique<Settings>(*db);
    }
    test::TempDir dir;
    std::unique_ptr<Database> db;
    std::unique_ptr<Settings> settings;
};

TEST_F(SettingsTest, EmptyTableGivesDefaults)
{
    // On an empty table read returns the given default, or an empty QString when none is passed.
    EXPECT_EQ(settings->read(QStringLiteral("prior"), QStringLiteral("2")), QStringLiteral("2"));
    EXPECT_EQ(settings->read(QStringLiteral("GUID")), QString());
    EXPECT_FALSE(settings->contains(QStringLiteral("GUID")));
}

TEST_F(SettingsTest, WritesCutTo255AndSkipEqualValues)
{
    // 300 characters are stored as the first 255; write returns true because the stored row
    // changed.
    EXPECT_TRUE(settings->write(QStringLiteral("a"), QString(300, u'ж')));
    EXPECT_EQ(settings->read(QStringLiteral("a")), QString(255, u'ж'));
    // The same 255 characters equal the stored value, so write reports false.
    EXPECT_FALSE(settings->write(QStringLiteral("a"), QString(255, u'ж')));
    // Quotes and SQL text come back unchanged, and the row count of 1 shows the INI rows survived
    // the write.
    EXPECT_TRUE(settings->write(QStringLiteral("a"), QStringLiteral("'; DELETE FROM INI; --")));
    EXPECT_EQ(settings->read(QStringLiteral("a")), QStringLiteral("'; DELETE FROM INI; --"));
    QSqlQuery q;
    RunSQL(*db, QStringLiteral("SELECT count(*) FROM INI"), &q);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
}

TEST_F(SettingsTest, NothingIsWrittenWhileDisconnected)
{
    // After disconnect, write returns false and no row for the name appears.
    db->disconnect();
    EXPECT_FALSE(settings->write(QStringLiteral("b"), QStringLiteral("1")));
    EXPECT_FALSE(settings->contains(QStringLiteral("b")));
}

} // namespace
} // namespace tb
