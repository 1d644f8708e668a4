/*
 * Tests how the import form handles an old file that cannot be opened. openReader is replaced by a
 * factory that records the path and throws ZKError. The form must return 0, write the error in red
 * in its log box with the reader's reason kept, and leave the Tasks count as it was.
 */
#include "ui/import/ImportForm.h"

#include "base/CriticalError.h"
#include "store/Settings.h"
#include "tests/ui/StartedWindow.h"

#include <QTextEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb::ui {
namespace {

class ImportFormTest : public test::ModelDatabaseFixture {};

// The older version's password is a setting whose default is that version's own; a file that
// cannot be read is told in red and changes nothing.
TEST_F(ImportFormTest, UnreadableFileIsReportedAndChangesNothing)
{
    // The default password is returned until the setting is written, and the written value after
    // that.
    EXPECT_EQ(oldDatabasePassword(dm), u"qorvintale"_s);
    dm.settings().write(QLatin1String(oldDatabasePasswordSetting), u"other"_s);
    EXPECT_EQ(oldDatabasePassword(dm), u"other"_s);

    const QVariant before = [this] {
        QSqlQuery q;
        RunSQL(dm.db(), u"SELECT COUNT(*) FROM Tasks"_s, &q);
        return q.next() ? q.value(0) : QVariant();
    }();
    TImportForm form(dm);
    QString opened;
    form.openReader = [&opened](const QString& path) -> std::unique_ptr<OldDataReader> {
        opened = path;
        throw ZKError(u"mdb-tables: not a Jet file"_s);
    };
    // No task is imported; the reason from ZKError follows the form's own error prefix in the log.
    EXPECT_EQ(form.importFile(u"/x/TarvelBackup.tid"_s), 0);
    EXPECT_EQ(opened, u"/x/TarvelBackup.tid"_s);
    const QString log = form.logBox()->toPlainText();
    EXPECT_TRUE(log.startsWith(u"Error: Import (1). Probably, Tarvel Backup 2.2 is running."_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"not a Jet file"_s));
    EXPECT_TRUE(form.logBox()->toHtml().contains(u"#ff0000"_s));
    QSqlQuery q;
    RunSQL(dm.db(), u"SELECT COUNT(*) FROM Tasks"_s, &q);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0), before);
}

} // namespace
} // namespace tb::ui
