// The search window on a real X server with the built dictionary's texts.

#include "ui/search/SearchBackupForm.h"

#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tb::ui {
namespace {

class SearchBackupFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TARVEL_BACKUP_NO_DIALOGS", "1"); // the result box is not shown modally
        test::useDictionary(u"en"_s);
        QDir().mkpath(dir.file(u"new/2012-05-05 10-00"_s));
        dir.write(u"new/old.zip/keep"_s, "a folder named like the archive");
        items = {item(1, u"/mnt/old/2012-05-05 10-00"_s, false), item(2, u"/mnt/old/old.zip"_s, true),
                 item(3, u"/mnt/old/gone"_s, false)};
    }
    void TearDown() override
    {
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
        test::useDictionary(u"en"_s);
    }
    static SearchItem item(int id, const QString& location, bool isArchive)
    {
        SearchItem i;
        i.backupId = id;
        i.oldLocation = location;
        i.oldShown = location;
        i.isArchive = isArchive;
        return i;
    }
    TStoragePath folder(const QString& rel) const
    {
        TStoragePath f;
        f.fullpath = dir.file(rel);
        return f;
    }
    QStringList states(const TSearchBackupForm& form) const
    {
        QStringList out;
        for (int i = 0; i < form.list()->topLevelItemCount(); ++i)
            out << form.list()->topLevelItem(i)->text(TSearchBackupForm::StateColumn);
        return out;
    }

    test::TempDir dir;
    QVector<SearchItem> items;
};

// A copy is found as a folder, an archive not as a folder of its name; a second folder adds to what
// was found; unticked items are left alone. Screenshots in English and Russian.
TEST_F(SearchBackupFormTest, SearchesChosenFoldersAndKeepsFinds)
{
    for (const QString& language : {u"en"_s, u"ru"_s}) {
        test::useDictionary(language);
        TSearchBackupForm form(items, {});
        form.show();
        EXPECT_EQ(form.list()->headerItem()->text(TSearchBackupForm::NewPathColumn),
                  language == u"en"_s ? u"New path"_s : u"Новый путь"_s);
        EXPECT_EQ(form.findChild<QLineEdit*>(u"edFolder"_s)->text(),
                  language == u"en"_s ? u"< not chosen >"_s : u"< не выбрана >"_s);
        form.list()->topLevelItem(2)->setCheckState(TSearchBackupForm::PathColumn, Qt::Unchecked);
        form.setFolder(folder(u"new"_s));
        EXPECT_TRUE(form.items()[0].found);
        EXPECT_FALSE(form.items()[1].found);
        EXPECT_FALSE(form.items()[2].found);
        EXPECT_EQ(form.list()->topLevelItem(0)->text(TSearchBackupForm::NewPathColumn),
                  dir.file(u"new/2012-05-05 10-00"_s));
        if (language == u"en"_s) {
            EXPECT_EQ(states(form), (QStringList{u"Found"_s, u"Not found"_s, QString()}));
            EXPECT_TRUE(form.resultLabel()->text().startsWith(u"Backups found: 1 of 3."_s));
            EXPECT_TRUE(form.resultLabel()->text().endsWith(u"Click OK to save the result of the search."_s));
        } else {
            EXPECT_EQ(states(form), (QStringList{u"Найден"_s, u"Не найден"_s, QString()}));
        }
        EXPECT_FALSE(test::saveScreenshot(&form, u"search-backups-"_s + language).isEmpty());

        dir.write(u"other/old.zip"_s, "zip");
        form.setFolder(folder(u"other"_s));
        EXPECT_TRUE(form.items()[0].found); // kept from the first folder
        EXPECT_EQ(form.items()[0].newEntry.fullpath, dir.file(u"new/2012-05-05 10-00"_s));
        EXPECT_EQ(form.items()[1].newEntry.fullpath, dir.file(u"other/old.zip"_s));
        if (language == u"en"_s) {
            EXPECT_EQ(form.resultLabel()->text(),
                      u"All backups were found. Click OK to save the result of the search."_s);
        }
        QFile::remove(dir.file(u"other/old.zip"_s));
    }
}

// Nothing ticked: a warning, and nothing is searched.
TEST_F(SearchBackupFormTest, NothingTickedSearchesNothing)
{
    TSearchBackupForm form(items, {});
    for (int i = 0; i < form.list()->topLevelItemCount(); ++i)
        form.list()->topLevelItem(i)->setCheckState(TSearchBackupForm::PathColumn, Qt::Unchecked);
    form.setFolder(folder(u"new"_s));
    for (const SearchItem& i : form.items())
        EXPECT_FALSE(i.found);
    EXPECT_TRUE(form.resultLabel()->text().isEmpty());
}

} // namespace
} // namespace tb::ui
