#include "ui/import/OldData.h"

#include "base/CriticalError.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb {
namespace {

// mdb-export's text as the tool prints it (written by hand in its format: no Jet file can be made
// here): quoted texts with doubled quotes and line breaks inside, NULLs as empty unquoted fields.
TEST(OldDataTest, ReadsMdbExportText)
{
    QFile f(QStringLiteral(TB_IMPORT_FIXTURES "/archives.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QVector<OldRow> rows = parseMdbExport(f.readAll());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value(u"fullpath"_s).toString(), u"C:\\Backup\\2009-01-02 \"old\".zip"_s);
    EXPECT_EQ(rows[0].value(u"pwdZIPArch"_s).toString(), u"pw"_s);
    EXPECT_EQ(rows[0].value(u"SecCreate"_s).toString(), u"0"_s);
    EXPECT_EQ(rows[1].value(u"fullpath"_s).toString(), u"D:\\Copies\\multi\nline"_s);
    EXPECT_TRUE(rows[1].value(u"pwdZIPArch"_s).isValid()); // an empty text is not NULL
    EXPECT_TRUE(rows[1].value(u"pwdZIPArch"_s).toString().isEmpty());
    EXPECT_FALSE(rows[1].value(u"HourCreate"_s).isValid());
    EXPECT_FALSE(rows[1].value(u"SecCreate"_s).isValid()); // the last field of a line
}

TEST(OldDataTest, DamagedTextIsRefused)
{
    EXPECT_THROW(parseMdbExport("a,b\n1,\"open\n"), ZKError);
    EXPECT_THROW(parseMdbExport("a\n1,2\n"), ZKError);
    EXPECT_TRUE(parseMdbExport("").isEmpty());
}

// A file that is no older database ends the import before anything is read.
TEST(OldDataTest, ReaderRefusesOtherFiles)
{
    test::TempDir dir;
    const QString path = dir.write(u"TarvelBackup.tid"_s, "not a database");
    MdbToolsReader reader(path, u"qorvintale"_s);
    EXPECT_THROW(reader.open(), ZKError);
}

} // namespace
} // namespace tb
