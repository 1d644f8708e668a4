// Program entry: one instance per user, forwarding of a second start's arguments, the data
// module and the main window's start-up.
#include "base/AppInfo.h"
#include "base/CriticalError.h"
#include "base/Trace.h"
#include "ui/startup/Startup.h"
#include "platform/SingleInstance.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"
#include "ui/editor/TaskEditor.h"

#include <QApplication>
#include <QFileInfo>
#include <QThread>

#include <cstdlib>

namespace {

QStringList argumentsOf(int argc, char** argv)
{
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// Until the error reports exist, a failure of the start-up is shown and traced, and ends the program.
int failStart(const QString& text)
{
    tb::Trace(QStringLiteral("<<< CriticalError: ErrorText=\"") + text + u'"');
    tb::ui::showMessage(nullptr, QStringLiteral("Error"), text, tb::MessageIcon::Error);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const tb::AppInfo& info = tb::AppInfo::current();
    const QStringList arguments = argumentsOf(argc, argv);

    // A starting instance may race with one that is just ending after a restart.
    QThread::msleep(150);
    tb::SingleInstance instance(info.title);
    if (!instance.tryLock()) {
        QCoreApplication app(argc, argv);
        instance.forward(tb::SingleInstance::joinArguments(arguments));
        return 0;
    }

    QApplication app(argc, argv);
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

    try {
        window = std::make_unique<tb::ui::MainWindow>(dm);
        window->setTaskEditor([&dm](QWidget* parent, int id, bool group, int page) {
            return tb::ui::editTask(parent, dm, id, group, page);
        });
        QObject::connect(&instance, &tb::SingleInstance::messageReceived, window.get(),
                         &tb::ui::MainWindow::handleForwarded);
        if (!window->startUp(tb::StartFlags::parse(arguments)))
            return 0;
    } catch (const tb::ZKError& e) {
        return failStart(e.text());
    } catch (const std::exception& e) {
        return failStart(QString::fromLocal8Bit(e.what()));
    }

    window->showInitially();
    app.exec();
    window.reset();
    return 0;
}
