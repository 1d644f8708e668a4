/*
 * Saves PNG pictures of one widget or of the whole primary screen under the build's artifact
 * folder, both through screenshotPath, which flushes pending events and makes the folder.
 */
#include "tests/support/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace tb::test {

namespace {

// Where the picture called `name` goes; empty when the folder cannot be made.
QString screenshotPath(const QString& name)
{
    // Handles pending events first, so queued layout and painting land in the picture.
    QApplication::processEvents();
    const QString folder = QStringLiteral(TB_ARTIFACT_DIR "/screenshots");
    if (!QDir().mkpath(folder))
        return {};
    return folder + u'/' + name + QStringLiteral(".png");
}

} // namespace

QString saveScreenshot(QWidget* window, const QString& name)
{
    const QString path = screenshotPath(name);
    return !path.isEmpty() && window->grab().save(path) ? path : QString();
}

QString saveScreenScreenshot(const QString& name)
{
    const QString path = screenshotPath(name);
    QScreen* screen = QGuiApplication::primaryScreen();
    // grabWindow(0) takes the entire screen; without a primary screen the result is empty.
    return !path.isEmpty() && screen && screen->grabWindow(0).save(path) ? path : QString();
}

} // namespace tb::test
