#include "tests/support/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace tb::test {

QString saveScreenshot(QWidget* window, const QString& name)
{
    QApplication::processEvents();
    const QString folder = QStringLiteral(TB_ARTIFACT_DIR "/screenshots");
    if (!QDir().mkpath(folder))
        return {};
    const QString path = folder + u'/' + name + QStringLiteral(".png");
    return window->grab().save(path) ? path : QString();
}

} // namespace tb::test
