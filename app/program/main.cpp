// Program entry: one instance per user, forwarding of a second start's arguments, the data
// module and the main window's start-up.
#include "app/crash/CrashHandler.h"
#include "app/crash/ErrorReport.h"
#include "app/crash/RestartLimit.h"
#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "store/Database.h"
#include "ui/startup/Startup.h"
#include "platform/SingleInstance.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/editor/TaskEditor.h"

#include <QApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

namespace {

QStringList argumentsOf(int argc, char** argv)
{
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// The clean-up of the critical-error path: nothing is waited for and nothing of the window's layout
// is stored, since the process ends right after it. An open transaction of the main connection is
// rolled back and the connection closed.
void criticalCleanUp(tb::DataModule& dm, tb::ui::MainWindow* window)
{
    tb::Trace(QStringLiteral("MyCleanUp(critical error)"));
    if (window)
        window->hideWaitPanel();
    if (!dm.hasDatabase() || !dm.db().isConnected())
        return;
    if (sqlite3_get_autocommit(static_cast<sqlite3*>(dm.db().sqliteHandle())) == 0) {
        try {
            tb::RunSQL(dm.db(), QStringLiteral("ROLLBACK"));
        } catch (const tb::ZKError& e) {
            tb::Trace(QStringLiteral("MyCleanUp: ") + e.text());
        }
    }
    dm.db().disconnect();
}

} // namespace

int main(int argc, char** argv)
{
    const QStringList arguments = argumentsOf(argc, argv);
    // Started by a failing instance: the error report, nothing of the program.
    if (tb::crash::isReportMode(arguments)) {
        QApplication app(argc, argv);
        return tb::crash::runReport(arguments);
    }
    tb::crash::install();
    const tb::AppInfo& info = tb::AppInfo::current();

    // A starting instance may race with one that is just ending after a restart.
    QThread::msleep(150);
    tb::SingleInstance instance(info.title);
    if (!instance.tryLock()) {
        QCoreApplication app(argc, argv);
        instance.forward(tb::SingleInstance::joinArguments(arguments));
        return 0;
    }

    tb::crash::Application app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    instance.listen();

    const QString dictionary = tb::programFolder() + QStringLiteral("zk.lng");
    if (!QFileInfo::exists(dictionary)) {
        tb::ui::showMessage(nullptr, info.title, QStringLiteral("File \"%1\" not found.").arg(dictionary),
                            tb::MessageIcon::Error);
        return 0;
    }

    tb::DataModule dm;
    std::unique_ptr<tb::ui::MainWindow> window;
    tb::crash::setStatusProvider([&dm, &window] {
        tb::crash::ProgramStatus status;
        status.started = window && window->started();
        status.databaseConnected = dm.hasDatabase() && dm.db().isConnected();
        status.runningTaskId = window && window->scheduler() ? window->scheduler()->runningTaskId() : 0;
        return status;
    });
    tb::crash::setCleanUp([&dm, &window] { criticalCleanUp(dm, window.get()); });
    struct Messages : tb::StartupUi {
        void showMessage(const QString& caption, const QString& text, tb::MessageIcon icon) override
        {
            tb::ui::showMessage(nullptr, caption, text, icon);
        }
        void showWaitPanel(const QString&) override {}
        void hideWaitPanel() override {}
        bool askStartPassword() override { return true; }
    } messages;
    if (!dm.create(messages))
        return 0;

    const tb::StartFlags flags = tb::StartFlags::parse(arguments);
    try {
        window = std::make_unique<tb::ui::MainWindow>(dm);
        window->setTaskEditor([&dm](QWidget* parent, int id, bool group, int page) {
            return tb::ui::editTask(parent, dm, id, group, page);
        });
        QObject::connect(&instance, &tb::SingleInstance::messageReceived, window.get(),
                         &tb::ui::MainWindow::handleForwarded);
        if (!window->startUp(flags))
            return 0;
    } catch (...) {
        // Errors of the start-up end the program through the critical-error path.
        tb::crash::failWithCurrentException();
        return 0;
    }
    tb::crash::refreshStatus();

    window->showInitially();
    // A start by the user says why an automatic restart did not happen.
    if (!flags.restarted)
        tb::crash::tellStoppedRestart(window.get());
    // Tests only: with TARVEL_BACKUP_TEST_HOOKS=1 in the environment, "-test-crash-after-start"
    // makes the program write through a null pointer from its event loop once the start-up has
    // completed, so that tests can follow a real crash through the critical-error path.
    if (qEnvironmentVariable("TARVEL_BACKUP_TEST_HOOKS") == u"1" &&
        arguments.contains(QStringLiteral("-test-crash-after-start")))
        QTimer::singleShot(0, window.get(), [] {
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        });
    app.exec();
    tb::crash::setStatusProvider({});
    tb::crash::setCleanUp({});
    window.reset();
    return 0;
}
