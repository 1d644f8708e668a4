// The settings command of the started main window: it opens the dialog, and after OK the
// priority menu shows the stored priority.
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/schedule/RecordingPower.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/StartedWindow.h"
#include "ui/MainWindow.h"
#include "ui/settings/SettingsForm.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tb::ui {
namespace {

using namespace Qt::StringLiterals;
using test::waitFor;

class SettingsCommandTest : public test::StartedWindowFixture {
protected:
    void SetUp() override
    {
        qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
        StartedWindowFixture::SetUp();
        QDir().mkpath(dataFolder());
        const QString database = dataFolder() + QLatin1String(databaseFileName);
        ASSERT_TRUE(QFile::copy(test::programDir() + u"/model.spp"_s, database));
        QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner);
        {
            Database seed(database, u"seed"_s);
            seed.connect();
            Settings(seed).write(u"ShowToolTip"_s, u"0"_s);
            Settings(seed).write(u"prior"_s, u"2"_s);
        }
        test::useDictionary(u"en"_s);
        window = std::make_unique<MainWindow>(dm, std::make_unique<test::RecordingPower>());
        ASSERT_TRUE(window->startUp(StartFlags{}));
        window->showInitially();
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    }
    void TearDown() override
    {
        window.reset();
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
        StartedWindowFixture::TearDown();
    }

    QString checkedPriority() const
    {
        for (const char* name : {"actPriorHigh", "actPriorNormal", "actPriorLow"})
            if (window->action(QLatin1String(name))->isChecked())
                return QLatin1String(name);
        return {};
    }

    // Runs the settings command; the dialog gets priority `index` and is closed with `button`.
    bool runSettings(int index, const char* button)
    {
        test::ModalAnswer<SettingsForm> answer([&](SettingsForm& form) {
            form.findChild<QComboBox*>(u"cbPrior"_s)->setCurrentIndex(index);
            form.findChild<QPushButton*>(QLatin1String(button))->click();
        });
        window->action(u"actSettings"_s)->trigger();
        return answer.done();
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(SettingsCommandTest, DialogOpensAndThePriorityMenuFollowsOk)
{
    EXPECT_EQ(checkedPriority(), u"actPriorNormal"_s);
    ASSERT_TRUE(runSettings(2, "btnCancel"));
    EXPECT_EQ(checkedPriority(), u"actPriorNormal"_s);
    EXPECT_EQ(dm.settings().read(u"prior"_s), u"2"_s);

    ASSERT_TRUE(runSettings(2, "btnOK"));
    EXPECT_EQ(dm.settings().read(u"prior"_s), u"3"_s);
    EXPECT_EQ(checkedPriority(), u"actPriorHigh"_s);

    ASSERT_TRUE(runSettings(0, "btnOK"));
    EXPECT_EQ(checkedPriority(), u"actPriorLow"_s);
}

} // namespace
} // namespace tb::ui
