#pragma once

#include "base/AppInfo.h"
#include "platform/NamedBlocks.h"
#include "store/Database.h"
#include "tests/schedule/ScheduleTestSupport.h"
#include "tests/support/TestSupport.h"
#include "ui/startup/Startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace tb::test {

// Runs the event loop until `condition` holds; false after `timeoutMs`.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The data module of a start of the real program, with the user's folders in a temporary place.
class StartedWindowFixture : public ::testing::Test {
protected:
    struct Messages : StartupUi {
        void showMessage(const QString&, const QString& text, MessageIcon) override { ADD_FAILURE() << text.toStdString(); }
        void showWaitPanel(const QString&) override {}
        void hideWaitPanel() override {}
        bool askStartPassword() override { return true; }
    };
    void SetUp() override
    {
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(name, home.file(QLatin1String(name)).toUtf8());
        setProgramFolder(programDir());
        ASSERT_TRUE(dm.create(messages));
    }
    void TearDown() override
    {
        namedBlocks::removeAll();
        setProgramFolder({});
        useDictionary(QStringLiteral("en"));
    }
    // The program's template database copied as the data folder's database, as on a first
    // start; its path, empty when it could not be copied.
    static QString copyModelDatabase()
    {
        QDir().mkpath(dataFolder());
        const QString database = dataFolder() + QLatin1String(databaseFileName);
        if (!QFile::copy(programDir() + QStringLiteral("/model.spp"), database))
            return {};
        QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner);
        return database;
    }
    // The program's template database as the data folder's database, connected.
    bool useModelDatabase()
    {
        const QString database = copyModelDatabase();
        if (database.isEmpty())
            return false;
        dm.attachDatabase(database);
        dm.db().connect();
        return true;
    }

public:
    TempDir home;
    Messages messages;
    DataModule dm;
};

// The fixture with the template database connected, English texts and no modal message boxes:
// for windows that work on the database without a started main window.
class ModelDatabaseFixture : public StartedWindowFixture {
protected:
    void SetUp() override
    {
        qputenv("TARVEL_BACKUP_NO_DIALOGS", "1");
        StartedWindowFixture::SetUp();
        ASSERT_TRUE(useModelDatabase());
        useDictionary(QStringLiteral("en"));
    }
    void TearDown() override
    {
        qunsetenv("TARVEL_BACKUP_NO_DIALOGS");
        StartedWindowFixture::TearDown();
    }
};

} // namespace tb::test
